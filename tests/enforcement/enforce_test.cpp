#include "enforcement/enforce.hpp"

#include <algorithm>
#include <optional>

#include "config/paths.hpp"
#include "enforcement/removal_state.hpp"
#include "enforcement/support.hpp"
#include "inventory/extension_id.hpp"
#include "inventory/walk.hpp"
#include "platform/fs/dir.hpp"
#include "policy/chromium_policy.hpp"
#include "policy/firefox_policy.hpp"
#include "policy/policy_refresh.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using platform::RegRoot;

// Both are 32 letters from a to p, the form of a Chromium extension ID. An ID without that form is
// logged and passed over, so a shorter made-up ID would never become a removal target.
constexpr const char* kBad = "badbadbadbadbadbadbadbadbadbadba";
constexpr const char* kGood = "goodgoodgoodgoodgoodgoodgoodgood";
// One of the IDs the agent treats as built in: it is written to a block list when the policy names
// it, but an installed copy is never a removal target.
constexpr const char* kBuiltIn = "nmmhkkegccagdldgiimedpiccmgmieda";

Extension installed(std::string browser, std::string id, std::string user = "alice", std::string name = "Ext") {
  Extension e;
  e.Browser = std::move(browser);
  e.ExtID = std::move(id);
  e.Username = std::move(user);
  e.Name = std::move(name);
  e.OwnerSid = "S-1-5-21-1-1001";  // alice's, whose browser the tests run
  return e;
}

// The text with each "<x>" made the Chromium ID of 32 x's, as a policy names one.
std::string ids(std::string text) {
  for (char c = 'a'; c <= 'p'; ++c)
    for (std::size_t at; (at = text.find(std::string{'<', c, '>'})) != std::string::npos;)
      text.replace(at, 3, std::string(32, c));
  return text;
}
Lines ids(Lines lines) {
  for (std::string& line : lines) line = ids(line);
  return lines;
}

// Compares whole lines, while count below looks for a part of a line. Use this one where a number
// at the end matters, as in "0 approved extensions".
bool contains(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}
// Gives the number of lines holding the part, not the number of times it occurs; two hits in one
// line count once.
std::size_t count(const Lines& lines, const std::string& part) {
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
}

class Enforce : public test::EnforcementTest {
 protected:
  // The folder of policy_hash.txt, where a cycle stores its fingerprint.
  void SetUp() override { root.mkdir("ProgramData/Brindlecap"); }
  // Gives "name=text" in the registry's own order, which is not sorted by number: an entry that
  // fills a gap comes last, as "2=*" after "3=b" in the unblock test. Expected lists must follow
  // that order.
  std::vector<std::string> listValues(std::string_view key) const {
    std::vector<std::string> out;
    for (const auto& [name, v] : reg.values(RegRoot::LocalMachine, key)) out.push_back(name + "=" + v.text);
    return out;
  }
  std::string storedFingerprint() const { return test::readAll(paths::policyHash()); }
};

// The form is mode, then allowed IDs, then blocked IDs. Sorting goes by character code and keeps
// letter case apart, so {"z", "Z", "a"} gives "Z a z": upper case comes before lower case, and Z
// and z stay two IDs.
TEST(PolicyFingerprint, DistinctSortedIdsAndTheMode) {
  EXPECT_EQ(policyFingerprint(true, {"b", "a"}, {}), "true|[a b]|[]");
  EXPECT_EQ(policyFingerprint(false, {}, {"z", "Z", "a"}), "false|[]|[Z a z]");
}

TEST_F(Enforce, AFailedFetchChangesNothing) {
  server.policy.clear();
  auto r = enforceBlocklist(std::vector{installed("Chrome", kBad)});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message().starts_with("fetch commands: ")) << r.error().message();
  EXPECT_EQ(reg.counts(), platform::MemoryRegistry::Counts{});
  EXPECT_FALSE(fs::exists(paths::policyHash()));
}

TEST_F(Enforce, AnEmptyPolicyClearsTheAllowlistsAndNothingElse) {
  for (const char* policy : {"{}", R"({"blocked":[],"policy_mode":"blocklist","org_name":"Acme"})"}) {
    server.policy = policy;
    ASSERT_TRUE(enforceBlocklist(std::vector{installed("Chrome", kBad)}).ok());
  }
  EXPECT_EQ(logLines(),
            (Lines{"registry: cleared allowlist policy for Edge", "registry: cleared allowlist policy for Chrome",
                   "registry: cleared allowlist policy for Brave", "registry: cleared allowlist policy for Chromium"}))
      << "said once: the second time there is nothing left to clear";
  EXPECT_FALSE(fs::exists(paths::policyHash()));
  EXPECT_TRUE(programs.calls().empty()) << "no worker";
}

