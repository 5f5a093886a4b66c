// Ports in the state a test needs them: one another program is listening on (the program under
// test must fail to bind it), and one nothing listens on any more (a connection is refused).
#pragma once

#include <memory>
#include <string>

namespace vestrel::test {

class TTakenPort {
 public:
  // Listens on port at address ("0.0.0.0", "127.0.0.1"; port 0: one the system chooses) and never
  // accepts, until destroyed. Throws when the port cannot be taken.
  explicit TTakenPort(const std::string& address = "127.0.0.1", unsigned short port = 0);
  ~TTakenPort();
  TTakenPort(const TTakenPort&) = delete;
  TTakenPort& operator=(const TTakenPort&) = delete;
  unsigned short Port() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// A loopback port that was free a moment ago and that nothing listens on now.
unsigned short ClosedLoopbackPort();

}  // namespace vestrel::test
