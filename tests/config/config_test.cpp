#include "config/config.hpp"

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "config/constants.hpp"
#include "config/paths.hpp"
#include "support/temp_root.hpp"

namespace bc {
namespace {

class Config : public ::testing::Test {
 protected:
  // cfg outlives each fixture object, so values loaded by one test would otherwise still be there
  // in the next.
  void SetUp() override { cfg = {}; }
  void writeConfig(std::string_view text) { root.write("ProgramData/Brindlecap/config.json", text); }
  test::TempRoot root;
};

TEST_F(Config, MissingFileNamesThePath) {
  auto r = loadConfig();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "config not found at " + paths::configFile().string() +
                                     " — run brindlecap-agent --configure --key YOUR_API_KEY first");
}

TEST_F(Config, LoadCases) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view text;
    const char* error;  // empty: loads
    const char* url;
    const char* key;
  } cases[] = {
      {R"({"server_url":"https://s/api/report","api_key":"k"})", "", "https://s/api/report", "k"},
      {R"({"api_key":"k"})", "", kDefaultServerURL.data(), "k"},
      {R"({"server_url":"","api_key":"k","extra":[1]})", "", kDefaultServerURL.data(), "k"},
      {R"({"SERVER_URL":"https://u","API_KEY":"K"})", "", "https://u", "K"},
      {R"({"server_url":"https://x"})", "api_key missing from config", "", ""},
      {R"({"api_key":""})", "api_key missing from config", "", ""},
      {R"({"api_key":null})", "api_key missing from config", "", ""},
      {R"({"api_key":42})", "invalid config: ", "", ""},
      {"\xEF\xBB\xBF{\"api_key\":\"k\"}", "invalid config: ", "", ""},
      {R"({"api_key":"k"} {})", "invalid config: ", "", ""},
      {"not json", "invalid config: ", "", ""},
      {"[]", "invalid config: ", "", ""},
      {R"({"api_key":"A","API_KEY":"B"})", "", kDefaultServerURL.data(), "B"},  // members set fields in order
      {R"({"API_KEY":"B","api_key":"A","Api_Key":null})", "", kDefaultServerURL.data(), "A"},
      {"{\"api_key\":\"k\"}\0{\"api_key\":1}"sv, "invalid config: ", "", ""},  // a NUL is not the end
      // Plain http only to this machine: the key and the policy never cross a network in clear.
      {R"({"server_url":"http://127.0.0.1:8080/api/report","api_key":"k"})", "", "http://127.0.0.1:8080/api/report",
       "k"},
      {R"({"server_url":"http://localhost/api/report","api_key":"k"})", "", "http://localhost/api/report", "k"},
      {R"({"server_url":"HTTP://[::1]:9/api/report","api_key":"k"})", "", "HTTP://[::1]:9/api/report", "k"},
      {R"({"server_url":"http://mgmt.example/api/report","api_key":"k"})",
       R"(invalid config: server_url "http://mgmt.example/api/report" is not https)", "", ""},
      {R"({"server_url":"HTTP://10.0.0.5/api/report","api_key":"k"})", "invalid config: server_url ", "", ""},
      {R"({"server_url":"http://127.0.0.1.evil.example/","api_key":"k"})", "invalid config: server_url ", "", ""},
  };
  for (const auto& c : cases) {
    cfg = {};
    writeConfig(c.text);
    auto r = loadConfig();
    if (*c.error == '\0') {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
      EXPECT_EQ(cfg.ServerURL, c.url) << c.text;
      EXPECT_EQ(cfg.APIKey, c.key) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().message().rfind(c.error, 0), 0u) << c.text << ": " << r.error().message();
      EXPECT_TRUE(cfg.APIKey.empty()) << "cfg must not change on failure: " << c.text;
    }
  }
}

TEST_F(Config, InvalidConfigKeepsTheDecoderErrorReachable) {
  writeConfig(R"({"api_key":42})");
  auto r = loadConfig();
  ASSERT_FALSE(r.ok());
  // Must be an ASSERT, since the next line dereferences the cause.
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().message(), "invalid config: " + r.error().cause()->message());
}

TEST_F(Config, DefaultUrlIsFilledInMemoryOnly) {
  writeConfig(R"({"api_key":"k"})");
  ASSERT_TRUE(loadConfig().ok());
  EXPECT_EQ(test::readAll(paths::configFile()), R"({"api_key":"k"})");
}

TEST_F(Config, SaveWritesTheLayoutAndReadsBack) {
  ASSERT_TRUE(saveConfig("https://h/api/report?a=1&b=<2>", "k&y").ok());
  EXPECT_EQ(
      test::readAll(paths::configFile()),
      "{\n  \"server_url\": \"https://h/api/report?a=1\\u0026b=\\u003c2\\u003e\",\n  \"api_key\": \"k\\u0026y\"\n}");
  struct stat st;
  ASSERT_EQ(::stat(paths::configFile().c_str(), &st), 0);
  // The mask drops the file type bits of st_mode, leaving permissions: read and write for the
  // owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(loadConfig().ok());
  EXPECT_EQ(cfg.APIKey, "k&y");
  EXPECT_EQ(cfg.ServerURL, "https://h/api/report?a=1&b=<2>");

  ASSERT_TRUE(saveConfig("https://other", "second").ok());  // replaces the whole file
  EXPECT_EQ(test::readAll(paths::configFile()),
            "{\n  \"server_url\": \"https://other\",\n  \"api_key\": \"second\"\n}");
  std::size_t files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(paths::dataDir())) ++files;
  EXPECT_EQ(files, 1u) << "no temporary file left behind";
}

TEST_F(Config, SaveFailsWhenTheFolderCannotBeMade) {
  // A regular file now holds the folder's name, so no directory can be created there.
  root.write("ProgramData/Brindlecap", "a file where the folder should be");
  EXPECT_FALSE(saveConfig("u", "k").ok());
}

TEST_F(Config, SaveMovesADataFolderThatIsALinkAside) {
  const auto elsewhere = root.mkdir("Users/mallory/planted");
  root.mkdir("ProgramData");
  std::filesystem::create_directory_symlink(elsewhere, paths::dataDir());
  ASSERT_TRUE(saveConfig("https://console.example/api/report", "k").ok());
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "nothing written through the link";
  EXPECT_FALSE(std::filesystem::is_symlink(paths::dataDir()));
  EXPECT_TRUE(loadConfig().ok());
}

// One check for what "--configure" writes and what loadConfig takes: the URL must parse as http
// or https with a host, and plain http goes nowhere but this machine.
TEST_F(Config, ServerURLCheck) {
  struct Case {
    const char* url;
    const char* error;  // the message's beginning; empty: usable
  } cases[] = {
      {"https://console.example/api/report", ""},
      {"https://console.example:8443/api/report?org=1", ""},
      {"http://127.0.0.1:65535/api/report", ""},
      {"console.example/api/report", R"(server_url is not a usable URL: parse "console.example/api/report": missing)"},
      {"ftp://console.example/api/report",
       R"(server_url is not a usable URL: parse "ftp://console.example/api/report": unsupported protocol scheme "ftp")"},
      {"https://console.example:0/api/report",
       R"(server_url is not a usable URL: parse "https://console.example:0/api/report": invalid port "0")"},
      {"https://console.example:65536/api/report",
       "server_url is not a usable URL: parse \"https://console.example:65536/api/report\": invalid port"},
      {"https://console.example:443x/", "server_url is not a usable URL: "},
      {" https://console.example/api/report", "server_url is not a usable URL: "},
      {"https://console.example/api/report ", "server_url is not a usable URL: "},
      {"https://console.example/api/report\n", "server_url is not a usable URL: "},
      {"https://admin:secretpw@console.example/api/report",
       R"(server_url is not a usable URL: parse "https://***@console.example/api/report": user information)"},
      {"https:///api/report", "server_url is not a usable URL: "},
      {"", "server_url is not a usable URL: "},
      {"http://console.example/api/report", R"(server_url "http://console.example/api/report" is not https)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Result<void> r = checkServerURL(c.url);
    if (*c.error == '\0') {
      EXPECT_TRUE(r.ok()) << r.error().message();
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
    EXPECT_EQ(r.error().message().find("secretpw"), std::string::npos);
    // A file holding it does not load either.
    cfg = {};
    ASSERT_TRUE(saveConfig(c.url, "k").ok());
    Result<void> loaded = loadConfig();
    if (*c.url == '\0') {
      EXPECT_TRUE(loaded.ok()) << "an empty URL in the file is the default";
      continue;
    }
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().message(), "invalid config: " + r.error().message());
  }
}

// A running agent takes a changed file at its next look, and only a changed one: a rotated key
// needs no restart, and a broken edit leaves the last good configuration in use, said once.
TEST_F(Config, AChangedFileIsTakenAtTheNextLook) {
  ASSERT_TRUE(saveConfig("https://first.example/api/report", "old-key").ok());
  ASSERT_TRUE(loadConfig().ok());
  Result<bool> r = reloadConfigIfChanged();
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r) << "unchanged: not read again";

  ASSERT_TRUE(saveConfig("https://second.example/api/report", "new-key").ok());
  r = reloadConfigIfChanged();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(*r);
  EXPECT_EQ(configSnapshot().APIKey, "new-key");
  EXPECT_EQ(configSnapshot().ServerURL, "https://second.example/api/report");

  writeConfig(R"({"server_url":"https://third.example/api/report","api_key":""})");
  r = reloadConfigIfChanged();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "api_key missing from config");
  EXPECT_EQ(configSnapshot().APIKey, "new-key") << "the last good one stays";
  r = reloadConfigIfChanged();
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r) << "the same broken file is refused once";

  std::filesystem::remove(paths::configFile());
  r = reloadConfigIfChanged();
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r) << "a file gone is no new configuration";
  EXPECT_EQ(configSnapshot().APIKey, "new-key");

  ASSERT_TRUE(saveConfig("https://fourth.example/api/report", "fourth-key").ok());
  r = reloadConfigIfChanged();
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(*r);
  EXPECT_EQ(configSnapshot().APIKey, "fourth-key");
}

// Removal workers read the configuration while a cycle takes a changed file: every copy they get
// is one whole configuration, never the key of one and the server of another.
TEST_F(Config, ACopyBesideAReloadIsOneWholeConfiguration) {
  ASSERT_TRUE(saveConfig("https://a.example/api/report", "key-a").ok());
  ASSERT_TRUE(loadConfig().ok());
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, copies{0};
  std::thread reader([&] {
    while (!done) {
      AgentConfig c = configSnapshot();
      bool whole = (c.ServerURL == "https://a.example/api/report" && c.APIKey == "key-a") ||
                   (c.ServerURL == "https://b.example/api/report" && c.APIKey == "key-b");
      if (!whole) ++torn;
      ++copies;
    }
  });
  for (int i = 0; i < 20; ++i) {
    const bool b = i % 2 == 0;
    ASSERT_TRUE(
        saveConfig(b ? "https://b.example/api/report" : "https://a.example/api/report", b ? "key-b" : "key-a").ok());
    Result<bool> r = reloadConfigIfChanged();
    ASSERT_TRUE(r.ok() && *r) << i;
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_GT(copies, 0);
}

}  // namespace
}  // namespace bc
