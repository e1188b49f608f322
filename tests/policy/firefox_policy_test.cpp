/*
 * Tests how one set of extension rules reaches Firefox by two routes: a policies.json in each
 * install directory found, and a multi-string value in the registry. Both carry the same
 * ExtensionSettings JSON, indented in the file and compact in the registry. An allowlist goes to
 * both routes, a blocklist to the registry alone; clearing the files leaves the registry form,
 * which has a clearing call of its own. A file may belong to an organisation, so the code merges
 * into it or leaves it alone, and the tests watch contents, dates and log lines to prove it.
 */
#include "policy/firefox_policy.hpp"

#include "policy/policies_file.hpp"
#include "policy/support.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using platform::RegRoot;
using platform::RegValue;

// Install directories lie below the test's own root, so no real Firefox is touched. They do not
// exist until a test makes them, and a directory that is missing gets no file.
class FirefoxPolicy : public test::PolicyTest {
 protected:
  fs::path dir64() const { return root.path() / "Program Files" / "Mozilla Firefox"; }
  fs::path dir32() const { return root.path() / "Program Files (x86)" / "Mozilla Firefox"; }
  static fs::path policies(const fs::path& dir) { return dir / "distribution" / "policies.json"; }
  std::optional<RegValue> registryForm() const {
    return reg.value(RegRoot::LocalMachine, kFirefoxPolicyKey, "ExtensionSettings");
  }
};

TEST(FirefoxSettings, EachModeItsMembersInByteOrder) {
  // The arguments are blocked IDs, allowed IDs and whether allowlist mode is on; the list of the
  // other mode is ignored. A repeated b appears once.
  EXPECT_EQ(firefoxExtensionSettings({"b", "a", "b"}, {"ignored"}, false),
            R"({"a":{"installation_mode":"blocked"},"b":{"installation_mode":"blocked"}})");
  EXPECT_EQ(firefoxExtensionSettings({"ignored"}, {}, true), R"({"*":{"installation_mode":"blocked"}})");
  EXPECT_EQ(firefoxExtensionSettings({}, {"z@x", "*", "<a>"}, true),
            R"({"*":{"installation_mode":"allowed"},"\u003ca\u003e":{"installation_mode":"allowed"},)"
            R"("z@x":{"installation_mode":"allowed"}})");
  EXPECT_EQ(firefoxExtensionSettings({}, {}, false), "{}");
}

TEST_F(FirefoxPolicy, NoInstallDirectoryStillWritesTheRegistryForm) {
  applyFirefoxBlocklist({"b", "a"});
  EXPECT_FALSE(fs::exists(root.path() / "Program Files"));
  // The whole JSON is one string in the list, and the IDs are sorted, so the order b, a gives the
  // same value as a, b.
  EXPECT_EQ(registryForm(), RegValue::multiString({firefoxExtensionSettings({"a", "b"}, {}, false)}));
  EXPECT_EQ(log.lines(), Lines{"registry: applied Firefox extension policy via registry"});
}

TEST_F(FirefoxPolicy, ABlocklistGoesIntoTheRegistryFormAlone) {
  root.mkdir(dir64());
  applyFirefoxBlocklist({"a"});
  EXPECT_FALSE(fs::exists(policies(dir64()))) << "the caller would only take it out again";
  EXPECT_EQ(registryForm(), RegValue::multiString({firefoxExtensionSettings({"a"}, {}, false)}));
}

TEST_F(FirefoxPolicy, BothInstallDirectoriesGetTheSameFileWithTheirOwnLines) {
  root.mkdir(dir64());
  root.mkdir(dir32());  // without "distribution": made before the file is written
  applyFirefoxAllowlist({"b", "a"});
  const char* expected =
      "{\n"
      "  \"policies\": {\n"
      "    \"ExtensionSettings\": {\n"
      "      \"*\": {\n"
      "        \"installation_mode\": \"blocked\"\n"
      "      },\n"
      "      \"a\": {\n"
      "        \"installation_mode\": \"allowed\"\n"
      "      },\n"
      "      \"b\": {\n"
      "        \"installation_mode\": \"allowed\"\n"
      "      }\n"
      "    }\n"
      "  }\n"
      "}";
  EXPECT_EQ(test::readAll(policies(dir64())), expected);
  EXPECT_EQ(test::readAll(policies(dir32())), expected);
  std::string p64 = platform::pathToUtf8(policies(dir64())), p32 = platform::pathToUtf8(policies(dir32()));
  // Both lines come once per directory, the plain Program Files first, and the registry form is
  // written last.
  EXPECT_EQ(
      log.take(),
      (Lines{"registry: Firefox allowlist policy — 2 permitted extensions", "registry: wrote Firefox policy to " + p64,
             "registry: Firefox allowlist policy — 2 permitted extensions", "registry: wrote Firefox policy to " + p32,
             "registry: applied Firefox extension policy via registry"}));

  clearFirefoxPolicy();
  // The agent's member was the file's whole content, so the file is deleted and not left as an
  // empty object.
  EXPECT_FALSE(fs::exists(policies(dir64())));
  EXPECT_FALSE(fs::exists(policies(dir32())));
  EXPECT_TRUE(fs::is_directory(dir64() / "distribution")) << "the folders stay";
  EXPECT_EQ(log.take(),
            (Lines{"registry: cleared Firefox policy at " + p64, "registry: cleared Firefox policy at " + p32}));
  EXPECT_TRUE(registryForm()) << "the registry form stays";

  clearFirefoxPolicy();
  EXPECT_TRUE(log.lines().empty()) << "nothing to clear, nothing logged";
}

