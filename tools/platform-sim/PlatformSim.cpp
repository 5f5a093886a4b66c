/*
 * Runs an HTTP server on a loopback address that answers like the platform and fails in ways it is
 * told to. Start opens the listener and an accepting thread; each connection then gets a thread of
 * its own that reads a request, records it and picks a busy refusal, a misbehaviour or the normal
 * answer. Tokens, rules, poisons, kept rows and the request log share one mutex, as public methods
 * and the /sim/ control paths change them while requests are served. Stop wakes what is blocked,
 * joins the threads and is final, since its flag is not set back.
 */
#include "PlatformSim.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace vestrel::sim {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// An HTTP date ("Wed, 21 Oct 2026 07:28:00 GMT") of a time, as a server's "Date" header carries it.
std::string HttpDate(std::chrono::system_clock::time_point when) {
  // The names of days and months come from fixed tables rather than strftime, so the process
  // locale cannot change the header.
  static std::mutex calendar;  // std::gmtime's result is shared
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  {
    std::lock_guard<std::mutex> guard(calendar);
    tm = *std::gmtime(&t);
  }
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday % 7], tm.tm_mday,
                months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}


// Sent with Result -1 by SynOnLine and with Result 1 by the other operations that need a token, so
// the text is the same while the code differs.
const char kNotLoggedIn[] = "用户未登录或已超时";

// The names ParseSimMode accepts, compared exactly and with case. A new mode needs an entry here
// to be reachable by name, and a case in Body or Serve if it is not to answer like a normal
// request.
const std::pair<const char*, TSimMode> kModeNames[] = {
    {"normal", TSimMode::Normal},        {"http500", TSimMode::Http500},
    {"http503", TSimMode::Http503},      {"bare", TSimMode::Bare},
    {"garbage", TSimMode::Garbage},      {"nonobject", TSimMode::NonObject},
    {"empty", TSimMode::Empty},          {"result-1", TSimMode::ResultMinus1},
    {"result-2", TSimMode::ResultMinus2}, {"result1", TSimMode::Result1},
    {"result3", TSimMode::Result3},      {"notloggedin", TSimMode::NotLoggedIn},
    {"nomsg", TSimMode::NoMsg},          {"slow", TSimMode::Slow},
    {"close", TSimMode::Close},          {"reset", TSimMode::Reset},
    {"taken-reset", TSimMode::TakenReset},
};

// Binary mode keeps the bytes as they are in the file, without line-end translation.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives -1 for a character that is no hex digit, which PercentDecode uses to tell a real escape
// from a plain percent sign.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%41+b" becomes "A b". A percent sign without two hex digits after it is kept as it stands, so
// "5%" stays "5%" instead of failing.
std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i] == '+' ? ' ' : s[i]);
    }
  }
  return out;
}

// Splits at & and = before decoding, so an escaped %26 or %3D inside a value does not cut it.
// "a=1&b" gives (a, 1) and (b, empty). Duplicates are kept in their order, and only the first = of
// a pair separates.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    pairs.emplace_back(PercentDecode(pair.substr(0, eq)),
                       eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return pairs;
}

// The first of several equal names wins. A missing parameter and an empty one both come back as an
// empty string.
std::string Param(const TSimRequest& request, const std::string& name) {
  for (const auto& [k, v] : request.Query) {
    if (k == name) return v;
  }
  return {};
}

// The platform writes its values' characters as they are, unescaped.
void WriteRaw(std::string& out, const TJson& value) {
  switch (value.Kind()) {
    case TJson::TKind::String: out += "\"" + value.Text() + "\""; break;
    case TJson::TKind::Array: {
      out += "[";
      for (size_t i = 0; i < value.Items().size(); ++i) {
        if (i) out += ",";
        WriteRaw(out, value.Items()[i]);
      }
      out += "]";
      break;
    }
    case TJson::TKind::Object: {
      out += "{";
      for (size_t i = 0; i < value.Members().size(); ++i) {
        if (i) out += ",";
        out += "\"" + value.Members()[i].first + "\":";
        WriteRaw(out, value.Members()[i].second);
      }
      out += "}";
      break;
    }
    // Numbers, booleans and null hold no free text, so the ordinary writer serves for them.
    default: out += WriteCompactJson(value);
  }
}