// The whole blocklist path: policies written, the user told once, the batch removed by its worker
// and each outcome reported.
TEST_F(Enforce, BlocklistModeWritesPlansAndRemoves) {
  server.policy = std::string(R"({"org_name":"Acme","blocked":[{"ext_id":")") + kBad +
                  R"(","name":"Old name","reason":"first"},{"ext_id":"ff@bad.example","reason":"tracks you"},)"
                  R"({"ext_id":")" +
                  kBuiltIn + R"("},{"ext_id":")" + kBad + R"(","name":"Bad","reason":"malware"}]})";
  root.write("Users/alice/AppData/Local/Google/Chrome/User Data/Default/Extensions/" + std::string(kBad) + "/1/m.json",
             "{}");
  std::vector<Extension> found = {installed("Chrome", kBad), installed("Chrome", kBad, "bob"),
                                  installed("Chrome", kGood), installed("Firefox", "ff@bad.example", "alice", ""),
                                  installed("Edge", kBuiltIn)};
  ASSERT_TRUE(enforceBlocklist(found).ok());
  platform::tasks::waitAll();

  for (std::string_view browser : {"Edge", "Chrome", "Brave"}) {
    Lines held = listValues(*blocklistKeyForBrowser(browser));
    EXPECT_EQ(held, (Lines{"1=" + std::string(kBad), "2=" + std::string(kBuiltIn)}))
        << browser << ": a Chromium list takes no Firefox ID";
  }
  EXPECT_FALSE(fs::exists(root.path() / "Program Files/Mozilla Firefox/distribution/policies.json"));
  EXPECT_TRUE(reg.value(RegRoot::LocalMachine, kFirefoxPolicyKey, "ExtensionSettings"));
  EXPECT_EQ(storedFingerprint(), std::string("false|[]|[") + kBad + " ff@bad.example " + kBuiltIn + "]");
  EXPECT_FALSE(fs::exists(root.path() / "Users/alice/AppData/Local/Google/Chrome/User Data/Default/Extensions" / kBad));

  Lines lines = logLines();
  EXPECT_TRUE(
      contains(lines,
               "Policy: the organisation's extension policy changed for Edge, Chrome, Brave, Chromium, Firefox; "
               "nobody signed in runs them, so nobody is told"));
  EXPECT_TRUE(contains(lines, "Waiting 30s before removal of 3 extension(s)")) << "per record, not per ID";
  EXPECT_TRUE(contains(lines, "Successfully removed: Ext"));
  EXPECT_TRUE(contains(lines, "Extension folder not found for Ext — registry block applied"));
  EXPECT_TRUE(contains(lines, "Extension folder not found for ff@bad.example — registry block applied"))
      << "a target without a name is shown by its ID";
  EXPECT_EQ(count(lines, "Registry: blocked " + std::string(kBad) + " for Chrome"), 2u);
  EXPECT_EQ(count(lines, "Registry: blocked ff@bad.example"), 0u) << "Firefox gets no registry block in the worker";

  Lines posts = server.posts();
  EXPECT_EQ(count(posts, "/api/removed "), 3u);
  EXPECT_EQ(count(posts, R"("status":"removed")"), 3u);
  EXPECT_FALSE(removalInProgress.contains(kBad));

  // The grace period, then each browser's pause after it is closed.
  std::vector<std::chrono::nanoseconds> sleeps = clock.sleeps();
  EXPECT_EQ(sleeps.front(), std::chrono::seconds(30));
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), std::chrono::seconds(4)), 1) << "after quitting Firefox";
}

