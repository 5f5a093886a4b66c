/*
 * Makes one HTTP exchange over a fresh connection: settings become a numeric address, then
 * connect, write and read run one after another on a private io_context. Each step leaves its
 * result in the shared ec, which is tested before the answer is filled. Failures come back as text
 * in Body with Answered still false.
 */
#include "operator/RunningProgram.h"

#include <chrono>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace vestrel {

TRunningAnswer AskRunningProgram(TProgramState& state, const std::string& method, const std::string& target,
                                 int timeoutSeconds) {
  namespace net = boost::asio;
  namespace beast = boost::beast;
  namespace http = beast::http;
  TRunningAnswer answer;
  try {
    // The command keeps the file as it is (KeepAsItIs): the getters write no default here.
    const std::string port = std::to_string(state.Config().GetAPIPort());
    const std::string bind = state.Config().GetBindAddress();
    const std::string host = bind.empty() || bind == "0.0.0.0" ? "127.0.0.1" : bind == "::" ? "::1" : bind;
    // An IPv6 host needs brackets to keep its colons apart from the port's, as in "[::1]:8080".
    const std::string place = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    boost::system::error_code ec;
    // Only a numeric address parses here; no name is looked up.
    const auto address = net::ip::make_address(host, ec);
    if (ec) {
      answer.Body = "the address " + host + " cannot be read";
      return answer;
    }
    // Set once, so connect, write and read share this one deadline. Beast applies it to
    // asynchronous operations only, hence the async calls in a sequential function.
    stream.expires_after(std::chrono::seconds(timeoutSeconds));
    stream.async_connect(net::ip::tcp::endpoint(address, static_cast<unsigned short>(std::stoi(port))),
                         [&](const boost::system::error_code& e) { ec = e; });
    ioc.run();
    // run() leaves the context stopped once its work is done; without restart() the next run()
    // would return at once.
    ioc.restart();
    if (ec) {
      answer.Body = "the service does not answer on " + place + " (" + ec.message() + ")";
      return answer;
    }
    http::request<http::string_body> req{http::string_to_verb(method), target, 11};
    req.set(http::field::host, place);
    req.set(http::field::connection, "close");
    // Gives a POST its Content-Length, 0 for the empty body sent here.
    if (method != "GET") req.prepare_payload();
    http::async_write(stream, req, [&](const boost::system::error_code& e, size_t) { ec = e; });
    ioc.run();
    ioc.restart();
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    // After a failed write no read starts, so ec still holds the write's error for the message
    // below.
    if (!ec) http::async_read(stream, buffer, res, [&](const boost::system::error_code& e, size_t) { ec = e; });
    ioc.run();
    if (ec) {
      answer.Body = "no answer from " + place + ": " + ec.message();
      return answer;
    }
    answer.Answered = true;
    answer.Status = res.result_int();
    answer.Body = res.body();
  } catch (const std::exception& e) {
    answer.Body = e.what();
  }
  return answer;
}

}  // namespace vestrel