// A JSON string literal holding the object's text, each double quote behind a backslash.
std::string Wrapped(const std::string& objectText) {
  std::string out = "\"";
  for (char c : objectText) {
    if (c == '"') out += "\\\"";
    else out.push_back(c);
  }
  return out + "\"";
}

// The number is handed over as text, because TJson::Number is built from the digits. Callers
// append further members such as Token or rows after these two.
TJson Answer(int result, const std::string& msg) {
  TJson answer = TJson::Object();
  answer.Add("Result", TJson::Number(std::to_string(result)));
  answer.Add("Msg", TJson::String(msg));
  return answer;
}

// Two 64-bit draws printed as 16 hex digits each give 32 characters, which fit the buffer with the
// closing zero. Connection threads share the engine, hence the lock around the draws.
std::string NewToken() {
  static std::mutex lock;
  static std::mt19937_64 engine{std::random_device{}()};
  std::lock_guard<std::mutex> guard(lock);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(engine()),
                static_cast<unsigned long long>(engine()));
  return buf;
}

}  // namespace

// "A=1,B=2" gives (A, 1) and (B, 2); "A=1=2" gives (A, "1=2"), since the first = separates. A
// value cannot contain a comma.
std::vector<std::pair<std::string, std::string>> ParsePoisonMatch(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> match;
  size_t at = 0;
  // The bound is <= so that an empty text or a trailing comma still yields one empty pair and is
  // refused. After the last pair comma equals the size, so at becomes size + 1 and the loop ends.
  while (at <= text.size()) {
    const size_t comma = std::min(text.find(',', at), text.size());
    const std::string pair = text.substr(at, comma - at);
    const size_t eq = pair.find('=');
    if (eq == std::string::npos || eq == 0) throw std::runtime_error("bad poison match '" + text + "' (Member=Value[,...])");
    match.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    at = comma + 1;
  }
  return match;
}

// Leaves mode untouched when the name is unknown, so a caller may read it only after true.
bool ParseSimMode(const std::string& name, TSimMode& mode) {
  for (const auto& [text, value] : kModeNames) {
    if (name == text) {
      mode = value;
      return true;
    }
  }
  return false;
}

// Throws on an unreadable file, on a wrong outer shape and on an account lacking either member, so
// that a bad file is reported at loading rather than as a failed login later.
std::vector<std::pair<std::string, std::string>> LoadAccounts(const std::string& path) {
  const auto json = ParseJson(ReadFile(path));
  const TJson* list = json && json->IsObject() ? json->Find("accounts") : nullptr;
  if (!list || list->Kind() != TJson::TKind::Array) throw std::runtime_error(path + ": expected {\"accounts\":[...]}");
  std::vector<std::pair<std::string, std::string>> accounts;
  for (const TJson& item : list->Items()) {
    const TJson* id = item.Find("loginId");
    const TJson* pass = item.Find("passWord");
    if (!id || !pass) throw std::runtime_error(path + ": every account needs loginId and passWord");
    accounts.emplace_back(id->Text(), pass->Text());
  }
  return accounts;
}

// Only the outer array is checked here. The contracts themselves are passed on to clients
// unchanged by GETContractList.
TJson LoadContracts(const std::string& path) {
  auto json = ParseJson(ReadFile(path));
  if (!json || json->Kind() != TJson::TKind::Array) throw std::runtime_error(path + ": expected a JSON array of contracts");
  return std::move(*json);
}

// Lock guards Rules, Poisons, Tokens, BusyUntil, Requests, Rows and Connections. Options is only
// read once the server runs and needs no lock. The mutex is not recursive, so a helper that takes
// Lock must not be called with it held.
struct TPlatformSim::TImpl {
  // An empty Op matches every operation. A positive Count is the number of requests left for the
  // rule; zero or less keeps it until the rules are cleared.
  struct TRule {
    std::string Op;
    TSimMode Mode;
    int Count;
    std::chrono::milliseconds Delay;
  };

  explicit TImpl(TSimOptions options) : Options(std::move(options)) {}

