/*
 * Exercises the settings file from both ends: what the config object returns and what is left on
 * disk afterwards. A test puts bytes or single values into the file, calls the object held by
 * test::State(), then reads the file back through the profile functions. Header tests go through
 * InitConfigFile, the getters fill in defaults for [Service], and the DbConfig tests load
 * [Database] and encipher its password. Many getters keep the first value they accept in memory,
 * so the order of writes and calls inside a test matters, and each test counts on starting with
 * nothing copied.
 */
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "os/FileIo.h"

#include "config/ConfigFile.h"
#include "config/ProfileFile.h"
#include "config/PasswordCipher.h"
#include "os/CodePage.h"
#include "support/TestEnv.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace vestrel {
namespace {

// Seven lines without line ends. The count matters: the header test's untouched case has its #END#
// marker on the seventh line, and the UTF-16 test expects the settings to start right after these
// seven.
const std::vector<std::string> kTemplate = {
    ";###################################", ";[Database]段; 数据库连接配置", ";Server=数据库服务地址; 缺省本机.",
    ";UserName=数据库登录名; 缺省sa",       ";Password=数据库登录密码",     ";DbName=数据库名称; Vestrel",
    ";#END###############################"};

// Every line gets CR LF, the last one too, so settings can be appended straight after the result.
// The text stays UTF-8; expectations for an ANSI file go through AnsiTemplate instead.
std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\r\n";
  return out;
}

// The template as the program writes a file it creates: in the ANSI code page.
std::string AnsiTemplate() { return Utf8ToAnsi(Joined(kTemplate)); }

// The tests change the file behind the config object's back, so cfg has to be the very path that
// object uses; PathIsTheExecutablesWithCfg pins this.
class ConfigFile : public testing::Test {
 protected:
  std::filesystem::path cfg = test::TestFolder() / "VestrelAutoService.cfg";
  void Given(const std::string& bytes) { test::WriteBytes(cfg, bytes); }
  std::string Bytes() { return test::ReadBytes(cfg); }
  // Reads the disk and not the config object's copy, so it shows what a getter stored. An absent
  // key gives nullopt, which is not equal to an empty value.
  std::optional<std::string> Service(const char* key) { return ReadProfileValue(cfg, "Service", key); }
};

TEST_F(ConfigFile, PathIsTheExecutablesWithCfg) {
  EXPECT_EQ(test::State().Config().ConfigFileName(), cfg);
  EXPECT_EQ(test::State().Config().ConfigStrings(), kTemplate);
}

TEST_F(ConfigFile, HeaderOnANewFileIsTheTemplateInTheAnsiCodePage) {
  test::State().Config().InitConfigFile();
  EXPECT_EQ(TTextFile::Load(cfg).Encoding(), TTextEncoding::Ansi);
  const std::string bytes = Bytes();
  // With a start position of 0, rfind looks at the beginning only: npos means the file does not
  // start with a UTF-8 byte order mark.
  EXPECT_EQ(bytes.rfind("\xEF\xBB\xBF", 0), std::string::npos);
#ifdef _WIN32
  // The expected bytes below are GBK and hold under this code page only. The skip comes after the
  // encoding and byte order mark checks, which therefore run under any code page.
  if (GetACP() != 936) GTEST_SKIP() << "needs the Chinese ANSI code page 936 (LC_ALL=zh_CN.UTF-8 under Wine)";
  // Lines 1 and 2 of the header, line 2 in GBK.
  const std::string gbk =
      ";###################################\r\n"
      "\x3b\x5b\x44\x61\x74\x61\x62\x61\x73\x65\x5d\xb6\xce\x3b\x20\xca\xfd\xbe\xdd\xbf\xe2\xc1\xac\xbd\xd3\xc5\xe4\xd6\xc3\r\n";
  EXPECT_EQ(bytes.substr(0, gbk.size()), gbk);
#else
  EXPECT_EQ(bytes, AnsiTemplate());
  struct stat st {};
  ASSERT_EQ(stat(cfg.c_str(), &st), 0);
  // Masked to the permission bits: the owner may read and write, group and others have no access.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds the platform password";
#endif
}

