/*
 * Carries one https call over the client's own socket with OpenSSL. The path runs from connecting,
 * through a proxy's tunnel where the route has one, to the handshake and then the HTTP exchange
 * over the encrypted stream. The host check has to be set on the connection before the handshake,
 * since it is the handshake that applies it. Calls share one context, which holds the trust
 * settings and a locked table of sessions: a call looks there before its handshake and puts its
 * own session back after a complete exchange.
 */
#include "net/TlsChannel.h"

#include <ctime>
#include <map>

#include <boost/asio/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "net/HttpWire.h"

namespace vestrel {

namespace ssl = boost::asio::ssl;

class TTlsContext {
 public:
  ssl::context Context{ssl::context::tls_client};
  // Guards Sessions only; it is held for the lookup and the replacement, not during network work.
  std::mutex Lock;
  std::map<std::string, SSL_SESSION*> Sessions;  // by host:port, each held once

  ~TTlsContext() {
    for (auto& [where, session] : Sessions) SSL_SESSION_free(session);
  }
};

namespace {

// The text lives in the BIO's own memory without a closing zero, so it is copied by length before
// the BIO is freed.
std::string NameLine(const X509_NAME* name) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return {};
  // RFC 2253 order, the UTF-8 of names left as it is.
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string line(data, static_cast<size_t>(size > 0 ? size : 0));
  BIO_free(bio);
  return line;
}

TTlsSeen SeenOf(SSL* ssl) {
  TTlsSeen seen;
  seen.Version = SSL_get_version(ssl);
  seen.Resumed = SSL_session_reused(ssl) == 1;
  if (X509* cert = SSL_get1_peer_certificate(ssl)) {
    seen.Subject = NameLine(X509_get_subject_name(cert));
    seen.Issuer = NameLine(X509_get_issuer_name(cert));
    std::tm end{};
    // The certificate's time is in UTC, hence timegm and not mktime, which would apply the local
    // zone: 1 January 2030 00:00:00 gives 1893456000. A time that cannot be parsed leaves NotAfter
    // as it was.
    if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &end) == 1) seen.NotAfter = static_cast<int64_t>(timegm(&end));
    X509_free(cert);
  }
  return seen;
}

// The peer ended the connection without TLS's close_notify.
bool Truncated(const boost::system::error_code& ec) { return ec == ssl::error::stream_truncated; }

}  // namespace

std::shared_ptr<TTlsContext> MakeTlsContext(const std::string& caFile) {
  auto context = std::make_shared<TTlsContext>();
  SSL_CTX* native = context->Context.native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  boost::system::error_code ec;
  context->Context.set_default_verify_paths(ec);
  if (!caFile.empty()) {
    context->Context.load_verify_file(caFile, ec);
    if (ec) {
      throw ETransportError(TTransportFailure::Tls, "[Network] CaFile " + caFile + " cannot be read as PEM certificates: " + ec.message());
    }
  }
  context->Context.set_verify_mode(ssl::verify_peer);
  return context;
}

TOutgoingAnswer SendSecure(const std::shared_ptr<TTlsContext>& shared, const TOutgoingRequest& request, const TNetRoute& route, THttpCancel& cancel,
                       const TResolveFunction& resolve) {
  TTlsContext& context = *shared;
  const TUrl& url = request.Url;
  wire::TCall call(cancel, resolve);
  call.ConnectFor(url, route, request.ConnectTimeout);
  if (!route.Direct) call.OpenTunnel(url, route, request.ReadTimeout);

  ssl::stream<wire::beast::tcp_stream&> stream(call.Stream(), context.Context);
  SSL* native = stream.native_handle();
  boost::system::error_code notAddress;
  wire::net::ip::make_address(url.Host, notAddress);
  X509_VERIFY_PARAM* param = SSL_get0_param(native);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  const std::string where = url.Authority();
  // Without the name to check the certificate against, any trusted certificate would pass.
  const bool named = notAddress ? SSL_set_tlsext_host_name(native, url.Host.c_str()) == 1 &&
                                      X509_VERIFY_PARAM_set1_host(param, url.Host.c_str(), 0) == 1
                                : X509_VERIFY_PARAM_set1_ip_asc(param, url.Host.c_str()) == 1;
  if (!named) throw ETransportError(TTransportFailure::Tls, "no TLS session with " + where + ": its host cannot be checked against a certificate");
  {
    std::lock_guard guard(context.Lock);
    const auto kept = context.Sessions.find(where);
    // OpenSSL takes its own reference, so another call may replace the kept session while this
    // handshake still uses it.
    if (kept != context.Sessions.end()) SSL_set_session(native, kept->second);
  }

  // The stream's timer acts on asynchronous operations only, so the handshake is started as one
  // and driven by Run; one ReadTimeout covers all its round trips.
  call.Stream().expires_after(request.ReadTimeout);
  stream.async_handshake(ssl::stream_base::client, [&call](const boost::system::error_code& e) { call.Error = e; });
  call.Run();
  if (call.Error) {
    // Asked first, because a refused certificate otherwise shows only as a general handshake
    // error. It stays X509_V_OK when the failure had another cause.
    const long verify = SSL_get_verify_result(native);
    if (verify != X509_V_OK) {
      throw ETransportError(TTransportFailure::Tls, "the certificate of " + where + " was refused: " +
                                                        X509_verify_cert_error_string(verify));
    }
    if (call.Error == wire::beast::error::timeout) {
      throw ETransportError(TTransportFailure::Tls, "no TLS session with " + where + ": the handshake timed out");
    }
    const bool closed = call.Error == wire::net::error::eof || Truncated(call.Error) ||
                        call.Error == wire::net::error::connection_reset;
    throw ETransportError(TTransportFailure::Tls, "no TLS session with " + where + ": " +
                                                      (closed ? std::string("the server closed the connection") : call.Error.message()));
  }
  const TTlsSeen seen = SeenOf(native);

  wire::TRequest req = wire::WireRequest(request, false);
  TOutgoingAnswer answer = wire::Exchange(call, stream, req, request.ReadTimeout, request.BodyLimit, Truncated);
  answer.Tls = seen;
  // The exchange is complete: the session may be taken up again by the next call, though the
  // connection closes without TLS's own close (which a closing server often never answers).
  SSL_set_shutdown(native, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
  // Taken after the exchange because TLS 1.3 sends its tickets after the handshake. The reference
  // gained here passes to the map.
  if (SSL_SESSION* session = SSL_get1_session(native)) {
    std::lock_guard guard(context.Lock);
    // A new host:port starts as null, so only a replaced session is freed; of two calls to one
    // host, the later to finish stays.
    SSL_SESSION*& kept = context.Sessions[where];
    if (kept) SSL_SESSION_free(kept);
    kept = session;
  }
  boost::system::error_code ignored;
  call.Stream().socket().shutdown(wire::tcp::socket::shutdown_both, ignored);
  return answer;
}

}  // namespace vestrel
