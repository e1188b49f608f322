// The agent's data folder held open without sharing by another program, on Wine's real file calls
// (the test's own handle, opened with no FILE_SHARE_* flag, which Wine's server judges as it would
// another process's). Every open of the folder then fails; what the agent cannot read is no
// change: nobody is told of a policy, and the record of the entries it added is not written over.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "config/paths.hpp"
#include "enforcement/enforce.hpp"
#include "platform/fs/files.hpp"
#include "platform/handle_win.hpp"
#include "platform/net/http.hpp"
#include "platform/override.hpp"
#include "platform/registry/registry_memory.hpp"
#include "policy/added_entries.hpp"
#include "server/client_scope.hpp"
#include "windows/unix_links.hpp"

namespace bc {
namespace {

constexpr const char* kRecordKey = "Software\\Policies\\Google\\Chrome\\ExtensionInstallBlocklist";

// A management server that answers one policy and takes every post.
class PolicyServer : public platform::Http {
 public:
  Result<platform::HttpResponse> perform(const platform::HttpRequest& request) override {
    std::lock_guard lock(mu_);
    if (request.method == platform::HttpMethod::Get) return platform::HttpResponse{200, policy};
    return platform::HttpResponse{200, ""};
  }
  std::string policy;

 private:
  std::mutex mu_;
};

class WineHeldDataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    test::removeUnix(paths::dataDir());
    forgetNotifiedPolicy();
    ASSERT_TRUE(platform::prepareAgentDirectory(paths::dataDir()).ok());
  }
  void TearDown() override { test::removeUnix(paths::dataDir()); }

  // The folder held as another program holds it: open, sharing nothing.
  static platform::Handle hold() {
    return platform::Handle(CreateFileW(paths::dataDir().c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, 0, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  }
  std::size_t count(const std::string& part) const {
    std::vector<std::string> lines = client.logLines();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
  }

  platform::MemoryRegistry reg;
  platform::ScopedOverride<platform::Registry> regScope{reg};
  PolicyServer server;
  platform::ScopedOverride<platform::Http> serverScope{server};
  test::ClientScope client{"http://127.0.0.1:9/api/report"};
};

// Held, the folder's files cannot be read, and that is told apart from their absence.
TEST_F(WineHeldDataFolder, ItsFilesAreUnreadableNotMissing) {
  ASSERT_TRUE(platform::writeFileAtomic(paths::policyHash(), "false|[]|[aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa]", platform::FileAccess::OwnerOnly).ok());
  platform::Handle held = hold();
  ASSERT_TRUE(held.valid()) << GetLastError();
  Result<std::string> read = platform::readAgentFile(paths::policyHash());
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().kind(), ErrorKind::NotFound) << read.error().message();
  held.reset();
  EXPECT_EQ(platform::readAgentFile(paths::policyHash()).value(), "false|[]|[aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa]");
  (void)platform::removeFile(paths::policyHash());
  EXPECT_EQ(platform::readAgentFile(paths::policyHash()).error().kind(), ErrorKind::NotFound);
}

// A policy cycle while the folder is held tells nobody of a change, however often it runs; the
// change is told once the fingerprint can be read again.
TEST_F(WineHeldDataFolder, NobodyIsToldOfAChangeItCannotSee) {
  server.policy = R"({"org_name":"Acme","blocked":[{"ext_id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}]})";
  ASSERT_TRUE(enforceBlocklist(std::nullopt).ok());
  ASSERT_EQ(count("Policy: the organisation's extension policy changed"), 1u);
  server.policy = R"({"org_name":"Acme","blocked":[{"ext_id":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}]})";
  {
    platform::Handle held = hold();
    ASSERT_TRUE(held.valid()) << GetLastError();
    for (int cycle = 0; cycle < 3; ++cycle) ASSERT_TRUE(enforceBlocklist(std::nullopt).ok());
  }
  EXPECT_EQ(count("Policy: the organisation's extension policy changed"), 1u);
  EXPECT_EQ(count("Policy: cannot read the fingerprint of the policy last applied"), 1u) << "said once";
  ASSERT_TRUE(enforceBlocklist(std::nullopt).ok());
  EXPECT_EQ(count("Policy: the organisation's extension policy changed"), 2u);
  EXPECT_EQ(platform::readAgentFile(paths::policyHash()).value(), "false|[]|[bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb]");
}

// The record loaded while the folder is held is never saved, even once the folder is free again:
// it would replace the entries the agent must still take away with fewer.
TEST_F(WineHeldDataFolder, TheEntryRecordIsNotWrittenOver) {
  AddedEntries record = AddedEntries::load();
  record.of(kRecordKey)["1"] = "a";
  record.of(kRecordKey)["2"] = "b";
  record.save();
  const std::string full = platform::readAgentFile(AddedEntries::file()).value();
  ASSERT_NE(full, "{}");

  platform::Handle held = hold();
  ASSERT_TRUE(held.valid()) << GetLastError();
  AddedEntries loaded = AddedEntries::load();
  held.reset();
  loaded.of(kRecordKey)["9"] = "z";
  loaded.save();
  EXPECT_EQ(platform::readAgentFile(AddedEntries::file()).value(), full);
  EXPECT_EQ(AddedEntries::load().encode(), full);
}

}  // namespace
}  // namespace bc
