#include "net/TlsChannel.h"

#include <atomic>
#include <map>
#include <condition_variable>
#include <exception>
#include <optional>
#include <thread>
#include <cstdio>
#include <mutex>

#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include "os/CodePage.h"
#include "os/ExePath.h"
#include "os/ReadFile.h"

namespace vestrel {

// Windows' own TLS (Schannel) through WinHTTP, verified against the machine's certificate stores by
// the chain engine Windows itself uses: a service running as LocalSystem trusts what the machine
// trusts, and nothing is copied into the program. The extra anchors of "[Network] CaFile" are
// checked by the program itself before the request goes out (WinHTTP takes no anchors of a
// caller's own).
class TTlsContext {
 public:
  HCERTSTORE Extra = nullptr;  // the CaFile's certificates; null without one

  ~TTlsContext() {
    for (auto& [proxy, session] : Sessions) WinHttpCloseHandle(session);
    if (Extra) CertCloseStore(Extra, 0);
  }

  // The WinHTTP session of a route: straight ("") or through the proxy at host:port. A proxy is
  // a session's own setting: not every WinHTTP takes one given to a request alone (Wine's ignores
  // it). Kept for the program's life, with what WinHTTP keeps in it (the TLS sessions).
  HINTERNET SessionFor(const std::string& proxy);

 private:
  std::mutex Lock;
  std::map<std::string, HINTERNET> Sessions;
};

HINTERNET TTlsContext::SessionFor(const std::string& proxy) {
  std::lock_guard guard(Lock);
  HINTERNET& session = Sessions[proxy];
  if (session) return session;
  const std::wstring name = Utf8ToWide(proxy);
  session = proxy.empty() ? WinHttpOpen(L"VestrelAutoService", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                        WINHTTP_NO_PROXY_BYPASS, 0)
                          : WinHttpOpen(L"VestrelAutoService", WINHTTP_ACCESS_TYPE_NAMED_PROXY, name.c_str(),
                                        WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) {
    Sessions.erase(proxy);
    throw ETransportError(TTransportFailure::Tls, "WinHTTP cannot be opened (error " + std::to_string(GetLastError()) + ")");
  }
  // TLS 1.2 and 1.3; Windows 7 and Server 2008 R2 offer 1.2 only when asked (and know no 1.3).
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  return session;
}

namespace {

struct THandle {
  HINTERNET Handle = nullptr;
  ~THandle() {
    if (Handle) WinHttpCloseHandle(Handle);
  }
};

// What one request's status callback saw: the TLS failure flags, whether the request was about to
// go out (the handshake was over), and why the program's own check refused the server.
struct TCallState {
  TTlsContext* Context = nullptr;
  std::wstring Host;
  DWORD SecureFailure = 0;
  bool Connected = false;  // to the server or the proxy
  bool HandshakeDone = false;
  std::string Refused;
  std::atomic<HINTERNET> Request{nullptr};  // closed by a cancel or by the check; then null
};

void CloseOnce(TCallState& state) {
  if (HINTERNET request = state.Request.exchange(nullptr)) WinHttpCloseHandle(request);
}

std::string SecureFailureText(DWORD flags) {
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) return "certificate has expired or is not yet valid";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return "hostname mismatch";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return "unable to get local issuer certificate (the issuer is not trusted)";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return "certificate revoked";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED) return "the certificate's revocation could not be checked";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE) return "the certificate is not for a server";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) return "the certificate is invalid";
  return "";
}

std::string ChainErrorText(DWORD error) {
  switch (error) {
    case static_cast<DWORD>(CERT_E_EXPIRED): return "certificate has expired or is not yet valid";
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH): return "hostname mismatch";
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
    case static_cast<DWORD>(CERT_E_CHAINING): return "unable to get local issuer certificate (the issuer is not trusted)";
    case static_cast<DWORD>(CRYPT_E_REVOKED): return "certificate revoked";
    case static_cast<DWORD>(CERT_E_WRONG_USAGE): return "the certificate is not for a server";
    default: return "the certificate chain was refused (error 0x" + [error] {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(error));
      return std::string(hex);
    }() + ")";
  }
}

