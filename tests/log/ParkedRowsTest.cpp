// The parked rows' list as plant IT meets it: the copy they open in Excel saved again in every
// common form is still read; an edit of it releases nothing; a damaged line of the program's own
// list stops the kinds it may hold; keys come back byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "log/CsvText.h"
#include "log/DeliveryJournal.h"
#include "log/ParkedRows.h"
#include "os/AsciiText.h"
#include "os/CodePage.h"
#include "support/TestEnv.h"

namespace vestrel {
namespace {

TParkedRow Row(const std::string& kind, const std::string& key, const std::string& msg) {
  TParkedRow row;
  row.Time = *ParseDateTime("2026-12-17 03:24:05");
  row.Kind = kind;
  row.Key = key;
  row.Fields = JoinKeys({"t:" + key});
  row.Batch = "20261217-032405-42-1";
  row.Result = 1;
  row.Msg = msg;
  return row;
}

std::vector<std::string> Keys(const std::vector<TParkedRow>& rows) {
  std::vector<std::string> keys;
  for (const TParkedRow& r : rows) keys.push_back(r.Kind + ":" + r.Key + ":" + r.Msg);
  return keys;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// The list's text as a person's program may save it again.
struct TResave {
  const char* Name;
  std::string (*Make)(const std::string& written);
};
const TResave kResaves[] = {
    {"LF line ends", [](const std::string& s) { return Replace(s, "\r\n", "\n"); }},
    {"CR line ends", [](const std::string& s) { return Replace(s, "\r\n", "\r"); }},
    {"no byte-order mark", [](const std::string& s) { return s.substr(3); }},
    {"Excel's time format", [](const std::string& s) { return Replace(s, "2026-12-17 03:24:05", "2026/12/17 3:24"); }},
    {"an empty trailing column", [](const std::string& s) { return Replace(s, "\r\n", ",\r\n"); }},
    {"a column added in the middle",
     [](const std::string& s) { return Replace(Replace(s, "time,kind,", "time,note,kind,"), "05,Syn", "05,看过,Syn"); }},
    {"; between fields", [](const std::string& s) { return Replace(s, ",", ";"); }},
    {"every field quoted",
     [](const std::string& s) {
       std::string quoted = "\xEF\xBB\xBF";
       for (size_t at = 3, end; (end = s.find("\r\n", at)) != std::string::npos; at = end + 2) {
         quoted += '"';  // appended: g++ 12 warns of an overlap in "\"" + text
         quoted += Replace(s.substr(at, end - at), ",", "\",\"");
         quoted += "\"\r\n";
       }
       return quoted;
     }},
    {"UTF-16 (Unicode text)",
     [](const std::string& s) {
       const std::u16string units = Utf8ToUtf16(s.substr(3));
       std::string bytes = "\xFF\xFE";
       for (char16_t u : units) bytes += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
       return bytes;
     }},
    {"GBK",
     [](const std::string& s) {
       return Replace(Replace(s.substr(3), "报告不合法", "\xB1\xA8\xB8\xE6\xB2\xBB\xBA\xCF\xB7\xA8"), "第6盘配比不合法", "\xB5\xDA" "6\xC5\xCC\xC5\xE4\xB1\xC8\xB2\xBB\xBA\xCF\xB7\xA8");
     }},
};

class Parked : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(folder);
    list.Park(Row("SynProductionInfo", "{O}/6", "第6盘配比不合法"));
    list.Park(Row("SynCheckData", "T-1", "报告不合法"));
  }
  std::filesystem::path folder = test::TestFolder() / "journal";
  TParkedRows list{folder};
  const std::vector<std::string> both = {"SynProductionInfo:{O}/6:第6盘配比不合法", "SynCheckData:T-1:报告不合法"};
};

TEST_F(Parked, ACopySavedAgainInACommonFormIsReadAndLeftAsItIs) {
  const std::string written = test::ReadBytes(list.File());
  for (const TResave& resave : kResaves) {
    SCOPED_TRACE(resave.Name);
    // GBK is read through the system's decoder (iconv's GB18030 module on Linux); once seen
    // unavailable to one sanitizer run here, which the reading would then take for no decoder.
    if (std::string(resave.Name) == "GBK" && !DecodeWithSystem("\xB1\xA8", "gb18030")) {
      std::printf("GBK not checked: this system's decoder for GB18030 is not available now\n");
      continue;
    }
    const std::string saved = resave.Make(written);
    test::WriteBytes(list.File(), saved);
    test::TLogWatch log;
    EXPECT_EQ(Keys(list.Read()), both);
    EXPECT_EQ(test::ReadBytes(list.File()), saved) << "a person's re-save with the same rows stays";
    EXPECT_TRUE(log.Lines().empty());
    // A list of an earlier version, which has no list of the program's own, is read from the copy.
    std::filesystem::remove(list.StateFile());
    EXPECT_EQ(Keys(list.Read()), both);
    EXPECT_TRUE(std::filesystem::exists(list.StateFile()));
  }
}

TEST_F(Parked, AnEditOfTheCopyReleasesNothing) {
  const std::string written = test::ReadBytes(list.File());
  const struct {
    const char* Name;
    std::string Bytes;
  } edits[] = {
      {"deleted", "<deleted>"},
      {"emptied", ""},
      {"header only", written.substr(0, written.find("\r\n") + 2)},
      {"cut in the middle", written.substr(0, written.size() - 20)},
      {"a row deleted", Replace(written, written.substr(written.find("\r\n") + 2, written.find("SynCheckData") - 21 - written.find("\r\n") - 2), "")},
      {"a row added", written + "2026-12-17 03:30:00,SynCheckData,T-9,1,x,b,t:T-9,1\r\n"},
  };
  for (const auto& edit : edits) {
    SCOPED_TRACE(edit.Name);
    if (edit.Bytes == "<deleted>") {
      std::filesystem::remove(list.File());
    } else {
      test::WriteBytes(list.File(), edit.Bytes);
    }
    test::TLogWatch log;
    EXPECT_EQ(Keys(list.Read()), both);
    EXPECT_EQ(Keys(list.Read("SynCheckData")), std::vector<std::string>{both[1]});
    EXPECT_EQ(test::ReadBytes(list.File()), written) << "the copy is written again from the program's list";
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("VestrelParked.csv was changed outside the program"), std::string::npos) << lines[0];
  }
}

