#include "config/TextFile.h"

#include <cerrno>
#include <cstdio>
#include <functional>
#include <system_error>

#include "os/CodePage.h"
#include "os/ExePath.h"
#include "os/FileIo.h"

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

// Joins byte pairs in the given order: 41 00 is U+0041 in little-endian and U+4100 in big-endian.
// Going through unsigned char stops bytes above 7F from being sign-extended into the other half.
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

std::string SystemReason(int error) { return std::generic_category().message(error); }

std::string UnableToReadText(const std::filesystem::path& path, const std::string& reason) {
  return "Unable to read " + PathToUtf8(path) + ": " + reason;
}


// The file a path names once symbolic links are followed (also to a target that does not exist
// yet), so a rewrite replaces the target and leaves the link in place.
std::filesystem::path FinalTarget(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  // The bound ends the walk when links form a circle.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(current, ec)) return current;
    const std::filesystem::path next = std::filesystem::read_symlink(current, ec);
    if (ec) return current;
    // A relative target counts from the link's own directory, not the working directory:
    // /etc/a.ini pointing to b.ini leads to /etc/b.ini.
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return current;
}

void WriteAll(const std::filesystem::path& link, const std::string& bytes) {
  // The error names the path the caller gave, not the link's target.
  if (!ReplaceFileContents(FinalTarget(link), bytes)) throw EWriteError(UnableToWriteText(link));
}

// Splits units into lines at LF, CR LF or CR alone, as the profile functions do; each line keeps
// its content and line-end units. Reports which line ends were seen.
template <class Units>
void SplitLines(const Units& units, size_t start,
                const std::function<void(size_t begin, size_t contentEnd, size_t end)>& line, bool& sawCrLf,
                bool& sawLf, bool& sawCr) {
  // Works on bytes and on UTF-16 units alike and calls line once per line, in order. For "a", CR,
  // LF, "b" the calls are (0, 1, 3) and (3, 4, 4). A line end at the very end of the text starts
  // no further empty line, and an empty text gives no call.
  size_t pos = start;
  while (pos < units.size()) {
    size_t at = pos;
    while (at < units.size() && units[at] != '\n' && units[at] != '\r') ++at;
    size_t end = at;
    if (at < units.size()) {
      // CR LF is tested first; otherwise the pair would count as two line ends and add an empty
      // line.
      if (units[at] == '\r' && at + 1 < units.size() && units[at + 1] == '\n') {
        end = at + 2;
        sawCrLf = true;
      } else {
        end = at + 1;
        (units[at] == '\n' ? sawLf : sawCr) = true;
      }
    }
    line(pos, at, end);
    pos = end;
  }
}

}  // namespace

bool ReadWholeFile(const std::filesystem::path& path, std::string& bytes) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return false;
  if (ec) throw EReadError(UnableToReadText(path, ec.message()));
  if (status.type() != std::filesystem::file_type::regular) {
    throw EReadError(UnableToReadText(path, "not a regular file"));
  }
  errno = 0;
  std::FILE* in = OpenCFile(path, "rb");
  if (!in) throw EReadError(UnableToReadText(path, SystemReason(errno ? errno : EACCES)));
  char buffer[16384];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, n);
  const bool failed = std::ferror(in) != 0;
  const int error = errno;
  std::fclose(in);
  if (failed) throw EReadError(UnableToReadText(path, SystemReason(error ? error : EIO)));
  return true;
}

std::string UnableToWriteText(const std::filesystem::path& path) {
  return "Unable to write to " + PathToUtf8(path);
}

TTextFile TTextFile::Load(const std::filesystem::path& path) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) return TTextFile();
  return FromBytes(bytes);
}

TTextFile TTextFile::FromBytes(const std::string& bytes) {
  TTextFile file;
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
  bool sawCr = false;
  if (file.FEncoding == TTextEncoding::Utf16LeBom || file.FEncoding == TTextEncoding::Utf16BeBom) {
    const bool be = file.FEncoding == TTextEncoding::Utf16BeBom;
    const std::u16string units = Utf16Units(std::string_view(bytes).substr(start), be);
    SplitLines(
        units, 0,
        [&](size_t begin, size_t contentEnd, size_t end) {
          const std::u16string_view all(units);
          TTextLine line;
          line.Text = Utf16ToUtf8(all.substr(begin, contentEnd - begin));
          line.Raw = Utf16Bytes(all.substr(begin, contentEnd - begin), be);
          line.Eol = Utf16Bytes(all.substr(contentEnd, end - contentEnd), be);
          file.FLines.push_back(std::move(line));
        },
        sawCrLf, sawLf, sawCr);
  } else {
    const bool ansi = file.FEncoding == TTextEncoding::Ansi;
    SplitLines(
        bytes, start,
        [&](size_t begin, size_t contentEnd, size_t end) {
          TTextLine line;
          line.Raw = bytes.substr(begin, contentEnd - begin);
          line.Eol = bytes.substr(contentEnd, end - contentEnd);
          line.Text = ansi ? AnsiToUtf8(line.Raw) : line.Raw;
          file.FLines.push_back(std::move(line));
        },
        sawCrLf, sawLf, sawCr);
  }
  if (sawLf && !sawCrLf && !sawCr) file.FEol = "\n";
  if (sawCr && !sawCrLf && !sawLf) file.FEol = "\r";
  return file;
}

// Adds no byte-order mark, since the result becomes part of a line; Save writes the mark once, at
// the start.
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
  line.Eol = Encode(FEol);
  return line;
}

void TTextFile::TerminateAllWithCrLf() {
  const std::string crlf = Encode("\r\n");
  // Also terminates a last line that had no line end. FEol is changed along with the lines so that
  // those made later by MakeLine match.
  for (TTextLine& line : FLines) line.Eol = crlf;
  FEol = "\r\n";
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
