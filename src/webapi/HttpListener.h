// The local API's listener: an IPv4 socket (and an IPv6 one where the system has IPv6) on all
// addresses, one thread per connection reading one request at a time (keep-alive), limits on
// request size and requests in flight, idle connections timed out.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "webapi/HttpTypes.h"

namespace vestrel {

// The dispatcher's answer once this many requests are in flight.
inline constexpr char kTooManyRequests[] = "Maximum number of concurrent connections exceeded.  Please try again later";

// Largest request body accepted (bytes); a larger declared body is refused before routing.
inline constexpr std::size_t kMaxRequestSize = 5242880;

struct TListenerOptions {
  // "" : every address, IPv4 and (where present) IPv6, as the program serves the plant network;
  // otherwise that one address only (tests bind "127.0.0.1").
  std::string Address;
  uint16_t Port = 7020;
  int Backlog = 200;
  int MaxInFlight = 4096;
  // Connections served at once; one more gets a 503 and is closed at once, so a flood of idle or
  // slow connections cannot take a thread each without end.
  size_t MaxConnections = 1000;
  // A connection that sends nothing (or not a whole request) for this long is closed.
  std::chrono::milliseconds IdleTimeout{60000};
  // Called by Deactivate once no request is taken any more, before the connections are closed:
  // the place to let work in flight end (slow platform calls); returns whether it did. Then the
  // requests in flight get a moment to finish (their marks), and their answers are still written.
  std::function<bool()> OnStopping;
  // Called by Deactivate after OnStopping, once answers are no longer written: the place to end
  // what is left (cancel the platform calls still in flight).
  std::function<void()> OnClosing;
  // Asked before an answer is written (unset: never): true when a stop has cut the work short, so
  // the answer is withheld and its request logged as not delivered, as once the listener closes.
  std::function<bool()> Withhold;
  // Whether a client at that address may call (unset: everyone). A refused client gets 403 as
  // soon as its request's head has arrived, before any body is read, and one log line.
  std::function<bool(const std::string& address)> AllowsClient;
};

// What the listener answers when a request is refused before routing: the body text and status.
using TRefusalRenderer = std::function<THttpResponse(int status, const std::string& message)>;

class THttpListener {
 public:
  using THandler = std::function<THttpResponse(const THttpRequest&)>;

  THttpListener(TListenerOptions options, THandler handler, TRefusalRenderer refusal);
  ~THttpListener();  // deactivates

  THttpListener(const THttpListener&) = delete;
  THttpListener& operator=(const THttpListener&) = delete;

  // Binds and starts accepting. Throws std::runtime_error naming the port when a socket cannot be
  // bound (sockets already bound are closed first).
  void Activate();
  // Stops taking connections and requests, runs OnStopping (answers finished meanwhile are
  // written), closes every open connection and waits for their threads. An answer finished after
  // that is not written (its request is logged as not delivered).
  void Deactivate();
  bool Active() const;
  // The bound port (the configured one, or the one chosen for port 0).
  uint16_t Port() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace vestrel
