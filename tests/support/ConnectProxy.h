// An http proxy of the tests' own on loopback: CONNECT tunnels (for https) and absolute-form
// requests (plain http), to loopback hosts only, with an optional Basic login it demands.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vestrel::test {

class TConnectProxy {
 public:
  // Listens on a loopback port of the system's choice. With login ("user:password") every request
  // without that Basic login is answered 407.
  explicit TConnectProxy(std::string login = "");
  // Stops serving and ends every tunnel.
  ~TConnectProxy();
  TConnectProxy(const TConnectProxy&) = delete;
  TConnectProxy& operator=(const TConnectProxy&) = delete;

  unsigned short Port() const;
  // Each request's method and target, in order ("CONNECT localhost:4433", "POST http://...").
  std::vector<std::string> Requests() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace vestrel::test