// The other browsers of the lists: removed from like their family, given the policy where they
// read one (Chromium), and nothing written for those that read none. A browser nobody listed is
// reported only: its files stay and nothing is planned for it.
TEST_F(Enforce, OtherBrowsersAreEnforcedWhereTheyCanBeAndUnlistedOnesAreLeftAlone) {
  server.policy = std::string(R"({"blocked":[{"ext_id":")") + kBad + R"("},{"ext_id":"ff@bad.example"}]})";
  const std::string local = "Users/alice/AppData/Local/";
  const fs::path chromium = root.write(local + "Chromium/User Data/Default/Extensions/" + kBad + "/1/m.json", "{}");
  const fs::path vivaldi = root.write(local + "Vivaldi/User Data/Default/Extensions/" + kBad + "/1/m.json", "{}");
  const fs::path surf = root.write(local + "Contoso/Surf/User Data/Default/Extensions/" + kBad + "/1/m.json", "{}");
  const fs::path xpi =
      root.write("Users/alice/AppData/Roaming/librewolf/Profiles/p.default/extensions/ff@bad.example.xpi", "zip");
  Extension unlisted = installed("Contoso Surf", kBad);
  unlisted.Channel = std::string(kUnlistedChannel);
  Extension edgeLookAlike = installed("Edge", kBad);  // AppData\Local\Edge\User Data: not Edge's
  edgeLookAlike.Channel = std::string(kUnlistedChannel);
  std::vector<Extension> found = {installed("Chromium", kBad), installed("Vivaldi", kBad),
                                  installed("LibreWolf", "ff@bad.example"), unlisted, edgeLookAlike};
  ASSERT_TRUE(enforceBlocklist(found).ok());
  platform::tasks::waitAll();

  EXPECT_FALSE(fs::exists(chromium.parent_path().parent_path()));
  EXPECT_FALSE(fs::exists(vivaldi.parent_path().parent_path()));
  EXPECT_FALSE(fs::exists(xpi));
  EXPECT_TRUE(fs::exists(surf)) << "an unlisted browser's files stay";
  EXPECT_EQ(listValues("Software\\Policies\\Chromium\\ExtensionInstallBlocklist"), Lines{"1=" + std::string(kBad)})
      << "a Chromium list takes Chromium IDs alone";
  for (const char* vendor : {"Vivaldi", "Opera Software", "Yandex", "YandexBrowser", "LibreWolf", "Contoso"})
    EXPECT_TRUE(reg.values(RegRoot::LocalMachine, std::string("Software\\Policies\\") + vendor).empty()) << vendor;
  Lines lines = logLines();
  EXPECT_TRUE(contains(lines, "Waiting 30s before removal of 3 extension(s)")) << "the unlisted two are no targets";
  EXPECT_EQ(count(lines, "Contoso Surf"), 0u);
  EXPECT_EQ(count(server.posts(), R"("status":"removed")"), 3u);
}

TEST_F(Enforce, TheUserIsToldOnlyWhenWhatIsEnforcedChanges) {
  auto policy = [](const char* blocked) {
    return ids(std::string(R"({"org_name":"Acme","blocked":[)") + blocked + "]}");
  };
  auto notified = [&] { return count(logLines(), "Policy: the organisation's extension policy changed"); };
  server.policy = policy(R"({"ext_id":"<a>","reason":"x"},{"ext_id":"<b>"})");
  ASSERT_TRUE(enforceBlocklist(std::nullopt).ok());
  EXPECT_EQ(notified(), 1u);

  server.policy = policy(R"({"ext_id":"<b>","name":"renamed"},{"ext_id":"<a>","reason":"other"},{"ext_id":"<a>"})");
  ASSERT_TRUE(enforceBlocklist(std::nullopt).ok());
  root.write("ProgramData/Brindlecap/policy_hash.txt", storedFingerprint() + "\n  ");
  ASSERT_TRUE(enforceBlocklist(std::nullopt).ok());
  server.policy = "{}";
  ASSERT_TRUE(enforceBlocklist(std::nullopt).ok());
  server.policy = policy(R"({"ext_id":"<a>"},{"ext_id":"<b>"})");
  ASSERT_TRUE(enforceBlocklist(std::nullopt).ok());
  EXPECT_EQ(notified(), 1u) << "order, names, reasons, repeats, white space and an empty policy between change nothing";

  server.policy = policy(R"({"ext_id":"<a>"})");
  ASSERT_TRUE(enforceBlocklist(std::nullopt).ok());
  EXPECT_EQ(notified(), 2u);
  EXPECT_EQ(storedFingerprint(), ids("false|[]|[<a>]"));
}

// Alice runs Chrome (session 1), bob Firefox (session 2), carol nothing (session 3); a service
// runs Chrome as alice in session 0, and alice's Firefox shows in dave's session 4. Each change is
// told only in the sessions whose own user runs a browser whose policy it changed, once each.
TEST_F(Enforce, APolicyChangeIsToldWhereABrowserItChangedRuns) {
  using platform::SessionState;
  const std::string alice = test::kAliceSid, bob = "S-1-5-21-1-1002", carol = "S-1-5-21-1-1003",
                    dave = "S-1-5-21-1-1004";
  session.listed = {{0, SessionState::Disconnected},
                    {1, SessionState::Active},
                    {2, SessionState::Active},
                    {3, SessionState::Active},
                    {4, SessionState::Disconnected}};
  session.users = {{1, alice}, {2, bob}, {3, carol}, {4, dave}};
  const std::string chrome = R"(C:\Program Files\Google\Chrome\Application\chrome.exe)",
                    firefox = R"(C:\Program Files\Mozilla Firefox\firefox.exe)";
  processes.add(10, 0, chrome, alice);
  processes.add(11, 1, chrome, alice);
  processes.add(12, 1, chrome, alice);  // one of its helpers: still one notice
  processes.add(21, 2, firefox, bob);
  processes.add(41, 4, firefox, alice);
  struct Step {
    const char* policy;
    std::vector<std::uint32_t> told;
  } steps[] = {
      {R"({"blocked":[{"ext_id":"<a>"},{"ext_id":"ff@bad.example"}]})", {1, 2}},  // nothing stored yet
      {R"({"blocked":[{"ext_id":"<a>"},{"ext_id":"<b>"},{"ext_id":"ff@bad.example"}]})", {1}},
      {R"({"blocked":[{"ext_id":"<a>"},{"ext_id":"<b>"},{"ext_id":"ff@bad.example"},{"ext_id":"tr@bad.example"}]})",
       {2}},
      {R"({"blocked":[{"ext_id":"<a>"},{"ext_id":"<b>"},{"ext_id":"ff@bad.example"},{"ext_id":"tr@bad.example"},)"
       R"({"ext_id":"../../Windows"}]})",
       {}},  // an entry written nowhere changes no browser's policy
      {R"({"blocked":[{"ext_id":"*"}]})", {1, 2}},
      {R"({"policy_mode":"allowlist","allowed":[{"ext_id":"<c>"}]})", {1, 2}},
      {R"({"policy_mode":"allowlist","allowed":[{"ext_id":"<c>"},{"ext_id":"ok@good.example"}]})", {2}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.policy);
    server.policy = ids(s.policy);
    const std::size_t before = session.calls().size();
    auto done = enforceBlocklist(std::nullopt);
    ASSERT_TRUE(done.ok()) << done.error().message();
    const std::vector<std::string> calls = session.calls();
    std::vector<std::uint32_t> told;
    for (std::size_t i = before; i < calls.size(); ++i)
      if (calls[i].starts_with("WTSSendMessageW(")) told.push_back(std::stoul(calls[i].substr(16)));
    EXPECT_EQ(told, s.told);
    EXPECT_EQ(done->policy.sessionsTold, s.told.size());
  }
  EXPECT_TRUE(contains(logLines(),
                       "Policy: the organisation's extension policy changed for Edge, Chrome, Brave, "
                       "Chromium; telling sessions 1 to restart their browsers"));
  EXPECT_TRUE(contains(logLines(),
                       "Policy: the organisation's extension policy changed for Firefox; telling sessions "
                       "2 to restart their browsers"));
}

// Another program holds the stored fingerprint (or the data folder) open: what cannot be read is
// no change, so nobody is told, and that is said once, not every minute.
TEST_F(Enforce, AFingerprintThatCannotBeReadIsNoChange) {
  auto notified = [&] { return count(logLines(), "Policy: the organisation's extension policy changed"); };
  server.policy = ids(R"({"org_name":"Acme","blocked":[{"ext_id":"<a>"}]})");
  ASSERT_TRUE(enforceBlocklist(std::nullopt).ok());
  ASSERT_EQ(notified(), 1u);
  server.policy = ids(R"({"org_name":"Acme","blocked":[{"ext_id":"<b>"}]})");
  {
    platform::ScopedDirBusyHook held([](const fs::path& dir, std::string_view name) {
      return dir == paths::dataDir() && name == paths::policyHash().filename().string();
    });
    for (int cycle = 0; cycle < 3; ++cycle) ASSERT_TRUE(enforceBlocklist(std::nullopt).ok());
  }
  EXPECT_EQ(notified(), 1u) << "an unreadable fingerprint is not an absent one";
  EXPECT_EQ(count(logLines(), "Policy: cannot read the fingerprint of the policy last applied, so no change is told: "),
            1u);
  EXPECT_EQ(storedFingerprint(), ids("false|[]|[<a>]")) << "not written over while it cannot be read";

  ASSERT_TRUE(enforceBlocklist(std::nullopt).ok());
  EXPECT_EQ(notified(), 2u) << "the change, once it can be seen";
  EXPECT_EQ(storedFingerprint(), ids("false|[]|[<b>]"));
}

// The policy last told is kept in memory too: one that cannot be stored, or whose stored
// fingerprint goes, is told once in this process, not again each minute.
TEST_F(Enforce, OnePolicyIsToldOncePerProcessWhateverTheDiskDoes) {
  auto notified = [&] { return count(logLines(), "Policy: the organisation's extension policy changed"); };
  server.policy = ids(R"({"org_name":"Acme","blocked":[{"ext_id":"<a>"}]})");
  ASSERT_TRUE(enforceBlocklist(std::nullopt).ok());
  {
    platform::ScopedDirReplaceHook refused([](const fs::path& entry) { return entry == paths::policyHash(); });
    for (int cycle = 0; cycle < 3; ++cycle) {
      fs::remove(paths::policyHash());
      ASSERT_TRUE(enforceBlocklist(std::nullopt).ok());
    }
  }
  EXPECT_EQ(notified(), 1u);
  EXPECT_FALSE(fs::exists(paths::policyHash()));
  EXPECT_EQ(count(logLines(), "Policy: cannot store the fingerprint of the policy applied: "), 1u) << "said once";
  ASSERT_TRUE(enforceBlocklist(std::nullopt).ok());
  EXPECT_EQ(notified(), 1u);
  EXPECT_EQ(storedFingerprint(), ids("false|[]|[<a>]")) << "stored once it can be";

  forgetNotifiedPolicy();  // a new process, its fingerprint gone
  fs::remove(paths::policyHash());
  ASSERT_TRUE(enforceBlocklist(std::nullopt).ok());
  EXPECT_EQ(notified(), 2u);
}

TEST_F(Enforce, AllowlistModeCondemnsWhatIsNotApproved) {
  server.policy = ids(R"({"policy_mode":"allowlist","blocked":[{"ext_id":"listed-but-ignored"}]})");
  std::vector<Extension> found = {installed("Chrome", kGood), installed("Edge", kBuiltIn),
                                  installed("Firefox", "formautofill@mozilla.org")};
  ASSERT_TRUE(enforceBlocklist(found).ok());
  platform::tasks::waitAll();

  EXPECT_EQ(storedFingerprint(), "true|[]|[]") << "the block list has no part in allowlist mode";
  Lines lines = logLines();
  EXPECT_TRUE(contains(lines, "Policy: allowlist registry applied (0 approved extensions)"));
  EXPECT_TRUE(contains(lines, "Policy: allowlist mode active (0 approved extensions)"));
  EXPECT_TRUE(contains(lines, "Waiting 30s before removal of 1 extension(s)")) << "built-ins are never targets";
  EXPECT_EQ(listValues(*blocklistKeyForBrowser("Chrome")), Lines{"1=*"})
      << "the target is blocked by \"*\", not by a value of its own";
  // The worker's final allowlists carry the Chromium built-in IDs (not Firefox's add-ons) until
  // the next cycle writes them again, in every Chromium browser given policies.
  EXPECT_EQ(builtInExtAgentIDs.size(), 38u);
  for (const char* browser : {"Edge", "Chrome", "Brave", "Chromium"}) {
    Lines values = listValues(*allowlistKeyForBrowser(browser));
    EXPECT_EQ(values.size(), 14u) << browser;
    for (const std::string& v : values) EXPECT_TRUE(isChromiumExtensionId(v.substr(v.find('=') + 1))) << v;
  }
}

// A user who makes a new extension folder each minute: browsers are closed machine-wide for one
// batch per interval, not one a minute; what waits is taken by the next batch.
TEST_F(Enforce, BrowsersAreClosedForOneBatchPerInterval) {
  server.policy = ids(R"({"policy_mode":"allowlist"})");
  std::vector<Extension> found;
  for (char last = 'b'; last <= 'i'; ++last) {
    std::string id(32, 'a');
    id.back() = last;
    found.push_back(installed("Chrome", id));
    const std::size_t batches = count(logLines(), "Waiting 30s before removal");
    ASSERT_TRUE(enforceBlocklist(found).ok());
    platform::tasks::waitAll();
    if (count(logLines(), "Waiting 30s before removal") > batches) found.clear();  // the batch removed them
    clock.sleep(std::chrono::minutes(1));
  }
  // Cycles a minute apart after each batch's own 32 s: batches at 0 and 5:32, the second taking
  // the five that waited.
  Lines lines = logLines();
  EXPECT_TRUE(contains(lines, "Waiting 30s before removal of 1 extension(s)"));
  EXPECT_TRUE(contains(lines, "Waiting 30s before removal of 5 extension(s)"));
  EXPECT_EQ(count(lines, "Waiting 30s before removal"), 2u);
  EXPECT_EQ(count(lines, "Removals wait: browsers were closed for the last batch less than 5 minutes ago"), 2u)
      << "said once per interval held back";
  EXPECT_EQ(found.size(), 2u);
}

// In allowlist mode a user makes a folder named like an approved extension in another case, or
// by a short name: opened by that name, it would be another user's approved extension.
TEST_F(Enforce, AnIdWithoutItsBrowsersFormIsNeverActedOn) {
  server.policy = std::string(R"({"policy_mode":"allowlist","allowed":[{"ext_id":")") + kGood + R"("}]})";
  std::string upper = kGood;
  // Works because kGood has only lower-case letters: 'g' - 'a' + 'A' gives 'G'.
  for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
  // Four ways to miss the form: upper case, a short file name, 33 letters instead of 32, and one
  // letter. The first two could open the approved kGood folder on a file system that ignores case
  // or keeps short names.
  const std::string ids[] = {upper, "GOODGO~1", std::string(kGood) + "a", "x"};
  std::vector<Extension> found;
  for (const std::string& id : ids) found.push_back(installed("Chrome", id, "mallory"));
  found.push_back(installed("Firefox", "x", "mallory"));
  ASSERT_TRUE(enforceBlocklist(found).ok());
  platform::tasks::waitAll();

  EXPECT_TRUE(programs.calls().empty()) << "no worker started";
  EXPECT_EQ(listValues(*blocklistKeyForBrowser("Chrome")), Lines{"1=*"}) << "no ID of theirs written to a policy";
  Lines lines = logLines();
  for (const std::string& id : ids)
    EXPECT_TRUE(contains(lines, "Policy: Chrome ID \"" + id + "\" has no Chrome ID form; nothing is done by it")) << id;
  EXPECT_TRUE(contains(lines, "Policy: Firefox ID \"x\" has no Firefox ID form; nothing is done by it"));
}

TEST_F(Enforce, AnAllowedListSelectsAllowlistModeWhateverTheBlocklistModeSays) {
  for (const char* mode : {"", "blocklist"}) {
    server.policy = ids(std::string(R"({"policy_mode":")") + mode + R"(","allowed":[{"ext_id":"<k>"}]})");
    ASSERT_TRUE(enforceBlocklist(std::vector{installed("Chrome", ids("<k>"))}).ok());
    EXPECT_EQ(storedFingerprint(), ids("true|[<k>]|[]")) << mode;
    fs::remove(paths::policyHash());
  }
}

// A mode the agent does not know may be a misspelt allowlist: taking it for a block list would
// turn the organisation's intent around. It changes nothing on the machine, like a failed fetch.
TEST_F(Enforce, AnUnknownModeChangesNothing) {
  server.policy = ids(R"({"blocked":[{"ext_id":"<a>"}]})");
  ASSERT_TRUE(enforceBlocklist(std::nullopt).ok());
  const auto heldBefore = reg.values(RegRoot::LocalMachine, *blocklistKeyForBrowser("Chrome"));
  const std::string fingerprint = storedFingerprint();
  for (const std::string& mode :
       std::vector<std::string>{"denylist", "Allowlist", "ALLOWLIST", "allowlist ", std::string(300, 'x')}) {
    server.policy =
        ids(R"({"policy_mode":")" + mode + R"(","allowed":[{"ext_id":"<k>"}],"blocked":[{"ext_id":"<b>"}]})");
    reg.resetCounts();
    auto r = enforceBlocklist(std::vector{installed("Chrome", ids("<a>")), installed("Chrome", ids("<b>"))});
    ASSERT_FALSE(r.ok()) << mode;
    EXPECT_TRUE(r.error().message().starts_with("policy: unknown policy_mode \"" + mode.substr(0, 40)))
        << r.error().message();
    EXPECT_LT(r.error().message().size(), 200u) << "a huge mode is cut";
    EXPECT_EQ(reg.counts().writes, 0u) << mode;
    EXPECT_EQ(reg.values(RegRoot::LocalMachine, *blocklistKeyForBrowser("Chrome")), heldBefore) << mode;
    EXPECT_EQ(storedFingerprint(), fingerprint) << mode;
  }
  platform::tasks::waitAll();
  EXPECT_TRUE(programs.calls().empty()) << "no worker, nobody told";
  EXPECT_EQ(count(logLines(), "Policy: the organisation's extension policy changed"), 1u);
}

// A blocked ID belongs to no one browser: each list takes its own browsers' form, and an entry of
// no browser's form (a path, the empty ID of an entry without one, a huge text) goes nowhere and
// is said once, in one line, while the policy holds it.
TEST_F(Enforce, EachBrowserTakesItsOwnIdFormsAndAnEntryOfNoFormGoesNowhere) {
  const std::string huge(200'000, 'a');
  server.policy =
      ids(R"({"blocked":[{"ext_id":"../../Windows"},{"ext_id":null},{"ext_id":"<a>"},{"ext_id":")" + huge +
          R"("},{"ext_id":"ff@bad.example"},{"ext_id":""},{"ext_id":"{12345678-1234-1234-1234-123456789abc}"}]})");
  for (int cycle = 0; cycle < 3; ++cycle) ASSERT_TRUE(enforceBlocklist(std::nullopt).ok());
  for (std::string_view browser : {"Edge", "Chrome", "Brave"})
    EXPECT_EQ(listValues(*blocklistKeyForBrowser(browser)), ids(Lines{"1=<a>"})) << browser;
  EXPECT_EQ(reg.value(RegRoot::LocalMachine, kFirefoxPolicyKey, "ExtensionSettings"),
            platform::RegValue::multiString(
                {firefoxExtensionSettings({"ff@bad.example", "{12345678-1234-1234-1234-123456789abc}"}, {}, false)}));
  EXPECT_EQ(storedFingerprint(), ids("false|[]|[<a> ff@bad.example {12345678-1234-1234-1234-123456789abc}]"));
  Lines lines = logLines();
  EXPECT_EQ(count(lines, "no browser's extension ID form"), 1u) << "once, not each cycle";
  EXPECT_TRUE(contains(lines, R"(Policy: 3 blocked entries have no browser's extension ID form and are written )"
                              R"(nowhere: "../../Windows", "", ")" +
                                  std::string(40, 'a') + R"(..." (200000 bytes))"));
  for (const std::string& line : lines) EXPECT_LT(line.size(), 400u) << line.substr(0, 100);
}