TEST_F(ConfigFile, HeaderLayingCases) {
  const std::string settings = "[Service]\r\nAPIPort=7021\r\n";
  // The marker's position decides the outcome. On line seven the file is left alone, even with LF
  // at its end. Elsewhere the lines up to and including it are replaced: in the third case
  // APIPort=1 goes with the old comments while APIPort=7021 behind the marker survives. Without a
  // marker nothing is removed and the template is put on top.
  const struct {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"end marker on the seventh line: untouched, however the comments read",
       ";x\r\n;y\r\n;z\r\n;w\r\n;v\r\n;u\r\n;#END# old\n" + settings,
       ";x\r\n;y\r\n;z\r\n;w\r\n;v\r\n;u\r\n;#END# old\n" + settings},
      {"no end marker: template above the first line, nothing removed", settings + ";comment\r\n",
       AnsiTemplate() + settings + ";comment\r\n"},
      {"end marker elsewhere: everything up to it goes, settings included",
       ";old\r\n[Service]\r\nAPIPort=1\r\n;#END#####\r\n" + settings, AnsiTemplate() + settings},
      {"LF-only lines come back with CR LF", "[S]\na=1", AnsiTemplate() + "[S]\r\na=1\r\n"},
      {"an empty file gets the template", "", AnsiTemplate()},
  };
  for (const auto& c : cases) {
    Given(c.before);
    // The same config object serves all the cases, so the call has to look at the file anew each
    // time and may not remember that a header was laid before.
    test::State().Config().InitConfigFile();
    EXPECT_EQ(Bytes(), c.after) << c.name;
  }
}

TEST_F(ConfigFile, HeaderRewriteKeepsTheEncoding) {
  Given("\xEF\xBB\xBF[Service]\r\nMixing_Station=搅拌站\r\n");
  test::State().Config().InitConfigFile();
  // The template stands here without Utf8ToAnsi: in a file with a UTF-8 mark the Chinese header
  // lines must be written as UTF-8, behind the mark and not before it.
  EXPECT_EQ(Bytes(), "\xEF\xBB\xBF" + Joined(kTemplate) + "[Service]\r\nMixing_Station=搅拌站\r\n");

  std::string utf16le = "\xFF\xFE";
  // Low byte first, so "[" (U+005B) becomes 5B 00, matching the FF FE mark at the start.
  for (char16_t c : Utf8ToUtf16("[Service]\r\nMixing_Station=搅拌站\r\n"))
    utf16le += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  Given(utf16le);
  test::State().Config().InitConfigFile();
  const TTextFile rewritten = TTextFile::Load(cfg);
  EXPECT_EQ(rewritten.Encoding(), TTextEncoding::Utf16LeBom);
  // Seven template lines plus the two given ones. Index 1 is a Chinese header line and index 8 the
  // Chinese setting, so a wrong conversion of either the new or the old text would show.
  ASSERT_EQ(rewritten.Lines().size(), 9u);
  EXPECT_EQ(rewritten.Lines()[1].Text, kTemplate[1]);
  EXPECT_EQ(rewritten.Lines()[8].Text, "Mixing_Station=搅拌站");
}

TEST_F(ConfigFile, UnwritableFileRaisesUnableToWrite) {
  // The rewrite's temporary file cannot be made where a folder stands, not even by root.
  Given("[Service]\r\n");
  // The entry inside keeps the folder from being empty, so a plain remove of that path fails as
  // well.
  std::filesystem::create_directories(ReplacementTempPath(test::TestFolder() / "VestrelAutoService.cfg") / "busy");
  try {
    test::State().Config().InitConfigFile();
    FAIL() << "no error";
  } catch (const EWriteError& e) {
    EXPECT_EQ(std::string(e.what()), UnableToWriteText(cfg));
  }
  // The getter meets the same obstacle because APIPort is missing and its default has to be
  // stored. The error must reach the caller instead of a quiet 7020.
  EXPECT_THROW(test::State().Config().GetAPIPort(), EWriteError);
  std::filesystem::remove_all(ReplacementTempPath(test::TestFolder() / "VestrelAutoService.cfg"));
  // Nothing was copied by the failed call: the next one writes the default.
  EXPECT_EQ(test::State().Config().GetAPIPort(), 7020);
  EXPECT_EQ(Service("APIPort"), "7020");
}

