#pragma once
// HTTP exchanges with the management server. A request is made in one of two ways:
//   Own     a client made for this one call and dropped after it: no proxy from the environment,
//           only the machine's own proxy setting (Windows: WinHTTP's automatic proxy, the
//           `netsh winhttp` setting and then WPAD/PAC; libcurl has no such setting and goes
//           direct), HTTP/1.1;
//   Shared  the process-wide client: the proxy named by the environment (http_proxy.hpp), else
//           the machine's own as for Own; idle connections kept for reuse, HTTP/2 allowed.
// A proxy's demand for authentication (407) is answered once, only for a proxy an administrator
// named (answersWithMachineCredentials), with the machine's own credentials (Negotiate or NTLM with no user name: on
// Windows the computer account's, natively the Kerberos ticket at hand); a second 407 is the answer. No other
// credentials are ever sent. Both verify the server's certificate chain and host name against the system's trusted
// roots, follow no redirects and send a body with its length known (Content-Length, never chunked). The time limit
// covers the whole exchange: name lookup, connecting, sending, waiting and reading the body; a call still under way at
// the limit is cut off. An answer body read into memory is bounded by kMaxAnswerBytes.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "platform/net/http_url.hpp"

namespace bc::platform {

// A larger answer body is an error, so a hostile or broken server cannot exhaust the agent's memory.
inline constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;

enum class HttpMethod { Get, Post };
enum class Connection { Own, Shared };

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  Url url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string userAgent;                                     // sent as User-Agent, also to a proxy; none when empty
  std::optional<std::string> body;
  std::chrono::milliseconds timeLimit{0};
  Connection connection = Connection::Own;
  bool readBody = false;  // when false the exchange ends with the answer's headers
};

struct HttpResponse {
  int status = 0;
  std::string body;  // empty unless the request asked for it
};

class Http {
 public:
  virtual ~Http() = default;
  // A transport failure (no connection, TLS failure, time limit reached, an answer body over
  // kMaxAnswerBytes) comes back as an error made by transportError; any other answer, whatever
  // its status, is a response.
  virtual Result<HttpResponse> perform(const HttpRequest& request) = 0;
};

Http& http();

std::string_view methodName(HttpMethod m);

enum class Failure { Connect, Resolve, Tls, Timeout, TooLarge, Other };

// The one form of a transport failure for both implementations: the method and the URL, then
// what went wrong (`detail` is the library's own words). A time-out has ErrorKind::Timeout.
Error transportError(const HttpRequest& request, Failure failure, std::string_view detail);

}  // namespace bc::platform
