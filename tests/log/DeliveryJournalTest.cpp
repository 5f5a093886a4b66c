// The delivery journal's files: what an attempt and its outcome look like on disk and to a reader,
// lookups by the keys the plant knows, lines cut short by a kill, a folder that cannot be written,
// a full disk and the removal of old days.
#include <gtest/gtest.h>

#include "log/DeliveryJournal.h"
#include "push/PushKind.h"
#include "push/RowKeys.h"
#include "support/TestEnv.h"

namespace vestrel {
namespace {

TDateTime At(int day, int hour, int minute = 0) {
  TDateTime t;
  t.Year = 2026;
  t.Month = 12;
  t.Day = day;
  t.Hour = hour;
  t.Minute = minute;
  return t;
}

TJournalRecord Attempt(const TDateTime& time, const std::string& kind, const std::string& batch,
                       std::vector<std::string> keys) {
  TJournalRecord r;
  r.Time = time;
  r.Record = "attempt";
  r.Kind = kind;
  r.Batch = batch;
  r.Keys = std::move(keys);
  r.PayloadBytes = 321;
  return r;
}

TJournalRecord Outcome(const TDateTime& time, const TJournalRecord& attempt, int result, const std::string& msg) {
  TJournalRecord r;
  r.Time = time;
  r.Record = "outcome";
  r.Kind = attempt.Kind;
  r.Batch = attempt.Batch;
  r.Result = result;
  r.Msg = msg;
  r.HttpStatus = 200;
  r.Marked = result == 0 ? static_cast<long long>(attempt.Keys.size()) : -1;
  r.Milliseconds = 42;
  return r;
}

class Journal : public testing::Test {
 protected:
  std::filesystem::path folder = test::TestFolder() / "journal";
  TDeliveryJournal journal{folder};
  // The batches found for query, its key read as the pushes write keys (a pot's order alone names
  // all its pots).
  std::vector<std::string> Batches(TJournalQuery query) {
    if (!query.Key.empty()) query.Names = RowsNamedBy(query.Key);
    std::vector<std::string> batches;
    for (const TJournalEntry& e : journal.Find(query)) batches.push_back(e.Attempt.Batch);
    return batches;
  }
};

TEST_F(Journal, AttemptsAndOutcomesAreFoundByTheKeysThePlantKnows) {
  const auto pots = Attempt(At(14, 9), "SynProductionInfo", "b1", {"{AB-1}/1", "{AB-1}/2", "{CD-2}/1"});
  const auto report = Attempt(At(15, 9), "SynCheckData", "b2", {"T-7"});
  const auto killed = Attempt(At(16, 9), "SynProductionInfo", "b3", {"{AB-1}/3"});
  journal.Append(pots);
  journal.Append(Outcome(At(14, 9, 1), pots, 0, "成功"));
  journal.Append(report);
  journal.Append(Outcome(At(15, 9, 1), report, 1, "数据格式错误, \"RegNum\" 为空"));
  journal.Append(killed);  // the program ended before the answer came

  using TBatches = std::vector<std::string>;
  const struct {
    TJournalQuery Query;
    TBatches Expected;
  } cases[] = {
      {{"", "{ab-1}", "", "", 100}, TBatches{"b3", "b1"}},  // an order's pots, newest first, case ignored
      {{"", "{AB-1}/2", "", "", 100}, TBatches{"b1"}},
      {{"", "{AB-1}/", "", "", 100}, TBatches{}},
      {{"", "{AB-1", "", "", 100}, TBatches{}},
      {{"SynCheckData", "", "", "", 100}, TBatches{"b2"}},
      {{"", "", "2026-12-15", "2026-12-16", 100}, TBatches{"b3", "b2"}},
      {{"", "", "", "", 1}, TBatches{"b3"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Batches(c.Query), c.Expected) << c.Query.Kind << " " << c.Query.Key << " " << c.Query.From;
  }

  const auto all = journal.Find({});
  ASSERT_EQ(all.size(), 3u);
  EXPECT_FALSE(all[0].Outcome) << "a kill between send and answer leaves the attempt without an outcome";
  ASSERT_TRUE(all[1].Outcome);
  EXPECT_EQ(all[1].Outcome->Result, 1);
  EXPECT_EQ(all[1].Outcome->Msg, "数据格式错误, \"RegNum\" 为空");
  EXPECT_EQ(all[2].Attempt.Keys, pots.Keys);
  EXPECT_EQ(all[2].Attempt.PayloadBytes, 321);
  EXPECT_EQ(all[2].Outcome->Marked, 3);
  EXPECT_EQ(all[2].Outcome->Milliseconds, 42);
}

TEST_F(Journal, FilesOpenInExcelAsTheyWereWritten) {
  const auto attempt = Attempt(At(14, 9), "SynCheckData", "b1", {"T-1"});
  journal.Append(attempt);
  journal.Append(Outcome(At(14, 9), attempt, 1, "=HYPERLINK(\"http://x\")"));
  const std::string bytes = test::ReadBytes(folder / "VestrelJournal-2026-12-14.csv");
  EXPECT_EQ(bytes.rfind("\xEF\xBB\xBFtime,record,kind,batch,keys,rows,bytes,result,msg,http,failure,marked,ms,end\r\n", 0), 0u)
      << bytes;
  EXPECT_NE(bytes.find("2026-12-14 09:00:00,attempt,SynCheckData,b1,T-1,1,321,,,,,,,1\r\n"), std::string::npos) << bytes;
  // A Msg Excel would take for a formula is shown as text; the reader gives it back unchanged.
  EXPECT_NE(bytes.find(",\"'=HYPERLINK(\"\"http://x\"\")\",200,,,42,1\r\n"), std::string::npos) << bytes;
  EXPECT_EQ(journal.Find({})[0].Outcome->Msg, "=HYPERLINK(\"http://x\")");

  // Texts and keys come back as they were written, whatever they begin with or hold.
  int n = 0;
  for (const std::string msg : {"'=1", "-5 行", "'plain", "@x", "\tTab"}) {
    auto a = Attempt(At(14, 10), "SynCheckData", "m" + std::to_string(++n), {"-3", "a;b", "100%", "%3B", "q\"q"});
    journal.Append(a);
    journal.Append(Outcome(At(14, 10), a, 1, msg));
    const auto back = journal.Find({"", "", "", "", 1})[0];
    EXPECT_EQ(back.Outcome->Msg, msg);
    EXPECT_EQ(back.Attempt.Keys, a.Keys);
  }
  EXPECT_EQ(Batches({"", "a;b", "", "", 100}).size(), 5u);
}

TEST_F(Journal, ALineCutShortLeavesEveryOtherRecordWhole) {
  const auto first = Attempt(At(14, 9), "SynCheckData", "b1", {"T-1"});
  journal.Append(first);
  const auto file = folder / "VestrelJournal-2026-12-14.csv";
  // A kill or a full disk in the middle of the next line, also inside its last fields.
  for (const char* cut : {"2026-12-14 09:00:01,outcome,SynCheckData,b1,,,,0,成",
                          "2026-12-14 09:00:01,outcome,SynCheckData,b1,,,,0,成功,200,,1,4",
                          "2026-12-14 09:00:01,outcome,SynCheckData,b1,,,,0,成功,200,,1,42,",
                          "2026-12-14 09:00:01,outcome,SynCheckData,b1,,,,0,成功,200,,1,42,1\r"}) {
    const std::string before = test::ReadBytes(file);
    test::WriteBytes(file, before + cut);
    EXPECT_FALSE(journal.Find({})[0].Outcome) << cut;
    test::WriteBytes(file, before);
  }
  test::WriteBytes(file, test::ReadBytes(file) + "2026-12-14 09:00:01,outcome,SynCheckData,b1,,,,0,成");
  journal.Append(Attempt(At(14, 10), "SynCheckData", "b2", {"T-2"}));
  const auto entries = journal.Find({});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Attempt.Batch, "b2");
  EXPECT_EQ(entries[1].Attempt.Batch, "b1");
  EXPECT_FALSE(entries[1].Outcome);
}

TEST_F(Journal, ARecordThatCannotBeWrittenIsAnError) {
  test::WriteBytes(folder, "a file where the folder should be");
  EXPECT_THROW(journal.Append(Attempt(At(14, 9), "SynCheckData", "b1", {"T-1"})), EJournalError);
  EXPECT_NE(journal.Failure(), "");
  std::filesystem::remove(folder);
  journal.Append(Attempt(At(14, 9), "SynCheckData", "b1", {"T-1"}));
  EXPECT_EQ(journal.Failure(), "");
}

#ifndef _WIN32
// A full disk: the day's file opens but refuses the bytes (/dev/full answers every write with
// ENOSPC). The attempt is an error the push can act on, not a record believed written.
TEST_F(Journal, AFullDiskIsAnError) {
  std::filesystem::create_directories(folder);
  const auto file = folder / "VestrelJournal-2026-12-14.csv";
  std::filesystem::create_symlink("/dev/full", file);
  try {
    journal.Append(Attempt(At(14, 9), "SynCheckData", "b1", {"T-1"}));
    ADD_FAILURE() << "a record the disk refused was taken as written";
  } catch (const EJournalError& e) {
    EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
  }
  EXPECT_NE(journal.Failure(), "");
  std::filesystem::remove(file);
  journal.Append(Attempt(At(14, 9), "SynCheckData", "b1", {"T-1"}));
  EXPECT_EQ(journal.Failure(), "");
  EXPECT_EQ(Batches({}), std::vector<std::string>{"b1"});
}
#endif

// An attempt just before midnight has its outcome in the next day's file; a report's key is
// never taken for an order of pots.
TEST_F(Journal, OutcomesAfterMidnightAndKeysOfEachKind) {
  const auto late = Attempt(At(14, 23, 59), "SynCheckData", "late", {"T-1"});
  journal.Append(late);
  journal.Append(Outcome(At(15, 0, 0), late, 0, "成功"));
  journal.Append(Attempt(At(15, 9), "SynCheckData", "next", {"T-1/2"}));
  const auto found = journal.Find({"", "T-1", "2026-12-14", "2026-12-14", 100});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Attempt.Batch, "late");
  ASSERT_TRUE(found[0].Outcome);
  EXPECT_EQ(found[0].Outcome->Result, 0);
}

TEST_F(Journal, OldDaysAreRemoved) {
  for (int day : {1, 15, 16}) journal.Append(Attempt(At(day, 9), "SynCheckData", "b" + std::to_string(day), {"T"}));
  test::WriteBytes(folder / "notes.txt", "kept");
  EXPECT_EQ(journal.RemoveOlderThan(1, At(16, 12)), 1);  // the 1st goes; yesterday and today stay
  EXPECT_EQ(Batches({}), (std::vector<std::string>{"b16", "b15"}));
  EXPECT_TRUE(std::filesystem::exists(folder / "notes.txt"));
  EXPECT_EQ(journal.RemoveOlderThan(400, At(16, 12)), 0);
}

// A clock set ahead keeps the newest days that hold records; a clock behind the newest record
// removes nothing and says why.
TEST_F(Journal, AWrongClockNeverEmptiesTheJournal) {
  for (int day : {10, 12, 14, 16}) journal.Append(Attempt(At(day, 9), "SynCheckData", "b" + std::to_string(day), {"T"}));
  TDateTime ahead = At(16, 12);
  ahead.Year = 2029;  // some 800 days ahead
  std::string held;
  EXPECT_EQ(journal.RemoveOlderThan(2, ahead, &held), 2);
  EXPECT_EQ(held, "");
  EXPECT_EQ(Batches({}), (std::vector<std::string>{"b16", "b14"}));
  EXPECT_EQ(journal.RemoveOlderThan(1, At(15, 12), &held), 0);
  EXPECT_EQ(held, "the clock says 2026-12-15, before the newest day the journal holds (2026-12-16); nothing is removed "
                  "until the clock is right");
  EXPECT_EQ(Batches({}), (std::vector<std::string>{"b16", "b14"}));
}

// A day's file a person saved again from Excel or an editor is still found by queries, and the
// day's next records go to its next file rather than among lines of another form.
TEST_F(Journal, ADayFileSavedAgainByAPersonIsStillRead) {
  const auto attempt = Attempt(At(14, 9, 5), "SynCheckData", "b1", {"T-1", "T\n2"});
  journal.Append(attempt);
  journal.Append(Outcome(At(14, 9, 6), attempt, 0, "成功"));
  const auto file = folder / "VestrelJournal-2026-12-14.csv";
  const std::string written = test::ReadBytes(file);
  const struct {
    const char* Name;
    std::string Bytes;
  } resaves[] = {
      {"LF line ends", [&] { std::string s = written; std::erase(s, '\r'); return s; }()},
      {"Excel's time format and no byte-order mark",
       [&] {
         std::string s = written.substr(3);
         for (const char* t : {"2026-12-14 09:05:00", "2026-12-14 09:06:00"}) {
           const size_t at = s.find(t);
           s.replace(at, 19, std::string("2026/12/14 9:0") + t[15]);
         }
         return s;
       }()},
  };
  for (const auto& resave : resaves) {
    SCOPED_TRACE(resave.Name);
    test::WriteBytes(file, resave.Bytes);
    const auto found = journal.Find({"", "t\n2", "", "", 100});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Attempt.Keys, (std::vector<std::string>{"T-1", "T\n2"}));
    ASSERT_TRUE(found[0].Outcome);
    EXPECT_EQ(found[0].Outcome->Msg, "成功");
  }
  journal.Append(Attempt(At(14, 10), "SynCheckData", "b2", {"T-3"}));
  EXPECT_EQ(test::ReadBytes(file), resaves[1].Bytes);
  EXPECT_TRUE(std::filesystem::exists(folder / "VestrelJournal-2026-12-14.1.csv"));
  EXPECT_EQ(Batches({}), (std::vector<std::string>{"b2", "b1"}));
}

TEST(JournalBatch, IdsDifferWithinOneSecond) {
  const std::string a = NewBatchId(At(14, 9)), b = NewBatchId(At(14, 9));
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind("20261214-090000-", 0), 0u) << a;
}

}  // namespace
}  // namespace vestrel
