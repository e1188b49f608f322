#pragma once
// For the server client's tests on both builds: the agent's configuration pointed at a test
// server, a fixed host name, and the log's lines captured (their messages, without the prefix).
#include <mutex>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "base/log.hpp"
#include "platform/http_fakes.hpp"
#include "platform/override.hpp"

namespace bc::test {

inline constexpr const char* kTestKey = "k3y-S3CRET-0123456789";

class ClientScope {
 public:
  explicit ClientScope(std::string serverURL, std::string key = kTestKey) : saved_(cfg), scope_(host_) {
    cfg = {std::move(serverURL), std::move(key)};
    log::setSink([this](std::string_view line) {
      std::string_view message = line.substr(line.find(": ", line.find(".cpp:")) + 2);
      if (message.ends_with('\n')) message.remove_suffix(1);
      std::lock_guard lock(mu_);
      lines_.emplace_back(message);
    });
  }
  ~ClientScope() {
    log::setSink({});
    cfg = saved_;
  }
  ClientScope(const ClientScope&) = delete;
  ClientScope& operator=(const ClientScope&) = delete;

  std::vector<std::string> logLines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  AgentConfig saved_;
  EnvHost host_{{}, "TEST-PC"};
  platform::ScopedOverride<platform::Host> scope_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace bc::test
