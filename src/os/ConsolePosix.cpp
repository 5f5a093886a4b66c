/*
 * Writes the bytes unchanged through stdio, with the stream's own buffering.
 */
#include "os/Console.h"

namespace vestrel {

void WriteText(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

}  // namespace vestrel
