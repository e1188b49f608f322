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

// The process-wide configuration: filled by loadConfig, at start and again when the file changed.
extern AgentConfig cfg;

// A copy of cfg, safe beside a reload on another thread.
AgentConfig configSnapshot();

// Reads the configuration file into cfg; an empty server URL becomes the default (in memory only).
// On failure cfg stays as it was.
Result<void> loadConfig();

// Loads the configuration again when the file's stamp (identity, size, times) is not the one
// last loaded, so a changed key or server is taken without a restart. True when it loaded a
// changed file; an error when the changed file does not load (cfg then stays as it was, and the
// next call tries again only after a further change).
Result<bool> reloadConfigIfChanged();

// Writes the configuration file (owner-only access) without touching cfg.
Result<void> saveConfig(std::string_view serverURL, std::string_view apiKey);

// Fails for a server URL the agent cannot use or must not: one that does not parse as an http or
// https URL with a host (another scheme, a port out of range, spaces, user information), and one
// that would carry the API key and the policy over a network in clear: http:// to any host but
// this machine itself.
Result<void> checkServerURL(std::string_view url);

// The file's text: two members on their own lines, two-space indent, no final line end.
Result<std::string> encodeConfig(const AgentConfig& c);
// Decodes the file's text into `c`, leaving fields whose members are missing or null.
Result<void> decodeConfig(std::string_view text, AgentConfig& c);

}  // namespace bc
