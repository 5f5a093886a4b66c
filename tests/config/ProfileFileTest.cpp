/*
 * Checks reading and writing single values in an INI file, plus the parsing of integers. The
 * fixture lays down exact bytes, the profile functions work on the path, and the bytes are
 * compared again, because a write must change one line and leave line ends, encoding, file mode
 * and links as they were. A missing file is normal and gives defaults or a new file, whereas one
 * that exists but cannot be read must raise an error, or its contents would be lost.
 */
#include <gtest/gtest.h>

#include "os/FileIo.h"

#include "config/ProfileFile.h"
#include "config/TextFile.h"
#include "os/CodePage.h"
#include "os/ExePath.h"
#include "support/TestEnv.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vestrel {
namespace {

class ProfileFile : public testing::Test {
 protected:
  std::filesystem::path file = test::TestFolder() / "profile.ini";
  void Given(const std::string& bytes) { test::WriteBytes(file, bytes); }
  std::string Bytes() { return test::ReadBytes(file); }
};

TEST_F(ProfileFile, ReadsTheWayTheProfileFunctionsDo) {
  // Sets traps for the lookup: a key before any section, a second spelling of the same key, an
  // unclosed quote, an indented section name and a section that appears twice.
  Given(
      "; comment=not a key\r\n"
      "orphan=before any section\r\n"
      "[Service]\r\n"
      "APIPort = 8080 \r\n"
      "apiport=9090\r\n"
      "Quoted=\" padded \"\r\n"
      "Half=\"open\r\n"
      "NoEquals\r\n"
      "Empty=\r\n"
      "  [ database ]  \r\n"
      "Server=srv\n"
      "[SERVICE]\r\n"
      "Late=ignored\r\n");
  // nullopt means no such key, an empty string means a key without a value. NoEquals and Empty
  // show the difference.
  const struct {
    const char* section;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"Service", "APIPort", "8080"},  // trimmed, first of duplicates, any case
      {"service", "APIPORT", "8080"},
      {"Service", "Quoted", " padded "},
      {"Service", "Half", "\"open"},
      {"Service", "NoEquals", std::nullopt},
      {"Service", "Empty", ""},
      {"Service", "Late", std::nullopt},  // the first of duplicate sections counts
      {"Service", "orphan", std::nullopt},
      {"Service", "; comment", std::nullopt},
      {"Database", "server", "srv"},  // LF-only lines read as well
      {"Missing", "Server", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadProfileValue(file, c.section, c.key), c.value) << c.section << "." << c.key;
  EXPECT_EQ(ReadProfileText(file, "Service", "Nope", "dflt"), "dflt");
  // A file that does not exist is no error here; the caller's default is returned.
  EXPECT_EQ(ReadProfileText(test::TestFolder() / "missing.ini", "Service", "APIPort", "x"), "x");
}

TEST_F(ProfileFile, ValuesAreCutAt2047Characters) {
  // The limit counts characters, not bytes: after 2046 single-byte letters the first Chinese
  // character is number 2047 and is kept whole, and the second is cut.
  Given(Utf8ToAnsi("[S]\r\nlong=" + std::string(3000, 'x') + "\r\nwide=" + std::string(2046, 'y') + "数据\r\n"));
  EXPECT_EQ(ReadProfileValue(file, "S", "long"), std::string(2047, 'x'));
  EXPECT_EQ(ReadProfileValue(file, "S", "wide"), std::string(2046, 'y') + "数");
}

TEST_F(ProfileFile, WritesInPlaceAfterTheLastKeyOrAtTheEnd) {
  // A replaced line loses its indentation and the blanks around =, but keeps the key as it was
  // spelled: "  ApiPort = 1 " becomes "ApiPort=7020". New lines take the file's own line end, and
  // CR LF in a new file.
  const struct {
    const char* name;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
  } cases[] = {
      {"replace in place, spelling of the key kept, other lines untouched",
       ";c\r\n[Service]\r\n  ApiPort = 1 \r\nx=2\r\n", "service", "APIPORT", "7020",
       ";c\r\n[Service]\r\nApiPort=7020\r\nx=2\r\n"},
      {"new key after the last key line, before blank and comment lines",
       "[Service]\r\na=1\r\n\r\n;note\r\n[Database]\r\nServer=s\r\n", "Service", "b", "2",
       "[Service]\r\na=1\r\nb=2\r\n\r\n;note\r\n[Database]\r\nServer=s\r\n"},
      {"new key in a section without keys", "[Service]\r\n;only a comment\r\n[X]\r\n", "Service", "k", "v",
       "[Service]\r\nk=v\r\n;only a comment\r\n[X]\r\n"},
      {"new section at the end, after an unterminated last line", "[A]\r\na=1", "Service", "k", "v",
       "[A]\r\na=1\r\n[Service]\r\nk=v\r\n"},
      {"first of duplicate keys replaced", "[S]\r\nk=1\r\nk=2\r\n", "S", "K", "3", "[S]\r\nk=3\r\nk=2\r\n"},
      {"LF-only file keeps LF", "[S]\na=1\n", "S", "b", "2", "[S]\na=1\nb=2\n"},
      {"a line without = is no key", "[S]\nk\n", "S", "k", "1", "[S]\nk=1\nk\n"},
      {"missing file is created", "", "Service", "APIPort", "7020", "[Service]\r\nAPIPort=7020\r\n"},
  };
  for (const auto& c : cases) {
    // Removed before each case so that an empty starting text means a missing file, not an empty
    // one or the last case's leftovers.
    std::filesystem::remove(file);
    if (!c.before.empty()) Given(c.before);
    WriteProfileValue(file, c.section, c.key, c.value);
    EXPECT_EQ(Bytes(), c.after) << c.name;
  }
}

TEST_F(ProfileFile, WriteKeepsEncodingAndByteOrderMark) {
  // Writes the low byte first, without a mark; the callers put FF FE in front themselves.
  auto utf16le = [](const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    return out;
  };
  Given("\xFF\xFE" + utf16le(u"[Service]\r\nMixing_Station=\u6405\r\n"));
  WriteProfileValue(file, "Service", "ProductionNum1", "001");
  EXPECT_EQ(Bytes(), "\xFF\xFE" + utf16le(u"[Service]\r\nMixing_Station=\u6405\r\nProductionNum1=001\r\n"));
  EXPECT_EQ(ReadProfileValue(file, "Service", "Mixing_Station"), "搅");

  Given("\xEF\xBB\xBF[Service]\r\nk=段\r\n");
  // Both the old and the new value are outside ASCII, so writing the line in the ANSI code page
  // would show in the bytes.
  WriteProfileValue(file, "Service", "k", "数据");
  EXPECT_EQ(Bytes(), "\xEF\xBB\xBF[Service]\r\nk=数据\r\n");
}

TEST_F(ProfileFile, BinaryAndHugeFilesNeverCrash) {
  std::string binary;
  // 37 is odd, so the bytes run through all 256 values, 16 times over, including zeros and both
  // kinds of line end.
  for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>(i * 37 % 256));
  Given(binary);
  EXPECT_EQ(ReadProfileValue(file, "Service", "APIPort"), std::nullopt);
  EXPECT_NO_THROW(WriteProfileValue(file, "Service", "APIPort", "7020"));
  EXPECT_EQ(ReadProfileValue(file, "Service", "APIPort"), "7020");
  // The new section goes behind the old bytes, which must pass through reading and rewriting
  // unchanged.
  EXPECT_EQ(Bytes().substr(0, binary.size()), binary);