// What takes every extension away is done as asked, and said as a warning once per change.
TEST_F(Enforce, PoliciesThatTakeEveryExtensionAwayAreWarnedOfOncePerChange) {
  const std::string star = "Policy: warning: the block list holds \"*\"";
  const std::string none = "Policy: warning: allowlist mode approves no extension";
  struct Step {
    const char* policy;
    std::size_t stars, nones;
  } steps[] = {
      {R"({"blocked":[{"ext_id":"*"},{"ext_id":"<a>"}]})", 1, 0},
      {R"({"blocked":[{"ext_id":"<a>"},{"ext_id":"*"}]})", 1, 0},  // the same policy
      {R"({"blocked":[{"ext_id":"<a>"}]})", 1, 0},
      {R"({"blocked":[{"ext_id":"*"}]})", 2, 0},
      {R"({"policy_mode":"allowlist"})", 2, 1},
      {R"({"policy_mode":"allowlist","allowed":[{"ext_id":"../x"}]})", 2, 1},  // still nothing approved
      {R"({"policy_mode":"allowlist","allowed":[{"ext_id":"<k>"}]})", 2, 1},
      {R"({"policy_mode":"allowlist","allowed":[{"ext_id":"*"}]})", 2, 2},  // "*" approves nothing
  };
  for (const Step& step : steps) {
    server.policy = ids(step.policy);
    ASSERT_TRUE(enforceBlocklist(std::nullopt).ok());
    EXPECT_EQ(count(logLines(), star), step.stars) << step.policy;
    EXPECT_EQ(count(logLines(), none), step.nones) << step.policy;
  }
  EXPECT_EQ(listValues(*blocklistKeyForBrowser("Chrome")), Lines{"1=*"});
  EXPECT_TRUE(listValues(*allowlistKeyForBrowser("Chrome")).empty()) << "\"*\" is no allowed ID";
}

