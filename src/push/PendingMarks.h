// Rows the platform took whose report mark failed (a full disk, a read-only database, a connection
// dropped at the mark). They must not be sent again: a push of their kind puts their mark through
// before it selects anything, and sends nothing while it cannot. The journal keeps them across a
// restart (an outcome of Result 0 that says the mark failed, and no "marked" record after it).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "dbutil/OdbcQuery.h"

namespace vestrel {

// The outcome's failure text of a batch the platform took and the mark missed; the journal's
// outcome begins with it, and the program's look back at its start reads it there.
inline constexpr char kMarkFailedReason[] = "the platform took the rows but the mark failed";

struct TPendingMark {
  std::string Batch;                         // the journaled attempt that sent the rows
  std::vector<std::vector<TField>> Keys;     // the rows, as the mark finds them
};

// The pending marks of one program, per kind. Safe to use from any thread.
class TPendingMarks {
 public:
  // Calls load with whether the kind was loaded before in this program (its first push looks
  // further back) and keeps what it gives beside what is known: each push of the kind, under its
  // turn, also learns of the marks another program (a --drain) left pending meanwhile.
  void Load(const std::string& kind, const std::function<std::vector<TPendingMark>(bool before)>& load);
  void Add(const std::string& kind, TPendingMark mark);
  // The kind's pending marks, oldest first.
  std::vector<TPendingMark> Of(const std::string& kind) const;
  // Forgets the batch's mark: it went through.
  void Settle(const std::string& kind, const std::string& batch);
  // The rows of the kind taken and not yet marked.
  size_t Rows(const std::string& kind) const;

 private:
  mutable std::mutex FLock;
  std::map<std::string, std::vector<TPendingMark>> FMarks;
  std::set<std::string> FLoaded;
};

}  // namespace vestrel