  TSimOptions Options;
  net::io_context Io;
  // Io is declared before the acceptor and the connections because their sockets refer to it;
  // members are destroyed in reverse order, so Io goes after them.
  tcp::acceptor Acceptor{Io};
  std::atomic<uint16_t> Port{0};
  std::atomic<bool> Stopping{false};
  std::mutex Lock;
  std::condition_variable Wake;
  std::vector<TRule> Rules;
  struct TPoison {
    std::string Op;
    std::vector<std::pair<std::string, std::string>> Match;
  };
  std::vector<TPoison> Poisons;
  std::map<std::string, std::chrono::steady_clock::time_point> Tokens;
  std::map<std::string, std::chrono::steady_clock::time_point> BusyUntil;  // operation ("" any) -> end
  std::vector<TSimRequest> Requests;
  std::map<std::string, std::vector<TJson>> Rows;
  // The socket is shared so that Stop can shut it down while the connection's thread is using it.
  // Done becomes true as the thread's last act, which tells AcceptLoop that a join will not wait
  // for a client.
  struct TConnection {
    std::shared_ptr<tcp::socket> Socket;
    std::shared_ptr<std::atomic<bool>> Done;
    std::thread Thread;
  };
  std::vector<TConnection> Connections;
  std::thread AcceptThread;

