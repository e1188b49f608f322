#include "config/config.hpp"

#include <mutex>
#include <optional>
#include <shared_mutex>

#include <fmt/format.h>

#include "config/constants.hpp"
#include "config/paths.hpp"
#include "json/decode.hpp"
#include "json/writer.hpp"
#include "platform/fs/dir.hpp"
#include "platform/fs/files.hpp"
#include "platform/net/http_url.hpp"

namespace bc {

AgentConfig cfg;

namespace {

// cfg changes only under the writer's side, and is copied under the reader's: removal workers
// read it while a cycle may take a changed file.
std::shared_mutex cfgMutex;
// The stamp of the configuration file cfg was loaded from; none before the first load.
std::optional<platform::FileStamp> loadedStamp;
// The stamp of a changed file that did not load, so that it is not read and refused every cycle.
std::optional<platform::FileStamp> refusedStamp;

// Two settings of a few hundred bytes: a larger file is not a configuration.
constexpr std::size_t kMaxConfigBytes = 1u << 20;

const std::string kConfigName = "config.json";

}  // namespace

// The member names written here must match those in fieldsOf, or a saved file would not load back.
Result<std::string> encodeConfig(const AgentConfig& c) {
  json::Writer w("  ");
  w.beginObject().key("server_url").string(c.ServerURL).key("api_key").string(c.APIKey).endObject();
  return w.finish();
}

// The unnamed pointer serves only by its type; the table is static, so the returned span stays
// valid.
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
  if (!parsed) return Error::wrap("server_url is not a usable URL: ", parsed.error());
  if (parsed->secure || platform::isLoopbackHost(parsed->host)) return {};
  return Error(
      fmt::format("server_url \"{}\" is not https: only localhost, 127.0.0.0/8 and ::1 may be reached "
                  "over plain http",
                  url));
}

AgentConfig configSnapshot() {
  std::shared_lock lock(cfgMutex);
  return cfg;
}

namespace {

// The file as it is now, and its stamp taken from the open file before reading.
Result<std::string> readConfigFile(platform::FileStamp& stamp) {
  // A data folder that is a link or junction (any user may plant one) is not read through.
  Result<platform::Dir> data = platform::Dir::open(paths::dataDir());
  if (!data) return data.error();
  return data->readFile(kConfigName, kMaxConfigBytes, &stamp, platform::FileOwner::Agent);
}

}  // namespace

Result<void> loadConfig() {
  const auto path = paths::configFile();
  platform::FileStamp stamp;
  auto data = readConfigFile(stamp);
  if (!data)
    return Error(fmt::format("config not found at {} — run brindlecap-agent --configure --key YOUR_API_KEY first",
                             platform::pathToUtf8(path)));
  AgentConfig loaded;
  if (auto r = decodeConfig(*data, loaded); !r) return Error::wrap("invalid config: ", r.error());
  if (loaded.APIKey.empty()) return Error("api_key missing from config");
  if (loaded.ServerURL.empty()) loaded.ServerURL = kDefaultServerURL;
  if (auto r = checkServerURL(loaded.ServerURL); !r) return Error::wrap("invalid config: ", r.error());
  std::unique_lock lock(cfgMutex);
  cfg = std::move(loaded);
  loadedStamp = stamp;
  return {};
}

Result<bool> reloadConfigIfChanged() {
  Result<platform::Dir> data = platform::Dir::open(paths::dataDir());
  Result<platform::FileStamp> now = data ? data->stamp(kConfigName) : Result<platform::FileStamp>(data.error());
  {
    std::shared_lock lock(cfgMutex);
    // Nothing loaded from a file yet: there is nothing to compare with. A file that cannot be
    // looked at now is no change: loading it would fail the same way. A file refused once is not
    // read again until it changes again.
    if (!loadedStamp || !now || *now == *loadedStamp || (refusedStamp && *now == *refusedStamp)) return false;
  }
  if (Result<void> r = loadConfig(); !r) {
    std::unique_lock lock(cfgMutex);
    if (now) refusedStamp = *now;
    return r.error();
  }
  return true;
}

Result<void> saveConfig(std::string_view serverURL, std::string_view apiKey) {
  auto text = encodeConfig({std::string(serverURL), std::string(apiKey)});
  if (!text) return text.error();
  const auto path = paths::configFile();
  // The folder must be ready before the file is written into it.
  if (auto r = platform::prepareAgentDirectory(path.parent_path()); !r) return r;
  return platform::writeFileAtomic(path, *text, platform::FileAccess::OwnerOnly);
}

}  // namespace bc
