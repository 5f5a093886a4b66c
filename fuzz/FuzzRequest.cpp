// A request of the local API from raw bytes: Beast's parser as the listener sets it up, then the
// engine's routing, static files, errors and request log lines. The controller stands in for the
// real one (no database, no platform), echoing a parameter so the parameter path runs too.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>

#include "log/Logger.h"
#include "webapi/BeastRequest.h"
#include "webapi/HttpListener.h"
#include "webapi/WebEngine.h"

namespace {

using namespace vestrel;

// Actions that answer the action's name and a parameter, or fail when asked to.
std::vector<TAction> EchoActions() {
  std::vector<TAction> actions;
  for (const char* name : {"SynOnLine", "GetToken"}) {
    actions.push_back({name, [action = std::string(name)](TWebContext& context) {
                         const std::string value = context.Param("loginId");
                         if (value == "fail") throw std::runtime_error("asked to fail");
                         context.Response.Body = action + ":" + value;
                       }});
  }
  return actions;
}

const TWebEngine& Engine() {
  static const std::filesystem::path root = [] {
    const auto folder = std::filesystem::temp_directory_path() / ("vestrel-fuzz-www-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "www" / "css");
    std::ofstream(folder / "www" / "index.html") << "<p>plant</p>";
    std::ofstream(folder / "www" / "css" / "a.css") << "p{}";
    std::ofstream(folder / "secret.txt") << "a file outside www";
    TLogFileOptions options;
    options.Folder = folder / "logs";
    options.BaseName = "fuzz";
    options.MaxFileSize = 256 * 1024;
    InitLogger(options);
    return folder;
  }();
  static TMetrics metrics;
  static const TWebEngine& engine = [] () -> const TWebEngine& {
    static TWebEngine made(root / "www", metrics);
    made.AddActions("Fuzz.TEchoController", EchoActions());
    return made;
  }();
  return engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace http = boost::beast::http;
  const TWebEngine& engine = Engine();
  http::request_parser<http::string_body> parser;
  parser.header_limit(64 * 1024);
  parser.body_limit(kMaxRequestSize);
  parser.eager(true);
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (ec || !parser.is_done()) return 0;
  const auto& message = parser.get();
  const THttpRequest request = ToHttpRequest(message, "127.0.0.1");
  const THttpResponse response = engine.Handle(request);
  // Nothing outside the document root is ever served: only the two files of www have these sizes.
  if (response.BodyFile && response.BodyFile->Size() != 12 && response.BodyFile->Size() != 3) __builtin_trap();
  return 0;
}
