#pragma once
// The exact bytes of the agent's requests, the same from libcurl and from WinHTTP: the request
// line, the agent's own headers, Content-Length for a body, the blank line and the body. No
// Expect, no Accept, no Transfer-Encoding. The HTTP client's own Host header
// (and WinHTTP's "Connection: Keep-Alive") stand at places of the client's choosing, so they
// are checked apart and taken out before the comparison.
#include <optional>
#include <string>
#include <string_view>

namespace bc::test {

inline std::string wireRequest(std::string_view method, std::string_view target, std::string_view key,
                               std::optional<std::string_view> jsonBody = std::nullopt) {
  std::string s = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  if (jsonBody) s += "Content-Type: application/json\r\n";
  s += "X-API-Key: " + std::string(key) + "\r\n";
  if (jsonBody) s += "Content-Length: " + std::to_string(jsonBody->size()) + "\r\n";
  s += "\r\n";
  if (jsonBody) s += *jsonBody;
  return s;
}

// `raw` without its "Host: 127.0.0.1:PORT" line and a "Connection: Keep-Alive" line. A missing or
// different Host line is left in, or reported, so that the comparison fails.
inline std::string withoutClientHeaders(std::string raw, int port) {
  std::string host = "\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  std::size_t headEnd = raw.find("\r\n\r\n");
  std::size_t at = raw.find(host);
  if (at == std::string::npos || at > headEnd) return "no Host line for port " + std::to_string(port) + " in:\n" + raw;
  raw.erase(at, host.size() - 2);
  if (std::size_t c = raw.find("\r\nConnection: Keep-Alive\r\n"); c != std::string::npos && c < raw.find("\r\n\r\n"))
    raw.erase(c, 24);
  return raw;
}

}  // namespace bc::test
