// The error of a database call: the driver's diagnostic records as one text.
#pragma once

#include <stdexcept>
#include <string>

namespace vestrel {

class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& text, std::string sqlState = {})
      : std::runtime_error(text), FSqlState(std::move(sqlState)) {}
  // The first record's five-character SQLSTATE ("" when the error did not come from a driver).
  const std::string& SqlState() const { return FSqlState; }

 private:
  std::string FSqlState;
};

}  // namespace vestrel
