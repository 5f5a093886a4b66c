// A port the system chose, held for a program the test starts: bound (not listening) with
// SO_REUSEADDR, so no other socket takes it meanwhile, yet the program's listener, which sets
// SO_REUSEADDR too, can bind and listen on it (Linux semantics).
#pragma once

#include <memory>

namespace vestrel::test {

class TReservedPort {
 public:
  TReservedPort();
  ~TReservedPort();
  TReservedPort(const TReservedPort&) = delete;
  TReservedPort& operator=(const TReservedPort&) = delete;
  unsigned short Port() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace vestrel::test
