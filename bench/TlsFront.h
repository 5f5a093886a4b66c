// An https front for the platform stand-in (OpenSSL): takes each https request on loopback and
// passes it on to the stand-in's http port, as a platform behind TLS would be reached.
#pragma once

#include <filesystem>
#include <memory>

namespace vestrel::bench {

class TTlsFront {
 public:
  // Serves cert/key on a loopback port of the system's choice, forwarding to 127.0.0.1:upstream.
  TTlsFront(const std::filesystem::path& cert, const std::filesystem::path& key, unsigned short upstream);
  ~TTlsFront();
  TTlsFront(const TTlsFront&) = delete;
  TTlsFront& operator=(const TTlsFront&) = delete;
  unsigned short Port() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace vestrel::bench
