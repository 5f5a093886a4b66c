// Text for a person at a console or for a file: the operator's commands and the install messages
// are UTF-8 inside the program. A Windows console is written with its wide-character call, so
// Chinese shows as Chinese whatever the console's code page; a file or a pipe gets the UTF-8
// bytes, on every system.
#pragma once

#include <cstdio>
#include <string_view>

// mingw-w64's C++ runtime formats as C99 does (%zu, %lld), which its compiler knows as gnu_printf.
#if defined(__MINGW32__)
#define VESTREL_PRINTF_LIKE __attribute__((format(gnu_printf, 2, 3)))
#else
#define VESTREL_PRINTF_LIKE __attribute__((format(printf, 2, 3)))
#endif

namespace vestrel {

// Writes the UTF-8 text to the stream: wide characters to a Windows console, the bytes elsewhere.
void WriteText(std::FILE* stream, std::string_view text);

// printf-style formatting of UTF-8 text, written with WriteText.
void PrintText(std::FILE* stream, const char* format, ...) VESTREL_PRINTF_LIKE;

}  // namespace vestrel