  std::string huge = "[Service]\r\n";
  while (huge.size() < 8 * 1024 * 1024) huge += "filler=" + std::string(100, 'f') + "\r\n";
  // The key stands behind more than 8 MiB of filler, so it is found only if the whole file is
  // read.
  Given(huge + "APIPort=1\r\n");
  EXPECT_EQ(ReadProfileValue(file, "Service", "APIPort"), "1");
}

TEST_F(ProfileFile, UnwritableFileRaisesUnableToWrite) {
  // A folder where the rewrite's temporary file goes cannot be written, not even by root.
  Given("[Service]\r\nAPIPort=8080\r\n");
  std::filesystem::create_directories(ReplacementTempPath(test::TestFolder() / "profile.ini") / "busy");
  try {
    WriteProfileValue(file, "Service", "APIPort", "7020");
    FAIL() << "no error";
  } catch (const EWriteError& e) {
    EXPECT_EQ(std::string(e.what()), UnableToWriteText(file));
    EXPECT_EQ(std::string(e.what()).rfind("Unable to write to ", 0), 0u);
  }
  // The failed write must leave the original as it was, neither emptied nor half written.
  EXPECT_EQ(Bytes(), "[Service]\r\nAPIPort=8080\r\n");
}

TEST_F(ProfileFile, AFileThatCannotBeReadIsAnErrorNotAMissingFile) {
  // Something that exists but is no readable file: reading it as "missing" would replace it.
  std::filesystem::create_directories(file / "inside");
  // The first round reads and the second writes. Writing has to read the file first, so it fails
  // with the same read error.
  for (int i = 0; i < 2; ++i) {
    try {
      if (i == 0) ReadProfileValue(file, "Service", "APIPort");
      else WriteProfileValue(file, "Service", "APIPort", "7020");
      FAIL() << "no error";
    } catch (const EReadError& e) {
      EXPECT_NE(std::string(e.what()).find("Unable to read " + PathToUtf8(file) + ": "), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(file / "inside"));
}

#ifndef _WIN32
TEST_F(ProfileFile, AFileThisUserMayNotReadIsLeftUntouched) {
  // A mode-0200 file (or one of another user): the process may not read it. Root may read
  // anything, so the check runs in a child that has become an ordinary user.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("vestrel-perm-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  // The child gives up root and must still be able to enter this folder; otherwise the refusal
  // would come from the folder and not from the file.
  std::filesystem::permissions(folder, std::filesystem::perms::all);
  const std::filesystem::path locked = folder / "locked.cfg";
  test::WriteBytes(locked, "[Database]\r\nServer=plant-sql\r\n");
  ::chmod(locked.c_str(), 0200);
  // The exit code tells the outcomes apart: 0 is the expected refusal, 1 a read that succeeded, 2
  // another message and 3 a failure to give up root. The group is changed before the user because
  // an ordinary user may no longer change it.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
        try {
          ReadProfileValue(locked, "Database", "Server");
          std::_Exit(1);
        } catch (const EReadError& e) {
          std::_Exit(std::string(e.what()).find("Permission denied") != std::string::npos ? 0 : 2);
        }
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(test::ReadBytes(locked), "[Database]\r\nServer=plant-sql\r\n");
  std::filesystem::remove_all(folder);
}

TEST_F(ProfileFile, RewriteKeepsModeOwnerAndSymbolicLink) {
  // The target lies in another folder than the link, so the rewrite has to follow the link and not
  // work beside it.
  const std::filesystem::path target = test::TestFolder() / "elsewhere" / "real.cfg";
  std::filesystem::create_directories(target.parent_path());
  test::WriteBytes(target, "[Service]\r\nAPIPort=8080\r\n");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  const bool root = ::geteuid() == 0;
  // Only root may give a file to another user, so ownership is set and checked only then.
  if (root) {
    ASSERT_EQ(::chown(target.c_str(), 12345, 23456), 0);
  }
  std::filesystem::create_symlink(target, file);

  WriteProfileValue(file, "Service", "APIPort", "7021");
  EXPECT_TRUE(std::filesystem::is_symlink(file)) << "the link was replaced by a regular file";
  EXPECT_EQ(test::ReadBytes(target), "[Service]\r\nAPIPort=7021\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The wider mask also covers the set-user, set-group and sticky bits, which must not appear.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 12345u);
    EXPECT_EQ(st.st_gid, 23456u);
  }
}
#endif

TEST_F(ProfileFile, CarriageReturnAloneEndsALine) {
  Given("[Service]\rAPIPort=8080\rMixing_Station=A\r");
  EXPECT_EQ(ReadProfileValue(file, "Service", "APIPort"), "8080");
  EXPECT_EQ(ReadProfileValue(file, "Service", "Mixing_Station"), "A");
  WriteProfileValue(file, "Service", "ProductionNum1", "001");
  WriteProfileValue(file, "Service", "APIPort", "7020");
  // The added line ends in a lone CR like the others, and the replaced one keeps its place.
  EXPECT_EQ(Bytes(), "[Service]\rAPIPort=7020\rMixing_Station=A\rProductionNum1=001\r");
}

TEST(ProfileInteger, ParsesDecimalAndHexadecimal) {
  // The whole text must be a number that fits an int: "12abc" and a bare "0x" give nothing, nor do
  // values that are too large, in either notation. The lowest int is written as a subtraction
  // because 2147483648 itself does not fit an int.
  const struct {
    const char* text;
    std::optional<int> value;
  } cases[] = {{"7020", 7020}, {"0x1F90", 8080}, {"0X1f90", 8080}, {"-5", -5},       {"+12", 12},
               {"0", 0},       {"abc", {}},      {"12abc", {}},    {"", {}},         {"0x", {}},
               {"1 2", {}},    {"99999999999", {}}, {"0xFFFFFFFFF", {}}, {"-2147483648", -2147483647 - 1}};
  for (const auto& c : cases) EXPECT_EQ(ParseProfileInteger(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace vestrel
