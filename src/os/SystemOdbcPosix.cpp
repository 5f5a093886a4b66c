/*
 * Gives the Linux answers; file names pass through as UTF-8.
 */
#include "os/SystemOdbc.h"

#include <clocale>

#include "os/ExePath.h"

namespace vestrel {

const char* SystemSqlServerDriver() { return "FreeTDS"; }

void PrepareOdbcTextConversion() {
  // setlocale returns null for a missing locale, hence the second try.
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "en_US.UTF-8");
}

std::string OdbcFileName(const std::filesystem::path& path) { return PathToUtf8(path); }

}  // namespace vestrel
