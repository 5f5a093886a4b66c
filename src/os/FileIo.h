// Files through the system: a C stream on a path (wide paths on Windows), a file's bytes replaced
// as a whole, and the line end the system's text files use.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace vestrel {

// Opens path as a C stream with an fopen mode ("rb", "ab", ...); nullptr with errno set on failure.
std::FILE* OpenCFile(const std::filesystem::path& path, const char* mode);

// Replaces the bytes of the file at path (no symbolic link) through a temporary file beside it,
// renamed over it. On Linux a new file is private to its owner, an existing one keeps its mode and
// owner (rewritten in place when the owner cannot be given to the new file), and a file this
// process may not write is left alone. False, with nothing left behind, when it failed.
bool ReplaceFileContents(const std::filesystem::path& path, const std::string& bytes);

// The temporary file beside path that this thread writes a replacement into: a name of the
// writer's own (process and thread), so two processes replacing one file at once (an operator's
// command beside the service) never write into, or rename, each other's half-written copy.
std::filesystem::path ReplacementTempPath(const std::filesystem::path& path);

// "\r\n" on Windows, "\n" elsewhere.
const char* SystemLineEnd();

}  // namespace vestrel
