// The error of a text that does not convert to a number or a date, e.g.
// "'$XY' is not a valid integer value" or "'2024/03/05' is not a valid date and time".
#pragma once

#include <stdexcept>

namespace vestrel {

class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vestrel
