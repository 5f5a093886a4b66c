// platform-sim: the platform stand-in as a program of its own, for the demo and for trying the
// service by hand. See --help.

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "PlatformSim.h"

namespace {

// Turns the command line into options and rules for one simulator, runs it until a signal asks it
// to stop, and reports failures through the exit code. Arguments are read in full first: plain
// settings go straight into the options, while rule texts are queued, because they can only be
// applied to a simulator built from the finished options. The rules are then parsed and applied
// before serving starts. The signal handler and the main loop share a single flag.
std::atomic<bool> gStop{false};

// Only sets the atomic flag, since little else is allowed inside a signal handler. The loop in
// main notices it within about 100 ms and does the actual stopping.
void OnSignal(int) { gStop = true; }

// Printed as it stands and not consulted by the parser, so a new option must be added both here
// and in main. Quotes need no escaping in this raw string, but a closing parenthesis directly
// followed by a quote would end it.
const char kHelp[] = R"(platform-sim - a stand-in for the authority's platform, on a loopback port

usage: platform-sim [--port N] [--address A] [--accounts FILE] [--contracts FILE]
                    [--token-lifetime SECONDS] [--latency MIN-MAX] [--misbehave OP:MODE[:COUNT[:DELAY_MS]]]...
                    [--poison OP:MEMBER=VALUE[,MEMBER=VALUE]]... [--busy OP:SECONDS]... [--clock-offset S]

  --port N              port to listen on (default 8125; 0 picks a free one, printed at start)
  --address A           127.0.0.1 (default) or ::1; no other address is served
  --accounts FILE       JSON {"accounts":[{"loginId":"..","passWord":".."}]}; default: one account
                        loginId "plant01", passWord "secret"
  --contracts FILE      JSON array of contract objects served by GETContractList (default: none)
  --token-lifetime S    seconds a token issued by Login stays valid (default 3600)
  --latency MIN-MAX     every answer waits a random time of MIN to MAX milliseconds
  --misbehave RULE      the next COUNT requests (default 1; -1 = always) of operation OP (empty for
                        any) answer in MODE, e.g. --misbehave SynOnLine:result-1:2
  --poison RULE         refuse (Result 1) every batch of OP (empty for any push) that holds a row
                        with all these member values, e.g. --poison SynProductionInfo:DiskNumber=6
  --clock-offset S      the answers' "Date" lies S seconds after this PC's clock (negative: before)
  --busy RULE           for SECONDS from the start, OP (empty for any) answers HTTP 429 with
                        Retry-After (the seconds left) and takes nothing, e.g. --busy SynCheckData:120
  --help                this text

Operations (POST /Service/ConcreteWebSvr.assx/<op>, answers wrapped in a JSON string literal):
  Login, SynOnLine, GETContractList, SynProductionInfo, SynCheckData, SynProductionData

Modes: normal http500 http503 bare garbage nonobject empty result-1 result-2 result1 result3
       notloggedin nomsg slow close reset taken-reset

Control while running (any method):
  /sim/misbehave?op=OP&mode=MODE&count=N&delay=MS   add a rule as --misbehave does
  /sim/poison?op=OP&match=MEMBER=VALUE[,...]          refuse batches holding such a row
  /sim/busy?op=OP&seconds=S                          OP answers 429 with Retry-After for S seconds
  /sim/unpoison                                     drop every poison
  /sim/reset                                        drop every rule, poison and busy time
  /sim/expire-tokens                                make every issued token invalid
  /sim/stats                                        {"rows":{op:count},"requests":N}
)";

}  // namespace

