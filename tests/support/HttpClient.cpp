/*
 * Sends HTTP requests to a local server over a blocking socket and hands back the replies as plain
 * strings. One connection can carry several requests, and its buffer passes bytes read too early
 * from one read to the next. Connecting and sending throw on failure, while a failed read gives
 * back a default reply or fewer bytes.
 */
#include "support/HttpClient.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace vestrel::test {

namespace http = boost::beast::http;

namespace {

// HTTP header names ignore case, so "content-type" finds "Content-Type".
bool SameName(const std::string& a, const char* b) {
  return boost::beast::iequals(a, std::string_view(b));
}

std::vector<std::pair<std::string, std::string>> HeadersOf(const http::fields& fields) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& field : fields) out.emplace_back(std::string(field.name_string()), std::string(field.value()));
  return out;
}

}  // namespace

// The first match wins. A missing header and an empty one both give ""; Has tells them apart.
std::string THttpReply::Header(const char* name) const {
  for (const auto& [key, value] : Headers)
    if (SameName(key, name)) return value;
  return "";
}

bool THttpReply::Has(const char* name) const {
  return std::any_of(Headers.begin(), Headers.end(), [&](const auto& header) { return SameName(header.first, name); });
}

// Io must stay before Socket, which is built from it and destroyed first.
struct THttpConnection::TImpl {
  boost::asio::io_context Io;
  boost::asio::ip::tcp::socket Socket{Io};
  boost::beast::flat_buffer Buffer;
};

// The address must be numeric; no name is looked up.
THttpConnection::THttpConnection(unsigned short port, const char* address) : FImpl(std::make_unique<TImpl>()) {
  FImpl->Socket.connect({boost::asio::ip::make_address(address), port});
}

// Defined here because unique_ptr needs the complete TImpl to delete it.
THttpConnection::~THttpConnection() = default;

void THttpConnection::SendRaw(const std::string& bytes) {
  boost::asio::write(FImpl->Socket, boost::asio::buffer(bytes));
}

THttpReply THttpConnection::Read() {
  THttpReply reply;
  http::response<http::string_body> response;
  boost::system::error_code ec;
  http::read(FImpl->Socket, FImpl->Buffer, response, ec);
  if (ec) return reply;
  reply.Status = static_cast<int>(response.result_int());
  reply.Body = response.body();
  reply.Reason = std::string(response.reason());
  reply.Headers = HeadersOf(response.base());
  return reply;
}

THttpReply THttpConnection::ReadHead() {
  THttpReply reply;
  http::response_parser<http::string_body> parser;
  // Ends the parse after the header even if Content-Length announces a body, as in the answer to
  // HEAD. Without it the read would wait for bytes that never come.
  parser.skip(true);
  boost::system::error_code ec;
  http::read(FImpl->Socket, FImpl->Buffer, parser, ec);
  if (ec) return reply;
  reply.Status = static_cast<int>(parser.get().result_int());
  reply.Body = parser.get().body();
  reply.Reason = std::string(parser.get().reason());
  reply.Headers = HeadersOf(parser.get().base());
  return reply;
}

std::string THttpConnection::ReadRaw(size_t n) {
  std::string out;
  auto& buffer = FImpl->Buffer;
  while (out.size() < n) {
    if (buffer.size() == 0) {
      boost::system::error_code ec;
      const size_t got = FImpl->Socket.read_some(buffer.prepare(4096), ec);
      if (ec) break;
      buffer.commit(got);
    }
    const auto data = buffer.data();
    // With n = 10, 4 bytes collected and 20 buffered, 6 are taken and 14 stay for the next read.
    const size_t take = std::min(n - out.size(), data.size());
    out.append(static_cast<const char*>(data.data()), take);
    buffer.consume(take);
  }
  return out;
}

THttpReply THttpConnection::Request(const std::string& method, const std::string& target, const std::string& headers,
                                    const std::string& body) {
  // Each line in the extra headers must bring its own "\r\n".
  SendRaw(method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n" + headers +
          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  return Read();
}

bool THttpConnection::ClosedByServer() {
  char byte;
  boost::system::error_code ec;
  // Blocks until a byte or an error arrives and bypasses Buffer, so read the whole reply first.
  FImpl->Socket.read_some(boost::asio::buffer(&byte, 1), ec);
  return static_cast<bool>(ec);
}

THttpReply Post(unsigned short port, const std::string& target, const std::string& headers, const std::string& body) {
  THttpConnection connection(port);
  return connection.Request("POST", target, headers, body);
}

}  // namespace vestrel::test