  void AcceptLoop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(Io);
      boost::system::error_code ec;
      Acceptor.accept(*socket, ec);
      // Tested before ec, so the connection Stop makes to wake this thread is dropped and not
      // served.
      if (Stopping) return;
      if (ec) continue;
      std::lock_guard<std::mutex> guard(Lock);
      // Finished connections go now, so a long run does not keep a thread per request.
      std::erase_if(Connections, [](TConnection& c) {
        if (!c.Done->load()) return false;
        // Joining with Lock held cannot deadlock here: Done is set after Serve has returned, when
        // the thread needs Lock no more. Without the join, destroying the thread object would end
        // the process.
        c.Thread.join();
        return true;
      });
      auto done = std::make_shared<std::atomic<bool>>(false);
      Connections.push_back(TConnection{socket, done, std::thread([this, socket, done] {
                                          Serve(*socket);
                                          *done = true;
                                        })});
    }
  }

  // The oldest rule that fits wins, and a use is counted at once: a rule with Count 2 shapes two
  // requests and is erased on the second. Without a fitting rule delay keeps the caller's value.
  TSimMode TakeMode(const std::string& op, std::chrono::milliseconds& delay) {
    std::lock_guard<std::mutex> guard(Lock);
    for (auto it = Rules.begin(); it != Rules.end(); ++it) {
      if (!it->Op.empty() && it->Op != op) continue;
      // Mode and delay are copied first because erase invalidates the iterator.
      const TSimMode mode = it->Mode;
      delay = it->Delay;
      if (it->Count > 0 && --it->Count == 0) Rules.erase(it);
      return mode;
    }
    return TSimMode::Normal;
  }

  // Expiry is judged when a token is used, on the steady clock, so a change of the system time
  // does not lengthen or shorten a login.
  bool TokenValid(const std::string& token) {
    std::lock_guard<std::mutex> guard(Lock);
    const auto it = Tokens.find(token);
    return it != Tokens.end() && std::chrono::steady_clock::now() < it->second;
  }

  // The answer object of a normal request.
  TJson Handle(const TSimRequest& request) {
    const std::string& op = request.Operation;
    if (op == "Login") {
      for (const auto& [id, pass] : Options.Accounts) {
        if (id == Param(request, "loginId") && pass == Param(request, "passWord")) {
          const std::string token = NewToken();
          {
            std::lock_guard<std::mutex> guard(Lock);
            // Each login adds a token and leaves earlier ones valid, so several clients can use
            // one account at the same time.
            Tokens[token] = std::chrono::steady_clock::now() + Options.TokenLifetime;
          }
          TJson answer = Answer(0, "登录成功");
          answer.Add("Token", TJson::String(token));
          return answer;
        }
      }
      return Answer(1, "用户名或密码错误");
    }
    const bool valid = TokenValid(Param(request, "token"));
    if (op == "SynOnLine") return valid ? Answer(0, "在线") : Answer(-1, kNotLoggedIn);
    // This stands before the operation names are looked at, so an unknown operation without a
    // valid token is answered as not logged in.
    if (!valid) return Answer(1, kNotLoggedIn);
    if (op == "GETContractList") {
      TJson answer = Answer(0, "");
      answer.Add("total", TJson::Number(std::to_string(Options.Contracts.Items().size())));
      answer.Add("rows", Options.Contracts);
      return answer;
    }
    if (op == "SynProductionInfo" || op == "SynCheckData" || op == "SynProductionData") {
      const auto data = ParseJson(Param(request, "data"));
      const TJson* rows = data && data->IsObject() ? data->Find("rows") : nullptr;
      if (!rows || rows->Kind() != TJson::TKind::Array) return Answer(1, "数据格式错误");
      std::lock_guard<std::mutex> guard(Lock);
      // The whole batch is checked before anything is kept: one poisoned row refuses all its rows.
      // Check and insert happen under one lock, so a poison added meanwhile cannot fall between
      // them.
      if (const std::string bad = PoisonedRow(op, *rows); !bad.empty()) return Answer(1, bad);
      auto& kept = Rows[op];
      kept.insert(kept.end(), rows->Items().begin(), rows->Items().end());
      return Answer(0, "上传成功");
    }
    return Answer(1, "未知操作");
  }

  // The refusal of the first row of the batch a poison matches ("" when none does). Lock held.
  std::string PoisonedRow(const std::string& op, const TJson& rows) const {
    for (size_t i = 0; i < rows.Items().size(); ++i) {
      const TJson& row = rows.Items()[i];
      for (const TPoison& poison : Poisons) {
        if (!poison.Op.empty() && poison.Op != op) continue;
        bool all = true;
        std::string said;
        for (const auto& [member, value] : poison.Match) {
          const TJson* found = row.Find(member);
          all = all && found && found->Text() == value;
          said += (said.empty() ? "" : "，") + member + "=" + value;
        }
        if (all) return "第" + std::to_string(i + 1) + "条数据校验失败（" + said + "）";
      }
    }
    return "";
  }

  // The seconds left (rounded up) while the operation is busy; 0 when it is not.
  long long BusySecondsLeft(const std::string& op) {
    std::lock_guard<std::mutex> guard(Lock);
    long long left = 0;
    const auto now = std::chrono::steady_clock::now();
    for (const auto& [busyOp, until] : BusyUntil) {
      if ((busyOp.empty() || busyOp == op) && until > now) {
        left = std::max<long long>(left, std::chrono::ceil<std::chrono::seconds>(until - now).count());
      }
    }
    return left;
  }

  // Control paths for a simulator run as its own program.
  std::string Control(const std::string& path, const std::vector<std::pair<std::string, std::string>>& query) {
    auto param = [&](const char* name) {
      for (const auto& [k, v] : query) {
        if (k == name) return v;
      }
      return std::string();
    };
    if (path == "/sim/misbehave") {
      TSimMode mode;
      if (!ParseSimMode(param("mode"), mode)) return "{\"error\":\"unknown mode\"}";
      const std::string count = param("count");
      const std::string delay = param("delay");
      std::lock_guard<std::mutex> guard(Lock);
      // Without a count the rule serves one request. The delay is in milliseconds and defaults to
      // none.
      Rules.push_back(TRule{param("op"), mode, count.empty() ? 1 : std::stoi(count),
                            std::chrono::milliseconds(delay.empty() ? 0 : std::stoi(delay))});
      return "{\"ok\":true}";
    }
    if (path == "/sim/poison") {
      try {
        auto match = ParsePoisonMatch(param("match"));
        std::lock_guard<std::mutex> guard(Lock);
        Poisons.push_back(TPoison{param("op"), std::move(match)});
      } catch (const std::exception&) {
        return "{\"error\":\"bad match\"}";
      }
      return "{\"ok\":true}";
    }
    if (path == "/sim/busy") {
      const std::string seconds = param("seconds");
      // Digits only and at most six of them, so stoi below can neither throw nor overflow; the
      // longest time is 999999 seconds.
      if (seconds.empty() || seconds.find_first_not_of("0123456789") != std::string::npos || seconds.size() > 6) {
        return "{\"error\":\"seconds must be a whole number\"}";
      }
      std::lock_guard<std::mutex> guard(Lock);
      // A new time replaces the earlier one for the same operation, so seconds=0 ends a busy spell
      // at once.
      BusyUntil[param("op")] = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoi(seconds));
      return "{\"ok\":true}";
    }
    if (path == "/sim/unpoison") {
      std::lock_guard<std::mutex> guard(Lock);
      Poisons.clear();
      return "{\"ok\":true}";
    }
    // Ends the misbehaviour but keeps tokens, received rows and the request log, so clients stay
    // logged in and the counts go on.
    if (path == "/sim/reset") {
      std::lock_guard<std::mutex> guard(Lock);
      Rules.clear();
      Poisons.clear();
      BusyUntil.clear();
      return "{\"ok\":true}";
    }
    if (path == "/sim/expire-tokens") {
      std::lock_guard<std::mutex> guard(Lock);
      Tokens.clear();
      return "{\"ok\":true}";
    }
    if (path == "/sim/stats") {
      std::lock_guard<std::mutex> guard(Lock);
      TJson stats = TJson::Object();
      TJson& rows = stats.Add("rows", TJson::Object());
      // An operation appears only once a batch of it has been accepted. The requests figure below
      // also counts refused requests, but not control paths.
      for (const auto& [op, kept] : Rows) rows.Add(op, TJson::Number(std::to_string(kept.size())));
      stats.Add("requests", TJson::Number(std::to_string(Requests.size())));
      return WriteCompactJson(stats);
    }
    return "{\"error\":\"unknown control path\"}";
  }

  // Runs on the connection's own thread until the client closes, an error occurs, a mode ends it
  // or Stop is called. Each turn of the loop handles one request of a kept-alive connection.
  void Serve(tcp::socket& socket) {
    // The buffer outlives the loop's turns because a read may already take in bytes of the next
    // request; the parser is made anew, as it serves a single message.
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(16 * 1024 * 1024);  // a push's whole batch travels in the query string
      parser.body_limit(16 * 1024 * 1024);
      http::read(socket, buffer, parser, ec);
      if (ec || Stopping) break;
      const auto& req = parser.get();
      const std::string target(req.target());
      const size_t q = target.find('?');
      const std::string path = target.substr(0, q);
      const auto query = ParseQuery(q == std::string::npos ? std::string_view() : std::string_view(target).substr(q + 1));

      http::response<http::string_body> res;
      res.version(11);
      res.set(http::field::server, "platform-sim");
      // The offset shifts only this header, so a client can be shown a server whose clock differs
      // from its own.
      res.set(http::field::date, HttpDate(std::chrono::system_clock::now() + Options.ClockOffset));
      res.set(http::field::content_type, "application/json; charset=utf-8");
      res.keep_alive(req.keep_alive());
      const std::string prefix = "/Service/ConcreteWebSvr.assx/";
      // Tested before the method and the service prefix, so control paths work with any method and
      // are neither recorded nor delayed nor touched by busy times and rules.
      if (path.rfind("/sim/", 0) == 0) {
        res.result(http::status::ok);
        res.body() = Control(path, query);
      } else if (req.method() != http::verb::post || path.rfind(prefix, 0) != 0) {
        res.result(http::status::not_found);
        res.body() = "{\"error\":\"not found\"}";
      } else {
        TSimRequest request;
        request.Operation = path.substr(prefix.size());
        request.Query = query;
        for (const auto& field : req) {
          std::string name(field.name_string());
          // Lower-case names let a test look a header up whatever case the client sent. If a
          // header is repeated, the last value stays.
          for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          request.Headers[name] = std::string(field.value());
        }
        request.At = std::chrono::steady_clock::now();
        {
          std::lock_guard<std::mutex> guard(Lock);
          // Recorded before any refusal, so a test also sees the attempts that were answered as
          // busy, closed or reset.
          Requests.push_back(request);
        }
        // Comes before TakeMode, so a busy refusal does not use up a rule: with Count 1, the rule
        // still waits for the first request after the busy time.
        if (const long long busy = BusySecondsLeft(request.Operation); busy > 0) {
          // A platform that is busy says when to come again, and takes nothing meanwhile.
          res.result(http::status::too_many_requests);
          res.set(http::field::retry_after, std::to_string(busy));
          res.body() = "{\"Message\":\"Too many requests\"}";
          res.prepare_payload();
          http::write(socket, res, ec);
          if (ec || !res.keep_alive()) break;
          continue;
        }
        std::chrono::milliseconds delay{0};
        const TSimMode mode = TakeMode(request.Operation, delay);
        if (mode == TSimMode::Close) break;
        // Handle is run for its effects alone: a good batch is stored although the client sees a
        // broken connection, so sending it again stores the rows twice.
        if (mode == TSimMode::TakenReset) Handle(request);  // the answer is lost, the rows are not
        if (mode == TSimMode::Reset || mode == TSimMode::TakenReset) {
          // A reset after the delay asked for finds the client waiting for the answer.
          if (delay.count() > 0) {
            std::unique_lock<std::mutex> lock(Lock);
            // The wait releases Lock, so other connections go on meanwhile, and it ends early when
            // Stop wakes it.
            Wake.wait_for(lock, delay, [this] { return Stopping.load(); });
          }
          // Linger with a zero timeout makes the close below send a reset instead of an orderly
          // end of the connection.
          socket.set_option(net::socket_base::linger(true, 0), ec);
          break;
        }
        // A rule's delay counts for Slow alone from here on. Other modes get the general latency
        // if one is set, error answers included.
        if (mode != TSimMode::Slow) delay = std::chrono::milliseconds(0);
        if (mode != TSimMode::Slow && Options.LatencyMax.count() > 0) {
          thread_local std::minstd_rand random(std::random_device{}());
          const auto spread = (Options.LatencyMax - Options.LatencyMin).count();
          // With 20 and 50 ms the spread is 30, random() % 31 gives 0 to 30, and the delay lies
          // between 20 and 50 ms, both included. Equal limits give a fixed delay.
          delay = Options.LatencyMin + std::chrono::milliseconds(spread > 0 ? random() % (spread + 1) : 0);
        }
        if (delay.count() > 0) {
          std::unique_lock<std::mutex> lock(Lock);
          Wake.wait_for(lock, delay, [this] { return Stopping.load(); });
          if (Stopping) break;
        }
        // Set before Body is called, because Body replaces the status for Http500 and Http503.
        res.result(http::status::ok);
        res.body() = Body(request, mode, res);
      }
      // Computes Content-Length from the body, so it must follow the last change to it.
      res.prepare_payload();
      http::write(socket, res, ec);
      if (ec || !res.keep_alive()) break;
    }
    socket.close(ec);
  }

  // Only Bare and the default branch run Handle. The other modes answer without checking the
  // token, storing rows or issuing a login. The modes that end the connection do not come this
  // far.
  std::string Body(const TSimRequest& request, TSimMode mode, http::response<http::string_body>& res) {
    // The normal form is JSON text inside a JSON string, so a client has to parse twice:
    // {"Result":0} travels as "{\"Result\":0}".
    auto wrapped = [](const TJson& answer) {
      std::string text;
      WriteRaw(text, answer);
      return Wrapped(text);
    };
    switch (mode) {
      case TSimMode::Http500: res.result(http::status::internal_server_error); return "{\"Message\":\"An error has occurred.\"}";
      case TSimMode::Http503: res.result(http::status::service_unavailable); return "Service Unavailable";
      case TSimMode::Bare: {
        std::string text;
        WriteRaw(text, Handle(request));
        return text;
      }
      case TSimMode::Garbage: return "<html><body>Gateway error</body></html>";
      // Valid JSON at both levels, but the inner value is an array, which tests a client that
      // parses successfully and then expects members.
      case TSimMode::NonObject: return Wrapped("[1,2,3]");
      case TSimMode::Empty: return "";
      case TSimMode::ResultMinus1: return wrapped(Answer(-1, kNotLoggedIn));
      case TSimMode::ResultMinus2: return wrapped(Answer(-2, "数据错误"));
      case TSimMode::Result1: return wrapped(Answer(1, "数据校验失败"));
      case TSimMode::Result3: return wrapped(Answer(3, "其他"));
      case TSimMode::NotLoggedIn: return wrapped(Answer(1, kNotLoggedIn));
      // Reports success without a Msg member, yet no pushed rows are kept.
      case TSimMode::NoMsg: {
        TJson answer = TJson::Object();
        answer.Add("Result", TJson::Number("0"));
        return wrapped(answer);
      }
      default: return wrapped(Handle(request));
    }
  }
};

