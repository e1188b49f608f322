#pragma once
// The enforcement tests' machine: a drive root, the in-memory registry, the virtual clock,
// recorded system programs, users' sessions and running processes, and a management server that
// answers a policy and records what it is sent. Every task started during a test is waited for
// before the fakes go.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "enforcement/enforce.hpp"
#include "enforcement/removal_backoff.hpp"
#include "platform/clock.hpp"
#include "platform/net/http.hpp"
#include "platform/override.hpp"
#include "platform/registry/registry_memory.hpp"
#include "platform/process/tasks.hpp"
#include "notify/session_fakes.hpp"
#include "policy/list_key.hpp"
#include "server/client_scope.hpp"
#include "support/fake_processes.hpp"
#include "support/recording_programs.hpp"
#include "support/temp_root.hpp"

namespace bc::test {

class FakeServer : public platform::Http {
 public:
  Result<platform::HttpResponse> perform(const platform::HttpRequest& request) override {
    std::lock_guard lock(mu_);
    if (request.method == platform::HttpMethod::Get) {
      if (policy.empty()) return Error("Get \"policy\": cannot connect to the server");
      return platform::HttpResponse{200, policy};
    }
    posts_.push_back(request.url.target + " " + request.body.value_or(""));
    return platform::HttpResponse{200, ""};
  }
  // Each POST as "<path> <body>".
  std::vector<std::string> posts() const {
    std::lock_guard lock(mu_);
    return posts_;
  }

  std::string policy = "{}";  // empty: the server cannot be reached

 private:
  mutable std::mutex mu_;
  std::vector<std::string> posts_;
};

// The account alice's browsers run as.
inline constexpr const char* kAliceSid = "S-1-5-21-1-1001";

class EnforcementTest : public ::testing::Test {
 protected:
  // Every test starts as the agent does: no extension has been removed yet, no list key written,
  // nobody told of a policy. Alice's folder is hers by the profile list, so the browsers she runs
  // are the ones a removal in it closes.
  EnforcementTest() {
    removalBackoff = RemovalBackoff{};
    forgetListKeys();
    forgetNotifiedPolicy();
    reg.put(platform::RegRoot::LocalMachine,
            "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + std::string(kAliceSid),
            "ProfileImagePath", {platform::kRegExpandSz, "C:\\Users\\alice", 0, {}});
    reg.resetCounts();
  }
  void TearDown() override { platform::tasks::waitAll(); }
  std::vector<std::string> logLines() const { return client.logLines(); }

  TempRoot root;
  platform::MemoryRegistry reg;
  platform::ScopedOverride<platform::Registry> regScope{reg};
  platform::VirtualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))};
  platform::ScopedOverride<platform::Clock> clockScope{clock};
  RecordingPrograms programs;
  RecordingSession session;
  FakeProcesses processes;
  FakeServer server;
  platform::ScopedOverride<platform::Http> serverScope{server};
  ClientScope client{"http://mgmt.test/api/report"};
};

}  // namespace bc::test
