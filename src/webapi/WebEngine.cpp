/*
 * Answers a request of the local API from its raw target to the finished response. The path is
 * decoded once, then the origin check, the added routes, the actions and the static files are
 * tried in that order, and the first that applies makes the answer. Whichever it is also counts
 * and logs the request, once the status is known. Routes and actions are read without a lock and
 * so must be complete before serving starts; the allowed origins may change meanwhile and are read
 * as a snapshot.
 */
#include "webapi/WebEngine.h"

#include <chrono>
#include <ctime>
#include <optional>

#include "BuildSettings.h"
#include "json/JsonText.h"
#include "log/Logger.h"
#include "log/Metrics.h"
#include "errors/NamedError.h"
#include "os/ExePath.h"
#include "config/ClientRules.h"
#include "net/Url.h"

namespace vestrel {
namespace {

// The note of an action's error line, as plant IT's log searches have always found it.
constexpr char kActionErrorNote[] = "Global Action Exception Handler";

// Judges by the lower-cased extension alone, so "LOGO.PNG" is served as a PNG; the content is not
// looked at.
std::string ContentTypeOf(const std::filesystem::path& file) {
  const std::string ext = AsciiLower(PathToUtf8(file.extension()));
  if (ext == ".html" || ext == ".htm") return "text/html; charset=UTF-8";
  if (ext == ".txt") return "text/plain; charset=UTF-8";
  if (ext == ".css") return "text/css; charset=UTF-8";
  if (ext == ".js") return "text/javascript; charset=UTF-8";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg; charset=UTF-8";
  if (ext == ".png") return "image/png; charset=UTF-8";
  if (ext == ".ico") return "image/x-icon; charset=UTF-8";
  if (ext == ".appcache") return "text/cache-manifest; charset=UTF-8";
  return "application/octet-stream";
}

// The request's path: without the query, trimmed, percent-decoded, with a leading "/".
std::string RequestPath(const std::string& target) {
  // The query is cut off before decoding, so an encoded "?" stays in the path: "/a%3Fb?x=1"
  // becomes "/a?b". Trimming comes after decoding and so removes encoded blanks at the ends too.
  std::string path = target.substr(0, target.find('?'));
  path = LenientUtf8(PercentDecode(path, false));
  const size_t first = path.find_first_not_of(" \t");
  const size_t last = path.find_last_not_of(" \t");
  path = first == std::string::npos ? std::string() : path.substr(first, last - first + 1);
  // Later steps count on this leading "/": routes and actions are compared with it, and
  // ServeStatic drops it unseen. An empty target becomes "/".
  if (path.empty() || path[0] != '/') path = "/" + path;
  return path;
}

}  // namespace

// The cast looks at the error's real type, so an ENamedError caught as std::exception still gives
// its own name.
std::string ExceptionClassName(const std::exception& error) {
  if (const auto* named = dynamic_cast<const ENamedError*>(&error)) return named->ClassName();
  return "Exception";
}

// The status stands both in the JSON and in the response, so whoever changes one afterwards has to
// change the other.
THttpResponse ErrorAnswer(int status, const std::string& message, const std::string& className) {
  TJson object = TJson::Object();
  object.Add("statuscode", TJson::Number(std::to_string(status)));
  object.Add("reasonstring", TJson::String("error"));
  object.Add("message", TJson::String(message));
  object.Add("classname", TJson::String(className));
  THttpResponse response;
  response.Status = status;
  response.SetHeader("Content-Type", "application/json; charset=utf-8");
  response.Body = WriteCompactJson(object);
  return response;
}

TWebEngine::TWebEngine(std::filesystem::path documentRoot, TMetrics& metrics)
    : FDocumentRoot(std::move(documentRoot)), FMetrics(metrics) {}

void TWebEngine::AddActions(const std::string& handlerClass, std::vector<TAction> actions) {
  for (TAction& action : actions) {
    // Both names are built before the action is moved away, as its Name can't be relied on after
    // the move. Built once here, they serve each later request's matching, log line and count.
    std::string handler = handlerClass + "." + action.Name;
    std::string counted = "/" + action.Name;
    FActions.push_back({std::move(action), std::move(handler), std::move(counted)});
  }
}

// RouteOf hands out pointers into this list; growing it while a request runs could leave such a
// pointer dangling.
void TWebEngine::AddRoute(TRoute route) { FRoutes.push_back(std::move(route)); }

bool TWebEngine::ServeStatic(const THttpRequest& request, const std::string& path, THttpResponse& response) const {
  std::error_code ec;
  // Root and file are both resolved of links and "..", so that they can be compared element by
  // element below. The weak form accepts a file that does not exist; opening it then fails.
  const auto root = std::filesystem::weakly_canonical(FDocumentRoot, ec);
  if (ec || !std::filesystem::is_directory(root, ec)) return false;
  // The leading "/" must go: joined to root, an absolute path would replace it instead of
  // extending it.
  const std::string relative = path == "/" ? "index.html" : path.substr(1);
  // A decoded %00 would end the name early in the system's file calls, so another file than the
  // one checked could be opened.
  if (relative.find('\0') != std::string::npos) return false;
  const auto file = std::filesystem::weakly_canonical(root / Utf8ToPath(relative), ec);
  if (ec) return false;
  // Only files inside the document root, whatever ".." or links the path holds.
  auto r = root.begin();
  auto f = file.begin();
  for (; r != root.end(); ++r, ++f) {
    if (f == file.end() || *r != *f) return false;
  }
  // Opened once: time, size and bytes all come from this handle, and a file that cannot be
  // opened (removed meanwhile, say) is simply not found.
  std::shared_ptr<TReadFile> opened = TReadFile::Open(file);
  if (!opened) return false;
  const std::string lastModified = HttpDate(opened->ModifiedTime());
  response.SetHeader("Last-Modified", lastModified);
  // Compared as text, not as a time: only the exact date sent earlier gives 304, and a later date
  // gets the whole file.
  if (request.Header("If-Modified-Since") == lastModified) {
    response.Status = 304;
    return true;
  }
  response.Status = 200;
  // Taken from the resolved path, so a link is typed by its target's extension.
  response.SetHeader("Content-Type", ContentTypeOf(file));
  response.BodyFile = std::move(opened);
  return true;
}

namespace {

// The request log line's text: "POST:/SynOnLine [127.0.0.1] -> <handler> - 200 OK".
std::string RequestLine(const std::string& method, const std::string& path, const THttpRequest& request,
                        const std::string& handler, int status) {
  const std::string reason = ReasonText(status);
  std::string line;
  // The 20 covers the fixed characters (1 + 2 + 5 + 3 + 1 = 12) and a three-digit status, 15 in
  // all, so the appends need no second allocation.
  line.reserve(method.size() + path.size() + request.ClientAddress.size() + handler.size() + reason.size() + 20);
  line.append(method).append(":").append(path).append(" [").append(request.ClientAddress).append("] -> ");
  line.append(handler).append(" - ").append(std::to_string(status)).append(" ").append(reason);
  return line;
}

// The headers every answer carries; arrived: when the request came.
void Finish(THttpResponse& response, std::time_t arrived) {
  response.SetHeader("Server", ServerSignature());
  response.SetHeader("Date", HttpDate(arrived));
}

}  // namespace

THttpResponse TWebEngine::Handle(const THttpRequest& request) const {
  const std::string path = RequestPath(request.Target);
  const std::string method = LenientUtf8(request.Method);
  const std::time_t arrived = std::time(nullptr);  // the answer's date, whatever it waits for
  THttpResponse response;
  // The origin comes first, so a refused page's request runs no route or action. Routes come
  // before actions: a POST route with an action's path hides that action.
  if (std::optional<THttpResponse> refused = RefusedOrigin(request, method, path)) {
    response = std::move(*refused);
  } else if (const TRoute* route = RouteOf(method, path)) {
    response = RunRoute(*route, request, method, path);
  } else if (const TActionEntry* action = ActionOf(method, path)) {
    response = RunAction(*action, request, method, path);
  } else {
    response = StaticOrNotFound(request, method, path);
  }
  Finish(response, arrived);
  return response;
}

std::optional<THttpResponse> TWebEngine::RefusedOrigin(const THttpRequest& request, const std::string& method,
                                                         const std::string& path) const {
  // A browser sends a page's form or script request to any address without asking: the Origin
  // it names is what tells a stranger's page from the status page.
  const std::string origin = request.Header("Origin");
  // Only the pointer is copied under the lock. The list itself never changes, and this copy keeps
  // it alive if SetAllowedOrigins puts another in its place during the check.
  std::shared_ptr<const std::vector<std::string>> allowed;
  {
    std::lock_guard guard(FOriginsLock);
    allowed = FAllowedOrigins;
  }
  if (OriginAllowed(origin, request.Header("Host"), *allowed)) return std::nullopt;
  THttpResponse response =
      ErrorAnswer(403, "Forbidden: pages of " + LenientUtf8(origin) + " may not use this API", kEngineErrorClass);
  FMetrics.CountRequest("refused", 403);
  LogWarning(method + ":" + path + " [" + request.ClientAddress + "] -> 403 Forbidden: origin " + LenientUtf8(origin) +
             " is neither this API's own nor in [Service] AllowedOrigins");
  return response;
}

const TRoute* TWebEngine::RouteOf(const std::string& method, const std::string& path) const {
  for (const TRoute& route : FRoutes) {
    // The method must match exactly, the path in any case; of two equal routes the first added
    // wins.
    if (method == route.Method && SameText(path, route.Path)) return &route;
  }
  return nullptr;
}

THttpResponse TWebEngine::RunRoute(const TRoute& route, const THttpRequest& request, const std::string& method,
                                     const std::string& path) const {
  THttpResponse response;
  try {
    response = route.Run(request);
  } catch (const std::exception& e) {
    const std::string className = ExceptionClassName(e);
    LogError("[" + className + "] " + e.what());
    // A handler that throws has returned nothing, so the error is the whole answer; compare
    // RunAction, which keeps headers.
    response = ErrorAnswer(500, e.what(), className);
  }
  FMetrics.CountRequest(route.Path, response.Status);
  LogInfo(RequestLine(method, path, request, route.Handler, response.Status));
  return response;
}

const TWebEngine::TActionEntry* TWebEngine::ActionOf(const std::string& method, const std::string& path) const {
  if (method != "POST") return nullptr;
  const TActionEntry* found = nullptr;
  // Runs on after a match, so of two actions with the same name the last added wins, unlike
  // routes.
  for (const TActionEntry& entry : FActions) {
    if (SameText(path, entry.Counted)) found = &entry;
  }
  return found;
}

THttpResponse TWebEngine::StaticOrNotFound(const THttpRequest& request, const std::string& method,
                                             const std::string& path) const {
  THttpResponse response;
  if ((method == "GET" || method == "HEAD") && ServeStatic(request, path, response)) {
    FMetrics.CountRequest("static", response.Status);
    // The handler text says that no route or action took the path, not that the file is missing: a
    // served page logs "{NOT FOUND} - 200 OK".
    LogInfo(RequestLine(method, path, request, "{NOT FOUND}", response.Status));
    return response;
  }
  response = ErrorAnswer(404, std::string("[") + kEngineErrorClass + "] Not Found", kEngineErrorClass);
  // Counted under a fixed name, as are "static" and "refused": counting by path would let callers
  // add a new metrics name with each unknown address.
  FMetrics.CountRequest("unknown", 404);
  LogInfo(RequestLine(method, path, request, "{NOT FOUND}", 404));
  return response;
}

THttpResponse TWebEngine::RunAction(const TActionEntry& action, const THttpRequest& request,
                                      const std::string& method, const std::string& path) const {
  THttpResponse response;
  response.Headers.reserve(8);  // the type, the three cross-origin headers, the server and the date
  response.SetHeader("Content-Type", "application/json; charset=utf-8");
  TWebContext context(request, response);
  try {
    action.Action.Run(context);
  } catch (const std::exception& e) {
    const std::string className = ExceptionClassName(e);
    LogError("[" + className + "] " + e.what() + " (Custom message: \"" + kActionErrorNote + "\")");
    // Copied into the response rather than replacing it, so headers the action set before failing,
    // such as the cross-origin ones, stay; without those a page of another origin could not read
    // the error. The type is set again because the action may have changed it.
    THttpResponse error = ErrorAnswer(500, e.what(), className);
    response.Status = 500;
    response.Body = error.Body;
    response.SetHeader("Content-Type", error.Header("Content-Type"));
  }
  FMetrics.CountRequest(action.Counted, response.Status);
  LogInfo(RequestLine(method, path, request, action.Handler, response.Status));
  return response;
}

}  // namespace vestrel
