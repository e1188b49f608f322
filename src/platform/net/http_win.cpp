// WinHTTP behind the HTTP interface: the system's certificate store, and one time limit for the
// whole exchange, which WinHTTP does not have (its timers restart with every phase and packet, so
// a server sending a byte now and then keeps a call alive for ever). Requests therefore run in
// WinHTTP's asynchronous mode: each step is started, then waited for until the deadline, and a
// step still under way at the deadline is cancelled by closing the request handle.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include <fmt/format.h>

#include "platform/handle_win.hpp"
#include "base/log.hpp"
#include "platform/net/http.hpp"
#include "platform/net/http_machine_proxy_win.hpp"
#include "platform/net/http_proxy.hpp"
#include "platform/override.hpp"
#include "platform/utf16_win.hpp"

namespace bc::platform {
namespace {

// A WinHTTP session, connection or request.
struct InternetHandleTraits {
  using type = HINTERNET;
  static HINTERNET empty() { return nullptr; }
  static bool live(HINTERNET h) { return h != nullptr; }
  static void close(HINTERNET h) { WinHttpCloseHandle(h); }
};
using InternetHandle = UniqueHandle<InternetHandleTraits>;

class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit) : end_(std::chrono::steady_clock::now() + limit) {}
  // Whole milliseconds left, at least 1; none once passed.
  std::optional<DWORD> left() const {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now()).count();
    if (ms <= 0) return std::nullopt;
    return static_cast<DWORD>(std::min<long long>(ms, INT_MAX));
  }

 private:
  std::chrono::steady_clock::time_point end_;
};

// What one request shares with WinHTTP's callback. WinHTTP may still call back after perform()
// has given up at the deadline (cancelling is not instant, and Wine finishes a step under way
// before it lets go), so the state has two owners: perform() and the request handle, whose last
// callback (HANDLE_CLOSING) drops the handle's share. The request body and the read buffer live
// here for the same reason: a step cut off by the deadline may still use them.
class Exchange {
 public:
  static Exchange* make() { return new Exchange; }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  void retain() { refs_.fetch_add(1); }
  void release() {
    if (refs_.fetch_sub(1) == 1) delete this;
  }

  // Before a step starts.
  void arm() {
    error_ = 0;
    bytes_ = 0;
    ResetEvent(done_.get());
  }
  // From the callback, when the step has ended.
  void finish(DWORD error, DWORD bytes) {
    error_ = error;
    bytes_ = bytes;
    SetEvent(done_.get());
  }
  // False when the deadline comes first.
  bool wait(const Deadline& deadline) const {
    std::optional<DWORD> ms = deadline.left();
    return ms && WaitForSingleObject(done_.get(), *ms) == WAIT_OBJECT_0;
  }
  bool ready() const { return done_.valid(); }
  // The step's outcome; read only after wait() said it ended (the event orders the writes).
  DWORD error() const { return error_; }
  DWORD bytes() const { return bytes_; }

  std::string sent;
  static constexpr DWORD kBufferSize = 64 * 1024;
  char buffer[kBufferSize];

 private:
  Exchange() : done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Exchange() = default;

  std::atomic<int> refs_{1};
  Handle done_;
  DWORD error_ = 0;
  DWORD bytes_ = 0;
};

// perform()'s share of an Exchange.
class ExchangeRef {
 public:
  ExchangeRef() : x_(Exchange::make()) {}
  ~ExchangeRef() { x_->release(); }
  ExchangeRef(const ExchangeRef&) = delete;
  ExchangeRef& operator=(const ExchangeRef&) = delete;
  Exchange* operator->() const { return x_; }
  Exchange* get() const { return x_; }

 private:
  Exchange* x_;
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  auto* x = reinterpret_cast<Exchange*>(context);
  if (!x) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: x->finish(0, 0); break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: x->finish(0, length); break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      DWORD error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      x->finish(error ? error : ERROR_WINHTTP_INTERNAL_ERROR, 0);
      break;
    }
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: x->release(); break;
    default: break;
  }
}

Failure classify(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT: return Failure::Timeout;
    case ERROR_WINHTTP_CANNOT_CONNECT: return Failure::Connect;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return Failure::Resolve;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE: return Failure::Tls;
    default: return Failure::Other;
  }
}

// The Content-Length the answer announces, when it has a plain decimal one; a number too long
// for 64 bits counts as the largest.
std::optional<unsigned long long> announcedLength(HINTERNET request) {
  wchar_t text[32];
  DWORD size = sizeof text;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                           WINHTTP_NO_HEADER_INDEX))
    return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? std::optional(ULLONG_MAX) : std::nullopt;
  std::wstring_view digits(text, size / sizeof(wchar_t));
  if (digits.empty()) return std::nullopt;
  unsigned long long n = 0;
  for (wchar_t c : digits) {
    if (c < L'0' || c > L'9') return std::nullopt;
    if (n > (ULLONG_MAX - 9) / 10) return ULLONG_MAX;
    n = n * 10 + static_cast<unsigned>(c - L'0');
  }
  return n;
}

