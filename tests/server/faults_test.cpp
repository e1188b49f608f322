// The cycle, the removal report and the goodbye against management servers that fail the way
// servers in the field do: down, silent, dripping a byte at a time, 401 and 500 with JSON bodies,
// an HTML page, an empty body, a 200 MB body (announced and not) and a redirect to another host.
// Every call goes through the real client (libcurl). Against a server that would hold a call for
// ever, the time limit the operation asked for is cut by kLimitScale, so such a fault costs a
// fraction of a second. Per fault: the lines logged, each call over within its limit plus two
// seconds, nothing on the machine touched (registry, files, the policy fingerprint, programs), and
// the next cycle, against a working server, runs as before.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/cycle.hpp"
#include "config/config.hpp"
#include "config/paths.hpp"
#include "platform/clock.hpp"
#include "platform/net/http.hpp"
#include "platform/net/http_local_server.hpp"
#include "platform/net/http_recorder.hpp"
#include "platform/registry/registry_memory.hpp"
#include "platform/process/tasks.hpp"
#include "server/client.hpp"
#include "server/client_scope.hpp"
#include "support/recording_programs.hpp"
#include "support/temp_root.hpp"

namespace bc {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using SteadyClock = std::chrono::steady_clock;
using test::HttpRecorder;

constexpr int kLimitScale = 25;  // 30 s -> 1.2 s, 15 s -> 0.6 s, 10 s -> 0.4 s
constexpr auto kGrace = 2s;      // how far past its limit a call may end
constexpr std::size_t kHugeBody = std::size_t{200} << 20;
constexpr const char* kInstalledID = "nodenodenodenodenodenodenodenode";
constexpr const char* kBlockedID = "blockedblockedblockedblockedbloc";  // installed nowhere

// Each call the operations made: what they asked for, and how long the exchange took.
struct Call {
  std::string target;
  std::chrono::milliseconds asked;
  std::chrono::milliseconds given;
  SteadyClock::duration took;
};

// The real client, each time limit divided by `scale`.
class ScaledLimits : public platform::Http {
 public:
  explicit ScaledLimits(platform::Http& real) : real_(real) {}
  Result<platform::HttpResponse> perform(const platform::HttpRequest& request) override {
    platform::HttpRequest scaled = request;
    scaled.timeLimit = request.timeLimit / scale;
    auto start = SteadyClock::now();
    auto result = real_.perform(scaled);
    std::lock_guard lock(mu_);
    calls_.push_back({request.url.target, request.timeLimit, scaled.timeLimit, SteadyClock::now() - start});
    return result;
  }
  std::vector<Call> take() {
    std::lock_guard lock(mu_);
    return std::exchange(calls_, {});
  }

  int scale = 1;

 private:
  platform::Http& real_;
  std::mutex mu_;
  std::vector<Call> calls_;
};

std::string policyBlocking(std::string_view id) {
  return R"({"org_name":"Acme","blocked":[{"ext_id":")" + std::string(id) + R"(","reason":"r"}]})";
}

// Every fault, each under its own path ("/<fault>/api/report" and the endpoints beside it), and
// a working server under "/ok/". Faults below HTTP (nobody listening, nothing said, a byte now
// and then) have recorders of their own; the redirect leads to another loopback address, whose
// recorder keeps whatever reaches it.
class Servers {
 public:
  Servers() {
    {
      HttpRecorder gone;
      down_ = gone.url("/down/api/report");
    }
    auto route = [this](const httplib::Request& req, httplib::Response& res) {
      answer(req.matches[1].str(), req.matches[2].str(), res);
    };
    local_.server.Get(R"(/([a-z-]+)/api/([a-z]+))", route);
    local_.server.Post(R"(/([a-z-]+)/api/([a-z]+))", route);
    local_.start();
  }

  std::string url(std::string_view fault) const {
    if (fault == "down") return down_;
    if (fault == "silent") return silent_.url("/silent/api/report");
    if (fault == "dripping") return dripping_.url("/dripping/api/report");
    return local_.url("/" + std::string(fault) + "/api/report");
  }
  std::size_t hugeBytesSent() const { return hugeSent_; }
  std::vector<std::string> elsewhereRequests() const { return elsewhere_.requests(); }

 private:
  void answer(const std::string& fault, const std::string& endpoint, httplib::Response& res) {
    if (fault == "ok") {
      res.set_content(endpoint == "commands" ? policyBlocking(kBlockedID) : "", "application/json");
    } else if (fault == "unauthorized") {
      res.status = 401;
      res.set_content(R"({"error":"invalid API key"})", "application/json");
    } else if (fault == "failing") {
      res.status = 500;
      res.set_content(R"({"error":"internal error","blocked":[]})", "application/json");
    } else if (fault == "html") {
      res.set_content("<!DOCTYPE html><html><head><title>Sign in</title></head><body>Wi-Fi login</body></html>",
                      "text/html");
    } else if (fault == "empty") {
      res.set_content("", "application/json");
    } else if (fault == "huge") {
      res.set_content_provider(
          kHugeBody, "application/json",
          [this](std::size_t offset, std::size_t, httplib::DataSink& sink) { return provide(offset, sink); });
    } else if (fault == "huge-unannounced") {
      res.set_chunked_content_provider("application/json", [this](std::size_t offset, httplib::DataSink& sink) {
        if (!provide(offset, sink)) return false;
        if (offset + kChunk >= kHugeBody) sink.done();
        return true;
      });
    } else if (fault == "redirect") {
      res.status = 302;
      res.set_header("Location", elsewhere_.url("/api/" + endpoint));
    } else {
      res.status = 404;
    }
  }