// The server's certificate checked as the system checks it, an anchor of the CaFile counting as a
// trusted root. "" when it passes, else why not.
std::string CheckWithExtraAnchors(TCallState& state, HINTERNET request) {
  PCCERT_CONTEXT cert = nullptr;
  DWORD size = sizeof cert;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) || !cert) {
    return "the server showed no certificate";
  }
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  std::string refused;
  // The intermediate certificates the server sent are in its certificate's store; the extra anchors
  // are offered too, so a chain can end in one of them.
  HCERTSTORE stores = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
  if (stores) {
    CertAddStoreToCollection(stores, cert->hCertStore, 0, 0);
    CertAddStoreToCollection(stores, state.Context->Extra, 0, 0);
  }
  if (!CertGetCertificateChain(HCCE_LOCAL_MACHINE, cert, nullptr, stores, &para, 0, nullptr, &chain) || !chain) {
    refused = "the certificate chain could not be built";
  } else {
    DWORD ignore = 0;
    DWORD errors = chain->TrustStatus.dwErrorStatus;
    if (errors & CERT_TRUST_IS_UNTRUSTED_ROOT) {
      const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
      PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
      PCCERT_CONTEXT ours = CertFindCertificateInStore(state.Context->Extra, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr);
      if (ours) {
        ignore = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
        errors &= ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
        CertFreeCertificateContext(ours);
      }
    }
    // The chain's own verdict first: a policy check of some systems lets a chain that ends in no
    // root at all pass. Revocation was not asked for, so its "unknown" says nothing.
    errors &= ~static_cast<DWORD>(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
    if (errors & CERT_TRUST_IS_NOT_TIME_VALID) refused = "certificate has expired or is not yet valid";
    else if (errors & CERT_TRUST_IS_REVOKED) refused = "certificate revoked";
    else if (errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) refused = "the certificate is not for a server";
    else if (errors & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) refused = "unable to get local issuer certificate (the issuer is not trusted)";
    else if (errors != 0) refused = "the certificate chain was refused (trust status 0x" + std::to_string(errors) + ")";
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = ignore;
    ssl.pwszServerName = const_cast<wchar_t*>(state.Host.c_str());
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!refused.empty()) {
    } else if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
      refused = "the certificate chain could not be checked";
    } else if (status.dwError != 0) {
      refused = ChainErrorText(status.dwError);
    }
    CertFreeCertificateChain(chain);
  }
  if (stores) CertCloseStore(stores, 0);
  CertFreeCertificateContext(cert);
  return refused;
}

void CALLBACK OnStatus(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID info, DWORD infoLength) {
  auto* state = reinterpret_cast<TCallState*>(context);
  if (!state) return;
  if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && info && infoLength >= sizeof(DWORD)) {
    state->SecureFailure = *static_cast<DWORD*>(info);
  } else if (status == WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER) {
    state->Connected = true;
  } else if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST && state->Refused.empty()) {
    PCCERT_CONTEXT cert = nullptr;
    DWORD size = sizeof cert;
    const bool secured = WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) && cert;
    if (cert) CertFreeCertificateContext(cert);
    if (!secured) return;  // a proxy's CONNECT goes out before the handshake
    state->HandshakeDone = true;
    if (state->Context->Extra) {
      // After the handshake, before a byte of the request: the last moment a refusal keeps the
      // request (its body, a robot's key in its address) from a server that is not verified.
      // Every send is checked, whatever connection it goes on.
      state->Refused = CheckWithExtraAnchors(*state, request);
      if (!state->Refused.empty()) CloseOnce(*state);
    }
  }
}

std::wstring HeaderText(const TOutgoingRequest& request) {
  std::string text;
  for (const auto& [name, value] : request.Headers) text += name + ": " + value + "\r\n";
  return Utf8ToWide(text);
}

std::string QueryHeader(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return "";
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size, WINHTTP_NO_HEADER_INDEX)) return "";
  value.resize(size / sizeof(wchar_t));
  return WideToUtf8(value);
}

std::string NameText(const CERT_NAME_BLOB& name) {
  wchar_t text[1024];
  const DWORD n = CertNameToStrW(X509_ASN_ENCODING, const_cast<CERT_NAME_BLOB*>(&name),
                                 CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_NO_QUOTING_FLAG, text, 1024);
  return n > 1 ? WideToUtf8(std::wstring(text, n - 1)) : "";
}

