// Platform answers: the unwrapping and the JSON reader behind it, then the writer on what was read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "json/JsonText.h"
#include "platform/PlatformClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vestrel;
  const std::string body(reinterpret_cast<const char*>(data), size);
  if (const auto json = ParseJson(body)) {
    // What was read writes back and reads again.
    const std::string written = WriteCompactJson(*json);
    if (!ParseJson(written)) __builtin_trap();
  }
  try {
    if (const auto object = UnwrapAnswer(TPlatformAnswer{200, body})) {
      WriteCompactJson(*object);
      try {
        ResultOf(*object);
      } catch (const std::exception&) {
      }
    }
  } catch (const EPlatformError&) {
    // JSON that is no object: the documented escape.
  }
  return 0;
}