TPlatformSim::TPlatformSim(TSimOptions options) : FImpl(std::make_unique<TImpl>(std::move(options))) {}

// Stop must run before the members go, since destroying a thread that is still joinable ends the
// process.
TPlatformSim::~TPlatformSim() { Stop(); }

// Zero until Start has succeeded, then the port really bound.
uint16_t TPlatformSim::Port() const { return FImpl->Port; }

void TPlatformSim::Start() {
  TImpl& s = *FImpl;
  boost::system::error_code ec;
  // make_address takes numeric addresses and resolves no names, so "localhost" is refused here as
  // well.
  const auto address = net::ip::make_address(s.Options.Address, ec);
  if (ec || !address.is_loopback()) throw std::runtime_error("platform-sim listens on a loopback address only, not '" + s.Options.Address + "'");
  const tcp::endpoint endpoint(address, s.Options.Port);
  s.Acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if the one before succeeded, so ec still holds the first failure when the
  // message is built.
  if (!ec) s.Acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) s.Acceptor.bind(endpoint, ec);
  if (!ec) s.Acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) throw std::runtime_error("cannot listen on " + s.Options.Address + ":" + std::to_string(s.Options.Port) + ": " + ec.message());
  // Read back from the socket because port 0 in the options lets the system choose one. It is
  // stored before Start returns, so callers can connect right away.
  s.Port = s.Acceptor.local_endpoint().port();
  s.AcceptThread = std::thread([&s] { s.AcceptLoop(); });
}

