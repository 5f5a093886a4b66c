// A zip archive written whole to a file: deflated entries with UTF-8 names and their CRC-32, the
// central directory and its end record, as every system's zip reader takes them (no entry or
// archive of 4 GiB and more: a support bundle is a few megabytes).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "os/DateTime.h"

namespace vestrel {

class TZipArchive {
 public:
  // Adds an entry named name ("/" between folders) holding data, stamped with the local time.
  void Add(const std::string& name, const std::string& data, const TDateTime& time);
  // The archive's bytes.
  std::string Bytes() const;
  size_t Entries() const { return FEntries.size(); }

 private:
  struct TEntry {
    std::string Name;
    uint32_t Crc = 0;
    uint32_t Size = 0;
    uint32_t Offset = 0;
    std::string Compressed;
    uint16_t DosTime = 0;
    uint16_t DosDate = 0;
  };
  static void PutEntryFields(std::string& out, const TEntry& e);
  std::vector<TEntry> FEntries;
};

// data deflated as a zip entry holds it (a raw deflate stream).
std::string Deflate(const std::string& data);

}  // namespace vestrel
