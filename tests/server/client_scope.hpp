#pragma once
// For the server client's tests on both builds: the agent's configuration pointed at a test
// server, a fixed host name, and the log's lines captured (their messages, without the prefix).
#include <string>
#include <vector>

#include "config/config.hpp"
#include "platform/net/http_fakes.hpp"
#include "platform/override.hpp"
#include "support/log_capture.hpp"

namespace bc::test {

inline constexpr const char* kTestKey = "k3y-S3CRET-0123456789";

class ClientScope {
 public:
  explicit ClientScope(std::string serverURL, std::string key = kTestKey) : saved_(cfg), scope_(host_) {
    cfg = {std::move(serverURL), std::move(key)};
  }
  ~ClientScope() { cfg = saved_; }
  ClientScope(const ClientScope&) = delete;
  ClientScope& operator=(const ClientScope&) = delete;

  std::vector<std::string> logLines() const { return log_.lines(); }

 private:
  AgentConfig saved_;
  EnvHost host_{{}, "TEST-PC"};
  platform::ScopedOverride<platform::Host> scope_;
  LogCapture log_;
};

}  // namespace bc::test
