// Reading and writing single keys of an INI-style profile file the way the Windows profile
// functions do: sections and keys found without regard to ASCII letter case, the first of a
// duplicated section or key counts, values trimmed and read without matching double quotes, at
// most 2047 characters of a value read, comment lines (";") and every untouched line kept byte for
// byte, a written key replaced in place or added after the last key of its section, a missing
// section added at the end of the file, the file's encoding and byte-order mark kept. A write is one
// step within the process (one lock for the process, as the system's functions have).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vestrel {

// Most characters (UTF-16 code units) of a value that a read returns.
constexpr size_t kMaxProfileValue = 2047;

// The value of key in section, or nullopt when the file, section or key is missing. A line
// without "=" is not a key.
std::optional<std::string> ReadProfileValue(const std::filesystem::path& file,
                                            const std::string& section, const std::string& key);

// The same for a file read before.
class TTextFile;
std::optional<std::string> ProfileValueIn(const TTextFile& text, const std::string& section, const std::string& key);
// The names of the sections a file read before opens, in their order.
std::vector<std::string> ProfileSections(const TTextFile& text);

// The value of key in section, or defaultValue when missing.
std::string ReadProfileText(const std::filesystem::path& file, const std::string& section,
                              const std::string& key, const std::string& defaultValue);

// Sets key in section to value, creating the file (ANSI code page, CR LF) when it is missing.
// Throws EWriteError ("Unable to write to " + path) when the file cannot be written.
void WriteProfileValue(const std::filesystem::path& file, const std::string& section,
                        const std::string& key, const std::string& value);

// Reads an integer the way the configuration reads them: optional sign and decimal digits, or
// "0x"/"0X" and hexadecimal digits. Returns nullopt for any other text or a value outside int.
std::optional<int> ParseProfileInteger(const std::string& text);

// The names of the keys in the file's section, in the order they stand (none when the file or the
// section is missing). Throws EReadError as ReadProfileValue does.
std::vector<std::string> ProfileKeys(const std::filesystem::path& file, const std::string& section);

}  // namespace vestrel
