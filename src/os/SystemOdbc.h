// What ODBC needs from this system: the SQL Server driver it comes with, the character conversion
// the driver manager uses, and file names as the drivers read them.
#pragma once

#include <filesystem>
#include <string>

namespace vestrel {

// The SQL Server driver to fall back on when no Microsoft ODBC driver is installed: "SQL Server"
// (part of Windows) on Windows, "FreeTDS" on Linux.
const char* SystemSqlServerDriver();

// Prepares the process for the driver manager, once, before its environment is made. unixODBC
// converts the wide calls for drivers without wide entry points (SQLite's) with the process's
// character-type locale, which mangles Chinese text in the default "C" locale: UTF-8 is set.
// Nothing to do on Windows.
void PrepareOdbcTextConversion();

// A file name as this system's ODBC drivers read it (as UTF-8). Under Wine, whose ODBC passes
// through to the host's Linux drivers, the host's name of the file; elsewhere the path itself.
std::string OdbcFileName(const std::filesystem::path& path);

}  // namespace vestrel
