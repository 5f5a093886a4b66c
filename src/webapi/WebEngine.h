// The local API's engine: routing of its requests to the actions and the routes added,
// static files from "www" beside the executable, error answers and the request log lines.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "log/Metrics.h"
#include "webapi/HttpTypes.h"
#include "webapi/WebContext.h"

namespace vestrel {

// The class the engine's own error answers name (an unknown route, a refused page, a request the
// listener could not read), as callers of the local API have always seen it.
inline constexpr char kEngineErrorClass[] = "EMVCException";

// One of the API's actions: POST "/" + Name (case ignored). Run answers through the request's
// context, on which the engine has set "Content-Type: application/json; charset=utf-8"; what Run
// holds for the request (a platform session) is freed when it returns, before the request's log
// line. An exception becomes the 500 answer and is logged as an action's error.
struct TAction {
  std::string Name;
  std::function<void(TWebContext&)> Run;
};

// The engine's answer for an error: status, reason "error", the message and the error's class
// name, as JSON.
THttpResponse ErrorAnswer(int status, const std::string& message, const std::string& className);

// The class name an error is reported under ("EConvertError", "EDatabaseError", ... "Exception").
std::string ExceptionClassName(const std::exception& error);

// A route of its own beside the actions: method and path (case ignored) to a handler
// that makes the whole answer. Handler names the route in the request log line.
struct TRoute {
  std::string Method;
  std::string Path;
  std::string Handler;
  std::function<THttpResponse(const THttpRequest&)> Run;
};

class TWebEngine {
 public:
  // documentRoot: the folder of the static files; every request is counted in metrics, which
  // outlives the engine.
  TWebEngine(std::filesystem::path documentRoot, TMetrics& metrics);

  // Adds actions (before serving starts); the request log line names each handlerClass + "." + its
  // name ("VestrelController.TVestrel_Controller.SynOnLine").
  void AddActions(const std::string& handlerClass, std::vector<TAction> actions);

  // Adds a route (before serving starts). A handler's exception becomes the engine's 500 answer.
  void AddRoute(TRoute route);

  // The web pages, besides the API's own, whose scripts may call (before serving starts).
  // Any thread, also while requests are served (a reload of the settings).
  void SetAllowedOrigins(std::vector<std::string> origins) {
    std::lock_guard guard(FOriginsLock);
    FAllowedOrigins = std::make_shared<const std::vector<std::string>>(std::move(origins));
  }

  // Answers one request; never throws. A browser's request from a page of another origin that
  // is not allowed gets 403 and a log line, whatever it asked for.
  THttpResponse Handle(const THttpRequest& request) const;

 private:
  // The steps of Handle, each answering, counting and logging what it serves (Handle adds the
  // headers every answer carries).
  // A 403 for a browser's page of an origin that may not use the API; none for any other request.
  std::optional<THttpResponse> RefusedOrigin(const THttpRequest& request, const std::string& method,
                                             const std::string& path) const;
  // The route of its own for the method and path, if any.
  const TRoute* RouteOf(const std::string& method, const std::string& path) const;
  // Runs a route; its exception becomes the 500 answer.
  THttpResponse RunRoute(const TRoute& route, const THttpRequest& request, const std::string& method,
                         const std::string& path) const;
  // An action with what the request log line and the metrics name it by.
  struct TActionEntry {
    TAction Action;
    std::string Handler;  // handlerClass + "." + name
    std::string Counted;  // "/" + name
  };
  // The action a POST to the path names; null for none.
  const TActionEntry* ActionOf(const std::string& method, const std::string& path) const;
  // A static file for GET and HEAD, else the engine's 404.
  THttpResponse StaticOrNotFound(const THttpRequest& request, const std::string& method,
                                 const std::string& path) const;
  // Runs the action; an exception becomes the 500 answer.
  THttpResponse RunAction(const TActionEntry& action, const THttpRequest& request, const std::string& method,
                          const std::string& path) const;
  bool ServeStatic(const THttpRequest& request, const std::string& path, THttpResponse& response) const;

  std::filesystem::path FDocumentRoot;
  std::vector<TActionEntry> FActions;
  std::vector<TRoute> FRoutes;
  mutable std::mutex FOriginsLock;
  std::shared_ptr<const std::vector<std::string>> FAllowedOrigins = std::make_shared<const std::vector<std::string>>();
  TMetrics& FMetrics;
};

}  // namespace vestrel