// What the agent makes of a policies file that may hold an organisation's other policies: the
// new text, "=" for the text as it was, "-" for no file; "!" for a file left alone.
TEST(FirefoxPoliciesFile, OnlyTheExtensionSettingsMemberIsTheAgents) {
  const std::string settings = R"({"*":{"installation_mode":"blocked"}})";
  struct Case {
    std::optional<std::string> file;
    // An empty set means that the call has to succeed and its text is not compared. Clearing gives
    // "-" when the removal leaves nothing else: two ExtensionSettings members go together and the
    // file with them. An object that never held one, such as {"policies":{}}, is "=" and stays,
    // and one with a comment beside it keeps an empty "policies".
    std::string set, cleared;
  } cases[] = {
      {std::nullopt,
       "{\n  \"policies\": {\n    \"ExtensionSettings\": {\n      \"*\": {\n"
       "        \"installation_mode\": \"blocked\"\n      }\n    }\n  }\n}",
       "-"},
      // Other policies and members keep their values, numbers exactly; all go in byte order.
      {R"({"z":1.50e3,"policies":{"DisableTelemetry":true,"ExtensionSettings":{"old":{}},"Certificates":{"x":[1,null]}}})",
       "{\n  \"policies\": {\n    \"Certificates\": {\n      \"x\": [\n        1,\n        null\n      ]\n    },\n"
       "    \"DisableTelemetry\": true,\n    \"ExtensionSettings\": {\n      \"*\": {\n"
       "        \"installation_mode\": \"blocked\"\n      }\n    }\n  },\n  \"z\": 1.50e3\n}",
       "{\n  \"policies\": {\n    \"Certificates\": {\n      \"x\": [\n        1,\n        null\n      ]\n    },\n"
       "    \"DisableTelemetry\": true\n  },\n  \"z\": 1.50e3\n}"},
      {R"({"comment":"ours too"})",
       "{\n  \"comment\": \"ours too\",\n  \"policies\": {\n    \"ExtensionSettings\": {\n      \"*\": {\n"
       "        \"installation_mode\": \"blocked\"\n      }\n    }\n  }\n}",
       "="},
      {R"({"policies":{"ExtensionSettings":{}},"comment":"x"})",
       "{\n  \"comment\": \"x\",\n  \"policies\": {\n    \"ExtensionSettings\": {\n      \"*\": {\n"
       "        \"installation_mode\": \"blocked\"\n      }\n    }\n  }\n}",
       "{\n  \"comment\": \"x\",\n  \"policies\": {}\n}"},
      {R"({"policies":{"ExtensionSettings":1,"ExtensionSettings":2}})", "", "-"},
      {R"({"policies":{}})", "", "="},
      {"{}", "", "="},
      // A repeated "policies": the last one counts, as for Firefox.
      {R"({"policies":{"A":1},"policies":{"B":2}})",
       "{\n  \"policies\": {\n    \"B\": 2,\n    \"ExtensionSettings\": {\n      \"*\": {\n"
       "        \"installation_mode\": \"blocked\"\n      }\n    }\n  }\n}",
       "="},
      {"[]", "!", "!"},
      {R"({"policies":[]})", "!", "!"},
      {R"({"policies":null})", "!", "!"},
      {R"({"policies":{"ExtensionSettings":{})", "!", "!"},
      {"", "!", "!"},
  };
  for (const Case& c : cases) {
    std::string what = c.file.value_or("(no file)");
    Result<std::string> set = policiesWithExtensionSettings(c.file, settings);
    if (c.set == "!") {
      EXPECT_FALSE(set.ok()) << what;
    } else if (!c.set.empty()) {
      EXPECT_EQ(set.ok() ? *set : set.error().message(), c.set) << what;
    } else {
      EXPECT_TRUE(set.ok()) << what;
    }
    // There is no text to clear without a file, so that case's cleared column is not read.
    if (!c.file) continue;
    Result<std::optional<std::string>> cleared = policiesWithoutExtensionSettings(*c.file);
    if (c.cleared == "!") {
      EXPECT_FALSE(cleared.ok()) << what;
      continue;
    }
    ASSERT_TRUE(cleared.ok()) << what << ": " << cleared.error().message();
    // Two layers: the outer Result says whether the text could be handled, the inner optional
    // whether a file is to remain. Its text is compared with the input so that "=" means byte for
    // byte the same, a repeated "policies" included.
    std::string got = !*cleared ? "-" : **cleared == *c.file ? "=" : **cleared;
    EXPECT_EQ(got, c.cleared) << what;
  }
}