TTlsSeen SeenOf(HINTERNET request) {
  TTlsSeen seen;
  seen.Version = "TLS";  // WinHTTP names no version on every Windows this program runs on
  PCCERT_CONTEXT cert = nullptr;
  DWORD size = sizeof cert;
  if (WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) && cert) {
    seen.Subject = NameText(cert->pCertInfo->Subject);
    seen.Issuer = NameText(cert->pCertInfo->Issuer);
    const FILETIME end = cert->pCertInfo->NotAfter;
    const uint64_t ticks = (static_cast<uint64_t>(end.dwHighDateTime) << 32) | end.dwLowDateTime;
    seen.NotAfter = static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
    CertFreeCertificateContext(cert);
  }
  return seen;
}

[[noreturn]] void ThrowFailure(DWORD error, const TCallState& state, const TNetRoute& route, const std::string& where,
                               THttpCancel& cancel) {
  if (cancel.Cancelled()) throw ECallCancelled(kHttpCancelled);
  if (!state.Refused.empty()) throw ETransportError(TTransportFailure::Tls, "the certificate of " + where + " was refused: " + state.Refused);
  const std::string secure = SecureFailureText(state.SecureFailure);
  switch (error) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      if (!secure.empty()) throw ETransportError(TTransportFailure::Tls, "the certificate of " + where + " was refused: " + secure);
      throw ETransportError(TTransportFailure::Tls, "no TLS session with " + where + ": the system's TLS refused it (error " +
                                                        std::to_string(error) + ")");
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      if (!secure.empty()) throw ETransportError(TTransportFailure::Tls, "the certificate of " + where + " was refused: " + secure);
      // Some systems' TLS says no more than this for a certificate it refused, too.
      throw ETransportError(TTransportFailure::Tls, "no TLS session with " + where +
                                                        ": the system's TLS refused the server (its certificate, or no TLS 1.2 or later)");
    default: break;
  }
  std::string text;
  TTransportFailure kind = TTransportFailure::Socket;
  int code = 0;
  switch (error) {
    case ERROR_WINHTTP_CANNOT_CONNECT: code = 10061; text = "Socket Error # 10061 Connection refused."; break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: code = 11001; text = "Socket Error # 11001 Host not found."; break;
    case ERROR_WINHTTP_TIMEOUT:
      if (!state.Connected) {
        kind = TTransportFailure::TimedOut;
        text = "Connect timed out.";
      } else if (!state.HandshakeDone) {
        kind = TTransportFailure::Tls;
        text = "no TLS session with " + where + ": the handshake timed out";
      } else {
        kind = TTransportFailure::TimedOut;
        text = "Read timed out.";
      }
      break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      if (state.Connected && !state.HandshakeDone) {
        kind = TTransportFailure::Tls;
        text = "no TLS session with " + where + ": the server closed the connection";
      } else {
        code = 10054;
        text = "Socket Error # 10054 Connection reset by peer.";
      }
      break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: kind = TTransportFailure::Protocol; text = "HTTP error: the answer is no HTTP."; break;
    default: kind = TTransportFailure::Protocol; text = "HTTP error: WinHTTP error " + std::to_string(error) + "."; break;
  }
  if (!route.Direct && (error == ERROR_WINHTTP_CANNOT_CONNECT || error == ERROR_WINHTTP_NAME_NOT_RESOLVED)) {
    throw ETransportError(TTransportFailure::Proxy, "the proxy " + route.Proxy.Shown() + " cannot be reached: " + text);
  }
  throw ETransportError(kind, text, code);
}

// The certificates of a PEM file, in a memory store.
HCERTSTORE ReadAnchors(const std::string& caFile) {
  const auto file = TReadFile::Open(Utf8ToPath(caFile));
  if (!file) throw ETransportError(TTransportFailure::Tls, "[Network] CaFile " + caFile + " cannot be read");
  std::string text;
  char buffer[8192];
  for (long long n; (n = file->Read(buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (!store) throw ETransportError(TTransportFailure::Tls, "no certificate store for [Network] CaFile");
  int added = 0;
  const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
  for (size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at)) {
    const size_t stop = text.find(end, at);
    if (stop == std::string::npos) break;
    const std::string block = text.substr(at, stop + end.size() - at);
    at = stop + end.size();
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) continue;
    std::string der(size, '\0');
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                              reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr)) {
      continue;
    }
    if (CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size,
                                         CERT_STORE_ADD_ALWAYS, nullptr)) {
      ++added;
    }
  }
  if (added == 0) {
    CertCloseStore(store, 0);
    throw ETransportError(TTransportFailure::Tls, "[Network] CaFile " + caFile + " cannot be read as PEM certificates");
  }
  return store;
}

}  // namespace

