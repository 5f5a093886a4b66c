// A statement text cut into tokens, so that rewrites (":Name" markers, the stand-in's dialect)
// never touch the inside of a string literal, a quoted name or a comment.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "os/AsciiText.h"

namespace vestrel {

struct TSqlToken {
  enum class TKind {
    Space,    // blanks and line breaks
    Comment,  // "-- ..." to the line end, or "/* ... */"
    Word,     // a run of name characters: keywords, names, numbers (letters of any script)
    Marker,   // ":Name"; Text holds the whole marker, colon included
    String,   // '...' with '' inside
    Quoted,   // "..." or [...]
    Symbol,   // any other single character
  };
  TKind Kind;
  std::string Text;
};

// Cuts the text into tokens; joining their texts gives the text back unchanged. An unclosed
// literal, quoted name or comment runs to the end of the text.
std::vector<TSqlToken> LexSql(std::string_view sql);

// Whether a Word token's text equals the keyword, ASCII letters compared without regard to case.
bool IsKeyword(const TSqlToken& token, std::string_view keyword);

}  // namespace vestrel
