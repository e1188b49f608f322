#include "server/removal_outbox.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "config/paths.hpp"
#include "platform/clock.hpp"
#include "platform/net/http.hpp"
#include "platform/override.hpp"
#include "server/client_scope.hpp"
#include "support/removal_events.hpp"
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
// bodies posted and those it took. Events whose body holds `refuse` get `refusal` whatever the state.
class RemovalServer : public platform::Http {
 public:
  enum class State { Down, Refusing, Up };
  Result<platform::HttpResponse> perform(const platform::HttpRequest& request) override {
    std::lock_guard lock(mu_);
    ++asked_;
    if (state == State::Down) return Error("Post \"" + request.url.target + "\": cannot connect to the server");
    const std::string body = request.body.value_or("");
    posted_.push_back(body);
    if (!refuse.empty() && body.find(refuse) != std::string::npos) return platform::HttpResponse{refusal, ""};
    if (state == State::Refusing) return platform::HttpResponse{500, ""};
    taken_.push_back(body);
    return platform::HttpResponse{200, ""};
  }
  Lines taken() const {
    std::lock_guard lock(mu_);
    return taken_;
  }
  Lines posted() const {
    std::lock_guard lock(mu_);
    return posted_;
  }
  int asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }
  State state = State::Up;
  std::string refuse;
  int refusal = 500;

 private:
  mutable std::mutex mu_;
  Lines taken_, posted_;
  int asked_ = 0;
};

std::size_t waiting() {
  std::error_code ec;
  if (!fs::is_directory(paths::removalOutbox(), ec)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(paths::removalOutbox()), {}));
}

// An event ID of its own for each letter.
std::string idOf(char c) { return std::string(32, c); }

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
  reportRemoval(removed("a"), "removed", newEventId());
  reportRemoval(removed("b"), "failed", newEventId());
  EXPECT_EQ(waiting(), 2u) << "each event is on disk before anything is sent";
  sendRemovalOutbox();
  EXPECT_EQ(server.asked(), 1) << "the first failure ends the round";
  server.state = RemovalServer::State::Refusing;
  sendRemovalOutbox();
  reportRemoval(removed("c"), "removed", newEventId());
  EXPECT_EQ(waiting(), 3u);
  EXPECT_EQ(client.logLines(), (Lines{R"(reportRemoval: Post "/api/removed": cannot connect to the server)",
                                      "reportRemoval: server returned 500 from http://mgmt.test/api/removed"}));

  server.state = RemovalServer::State::Up;
  sendRemovalOutbox();
  sendRemovalOutbox();
  EXPECT_EQ(test::withTestEventIds(server.taken()),
            (Lines{encodeRemovalEvent(removed("a"), "removed", "e1"), encodeRemovalEvent(removed("b"), "failed", "e1"),
                   encodeRemovalEvent(removed("c"), "removed", "e1")}));
  EXPECT_EQ(waiting(), 0u);
}

// The numbering goes on from what is waiting, so events written by an earlier run of the agent
// still go first.
TEST_F(RemovalOutbox, EventsOfAnEarlierRunGoFirst) {
  root.write("ProgramData/Brindlecap/outbox/00000000000000000041.json",
             encodeRemovalEvent(removed("old"), "removed", "e1"));
  root.write("ProgramData/Brindlecap/outbox/notes.txt", "not an event");
  reportRemoval(removed("new"), "removed", idOf('c'));
  EXPECT_TRUE(fs::exists(root.path() / ("ProgramData/Brindlecap/outbox/00000000000000000042-" + idOf('c') + ".json")));
  sendRemovalOutbox();
  EXPECT_EQ(test::withTestEventIds(server.taken()), (Lines{encodeRemovalEvent(removed("old"), "removed", "e1"),
                                                           encodeRemovalEvent(removed("new"), "removed", "e1")}));
  EXPECT_TRUE(fs::exists(root.path() / "ProgramData/Brindlecap/outbox/notes.txt")) << "not ours, left alone";
}

