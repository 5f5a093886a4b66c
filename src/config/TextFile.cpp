#include "config/TextFile.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "os/CodePage.h"
#include "os/ExePath.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vestrel {

namespace {

const std::string kUtf8Bom = "\xEF\xBB\xBF";
const std::string kUtf16LeBom = "\xFF\xFE";
const std::string kUtf16BeBom = "\xFE\xFF";

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

std::string Utf16Bytes(std::u16string_view units, bool bigEndian) {
  std::string out;
  out.reserve(units.size() * 2);
  for (char16_t u : units) {
    const char lo = static_cast<char>(u & 0xFF);
    const char hi = static_cast<char>(u >> 8);
    if (bigEndian) {
      out.push_back(hi);
      out.push_back(lo);
    } else {
      out.push_back(lo);
      out.push_back(hi);
    }
  }
  return out;
}

std::u16string Utf16Units(std::string_view bytes, bool bigEndian) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    out.push_back(static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a)));
  }
  return out;
}

std::string Bom(TTextEncoding encoding) {
  switch (encoding) {
    case TTextEncoding::Utf8Bom:
      return kUtf8Bom;
    case TTextEncoding::Utf16LeBom:
      return kUtf16LeBom;
    case TTextEncoding::Utf16BeBom:
      return kUtf16BeBom;
    default:
      return {};
  }
}

bool ReadAll(const std::filesystem::path& path, std::string& bytes) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

void WriteAll(const std::filesystem::path& path, const std::string& bytes) {
  const std::filesystem::path temp = path.parent_path() / (path.filename().native() +
#ifdef _WIN32
                                                           L".tmp~");
#else
                                                           ".tmp~");
#endif
  bool ok = false;
#ifdef _WIN32
  HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    ok = bytes.empty() ||
         (WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
          written == bytes.size());
    ok = CloseHandle(h) && ok;
    ok = ok && MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  }
  if (!ok) DeleteFileW(temp.c_str());
#else
  // The file holds the platform password in the clear: a new one is private to its owner.
  mode_t mode = S_IRUSR | S_IWUSR;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd >= 0) {
    size_t done = 0;
    ok = true;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) {
        ok = false;
        break;
      }
      done += static_cast<size_t>(n);
    }
    ok = ::fchmod(fd, mode) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  }
  if (!ok) ::unlink(temp.c_str());
#endif
  if (!ok) throw EWriteError(UnableToWriteText(path));
}

}  // namespace

std::string UnableToWriteText(const std::filesystem::path& path) {
  return "Unable to write to " + PathToUtf8(path);
}

TTextFile TTextFile::Load(const std::filesystem::path& path) {
  TTextFile file;
  std::string bytes;
  if (!ReadAll(path, bytes)) return file;
  file.FExists = true;

  size_t start = 0;
  if (StartsWith(bytes, kUtf8Bom)) {
    file.FEncoding = TTextEncoding::Utf8Bom;
    start = kUtf8Bom.size();
  } else if (StartsWith(bytes, kUtf16LeBom)) {
    file.FEncoding = TTextEncoding::Utf16LeBom;
    start = 2;
  } else if (StartsWith(bytes, kUtf16BeBom)) {
    file.FEncoding = TTextEncoding::Utf16BeBom;
    start = 2;
  }

  bool sawCrLf = false;
  bool sawLf = false;
  if (file.FEncoding == TTextEncoding::Utf16LeBom || file.FEncoding == TTextEncoding::Utf16BeBom) {
    const bool be = file.FEncoding == TTextEncoding::Utf16BeBom;
    const std::u16string units = Utf16Units(std::string_view(bytes).substr(start), be);
    size_t pos = 0;
    while (pos < units.size()) {
      size_t nl = units.find(u'\n', pos);
      const size_t end = nl == std::u16string::npos ? units.size() : nl;
      size_t contentEnd = end;
      TTextLine line;
      if (nl != std::u16string::npos) {
        if (contentEnd > pos && units[contentEnd - 1] == u'\r') --contentEnd, sawCrLf = true;
        else sawLf = true;
        line.Eol = Utf16Bytes(std::u16string_view(units).substr(contentEnd, nl + 1 - contentEnd), be);
      }
      const std::u16string_view content = std::u16string_view(units).substr(pos, contentEnd - pos);
      line.Text = Utf16ToUtf8(content);
      line.Raw = Utf16Bytes(content, be);
      file.FLines.push_back(std::move(line));
      pos = end == units.size() ? end : nl + 1;
    }
  } else {
    const bool ansi = file.FEncoding == TTextEncoding::Ansi;
    size_t pos = start;
    while (pos < bytes.size()) {
      size_t nl = bytes.find('\n', pos);
      const size_t end = nl == std::string::npos ? bytes.size() : nl;
      size_t contentEnd = end;
      TTextLine line;
      if (nl != std::string::npos) {
        if (contentEnd > pos && bytes[contentEnd - 1] == '\r') --contentEnd, sawCrLf = true;
        else sawLf = true;
        line.Eol = bytes.substr(contentEnd, nl + 1 - contentEnd);
      }
      line.Raw = bytes.substr(pos, contentEnd - pos);
      line.Text = ansi ? AnsiToUtf8(line.Raw) : line.Raw;
      file.FLines.push_back(std::move(line));
      pos = end == bytes.size() ? end : nl + 1;
    }
  }
  file.FLfOnly = sawLf && !sawCrLf;
  return file;
}

std::string TTextFile::Encode(const std::string& utf8) const {
  switch (FEncoding) {
    case TTextEncoding::Utf8Bom:
      return utf8;
    case TTextEncoding::Utf16LeBom:
      return Utf16Bytes(Utf8ToUtf16(utf8), false);
    case TTextEncoding::Utf16BeBom:
      return Utf16Bytes(Utf8ToUtf16(utf8), true);
    default:
      return Utf8ToAnsi(utf8);
  }
}

TTextLine TTextFile::MakeLine(const std::string& text) const {
  TTextLine line;
  line.Text = text;
  line.Raw = Encode(text);
  line.Eol = Encode(FLfOnly ? "\n" : "\r\n");
  return line;
}

void TTextFile::TerminateAllWithCrLf() {
  const std::string crlf = Encode("\r\n");
  for (TTextLine& line : FLines) line.Eol = crlf;
  FLfOnly = false;
}

void TTextFile::Save(const std::filesystem::path& path) const {
  std::string bytes = Bom(FEncoding);
  for (const TTextLine& line : FLines) {
    bytes += line.Raw;
    bytes += line.Eol;
  }
  WriteAll(path, bytes);
}

}  // namespace vestrel
