/*
 * Cuts SQL text into tokens in one left-to-right pass. LexSql picks the kind from the first byte
 * or two at the current position, finds where that token ends and moves there, so the tokens
 * follow one another without gaps. Words and markers end where NameEnd stops, which decodes whole
 * characters and tests each with IsNameChar.
 */
#include "dbutil/SqlLexer.h"

#include <cstdint>

#include "os/Utf8.h"

namespace vestrel {
namespace {

// The code point at text[pos] by the program's one UTF-8 policy; sets len to its bytes.
char32_t DecodeAt(std::string_view text, size_t pos, size_t& len) {
  size_t next = pos;
  const char32_t cp = NextCodePoint(text, next);
  len = next - pos;
  return cp;
}

// Letters and digits of any script, and "_". Outside ASCII everything counts as a letter except
// the blanks and punctuation blocks, so a Chinese comma or bracket still ends a name.
bool IsNameChar(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '_';
  }
  if (cp <= 0xBF || cp == 0xD7 || cp == 0xF7) return false;           // Latin-1 symbols
  if (cp >= 0x2000 && cp <= 0x206F) return false;                     // general punctuation
  if (cp >= 0x3000 && cp <= 0x303F) return false;                     // CJK punctuation
  // The gaps between these four ranges keep the full-width digits (FF10 to FF19) and letters (FF21
  // to FF3A, FF41 to FF5A) as name characters.
  if (cp >= 0xFF00 && cp <= 0xFF0F) return false;                     // full-width punctuation
  if (cp >= 0xFF1A && cp <= 0xFF20) return false;
  if (cp >= 0xFF3B && cp <= 0xFF40) return false;
  if (cp >= 0xFF5B && cp <= 0xFF65) return false;
  if (cp == 0xFEFF || cp == 0xFFFD) return false;
  return true;
}

size_t NameEnd(std::string_view sql, size_t pos) {
  while (pos < sql.size()) {
    size_t len = 0;
    if (!IsNameChar(DecodeAt(sql, pos, len))) break;
    pos += len;
  }
  return pos;
}

}  // namespace

std::vector<TSqlToken> LexSql(std::string_view sql) {
  using K = TSqlToken::TKind;
  std::vector<TSqlToken> tokens;
  size_t pos = 0;
  // Callers must pass an end beyond pos: moving pos to end is all that drives the loop forward.
  auto add = [&](K kind, size_t end) {
    tokens.push_back({kind, std::string(sql.substr(pos, end - pos))});
    pos = end;
  };
  while (pos < sql.size()) {
    const char c = sql[pos];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      size_t end = pos;
      while (end < sql.size() && (sql[end] == ' ' || sql[end] == '\t' || sql[end] == '\r' || sql[end] == '\n')) ++end;
      add(K::Space, end);
    } else if (c == '-' && pos + 1 < sql.size() && sql[pos + 1] == '-') {
      // The line break stays out of the comment and starts the next Space token.
      const size_t nl = sql.find('\n', pos);
      add(K::Comment, nl == std::string_view::npos ? sql.size() : nl);
    } else if (c == '/' && pos + 1 < sql.size() && sql[pos + 1] == '*') {
      const size_t close = sql.find("*/", pos + 2);
      add(K::Comment, close == std::string_view::npos ? sql.size() : close + 2);
    } else if (c == '\'') {
      size_t end = pos + 1;
      for (;;) {
        const size_t q = sql.find('\'', end);
        if (q == std::string_view::npos) { end = sql.size(); break; }
        // A doubled quote is part of the literal: in 'it''s' the quote at 3 is followed by one at
        // 4, so the search resumes at 5 and ends at the quote at 6.
        if (q + 1 < sql.size() && sql[q + 1] == '\'') { end = q + 2; continue; }
        end = q + 1;
        break;
      }
      add(K::String, end);
    } else if (c == '"' || c == '[') {
      const char closeChar = c == '"' ? '"' : ']';
      const size_t q = sql.find(closeChar, pos + 1);
      add(K::Quoted, q == std::string_view::npos ? sql.size() : q + 1);
    } else if (c == ':' && pos + 1 < sql.size() && sql[pos + 1] == ':') {
      // Both colons go together; taking one would leave ":int" of "a::int" to be read as a marker.
      add(K::Symbol, pos + 2);  // "::" is never a marker
    } else if (c == ':' && pos + 1 < sql.size() && NameEnd(sql, pos + 1) > pos + 1) {
      add(K::Marker, NameEnd(sql, pos + 1));
    } else {
      const size_t end = NameEnd(sql, pos);
      if (end > pos) {
        add(K::Word, end);
      } else {
        size_t len = 0;
        // A symbol takes the whole code point, so a multi-byte character is not split between
        // tokens.
        DecodeAt(sql, pos, len);
        add(K::Symbol, pos + len);
      }
    }
  }
  return tokens;
}

bool IsKeyword(const TSqlToken& token, std::string_view keyword) {
  return token.Kind == TSqlToken::TKind::Word && AsciiUpper(token.Text) == AsciiUpper(keyword);
}

}  // namespace vestrel
