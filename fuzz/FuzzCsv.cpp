// The journal's and the parked list's reading of files people may have saved again: any bytes as
// a file read as text, its rows and records, and any bytes as a key, which must come back whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "log/CsvFile.h"
#include "log/CsvText.h"
#include "log/DeliveryJournal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vestrel;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static constexpr const char* kColumns[] = {"time", "record", "kind",    "batch",  "keys", "rows", "bytes",
                                             "result", "msg", "http", "failure", "marked", "ms", "end"};
  const TCsvText text = ReadCsvText(CsvTextAsUtf8(bytes), kColumns);
  for (const TCsvRow& row : text.Rows) {
    if (row.Fields.size() != std::size(kColumns)) __builtin_trap();
    ParseJournalFields(row.Fields);
    ParseCsvTime(row.Fields[0]);
  }
  ParseJournalLine(std::string(bytes));
  // A key, whatever bytes it holds, comes back from its field byte for byte.
  const std::string key(bytes);
  const auto fields = SplitCsvLine(CsvField(EscapeKey(key)) + ",1");
  if (!fields || fields->size() != 2 || UnescapeKey(CsvUnguarded((*fields)[0])) != key) __builtin_trap();
  if (SplitKeys(JoinKeys({key, key})) != std::vector<std::string>{key, key}) __builtin_trap();
  return 0;
}
