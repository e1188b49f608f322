#include "policy/chromium_policy.hpp"

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "config/paths.hpp"
#include "platform/fs/dir.hpp"
#include "policy/added_entries.hpp"
#include "policy/list_key.hpp"
#include "policy/support.hpp"

namespace bc {
namespace {

using test::PolicyTest;

constexpr std::string_view kChromeBlock = "Software\\Policies\\Google\\Chrome\\ExtensionInstallBlocklist";
constexpr std::string_view kChromeAllow = "Software\\Policies\\Google\\Chrome\\ExtensionInstallAllowlist";
constexpr std::string_view kEdgeBlock = "Software\\Policies\\Microsoft\\Edge\\ExtensionInstallBlocklist";
constexpr std::string_view kEdgeAllow = "Software\\Policies\\Microsoft\\Edge\\ExtensionInstallAllowlist";

using Lines = std::vector<std::string>;

// A name that differs by case or by a trailing blank counts as unknown, and an unknown name yields
// an empty result, not a default key.
TEST(BrowserKeys, OnlyTheThreeChromiumBrowsersByTheirExactNames) {
  EXPECT_EQ(blocklistKeyForBrowser("Edge"), kEdgeBlock);
  EXPECT_EQ(allowlistKeyForBrowser("Edge"), kEdgeAllow);
  EXPECT_EQ(blocklistKeyForBrowser("Brave"), "Software\\Policies\\BraveSoftware\\Brave\\ExtensionInstallBlocklist");
  EXPECT_EQ(allowlistKeyForBrowser("Brave"), "Software\\Policies\\BraveSoftware\\Brave\\ExtensionInstallAllowlist");
  EXPECT_EQ(blocklistKeyForBrowser("Chrome"), kChromeBlock);
  EXPECT_EQ(allowlistKeyForBrowser("Chrome"), kChromeAllow);
  for (std::string_view other : {"Firefox", "Safari", "chrome", "", "Chrome "}) {
    EXPECT_FALSE(blocklistKeyForBrowser(other)) << other;
    EXPECT_FALSE(allowlistKeyForBrowser(other)) << other;
  }
}

class ChromiumPolicy : public PolicyTest {};

std::string otherWriter(std::string_view key) {
  return "Policy: " + std::string(key) +
         " was rewritten by another writer since the agent wrote its entries (Group Policy or Intune replace a list "
         "whole at each refresh); the agent writes them again each time, and asks for no policy refresh for it";
}

// A number counts as taken only by a name in plain decimal form, from 1 up. "01", "+1", " 1", "-1"
// and "0" therefore leave 1 free, and a number too long for an integer does no harm. With 1 and 3
// held, the gap gives 2; with 1, 2 and 3 held, the next is 4.
TEST_F(ChromiumPolicy, ANewEntryTakesTheSmallestFreeNumber) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> held;  // name, data
    std::string added;                                      // the new value's name; empty: nothing added
  } cases[] = {
      {{}, "1"},
      {{{"1", "a"}, {"3", "c"}}, "2"},
      {{{"1", "a"}, {"2", "b"}, {"3", "c"}}, "4"},
      {{{"01", "a"}, {"x", "b"}, {"-1", "c"}, {"+1", "d"}, {" 1", "e"}, {"0", "f"}}, "1"},
      {{{"2", "a"}, {"1", "b"}, {"99999999999999999999999", "c"}}, "3"},
      {{{"7", "NEW"}}, ""},
      // Chromium takes no value of another name as an entry: the ID is not blocked yet.
      {{{"not-a-number", "NEW"}}, "1"},
      {{{"1", "a"}, {"", "NEW"}, {"x", "NEW"}}, "2"},
  };
  for (const Case& c : cases) {
    // The log remembers what it has said and the record file what was added; left in place, one
    // case would silence or alter the next.
    log::forgetStates();  // each case is a machine of its own
    std::filesystem::remove(AddedEntries::file());
    platform::MemoryRegistry fresh;
    platform::ScopedOverride<platform::Registry> use(fresh);
    for (const auto& [name, data] : c.held)
      fresh.put(platform::RegRoot::LocalMachine, kChromeBlock, name, platform::RegValue::string(data));
    applyBlocklistRegistry("Chrome", "NEW");
    if (c.added.empty()) {
      EXPECT_EQ(fresh.counts().writes, 0u);
    } else {
      EXPECT_EQ(fresh.counts().writes, c.held.empty() ? 2u : 1u) << "the value, and the key when it was missing";
      EXPECT_EQ(fresh.value(platform::RegRoot::LocalMachine, kChromeBlock, c.added), platform::RegValue::string("NEW"))
          << "expected as value " << c.added;
    }
  }
  // One line a case, the case that writes nothing included: there the block is said because the
  // log's states were forgotten.
  EXPECT_EQ(log.lines().size(), std::size(cases));
}

