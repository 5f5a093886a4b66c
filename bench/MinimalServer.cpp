// The yardstick for the local API benchmark: the least a server can do for POST /SynOnLine — read
// the request, make the same upstream POST to the platform (the heartbeat's, with its read and
// connect limits), answer its body — on Beast's synchronous model with a thread per connection,
// as the program's listener does.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "BuildSettings.h"
#include "platform/HttpTransport.h"
#include "sync/PlatformSession.h"

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: minimal_server PORT TOKEN\n");
    return 2;
  }
  const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
  const std::string token = argv[2];
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), port});
  const vestrel::TPlatformCalls calls;  // never stopped
  const vestrel::TPlatformTimeouts timeouts;  // a session's, as the program's local API has them
  for (;;) {
    tcp::socket socket(io);
    acceptor.accept(socket);
    std::thread([s = std::move(socket), token, calls, timeouts]() mutable {
      vestrel::THttpTransport upstream("127.0.0.1", VESTREL_PLATFORM_PORT, calls);
      boost::beast::flat_buffer buffer;
      for (;;) {
        http::request<http::string_body> request;
        boost::system::error_code ec;
        http::read(s, buffer, request, ec);
        if (ec) break;
        vestrel::TPlatformRequest post;
        post.Operation = "SynOnLine";
        post.ReadTimeout = timeouts.HeartbeatRead;
        post.ConnectTimeout = timeouts.HeartbeatConnect;
        post.Add("token", token);
        std::string body;
        try {
          body = upstream.Post(post).Body;
        } catch (const std::exception& e) {
          body = e.what();
        }
        http::response<http::string_body> response{http::status::ok, request.version()};
        response.set(http::field::content_type, "application/json; charset=utf-8");
        response.keep_alive(request.keep_alive());
        response.body() = body;
        response.prepare_payload();
        http::write(s, response, ec);
        if (ec || !request.keep_alive()) break;
      }
    }).detach();
  }
}
