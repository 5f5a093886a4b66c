#include "operator/SupportBundle.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "BuildSettings.h"
#include "config/ConfigKeys.h"
#include "config/TextFile.h"
#include "dbutil/DatabaseConfig.h"
#include "dbutil/OdbcConnection.h"
#include "log/Logger.h"
#include "operator/Check.h"
#include "operator/RunningProgram.h"
#include "operator/ZipArchive.h"
#include "os/AsciiText.h"
#include "os/Console.h"
#include "os/ExePath.h"
#include "os/FileIo.h"
#include "os/SystemName.h"
#include "platform/HttpTransport.h"

namespace vestrel {

namespace {

constexpr int kJournalDaysBundled = 7;
constexpr uint64_t kLargestFile = 64ull * 1024 * 1024;  // a file beyond this is left out, with a note

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The running service's health answer, asked on loopback; or why there is none.
std::string HealthOfTheService(TProgramState& state, bool& answered) {
  const TRunningAnswer answer = AskRunningProgram(state, "GET", "/system/health");
  answered = answer.Answered && (answer.Status == 200 || answer.Status == 503);
  if (!answer.Answered) return "no health answer: " + answer.Body;
  if (!answered) return "no health answer: HTTP " + std::to_string(answer.Status) + "\n" + answer.Body;
  return answer.Body;
}

}  // namespace

std::string MaskedConfiguration(const std::string& text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(start, end - start);
    start = end;
    const size_t equals = line.find('=');
    if (equals != std::string::npos && !line.empty() && line[0] != ';' && line[0] != '#') {
      std::string name = line.substr(0, equals);
      name.erase(0, name.find_first_not_of(" \t"));
      name.erase(name.find_last_not_of(" \t") + 1);
      std::string ending;
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        ending.insert(0, 1, line.back());
        line.pop_back();
      }
      for (const TConfigKey& key : ConfigKeys()) {
        if (!SameText(name, key.Name)) continue;
        if (key.Value == TKeyValue::Secret && line.size() > equals + 1) line = line.substr(0, equals + 1) + "***";
        if (ShownMasked(key.Value)) line = line.substr(0, equals + 1) + MaskedUrl(line.substr(equals + 1));
      }
      line += ending;
    }
    out += line;
  }
  return out;
}

namespace {

// The bundle being made: its files, and the notes of what was left out and why.
struct TBundle {
  TZipArchive Zip;
  std::string Notes;
  TDateTime Now;
  std::filesystem::path Inside;  // the program's folder, as the system resolves it

  // Adds the program's own file at path as name: a link, or a file reached through a linked folder,
  // may name anything on the PC and is left out, as is a file beyond kLargestFile.
  void AddProgramFile(const std::filesystem::path& path, const std::string& name) {
    std::error_code ec;
    if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::regular) return;
    const std::filesystem::path real = std::filesystem::weakly_canonical(path, ec);
    const auto rel = real.lexically_relative(Inside);
    if (ec || rel.empty() || *rel.begin() == "..") {
      Notes += name + ": left out, it is not inside the program's folder\n";
      return;
    }
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) return;
    if (size > kLargestFile) {
      Notes += name + ": left out, " + std::to_string(size) + " bytes\n";
      return;
    }
    Zip.Add(name, ReadWhole(path), Now);
  }
};

// The bundle's path: the one given, else "VestrelSupport-<date>-<time>.zip" beside the program.
std::filesystem::path BundlePath(const TProgramState& state, const std::vector<std::string>& args, const TDateTime& now) {
  if (!args.empty()) return Utf8ToPath(args[0]);
  std::string stamp = FormatDateTime(now);
  std::replace(stamp.begin(), stamp.end(), ' ', '-');
  stamp.erase(std::remove(stamp.begin(), stamp.end(), ':'), stamp.end());
  return state.Folder() / ("VestrelSupport-" + stamp + ".zip");
}

// Why file cannot be the bundle's ("" when it names nothing yet): a bundle never replaces what the
// path names, which may be the program's own configuration, the plant database or an earlier bundle.
std::string TakenPath(const std::filesystem::path& file) {
  std::error_code taken;
  const std::filesystem::file_type there = std::filesystem::symlink_status(file, taken).type();
  if (there == std::filesystem::file_type::not_found) return "";
  if (there == std::filesystem::file_type::none || there == std::filesystem::file_type::unknown) {
    return "cannot be looked at: " + taken.message();
  }
  return "already exists; name a file that does not exist yet";
}

// The configuration, read as the program reads it (ANSI, UTF-8 or UTF-16), masked line by line,
// bundled as UTF-8; the logs; the journal's last kJournalDaysBundled days and the parked list; the
// package's description.
void AddProgramFiles(TProgramState& state, TBundle& bundle) {
  const std::filesystem::path cfg = state.Config().ConfigFileName();
  if (std::filesystem::exists(cfg)) {
    std::string text;
    try {
      const TTextFile stored = TTextFile::Load(cfg);
      for (const TTextLine& line : stored.Lines()) text += line.Text + "\r\n";
      bundle.Zip.Add("VestrelAutoService.cfg", MaskedConfiguration(text), bundle.Now);
    } catch (const std::exception& e) {
      bundle.Notes += std::string("VestrelAutoService.cfg: left out, it cannot be read: ") + e.what() + "\n";
    }
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(state.Folder() / "logs", ec)) {
    bundle.AddProgramFile(entry.path(), "logs/" + PathToUtf8(entry.path().filename()));
  }
  const std::string firstDay = FormatDate(AddMillis(bundle.Now, -int64_t{kJournalDaysBundled - 1} * 86400000));
  for (const auto& entry : std::filesystem::directory_iterator(state.Journal().Folder(), ec)) {
    const std::string name = PathToUtf8(entry.path().filename());
    const bool day = name.rfind("VestrelJournal-", 0) == 0 && name.size() >= 25 && name.substr(15, 10) >= firstDay;
    const bool parked = name.rfind("VestrelParked.", 0) == 0;
    if (day || parked) bundle.AddProgramFile(entry.path(), "journal/" + name);
  }
  const std::filesystem::path package = state.Folder() / "PACKAGE.txt";
  if (std::filesystem::exists(package)) bundle.AddProgramFile(package, "PACKAGE.txt");
}

