#include "agent/cycle.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "agent/entry.hpp"
#include "config/config.hpp"
#include "platform/clock.hpp"
#include "platform/net/http.hpp"
#include "platform/registry/registry_memory.hpp"
#include "server/client_scope.hpp"
#include "support/temp_root.hpp"

namespace bc {
namespace {

using platform::HttpRequest;
using platform::HttpResponse;

// Answers each request with the status and body scripted for its path; a missing path is a
// transport failure, as from a server that cannot be reached.
class ScriptedServer : public platform::Http {
 public:
  std::map<std::string, HttpResponse> answers;
  std::vector<HttpRequest> requests;

  Result<HttpResponse> perform(const HttpRequest& r) override {
    // Recorded before the lookup, so requests that then fail still count; the console loop test
    // relies on this for its six.
    requests.push_back(r);
    auto it = answers.find(r.url.target);
    if (it == answers.end()) return platform::transportError(r, platform::Failure::Connect, "connection refused");
    return it->second;
  }
};

// Members are destroyed in reverse order, so every override is declared after the object it points
// at and ends before that object does.
class Cycle : public ::testing::Test {
 protected:
  test::TempRoot root;
  test::ClientScope client{"http://mgmt.test/api/report"};
  platform::VirtualClock clock;
  platform::ScopedOverride<platform::Clock> useClock{clock};
  ScriptedServer server;
  platform::ScopedOverride<platform::Http> useServer{server};
  platform::MemoryRegistry registry;
  platform::ScopedOverride<platform::Registry> useRegistry{registry};

  std::vector<std::string> targets() const {
    std::vector<std::string> t;
    for (const auto& r : server.requests) t.push_back(std::string(platform::methodName(r.method)) + " " + r.url.target);
    return t;
  }
};

TEST_F(Cycle, EmptyMachineReportsNullListAndStillEnforcesThePolicy) {
  server.answers = {{"/api/report", {200, ""}}, {"/api/commands", {200, "{}"}}};
  runOneCycle();
  EXPECT_EQ(client.logLines(),
            (std::vector<std::string>{
                "Collected 0 extensions", "Report sent successfully", "registry: cleared allowlist policy for Edge",
                "registry: cleared allowlist policy for Chrome", "registry: cleared allowlist policy for Brave",
                "registry: cleared allowlist policy for Chromium"}));
  ASSERT_EQ(targets(), (std::vector<std::string>{"POST /api/report", "GET /api/commands"}));
  ASSERT_TRUE(server.requests[0].body.has_value());
  EXPECT_NE(server.requests[0].body->find(R"("extensions":null})"), std::string::npos) << *server.requests[0].body;
}

// A cycle that changed the policy closes with one line of what it did; the same policy later (once
// the block said to be in force after a write has been said) adds nothing past the report's two
// lines.
TEST_F(Cycle, ACycleThatChangedSomethingEndsWithOneSummaryAndASteadyOneSaysNothingNew) {
  root.mkdir("ProgramData/Brindlecap");
  server.answers = {{"/api/report", {500, ""}},
                    {"/api/commands", {200, R"({"blocked":[{"ext_id":"abcabcabcabcabcabcabcabcabcabcab"}]})"}}};
  runOneCycle();
  std::vector<std::string> lines = client.logLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Cycle done"); }),
            1);
  EXPECT_EQ(lines.back(), "Cycle done: 0 records not reported, policy changed, 0 removals started, 0 sessions told");