TEST_F(FirefoxPolicy, AnOrganisationsOtherPoliciesStayAndAnUnchangedFileIsNotWritten) {
  root.write(policies(dir64()), R"({"policies":{"DisableTelemetry":true}})");
  applyFirefoxAllowlist({"a"});
  std::string merged = test::readAll(policies(dir64()));
  EXPECT_NE(merged.find("\"DisableTelemetry\": true"), std::string::npos) << merged;
  EXPECT_NE(merged.find("\"ExtensionSettings\""), std::string::npos) << merged;

  // The date is set back so that a second write would show even if it put the same bytes there.
  fs::file_time_type dated = backdate(policies(dir64()));
  log.take();
  applyFirefoxAllowlist({"a"});
  EXPECT_EQ(fs::last_write_time(policies(dir64())), dated) << "not written again";
  // Covers the registry line as well: that value is unchanged too, so the second call is silent
  // throughout.
  EXPECT_TRUE(log.take().empty()) << "nor said again";

  clearFirefoxPolicy();
  EXPECT_EQ(test::readAll(policies(dir64())), "{\n  \"policies\": {\n    \"DisableTelemetry\": true\n  }\n}")
      << "the file stays with the rest";
  EXPECT_EQ(log.take(), Lines{"registry: cleared Firefox policy at " + platform::pathToUtf8(policies(dir64()))});
  dated = backdate(policies(dir64()));
  clearFirefoxPolicy();
  EXPECT_EQ(fs::last_write_time(policies(dir64())), dated);
  EXPECT_TRUE(log.lines().empty());
}

// Said once while the files stay so: the same warning each minute would only fill the log.
TEST_F(FirefoxPolicy, AFileThatIsNoPoliciesObjectIsLeftAloneAndLoggedOnce) {
  // Two ways to be unusable: the first is cut off and does not parse, the second parses but its
  // "policies" is an array. Rewriting either could lose what the organisation meant to set.
  root.write(policies(dir64()), "{\"policies\":{\"DisableTelemetry\":true");
  root.write(policies(dir32()), R"({"policies":["ExtensionSettings"]})");
  std::string p64 = platform::pathToUtf8(policies(dir64())), p32 = platform::pathToUtf8(policies(dir32()));
  auto leftAlone = [](const std::string& path) { return "registry: left Firefox policy at " + path + " as it is: "; };

  applyFirefoxAllowlist({"a"});
  Lines lines = log.take();
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[1].starts_with(leftAlone(p64))) << lines[1];
  EXPECT_EQ(lines[2], leftAlone(p32) + "its \"policies\" is not an object");
  EXPECT_EQ(lines[3], "registry: applied Firefox extension policy via registry");

  // Clearing meets the same two files and leaves them as well, and neither call repeats the
  // warning.
  clearFirefoxPolicy();
  applyFirefoxAllowlist({"a"});
  EXPECT_TRUE(log.take().empty());
  EXPECT_EQ(test::readAll(policies(dir64())), "{\"policies\":{\"DisableTelemetry\":true");
  EXPECT_EQ(test::readAll(policies(dir32())), R"({"policies":["ExtensionSettings"]})");
}

