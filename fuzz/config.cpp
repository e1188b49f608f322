// The configuration file: decoded, written back and decoded again to the same settings.
#include "config/config.hpp"
#include "json/document.hpp"
#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = bc::fuzz::text(data, size);
  // Both settings start with a recognisable value. If decoding leaves one alone, "url-before" has
  // to pass through encodeConfig to reach `again`, which starts from its own defaults instead, so
  // a setting lost in writing shows in the last comparison.
  bc::AgentConfig read{"url-before", "key-before"};
  if (!bc::decodeConfig(text, read)) return 0;
  bc::fuzz::check(bc::json::parse(std::string(text)).ok(), "a configuration decoded from text that does not parse");
  auto written = bc::encodeConfig(read);
  bc::fuzz::check(written.ok(), "a decoded configuration cannot be written");
  bc::AgentConfig again;
  bc::fuzz::check(bc::decodeConfig(*written, again).ok(), "a written configuration does not decode", *written);
  bc::fuzz::check(again.ServerURL == read.ServerURL && again.APIKey == read.APIKey,
                  "a written configuration decodes to other settings", *written);
  return 0;
}