// WinHTTP names a proxy "host:port", without a scheme.
std::wstring proxyName(const Url& proxy) {
  std::string host = proxy.host.find(':') == std::string::npos ? proxy.host : "[" + proxy.host + "]";
  return widen(host + ":" + std::to_string(proxy.port));
}

// How a request reaches the server, and who named its proxy.
struct Path {
  enum class Via { Automatic, Direct, Named };
  Via via = Via::Automatic;
  ProxySource source = ProxySource::Discovered;
  std::wstring proxy, bypass;  // for Named, in WinHTTP's list form
};

Path machinePath(const Url& url) {
  MachineProxy m = machineProxyFor(url);
  if (m.direct) return {Path::Via::Direct, m.source, {}, {}};
  if (!m.proxy.empty()) return {Path::Via::Named, m.source, m.proxy, m.bypass};
  return {};
}

// A session along the path. Automatic: WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WinHTTP's own choice
// (its setting, the Internet settings, WPAD), what is left once the administrator's settings
// named nothing. The automatic type exists from Windows 8.1; before it WinHttpOpen refuses it,
// and the `netsh` setting alone (DEFAULT_PROXY) serves.
InternetHandle openSession(const std::string& agent, const Path& path) {
  std::wstring ua = widen(agent);
  const wchar_t* uaName = ua.empty() ? nullptr : ua.c_str();
  if (path.via == Path::Via::Named)
    return InternetHandle(WinHttpOpen(uaName, WINHTTP_ACCESS_TYPE_NAMED_PROXY, path.proxy.c_str(),
                                      path.bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : path.bypass.c_str(),
                                      WINHTTP_FLAG_ASYNC));
  if (path.via == Path::Via::Direct)
    return InternetHandle(WinHttpOpen(uaName, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  HINTERNET session = WinHttpOpen(uaName, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (!session && GetLastError() == ERROR_INVALID_PARAMETER)
    session = WinHttpOpen(uaName, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                          WINHTTP_FLAG_ASYNC);
  return InternetHandle(session);
}

// The shared client: one session per path and agent name, kept for the process's life, so
// WinHTTP keeps their idle connections.
class SharedSessions {
 public:
  HINTERNET get(const std::string& agent, const Path& path) {
    std::lock_guard lock(mu_);
    InternetHandle& s = sessions_[{agent, path.via, path.proxy, path.bypass}];
    if (!s) {
      s = openSession(agent, path);
      DWORD protocols = WINHTTP_PROTOCOL_FLAG_HTTP2;  // refused by older systems: HTTP/1.1 then
      if (s) WinHttpSetOption(s.get(), WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &protocols, sizeof protocols);
    }
    return s.get();
  }

 private:
  std::mutex mu_;
  std::map<std::tuple<std::string, Path::Via, std::wstring, std::wstring>, InternetHandle> sessions_;
};

// After a proxy's 407: hands WinHTTP the machine's own credentials for the proxy (Negotiate,
// else NTLM; no user name and no password mean the logged-on account's, for a service the
// computer account). False when the proxy offers neither: the agent has no other credentials.
bool answerProxy(HINTERNET request) {
  DWORD supported = 0, first = 0, target = 0;
  if (!WinHttpQueryAuthSchemes(request, &supported, &first, &target) || target != WINHTTP_AUTH_TARGET_PROXY)
    return false;
  DWORD scheme = (supported & WINHTTP_AUTH_SCHEME_NEGOTIATE) ? WINHTTP_AUTH_SCHEME_NEGOTIATE
                 : (supported & WINHTTP_AUTH_SCHEME_NTLM)    ? WINHTTP_AUTH_SCHEME_NTLM
                                                             : 0;
  return scheme && WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, scheme, nullptr, nullptr, nullptr);
}

class WinHttp : public Http {
 public:
  Result<HttpResponse> perform(const HttpRequest& request) override {
    Deadline deadline(request.timeLimit);
    auto fail = [&](DWORD code) {
      Failure f = deadline.left() ? classify(code) : Failure::Timeout;
      return transportError(request, f, fmt::format("WinHTTP error {}", code));
    };
    auto timedOut = [&] { return transportError(request, Failure::Timeout, "cut off at the deadline"); };
    auto tooLarge = [&] {
      return transportError(request, Failure::TooLarge, fmt::format("body over {} bytes", kMaxAnswerBytes));
    };

    ExchangeRef x;
    if (!x->ready()) return fail(GetLastError());

    InternetHandle own;
    HINTERNET session = nullptr;
    Path path;
    if (request.connection == Connection::Own) {
      path = machinePath(request.url);
      own = openSession(request.userAgent, path);
      session = own.get();
    } else {
      auto route = proxyFor(request.url);
      if (!route) return transportError(request, Failure::Other, route.error().message());
      if (route->kind == ProxyRoute::Kind::Named)
        path = {Path::Via::Named, ProxySource::Environment, proxyName(route->proxy), {}};
      else if (route->kind == ProxyRoute::Kind::Direct)
        path = {Path::Via::Direct, ProxySource::Environment, {}, {}};
      else
        path = machinePath(request.url);
      session = shared_.get(request.userAgent, path);
    }
    const bool mayAnswer = answersWithMachineCredentials(path.source);
    if (!session) return fail(GetLastError());

    InternetHandle connection(WinHttpConnect(session, widen(request.url.host).c_str(), request.url.port, 0));
    if (!connection) return fail(GetLastError());
    // Declared after the exchange and the connection: closed first, on every path, which is
    // what cancels a step still under way.
    InternetHandle req(WinHttpOpenRequest(connection.get(), widen(methodName(request.method)).c_str(),
                                          widen(request.url.target).c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES, request.url.secure ? WINHTTP_FLAG_SECURE : 0));
    if (!req) return fail(GetLastError());
    DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(req.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    // Nor may WinHTTP log on to a proxy nobody named by itself.
    DWORD autologon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    if (!mayAnswer && !WinHttpSetOption(req.get(), WINHTTP_OPTION_AUTOLOGON_POLICY, &autologon, sizeof autologon))
      return fail(GetLastError());

    // The handle takes its share of the exchange once the callback that drops it is in place.
    auto context = reinterpret_cast<DWORD_PTR>(x.get());
    if (!WinHttpSetOption(req.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context))
      return fail(GetLastError());
    if (WinHttpSetStatusCallback(req.get(), &onStatus,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK)
      return fail(GetLastError());
    x->retain();

    // WinHTTP's own timers, the whole limit each, only free its worker threads from a call the
    // deadline has already ended; the answer's wait needs its own option.
    DWORD all = deadline.left().value_or(1);
    WinHttpSetTimeouts(req.get(), static_cast<int>(all), static_cast<int>(all), static_cast<int>(all),
                       static_cast<int>(all));
    WinHttpSetOption(req.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &all, sizeof all);

    std::wstring headers;
    for (const auto& [name, value] : request.headers) headers += widen(name + ": " + value + "\r\n");
    if (!headers.empty() && !WinHttpAddRequestHeaders(req.get(), headers.c_str(), static_cast<DWORD>(-1),
                                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
      return fail(GetLastError());

    // Starts one step and waits for its end; nothing when it succeeded.
    auto step = [&](auto start) -> std::optional<Error> {
      x->arm();
      if (!start()) return fail(GetLastError());
      if (!x->wait(deadline)) return timedOut();
      if (x->error()) return fail(x->error());
      return std::nullopt;
    };

    if (request.body) x->sent = *request.body;
    DWORD length = static_cast<DWORD>(x->sent.size());
    HttpResponse response;
    // A proxy's 407 is answered once, when an administrator named the proxy; the answer to the
    // second attempt stands.
    for (bool answered = false;;) {
      if (auto e = step([&] {
            return WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                      request.body ? x->sent.data() : WINHTTP_NO_REQUEST_DATA, length, length, context);
          }))
        return *e;
      if (auto e = step([&] { return WinHttpReceiveResponse(req.get(), nullptr); })) return *e;

      DWORD status = 0, size = sizeof status;
      if (!WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return fail(GetLastError());
      response.status = static_cast<int>(status);
      if (status != HTTP_STATUS_PROXY_AUTH_REQ || answered) break;
      if (!mayAnswer) {
        if (auto line = unanswered_.line()) BC_LOG("{}", *line);
        break;
      }
      if (!answerProxy(req.get())) break;
      answered = true;
    }
    if (!request.readBody) return response;

    if (auto announced = announcedLength(req.get()); announced && *announced > kMaxAnswerBytes) return tooLarge();
    for (;;) {
      if (auto e = step([&] { return WinHttpReadData(req.get(), x->buffer, Exchange::kBufferSize, nullptr); }))
        return *e;
      DWORD got = x->bytes();
      if (got == 0) break;
      if (got > kMaxAnswerBytes - response.body.size()) return tooLarge();
      response.body.append(x->buffer, got);
    }
    return response;
  }

 private:
  SharedSessions shared_;
  UnansweredProxyNotice unanswered_;
};

}  // namespace

Http& http() { return active<Http, WinHttp>(); }

}  // namespace bc::platform
