#include "dbutil/SqliteDialect.h"

#include <initializer_list>
#include <vector>

#include "dbutil/SqlLexer.h"
#include "os/AsciiText.h"

namespace vestrel {
namespace {

using K = TSqlToken::TKind;
using TTokens = std::vector<TSqlToken>;

bool IsBlank(const TSqlToken& t) { return t.Kind == K::Space || t.Kind == K::Comment; }
bool IsSymbol(const TSqlToken& t, char c) { return t.Kind == K::Symbol && t.Text.size() == 1 && t.Text[0] == c; }

size_t SkipBlanks(const TTokens& tokens, size_t i, size_t end) {
  while (i < end && IsBlank(tokens[i])) ++i;
  return i;
}

// The index of the ")" closing the "(" at open, or end when it is not closed.
size_t MatchingParen(const TTokens& tokens, size_t open, size_t end) {
  int depth = 0;
  for (size_t i = open; i < end; ++i) {
    if (IsSymbol(tokens[i], '(')) ++depth;
    if (IsSymbol(tokens[i], ')') && --depth == 0) return i;
  }
  return end;
}

// The arguments between the "(" at open and its ")" at close, split at the top-level commas.
std::vector<std::pair<size_t, size_t>> SplitArgs(const TTokens& tokens, size_t open, size_t close) {
  std::vector<std::pair<size_t, size_t>> args;
  int depth = 0;
  size_t start = open + 1;
  for (size_t i = open + 1; i < close; ++i) {
    if (IsSymbol(tokens[i], '(')) ++depth;
    if (IsSymbol(tokens[i], ')')) --depth;
    if (depth == 0 && IsSymbol(tokens[i], ',')) {
      args.emplace_back(start, i);
      start = i + 1;
    }
  }
  args.emplace_back(start, close);
  return args;
}

std::string Joined(const TTokens& tokens, size_t begin, size_t end) {
  std::string out;
  for (size_t i = begin; i < end; ++i) out += tokens[i].Text;
  return out;
}

bool IsTableHint(const TSqlToken& t) {
  for (const char* hint : {"NOLOCK", "ROWLOCK", "READUNCOMMITTED", "UPDLOCK", "HOLDLOCK", "READPAST", "PAGLOCK",
                           "TABLOCK", "XLOCK"}) {
    if (IsKeyword(t, hint)) return true;
  }
  return false;
}

bool IsNumber(const TSqlToken& t) {
  if (t.Kind != K::Word || t.Text.empty()) return false;
  for (char c : t.Text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string Translate(const TTokens& tokens, size_t begin, size_t end);
size_t FindTopLevel(const TTokens& tokens, size_t begin, size_t end, std::string_view keyword);

// CONVERT(varchar(n), x, 23): the date part of x as "yyyy-mm-dd".
std::string TranslateConvert(const TTokens& tokens, size_t open, size_t close) {
  const auto args = SplitArgs(tokens, open, close);
  if (args.size() == 3) {
    const std::string type = AsciiUpper(Joined(tokens, args[0].first, args[0].second));
    std::string style = Joined(tokens, args[2].first, args[2].second);
    std::string compactType;
    for (char c : type) {
      if (c != ' ') compactType += c;
    }
    style.erase(0, style.find_first_not_of(' '));
    style.erase(style.find_last_not_of(' ') + 1);
    // Only a plain length: anything else in the type (a marker above all) would be dropped with it.
    auto lengthOnly = [&](const char* name) {
      const std::string prefix = std::string(name) + "(";
      if (compactType.rfind(prefix, 0) != 0 || compactType.size() < prefix.size() + 2 || compactType.back() != ')') {
        return false;
      }
      for (size_t i = prefix.size(); i + 1 < compactType.size(); ++i) {
        if (compactType[i] < '0' || compactType[i] > '9') return false;
      }
      return true;
    };
    const bool textType = lengthOnly("VARCHAR") || lengthOnly("NVARCHAR") || lengthOnly("CHAR");
    if (textType && style == "23") return "date(" + Translate(tokens, args[1].first, args[1].second) + ")";
  }
  throw EDialectError("CONVERT form not supported by the SQLite stand-in: CONVERT" + Joined(tokens, open, close + 1));
}

// "q.b IN (SELECT c FROM t [a] WHERE w)" at i, as "EXISTS (SELECT 1 FROM t [a] WHERE (w) AND c=q.b)":
// SQLite builds the list of such an IN afresh at every run (a pass over every row w selects, which
// grows with the history), where SQL Server seeks it per candidate row. Only where the two agree:
// a condition of its own (after WHERE, AND, OR, ON or an opening parenthesis that no NOT precedes,
// and followed by AND, OR, a closing parenthesis, ORDER, GROUP or the end), a qualified left side
// whose qualifier is neither the inner table's name nor its alias (so the inner FROM cannot capture
// it), one inner table. Returns false, with nothing written, for any other form; *next is the index
// after the ")".
bool TranslateInSubquery(const TTokens& tokens, size_t begin, size_t i, size_t end, std::string& out, size_t* next) {
  auto isKeyword = [&](size_t at, std::initializer_list<const char*> words) {
    if (at >= end || tokens[at].Kind != K::Word) return false;
    for (const char* word : words) {
      if (IsKeyword(tokens[at], word)) return true;
    }
    return false;
  };
  auto previous = [&](size_t at) {  // the significant token before at, or end
    while (at > begin) {
      --at;
      if (!IsBlank(tokens[at])) return at;
    }
    return end;
  };
  // The condition stands on its own.
  const size_t before = previous(i);
  const bool opens = before != end && IsSymbol(tokens[before], '(');
  if (before == end || !(isKeyword(before, {"WHERE", "AND", "OR", "ON"}) || opens)) return false;
  if (opens && isKeyword(previous(before), {"NOT"})) return false;
  // Word "." Word: the qualifier and the column.
  if (tokens[i].Kind != K::Word || IsNumber(tokens[i]) || i + 2 >= end || !IsSymbol(tokens[i + 1], '.') ||
      tokens[i + 2].Kind != K::Word) {
    return false;
  }
  const size_t lhsEnd = i + 3;
  const size_t in = SkipBlanks(tokens, lhsEnd, end);
  const size_t open = in < end ? SkipBlanks(tokens, in + 1, end) : end;
  if (in >= end || !IsKeyword(tokens[in], "IN") || open >= end || !IsSymbol(tokens[open], '(')) return false;
  const size_t close = MatchingParen(tokens, open, end);
  if (close >= end) return false;
  const size_t after = SkipBlanks(tokens, close + 1, end);
  if (after < end && !IsSymbol(tokens[after], ')') && !isKeyword(after, {"AND", "OR", "ORDER", "GROUP"})) return false;
  // SELECT column FROM table [alias] [WITH(hints)] WHERE condition
  const size_t select = SkipBlanks(tokens, open + 1, close);
  if (select >= close || !IsKeyword(tokens[select], "SELECT")) return false;
  const size_t column = SkipBlanks(tokens, select + 1, close);
  if (column >= close || tokens[column].Kind != K::Word || isKeyword(column, {"DISTINCT", "TOP", "ALL"})) return false;
  const size_t from = SkipBlanks(tokens, column + 1, close);
  if (from >= close || !IsKeyword(tokens[from], "FROM")) return false;
  const size_t table = SkipBlanks(tokens, from + 1, close);
  if (table >= close || tokens[table].Kind != K::Word) return false;
  size_t k = SkipBlanks(tokens, table + 1, close);
  size_t alias = close;
  if (k < close && tokens[k].Kind == K::Word && !isKeyword(k, {"WITH", "WHERE"})) {
    alias = k;
    k = SkipBlanks(tokens, k + 1, close);
  }
  if (k < close && IsKeyword(tokens[k], "WITH")) {
    const size_t hints = SkipBlanks(tokens, k + 1, close);
    if (hints >= close || !IsSymbol(tokens[hints], '(')) return false;
    k = SkipBlanks(tokens, MatchingParen(tokens, hints, close) + 1, close);
  }
  if (k >= close || !IsKeyword(tokens[k], "WHERE")) return false;
  const size_t where = k;
  for (const char* other : {"GROUP", "ORDER", "HAVING", "UNION", "EXCEPT", "INTERSECT", "LIMIT", "WHERE"}) {
    if (FindTopLevel(tokens, where + 1, close, other) != close) return false;
  }
  const std::string qualifier = AsciiUpper(tokens[i].Text);
  if (qualifier == AsciiUpper(tokens[table].Text) || (alias != close && qualifier == AsciiUpper(tokens[alias].Text))) {
    return false;
  }
  out += "EXISTS (SELECT 1 FROM " + Translate(tokens, table, where) + " WHERE (" + Translate(tokens, where + 1, close) +
         ") AND " + tokens[column].Text + "=" + Joined(tokens, i, lhsEnd) + ")";
  *next = close + 1;
  return true;
}

std::string Translate(const TTokens& tokens, size_t begin, size_t end) {
  std::string out;
  // One pending "LIMIT n" per open parenthesis level (index 0: the statement itself).
  std::vector<std::string> limits(1);
  for (size_t i = begin; i < end; ++i) {
    const TSqlToken& t = tokens[i];
    const size_t next = SkipBlanks(tokens, i + 1, end);
    const bool callFollows = next < end && IsSymbol(tokens[next], '(');
    size_t afterIn = 0;
    if (t.Kind == K::Word && TranslateInSubquery(tokens, begin, i, end, out, &afterIn)) {
      i = afterIn - 1;
    } else if (IsKeyword(t, "WITH") && callFollows) {
      const size_t close = MatchingParen(tokens, next, end);
      const size_t hint = SkipBlanks(tokens, next + 1, end);
      // Hints and commas only: anything else (a marker above all) would be dropped with them.
      bool hintsOnly = close != end && hint < close;
      for (size_t h = hint; hintsOnly && h < close; h = SkipBlanks(tokens, h + 1, close)) {
        hintsOnly = IsTableHint(tokens[h]) || IsSymbol(tokens[h], ',');
      }
      if (!hintsOnly) {
        throw EDialectError("WITH form not supported by the SQLite stand-in: " + Joined(tokens, i, std::min(close + 1, end)));
      }
      i = close;
    } else if (IsKeyword(t, "TOP")) {
      if (next >= end || !IsNumber(tokens[next])) throw EDialectError("TOP without a number is not supported by the SQLite stand-in");
      if (!limits.back().empty()) throw EDialectError("two TOP clauses in one select");
      limits.back() = " LIMIT " + tokens[next].Text;
      i = next;
      // Drop the blank after the number too, so "top 50 a" becomes "a".
      if (i + 1 < end && tokens[i + 1].Kind == K::Space) ++i;
    } else if (IsKeyword(t, "ISNULL") && callFollows) {
      out += "ifnull";
    } else if (IsKeyword(t, "LEN") && callFollows) {
      out += "length";
    } else if (IsKeyword(t, "CONVERT") && callFollows) {
      const size_t close = MatchingParen(tokens, next, end);
      if (close == end) throw EDialectError("unclosed CONVERT(");
      out += TranslateConvert(tokens, next, close);
      i = close;
    } else if (IsKeyword(t, "LEFT") && callFollows) {
      const size_t close = MatchingParen(tokens, next, end);
      const auto args = close == end ? decltype(SplitArgs(tokens, next, close)){} : SplitArgs(tokens, next, close);
      if (args.size() != 2) throw EDialectError("LEFT form not supported by the SQLite stand-in");
      out += "substr(" + Translate(tokens, args[0].first, args[0].second) + ",1," +
             Translate(tokens, args[1].first, args[1].second) + ")";
      i = close;
    } else if (IsKeyword(t, "GETDATE") && callFollows) {
      throw EDialectError("GETDATE() is not supported by the SQLite stand-in");
    } else if (t.Kind == K::Word && (t.Text == "N" || t.Text == "n") && i + 1 < end && tokens[i + 1].Kind == K::String) {
      // N'...' is SQL Server's national literal; SQLite's literals are Unicode already.
    } else if (IsSymbol(t, '(')) {
      limits.emplace_back();
      out += t.Text;
    } else if (IsSymbol(t, ')')) {
      if (limits.size() > 1) {
        out += limits.back();
        limits.pop_back();
      }
      out += t.Text;
    } else {
      out += t.Text;
    }
  }
  for (auto it = limits.rbegin(); it != limits.rend(); ++it) out += *it;
  return out;
}

// The index of the first top-level Word equal to keyword at or after begin, or end.
size_t FindTopLevel(const TTokens& tokens, size_t begin, size_t end, std::string_view keyword) {
  int depth = 0;
  for (size_t i = begin; i < end; ++i) {
    if (IsSymbol(tokens[i], '(')) ++depth;
    if (IsSymbol(tokens[i], ')')) --depth;
    if (depth == 0 && IsKeyword(tokens[i], keyword)) return i;
  }
  return end;
}

std::string Trimmed(std::string text) {
  text.erase(0, text.find_first_not_of(" \t\r\n"));
  text.erase(text.find_last_not_of(" \t\r\n") + 1);
  return text;
}

}  // namespace

TDialectStatement AdaptForSqlite(std::string_view sql) {
  const TTokens tokens = LexSql(sql);
  const size_t n = tokens.size();
  TDialectStatement result;
  const size_t first = SkipBlanks(tokens, 0, n);
  if (first < n && IsKeyword(tokens[first], "IF")) {
    // "if not exists(E) I else U"
    const size_t notPos = SkipBlanks(tokens, first + 1, n);
    const size_t existsPos = notPos < n ? SkipBlanks(tokens, notPos + 1, n) : n;
    const size_t open = existsPos < n ? SkipBlanks(tokens, existsPos + 1, n) : n;
    if (notPos >= n || !IsKeyword(tokens[notPos], "NOT") || existsPos >= n || !IsKeyword(tokens[existsPos], "EXISTS") ||
        open >= n || !IsSymbol(tokens[open], '(')) {
      throw EDialectError("IF batch not supported by the SQLite stand-in: " + std::string(sql));
    }
    const size_t close = MatchingParen(tokens, open, n);
    const size_t elsePos = close < n ? FindTopLevel(tokens, close + 1, n, "ELSE") : n;
    const size_t insertPos = close < n ? SkipBlanks(tokens, close + 1, n) : n;
    if (close >= n || elsePos >= n || insertPos >= elsePos || !IsKeyword(tokens[insertPos], "INSERT") ||
        FindTopLevel(tokens, elsePos + 1, n, "ELSE") != n) {
      throw EDialectError("IF batch not supported by the SQLite stand-in: " + std::string(sql));
    }
    result.Exists = Trimmed(Translate(tokens, open + 1, close));
    result.Insert = Trimmed(Translate(tokens, insertPos, elsePos));
    result.Update = Trimmed(Translate(tokens, elsePos + 1, n));
    if (result.Exists.empty() || result.Update.empty()) throw EDialectError("IF batch with an empty part");
    return result;
  }
  result.Text = Translate(tokens, 0, n);
  return result;
}

TFieldKind SqliteKindOf(TFieldKind reported, const std::string& declaredType) {
  const std::string type = AsciiUpper(declaredType);
  for (const char* name : {"DECIMAL", "NUMERIC", "MONEY", "SMALLMONEY"}) {
    if (type.rfind(name, 0) == 0) return TFieldKind::Decimal;
  }
  if (type.rfind("CHAR", 0) == 0 || type.rfind("NCHAR", 0) == 0) return TFieldKind::FixedString;
  if (type == "BLOB" || type == "IMAGE") return TFieldKind::Blob;
  if (type == "UNIQUEIDENTIFIER") return TFieldKind::Guid;
  return reported;
}

namespace {

class TSqliteStandIn final : public TDialect {
 public:
  TDialectStatement Adapt(std::string_view sql) const override { return AdaptForSqlite(sql); }
  bool NeedsDeclaredType() const override { return true; }
  TFieldKind KindOf(TFieldKind reported, const std::string& declaredType) const override {
    return SqliteKindOf(reported, declaredType);
  }
};

}  // namespace

// Never destroyed, as SqlServerDialect (a query may outlive static destruction at exit).
const TDialect& SqliteStandInDialect() {
  static const TDialect& dialect = *new TSqliteStandIn();
  return dialect;
}

}  // namespace vestrel