TEST_F(ConfigFile, UnreadableFileIsNeverReplaced) {
  // The config path itself becomes a folder: it exists but cannot be read as a file. Treating that
  // as a missing file would let the defaults be written over it.
  std::filesystem::create_directories(cfg / "kept");
  EXPECT_THROW(test::State().Config().InitConfigFile(), EReadError);
  EXPECT_THROW(test::State().Config().GetAPIPort(), EReadError);
  EXPECT_THROW(test::State().Config().GetLoginId(), EReadError);
  EXPECT_TRUE(std::filesystem::is_directory(cfg / "kept"));
}

// The name becomes part of the test's name, where GoogleTest accepts only letters and digits,
// without duplicates. The last field is the text found in the file after the first call: an
// accepted value keeps its spelling, a refused one is replaced by the default.
struct TPortCase {
  const char* name;
  const char* stored;  // nullptr: no key
  int expected;
  const char* afterwards;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const TPortCase& c, std::ostream* os) { *os << c.name; }

class ApiPort : public ConfigFile, public testing::WithParamInterface<TPortCase> {};

// One case per test: the first valid read is copied for the rest of the process.
TEST_P(ApiPort, DefaultAndWriteBack) {
  const TPortCase& c = GetParam();
  test::State().Config().InitConfigFile();
  // A null pointer leaves the key out altogether, while "" stores a key with an empty value. Both
  // must end in the default.
  if (c.stored) WriteProfileValue(cfg, "Service", "APIPort", c.stored);
  EXPECT_EQ(test::State().Config().GetAPIPort(), c.expected);
  EXPECT_EQ(Service("APIPort"), c.afterwards);
  // 1234 is itself a valid port, so a getter that went back to the file would return it and fail
  // the next check.
  WriteProfileValue(cfg, "Service", "APIPort", "1234");
  EXPECT_EQ(test::State().Config().GetAPIPort(), c.expected) << "the copy is used once set";
}

// 0x1F90 is 4096 + 3840 + 144 = 8080 and stays in the file in its hexadecimal spelling. 70000 lies
// above 65535, the highest port, so it is refused like text, zero and negative numbers. The padded
// value reads back as 7021 because the profile read trims blanks.
INSTANTIATE_TEST_SUITE_P(Cases, ApiPort,
                         testing::Values(TPortCase{"Missing", nullptr, 7020, "7020"},
                                         TPortCase{"Empty", "", 7020, "7020"},
                                         TPortCase{"NotANumber", "abc", 7020, "7020"},
                                         TPortCase{"Zero", "0", 7020, "7020"},
                                         TPortCase{"Negative", "-5", 7020, "7020"},
                                         TPortCase{"Hexadecimal", "0x1F90", 8080, "0x1F90"},
                                         TPortCase{"NoPort", "70000", 7020, "7020"},
                                         TPortCase{"Padded", " 7021 ", 7021, "7021"}),
                         [](const testing::TestParamInfo<TPortCase>& info) { return std::string(info.param.name); });

TEST_F(ConfigFile, FirstStartAddsServiceSection) {
  test::State().Config().InitConfigFile();
  // The call order fixes the bytes expected below: the first getter appends the section with its
  // own key, and the second adds its key after that one.
  EXPECT_EQ(test::State().Config().GetAPIPort(), 7020);
  EXPECT_EQ(test::State().Config().GetMixingStation(), "搅拌站名称");
  EXPECT_EQ(Bytes(), AnsiTemplate() + Utf8ToAnsi("[Service]\r\nAPIPort=7020\r\nMixing_Station=搅拌站名称\r\n"));
}

