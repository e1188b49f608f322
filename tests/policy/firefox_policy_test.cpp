#include "policy/firefox_policy.hpp"

#include "policy/support.hpp"
#include "support/temp_root.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using platform::RegRoot;
using platform::RegValue;

class FirefoxPolicy : public test::PolicyTest {
 protected:
  fs::path dir64() const { return root.path() / "Program Files" / "Mozilla Firefox"; }
  fs::path dir32() const { return root.path() / "Program Files (x86)" / "Mozilla Firefox"; }
  static fs::path policies(const fs::path& dir) { return dir / "distribution" / "policies.json"; }
  std::optional<RegValue> registryForm() const {
    return reg.value(RegRoot::LocalMachine, kFirefoxPolicyKey, "ExtensionSettings");
  }

  test::TempRoot root;
};

TEST(FirefoxSettings, EachModeItsMembersInByteOrder) {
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
  EXPECT_EQ(registryForm(), RegValue::multiString({firefoxExtensionSettings({"a", "b"}, {}, false)}));
  EXPECT_EQ(log.lines(), Lines{"registry: applied Firefox extension policy via registry"});
}

TEST_F(FirefoxPolicy, BothInstallDirectoriesGetTheSameFileWithTheirOwnLines) {
  root.mkdir(dir64());
  root.mkdir(dir32());  // without "distribution": made before the file is written
  applyFirefoxBlocklist({"b", "a"});
  const char* expected =
      "{\n"
      "  \"policies\": {\n"
      "    \"ExtensionSettings\": {\n"
      "      \"a\": {\n"
      "        \"installation_mode\": \"blocked\"\n"
      "      },\n"
      "      \"b\": {\n"
      "        \"installation_mode\": \"blocked\"\n"
      "      }\n"
      "    }\n"
      "  }\n"
      "}";
  EXPECT_EQ(test::readAll(policies(dir64())), expected);
  EXPECT_EQ(test::readAll(policies(dir32())), expected);
  std::string p64 = platform::pathToUtf8(policies(dir64())), p32 = platform::pathToUtf8(policies(dir32()));
  EXPECT_EQ(
      log.take(),
      (Lines{"registry: Firefox blocklist policy — 2 blocked extensions", "registry: wrote Firefox policy to " + p64,
             "registry: Firefox blocklist policy — 2 blocked extensions", "registry: wrote Firefox policy to " + p32,
             "registry: applied Firefox extension policy via registry"}));

  clearFirefoxPolicy();
  EXPECT_FALSE(fs::exists(policies(dir64())));
  EXPECT_FALSE(fs::exists(policies(dir32())));
  EXPECT_TRUE(fs::is_directory(dir64() / "distribution")) << "the folders stay";
  EXPECT_EQ(log.take(),
            (Lines{"registry: cleared Firefox policy at " + p64, "registry: cleared Firefox policy at " + p32}));
  EXPECT_TRUE(registryForm()) << "the registry form stays";

  clearFirefoxPolicy();
  EXPECT_TRUE(log.lines().empty()) << "nothing to clear, nothing logged";
}

TEST_F(FirefoxPolicy, AllowlistWithNoIdsBlocksEverything) {
  root.mkdir(dir64());
  applyFirefoxAllowlist({});
  EXPECT_EQ(test::readAll(policies(dir64())),
            "{\n  \"policies\": {\n    \"ExtensionSettings\": {\n      \"*\": {\n"
            "        \"installation_mode\": \"blocked\"\n      }\n    }\n  }\n}");
  EXPECT_EQ(registryForm(), RegValue::multiString({R"({"*":{"installation_mode":"blocked"}})"}));
  EXPECT_EQ(log.lines().front(), "registry: Firefox allowlist policy — 0 permitted extensions");
}

TEST_F(FirefoxPolicy, AFileThatCannotBeWrittenIsLoggedAndTheRestGoesOn) {
  root.write(dir64() / "distribution", "a file where the folder should be");
  applyFirefoxBlocklist({"a"});
  Lines lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[1].starts_with("registry: failed to write Firefox policy to " +
                                   platform::pathToUtf8(policies(dir64())) + ": "))
      << lines[1];
  EXPECT_EQ(lines[2], "registry: applied Firefox extension policy via registry");
}

TEST_F(FirefoxPolicy, TheRegistryFormReplacesAnEarlierDefaultValueAndIsWrittenOnlyWhenItChanges) {
  std::string old = std::string(kFirefoxPolicyKey) + "\\ExtensionSettings";
  reg.put(RegRoot::LocalMachine, old, "", RegValue::string("{}"));
  reg.put(RegRoot::LocalMachine, old, "kept", RegValue::string("x"));
  applyFirefoxRegistryPolicy({"a"}, {}, false);
  EXPECT_FALSE(reg.value(RegRoot::LocalMachine, old, ""));
  EXPECT_TRUE(reg.value(RegRoot::LocalMachine, old, "kept"));

  reg.resetCounts();
  applyFirefoxRegistryPolicy({"a"}, {}, false);
  EXPECT_EQ(reg.counts().writes, 0u);
  applyFirefoxRegistryPolicy({"a", "c"}, {}, false);
  EXPECT_EQ(reg.counts().writes, 1u);

  reg.refuseKey(RegRoot::LocalMachine, kFirefoxPolicyKey);
  log.take();
  applyFirefoxRegistryPolicy({"a"}, {}, false);
  EXPECT_EQ(log.lines(), Lines{"registry: failed to create Firefox policy key: Access is denied"});
}

}  // namespace
}  // namespace bc