// The block is said when it is written, and a list already holding all it was asked once per
// process; a steady policy adds no lines. Written again (someone deleted it), it is said again.
TEST_F(ChromiumPolicy, BlockingTwiceWritesOnceAndSaysItOnce) {
  put(kChromeBlock, "1", "a");
  put(kChromeBlock, "3", "c");
  applyBlocklistRegistry("Chrome", "b");
  applyBlocklistRegistry("Chrome", "b");
  applyBlocklistRegistry("Chrome", "a");
  applyBlocklistRegistry("Chrome", "a");
  EXPECT_EQ(values(kChromeBlock), (Lines{"1=a", "3=c", "2=b"}));
  EXPECT_EQ(reg.counts().writes, 1u);
  EXPECT_EQ(log.take(), (Lines{"registry: blocked b in Chrome policy",
                               "registry: Chrome policy already blocks the 1 extension(s) asked for"}))
      << "a was there already";

  ASSERT_TRUE(
      reg.openKey(platform::RegRoot::LocalMachine, kChromeBlock, platform::kKeyQuerySetValue)->deleteValue("2"));
  applyBlocklistRegistry("Chrome", "b");
  EXPECT_EQ(log.take(), (Lines{otherWriter(kChromeBlock), "registry: blocked b in Chrome policy"}));
}

// Group Policy (or Intune) owns the same list and replaces it whole at each refresh: the agent
// writes its entry again each time, and says once that another writer is at work, not at every
// turn.
TEST_F(ChromiumPolicy, AListAnotherWriterReplacesIsSaidOnceAndTheEntryWrittenAgain) {
  applyBlocklistRegistry("Chrome", "b");
  for (int refresh = 0; refresh < 3; ++refresh) {
    reg.deleteKey(platform::RegRoot::LocalMachine, kChromeBlock).ok();
    put(kChromeBlock, "1", "gpo-entry");
    applyBlocklistRegistry("Chrome", "b");
    EXPECT_EQ(values(kChromeBlock), (Lines{"1=gpo-entry", "2=b"}));
  }
  Lines lines = log.take();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), otherWriter(kChromeBlock)), 1) << ::testing::PrintToString(lines);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "registry: blocked b in Chrome policy"), 4);
  // An entry of the list's own owner is never a sign of another writer.
  put(kChromeBlock, "3", "admin");
  applyBlocklistRegistry("Chrome", "c");
  EXPECT_EQ(log.take(), Lines{"registry: blocked c in Chrome policy"});
}

// The allow list and Chrome's settings are written whole, as Group Policy or Intune write theirs
// at each refresh: the agent writes its values again each time and says once per key that
// another writer is at work. The organisation's own change of policy is no other writer.
TEST_F(ChromiumPolicy, AWholeKeyAnotherWriterReplacesIsSaidOnceAndItsValuesWrittenAgain) {
  const std::string_view keys[] = {kChromeAllow, kChromeExtensionSettingsKey};
  auto said = [](const Lines& lines, std::string_view key) {
    return std::count(lines.begin(), lines.end(), otherWriter(key));
  };
  // Refresh 0 comes before the agent's first write since its start: nothing to compare with.
  for (int refresh = 0; refresh <= 3; ++refresh) {
    for (std::string_view key : keys) {
      reg.deleteKey(platform::RegRoot::LocalMachine, key).ok();
      put(key, "1", "gpo-id");
    }
    applyAllowlistRegistry("Chrome", {"a", "b"});
    EXPECT_EQ(values(kChromeAllow), (Lines{"1=a", "2=b"}));
    EXPECT_EQ(values(kChromeExtensionSettingsKey),
              (Lines{"*=" + std::string(kInstallationBlocked), "a=" + std::string(kInstallationAllowed),
                     "b=" + std::string(kInstallationAllowed)}));
    Lines lines = log.take();
    for (std::string_view key : keys)
      EXPECT_EQ(said(lines, key), refresh == 1 ? 1 : 0) << "refresh " << refresh << ": " << key;
  }

  log::forgetStates();  // the line could be said again
  applyAllowlistRegistry("Chrome", {"b", "c"});
  EXPECT_EQ(values(kChromeAllow), (Lines{"1=b", "2=c"}));
  Lines lines = log.take();
  for (std::string_view key : keys) EXPECT_EQ(said(lines, key), 0) << ::testing::PrintToString(lines);

  reg.resetCounts();
  applyAllowlistRegistry("Chrome", {"b", "c"});
  EXPECT_EQ(reg.counts().writes, 0u);
  EXPECT_TRUE(log.take().empty());
}

