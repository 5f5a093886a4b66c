// The error of a database call: the driver's diagnostic records as one text.
#pragma once

#include <stdexcept>
#include <string>

namespace vestrel {

class EDatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vestrel
