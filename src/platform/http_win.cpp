// WinHTTP behind the HTTP interface: the system's certificate store, and one time limit for the
// whole exchange, which WinHTTP does not have: each phase gets the time still left.
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "platform/handle_win.hpp"
#include "platform/http.hpp"
#include "platform/http_proxy.hpp"
#include "platform/override.hpp"
#include "platform/utf16_win.hpp"

namespace bc::platform {
namespace {

class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit) : end_(std::chrono::steady_clock::now() + limit) {}
  // Whole milliseconds left, at least 1 (0 would mean "no limit" to WinHTTP); none once passed.
  std::optional<int> left() const {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now()).count();
    if (ms <= 0) return std::nullopt;
    return static_cast<int>(ms);
  }

 private:
  std::chrono::steady_clock::time_point end_;
};

// Gives every limit of the coming phase the time that is left. The answer's wait needs its own
// option: without it a server that accepts the request and never answers is never cut off.
bool limitNextPhase(HINTERNET request, const Deadline& deadline) {
  std::optional<int> ms = deadline.left();
  if (!ms) return false;
  DWORD wait = static_cast<DWORD>(*ms);
  WinHttpSetTimeouts(request, *ms, *ms, *ms, *ms);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait, sizeof wait);
  return true;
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

// WinHTTP names a proxy "host:port", without a scheme.
std::string proxyName(const Url& proxy) {
  std::string host = proxy.host.find(':') == std::string::npos ? proxy.host : "[" + proxy.host + "]";
  return host + ":" + std::to_string(proxy.port);
}

InternetHandle openSession(const std::string& proxy) {
  // No agent name: like libcurl, no User-Agent header is sent.
  std::wstring name = widen(proxy);
  return InternetHandle(proxy.empty()
                            ? WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                          WINHTTP_NO_PROXY_BYPASS, 0)
                            : WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, name.c_str(),
                                          WINHTTP_NO_PROXY_BYPASS, 0));
}

// The shared client: one session per proxy the environment has named, kept for the process's
// life, so WinHTTP keeps their idle connections.
class SharedSessions {
 public:
  HINTERNET get(const std::string& proxy) {
    std::lock_guard lock(mu_);
    InternetHandle& s = sessions_[proxy];
    if (!s) {
      s = openSession(proxy);
      DWORD protocols = WINHTTP_PROTOCOL_FLAG_HTTP2;  // refused by older systems: HTTP/1.1 then
      if (s) WinHttpSetOption(s.get(), WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &protocols, sizeof protocols);
    }
    return s.get();
  }

 private:
  std::mutex mu_;
  std::map<std::string, InternetHandle> sessions_;
};

class WinHttp : public Http {
 public:
  Result<HttpResponse> perform(const HttpRequest& request) override {
    Deadline deadline(request.timeLimit);
    auto fail = [&](DWORD code) {
      Failure f = deadline.left() ? classify(code) : Failure::Timeout;
      return transportError(request, f, fmt::format("WinHTTP error {}", code));
    };

    InternetHandle own;
    HINTERNET session = nullptr;
    if (request.connection == Connection::Own) {
      own = openSession({});
      session = own.get();
    } else {
      auto proxy = proxyFor(request.url);
      if (!proxy) return transportError(request, Failure::Other, proxy.error().message());
      session = shared_.get(*proxy ? proxyName(**proxy) : std::string());
    }
    if (!session) return fail(GetLastError());

    InternetHandle connection(WinHttpConnect(session, widen(request.url.host).c_str(), request.url.port, 0));
    if (!connection) return fail(GetLastError());
    InternetHandle req(WinHttpOpenRequest(connection.get(), widen(methodName(request.method)).c_str(),
                                          widen(request.url.target).c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          request.url.secure ? WINHTTP_FLAG_SECURE : 0));
    if (!req) return fail(GetLastError());
    DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(req.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);

    std::wstring headers;
    for (const auto& [name, value] : request.headers) headers += widen(name + ": " + value + "\r\n");
    if (!headers.empty() &&
        !WinHttpAddRequestHeaders(req.get(), headers.c_str(), static_cast<DWORD>(-1),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
      return fail(GetLastError());

    const std::string* body = request.body ? &*request.body : nullptr;
    DWORD length = body ? static_cast<DWORD>(body->size()) : 0;
    if (!limitNextPhase(req.get(), deadline)) return fail(ERROR_WINHTTP_TIMEOUT);
    if (!WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            body ? const_cast<char*>(body->data()) : WINHTTP_NO_REQUEST_DATA, length, length, 0))
      return fail(GetLastError());
    if (!limitNextPhase(req.get(), deadline)) return fail(ERROR_WINHTTP_TIMEOUT);
    if (!WinHttpReceiveResponse(req.get(), nullptr)) return fail(GetLastError());

    HttpResponse response;
    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return fail(GetLastError());
    response.status = static_cast<int>(status);

    while (request.readBody) {
      char buf[16384];
      DWORD got = 0;
      if (!limitNextPhase(req.get(), deadline)) return fail(ERROR_WINHTTP_TIMEOUT);
      if (!WinHttpReadData(req.get(), buf, sizeof buf, &got)) return fail(GetLastError());
      if (got == 0) break;
      response.body.append(buf, got);
    }
    return response;
  }

 private:
  SharedSessions shared_;
};

}  // namespace

Http& http() { return active<Http, WinHttp>(); }

}  // namespace bc::platform