  server.answers["/api/report"] = {200, ""};
  for (int cycle = 2; cycle <= 3; ++cycle) {
    const std::size_t before = client.logLines().size();
    runOneCycle();
    lines = client.logLines();
    lines.erase(lines.begin(), lines.begin() + before);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Cycle"); }),
              0);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Collected 0 extensions", "Report sent successfully"}));
}

// A key rotated or a server moved while the agent runs is taken at the next cycle, no restart.
TEST_F(Cycle, AChangedConfigurationIsTakenAtTheNextCycle) {
  server.answers = {{"/api/report", {200, ""}}, {"/api/commands", {200, "{}"}}};
  auto keysAndHosts = [&] {
    std::vector<std::string> seen;
    for (const HttpRequest& r : server.requests)
      for (const auto& [name, value] : r.headers)
        if (name == "X-API-Key") seen.push_back(r.url.host + " " + value);
    server.requests.clear();
    return seen;
  };
  ASSERT_TRUE(saveConfig("https://first.test/api/report", "old-key").ok());
  ASSERT_TRUE(loadConfig().ok());
  runOneCycle();
  EXPECT_EQ(keysAndHosts(), (std::vector<std::string>{"first.test old-key", "first.test old-key"}));
  (void)client.logLines();

  ASSERT_TRUE(saveConfig("https://second.test/api/report", "new-key").ok());
  runOneCycle();
  EXPECT_EQ(keysAndHosts(), (std::vector<std::string>{"second.test new-key", "second.test new-key"}));
  std::vector<std::string> lines = client.logLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Configuration changed: reporting to https://second.test/api/report"),
            lines.end());
}

TEST_F(Cycle, RefusedReportStillEnforcesOnWhatWasFound) {
  root.write(
      "Users/alice/AppData/Local/Google/Chrome/User "
      "Data/Default/Extensions/abcabcabcabcabcabcabcabcabcabcab/1.0_0/manifest.json",
      R"({"name":"A","version":"1.0","manifest_version":3})");
  server.answers = {{"/api/report", {201, ""}}, {"/api/commands", {500, "{}"}}};
  runOneCycle();
  EXPECT_EQ(client.logLines(),
            (std::vector<std::string>{
                "Collected 1 extensions", "Send error: server returned 201 from http://mgmt.test/api/report",
                "Policy error: fetch commands: server returned 500 from http://mgmt.test/api/commands"}));
  EXPECT_EQ(targets(), (std::vector<std::string>{"POST /api/report", "GET /api/commands"}));
}

// A report the server refuses (too large, say) does not hold up the removal events waiting.
TEST_F(Cycle, RefusedReportStillSendsTheWaitingRemovalEvents) {
  const std::string event = R"({"browser":"Chrome","ext_id":"x","status":"removed","event_id":"e1"})";
  root.write("ProgramData/Brindlecap/outbox/00000000000000000001.json", event);
  server.answers = {{"/api/report", {413, ""}}, {"/api/removed", {200, ""}}, {"/api/commands", {200, "{}"}}};
  runOneCycle();
  EXPECT_EQ(targets(), (std::vector<std::string>{"POST /api/report", "POST /api/removed", "GET /api/commands"}));
  EXPECT_EQ(server.requests[1].body, event);
}

TEST_F(Cycle, UnreachableServerLogsBothFailures) {
  runOneCycle();
  auto lines = client.logLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].rfind(R"(Send error: Post "http://mgmt.test/api/report": )", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind(R"(Policy error: fetch commands: Get "http://mgmt.test/api/commands": )", 0), 0u)
      << lines[2];
}

// Ends the otherwise endless console loop after a few pauses.
struct LoopEnd {};
class CountingClock : public platform::VirtualClock {
 public:
  // The pause is recorded before the count is checked, so the third one is already in the list
  // when the exception leaves the loop.
  void sleep(std::chrono::nanoseconds d) override {
    VirtualClock::sleep(d);
    if (sleeps().size() == 3) throw LoopEnd{};
  }
};

TEST_F(Cycle, ConsoleLoopWaitsSixtySecondsAfterEachCycle) {
  CountingClock counting;
  platform::ScopedOverride<platform::Clock> use(counting);
  EXPECT_THROW(runConsoleLoop(), LoopEnd);
  EXPECT_EQ(counting.sleeps(), std::vector<std::chrono::nanoseconds>(3, std::chrono::seconds(60)));
  // Two requests per cycle, and all six fail to connect because no answers are scripted, so a
  // failed cycle does not end the loop.
  EXPECT_EQ(server.requests.size(), 6u) << "three cycles of report and policy";
}

}  // namespace
}  // namespace bc
