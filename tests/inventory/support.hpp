#pragma once
// Shared by the inventory tests: a fake host, a fixed clock, and the fixture machine.
#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "platform/clock.hpp"
#include "platform/host.hpp"
#include "platform/override.hpp"
#include "support/temp_root.hpp"

namespace bc::test {

inline constexpr std::int64_t kFixedSeconds = 1'700'000'000;  // 2023-11-14T22:13:20Z

class FakeHost : public platform::Host {
 public:
  std::string hostname() override { return host; }
  Result<std::string> accountName() override {
    if (account.empty()) return Error("user: unknown userid");
    return account;
  }
  std::optional<std::string> env(std::string_view name) override {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::nullopt : std::optional(it->second);
  }

  std::string host = "WS-0042";
  std::string account = "CORP\\svc-agent";  // empty: the lookup fails
  std::map<std::string, std::string> vars;
};

// A drive root with a fixed clock and a fake host in place.
class InventoryTest : public ::testing::Test {
 protected:
  // Copies tests/fixtures/<name> into the drive root.
  void layFixture(const std::string& name) const {
    std::filesystem::copy(std::filesystem::path(BC_FIXTURES) / name, root.path(),
                          std::filesystem::copy_options::recursive);
  }

  TempRoot root;
  platform::VirtualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(kFixedSeconds))};
  platform::ScopedOverride<platform::Clock> clockScope{clock};
  FakeHost host;
  platform::ScopedOverride<platform::Host> hostScope{host};
};

}  // namespace bc::test
