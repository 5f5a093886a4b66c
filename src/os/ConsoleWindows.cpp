#include "os/Console.h"

#include <io.h>
#include <windows.h>

#include <string>

#include "os/CodePage.h"

namespace vestrel {

void WriteText(std::FILE* stream, std::string_view text) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    std::fflush(stream);  // what the stream holds goes first
    const std::wstring wide = Utf8ToWide(std::string(text));
    DWORD written = 0;
    if (WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) return;
    // A console that refuses the text (too long a write for an old one) still gets the bytes.
  }
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace vestrel