// What counts as another writer's change to a key written whole: anything the registry would
// tell apart. In each case the agent starts and has a cycle in a mode, someone else changes the
// key, and the agent's next cycle comes in a mode.
TEST_F(ChromiumPolicy, AWholeKeyIsComparedAsTheRegistryComparesValues) {
  auto cycle = [&](bool allowlistMode) {
    if (allowlistMode)
      applyAllowlistRegistry("Chrome", {"a", "b"});
    else
      clearAllowlistRegistry("Chrome");
  };
  auto remove = [&](std::string_view key, std::string_view name) {
    reg.openKey(platform::RegRoot::LocalMachine, key, platform::kKeyQuerySetValue)->deleteValue(name).ok();
  };
  const std::string allowed(kInstallationAllowed);
  struct Case {
    const char* what;
    bool before, after;  // allowlist mode
    std::string_view key;
    std::function<void()> change;
    bool noticed;
  } cases[] = {
      // First, while the machine has no such key yet.
      {"a list made where the agent found none", false, false, kChromeAllow, [&] { put(kChromeAllow, "1", "x"); },
       true},
      {"nothing changed", true, true, kChromeAllow, [] {}, false},
      {"a value added", true, true, kChromeAllow, [&] { put(kChromeAllow, "3", "x"); }, true},
      {"a value removed", true, true, kChromeAllow, [&] { remove(kChromeAllow, "2"); }, true},
      {"a value's data changed", true, true, kChromeAllow, [&] { put(kChromeAllow, "2", "x"); }, true},
      {"a value's type changed", true, true, kChromeAllow,
       [&] {
         reg.put(platform::RegRoot::LocalMachine, kChromeAllow, "2", {platform::kRegExpandSz, "b", 0, {}});
       },
       true},
      {"the key deleted", true, true, kChromeAllow,
       [&] { reg.deleteKey(platform::RegRoot::LocalMachine, kChromeAllow).ok(); }, true},
      {"a name written again in other letter case", true, true, kChromeExtensionSettingsKey,
       [&] {
         remove(kChromeExtensionSettingsKey, "a");
         put(kChromeExtensionSettingsKey, "A", allowed);
       },
       false},
      {"the list deleted before the agent cleared it", true, false, kChromeAllow,
       [&] { reg.deleteKey(platform::RegRoot::LocalMachine, kChromeAllow).ok(); }, true},
      {"a value in the list the agent cleared", false, false, kChromeAllow, [&] { put(kChromeAllow, "1", "x"); }, true},
      {"the settings key made again after the agent deleted it", false, true, kChromeExtensionSettingsKey,
       [&] { put(kChromeExtensionSettingsKey, "x", allowed); }, true},
  };
  for (const Case& c : cases) {
    forgetListKeys();
    cycle(c.before);
    log.take();
    log::forgetStates();
    c.change();
    cycle(c.after);
    Lines said;
    for (const std::string& line : log.take())
      if (line.find("another writer") != std::string::npos) said.push_back(line);
    EXPECT_EQ(said, c.noticed ? Lines{otherWriter(c.key)} : Lines{}) << c.what;
  }

  // A write of the agent's that failed leaves it not knowing what the key holds: nothing to compare.
  reg.refuseValue(platform::RegRoot::LocalMachine, kChromeAllow, "3");
  applyAllowlistRegistry("Chrome", {"a", "b", "c"});
  log::forgetStates();
  log.take();
  applyAllowlistRegistry("Chrome", {"a", "b", "c"});
  EXPECT_EQ(values(kChromeAllow), (Lines{"1=a", "2=b"}));
  Lines lines = log.take();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), otherWriter(kChromeAllow)), 0) << ::testing::PrintToString(lines);
}

TEST_F(ChromiumPolicy, OtherBrowsersTouchNothingAndLogNothing) {
  for (std::string_view browser : {"Firefox", "Safari", "chrome", ""}) {
    applyBlocklistRegistry(browser, "abc");
    applyAllowlistRegistry(browser, {"abc"});
    clearAllowlistRegistry(browser);
    applyExtensionPolicy(browser, {"abc"}, {"def"}, false);
    applyExtensionPolicy(browser, {"abc"}, {"def"}, true);
  }
  // Equal to untouched counters: an unknown browser is turned away before a key is opened, not
  // after a failed lookup.
  EXPECT_EQ(reg.counts(), platform::MemoryRegistry::Counts{});
  EXPECT_TRUE(log.lines().empty());
}

