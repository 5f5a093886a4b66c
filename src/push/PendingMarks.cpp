/*
 * Keeps the taken but unmarked batches of each kind in memory, under one lock. Load merges what
 * the journal gives with what Add put in, Of hands out a copy to work through, and Settle drops a
 * batch once its mark is through.
 */
#include "push/PendingMarks.h"

#include <algorithm>

namespace vestrel {

void TPendingMarks::Load(const std::string& kind, const std::function<std::vector<TPendingMark>(bool before)>& load) {
  bool before = false;
  {
    std::lock_guard guard(FLock);
    before = FLoaded.count(kind) > 0;
  }
  // Loaded outside the lock (it reads the journal); the kind's turn keeps a second loader away.
  std::vector<TPendingMark> found = load(before);
  std::lock_guard guard(FLock);
  // Reached only when load has returned: if it throws, the kind stays unloaded and the next call
  // passes false again.
  FLoaded.insert(kind);
  std::vector<TPendingMark>& marks = FMarks[kind];
  // What the journal held is older than what this program added meanwhile.
  std::vector<TPendingMark> all;
  for (TPendingMark& mark : found) {
    // A batch from Add may be in the journal too. With b1 and b2 found and b2 and b3 known, the
    // list becomes b1, b2, b3, so no rows count twice.
    const bool known = std::any_of(marks.begin(), marks.end(), [&](const TPendingMark& m) { return m.Batch == mark.Batch; });
    if (!known) all.push_back(std::move(mark));
  }
  for (TPendingMark& mark : marks) all.push_back(std::move(mark));
  marks = std::move(all);
}

void TPendingMarks::Add(const std::string& kind, TPendingMark mark) {
  std::lock_guard guard(FLock);
  FMarks[kind].push_back(std::move(mark));
}

std::vector<TPendingMark> TPendingMarks::Of(const std::string& kind) const {
  std::lock_guard guard(FLock);
  const auto it = FMarks.find(kind);
  return it == FMarks.end() ? std::vector<TPendingMark>{} : it->second;
}

void TPendingMarks::Settle(const std::string& kind, const std::string& batch) {
  std::lock_guard guard(FLock);
  auto& marks = FMarks[kind];
  marks.erase(std::remove_if(marks.begin(), marks.end(), [&](const TPendingMark& m) { return m.Batch == batch; }),
              marks.end());
}

size_t TPendingMarks::Rows(const std::string& kind) const {
  std::lock_guard guard(FLock);
  size_t rows = 0;
  const auto it = FMarks.find(kind);
  if (it != FMarks.end()) {
    for (const TPendingMark& mark : it->second) rows += mark.Keys.size();
  }
  return rows;
}

}  // namespace vestrel