std::shared_ptr<TTlsContext> MakeTlsContext(const std::string& caFile) {
  auto context = std::make_shared<TTlsContext>();
  if (!caFile.empty()) context->Extra = ReadAnchors(caFile);
  context->SessionFor("");  // a system without WinHTTP says so at the first call
  return context;
}

namespace {

// One request through WinHTTP, its server verified as above.
TOutgoingAnswer Run(TTlsContext& context, const TOutgoingRequest& request, const TNetRoute& route, THttpCancel& cancel) {
  const TUrl& url = request.Url;
  const std::string where = url.Authority();
  TCallState state;
  state.Context = &context;
  state.Host = Utf8ToWide(url.Host);
  HINTERNET session = context.SessionFor(route.Direct ? "" : route.Proxy.Authority());
  THandle connect{WinHttpConnect(session, state.Host.c_str(), url.Port, 0)};
  if (!connect.Handle) ThrowFailure(GetLastError(), state, route, where, cancel);
  const std::wstring method = Utf8ToWide(request.Method);
  const std::wstring target = Utf8ToWide(url.Target);
  HINTERNET opened = WinHttpOpenRequest(connect.Handle, method.c_str(), target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE | WINHTTP_FLAG_ESCAPE_DISABLE);
  if (!opened) ThrowFailure(GetLastError(), state, route, where, cancel);
  state.Request = opened;
  struct TCloser {
    TCallState& State;
    ~TCloser() { CloseOnce(State); }
  } closer{state};
  const THttpCancel::TScope scope(cancel, [&state] { CloseOnce(state); });
  if (cancel.Cancelled()) throw ECallCancelled(kHttpCancelled);  // the handle is closed already

  const int connectMs = request.ConnectTimeout ? static_cast<int>(request.ConnectTimeout->count()) : 60000;
  const int readMs = static_cast<int>(request.ReadTimeout.count());
  WinHttpSetTimeouts(opened, connectMs, connectMs, readMs, readMs);
  DWORD_PTR self = reinterpret_cast<DWORD_PTR>(&state);
  WinHttpSetOption(opened, WINHTTP_OPTION_CONTEXT_VALUE, &self, sizeof self);
  WinHttpSetStatusCallback(opened, OnStatus,
                           WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_SEND_REQUEST |
                               WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER,
                           0);
  // Redirects are not followed, as on every system: the answer is the caller's to judge.
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(opened, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  if (context.Extra) {
    // WinHTTP takes no anchors of the program's own: it lets an unknown issuer pass, and the
    // program's own check decides before the request goes out.
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    WinHttpSetOption(opened, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
  }
  const std::wstring headers = HeaderText(request);
  const DWORD length = static_cast<DWORD>(request.Body.size());
  TOutgoingAnswer answer;
  const std::wstring user = Utf8ToWide(route.Proxy.User());
  const std::wstring password = Utf8ToWide(route.Proxy.Password());
  if (!route.Direct && !route.Proxy.UserInfo.empty()) {
    // Given before the first try, so the tunnel's CONNECT carries it: not every WinHTTP answers a
    // proxy's 407 to a CONNECT with the 407 (Wine's goes on into the handshake).
    WinHttpSetCredentials(opened, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC, user.c_str(), password.c_str(), nullptr);
  }
  // A proxy that still asks for its login with a 407 is given it for the scheme it names, and the
  // request sent once more.
  for (bool loginGiven = false;; loginGiven = true) {
    if (!WinHttpSendRequest(opened, headers.c_str(), static_cast<DWORD>(-1L),
                            length ? const_cast<char*>(request.Body.data()) : WINHTTP_NO_REQUEST_DATA, length, length, 0) ||
        !WinHttpReceiveResponse(opened, nullptr)) {
      ThrowFailure(GetLastError(), state, route, where, cancel);
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    WinHttpQueryHeaders(opened, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, &status,
                        &size, WINHTTP_NO_HEADER_INDEX);
    answer.Status = static_cast<int>(status);
    if (answer.Status != 407 || route.Direct || route.Proxy.UserInfo.empty() || loginGiven) break;
    DWORD schemes = 0, first = 0, target = 0;
    if (!WinHttpQueryAuthSchemes(opened, &schemes, &first, &target) || !(schemes & WINHTTP_AUTH_SCHEME_BASIC)) break;
    if (!WinHttpSetCredentials(opened, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC, user.c_str(), password.c_str(),
                               nullptr)) {
      break;
    }
  }
  answer.Reason = QueryHeader(opened, WINHTTP_QUERY_STATUS_TEXT);
  // An answer with no handshake before it, on an https call through a proxy, is the proxy's own:
  // it refused the tunnel (407 its login, 403, 502).
  if (!route.Direct && !state.HandshakeDone) {
    std::string said = "HTTP " + std::to_string(answer.Status) + " " + answer.Reason;
    if (answer.Status == 407) said += route.Proxy.UserInfo.empty() ? ": the proxy wants a login" : ": the proxy refused the login";
    throw ETransportError(TTransportFailure::Proxy, "the proxy " + route.Proxy.Shown() + " refused the tunnel to " + where + ": " + said);
  }
  answer.ContentType = QueryHeader(opened, WINHTTP_QUERY_CONTENT_TYPE);
  answer.RetryAfter = QueryHeader(opened, WINHTTP_QUERY_RETRY_AFTER);
  answer.Date = QueryHeader(opened, WINHTTP_QUERY_DATE);
  answer.Tls = SeenOf(opened);
  for (;;) {
    char buffer[16384];
    DWORD read = 0;
    if (!WinHttpReadData(opened, buffer, sizeof buffer, &read)) ThrowFailure(GetLastError(), state, route, where, cancel);
    if (read == 0) break;
    answer.Body.append(buffer, read);
    if (answer.Body.size() > request.BodyLimit) throw ETransportError(TTransportFailure::Protocol, "HTTP error: body limit exceeded.");
  }
  if (cancel.Cancelled()) throw ECallCancelled(kHttpCancelled);
  return answer;
}

}  // namespace

TOutgoingAnswer SendSecure(const std::shared_ptr<TTlsContext>& shared, const TOutgoingRequest& request,
                           const TNetRoute& route, THttpCancel& cancel, const TResolveFunction& /*WinHTTP resolves*/) {
  if (cancel.Cancelled()) throw ECallCancelled(kHttpCancelled);
  // A synchronous WinHTTP call is ended by closing its handle on Windows, but not on every system
  // that runs Windows programs (Wine's waits out its time-outs). So the call runs on a thread of its
  // own, and a cancel lets the caller go at once while it closes the handle; the thread ends with
  // the call, holding what the call needs until then.
  struct TJob {
    std::shared_ptr<TTlsContext> Context;
    TOutgoingRequest Request;
    TNetRoute Route;
    THttpCancel Inner;
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    std::optional<TOutgoingAnswer> Answer;
    std::exception_ptr Error;
  };
  auto job = std::make_shared<TJob>();
  job->Context = shared;
  job->Request = request;
  job->Route = route;
  std::thread([job] {
    try {
      if (job->Context->Extra) {
        // The program's own check runs once the handshake is over, and not every system's WinHTTP
        // keeps the request back when that check refuses the server (Wine's sends it on). So a
        // server that only the CaFile can vouch for is first asked "HEAD /", which holds nothing of
        // the caller's; the request itself goes out only when that server passed.
        TOutgoingRequest probe;
        probe.Method = std::string("HEAD");
        probe.Url = job->Request.Url;
        probe.Url.Target = std::string(1, '/');
        probe.ConnectTimeout = job->Request.ConnectTimeout;
        probe.ReadTimeout = job->Request.ReadTimeout;
        Run(*job->Context, probe, job->Route, job->Inner);
      }
      TOutgoingAnswer answer = Run(*job->Context, job->Request, job->Route, job->Inner);
      std::lock_guard guard(job->Lock);
      job->Answer = std::move(answer);
    } catch (...) {
      std::lock_guard guard(job->Lock);
      job->Error = std::current_exception();
    }
    std::lock_guard guard(job->Lock);
    job->Finished = true;
    job->Done.notify_all();
  }).detach();
  bool cancelled = false;
  {
    const THttpCancel::TScope scope(cancel, [&job, &cancelled] {
      {
        std::lock_guard guard(job->Lock);
        cancelled = true;
        job->Done.notify_all();
      }
      job->Inner.Cancel();
    });
    std::unique_lock lock(job->Lock);
    job->Done.wait(lock, [&] { return job->Finished || cancelled; });
    if (!job->Finished) throw ECallCancelled(kHttpCancelled);
  }
  if (job->Error) std::rethrow_exception(job->Error);
  return std::move(*job->Answer);
}

}  // namespace vestrel