// Many IDs at once read the list once and leave what one call per ID leaves, saying the same
// blocks.
TEST_F(ChromiumPolicy, ABatchReadsTheListOnceAndEndsAsOneCallPerId) {
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    platform::MemoryRegistry batch, single;
    auto put = [&](const std::string& name, const std::string& id) {
      for (platform::MemoryRegistry* r : {&batch, &single})
        r->put(platform::RegRoot::LocalMachine, kChromeBlock, name, platform::RegValue::string(id));
    };
    std::vector<std::string> ids;
    for (int i = 0; i < 12; ++i) {
      std::string id(1, static_cast<char>('a' + random() % 8));
      std::string name = random() % 4 ? std::to_string(random() % 10) : "n" + id;
      if (i < 6)
        put(name, id);  // what the key holds already
      else
        ids.push_back(id);
    }
    {
      log::forgetStates();
      std::filesystem::remove(AddedEntries::file());
      platform::ScopedOverride<platform::Registry> use(batch);
      applyExtensionPolicy("Chrome", ids, {"ignored"}, false);
    }
    EXPECT_EQ(batch.counts().listings, 1u);
    EXPECT_LE(batch.counts().reads, 6u);
    Lines batchLines = log.take();
    {
      log::forgetStates();
      std::filesystem::remove(AddedEntries::file());
      platform::ScopedOverride<platform::Registry> use(single);
      for (const std::string& id : ids) applyBlocklistRegistry("Chrome", id);
    }
    EXPECT_EQ(batch.values(platform::RegRoot::LocalMachine, kChromeBlock),
              single.values(platform::RegRoot::LocalMachine, kChromeBlock));
    auto blocks = [](Lines lines) {
      std::erase_if(lines, [](const std::string& l) { return !l.starts_with("registry: blocked "); });
      return lines;
    };
    EXPECT_EQ(blocks(batchLines), blocks(log.take())) << "each ID written is said, in the same order";
  }
}

// A list that cannot be created is said once, and no block is claimed for it.
TEST_F(ChromiumPolicy, AKeyThatCannotBeCreatedIsLoggedOnceAndBlocksNothing) {
  reg.refuseKey(platform::RegRoot::LocalMachine, kEdgeBlock);
  applyExtensionPolicy("Edge", {"a", "b"}, {}, false);
  EXPECT_EQ(log.lines(), Lines{"registry: create key " + std::string(kEdgeBlock) + " failed: Access is denied"});
}

TEST_F(ChromiumPolicy, SeveralBrowsersAtOnceLogListByList) {
  reg.refuseKey(platform::RegRoot::LocalMachine, kChromeBlock);
  std::string_view browsers[] = {"Edge", "Chrome", "Firefox", "Brave"};
  std::vector<std::string> ids = {"a", "b"};
  applyBlocklistRegistry(browsers, ids);
  std::string failed = "registry: create key " + std::string(kChromeBlock) + " failed: Access is denied";
  EXPECT_EQ(log.lines(), (Lines{"registry: blocked a in Edge policy", "registry: blocked b in Edge policy", failed,
                                "registry: blocked a in Brave policy", "registry: blocked b in Brave policy"}));
  EXPECT_EQ(values(kEdgeBlock), (Lines{"1=a", "2=b"}));
}

