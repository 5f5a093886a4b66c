// A minimal HTTP/1.1 client for the local API's tests: raw requests over loopback, answers parsed.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <string>

namespace vestrel::test {

struct THttpReply {
  int Status = 0;  // 0: the connection ended without an answer
  std::string Body;
  std::string Reason;  // the status line's reason text
  boost::beast::http::fields Headers;
  std::string Header(const char* name) const {
    const auto it = Headers.find(name);
    return it == Headers.end() ? std::string() : std::string(it->value());
  }
  bool Has(const char* name) const { return Headers.find(name) != Headers.end(); }
};

class THttpConnection {
 public:
  explicit THttpConnection(unsigned short port, const char* address = "127.0.0.1") : FSocket(FIo) {
    FSocket.connect({boost::asio::ip::make_address(address), port});
  }
  // Sends raw bytes.
  void SendRaw(const std::string& bytes) { boost::asio::write(FSocket, boost::asio::buffer(bytes)); }
  // Reads one answer (Status 0 when the server closed the connection instead).
  THttpReply Read() {
    THttpReply reply;
    boost::beast::http::response<boost::beast::http::string_body> response;
    boost::system::error_code ec;
    boost::beast::http::read(FSocket, FBuffer, response, ec);
    if (ec) return reply;
    reply.Status = static_cast<int>(response.result_int());
    reply.Body = response.body();
    reply.Reason = std::string(response.reason());
    reply.Headers = response.base();
    return reply;
  }
  // Reads the answer to a HEAD request: headers only, whatever Content-Length says.
  THttpReply ReadHead() {
    THttpReply reply;
    boost::beast::http::response_parser<boost::beast::http::string_body> parser;
    parser.skip(true);
    boost::system::error_code ec;
    boost::beast::http::read(FSocket, FBuffer, parser, ec);
    if (ec) return reply;
    reply.Status = static_cast<int>(parser.get().result_int());
    reply.Body = parser.get().body();
    reply.Headers = parser.get().base();
    return reply;
  }
  // Reads exactly n raw bytes (what the buffer holds first).
  std::string ReadRaw(size_t n) {
    std::string out;
    while (out.size() < n) {
      if (FBuffer.size() == 0) {
        boost::system::error_code ec;
        const size_t got = FSocket.read_some(FBuffer.prepare(4096), ec);
        if (ec) break;
        FBuffer.commit(got);
      }
      const auto data = FBuffer.data();
      const size_t take = std::min(n - out.size(), data.size());
      out.append(static_cast<const char*>(data.data()), take);
      FBuffer.consume(take);
    }
    return out;
  }
  // A request with the given method, target, extra header lines ("Name: value\r\n"...) and body.
  THttpReply Request(const std::string& method, const std::string& target, const std::string& headers = "",
                     const std::string& body = "") {
    SendRaw(method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n" + headers +
            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    return Read();
  }
  // True when the server has closed the connection (a read ends at once with no data).
  bool ClosedByServer() {
    char byte;
    boost::system::error_code ec;
    FSocket.read_some(boost::asio::buffer(&byte, 1), ec);
    return static_cast<bool>(ec);
  }

 private:
  boost::asio::io_context FIo;
  boost::asio::ip::tcp::socket FSocket;
  boost::beast::flat_buffer FBuffer;
};

inline THttpReply Post(unsigned short port, const std::string& target, const std::string& headers = "",
                       const std::string& body = "") {
  THttpConnection connection(port);
  return connection.Request("POST", target, headers, body);
}

}  // namespace vestrel::test
