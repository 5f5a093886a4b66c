// The kinds of a result column, as the record-set-to-JSON rules distinguish them.
#pragma once

namespace vestrel {

enum class TFieldKind {
  String,       // variable-length text, single-byte or wide
  FixedString,  // fixed-length text (trailing blanks trimmed in Text)
  Memo,         // long text, single-byte or wide
  Integer,      // 8- to 64-bit integers
  Decimal,      // exact decimals (SQL Server's money types too)
  Boolean,
  Date,
  DateTime,
  Time,
  Float,        // approximate numbers
  Guid,
  Bytes,        // fixed-length byte data
  VarBytes,     // variable-length byte data
  Blob,         // long byte data
  Other,
};

}  // namespace vestrel