  // Writes the next piece of the huge body; false once the client has gone.
  bool provide(std::size_t offset, httplib::DataSink& sink) {
    static const std::string chunk(kChunk, ' ');
    std::size_t n = std::min(kChunk, kHugeBody - offset);
    if (!sink.write(chunk.data(), n)) return false;
    hugeSent_ += n;
    return true;
  }
  static constexpr std::size_t kChunk = 64 * 1024;

  std::atomic<std::size_t> hugeSent_{0};
  HttpRecorder elsewhere_{HttpRecorder::answer(200, policyBlocking(kInstalledID)), HttpRecorder::Mode::Answer,
                          "127.0.0.2"};
  HttpRecorder silent_{"", HttpRecorder::Mode::Hold};
  // A policy that would condemn the installed extension, were it ever whole: a byte every
  // kTricklePause keeps any timer that restarts with each packet from firing.
  HttpRecorder dripping_{HttpRecorder::answer(200, policyBlocking(kInstalledID) + std::string(200, ' ')),
                         HttpRecorder::Mode::Trickle};
  std::string down_;
  test::LocalServer local_;
};

struct Fault {
  const char* name;
  bool holds;  // the server would keep a call going past any limit
  // The cycle's lines for the report and the policy, and the goodbye's line; "{report}",
  // "{commands}" and "{deregister}" stand for the calls' URLs, and a line ending in "..." is
  // matched by its beginning.
  const char* send;
  const char* fetch;
  const char* goodbye;
};

const Fault kFaults[] = {
    {"down", false, R"(Send error: Post "{report}": cannot connect to the server (...)",
     R"(Policy error: fetch commands: Get "{commands}": cannot connect to the server (...)",
     R"(Goodbye send failed: Post "{deregister}": cannot connect to the server (...)"},
    {"silent", true, R"(Send error: Post "{report}": time limit exceeded (...)",
     R"(Policy error: fetch commands: Get "{commands}": time limit exceeded (...)",
     R"(Goodbye send failed: Post "{deregister}": time limit exceeded (...)"},
    {"dripping", true, R"(Send error: Post "{report}": time limit exceeded (...)",
     R"(Policy error: fetch commands: Get "{commands}": time limit exceeded (...)",
     R"(Goodbye send failed: Post "{deregister}": time limit exceeded (...)"},
    {"unauthorized", false, "Send error: server returned 401 from {report}",
     "Policy error: fetch commands: server returned 401 from {commands}", "Goodbye sent to server (status 401)"},
    {"failing", false, "Send error: server returned 500 from {report}",
     "Policy error: fetch commands: server returned 500 from {commands}", "Goodbye sent to server (status 500)"},
    {"html", false, "Report sent successfully", "Policy error: fetch commands: invalid JSON: syntax error at offset 0",
     "Goodbye sent to server (status 200)"},
    {"empty", false, "Report sent successfully", "Policy error: fetch commands: unexpected end of JSON input",
     "Goodbye sent to server (status 200)"},
    // The report and the goodbye end at the answer's headers, so its body is never read.
    {"huge", false, "Report sent successfully",
     R"(Policy error: fetch commands: Get "{commands}": answer too large (body over 16777216 bytes))",
     "Goodbye sent to server (status 200)"},
    {"huge-unannounced", false, "Report sent successfully",
     R"(Policy error: fetch commands: Get "{commands}": answer too large (body over 16777216 bytes))",
     "Goodbye sent to server (status 200)"},
    {"redirect", false, "Send error: server returned 302 from {report}",
     "Policy error: fetch commands: server returned 302 from {commands}", "Goodbye sent to server (status 302)"},
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  if (auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

bool matches(const std::string& line, std::string want, const std::string& reportURL) {
  std::string base = reportURL.substr(0, reportURL.size() - std::string_view("report").size());
  want = replaced(replaced(replaced(want, "{report}", reportURL), "{commands}", base + "commands"), "{deregister}",
                  base + "deregister");
  if (want.ends_with("...")) return line.starts_with(want.substr(0, want.size() - 3));
  return line == want;
}

// Every file under the drive root: its bytes and when it was last written.
std::map<std::string, std::pair<std::string, fs::file_time_type>> filesUnder(const fs::path& root) {
  std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file())
      files[e.path().lexically_relative(root).string()] = {test::readAll(e.path()), e.last_write_time()};
  return files;
}

class ServerFault : public ::testing::TestWithParam<Fault> {
 protected:
  void SetUp() override {
    root.write("Users/alice/AppData/Local/Google/Chrome/User Data/Default/Extensions/" + std::string(kInstalledID) +
                   "/1.0_0/manifest.json",
               R"({"name":"Notes","version":"1.0","manifest_version":3})");
    root.mkdir("ProgramData/Brindlecap");
  }
  void TearDown() override { platform::tasks::waitAll(); }

  // The lines logged since the last call.
  Lines newLines() {
    Lines all = client.logLines();
    Lines fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return fresh;
  }

  test::TempRoot root;
  platform::MemoryRegistry registry;
  platform::ScopedOverride<platform::Registry> useRegistry{registry};
  platform::VirtualClock clock;
  platform::ScopedOverride<platform::Clock> useClock{clock};
  test::RecordingPrograms programs;
  ScaledLimits http{platform::http()};
  platform::ScopedOverride<platform::Http> useHttp{http};
  Servers servers;
  test::ClientScope client{servers.url("ok")};

 private:
  std::size_t seen_ = 0;
};

TEST_P(ServerFault, IsLoggedWithinTheLimitsChangesNothingAndTheNextCycleRuns) {
  const Fault& fault = GetParam();
  Extension notes;
  notes.Hostname = "TEST-PC";
  notes.Browser = "Chrome";
  notes.ExtID = kInstalledID;
  notes.Name = "Notes";

  // A working server's policy first: its registry lists and its fingerprint must stay as they are.
  runOneCycle();
  Lines first = newLines();
  ASSERT_TRUE(fs::exists(paths::policyHash())) << ::testing::PrintToString(first);
  const auto machine = filesUnder(root.path());
  const std::size_t programsRun = programs.calls().size();
  registry.resetCounts();
  (void)http.take();

  http.scale = fault.holds ? kLimitScale : 1;
  cfg.ServerURL = servers.url(fault.name);
  runOneCycle();
  (void)postRemovalEvent(encodeRemovalEvent(notes, "removed", "e1"));
  (void)sendGoodbye();

  Lines lines = newLines();
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "Collected 1 extensions");
  EXPECT_TRUE(matches(lines[1], fault.send, cfg.ServerURL)) << lines[1];
  EXPECT_TRUE(matches(lines[2], fault.fetch, cfg.ServerURL)) << lines[2];
  EXPECT_TRUE(matches(lines[3], fault.goodbye, cfg.ServerURL)) << lines[3];
  for (const std::string& line : lines) EXPECT_EQ(line.find(test::kTestKey), std::string::npos) << line;

  const std::string prefix = "/" + std::string(fault.name) + "/api/";
  const std::pair<std::string, std::chrono::seconds> limits[] = {
      {"report", 30s}, {"commands", 15s}, {"removed", 15s}, {"deregister", 10s}};
  std::vector<Call> calls = http.take();
  ASSERT_EQ(calls.size(), std::size(limits));
  std::string timings;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    EXPECT_EQ(c.target, prefix + limits[i].first);
    EXPECT_EQ(c.asked, limits[i].second) << c.target;
    EXPECT_LE(c.took, c.given + kGrace) << c.target << " ran past its limit";
    timings += fmt::format(" {} {}/{} ms", limits[i].first,
                           std::chrono::duration_cast<std::chrono::milliseconds>(c.took).count(), c.given.count());
  }
  std::cout << "[ fault    ] " << fault.name << ":" << timings << ", " << servers.hugeBytesSent()
            << " body bytes sent\n";