// A large list costs a few lines per browser, not one per ID: the first IDs written by name, the
// rest counted; once in force, one line per start and none per cycle, and no write.
TEST_F(ChromiumPolicy, ALargeListIsSaidInAFewLinesPerBrowser) {
  std::string_view browsers[] = {"Edge", "Chrome", "Brave"};
  std::vector<std::string> ids;
  for (int i = 0; i < 20'000; ++i) ids.push_back("id" + std::to_string(i));
  applyBlocklistRegistry(browsers, ids);
  Lines first = log.take();
  EXPECT_EQ(first.size(), 3 * (kBlocksNamed + 1));
  EXPECT_EQ(first[kBlocksNamed], "registry: blocked 19980 more extensions in Edge policy");
  EXPECT_EQ(values(kChromeBlock).size(), 20'000u);

  for (int start = 0; start < 2; ++start) {
    log::forgetStates();  // a new process: the state in force is said once
    for (int cycle = 0; cycle < 3; ++cycle) {
      reg.resetCounts();
      applyBlocklistRegistry(browsers, ids);
      EXPECT_EQ(reg.counts().writes, 0u);
    }
    EXPECT_EQ(log.take(), (Lines{"registry: Edge policy already blocks the 20000 extension(s) asked for",
                                 "registry: Chrome policy already blocks the 20000 extension(s) asked for",
                                 "registry: Brave policy already blocks the 20000 extension(s) asked for"}));
  }
}

TEST_F(ChromiumPolicy, AllowlistModeWithNoIdsBlocksEverything) {
  put(kChromeBlock, "1", "bad");
  put(kChromeAllow, "1", "old");
  put(kChromeAllow, "other", "x");
  put(kChromeExtensionSettingsKey, "oldid", std::string(kInstallationAllowed));
  applyAllowlistRegistry("Chrome", {});
  // The block list is added to, so "bad" stays and "*" takes number 2, while the allow list and
  // the settings key are made to match exactly: "old", "other" and "oldid" all go.
  EXPECT_EQ(values(kChromeBlock), (Lines{"1=bad", "2=*"}));
  EXPECT_TRUE(values(kChromeAllow).empty());
  EXPECT_EQ(values(kChromeExtensionSettingsKey), Lines{R"(*={"installation_mode":"blocked"})"});
  // Two braces, 19 characters of quoted name, a colon and 9 of quoted word make 31 for both.
  EXPECT_EQ(kInstallationBlocked.size(), 31u);
  EXPECT_EQ(kInstallationAllowed.size(), 31u);
  EXPECT_EQ(log.lines(), (Lines{"registry: wrote Chrome ExtensionSettings for 0 allowed extensions",
                                "registry: set allowlist for Chrome (0 extensions)"}));
}

TEST_F(ChromiumPolicy, AllowlistStoresEachIdOnceInOrderAndCountsRepeats) {
  put(kChromeAllow, "5", "stale");
  // Numbers go to IDs at first sight: b is 1, a is 2, the second b is skipped and "*" is 3. The
  // log counts the list as passed, so it says 4.
  applyExtensionPolicy("Chrome", {"ignored"}, {"b", "a", "b", "*"}, true);
  EXPECT_EQ(values(kChromeBlock), Lines{"1=*"});
  EXPECT_EQ(values(kChromeAllow), (Lines{"1=b", "2=a", "3=*"}));
  EXPECT_EQ(values(kChromeExtensionSettingsKey),
            (Lines{R"(*={"installation_mode":"allowed"})", R"(b={"installation_mode":"allowed"})",
                   R"(a={"installation_mode":"allowed"})"}))
      << "an allowed \"*\" replaces the wildcard's value";
  EXPECT_EQ(log.lines(), (Lines{"registry: wrote Chrome ExtensionSettings for 4 allowed extensions",
                                "registry: set allowlist for Chrome (4 extensions)"}));

  applyAllowlistRegistry("Edge", {"a", "a"});
  EXPECT_EQ(values(kEdgeAllow), Lines{"1=a"});
  EXPECT_EQ(log.lines().back(), "registry: set allowlist for Edge (2 extensions)");
}

TEST_F(ChromiumPolicy, ASteadyAllowlistWritesNothing) {
  applyAllowlistRegistry("Chrome", {"a", "b"});
  reg.resetCounts();
  applyAllowlistRegistry("Chrome", {"a", "b"});
  EXPECT_EQ(reg.counts().writes, 0u);

  // Numbers follow position, so b moves from 2 to 1 and c takes 2: two writes. In the settings
  // key, named by ID, b keeps its value, and a deletion counts as a write just as a setting does.
  applyAllowlistRegistry("Chrome", {"b", "c"});  // only what differs
  EXPECT_EQ(values(kChromeAllow), (Lines{"1=b", "2=c"}));
  EXPECT_EQ(reg.counts().writes, 2u /*allow list*/ + 2u /*settings: a deleted, c set*/);
}

TEST_F(ChromiumPolicy, AnAllowListEntryOfAnotherTypeIsRewrittenAsAString) {
  // Same text, other type: comparing the text alone would leave the value as it is.
  reg.put(platform::RegRoot::LocalMachine, kChromeAllow, "1", {platform::kRegExpandSz, "a", 0, {}});
  applyAllowlistRegistry("Chrome", {"a"});
  EXPECT_EQ(reg.value(platform::RegRoot::LocalMachine, kChromeAllow, "1"), platform::RegValue::string("a"));
}

TEST_F(ChromiumPolicy, LeavingAllowlistModeDeletesChromesSettingsKey) {
  applyAllowlistRegistry("Chrome", {"a"});
  clearAllowlistRegistry("Edge");
  EXPECT_EQ(values(kChromeExtensionSettingsKey).size(), 2u) << "another browser's leaving touches nothing of Chrome";
  clearAllowlistRegistry("Chrome");
  EXPECT_FALSE(reg.hasKey(platform::RegRoot::LocalMachine, kChromeExtensionSettingsKey))
      << "even empty, the key would override an ExtensionSettings value an administrator set";
  reg.resetCounts();
  clearAllowlistRegistry("Chrome");
  EXPECT_EQ(reg.counts().writes, 0u) << "nothing left to clear, nothing written";

  // A key that holds someone else's subkey stays with it, and loses what the agent put there.
  applyAllowlistRegistry("Chrome", {"a"});
  // Deleting the whole key would take this subkey along, so in that case the agent removes values
  // and leaves the key.
  std::string sub = std::string(kChromeExtensionSettingsKey) + "\\abc";
  put(sub, "installation_mode", "allowed");
  clearAllowlistRegistry("Chrome");
  EXPECT_TRUE(values(kChromeExtensionSettingsKey).empty());
  EXPECT_EQ(values(sub), Lines{"installation_mode=allowed"});
}

// The "*" of allowlist mode takes number 2, between x and z. Leaving the mode takes out that value
// alone, and z keeps 3.
TEST_F(ChromiumPolicy, LeavingAllowlistModeKeepsBlockedIds) {
  applyBlocklistRegistry("Brave", "x");
  applyAllowlistRegistry("Brave", {"y"});
  applyBlocklistRegistry("Brave", "z");
  clearAllowlistRegistry("Brave");
  EXPECT_EQ(values("Software\\Policies\\BraveSoftware\\Brave\\ExtensionInstallBlocklist"), (Lines{"1=x", "3=z"}));
  EXPECT_TRUE(values("Software\\Policies\\BraveSoftware\\Brave\\ExtensionInstallAllowlist").empty());
  EXPECT_EQ(log.lines().back(), "registry: cleared allowlist policy for Brave");
}

TEST_F(ChromiumPolicy, ClearingWhereNothingExistsChangesNothingAndStillLogs) {
  clearAllowlistRegistry("Edge");
  EXPECT_FALSE(reg.hasKey(platform::RegRoot::LocalMachine, kEdgeBlock));
  EXPECT_EQ(reg.counts().writes, 0u);
  EXPECT_EQ(log.lines(), Lines{"registry: cleared allowlist policy for Edge"});
}

// Each case is a script of steps on Chrome's block list; what the list holds afterwards:
//   block ID...    a cycle blocking exactly these IDs: added, and the agent's others released
//   allow / clear  into allowlist mode with nothing approved ("*" blocked) / out of it
//   admin NAME ID  someone else sets a value
//   record TEXT    the record of added entries holds TEXT ("-": the file is deleted)
//   copy TEXT      its copy holds TEXT
TEST_F(ChromiumPolicy, OnlyTheAgentsOwnEntriesAreReleased) {
  struct Case {
    const char* what;
    std::vector<std::string> steps;
    Lines held;
  } cases[] = {
      {"an ID no longer blocked goes", {"block a b", "block b"}, {"2=b"}},
      {"an administrator's entry stays", {"admin 1 a", "block a b", "block"}, {"1=a"}},
      {"the agent's copy goes, the administrator's stays", {"block a", "admin 7 a", "block"}, {"7=a"}},
      {"a value someone else changed is not the agent's any more", {"block a", "admin 1 x", "block"}, {"1=x"}},
      {"a named value is no entry: the agent adds its own and takes only that",
       {"admin note a", "block a", "block"},
       {"note=a"}},
      {"a freed number is used again", {"block a b", "block b", "block b c"}, {"2=b", "1=c"}},
      {"the agent's \"*\" goes with allowlist mode", {"block a", "allow", "clear", "block a"}, {"1=a"}},
      {"an administrator's \"*\" stays", {"admin 1 *", "allow", "clear", "block"}, {"1=*"}},
      {"a record that is not one is taken from its copy", {"block a", "record {\"broken", "block"}, {}},
      {"nor its copy: it releases nothing", {"block a", "record {\"broken", "copy x", "block"}, {"1=a"}},
      {"a record of another shape, nor its copy, releases nothing",
       {"block a", "record {\"k\":[]}", "copy {\"k\":[]}", "block"},
       {"1=a"}},
      {"a missing record releases nothing", {"block a", "record -", "block"}, {"1=a"}},
  };
  std::string_view chrome[] = {"Chrome"};
  for (const Case& c : cases) {
    log::forgetStates();  // each case is a machine of its own
    std::filesystem::remove(AddedEntries::file());
    platform::MemoryRegistry fresh;
    platform::ScopedOverride<platform::Registry> use(fresh);
    std::filesystem::remove(AddedEntries::file());
    std::filesystem::remove(AddedEntries::copyFile());
    for (const std::string& step : c.steps) {
      std::istringstream in(step);
      std::string verb, name, text;
      in >> verb;
      if (verb == "block") {
        std::vector<std::string> ids;
        for (std::string id; in >> id;) ids.push_back(id);
        applyBlocklistRegistry(chrome, ids);
        releaseBlocklistRegistry(chrome, [&](std::string_view id) { return std::count(ids.begin(), ids.end(), id); });
      } else if (verb == "allow") {
        applyAllowlistRegistry("Chrome", {});
      } else if (verb == "clear") {
        clearAllowlistRegistry("Chrome");
      } else if (verb == "admin") {
        in >> name >> text;
        fresh.put(platform::RegRoot::LocalMachine, kChromeBlock, name, platform::RegValue::string(text));
      } else if (verb == "copy") {
        std::getline(in >> std::ws, text);
        root.write(AddedEntries::copyFile().lexically_relative(root.path()), text);
      } else {
        ASSERT_EQ(verb, "record");
        std::getline(in >> std::ws, text);
        if (text == "-")
          std::filesystem::remove(AddedEntries::file());
        else
          root.write(AddedEntries::file().lexically_relative(root.path()), text);
      }
    }
    Lines held;
    for (const auto& [name, v] : fresh.values(platform::RegRoot::LocalMachine, kChromeBlock))
      held.push_back(name + "=" + v.text);
    EXPECT_EQ(held, c.held) << c.what;
  }
}

TEST_F(ChromiumPolicy, ReleasesAreLoggedAndASteadyListWritesNothingNotEvenTheRecord) {
  std::string_view browsers[] = {"Edge", "Brave"};
  auto cycle = [&](std::vector<std::string> ids) {
    applyBlocklistRegistry(browsers, ids);
    releaseBlocklistRegistry(browsers, [&](std::string_view id) { return std::count(ids.begin(), ids.end(), id); });
  };
  cycle({"a", "b"});
  log.take();
  cycle({"b"});
  EXPECT_EQ(log.take(), (Lines{"registry: Edge policy already blocks the 1 extension(s) asked for",
                               "registry: Brave policy already blocks the 1 extension(s) asked for",
                               "registry: unblocked a in Edge policy", "registry: unblocked a in Brave policy"}))
      << "b's block, written and said, is not said again by name";
  EXPECT_EQ(AddedEntries::load().encode(),
            "{\n"
            "  \"Software\\\\Policies\\\\BraveSoftware\\\\Brave\\\\ExtensionInstallBlocklist\": {\n"
            "    \"2\": \"b\"\n"
            "  },\n"
            "  \"Software\\\\Policies\\\\Microsoft\\\\Edge\\\\ExtensionInstallBlocklist\": {\n"
            "    \"2\": \"b\"\n"
            "  }\n"
            "}");

  std::filesystem::file_time_type dated = backdate(AddedEntries::file());
  reg.resetCounts();
  cycle({"b"});
  EXPECT_EQ(reg.counts().writes, 0u);
  EXPECT_EQ(std::filesystem::last_write_time(AddedEntries::file()), dated) << "the record is not written again";
  EXPECT_TRUE(log.take().empty());
  cycle({});
  EXPECT_EQ(AddedEntries::load().encode(), "{}") << "nothing of the agent's left";
  EXPECT_TRUE(values(kEdgeBlock).empty());
}

// The record of what the agent added cannot be read: the file held open by another program, or
// the data folder one the agent does not read through while it loads. Nothing is released, the
// record is never replaced by a smaller one, and that is said once, not every cycle.
TEST_F(ChromiumPolicy, ARecordThatCannotBeReadIsNeverWrittenOver) {
  namespace fs = std::filesystem;
  std::string_view chrome[] = {"Chrome"};
  auto cycle = [&](std::vector<std::string> ids) {
    applyBlocklistRegistry(chrome, ids);
    releaseBlocklistRegistry(chrome, [&](std::string_view id) { return std::count(ids.begin(), ids.end(), id); });
  };
  cycle({"a", "b"});
  const std::string full = test::readAll(AddedEntries::file());
  log.take();
  {
    platform::ScopedDirBusyHook held([](const fs::path& dir, std::string_view name) {
      return dir == paths::dataDir() && name == AddedEntries::file().filename().string();
    });
    cycle({"b"});
    cycle({"b"});
  }
  EXPECT_EQ(values(kChromeBlock), (Lines{"1=a", "2=b"})) << "an entry it cannot tell is its own stays";
  EXPECT_EQ(test::readAll(AddedEntries::file()), full);
  Lines lines = log.take();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("registry: cannot read "); }),
            1)
      << ::testing::PrintToString(lines);

  const fs::path away = paths::dataDir().parent_path() / "away";
  fs::rename(paths::dataDir(), away);
  fs::create_directory_symlink(away, paths::dataDir());
  AddedEntries loaded = AddedEntries::load();
  fs::remove(paths::dataDir());
  fs::rename(away, paths::dataDir());
  loaded.of(kChromeBlock)["9"] = "z";
  loaded.save();
  EXPECT_EQ(test::readAll(AddedEntries::file()), full) << "loaded from a folder it could not read: never saved";

  cycle({"b"});
  EXPECT_EQ(values(kChromeBlock), Lines{"2=b"}) << "released once the record can be read";
}

