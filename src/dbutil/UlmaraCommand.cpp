#include "dbutil/UlmaraCommand.h"

#include "os/ConvertError.h"
#include "os/DateTime.h"

namespace vestrel {

std::string GetdateTimeToStr(const std::string& text) {
  if (text.empty()) return "1900-01-01";
  // Four-digit years only: a two-digit year would need a century guess.
  const size_t dash = text.find('-');
  const auto parsed = dash == 4 + text.find_first_not_of(' ') ? ParseDateTime(text) : std::nullopt;
  if (!parsed) throw EConvertError("'" + text + "' is not a valid date and time");
  return FormatDateTime(*parsed);
}

}  // namespace vestrel
