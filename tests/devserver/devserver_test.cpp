// The development server's endpoints and storage, on a local port.
#include <algorithm>

#include <gtest/gtest.h>

#include "platform/net/http_local_server.hpp"
#include "routes.hpp"
#include "summary.hpp"
#include "support/temp_root.hpp"

namespace devserver {
namespace {

namespace fs = std::filesystem;
// Two plain tests check pure text functions: how a host name becomes a folder name, and how a
// report becomes summary lines. The others share a fixture that runs the real routes over a store
// in a temporary folder, sends HTTP requests to them, then looks at the answers, the files written
// or the lines logged. The key below is both what the routes are set up with and what the request
// helpers send by default.
constexpr const char* kKey = "dev-key";

// Separators, colons and each non-ASCII byte turn into "_", so the two bytes of "\xc3\xbc" give
// two. A name that is empty or starts with a dot also gets "_" in front: "../../etc" becomes
// ".._.._etc", then "_.._.._etc". Dots further in stay.
TEST(DevServerFolderName, KeepsEveryHostInsideTheReportsFolder) {
  struct Case {
    const char* host;
    const char* folder;
  } cases[] = {
      {"DESKTOP-7Q2", "DESKTOP-7Q2"},
      {"pc.corp.example", "pc.corp.example"},
      {"", "_"},
      {".", "_."},
      {"..", "_.."},
      {"../../etc", "_.._.._etc"},
      {"a\\b/c:d", "a_b_c_d"},
      {"pc\xc3\xbc", "pc__"},
  };
  for (const Case& c : cases) EXPECT_EQ(folderName(c.host), c.folder) << c.host;
  // Long names are cut to 64 characters.
  EXPECT_EQ(folderName(std::string(100, 'x')), std::string(64, 'x'));
}

// An absent or null field prints as "-", while an empty string prints as "" and an empty list as
// [], so unknown and empty stay distinct. Strings keep their JSON escapes, which holds a name with
// a newline to one line. The entry 7 is not an object and yields no line.
TEST(DevServerSummary, OneLinePerExtensionWithWhatTheBrowserRecords) {
  auto report = nlohmann::ordered_json::parse(
      R"({"extensions":[{"username":"alice","browser":"Chrome","channel":"beta","profile":"Profile 3",)"
      R"("profile_name":"Work","extension_id":"bbbb","name":"Tabs\nTamer","version":"1.10.0","enabled":false,)"
      R"("disable_reasons":["user_action","33554432"],"install_type":"normal","from_webstore":true,)"
      R"("installed_at":"2026-11-02T09:15:40Z","updated_at":null,"store_status":"malware",)"
      R"("blocklist_state":"","developer_mode":true,"granted_permissions":["tabs"],)"
      R"("granted_host_permissions":["<all_urls>"],"update_url":"https://u.example/x","risk":"critical",)"
      R"("risk_reasons":["store:malware"],"integrity":"modified","modified_files":["a.js"],)"
      R"("install_origin":"registry"},)"
      R"({"username":"bob","browser":"Firefox","enabled":true,"disable_reasons":[]},7]})");
  EXPECT_EQ(extensionLines(report),
            (std::vector<std::string>{
                R"(  "alice" "Chrome" "beta" "Profile 3" "Work": "bbbb" "Tabs\nTamer" "1.10.0" disabled )"
                R"(["user_action","33554432"] "normal" webstore installed "2026-11-02T09:15:40Z" updated - )"
                R"(store "malware" blocklist "" developer-mode granted ["tabs"] ["<all_urls>"] )"
                R"(update "https://u.example/x" risk "critical" ["store:malware"] integrity "modified" ["a.js"] )"
                R"(origin "registry")",
                R"(  "bob" "Firefox" - - -: - - - enabled [] - - installed - updated - store - blocklist - - )"
                R"(granted - - update - risk - - integrity - - origin -)"}));
  EXPECT_TRUE(extensionLines(nlohmann::ordered_json::parse(R"({"extensions":null})")).empty());
}

class DevServer : public ::testing::Test {
 protected:
  // The routes are added before the server starts, so no request can arrive ahead of them. The
  // callback locks because server workers call it while the test's thread may use the log.
  DevServer() : store(tmp.path() / "data", tmp.path() / "policy.json") {
    addRoutes(local.server, store, kKey, [this](std::string_view line) {
      std::lock_guard lock(mu);
      log.emplace_back(line);
    });
    local.start();
  }