void TPlatformSim::Stop() {
  TImpl& s = *FImpl;
  // The thread is tested first, so a Stop without a successful Start leaves the flag alone. The
  // exchange lets a single caller go on.
  if (!s.AcceptThread.joinable() || s.Stopping.exchange(true)) return;
  s.Wake.notify_all();
  {
    // A connection of our own wakes the blocked accept.
    boost::system::error_code ec;
    net::io_context io;
    tcp::socket waker(io);
    waker.connect(tcp::endpoint(net::ip::make_address(s.Options.Address), s.Port), ec);
  }
  // The accepting thread must be gone before the connections are collected; otherwise it could add
  // one that nobody joins.
  s.AcceptThread.join();
  boost::system::error_code ec;
  s.Acceptor.close(ec);
  std::vector<TImpl::TConnection> connections;
  {
    std::lock_guard<std::mutex> guard(s.Lock);
    for (auto& c : s.Connections) {
      // Ends a read that is waiting for the client's next request. Finished connections have
      // closed their sockets already.
      if (!c.Done->load()) c.Socket->shutdown(tcp::socket::shutdown_both, ec);
    }
    // The list is moved out so that the joins below run without Lock, which the connection threads
    // may need in order to finish.
    connections.swap(s.Connections);
  }
  // A thread that had tested the flag but was not yet waiting could miss the first call. Having
  // held Lock since, Stop knows it is waiting by now or will see the flag.
  s.Wake.notify_all();
  for (auto& c : connections) c.Thread.join();
}

