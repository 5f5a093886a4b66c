// The SQL Server statements of the pushes and the contract write, adapted for the SQLite database
// that stands in for the plant's in tests and the demo, and the stand-in's dialect built on it.
// SQL Server itself never sees this.
#pragma once

#include <string>
#include <string_view>

#include "dbutil/Dialect.h"

namespace vestrel {

// Table hints dropped, "TOP n" → "LIMIT n" at the end of its select, ISNULL → ifnull,
// CONVERT(varchar(n),x,23) → date(x), LEFT(x,n) → substr(x,1,n), LEN → length, N'..' → '..',
// a condition "q.b IN (SELECT c FROM t WHERE w)" → "EXISTS (SELECT 1 FROM t WHERE (w) AND c=q.b)"
// (looked up per row, as SQL Server does, instead of a list built at every run; only where the two
// mean the same, see the .cpp).
// Markers and literals are kept as they are. Throws EDialectError for a form it cannot translate
// (a CONVERT style other than 23, TOP without a number, an IF batch of another shape, ...).
TDialectStatement AdaptForSqlite(std::string_view sql);

// The stand-in's driver reports decimal (and GUID) columns as text; the declared type name tells
// what SQL Server would report for the same column.
TFieldKind SqliteKindOf(TFieldKind reported, const std::string& declaredType);

// The SQLite stand-in's dialect: the text adapted (AdaptForSqlite), the kinds its driver reports
// as text read from the declared type (SqliteKindOf).
const TDialect& SqliteStandInDialect();

}  // namespace vestrel
