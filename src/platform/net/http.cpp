/*
 * Holds the wording that the HTTP implementations share, so a failure reads the same whichever
 * library reported it.
 */
#include "platform/net/http.hpp"

#include <fmt/format.h>

namespace bc::platform {

std::string_view methodName(HttpMethod m) { return m == HttpMethod::Get ? "GET" : "POST"; }

Error transportError(const HttpRequest& request, Failure failure, std::string_view detail) {
  std::string_view what;
  // There is no default case: a new Failure value needs its own line here, or the message has an
  // empty reason.
  switch (failure) {
    case Failure::Connect: what = "cannot connect to the server"; break;
    case Failure::Resolve: what = "cannot resolve the host name"; break;
    case Failure::Tls: what = "TLS handshake or certificate verification failed"; break;
    case Failure::Timeout: what = "time limit exceeded"; break;
    case Failure::TooLarge: what = "answer too large"; break;
    case Failure::Other: what = "transport failure"; break;
  }
  // Written like Go's url.Error ("Post \"URL\": ..."), which administrators know from other agents.
  std::string_view verb = request.method == HttpMethod::Get ? "Get" : "Post";
  // Only a time-out keeps a kind of its own, so callers can recognise it without reading the text.
  return Error(fmt::format("{} \"{}\": {} ({})", verb, request.url.text, what, detail),
               failure == Failure::Timeout ? ErrorKind::Timeout : ErrorKind::Other);
}

}  // namespace bc::platform
