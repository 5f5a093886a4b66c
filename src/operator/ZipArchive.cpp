/*
 * Builds a zip archive in memory. Add compresses the data at once through Deflate and keeps the
 * result with its checksum and time stamp; Bytes then lays out the kept entries in the order they
 * were added. Both kinds of header take their common fields from PutEntryFields, so a local header
 * and its directory entry agree.
 */
#include "operator/ZipArchive.h"

#include <stdexcept>

#include <boost/beast/zlib/deflate_stream.hpp>
#include <boost/crc.hpp>

namespace vestrel {

namespace {

void Put16(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// Low half first, each half low byte first, whatever the machine's byte order: 0x04034b50 becomes
// the bytes 50 4B 03 04.
void Put32(std::string& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

constexpr uint16_t kVersion = 20;       // 2.0: deflate
constexpr uint16_t kUtf8Names = 0x0800;  // general purpose bit 11
constexpr uint16_t kDeflated = 8;

}  // namespace

std::string Deflate(const std::string& data) {
  namespace zlib = boost::beast::zlib;
  zlib::deflate_stream stream;
  stream.reset(6, 15, 8, zlib::Strategy::normal);
  std::string out(stream.upper_bound(data.size()) + 64, '\0');
  zlib::z_params params;
  params.next_in = data.data();
  params.avail_in = data.size();
  params.next_out = out.data();
  params.avail_out = out.size();
  // The whole input is supplied up front, so every pass asks for finish, and only end_of_stream is
  // the normal way out.
  for (;;) {
    boost::system::error_code ec;
    stream.write(params, zlib::Flush::finish, ec);
    if (ec == zlib::error::end_of_stream) break;
    if (ec) throw std::runtime_error("deflate: " + ec.message());
    if (params.avail_out == 0) {
      const size_t done = out.size();
      out.resize(done * 2);
      // Resizing may move the storage, so next_out is set again behind the bytes already written:
      // a full 100-byte buffer grows to 200 and writing resumes at 100.
      params.next_out = out.data() + done;
      params.avail_out = out.size() - done;
    }
  }
  out.resize(params.total_out);
  return out;
}

void TZipArchive::Add(const std::string& name, const std::string& data, const TDateTime& time) {
  TEntry entry;
  entry.Name = name;
  boost::crc_32_type crc;
  crc.process_bytes(data.data(), data.size());
  // Checksum and Size describe the data before compression, which is what a reader compares after
  // inflating.
  entry.Crc = crc.checksum();
  entry.Size = static_cast<uint32_t>(data.size());
  entry.Compressed = Deflate(data);
  const int year = time.Year < 1980 ? 1980 : time.Year;
  // DOS time counts seconds in steps of two: 13:45:31 is stored as 13, 45 and 15, and reads back
  // as 13:45:30.
  entry.DosTime = static_cast<uint16_t>((time.Hour << 11) | (time.Minute << 5) | (time.Second / 2));
  // The year is held as an offset from 1980, hence the lower bound above: 2024-03-05 packs 44, 3
  // and 5.
  entry.DosDate = static_cast<uint16_t>(((year - 1980) << 9) | (time.Month << 5) | time.Day);
  FEntries.push_back(std::move(entry));
}

// The fields the local header and the central directory's entry share, from the version needed
// to the name's length.
void TZipArchive::PutEntryFields(std::string& out, const TEntry& e) {
  Put16(out, kVersion);
  Put16(out, kUtf8Names);
  Put16(out, kDeflated);
  Put16(out, e.DosTime);
  Put16(out, e.DosDate);
  Put32(out, e.Crc);
  Put32(out, static_cast<uint32_t>(e.Compressed.size()));
  Put32(out, e.Size);
  Put16(out, static_cast<uint32_t>(e.Name.size()));
}

std::string TZipArchive::Bytes() const {
  std::string out;
  std::vector<uint32_t> offsets;
  for (const TEntry& e : FEntries) {
    // Taken before the local header is written, because the directory entry must point at the
    // header's first byte.
    offsets.push_back(static_cast<uint32_t>(out.size()));
    Put32(out, 0x04034b50);
    PutEntryFields(out, e);
    Put16(out, 0);  // extra
    out += e.Name;
    out += e.Compressed;
  }
  const uint32_t directory = static_cast<uint32_t>(out.size());
  for (size_t i = 0; i < FEntries.size(); ++i) {
    const TEntry& e = FEntries[i];
    Put32(out, 0x02014b50);
    Put16(out, kVersion);  // made by
    PutEntryFields(out, e);
    Put16(out, 0);  // extra
    Put16(out, 0);  // comment
    Put16(out, 0);  // disk
    Put16(out, 0);  // internal attributes
    Put32(out, 0);  // external attributes
    Put32(out, offsets[i]);
    out += e.Name;
  }
  // For one entry named "a" with 10 compressed bytes, the directory starts at 30 + 1 + 10 = 41 and
  // its size is 46 + 1 = 47.
  const uint32_t directorySize = static_cast<uint32_t>(out.size()) - directory;
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(FEntries.size()));
  Put16(out, static_cast<uint32_t>(FEntries.size()));
  Put32(out, directorySize);
  Put32(out, directory);
  Put16(out, 0);
  return out;
}

}  // namespace vestrel