  // A null key leaves the header out altogether, whereas "" sends it empty.
  httplib::Result post(const char* path, const std::string& body, const char* key = kKey) {
    httplib::Client c("127.0.0.1", local.port());
    httplib::Headers h;
    if (key) h.emplace("X-API-Key", key);
    return c.Post(path, h, body, "application/json");
  }
  httplib::Result get(const char* path) {
    httplib::Client c("127.0.0.1", local.port());
    return c.Get(path, httplib::Headers{{"X-API-Key", kKey}});
  }
  fs::path data(const fs::path& relative) const { return tmp.path() / "data" / relative; }

  // Order matters here: the store's paths come from tmp, so tmp is built first. The server is
  // declared last and so destroyed first, while the log and mutex its callback uses still exist.
  bc::test::TempRoot tmp;
  std::mutex mu;
  std::vector<std::string> log;
  Store store;
  bc::test::LocalServer local;
};

TEST_F(DevServer, RefusesRequestsWithoutTheKey) {
  // "dev-ke" is the key less its last character, so a comparison that accepts a prefix would fail
  // here.
  for (const char* key : {static_cast<const char*>(nullptr), "wrong", "dev-ke", ""}) {
    auto r = post("/api/report", R"({"hostname":"PC"})", key);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
    EXPECT_TRUE(nlohmann::json::parse(r->body).contains("error"));
  }
  EXPECT_FALSE(fs::exists(data("reports/PC")));
}

TEST_F(DevServer, KeepsEachReportAndTheLatestPerHost) {
  // The uneven spacing in the second body shows that files hold the bytes as sent, not JSON
  // written out again.
  const std::string first = R"({"hostname":"PC","extensions":null})", second = R"({"hostname":"PC", "b":1, "a":[]})";
  ASSERT_EQ(post("/api/report", first)->status, 200);
  ASSERT_EQ(post("/api/report", second)->status, 200);
  ASSERT_EQ(post("/api/report", R"({"hostname":"../escape"})")->status, 200);
  EXPECT_EQ(bc::test::readAll(data("reports/PC/000001.json")), first);
  EXPECT_EQ(bc::test::readAll(data("reports/PC/000002.json")), second);
  EXPECT_EQ(bc::test::readAll(data("reports/PC/latest.json")), second);
  EXPECT_TRUE(fs::exists(data("reports/_.._escape/latest.json")));
  EXPECT_EQ(post("/api/report", "not json")->status, 400);
}

TEST_F(DevServer, AppendsRemovalsAndGoodbyes) {
  // The line break inside this body must go, since the file holds one object per line; the order
  // of its fields is kept.
  ASSERT_EQ(post("/api/removed", R"({"status":"removed",
                                    "ext_id":"a"})")
                ->status,
            200);
  ASSERT_EQ(post("/api/removed", R"({"ext_id":"b","status":"failed"})")->status, 200);
  ASSERT_EQ(post("/api/deregister", R"({"hostname":"PC"})")->status, 200);
  EXPECT_EQ(bc::test::readAll(data("removed.jsonl")),
            "{\"status\":\"removed\",\"ext_id\":\"a\"}\n{\"ext_id\":\"b\",\"status\":\"failed\"}\n");
  EXPECT_EQ(bc::test::readAll(data("deregistered.jsonl")), "{\"hostname\":\"PC\"}\n");
}

TEST_F(DevServer, AnswersThePolicyFileAsItIsNow) {
  // No policy file exists yet, and that answers as an empty object. Each later write must show in
  // the next answer without a restart.
  EXPECT_EQ(get("/api/commands")->body, "{}");
  tmp.write("policy.json", R"({"blocked":[{"ext_id":"x"}]})");
  EXPECT_EQ(get("/api/commands")->body, R"({"blocked":[{"ext_id":"x"}]})");
  tmp.write("policy.json", R"({"policy_mode":"allowlist"})");
  auto r = get("/api/commands");
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"policy_mode":"allowlist"})");
}

TEST_F(DevServer, LogsOneLinePerRequestWithoutTheKey) {
  post("/api/deregister", R"({"hostname":"PC"})");
  post("/api/deregister", "{}", "wrong");  // refused before its body is read
  get("/api/commands");
  // A client can have its answer before the line is logged, so the server is stopped before the
  // log is read.
  local.stop();
  std::lock_guard lock(mu);
  // Each line is written once its answer has gone out, by whichever worker served it, so the
  // lines of back-to-back requests may arrive in either order.
  std::sort(log.begin(), log.end());
  // The last number is the size of the request body read: {"hostname":"PC"} is 17 bytes, and the
  // refused "{}" counts as 0.
  EXPECT_EQ(log, (std::vector<std::string>{"GET /api/commands 200 0", "POST /api/deregister 200 17",
                                           "POST /api/deregister 401 0"}));
}

}  // namespace
}  // namespace devserver
