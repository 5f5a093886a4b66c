// An error that says which class it is, so the local API can name it in its error answers
// ("EDatabaseError", ...) without knowing the errors of every layer.
#pragma once

#include <stdexcept>

namespace vestrel {

class ENamedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // The class name an error answer reports.
  virtual const char* ClassName() const noexcept = 0;
};

}  // namespace vestrel