// A server gone for months costs bounded disk: past 16 MiB the oldest events go, with one line.
TEST_F(RemovalOutbox, PastItsBoundTheOldestEventsGo) {
  server.state = RemovalServer::State::Down;
  const std::string big(kOutboxMaxEventBytes - 1024, 'x');  // just under the bound of one event
  for (int i = 0; i < 20; ++i) reportRemoval(removed("id" + std::to_string(i), big), "removed", newEventId());
  std::uintmax_t bytes = 0;
  for (const auto& e : fs::directory_iterator(paths::removalOutbox())) bytes += e.file_size();
  EXPECT_LE(bytes, kOutboxMaxBytes);
  EXPECT_EQ(waiting(), 16u);
  Lines lines = client.logLines();
  EXPECT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  for (const std::string& l : lines) EXPECT_EQ(l, "Removal outbox full: dropped the 1 oldest event(s)");

  server.state = RemovalServer::State::Up;
  sendRemovalOutbox();
  Lines taken = test::withTestEventIds(server.taken());
  ASSERT_EQ(taken.size(), 16u);
  EXPECT_EQ(taken.front(), encodeRemovalEvent(removed("id4", big), "removed", "e1")) << "the newest are kept";
  EXPECT_EQ(taken.back(), encodeRemovalEvent(removed("id19", big), "removed", "e1"));
}