// Cycle after cycle on a machine whose administrator blocks "<d>" in Chrome: what each policy
// leaves in Chrome's block list, and whether Chrome's extension settings key and Firefox's
// registry form are there.
TEST_F(Enforce, AnUnblockTakesEffectAndEntriesTheAgentDidNotAddStay) {
  reg.put(RegRoot::LocalMachine, *blocklistKeyForBrowser("Chrome"), "1", platform::RegValue::string(ids("<d>")));
  struct Step {
    const char* policy;
    Lines chrome;
    bool settings, firefox;
  } steps[] = {
      {R"({"blocked":[{"ext_id":"<a>"},{"ext_id":"<b>"},{"ext_id":"<d>"}]})", {"1=<d>", "2=<a>", "3=<b>"}, false, true},
      {R"({"blocked":[{"ext_id":"<b>"}]})", {"1=<d>", "3=<b>"}, false, true},
      // Allowlist mode blocks what it does not approve: "b" stays blocked until approved.
      {R"({"policy_mode":"allowlist"})", {"1=<d>", "3=<b>", "2=*"}, true, true},
      {R"({"allowed":[{"ext_id":"<b>"}]})", {"1=<d>", "2=*"}, true, true},
      {R"({"blocked":[{"ext_id":"<c>"}]})", {"1=<d>", "3=<c>"}, false, true},
      {"{}", {"1=<d>"}, false, false},
  };
  for (const Step& step : steps) {
    server.policy = ids(step.policy);
    ASSERT_TRUE(enforceBlocklist(std::nullopt).ok());
    EXPECT_EQ(listValues(*blocklistKeyForBrowser("Chrome")), ids(step.chrome)) << step.policy;
    EXPECT_EQ(reg.hasKey(RegRoot::LocalMachine, kChromeExtensionSettingsKey), step.settings) << step.policy;
    EXPECT_EQ(reg.value(RegRoot::LocalMachine, kFirefoxPolicyKey, "ExtensionSettings").has_value(), step.firefox)
        << step.policy;
  }
  EXPECT_TRUE(contains(logLines(), ids("registry: unblocked <a> in Chrome policy")));
  EXPECT_TRUE(contains(logLines(), ids("registry: unblocked <b> in Edge policy")));
}

