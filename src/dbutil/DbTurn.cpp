#include "dbutil/DbTurn.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "dbutil/OdbcError.h"
#include "dbutil/OdbcQuery.h"
#include "log/Logger.h"
#include "os/ExePath.h"
#include "os/ByteLock.h"
#include "os/FileIo.h"
#include "os/FileLock.h"

namespace vestrel {

namespace {

// sp_getapplock owned by the session: the lock lasts across the push's statements (each commits
// on its own) and the server ends it with the session, so a killed process or a dropped network
// never leaves it held.
class TServerTurn : public TDbTurn {
 public:
  TServerTurn(TOdbcConnection& connection, std::string name) : FConnection(connection), FName(std::move(name)) {}
  ~TServerTurn() override {
    try {
      TOdbcQuery release(FConnection);
      release.SetSql("EXEC sp_releaseapplock @Resource=:Name, @LockOwner='Session'");
      release.SetParam("Name", FName);
      release.Execute();
    } catch (const std::exception& e) {
      LogWarning("Turn " + FName + " not given back (" + e.what() + "); its connection is closed instead");
      FConnection.Discard();
    }
  }

 private:
  TOdbcConnection& FConnection;
  std::string FName;
};

// The sessions that hold the lock, as the server lists them; "" when it does not let us see them
// (VIEW SERVER STATE is not a right a plant's login needs).
std::string ServerTurnHolder(TOdbcConnection& connection, const std::string& name) {
  try {
    TOdbcQuery query(connection);
    query.SetSql(
        "SELECT TOP 1 s.host_name, s.program_name, s.host_process_id FROM sys.dm_tran_locks l "
        "JOIN sys.dm_exec_sessions s ON s.session_id=l.request_session_id "
        "WHERE l.resource_type='APPLICATION' AND l.request_status='GRANT' AND l.resource_database_id=DB_ID() "
        "AND l.resource_description LIKE :Pattern");
    query.SetParam("Pattern", "%" + name + "%");
    query.Open();
    if (query.Eof() || query.Fields().size() < 3) return "";
    return "session of " + query.Fields()[1].Text + " (process " + query.Fields()[2].Text + ") on " +
           query.Fields()[0].Text;
  } catch (const std::exception&) {
    return "";
  }
}

std::unique_ptr<TDbTurn> TakeServerTurn(TOdbcConnection& connection, const std::string& name,
                                        std::chrono::milliseconds wait, std::string& holder,
                                        const std::function<bool()>& giveUp) {
  // Asked in slices of a quarter second, so a stop of this program need not wait for the turn.
  const auto end = std::chrono::steady_clock::now() + wait;
  TOdbcQuery query(connection);
  query.SetSql(
      "SET NOCOUNT ON; DECLARE @r int; EXEC @r=sp_getapplock @Resource=:Name, @LockMode='Exclusive', "
      "@LockOwner='Session', @LockTimeout=:Wait; SELECT @r AS Result");
  query.SetParam("Name", name);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    query.SetParam("Wait", std::clamp<long long>(left.count(), 0, 250));
    query.Open();
    const long long result =
        query.Eof() || query.Fields().empty() ? -999 : std::atoll(query.Fields()[0].Text.c_str());
    query.Close();
    if (result >= 0) return std::make_unique<TServerTurn>(connection, name);
    if (result != -1) throw EDatabaseError("sp_getapplock answered " + std::to_string(result) + " for " + name);
    if (std::chrono::steady_clock::now() >= end || (giveUp && giveUp())) break;
  }
  holder = ServerTurnHolder(connection, name);
  return nullptr;
}

// The stand-in is a file on this machine: a lock on a byte of the database file itself serves
// every process that opens it, goes with a process that dies, and cannot be doubled by deleting a
// file (a lock file beside the database could be removed under its holder, and the next taker
// would lock a new file of the same name). Who holds it is noted in a file beside the database,
// for those who wait; the note is cleared when the turn is given back.
class TFileTurn : public TDbTurn {
 public:
  TFileTurn(std::unique_ptr<TByteLock> lock, std::filesystem::path note) : FLock(std::move(lock)), FNote(std::move(note)) {}
  ~TFileTurn() override { WriteTurnNote(FNote, ""); }

  static void WriteTurnNote(const std::filesystem::path& path, const std::string& note) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(OpenCFile(path, "wb"), &std::fclose);
    if (out) std::fwrite(note.data(), 1, note.size(), out.get());
  }

 private:
  std::unique_ptr<TByteLock> FLock;
  std::filesystem::path FNote;
};

// The byte of the database file that stands for the turn called name: far beyond the bytes
// SQLite locks (1 GiB in): 1 TiB in, one of a million by the name, so turns of other names are free.
uint64_t TurnByte(const std::string& name) {
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
  return (uint64_t{1} << 40) + hash % (uint64_t{1} << 20);
}

std::unique_ptr<TDbTurn> TakeFileTurn(TOdbcConnection& connection, const std::string& name,
                                      std::chrono::milliseconds wait, const std::string& who, std::string& holder,
                                      const std::function<bool()>& giveUp) {
  if (connection.DatabaseFile().empty()) throw EDatabaseError("the SQLite connection names no database file");
  const std::filesystem::path database = Utf8ToPath(connection.DatabaseFile());
  const std::filesystem::path note = Utf8ToPath(connection.DatabaseFile() + "-" + name + ".turn");
  std::unique_ptr<TByteLock> lock;
  try {
    lock = TByteLock::Take(database, TurnByte(name), wait, giveUp);
  } catch (const std::system_error& e) {
    throw EDatabaseError(std::string("the turn on the database file: ") + e.what());
  }
  if (!lock) {
    holder = FileLockNote(note);
    return nullptr;
  }
  TFileTurn::WriteTurnNote(note, who);
  return std::make_unique<TFileTurn>(std::move(lock), note);
}

}  // namespace

std::unique_ptr<TDbTurn> TDbTurn::Take(TOdbcConnection& connection, const std::string& name,
                                       std::chrono::milliseconds wait, const std::string& who, std::string& holder,
                                       const std::function<bool()>& giveUp) {
  holder.clear();
  if (connection.Dialect() == TSqlDialect::Sqlite) return TakeFileTurn(connection, name, wait, who, holder, giveUp);
  return TakeServerTurn(connection, name, wait, holder, giveUp);
}

}  // namespace vestrel
