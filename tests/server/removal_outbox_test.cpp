#include "server/removal_outbox.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "config/paths.hpp"
#include "platform/clock.hpp"
#include "platform/net/http.hpp"
#include "platform/override.hpp"
#include "server/client_scope.hpp"
#include "support/temp_root.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

Extension removed(const std::string& id, std::string name = "Ext") {
  Extension e;
  e.Browser = "Chrome";
  e.ExtID = id;
  e.Name = std::move(name);
  return e;
}

// A removal endpoint that can be down (no answer), refuse (500) or take events, and keeps the
// bodies it took.
class RemovalServer : public platform::Http {
 public:
  enum class State { Down, Refusing, Up };
  Result<platform::HttpResponse> perform(const platform::HttpRequest& request) override {
    std::lock_guard lock(mu_);
    ++asked_;
    if (state == State::Down) return Error("Post \"" + request.url.target + "\": cannot connect to the server");
    if (state == State::Refusing) return platform::HttpResponse{500, ""};
    taken_.push_back(request.body.value_or(""));
    return platform::HttpResponse{200, ""};
  }
  Lines taken() const {
    std::lock_guard lock(mu_);
    return taken_;
  }
  int asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }
  State state = State::Up;

 private:
  mutable std::mutex mu_;
  Lines taken_;
  int asked_ = 0;
};

std::size_t waiting() {
  std::error_code ec;
  if (!fs::is_directory(paths::removalOutbox(), ec)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(paths::removalOutbox()), {}));
}

class RemovalOutbox : public ::testing::Test {
 protected:
  test::TempRoot root;
  RemovalServer server;
  platform::ScopedOverride<platform::Http> serverScope{server};
  platform::VirtualClock clock;
  platform::ScopedOverride<platform::Clock> clockScope{clock};
  test::ClientScope client{"http://mgmt.test/api/report"};
};

// Events wait while the server is down or refuses them, and then arrive once each, oldest first.
TEST_F(RemovalOutbox, EventsWaitUntilTheServerTakesThemAndArriveOnceInOrder) {
  server.state = RemovalServer::State::Down;
  reportRemoval(removed("a"), "removed");
  reportRemoval(removed("b"), "failed");
  EXPECT_EQ(waiting(), 2u) << "each event is on disk before anything is sent";
  sendRemovalOutbox();
  EXPECT_EQ(server.asked(), 1) << "the first failure ends the round";
  server.state = RemovalServer::State::Refusing;
  sendRemovalOutbox();
  reportRemoval(removed("c"), "removed");
  EXPECT_EQ(waiting(), 3u);
  EXPECT_EQ(client.logLines(), (Lines{R"(reportRemoval: Post "/api/removed": cannot connect to the server)",
                                      "reportRemoval: server returned 500"}));

  server.state = RemovalServer::State::Up;
  sendRemovalOutbox();
  sendRemovalOutbox();
  EXPECT_EQ(server.taken(),
            (Lines{encodeRemovalEvent(removed("a"), "removed"), encodeRemovalEvent(removed("b"), "failed"),
                   encodeRemovalEvent(removed("c"), "removed")}));
  EXPECT_EQ(waiting(), 0u);
}

// The numbering goes on from what is waiting, so events written by an earlier run of the agent
// still go first.
TEST_F(RemovalOutbox, EventsOfAnEarlierRunGoFirst) {
  root.write("ProgramData/Brindlecap/outbox/00000000000000000041.json", encodeRemovalEvent(removed("old"), "removed"));
  root.write("ProgramData/Brindlecap/outbox/notes.txt", "not an event");
  reportRemoval(removed("new"), "removed");
  EXPECT_TRUE(fs::exists(root.path() / "ProgramData/Brindlecap/outbox/00000000000000000042.json"));
  sendRemovalOutbox();
  EXPECT_EQ(server.taken(),
            (Lines{encodeRemovalEvent(removed("old"), "removed"), encodeRemovalEvent(removed("new"), "removed")}));
  EXPECT_TRUE(fs::exists(root.path() / "ProgramData/Brindlecap/outbox/notes.txt")) << "not ours, left alone";
}

// A server gone for months costs bounded disk: past 16 MiB the oldest events go, with one line.
TEST_F(RemovalOutbox, PastItsBoundTheOldestEventsGo) {
  server.state = RemovalServer::State::Down;
  const std::string big(1u << 20, 'x');  // about a MiB per event
  for (int i = 0; i < 20; ++i) reportRemoval(removed("id" + std::to_string(i), big), "removed");
  std::uintmax_t bytes = 0;
  for (const auto& e : fs::directory_iterator(paths::removalOutbox())) bytes += e.file_size();
  EXPECT_LE(bytes, kOutboxMaxBytes);
  EXPECT_EQ(waiting(), 15u);
  Lines lines = client.logLines();
  EXPECT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
  for (const std::string& l : lines) EXPECT_EQ(l, "Removal outbox full: dropped the 1 oldest event(s)");

  server.state = RemovalServer::State::Up;
  sendRemovalOutbox();
  Lines taken = server.taken();
  ASSERT_EQ(taken.size(), 15u);
  EXPECT_EQ(taken.front(), encodeRemovalEvent(removed("id5", big), "removed")) << "the newest are kept";
  EXPECT_EQ(taken.back(), encodeRemovalEvent(removed("id19", big), "removed"));
}

// After a stop nothing more is sent: what is left waits for the next start.
TEST_F(RemovalOutbox, AStopEndsTheSending) {
  reportRemoval(removed("a"), "removed");
  clock.stop();
  sendRemovalOutbox();
  EXPECT_EQ(server.asked(), 0);
  EXPECT_EQ(waiting(), 1u);
}

}  // namespace
}  // namespace bc