// A record damaged on disk is recovered from its copy, and the agent's entries still go once
// unblocked; with the copy damaged too, the log says what is lost, and nothing is deleted.
TEST_F(ChromiumPolicy, ADamagedRecordIsRecoveredFromItsCopy) {
  struct Case {
    const char* what;
    bool copyDamaged;
    Lines held;
    std::string said;
  } cases[] = {
      {"copy intact", false, {"2=b"}, "; recovered from "},
      {"copy damaged too", true, {"1=a", "2=b"}, "stay in the browsers' lists until deleted by hand"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(AddedEntries::file());
    std::filesystem::remove(AddedEntries::copyFile());
    platform::MemoryRegistry fresh;
    platform::ScopedOverride<platform::Registry> use(fresh);
    applyBlocklistRegistry("Chrome", "a");
    applyBlocklistRegistry("Chrome", "b");
    EXPECT_EQ(test::readAll(AddedEntries::copyFile()), test::readAll(AddedEntries::file())) << c.what;
    root.write(AddedEntries::file().lexically_relative(root.path()), "{\"truncated");
    if (c.copyDamaged) root.write(AddedEntries::copyFile().lexically_relative(root.path()), "");
    log.take();
    releaseBlocklistRegistry(std::vector<std::string_view>{"Chrome"}, [](std::string_view id) { return id == "b"; });
    Lines held;
    for (const auto& [name, v] : fresh.values(platform::RegRoot::LocalMachine, kChromeBlock))
      held.push_back(name + "=" + v.text);
    EXPECT_EQ(held, c.held) << c.what;
    Lines lines = log.take();
    ASSERT_FALSE(lines.empty()) << c.what;
    EXPECT_TRUE(lines[0].starts_with("registry: " + platform::pathToUtf8(AddedEntries::file()) +
                                     " is not a record of added policy entries"))
        << lines[0];
    EXPECT_NE(lines[0].find(c.said), std::string::npos) << lines[0];
    EXPECT_TRUE(AddedEntries::parse(test::readAll(AddedEntries::file()))) << "replaced by the next save: " << c.what;
  }
}

// Picking a free number and writing it must be one step per list: two threads that both saw 5 free
// would use the same name, and the later ID would replace the earlier. The record has to keep up
// under the same load.
TEST_F(ChromiumPolicy, ConcurrentAdditionsToOneListLoseNone) {
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      // IDs run from id0 to id199 with no repeats, thread 2 taking id50 to id74, so a missing one
      // is a lost write.
      for (int i = 0; i < kEach; ++i) applyBlocklistRegistry("Chrome", "id" + std::to_string(t * kEach + i));
    });
  for (std::thread& t : threads) t.join();

  auto held = reg.values(platform::RegRoot::LocalMachine, kChromeBlock);
  ASSERT_EQ(held.size(), std::size_t{kThreads * kEach});
  std::set<std::string> names, ids;
  for (const auto& [name, v] : held) {
    names.insert(name);
    ids.insert(v.text);
  }
  EXPECT_EQ(ids.size(), held.size());
  EXPECT_EQ(names.size(), held.size());
  // Together with the count of names this leaves exactly 1 to 200: no gap, no number used twice.
  for (std::size_t n = 1; n <= held.size(); ++n) EXPECT_TRUE(names.count(std::to_string(n))) << n;
  EXPECT_EQ(AddedEntries::load().of(kChromeBlock).size(), held.size()) << "every addition recorded";
}

}  // namespace
}  // namespace bc
