// The policy answer: the body of the server's reply, of which only the first JSON value counts.
#include "json/document.hpp"
#include "server/records.hpp"
#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body = bc::fuzz::text(data, size);
  auto commands = bc::decodeCommands(body);
  // An answer the policy is taken from is one JSON value, whatever follows it.
  if (commands)
    bc::fuzz::check(bc::json::parse(std::string(body), bc::json::Trailing::FirstValueOnly).ok(),
                    "a policy decoded from a body whose first value does not parse");
  return 0;
}