TEST_F(ConfigFile, TextSettingsDefaultsAndCopies) {
  test::State().Config().InitConfigFile();
  // A value of blanks counts as not set: the getter returns 002 and stores it over the blanks.
  WriteProfileValue(cfg, "Service", "ProductionNum2", "  ");
  WriteProfileValue(cfg, "Service", "Mixing_Station", "一号站");
  EXPECT_EQ(test::State().Config().GetProductionNum1(), "001");
  EXPECT_EQ(test::State().Config().GetProductionNum2(), "002");
  EXPECT_EQ(test::State().Config().GetMixingStation(), "一号站");
  EXPECT_EQ(Service("ProductionNum1"), "001");
  EXPECT_EQ(Service("ProductionNum2"), "002");
  // Edited while running: no effect until the next start.
  WriteProfileValue(cfg, "Service", "ProductionNum1", "009");
  WriteProfileValue(cfg, "Service", "Mixing_Station", "二号站");
  EXPECT_EQ(test::State().Config().GetProductionNum1(), "001");
  EXPECT_EQ(test::State().Config().GetMixingStation(), "一号站");
}

TEST_F(ConfigFile, AnEmptyDefaultAccountIsReadAgainEveryTime) {
  if (!test::State().Config().GetLoginId().empty()) GTEST_SKIP() << "built with a default platform account";
  // Comparing with "" also proves that the key exists, since an absent one would give nullopt. The
  // getter has stored its empty default.
  EXPECT_EQ(Service("loginId"), "");
  EXPECT_EQ(test::State().Config().GetPassWord(), "");
  WriteProfileValue(cfg, "Service", "loginId", "plant01");
  WriteProfileValue(cfg, "Service", "passWord", "secret");
  EXPECT_EQ(test::State().Config().GetLoginId(), "plant01");
  EXPECT_EQ(test::State().Config().GetPassWord(), "secret");
  // An empty account was not copied, so plant01 was picked up while running. Once a real value has
  // been read it is held, and this later edit has no effect.
  WriteProfileValue(cfg, "Service", "loginId", "plant02");
  EXPECT_EQ(test::State().Config().GetLoginId(), "plant01");
}

TEST_F(ConfigFile, RegNumIsNullTrueIsCopied) {
  WriteProfileValue(cfg, "Service", "RegNumIsNull", "1");
  EXPECT_TRUE(test::State().Config().GetRegNumIsNull());
  // True is held in memory, so the getter neither notices the 0 nor writes over it.
  WriteProfileValue(cfg, "Service", "RegNumIsNull", "0");
  EXPECT_TRUE(test::State().Config().GetRegNumIsNull());
  EXPECT_EQ(Service("RegNumIsNull"), "0");
}

TEST_F(ConfigFile, RegNumIsNullFalseIsRewrittenAndReadAfresh) {
  // Text that is no number counts as false and is normalised to 0 in the file. False is not held,
  // so the 0x2 stored next is seen, counts as true because it is not zero, and keeps its spelling.
  WriteProfileValue(cfg, "Service", "RegNumIsNull", "yes");
  EXPECT_FALSE(test::State().Config().GetRegNumIsNull());
  EXPECT_EQ(Service("RegNumIsNull"), "0");
  WriteProfileValue(cfg, "Service", "RegNumIsNull", "0x2");
  EXPECT_TRUE(test::State().Config().GetRegNumIsNull());
  EXPECT_EQ(Service("RegNumIsNull"), "0x2");
}

TEST_F(ConfigFile, HeartbeatTimingIsReadAsSetAndNeverWritten) {
  // Ten seconds and eight minutes, the defaults for absent keys. Unlike APIPort, asking for them
  // leaves no key behind.
  EXPECT_EQ(test::State().Config().GetHeartbeatFirstMs(), 10000);
  EXPECT_EQ(test::State().Config().GetHeartbeatEveryMs(), 480000);
  EXPECT_FALSE(Service("HeartbeatFirstMs"));
  EXPECT_FALSE(Service("HeartbeatEveryMs"));
  const struct {
    const char* Value;
    int First;
  } cases[] = {{"300", 300}, {"", 10000}, {"0", 10000}, {"-5", 10000}, {"soon", 10000}};
  for (const auto& c : cases) {
    WriteProfileValue(cfg, "Service", "HeartbeatFirstMs", c.Value);
    EXPECT_EQ(test::State().Config().GetHeartbeatFirstMs(), c.First) << c.Value;  // read afresh every time
    // Refused values such as -5 or "soon" stay in the file as typed; only the returned number
    // falls back to 10000.
    EXPECT_EQ(Service("HeartbeatFirstMs"), std::string(c.Value));
  }
}

