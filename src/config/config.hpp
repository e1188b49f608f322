#pragma once
// The agent's two settings, kept in C:\ProgramData\Brindlecap\config.json.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace bc {

struct AgentConfig {
  std::string ServerURL;
  std::string APIKey;
};

// The process-wide configuration: filled once by loadConfig, then only read.
extern AgentConfig cfg;

// Reads the configuration file into cfg; an empty server URL becomes the default (in memory only).
Result<void> loadConfig();

// Writes the configuration file (owner-only access) without touching cfg.
Result<void> saveConfig(std::string_view serverURL, std::string_view apiKey);

// Fails for a server URL that would carry the API key and the policy over a network in clear:
// http:// to any host but this machine itself. A URL that does not parse is left to the request.
Result<void> checkServerURL(std::string_view url);

// The file's text: two members on their own lines, two-space indent, no final line end.
Result<std::string> encodeConfig(const AgentConfig& c);
// Decodes the file's text into `c`, leaving fields whose members are missing or null.
Result<void> decodeConfig(std::string_view text, AgentConfig& c);

}  // namespace bc
