// A minimal HTTP/1.1 client for the local API's tests: raw requests over loopback, answers parsed.
// Its Beast code is compiled once, in HttpClient.cpp, not in every test that includes this.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vestrel::test {

struct THttpReply {
  int Status = 0;  // 0: the connection ended without an answer
  std::string Body;
  std::string Reason;  // the status line's reason text
  std::vector<std::pair<std::string, std::string>> Headers;  // as received, in order
  // The first header of that name (case ignored), "" when there is none.
  std::string Header(const char* name) const;
  bool Has(const char* name) const;
};

class THttpConnection {
 public:
  // A connection to port at address; throws when nothing accepts it.
  explicit THttpConnection(unsigned short port, const char* address = "127.0.0.1");
  ~THttpConnection();
  THttpConnection(const THttpConnection&) = delete;
  THttpConnection& operator=(const THttpConnection&) = delete;
  // Sends raw bytes.
  void SendRaw(const std::string& bytes);
  // Reads one answer (Status 0 when the server closed the connection instead).
  THttpReply Read();
  // Reads the answer to a HEAD request: headers only, whatever Content-Length says.
  THttpReply ReadHead();
  // Reads exactly n raw bytes (what the buffer holds first), fewer when the connection ends.
  std::string ReadRaw(size_t n);
  // A request with the given method, target, extra header lines ("Name: value\r\n"...) and body.
  THttpReply Request(const std::string& method, const std::string& target, const std::string& headers = "",
                     const std::string& body = "");
  // True when the server has closed the connection (a read ends at once with no data).
  bool ClosedByServer();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// One POST on a connection of its own.
THttpReply Post(unsigned short port, const std::string& target, const std::string& headers = "",
                const std::string& body = "");

}  // namespace vestrel::test