TEST_F(Parked, ADamagedLineOfTheProgramsListStopsItsReaders) {
  const std::string state = test::ReadBytes(list.StateFile());
  test::WriteBytes(list.StateFile(), state.substr(0, state.size() - 10));
  try {
    list.Read();
    ADD_FAILURE() << "a list with a damaged line was read";
  } catch (const EJournalError& e) {
    EXPECT_NE(std::string(e.what()).find("VestrelParked.state line 3 cannot be read"), std::string::npos) << e.what();
  }
  EXPECT_THROW(list.Park(Row("SynCheckData", "T-2", "x")), EJournalError);
  test::WriteBytes(list.StateFile(), state);
  EXPECT_EQ(Keys(list.Read()), both);
}

// The program's list emptied, cut to its header, or deleted with its copy, while the journal still
// holds the rows parked: their kind stops (the other kinds' rows still read where the list holds
// them), the people's copy is not overwritten with less, and a restore or a release lets it go.
TEST_F(Parked, AListThatLostRowsTheJournalHoldsParkedStopsTheirKind) {
  TDeliveryJournal journal(folder);
  for (const TParkedRow& row : {Row("SynProductionInfo", "{O}/6", "第6盘配比不合法"), Row("SynCheckData", "T-1", "报告不合法")}) {
    TJournalRecord parked;
    parked.Time = row.Time;
    parked.Record = std::string("parked");  // not a literal: mingw's g++ 12 warns falsely of one
    parked.Kind = row.Kind;
    parked.Batch = row.Batch;
    parked.Keys = {row.Key};
    journal.Append(parked);
  }
  const std::string state = test::ReadBytes(list.StateFile()), copy = test::ReadBytes(list.File());
  const std::string header = state.substr(0, state.find("\r\n") + 2);
  const struct {
    const char* Name;
    std::optional<std::string> State, Copy;  // none: deleted
  } damages[] = {
      {"the list emptied", "", copy},
      {"the list cut to its header", header, copy},
      {"both deleted", std::nullopt, std::nullopt},
      {"the list deleted, the copy emptied", std::nullopt, ""},
  };
  const auto put = [](const std::filesystem::path& file, const std::optional<std::string>& bytes) {
    if (bytes) {
      test::WriteBytes(file, *bytes);
    } else {
      std::filesystem::remove(file);
    }
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.Name);
    put(list.StateFile(), damage.State);
    put(list.File(), damage.Copy);
    TParkedRows started(folder);  // as a program started afterwards reads it
    for (const std::string kind : {"SynProductionInfo", ""}) {
      try {
        started.Read(kind);
        ADD_FAILURE() << "a list that lost a parked row was read";
      } catch (const EJournalError& e) {
        const std::string said = kind.empty() ? "VestrelParked.state lacks 1 parked rows of Syn"
                                              : "VestrelParked.state lacks 1 parked rows of SynProductionInfo";
        EXPECT_NE(std::string(e.what()).find(said), std::string::npos) << e.what();
      }
    }
    if (damage.Copy) {
      EXPECT_EQ(test::ReadBytes(list.File()), *damage.Copy) << "the copy is left as it is";
    }
    EXPECT_EQ(std::filesystem::exists(list.StateFile()), damage.State.has_value());
    // Put back from a backup: read as before.
    test::WriteBytes(list.StateFile(), state);
    test::WriteBytes(list.File(), copy);
    EXPECT_EQ(Keys(started.Read()), both);
  }

  // Or released: the lost rows are released by name, and the kind goes on.
  test::WriteBytes(list.StateFile(), header);
  TParkedRows started(folder);
  const std::vector<TParkedRow> released = started.Release("SynProductionInfo", [](const std::string&) { return true; });
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].Key, "{O}/6");
  EXPECT_TRUE(started.Read("SynProductionInfo").empty());
  EXPECT_THROW(started.Read("SynCheckData"), EJournalError) << "another kind's lost row still stops its kind";
}

TEST_F(Parked, KeysComeBackByteForByte) {
  const std::string keys[] = {"T\n2", "T\r\n3", "a,b", "q\"x", "s;t", "p%0A", "=1+1", "-5", "'x", "报告/7"};
  for (const std::string& key : keys) list.Park(Row("SynCheckData", key, "m"));
  std::vector<std::string> read;
  for (const TParkedRow& row : list.Read("SynCheckData")) read.push_back(row.Key);
  std::vector<std::string> expected{"T-1"};
  expected.insert(expected.end(), std::begin(keys), std::end(keys));
  EXPECT_EQ(read, expected);
  EXPECT_EQ(list.Release("SynCheckData", [](const std::string& key) { return SameText(key, "t\n2"); }).size(), 1u);
  EXPECT_EQ(list.Read("SynCheckData").size(), expected.size() - 1);
}

}  // namespace
}  // namespace vestrel