TEST_F(ConfigFile, TokenDate) {
  const TDateTime now{2024, 3, 5, 8, 9, 10, 0};
  test::TestClock().Set(now);
  test::State().Config().InitConfigFile();
  // With no date passed in and none stored, the current time is returned and also stored.
  EXPECT_EQ(test::State().Config().GetTokenDate(""), now);
  EXPECT_EQ(Service("TokenDate"), "2024-03-05 08:09:10");

  EXPECT_EQ(test::State().Config().GetTokenDate("2024-03-04 23:30:00"), (TDateTime{2024, 3, 4, 23, 30, 0, 0}));
  EXPECT_EQ(Service("TokenDate"), "2024-03-04 23:30:00");
  // Moving the clock to 09:09:10 separates the two possible sources: the stored date must win over
  // the current time.
  test::TestClock().Advance(std::chrono::hours(1));
  EXPECT_EQ(test::State().Config().GetTokenDate(""), (TDateTime{2024, 3, 4, 23, 30, 0, 0})) << "never copied";

  WriteProfileValue(cfg, "Service", "TokenDate", "yesterday");
  // An unreadable stored date falls back to the clock, 08:09:10 plus the hour. Unlike a missing
  // one it is not overwritten.
  EXPECT_EQ(test::State().Config().GetTokenDate(""), (TDateTime{2024, 3, 5, 9, 9, 10, 0}));
  EXPECT_EQ(Service("TokenDate"), "yesterday");
}

TEST_F(ConfigFile, GettersAgreeUnderConcurrentFirstCalls) {
  test::State().Config().InitConfigFile();
  std::vector<std::thread> threads;
  std::vector<int> ports(8);
  std::vector<std::string> stations(8);
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing it. Each thread writes only
    // its own elements, so the vectors need no lock; the config object is what is being shared.
    threads.emplace_back([&, i] {
      ports[i] = test::State().Config().GetAPIPort();
      stations[i] = test::State().Config().GetMixingStation();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(ports[i], 7020);
    EXPECT_EQ(stations[i], "搅拌站名称");
  }
  EXPECT_EQ(Service("APIPort"), "7020");
}

TEST(ServiceTexts, AreTheFixedOnes) {
  // The first two texts differ by a single blank, so they cannot stand in for each other.
  EXPECT_EQ(WindowsServiceId(), "VestrelAutoServiceSynOnLine");
  EXPECT_EQ(CfgServiceName(), "VestrelAuto ServiceSynOnLine");
  EXPECT_EQ(CfgServiceDescription(), "Corvane软件上传Vestrel上报服务SynOnLine");
}

}  // namespace
}  // namespace vestrel