TEST_F(FirefoxPolicy, AllowlistWithNoIdsBlocksEverything) {
  root.mkdir(dir64());
  applyFirefoxAllowlist({});
  // No allowed ID leaves the wildcard alone, so an empty list blocks everything and is not taken
  // for no policy.
  EXPECT_EQ(test::readAll(policies(dir64())),
            "{\n  \"policies\": {\n    \"ExtensionSettings\": {\n      \"*\": {\n"
            "        \"installation_mode\": \"blocked\"\n      }\n    }\n  }\n}");
  EXPECT_EQ(registryForm(), RegValue::multiString({R"({"*":{"installation_mode":"blocked"}})"}));
  EXPECT_EQ(log.lines().front(), "registry: Firefox allowlist policy — 0 permitted extensions");
}

TEST_F(FirefoxPolicy, AFileThatCannotBeWrittenIsLoggedAndTheRestGoesOn) {
  // A plain file of that name keeps the folder from being made, so the write fails whatever rights
  // the test runs with.
  root.write(dir64() / "distribution", "a file where the folder should be");
  applyFirefoxAllowlist({"a"});
  Lines lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[1].starts_with("registry: failed to write Firefox policy to " +
                                   platform::pathToUtf8(policies(dir64())) + ": "))
      << lines[1];
  EXPECT_EQ(lines[2], "registry: applied Firefox extension policy via registry");
}

TEST_F(FirefoxPolicy, TheRegistryFormReplacesAnEarlierSubkeyAndIsWrittenOnlyWhenItChanges) {
  // Firefox would read the subkey, default value and all, in place of the value.
  std::string old = std::string(kFirefoxPolicyKey) + "\\ExtensionSettings";
  reg.put(RegRoot::LocalMachine, old, "", RegValue::string("{}"));
  // A subkey of the subkey: removing the old form has to go down the whole tree, since Windows's
  // plain key deletion refuses a key that still has subkeys.
  reg.put(RegRoot::LocalMachine, old + "\\abc", "installation_mode", RegValue::string("blocked"));
  reg.put(RegRoot::LocalMachine, std::string(kFirefoxPolicyKey) + "\\Certificates", "x", RegValue::string("y"));
  applyFirefoxRegistryPolicy({"a"}, {}, false);
  EXPECT_FALSE(reg.hasKey(RegRoot::LocalMachine, old));
  EXPECT_FALSE(reg.hasKey(RegRoot::LocalMachine, old + "\\abc"));
  EXPECT_TRUE(reg.hasKey(RegRoot::LocalMachine, std::string(kFirefoxPolicyKey) + "\\Certificates"))
      << "other policies stay";

  reg.resetCounts();
  applyFirefoxRegistryPolicy({"a"}, {}, false);
  EXPECT_EQ(reg.counts().writes, 0u);
  applyFirefoxRegistryPolicy({"a", "c"}, {}, false);
  // One write although an ID was added, because all IDs share a single value.
  EXPECT_EQ(reg.counts().writes, 1u);

  reg.refuseKey(RegRoot::LocalMachine, kFirefoxPolicyKey);
  log.take();
  // Drops c, so a write is due and the refusal is met; it is logged and nothing is thrown.
  applyFirefoxRegistryPolicy({"a"}, {}, false);
  EXPECT_EQ(log.lines(), Lines{"registry: failed to create Firefox policy key: Access is denied"});
}

TEST_F(FirefoxPolicy, AnEmptyPolicyDeletesTheRegistryForm) {
  std::string old = std::string(kFirefoxPolicyKey) + "\\ExtensionSettings";
  struct Case {
    bool value, subkey;
  } cases[] = {{true, false}, {false, true}, {true, true}, {false, false}};
  for (const Case& c : cases) {
    // The value goes in first: applying the policy removes the subkey, so the other order could
    // not produce both forms together.
    if (c.value) applyFirefoxRegistryPolicy({"a"}, {}, false);
    if (c.subkey) reg.put(RegRoot::LocalMachine, old, "", RegValue::string("{}"));
    reg.put(RegRoot::LocalMachine, kFirefoxPolicyKey, "DisableTelemetry", RegValue::dword(1));
    log.take();
    clearFirefoxRegistryPolicy();
    EXPECT_FALSE(registryForm());
    EXPECT_FALSE(reg.hasKey(RegRoot::LocalMachine, old));
    EXPECT_EQ(reg.value(RegRoot::LocalMachine, kFirefoxPolicyKey, "DisableTelemetry"), RegValue::dword(1));
    // One line even when both forms were there, and none when neither was.
    EXPECT_EQ(log.take(),
              c.value || c.subkey ? Lines{"registry: cleared Firefox extension policy via registry"} : Lines{});
  }
  reg.resetCounts();
  clearFirefoxRegistryPolicy();
  EXPECT_EQ(reg.counts().writes, 0u) << "nothing there, nothing written";
}

}  // namespace
}  // namespace bc