// Nor asks for a machine policy refresh, which a real change of the lists does, once, after a
// random delay: the first cycle past it asks.
TEST_F(Enforce, ASteadyPolicyWritesNoRegistryValueAndNoFile) {
  for (const char* policy :
       {R"({"blocked":[{"ext_id":"<a>"},{"ext_id":"<b>"}]})", R"({"allowed":[{"ext_id":"<a>"}]})"}) {
    root.mkdir("Program Files/Mozilla Firefox");
    server.policy = ids(policy);
    std::size_t refreshed = reg.refreshes();
    ASSERT_TRUE(enforceBlocklist(std::nullopt).ok());
    EXPECT_EQ(reg.refreshes(), refreshed) << "not at the change: " << policy;
    clock.sleep(kMaxPolicyRefreshDelay);
    ASSERT_TRUE(enforceBlocklist(std::nullopt).ok());
    EXPECT_EQ(reg.refreshes(), refreshed + 1) << policy;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root.path()))
      if (entry.is_regular_file()) files.push_back(entry.path());
    std::vector<fs::file_time_type> dated;
    for (const fs::path& f : files) {
      dated.push_back(fs::last_write_time(f) - std::chrono::hours(1));
      fs::last_write_time(f, dated.back());
    }
    reg.resetCounts();
    ASSERT_TRUE(enforceBlocklist(std::nullopt).ok());
    EXPECT_EQ(reg.counts().writes, 0u) << policy;
    EXPECT_EQ(reg.refreshes(), refreshed + 1) << "a steady cycle asks for no refresh: " << policy;
    for (std::size_t i = 0; i < files.size(); ++i)
      EXPECT_EQ(fs::last_write_time(files[i]), dated[i]) << files[i] << " written again: " << policy;
    EXPECT_GE(files.size(), 2u) << "the fingerprint and the record of added entries at least";
  }
}