namespace vestrel {
namespace {

class DbConfig : public ConfigFile {
 protected:
  // The preset password must be overwritten by the load; a password left untouched would show up
  // as "placeholder". Being set first, it also comes first in the list that the defaults test
  // compares in order.
  TNameValues Load(TConfigFile& config = test::State().Config()) {
    TNameValues params;
    params.Set("Password", "placeholder");
    config.LoadDatabaseSettings(params);
    return params;
  }
  std::optional<std::string> Database(const char* key) { return ReadProfileValue(cfg, "Database", key); }
};

TEST_F(DbConfig, EmptySectionGetsDefaultsAndAnEncipheredEmptyPassword) {
  test::State().Config().InitConfigFile();
  const TNameValues params = Load();
  EXPECT_EQ(params.Items(), (std::vector<std::pair<std::string, std::string>>{
                                {"Password", ""}, {"Server", "127.0.0.1"}, {"User_Name", "sa"}, {"Database", "CorvaneCon"}}));
  EXPECT_EQ(Database("Server"), "127.0.0.1");
  EXPECT_EQ(Database("UserName"), "sa");
  // The mark of an enciphered password followed by nothing, because an empty text enciphers to an
  // empty text.
  EXPECT_EQ(Database("Password"), "#");
  EXPECT_EQ(Database("DbName"), "CorvaneCon");
}

TEST_F(DbConfig, ClearPasswordIsUsedAndStoredEnciphered) {
  // The # in the middle does not make this a cipher text; it is taken as a clear password.
  WriteProfileValue(cfg, "Database", "Password", "s3cr#t");
  EXPECT_EQ(Load().Get("Password"), "s3cr#t");
  const std::string stored = *Database("Password");
  // The mark, two digits for the start value and two for each of the six characters: 1 + 2 + 12 =
  // 15.
  ASSERT_EQ(stored.size(), 15u);
  EXPECT_EQ(stored[0], '#');
  EXPECT_EQ(DecryptionStr(stored.substr(1), CipherKey()), "s3cr#t");
  // Every load writes a new cipher text of the same password.
  std::set<std::string> seen{stored};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(Load().Get("Password"), "s3cr#t");
    seen.insert(*Database("Password"));
  }
  // More than one, not seven: start values may repeat by chance.
  EXPECT_GT(seen.size(), 1u);
}

// An operator's command beside the service loads the definition without rewriting the file.
TEST_F(DbConfig, AnOperatorsCommandKeepsTheStoredCipherText) {
  WriteProfileValue(cfg, "Database", "Password", "s3cr#t");
  EXPECT_EQ(Load().Get("Password"), "s3cr#t");  // the service enciphers it
  // A second object on the same file starts without the first one's copies, so it has to read the
  // cipher text from disk.
  TConfigFile command(test::State().ProgramPath(), test::TestClock());  // the command's own
  command.KeepEncipheredPasswordAsStored();
  const std::string file = test::ReadBytes(cfg);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Load(command).Get("Password"), "s3cr#t");
  // Compared byte by byte, since a freshly enciphered password would still decipher correctly and
  // pass the checks above.
  EXPECT_EQ(test::ReadBytes(cfg), file);
}

TEST_F(DbConfig, StoredCipherTextIsDeciphered) {
  // Blanks around the cipher text are tolerated, although a blank inside the digits is a
  // conversion error.
  WriteProfileValue(cfg, "Database", "Password", "# " + EncryptionStr("pw", CipherKey()) + " ");
  EXPECT_EQ(Load().Get("Password"), "pw");
  EXPECT_EQ(DecryptionStr(Database("Password")->substr(1), CipherKey()), "pw");
}

TEST_F(DbConfig, MalformedCipherTextIsAConversionError) {
  WriteProfileValue(cfg, "Database", "Password", "#ZZ11");
  try {
    Load();
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'$ZZ' is not a valid integer value");
  }
  // The copies were made before the cipher text was read: the next load fails the same way.
  WriteProfileValue(cfg, "Database", "Password", "plain");
  // The file now holds a usable password, but the malformed text is what was copied.
  EXPECT_THROW(Load(), EConvertError);
}

TEST_F(DbConfig, APasswordTheCipherCannotKeepStaysAsStored) {
  // The cipher works modulo 255, so these Chinese characters would come back as others. The clear
  // text is kept and one warning is logged.
  WriteProfileValue(cfg, "Database", "Password", "密码pw");
  test::TLogWatch watch;
  EXPECT_EQ(Load().Get("Password"), "密码pw");
  EXPECT_EQ(Database("Password"), "密码pw");
  const auto lines = watch.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("WARNING Database password left as stored", 0), 0u) << lines[0];
}

TEST_F(DbConfig, CopiesAreUsedOnceRead) {
  WriteProfileValue(cfg, "Database", "Server", "plant-sql");
  EXPECT_EQ(Load().Get("Server"), "plant-sql");
  WriteProfileValue(cfg, "Database", "Server", "elsewhere");
  EXPECT_EQ(Load().Get("Server"), "plant-sql");
}

}  // namespace
}  // namespace vestrel
