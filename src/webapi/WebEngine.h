// The local API's engine: routing of its requests to the controller's actions and the routes added,
// static files from "www" beside the executable, error answers and the request log lines.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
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

// A controller: one instance per request. Routes are "/" + the action's name, POST only.
class TWebController {
 public:
  virtual ~TWebController() = default;
  // The action names, each routed as "/" + name.
  virtual const std::vector<std::string>& Actions() const = 0;
  // "Unit.Class", for the request log line.
  virtual std::string QualifiedClassName() const = 0;
  // Runs before the action; an exception ends the request with an error answer.
  virtual void OnBeforeAction(TWebContext& context, const std::string& action, bool& handled) = 0;
  virtual void Invoke(TWebContext& context, const std::string& action) = 0;
  // Runs after every action that was started, also one that failed.
  virtual void OnAfterAction(TWebContext& context, const std::string& action) = 0;
};

using TControllerFactory = std::function<std::unique_ptr<TWebController>()>;

// The engine's answer for an error: status, reason "error", the message and the error's class
// name, as JSON.
THttpResponse ErrorAnswer(int status, const std::string& message, const std::string& className);

// The class name an error is reported under ("EConvertError", "EDatabaseError", ... "Exception").
std::string ExceptionClassName(const std::exception& error);

// A route of its own beside the controller's actions: method and path (case ignored) to a handler
// that makes the whole answer. Handler names the route in the request log line.
struct TRoute {
  std::string Method;
  std::string Path;
  std::string Handler;
  std::function<THttpResponse(const THttpRequest&)> Run;
};

class TWebEngine {
 public:
  // documentRoot: the folder of the static files; factory makes the controller of each request;
  // every request is counted in metrics, which outlives the engine.
  TWebEngine(std::filesystem::path documentRoot, TControllerFactory factory, TMetrics& metrics);

  // Adds a route (before serving starts). A handler's exception becomes the engine's 500 answer.
  void AddRoute(TRoute route);

  // The web pages, besides the API's own, whose scripts may call (before serving starts).
  void SetAllowedOrigins(std::vector<std::string> origins) { FAllowedOrigins = std::move(origins); }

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
  // The controller's action a POST to the path names; empty for none.
  std::string ActionOf(const std::string& method, const std::string& path) const;
  // A static file for GET and HEAD, else the engine's 404.
  THttpResponse StaticOrNotFound(const THttpRequest& request, const std::string& method,
                                 const std::string& path) const;
  // Runs the action on a fresh controller: before, the action, after; an exception becomes the
  // 500 answer (after it, OnAfterAction still runs once the action had started).
  THttpResponse RunAction(const std::string& action, const THttpRequest& request, const std::string& method,
                          const std::string& path) const;
  bool ServeStatic(const THttpRequest& request, const std::string& path, THttpResponse& response) const;

  std::filesystem::path FDocumentRoot;
  TControllerFactory FFactory;
  std::vector<std::string> FActions;
  std::vector<TRoute> FRoutes;
  std::string FControllerName;
  std::vector<std::string> FAllowedOrigins;
  TMetrics& FMetrics;
};

}  // namespace vestrel
