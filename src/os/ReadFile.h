// A file opened once for reading: its size and time come from the open handle, so they belong to
// the bytes that are read, whatever happens to the name meanwhile.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>

namespace vestrel {

class TReadFile {
 public:
  // Opens a regular file for reading; nullptr when it cannot be opened or is no regular file.
  static std::unique_ptr<TReadFile> Open(const std::filesystem::path& path);
  ~TReadFile();

  TReadFile(const TReadFile&) = delete;
  TReadFile& operator=(const TReadFile&) = delete;

  // The size in bytes and the last write time (whole seconds since 1970, UTC) at opening.
  uint64_t Size() const { return FSize; }
  std::time_t ModifiedTime() const { return FModified; }

  // Reads up to size bytes into buffer; returns how many (0 at the end), or -1 on an error.
  long long Read(char* buffer, std::size_t size);

 private:
  TReadFile() = default;
  void* FHandle = nullptr;  // HANDLE (Windows)
  int FDescriptor = -1;     // file descriptor (Linux)
  uint64_t FSize = 0;
  std::time_t FModified = 0;
};

}  // namespace vestrel