TEST_F(Enforce, AnExtensionUnderRemovalIsSkippedOncePerRecord) {
  server.policy = std::string(R"({"blocked":[{"ext_id":")") + kBad + R"("}]})";
  // Stands for a worker still busy with this ID. The set holds IDs without browser or user, so the
  // Chrome and the Edge record are both skipped, with one line each.
  removalInProgress.insert(kBad);
  ASSERT_TRUE(enforceBlocklist(std::vector{installed("Chrome", kBad), installed("Edge", kBad)}).ok());
  // No worker was started that would take the ID out again, so the test does it.
  removalInProgress.erase(kBad);
  EXPECT_EQ(count(logLines(), std::string("Removal already in progress for ") + kBad + ", skipping"), 2u);
  EXPECT_TRUE(programs.calls().empty()) << "no worker started";

  // Once cleared, the same records are planned again: one target per record, in one batch.
  ASSERT_TRUE(enforceBlocklist(
                  std::vector{installed("Chrome", kBad), installed("Chrome", kBad, "bob"), installed("Edge", kBad)})
                  .ok());
  platform::tasks::waitAll();
  EXPECT_TRUE(contains(logLines(), "Waiting 30s before removal of 3 extension(s)"));
  EXPECT_EQ(count(server.posts(), "/api/removed "), 3u);
  // Three targets shared one entry in the set; it must be gone once the batch is over, or the ID
  // would be skipped from then on.
  EXPECT_FALSE(removalInProgress.contains(kBad));
}

// An extension that keeps coming back gets browsers closed once per interval, the interval
// doubling up to a day; once it stays away a whole interval it is a new case again.
TEST_F(Enforce, AnExtensionThatKeepsComingBackClosesBrowsersOncePerBackOffInterval) {
  using std::chrono::hours;
  using std::chrono::minutes;
  server.policy = std::string(R"({"blocked":[{"ext_id":")") + kBad + R"("}]})";
  const std::string heldBack =
      std::string("Back-off: ") + kBad + " came back after removal; browsers are closed for it at most once every ";
  // The interval doubles with each return after a batch: 1, 2, 4, 8, 16 hours, then 24 instead of
  // 32. Each waiting time is just long enough: after the first batch 2 + 2 + 60 minutes pass the
  // hour, later 2 + 121 minutes pass two hours. The third step returns within an interval already
  // announced, so it logs nothing. Near the end 25 hours away pass the 24-hour interval, and the
  // next return gets its batch at once.
  struct Step {
    std::chrono::nanoseconds after;  // since the previous step
    bool installed;
    bool batch;           // a removal batch starts
    const char* backOff;  // the back-off line this step logs, if any
  } steps[] = {
      {minutes(0), true, true, nullptr},
      {minutes(2), true, false, "1h"},
      {minutes(2), true, false, nullptr},
      {minutes(60), true, true, nullptr},
      {minutes(2), true, false, "2h"},
      {minutes(121), true, true, nullptr},
      {minutes(2), true, false, "4h"},
      {hours(4), true, true, nullptr},
      {minutes(2), true, false, "8h"},
      {hours(8), true, true, nullptr},
      {minutes(2), true, false, "16h"},
      {hours(16), true, true, nullptr},
      {minutes(2), true, false, "24h"},
      {hours(24), true, true, nullptr},
      {minutes(2), true, false, "24h"},
      // Away for a whole interval: forgotten, so the next return starts again at an hour.
      {minutes(2), false, false, nullptr},
      {hours(25), false, false, nullptr},
      {minutes(2), true, true, nullptr},
      {minutes(2), true, false, "1h"},
  };
  int i = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(i++);
    clock.sleep(step.after);
    // Alice's Chrome runs at every step.
    processes.add(static_cast<std::uint32_t>(100 + i), 1, R"(C:\Program Files\Google\Chrome\Application\chrome.exe)",
                  "S-1-5-21-1-1001");
    // Both totals are taken before the cycle, so the checks below see only what this step logged
    // and ended.
    const std::size_t seen = logLines().size(), before = processes.ended().size();
    std::vector<Extension> found;
    if (step.installed) found.push_back(installed("Chrome", kBad));
    // A step with the extension away passes an empty list, not std::nullopt: a scan that did not
    // find it.
    ASSERT_TRUE(enforceBlocklist(found).ok());
    platform::tasks::waitAll();
    Lines all = logLines(), lines(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    EXPECT_EQ(count(lines, "Waiting 30s before removal of 1 extension(s)"), step.batch ? 1u : 0u);
    // Chrome runs at each step, so a held-back step must leave it running, and a step with a batch
    // must end at least one process.
    EXPECT_EQ(processes.ended().size() > before, step.batch) << "browsers closed only with a batch";
    EXPECT_EQ(count(lines, heldBack), step.backOff ? 1u : 0u) << ::testing::PrintToString(lines);
    if (step.backOff) {
      EXPECT_TRUE(contains(lines, heldBack + step.backOff)) << ::testing::PrintToString(lines);
    }
    // The block policy stays in force throughout.
    EXPECT_EQ(listValues(*blocklistKeyForBrowser("Chrome")), Lines{"1=" + std::string(kBad)});
  }
}

// Any user can make thousands of folders in allowlist mode: one batch takes 100 targets, the
// next cycle the rest.
TEST_F(Enforce, ABatchTakesAtMostAHundredTargetsAndTheNextCycleTheRest) {
  server.policy = R"({"policy_mode":"allowlist"})";
  std::vector<Extension> found;
  for (int i = 0; i < 150; ++i) {
    std::string id(32, 'a');  // a different ID of Chromium's form each
    // Counts in base 16 with the letters a to p: i = 149 gives 9 and 5, so the ID ends in "jf".
    // All 150 IDs differ and keep the Chromium form.
    id[30] = static_cast<char>('a' + i / 16);
    id[31] = static_cast<char>('a' + i % 16);
    found.push_back(installed("Chrome", id));
  }
  ASSERT_TRUE(enforceBlocklist(found).ok());
  platform::tasks::waitAll();
  Lines lines = logLines();
  const std::size_t firstCycle = lines.size();
  EXPECT_TRUE(contains(lines, "Waiting 30s before removal of 100 extension(s)"));
  EXPECT_TRUE(contains(lines, "Removal batch limited to 100 targets; 50 more follow in the next cycles"));
  EXPECT_EQ(count(server.posts(), "/api/removed "), 100u);

  // Relies on the batch taking targets in the order found. An ID from the first batch that was
  // still listed would count as come back and be held for an hour, and the second batch would not
  // reach 50.
  found.erase(found.begin(), found.begin() + 100);  // removed by the first batch
  // Without this wait the second cycle would fall within the interval after the first batch, and
  // its removals would be held back.
  clock.sleep(kBatchInterval);
  ASSERT_TRUE(enforceBlocklist(found).ok());
  platform::tasks::waitAll();
  lines = logLines();
  // Drops the first cycle's lines, whose message about the limit would otherwise be counted again.
  // The posts are not cut, so their total is 100 + 50.
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(firstCycle));
  EXPECT_TRUE(contains(lines, "Waiting 30s before removal of 50 extension(s)"));
  EXPECT_EQ(count(lines, "Removal batch limited to"), 0u);
  EXPECT_EQ(count(server.posts(), "/api/removed "), 150u);
}

}  // namespace
}  // namespace bc