// What --check prints now (its login also reads the platform's clock), kept in a file beside the
// program, not the system's temporary folder (a drive's root on Windows).
std::string CheckOutput(TProgramState& state) {
  const std::filesystem::path checkFile = state.Folder() / "VestrelSupport-check.tmp";
  std::string check = "the check's output could not be kept: " + PathToUtf8(checkFile) + " cannot be written\n";
  if (std::FILE* checkOut = OpenCFile(checkFile, "w+b")) {
    Check(state, checkOut);
    std::fclose(checkOut);
    check = ReadWhole(checkFile);
    std::error_code ec;
    std::filesystem::remove(checkFile, ec);
  }
  return check;
}

// about.txt: the program, the platform, the system, the ODBC drivers, the platform's clock and the
// notes of what was left out.
std::string AboutText(const TProgramState& state, const TBundle& bundle) {
  std::string about = "VestrelAutoService " VESTREL_VERSION "\nplatform: " + PlatformAddress() + "\nsystem: " +
                      SystemName() + "\nbundle made: " + FormatDateTime(bundle.Now) + "\n";
  const std::string driver = DriverNamedInConfiguration(state.Config());
  about += "ODBC driver configured: " + (driver.empty() ? std::string("(none: the first SQL Server driver installed)") : driver) + "\n";
  about += "ODBC drivers installed:";
  try {
    for (const std::string& name : InstalledOdbcDrivers()) about += " [" + name + "]";
  } catch (const std::exception& e) {
    about += std::string(" (cannot be listed: ") + e.what() + ")";
  }
  about += "\n";
  const std::optional<TClockReading> clock = state.PlatformSeen().Clock();
  about += clock ? "platform clock minus this PC's: " + std::to_string(clock->OffsetSeconds) + " s (checked " +
                       FormatDateTime(clock->CheckedAt) + ")\n"
                 : std::string("platform clock: not read (no answer with a Date)\n");
  return about + bundle.Notes;
}

// Writes bytes to file beside its place and renames it into it once whole, readable by its owner
// only (it holds the plant's logs and journal). Returns why it could not ("" when written).
std::string WriteNewFile(const std::filesystem::path& file, const std::string& bytes) {
  const std::filesystem::path temp = ReplacementTempPath(file);
  std::string failure;
  std::error_code ec;
  if (std::FILE* zipFile = OpenCFile(temp, "wb")) {
    std::filesystem::permissions(temp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), zipFile) == bytes.size() && std::fflush(zipFile) == 0;
    const int error = errno;
    if (std::fclose(zipFile) != 0 || !written) failure = std::strerror(written ? errno : error);
  } else {
    failure = std::strerror(errno);
  }
  if (failure.empty() && std::filesystem::exists(file, ec)) failure = "it was made meanwhile by another program";
  if (failure.empty()) {
    std::filesystem::rename(temp, file, ec);
    if (ec) failure = ec.message();
  }
  if (!failure.empty()) std::filesystem::remove(temp, ec);
  return failure;
}

}  // namespace

int SupportBundle(TProgramState& state, const std::vector<std::string>& args, std::FILE* out) {
  DiscardLogLines();
  state.Config().KeepAsItIs();
  TBundle bundle;
  bundle.Now = state.Clock().Now();
  const std::filesystem::path file = BundlePath(state, args, bundle.Now);
  if (const std::string taken = TakenPath(file); !taken.empty()) {
    PrintText(out, "support-bundle: %s %s\n", PathToUtf8(file).c_str(), taken.c_str());
    return 1;
  }
  std::error_code ec;
  bundle.Inside = std::filesystem::weakly_canonical(state.Folder(), ec);
  AddProgramFiles(state, bundle);
  bool answered = false;
  const std::string health = HealthOfTheService(state, answered);
  bundle.Zip.Add(answered ? "health.json" : "health.txt", health, bundle.Now);
  bundle.Zip.Add("check.txt", CheckOutput(state), bundle.Now);
  bundle.Zip.Add("about.txt", AboutText(state, bundle), bundle.Now);

  const std::string bytes = bundle.Zip.Bytes();
  if (const std::string failure = WriteNewFile(file, bytes); !failure.empty()) {
    PrintText(out, "support-bundle: %s cannot be written: %s\n", PathToUtf8(file).c_str(), failure.c_str());
    return 1;
  }
  PrintText(out, "support-bundle: %s written, %zu files, %zu bytes\n", PathToUtf8(file).c_str(), bundle.Zip.Entries(),
            bytes.size());
  return 0;
}

}  // namespace vestrel