// One event larger than the bound (a 17 MB name, had the inventory not cut it) is not queued; it
// neither pushes out the events waiting nor becomes one its sender cannot read.
TEST_F(RemovalOutbox, AnEventOverItsBoundIsNotQueuedAndTheOthersStay) {
  server.state = RemovalServer::State::Down;
  reportRemoval(removed("a"), "removed", newEventId());
  reportRemoval(removed("huge", std::string(17u << 20, 'x')), "removed", newEventId());
  reportRemoval(removed("b"), "removed", newEventId());
  EXPECT_EQ(waiting(), 2u);
  Lines lines = client.logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("reportRemoval: the event for huge is ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" bytes, over 1048576: not queued")) << lines[0];
  server.state = RemovalServer::State::Up;
  sendRemovalOutbox();
  EXPECT_EQ(test::withTestEventIds(server.taken()), (Lines{encodeRemovalEvent(removed("a"), "removed", "e1"),
                                                           encodeRemovalEvent(removed("b"), "removed", "e1")}));
}

// An event the server refuses for good (an answer that the request itself is bad) is kept apart
// and the ones after it go on; one it may take later (an expired key, a missing endpoint, a
// proxy, a wait asked for) holds the round up as before. Of those kept apart, the newest stay.
TEST_F(RemovalOutbox, AnEventRefusedForGoodIsSetAsideAndTheNextSent) {
  const fs::path outbox = root.path() / "ProgramData/Brindlecap/outbox";
  server.refuse = R"("ext_id":"a")";
  for (int status : {400, 422, 431}) {
    server.refusal = status;
    reportRemoval(removed("a"), "removed", newEventId());
    sendRemovalOutbox();
    EXPECT_EQ(waiting(), 1u) << status << ": set aside";
    EXPECT_FALSE(fs::exists(outbox / "00000000000000000001.json")) << status;
    fs::remove_all(outbox);
  }
  for (int status : {401, 403, 404, 405, 407, 408, 409, 410, 429}) {
    server.refusal = status;
    reportRemoval(removed("a"), "removed", newEventId());
    reportRemoval(removed("b"), "removed", newEventId());
    sendRemovalOutbox();
    EXPECT_TRUE(server.taken().empty()) << status;
    EXPECT_EQ(waiting(), 2u) << status;
    fs::remove_all(outbox);
  }
  server.refusal = 413;
  reportRemoval(removed("a"), "removed", idOf('a'));
  reportRemoval(removed("b"), "removed", idOf('b'));
  sendRemovalOutbox();
  EXPECT_EQ(test::withTestEventIds(server.taken()), Lines{encodeRemovalEvent(removed("b"), "removed", "e1")});
  const std::string first = "00000000000000000001-" + idOf('a');
  EXPECT_FALSE(fs::exists(outbox / (first + ".json")));
  EXPECT_EQ(test::readAll(outbox / (first + ".refused")), encodeRemovalEvent(removed("a"), "removed", idOf('a')));
  Lines lines = client.logLines();
  EXPECT_EQ(lines.back(), "reportRemoval: the server refuses event " + first +
                              ".json for good (server returned 413 from http://mgmt.test/api/removed); set aside as " +
                              first + ".refused");
  sendRemovalOutbox();
  EXPECT_EQ(server.taken().size(), 1u) << "nothing is sent again";

  for (std::size_t i = 0; i < kOutboxMaxRefused + 2; ++i) reportRemoval(removed("a"), "removed", newEventId());
  sendRemovalOutbox();
  std::size_t refused = 0;
  for (const auto& e : fs::directory_iterator(outbox)) refused += e.path().extension() == ".refused";
  EXPECT_EQ(refused, kOutboxMaxRefused);
  EXPECT_FALSE(fs::exists(outbox / (first + ".refused"))) << "the oldest go";
}

// A name is never taken twice: an event set aside keeps its number, so the next one is numbered
// past it (it was numbered from 1 again, writing over the one set aside), and an outbox emptied
// goes on from the time, not from 1.
TEST_F(RemovalOutbox, NoEventNameIsTakenTwice) {
  const fs::path outbox = root.path() / "ProgramData/Brindlecap/outbox";
  server.refuse = R"("status":"failed")";
  server.refusal = 413;
  for (const char* id : {"a", "b"}) {
    reportRemoval(removed(id), "failed", idOf(id[0]));
    sendRemovalOutbox();
  }
  EXPECT_EQ(test::readAll(outbox / ("00000000000000000001-" + idOf('a') + ".refused")),
            encodeRemovalEvent(removed("a"), "failed", idOf('a')));
  EXPECT_EQ(test::readAll(outbox / ("00000000000000000002-" + idOf('b') + ".refused")),
            encodeRemovalEvent(removed("b"), "failed", idOf('b')));

  fs::remove_all(outbox);
  reportRemoval(removed("c"), "removed", newEventId());
  sendRemovalOutbox();
  EXPECT_EQ(waiting(), 0u);
  clock.sleep(std::chrono::seconds(3));
  server.state = RemovalServer::State::Down;
  reportRemoval(removed("d"), "removed", idOf('d'));
  EXPECT_TRUE(fs::exists(outbox / ("00000000003000000000-" + idOf('d') + ".json")))
      << "numbered from the time once emptied";
}

// Each event has an ID of its own, the same each time it is sent: the server can tell an event
// sent again (its answer lost, or a stop before the deletion) from a new one.
TEST_F(RemovalOutbox, EveryEventHasItsOwnIdKeptWhenSentAgain) {
  server.state = RemovalServer::State::Refusing;
  reportRemoval(removed("a"), "removed", newEventId());
  reportRemoval(removed("a"), "removed", newEventId());
  sendRemovalOutbox();
  server.state = RemovalServer::State::Up;
  sendRemovalOutbox();
  Lines posted = server.posted();
  ASSERT_EQ(posted.size(), 3u);
  auto eventIdIn = [](const std::string& body) {
    std::size_t at = body.find(R"("event_id":")");
    return at == std::string::npos ? std::string() : body.substr(at + 12, 32);
  };
  EXPECT_EQ(posted[0], posted[1]) << "the same event, sent again";
  EXPECT_NE(eventIdIn(posted[1]), eventIdIn(posted[2])) << "two removals of one extension are two events";
  for (const std::string& body : posted) {
    EXPECT_EQ(eventIdIn(body).find_first_not_of("0123456789abcdef"), std::string::npos) << body;
    EXPECT_EQ(test::withTestEventId(body).size() + 30, body.size()) << body;
  }
}

// A removal queues its event and then deletes its record; after a crash between the two it is
// queued again from the record, with the same ID: while one of that ID waits, or is set aside,
// no second is made. An ID that could not name a file is not queued.
TEST_F(RemovalOutbox, AnEventQueuedAgainUnderItsIdIsOneEvent) {
  server.state = RemovalServer::State::Down;
  reportRemoval(removed("a"), "removed", idOf('a'));
  reportRemoval(removed("a"), "removed", idOf('a'));
  reportRemoval(removed("b"), "removed", idOf('b'));
  EXPECT_EQ(waiting(), 2u);
  reportRemoval(removed("c"), "removed", "../../evil");
  EXPECT_EQ(waiting(), 2u);
  server.state = RemovalServer::State::Up;
  sendRemovalOutbox();
  EXPECT_EQ(server.taken(), (Lines{encodeRemovalEvent(removed("a"), "removed", idOf('a')),
                                   encodeRemovalEvent(removed("b"), "removed", idOf('b'))}));
}

// After a stop nothing more is sent: what is left waits for the next start.
TEST_F(RemovalOutbox, AStopEndsTheSending) {
  reportRemoval(removed("a"), "removed", newEventId());
  clock.stop();
  sendRemovalOutbox();
  EXPECT_EQ(server.asked(), 0);
  EXPECT_EQ(waiting(), 1u);
}

}  // namespace
}  // namespace bc
