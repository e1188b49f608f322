#include "config/config.hpp"

#include <fmt/format.h>

#include "config/constants.hpp"
#include "config/paths.hpp"
#include "json/decode.hpp"
#include "json/writer.hpp"
#include "platform/fs/files.hpp"
#include "platform/net/http_url.hpp"

namespace bc {

AgentConfig cfg;

Result<std::string> encodeConfig(const AgentConfig& c) {
  json::Writer w("  ");
  w.beginObject().key("server_url").string(c.ServerURL).key("api_key").string(c.APIKey).endObject();
  return w.finish();
}

static std::span<const json::Field<AgentConfig>> fieldsOf(AgentConfig*) {
  static constexpr json::Field<AgentConfig> fields[] = {
      json::field<&AgentConfig::ServerURL>("server_url"),
      json::field<&AgentConfig::APIKey>("api_key"),
  };
  return fields;
}

Result<void> decodeConfig(std::string_view text, AgentConfig& c) { return json::decode(text, c); }

Result<void> checkServerURL(std::string_view url) {
  auto parsed = platform::parseUrl(url);
  if (!parsed || parsed->secure || platform::isLoopbackHost(parsed->host)) return {};
  return Error(
      fmt::format("server_url \"{}\" is not https: only localhost, 127.0.0.0/8 and ::1 may be reached "
                  "over plain http",
                  url));
}

Result<void> loadConfig() {
  const auto path = paths::configFile();
  // A data folder that is a link or junction (any user may plant one) is not read through.
  auto data = platform::isRealDirectory(paths::dataDir()) ? platform::readAgentFile(path)
                                                          : Result<std::string>(Error("not a real folder"));
  if (!data) return Error(fmt::format("config not found at {} — run installer first", platform::pathToUtf8(path)));
  AgentConfig loaded;
  if (auto r = decodeConfig(*data, loaded); !r) return Error::wrap("invalid config: ", r.error());
  if (auto r = checkServerURL(loaded.ServerURL); !r) return Error::wrap("invalid config: ", r.error());
  if (loaded.APIKey.empty()) return Error("api_key missing from config");
  if (loaded.ServerURL.empty()) loaded.ServerURL = kDefaultServerURL;
  cfg = std::move(loaded);
  return {};
}

Result<void> saveConfig(std::string_view serverURL, std::string_view apiKey) {
  auto text = encodeConfig({std::string(serverURL), std::string(apiKey)});
  if (!text) return text.error();
  const auto path = paths::configFile();
  if (auto r = platform::prepareAgentDirectory(path.parent_path()); !r) return r;
  return platform::writeFileAtomic(path, *text, platform::FileAccess::OwnerOnly);
}

}  // namespace bc
