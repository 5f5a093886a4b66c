#include "alerts/Webhook.h"

#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "BuildSettings.h"
#include "json/JsonText.h"
#include "log/Logger.h"

namespace vestrel {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

struct TUrlParts {
  std::string Host;
  std::string Port = "80";
  std::string Target = "/";
};

TUrlParts SplitUrl(const std::string& url) {
  const std::string scheme = "http://";
  if (url.rfind(scheme, 0) != 0) throw std::runtime_error("the webhook is no http:// address");
  TUrlParts parts;
  const size_t hostEnd = url.find_first_of("/?", scheme.size());
  std::string authority = url.substr(scheme.size(), hostEnd == std::string::npos ? std::string::npos : hostEnd - scheme.size());
  if (hostEnd != std::string::npos) parts.Target = url.substr(hostEnd);
  if (!parts.Target.empty() && parts.Target[0] == '?') parts.Target.insert(0, "/");
  const size_t colon = authority.rfind(':');
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    parts.Port = authority.substr(colon + 1);
    authority.resize(colon);
  }
  if (authority.size() > 2 && authority.front() == '[' && authority.back() == ']') {
    authority = authority.substr(1, authority.size() - 2);
  }
  if (authority.empty()) throw std::runtime_error("the webhook's address names no host");
  parts.Host = authority;
  return parts;
}

}  // namespace

bool TWebhookAnswer::Taken() const {
  if (Status < 200 || Status > 299) return false;
  const std::optional<TJson> body = ParseJson(Body);
  const TJson* code = body ? body->Find("errcode") : nullptr;
  return !code || MemberText(*code) == "0";
}

std::string WebhookBody(const std::string& content) {
  TJson body = TJson::Object();
  body.Add("msgtype", TJson::String("text"));
  body.Add("text", TJson::Object()).Add("content", TJson::String(content));
  return WriteCompactJson(body);
}

TWebhookAnswer PostWebhook(const std::string& url, const std::string& content, std::chrono::milliseconds timeout,
                           const std::atomic<bool>* cancel) {
  const TUrlParts parts = SplitUrl(url);
  const bool ipv6 = parts.Host.find(':') != std::string::npos;
  const std::string hostName = ipv6 ? "[" + parts.Host + "]" : parts.Host;
  const std::string where = hostName + ":" + parts.Port;  // what an error may name: never the query
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  tcp::resolver resolver(ioc);
  boost::system::error_code ec;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool cancelled = false;
  // Runs the pending operation to its end; past the deadline or when cancelled, it is ended.
  const auto run = [&] {
    while (!ioc.stopped()) {
      ioc.run_for(std::chrono::milliseconds(100));
      const bool late = std::chrono::steady_clock::now() > deadline;
      if (late || (cancel && cancel->load())) {
        cancelled = cancelled || !late;
        resolver.cancel();
        boost::system::error_code ignored;
        stream.socket().close(ignored);
      }
    }
    ioc.restart();
    if (cancelled) throw std::runtime_error("the message to the webhook at " + where + " was given up: the program is stopping");
  };
  tcp::resolver::results_type endpoints;
  resolver.async_resolve(parts.Host, parts.Port, [&](const boost::system::error_code& e, tcp::resolver::results_type r) {
    ec = e;
    endpoints = std::move(r);
  });
  run();
  if (ec) throw std::runtime_error("the webhook's host " + where + " cannot be found: " + ec.message());
  stream.async_connect(endpoints, [&](const boost::system::error_code& e, const tcp::endpoint&) { ec = e; });
  run();
  if (ec) throw std::runtime_error("no connection to the webhook at " + where + ": " + ec.message());

  http::request<http::string_body> req{http::verb::post, parts.Target, 11};
  req.set(http::field::host, parts.Port == "80" ? hostName : where);
  req.set(http::field::user_agent, "VestrelAutoService/" VESTREL_VERSION);
  req.set(http::field::content_type, "application/json; charset=utf-8");
  req.set(http::field::connection, "close");
  req.body() = WebhookBody(content);
  req.prepare_payload();
  http::async_write(stream, req, [&](const boost::system::error_code& e, size_t) { ec = e; });
  run();
  if (ec) throw std::runtime_error("the webhook at " + where + " did not take the message: " + ec.message());
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(1024 * 1024);
  http::async_read(stream, buffer, parser, [&](const boost::system::error_code& e, size_t) { ec = e; });
  run();
  if (ec) throw std::runtime_error("no answer from the webhook at " + where + ": " + ec.message());
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  TWebhookAnswer answer;
  answer.Status = static_cast<int>(parser.get().result_int());
  answer.Body = parser.get().body();
  return answer;
}

TWebhookSender::TWebhookSender(std::string url, std::chrono::milliseconds retryWait, std::chrono::milliseconds timeout)
    : FUrl(std::move(url)), FRetryWait(retryWait), FTimeout(timeout), FThread([this] { Run(); }) {}

TWebhookSender::~TWebhookSender() {
  {
    std::lock_guard guard(FLock);
    FStop = true;
  }
  FCancel = true;  // a message in flight is given up: a stop does not wait for a slow receiver
  FWake.notify_all();
  FThread.join();
}

void TWebhookSender::Send(const std::string& topic, const std::string& content) {
  {
    std::lock_guard guard(FLock);
    if (FQueue.size() >= kWebhookQueue) FQueue.pop_front();
    FQueue.emplace_back(topic, content);
  }
  FWake.notify_all();
}

std::string TWebhookSender::LastFailure() const {
  std::lock_guard guard(FLock);
  return FLastFailure;
}

void TWebhookSender::Run() {
  constexpr int kTries = 3;
  for (;;) {
    std::pair<std::string, std::string> message;
    {
      std::unique_lock lock(FLock);
      FWake.wait(lock, [this] { return FStop || !FQueue.empty(); });
      if (FStop) return;
      message = std::move(FQueue.front());
      FQueue.pop_front();
    }
    std::string failure;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
      try {
        const TWebhookAnswer answer = PostWebhook(FUrl, message.second, FTimeout, &FCancel);
        failure = answer.Taken() ? "" : "the webhook answered HTTP " + std::to_string(answer.Status) + ": " + answer.Body.substr(0, 200);
      } catch (const std::exception& e) {
        failure = e.what();
      }
      if (FCancel) return;
      std::unique_lock lock(FLock);
      FLastFailure = failure;
      bool& logged = FFailureLogged[message.first];
      if (failure.empty()) {
        logged = false;
        break;
      }
      if (!logged) {
        // Once per state: a receiver that is down for days does not fill the log.
        logged = true;
        LogWarning("Alert message not delivered (" + message.first + "): " + failure +
                   (attempt < kTries ? "; trying again" : ""));
      }
      if (attempt == kTries) break;
      if (FWake.wait_for(lock, FRetryWait * attempt, [this] { return FStop; })) return;
    }
  }
}

}  // namespace vestrel
