// Date texts of the statements and payloads.
#pragma once

#include <string>

namespace vestrel {

// "YYYY-MM-DD HH:NN:SS" for a text "YYYY-MM-DD" with an optional time "HH:NN[:SS]" (00:00:00 when
// there is none); "1900-01-01" for the empty text. Throws EConvertError
// ("'text' is not a valid date and time") for any other text.
std::string GetdateTimeToStr(const std::string& text);

}  // namespace vestrel
