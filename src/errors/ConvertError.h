// The error of a text that does not convert to a number or a date, e.g.
// "'$XY' is not a valid integer value" or "'2024/03/05' is not a valid date and time".
#pragma once

#include <stdexcept>
#include "errors/NamedError.h"

namespace vestrel {

class EConvertError : public ENamedError {
 public:
  using ENamedError::ENamedError;
  const char* ClassName() const noexcept override { return "EConvertError"; }
};

}  // namespace vestrel
