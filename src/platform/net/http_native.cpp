// libcurl behind the HTTP interface, for the native build.
#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "platform/net/http.hpp"
#include "platform/net/http_proxy.hpp"
#include "platform/override.hpp"

namespace bc::platform {
namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// The shared client: every shared request's handle joins one share of connections, DNS answers
// and TLS sessions, so idle connections are reused across calls and threads.
class SharedPool {
 public:
  SharedPool() : share_(curl_share_init()) {
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharedPool::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharedPool::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    for (auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
      curl_share_setopt(share_, CURLSHOPT_SHARE, data);
  }
  SharedPool(const SharedPool&) = delete;
  SharedPool& operator=(const SharedPool&) = delete;
  CURLSH* get() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SharedPool*>(self)->mutexes_[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<SharedPool*>(self)->mutexes_[data].unlock();
  }

  CURLSH* share_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

struct Exchange {
  CURL* easy;
  const HttpRequest& request;
  HttpResponse response;
  bool stoppedAtHeaders = false;
  bool tooLarge = false;
};

// Ends the transfer at the blank line after a final status when the body is not wanted.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* ctx) {
  auto* x = static_cast<Exchange*>(ctx);
  std::string_view line(data, size * count);
  if (!x->request.readBody && (line == "\r\n" || line == "\n")) {
    long status = 0;
    curl_easy_getinfo(x->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) {
      x->stoppedAtHeaders = true;
      return 0;
    }
  }
  return size * count;
}

// Stops the transfer as soon as the body would pass the cap, whatever the server announced.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* ctx) {
  auto* x = static_cast<Exchange*>(ctx);
  std::size_t n = size * count;
  if (n > kMaxAnswerBytes - x->response.body.size()) {
    x->tooLarge = true;
    return 0;
  }
  x->response.body.append(data, n);
  return n;
}

Failure classify(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return Failure::Timeout;
    case CURLE_COULDNT_CONNECT: return Failure::Connect;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return Failure::Resolve;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE: return Failure::Tls;
    default: return Failure::Other;
  }
}

class CurlHttp : public Http {
 public:
  CurlHttp() { curl_global_init(CURL_GLOBAL_DEFAULT); }

  Result<HttpResponse> perform(const HttpRequest& request) override {
    Easy easy(curl_easy_init());
    Exchange x{easy.get(), request, {}};
    CURL* h = easy.get();
    HeaderList headers;
    for (const auto& [name, value] : request.headers) append(headers, name + ": " + value);
    // libcurl's own "Expect: 100-continue" and "Accept: */*" are not ours to send.
    append(headers, "Expect:");
    append(headers, "Accept:");

    char errors[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors);
    curl_easy_setopt(h, CURLOPT_URL, request.url.text.c_str());
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // The whole transfer, name lookup and connecting included, in one limit.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeLimit.count()));
    // A Content-Length over the cap fails before any of the body is read.
    if (request.readBody) curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
    if (request.method == HttpMethod::Post) {
      std::string_view body = request.body ? std::string_view(*request.body) : std::string_view("");
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    if (!request.userAgent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.userAgent.c_str());
    // An empty proxy also keeps libcurl from reading the proxy variables itself. libcurl has no
    // machine-wide proxy setting, so where the environment names none the request goes direct.
    std::string proxy;
    if (request.connection == Connection::Shared) {
      auto route = proxyFor(request.url);
      if (!route) return transportError(request, Failure::Other, route.error().message());
      if (route->kind == ProxyRoute::Kind::Named) proxy = route->proxy.text;
    }
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    // Only the environment names a proxy here, and it is the administrator's.
    if (!proxy.empty() && answersWithMachineCredentials(ProxySource::Environment)) {
      // A 407 is answered once with SPNEGO from the Kerberos ticket at hand (the empty user name
      // and password say "the default credentials"); libcurl's NTLM would need a password.
      curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_NEGOTIATE));
      curl_easy_setopt(h, CURLOPT_PROXYUSERPWD, ":");
    }
    if (request.connection == Connection::Shared) {
      curl_easy_setopt(h, CURLOPT_SHARE, pool_.get());
      curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    } else {
      curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
      curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    }

    CURLcode code = curl_easy_perform(h);
    // Refused on the announced length or while reading: the same words either way, as on Windows.
    if (x.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
      return transportError(request, Failure::TooLarge, fmt::format("body over {} bytes", kMaxAnswerBytes));
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && x.stoppedAtHeaders))
      return transportError(request, classify(code), errors[0] ? errors : curl_easy_strerror(code));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    x.response.status = static_cast<int>(status);
    return std::move(x.response);
  }

 private:
  static void append(HeaderList& list, const std::string& line) {
    if (curl_slist* grown = curl_slist_append(list.get(), line.c_str())) {
      (void)list.release();
      list.reset(grown);
    }
  }

  SharedPool pool_;
};

}  // namespace

Http& http() { return active<Http, CurlHttp>(); }

}  // namespace bc::platform
