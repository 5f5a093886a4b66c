// Letter case of the ASCII letters only: names, keywords and switches compare this way, while
// every other character (Chinese text included) stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace vestrel {

// a-z upper-cased, every other character unchanged.
std::string AsciiUpper(std::string_view text);

// A-Z lower-cased, every other character unchanged.
std::string AsciiLower(std::string_view text);

// Equal when ASCII letters are compared without regard to case.
bool SameText(std::string_view a, std::string_view b);

}  // namespace vestrel
