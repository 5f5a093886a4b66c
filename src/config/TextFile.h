// A text file held as lines, each with its original bytes, so that a rewrite changes only the
// lines that were changed. Knows the encodings the configuration file may come in: the system's
// ANSI code page without a byte-order mark, UTF-8 and UTF-16 (either byte order) with one.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace vestrel {

enum class TTextEncoding { Ansi, Utf8Bom, Utf16LeBom, Utf16BeBom };

struct TTextLine {
  std::string Text;  // the line's content as UTF-8, without its line end
  std::string Raw;   // the content's bytes in the file's encoding
  std::string Eol;   // the line end's bytes in the file's encoding ("" on an unterminated last line)
};

// Raised when a file cannot be written; what() is "Unable to write to " + the file's path.
class EWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised when a file exists but cannot be read; what() names the file and the system's reason.
// Such a file is never treated as missing: rewriting it would lose every setting it holds.
class EReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TTextFile {
 public:
  // Reads the file. A missing file gives an empty list with Exists() false and the ANSI encoding;
  // a file that exists but cannot be read throws EReadError. Line ends are LF, CR LF or CR alone,
  // as the profile functions read them.
  static TTextFile Load(const std::filesystem::path& path);
  // The lines of a file's bytes read before (Exists() true).
  static TTextFile FromBytes(const std::string& bytes);

  bool Exists() const { return FExists; }
  TTextEncoding Encoding() const { return FEncoding; }
  std::vector<TTextLine>& Lines() { return FLines; }
  const std::vector<TTextLine>& Lines() const { return FLines; }

  // A new line with the given UTF-8 content, encoded in this file's encoding; its line end is CR
  // LF unless the file uses LF alone (or CR alone) throughout.
  TTextLine MakeLine(const std::string& text) const;

  // Gives every line a CR LF line end in this file's encoding.
  void TerminateAllWithCrLf();

  // Writes the byte-order mark and every line's bytes to path (through a temporary file beside it,
  // so a failed write leaves the old file whole). A symbolic link is written through to its
  // target. A file it creates on Linux is readable and writable by its owner only; a replaced
  // file keeps its permissions and owner. Throws EWriteError.
  void Save(const std::filesystem::path& path) const;

 private:
  std::string Encode(const std::string& utf8) const;

  bool FExists = false;
  TTextEncoding FEncoding = TTextEncoding::Ansi;
  const char* FEol = "\r\n";  // the line end new lines get (UTF-8; a pointer, not a string, since
                              // mingw's g++ 12 warns falsely about assigning short literals)
  std::vector<TTextLine> FLines;
};

// Reads the whole file into bytes; false when it does not exist. A file that exists but cannot be
// read (a folder in its place, no right to it) throws EReadError: it is never taken as missing.
bool ReadWholeFile(const std::filesystem::path& path, std::string& bytes);

// The error text for a file that cannot be written: "Unable to write to " + path.
std::string UnableToWriteText(const std::filesystem::path& path);

}  // namespace vestrel
