// The error of a database call: the driver's diagnostic records as one text.
#pragma once

#include <stdexcept>
#include <string>

#include "errors/NamedError.h"

namespace vestrel {

class EDatabaseError : public ENamedError {
 public:
  using ENamedError::ENamedError;
  const char* ClassName() const noexcept override { return "EDatabaseError"; }
};

}  // namespace vestrel