int main(int argc, char** argv) {
  using namespace vestrel::sim;
  TSimOptions options;
  options.Accounts = {{"plant01", "secret"}};
  std::vector<std::string> rules, poisons, busy;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      // Takes the next argument and moves i past it, so the loop doesn't read it as an option:
      // with "--port 9000", i goes from 1 to 2 here and the loop continues at 3.
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
        return argv[++i];
      };
      if (arg == "--help" || arg == "-h") {
        std::cout << kHelp;
        return 0;
      } else if (arg == "--port") {
        // Checked as an int before narrowing, because 70000 cast to uint16_t would silently become
        // 4464.
        const int port = std::stoi(value());
        if (port < 0 || port > 65535) throw std::runtime_error("--port must be 0-65535");
        options.Port = static_cast<uint16_t>(port);
      } else if (arg == "--address") {
        options.Address = value();
      } else if (arg == "--accounts") {
        // Replaces the default account rather than adding to it.
        options.Accounts = LoadAccounts(value());
      } else if (arg == "--contracts") {
        options.Contracts = LoadContracts(value());
      } else if (arg == "--latency") {
        const std::string range = value();
        // "50-200" gives 50 and 200. Without a dash, "200" is used for both ends, making the wait
        // fixed.
        const size_t dash = range.find('-');
        options.LatencyMin = std::chrono::milliseconds(std::stoi(range.substr(0, dash)));
        options.LatencyMax = dash == std::string::npos ? options.LatencyMin
                                                       : std::chrono::milliseconds(std::stoi(range.substr(dash + 1)));
      } else if (arg == "--token-lifetime") {
        options.TokenLifetime = std::chrono::seconds(std::stoi(value()));
      } else if (arg == "--misbehave") {
        rules.push_back(value());
      } else if (arg == "--poison") {
        poisons.push_back(value());
      } else if (arg == "--clock-offset") {
        options.ClockOffset = std::chrono::seconds(std::stoll(value()));
      } else if (arg == "--busy") {
        busy.push_back(value());
      } else {
        throw std::runtime_error("unknown argument " + arg + " (see --help)");
      }
    }
    TPlatformSim sim(options);
    for (const std::string& poison : poisons) {
      // Splits at the first colon, so later colons stay in the match text.
      const size_t colon = poison.find(':');
      if (colon == std::string::npos) throw std::runtime_error("bad --poison " + poison + " (see --help)");
      sim.Poison(poison.substr(0, colon), ParsePoisonMatch(poison.substr(colon + 1)));
    }
    for (const std::string& rule : busy) {
      const size_t colon = rule.find(':');
      const std::string seconds = colon == std::string::npos ? "" : rule.substr(colon + 1);
      // Accepts one to six digits, at most 999999, so stoi below cannot fail. A missing colon
      // leaves the text empty and is refused here too.
      if (seconds.empty() || seconds.find_first_not_of("0123456789") != std::string::npos || seconds.size() > 6) {
        throw std::runtime_error("bad --busy " + rule + " (see --help)");
      }
      sim.Busy(rule.substr(0, colon), std::chrono::seconds(std::stoi(seconds)));
    }
    for (const std::string& rule : rules) {
      const size_t a = rule.find(':');
      // A missing colon carries npos on to the later positions. "SynOnLine:result-1:2" gives a=9,
      // b=18 and c=npos, hence count 2 and delay 0. When an end is npos, the computed length is
      // huge and substr cuts it at the end of the text.
      const size_t b = a == std::string::npos ? a : rule.find(':', a + 1);
      const size_t c = b == std::string::npos ? b : rule.find(':', b + 1);
      TSimMode mode;
      if (a == std::string::npos || !ParseSimMode(rule.substr(a + 1, b - a - 1), mode)) {
        throw std::runtime_error("bad --misbehave rule " + rule + " (see --help)");
      }
      const int count = b == std::string::npos ? 1 : std::stoi(rule.substr(b + 1, c - b - 1));
      const int delay = c == std::string::npos ? 0 : std::stoi(rule.substr(c + 1));
      sim.Misbehave(rule.substr(0, a), mode, count, std::chrono::milliseconds(delay));
    }
    sim.Start();
    // Asks the simulator for the port, since with --port 0 the real one is known only after Start.
    // endl flushes, so a script reading a pipe sees the line at once.
    std::cout << "platform-sim listening on " << options.Address << ":" << sim.Port() << std::endl;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    while (!gStop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sim.Stop();
    return 0;
  } catch (const std::exception& e) {
    // Bad arguments, unreadable files and a failed bind all end here with exit code 2.
    std::cerr << "platform-sim: " << e.what() << std::endl;
    return 2;
  }
}
