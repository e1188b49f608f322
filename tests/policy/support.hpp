#pragma once
// The policy writers' tests: a drive root of their own (the record of added entries lives in its
// data folder), an in-memory registry in place and the log captured.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/override.hpp"
#include "platform/registry/registry_memory.hpp"
#include "policy/list_key.hpp"
#include "support/log_capture.hpp"
#include "support/temp_root.hpp"

namespace bc::test {

class PolicyTest : public ::testing::Test {
 protected:
  // Every test starts as the agent does: it has left nothing in any key yet.
  PolicyTest() { forgetListKeys(); }
  void TearDown() override { EXPECT_EQ(reg.openKeys(), 0u) << "every key is closed"; }

  // The values of an HKLM key as name=data (strings) or name=#number (32-bit values), in order.
  std::vector<std::string> values(std::string_view path) const {
    std::vector<std::string> out;
    for (const auto& [name, v] : reg.values(platform::RegRoot::LocalMachine, path))
      out.push_back(name + "=" + (v.type == platform::kRegDword ? "#" + std::to_string(v.number) : v.text));
    return out;
  }
  void put(std::string_view path, std::string_view name, std::string text) {
    reg.put(platform::RegRoot::LocalMachine, path, name, platform::RegValue::string(std::move(text)));
  }
  // Dates the file back an hour: a file written again afterwards no longer has that time.
  static std::filesystem::file_time_type backdate(const std::filesystem::path& file) {
    std::filesystem::file_time_type old = std::filesystem::last_write_time(file) - std::chrono::hours(1);
    std::filesystem::last_write_time(file, old);
    return old;
  }

  TempRoot root;
  platform::MemoryRegistry reg;
  platform::ScopedOverride<platform::Registry> scope{reg};
  LogCapture log;
};

}  // namespace bc::test
