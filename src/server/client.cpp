#include "server/client.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>

#include "config/config.hpp"
#include "config/constants.hpp"
#include "base/log.hpp"
#include "platform/host.hpp"
#include "platform/net/http.hpp"
#include "platform/net/http_url.hpp"
#include "server/urls.hpp"

namespace bc {
namespace {

using namespace std::chrono_literals;
using platform::Connection;
using platform::HttpMethod;
using platform::HttpRequest;

// Some proxies refuse a request that names no agent.
std::string userAgent() { return fmt::format("BrindlecapAgent/{}", kAgentVersion); }

std::string reportURL(std::string_view url) { return std::string(url); }

// Building a request fails only on a URL that cannot be used; the caller decides what that means.
// The URL and the key come from one copy of the configuration, which a cycle may change meanwhile.
Result<HttpRequest> buildRequest(HttpMethod method, std::string (*endpoint)(std::string_view),
                                 std::optional<std::string> body, std::chrono::milliseconds limit,
                                 Connection connection) {
  const AgentConfig config = configSnapshot();
  auto parsed = platform::parseUrl(endpoint(config.ServerURL));
  if (!parsed) return parsed.error();
  HttpRequest r;
  r.method = method;
  r.url = std::move(*parsed);
  if (body) r.headers.emplace_back("Content-Type", "application/json");
  r.headers.emplace_back("X-API-Key", config.APIKey);
  r.userAgent = userAgent();
  r.body = std::move(body);
  r.timeLimit = limit;
  r.connection = connection;
  return r;
}

// Names the URL asked (its password as ***), so the log says which server answered so.
Error serverReturned(int status, const HttpRequest& request) {
  const std::string url = platform::shownUrl(request.url.text);
  // The organisation's proxy, not the server, refused: it wants credentials the machine lacks.
  if (status == 407) return Error(fmt::format("proxy authentication required (status 407) on the way to {}", url));
  // Only answers that the request itself is bad mean it will never be taken; the others (a key
  // expired or not yet granted, an endpoint not there yet, a conflict, a wait asked for) may
  // change while it waits.
  constexpr int kBadRequest[] = {400, 411, 413, 414, 415, 422, 431};
  bool forGood = std::find(std::begin(kBadRequest), std::end(kBadRequest), status) != std::end(kBadRequest);
  return Error(fmt::format("server returned {} from {}", status, url), forGood ? ErrorKind::Refused : ErrorKind::Other);
}

}  // namespace

Result<void> send(const Report& report) {
  auto body = encodeReport(report);
  if (!body) return body.error();
  auto request = buildRequest(HttpMethod::Post, reportURL, std::move(*body), 30s, Connection::Own);
  if (!request) return request.error();
  auto response = platform::http().perform(*request);
  if (!response) return response.error();
  if (response->status != 200) return serverReturned(response->status, *request);
  return {};
}

Result<CommandsResponse> fetchCommands() {
  auto request = buildRequest(HttpMethod::Get, commandsURL, std::nullopt, 15s, Connection::Own);
  if (!request) return request.error();
  request->readBody = true;
  auto response = platform::http().perform(*request);
  if (!response) return response.error();
  // An expired key or a failing server must never read as an empty policy, which would clear
  // the organisation's browser policies.
  if (response->status < 200 || response->status > 299) return serverReturned(response->status, *request);
  return decodeCommands(response->body);
}

Result<void> postRemovalEvent(std::string body) {
  auto request = buildRequest(HttpMethod::Post, removedURL, std::move(body), 15s, Connection::Shared);
  if (!request) return request.error();
  auto response = platform::http().perform(*request);
  if (!response) return response.error();
  if (response->status < 200 || response->status > 299) return serverReturned(response->status, *request);
  return {};
}

Result<void> sendGoodbye() {
  auto request = buildRequest(HttpMethod::Post, deregisterURL, encodeGoodbye(platform::host().hostname()), 10s,
                              Connection::Shared);
  if (!request) return request.error();
  auto response = platform::http().perform(*request);
  if (!response) {
    BC_LOG("Goodbye send failed: {}", response.error().message());
    return response.error();
  }
  BC_LOG("Goodbye sent to server (status {})", response->status);
  if (response->status < 200 || response->status > 299) return serverReturned(response->status, *request);
  return {};
}

}  // namespace bc