// Rules queue up behind those already set: two rules for one operation with counts 1 and 2 shape
// its first request by the one and the next two by the other.
void TPlatformSim::Misbehave(const std::string& op, TSimMode mode, int count, std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> guard(FImpl->Lock);
  FImpl->Rules.push_back(TImpl::TRule{op, mode, count, delay});
}

// Poisons and busy times stay; only the rules go.
void TPlatformSim::ClearMisbehaviour() {
  std::lock_guard<std::mutex> guard(FImpl->Lock);
  FImpl->Rules.clear();
}

void TPlatformSim::Busy(const std::string& op, std::chrono::seconds seconds) {
  std::lock_guard<std::mutex> guard(FImpl->Lock);
  FImpl->BusyUntil[op] = std::chrono::steady_clock::now() + seconds;
}

// Applies to batches handled from now on; rows already kept are not removed.
void TPlatformSim::Poison(const std::string& op, std::vector<std::pair<std::string, std::string>> match) {
  std::lock_guard<std::mutex> guard(FImpl->Lock);
  FImpl->Poisons.push_back(TImpl::TPoison{op, std::move(match)});
}

void TPlatformSim::ClearPoison() {
  std::lock_guard<std::mutex> guard(FImpl->Lock);
  FImpl->Poisons.clear();
}

// A client's next call with its old token is refused, and it must log in again; kept rows are
// untouched.
void TPlatformSim::ExpireTokens() {
  std::lock_guard<std::mutex> guard(FImpl->Lock);
  FImpl->Tokens.clear();
}

// Returns a copy made under the lock, so the caller can go through it while new requests arrive.
std::vector<TSimRequest> TPlatformSim::Requests() const {
  std::lock_guard<std::mutex> guard(FImpl->Lock);
  return FImpl->Requests;
}

// Uses find rather than the index operator, so asking for an operation without rows adds no empty
// entry to the statistics.
std::vector<TJson> TPlatformSim::Rows(const std::string& op) const {
  std::lock_guard<std::mutex> guard(FImpl->Lock);
  const auto it = FImpl->Rows.find(op);
  return it == FImpl->Rows.end() ? std::vector<TJson>() : it->second;
}

}  // namespace vestrel::sim
