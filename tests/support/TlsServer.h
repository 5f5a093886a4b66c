// An https server of the tests' own on loopback (OpenSSL, Linux only): serves a certificate it is
// given and answers every request {"ok":1}, or misbehaves at the handshake as a test asks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/TestCa.h"

namespace vestrel::test {

class TTlsServer {
 public:
  enum class TMode {
    Answer,            // handshake, read the request, answer it
    CloseAtHandshake,  // accept, then close before any TLS byte
    Silent,            // accept and never answer (a handshake that never ends)
  };
  struct TSeen {
    std::string Target;
    std::string Body;
    bool Resumed = false;  // the client took up an earlier session
  };

  TTlsServer(const TServerCert& cert, TMode mode = TMode::Answer);
  ~TTlsServer();
  TTlsServer(const TTlsServer&) = delete;
  TTlsServer& operator=(const TTlsServer&) = delete;

  unsigned short Port() const;
  // The requests read so far, in order (none for the misbehaving modes, nor for a client that
  // refused the certificate).
  std::vector<TSeen> Requests() const;
  // Connections accepted so far.
  int Accepted() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace vestrel::test