  // The inventory's one look for Windows' profile list (there is none here); no policy key is
  // opened, nothing is read or written.
  EXPECT_EQ(registry.counts(), (platform::MemoryRegistry::Counts{1, 0, 0, 0}))
      << "the registry was not touched beyond the profile list";
  EXPECT_EQ(filesUnder(root.path()), machine) << "files and the fingerprint stay";
  EXPECT_EQ(programs.calls().size(), programsRun);
  EXPECT_TRUE(servers.elsewhereRequests().empty()) << "a redirect is not followed, so the key stays home";
  // Of a 200 MB body, no more than the cap and what the sockets hold ever left the server.
  EXPECT_LT(servers.hugeBytesSent(), kHugeBody / 4);

  // The next cycle, against a working server, runs as usual; the policy in force is unchanged.
  http.scale = 1;
  cfg.ServerURL = servers.url("ok");
  runOneCycle();
  Lines next = newLines();
  ASSERT_GE(next.size(), 2u);
  EXPECT_EQ(next[0], "Collected 1 extensions");
  EXPECT_EQ(next[1], "Report sent successfully");
  for (const std::string& line : next) {
    EXPECT_FALSE(line.starts_with("Policy error")) << line;
    EXPECT_FALSE(line.starts_with("Policy: the organisation's extension policy changed")) << line;
  }
  EXPECT_EQ(filesUnder(root.path()), machine);
}

INSTANTIATE_TEST_SUITE_P(Each, ServerFault, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                           std::string name = info.param.name;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace bc
