/*
 * Exercises creating, opening, reading, writing and deleting through the registry() interface,
 * with the access rights and refusals that go with it. The fixture gives each test a base path,
 * and path() and create() record what is made below it so that TearDown can delete it. Calls that
 * join base_ and a name directly bypass that record; they suit keys already recorded or expected
 * not to exist.
 */
#pragma once
// What both registries must do: included by the native test (the in-memory registry) and by the
// Windows test (the real registry under Wine). Each test works under a key of its own below
// HKCU\Software\BrindlecapTest and removes it afterwards. Enumeration order is not asserted here:
// Wine lists values sorted by name, Windows and the in-memory registry in the order they were set.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "platform/registry/registry.hpp"

namespace bc::platform {
namespace {

class RegistryContract : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter is shared by all tests of the process, so a test repeated in the same run gets a
    // new key even if the earlier one left something behind.
    static std::atomic<int> n{0};
    base_ = "Software\\BrindlecapTest\\" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + std::to_string(n++);
  }
  void TearDown() override {
    // A key with subkeys cannot be deleted, and a child's path is longer than its parent's, so
    // longest first removes a\b\c, then a\b, then a.
    std::sort(made_.begin(), made_.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    // Failures are ignored, since a test may have deleted a key itself or recorded it without
    // creating it. base_ goes last, once it is empty.
    for (const std::string& key : made_) (void)registry().deleteKey(RegRoot::CurrentUser, key);
    (void)registry().deleteKey(RegRoot::CurrentUser, base_);
  }
  // A path below this test's key, remembered so that it is deleted afterwards.
  std::string path(const std::string& relative) {
    // Recorded before the key is made, so cleanup happens even if the test fails right afterwards.
    made_.push_back(base_ + "\\" + relative);
    return made_.back();
  }
  // Records only the full path, not the missing keys that are created above it.
  RegistryKey create(const std::string& relative, std::uint32_t access = kKeyQuerySetValue) {
    Result<RegistryKey> k = registry().createKey(RegRoot::CurrentUser, path(relative), access);
    EXPECT_TRUE(k.ok()) << (k.ok() ? "" : k.error().message());
    return std::move(k.value());
  }
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  std::string base_;
  std::vector<std::string> made_;
};

TEST_F(RegistryContract, CreateMakesMissingKeysAboveAndOpensAnExistingOne) {
  // These two calls create nothing. They record the keys that creating a\b\c makes on the way,
  // which TearDown would otherwise not delete, leaving base_ in place as well.
  path("a");
  path("a\\b");
  Result<RegistryKey> first = registry().createKey(RegRoot::CurrentUser, path("a\\b\\c"), kKeySetValue);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_TRUE(first->created());

  // The same path again opens the existing key, and created() is how a caller tells the two
  // outcomes apart.
  Result<RegistryKey> again = registry().createKey(RegRoot::CurrentUser, base_ + "\\a\\b\\c", kKeySetValue);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->created());
  EXPECT_TRUE(registry().openKey(RegRoot::CurrentUser, base_ + "\\A\\B", kKeyQuerySetValue).ok())
      << "key names match without regard to case";
}

TEST_F(RegistryContract, OpeningAMissingKeyIsNotFound) {
  Result<RegistryKey> k = registry().openKey(RegRoot::CurrentUser, base_ + "\\missing", kKeyQuerySetValue);
  ASSERT_FALSE(k.ok());
  EXPECT_EQ(k.error().kind(), ErrorKind::NotFound);
  EXPECT_FALSE(k.error().message().empty()) << "the system's message for the code";
}

TEST_F(RegistryContract, ValuesOfEachTypeReadBackAsWritten) {
  RegistryKey k = create("values");
  ASSERT_TRUE(k.setString("text", "Grüße ☃ \"quoted\"").ok());
  // The empty name is the key's default value; once set, it is listed among the names as "".
  ASSERT_TRUE(k.setString("", "default value").ok());
  ASSERT_TRUE(k.setString("empty", "").ok());
  // The top bit is set and all four bytes differ, so a mistake in sign or byte order would show.
  ASSERT_TRUE(k.setDword("number", 0xA1B2C3D4).ok());
  ASSERT_TRUE(k.setMultiString("list", {R"({"a":1})", "zwei"}).ok());
  ASSERT_TRUE(k.setValue("expand", {kRegExpandSz, "%SystemRoot%\\x", 0, {}}).ok());

  EXPECT_EQ(k.readString("text").value(), "Grüße ☃ \"quoted\"");
  EXPECT_EQ(k.readString("").value(), "default value");
  EXPECT_EQ(k.readString("EMPTY").value(), "") << "value names match without regard to case";
  EXPECT_EQ(k.readString("expand").value(), "%SystemRoot%\\x") << "read as it is, not expanded";
  EXPECT_EQ(k.readValue("number").value(), RegValue::dword(0xA1B2C3D4));
  EXPECT_EQ(k.readValue("list").value(), RegValue::multiString({R"({"a":1})", "zwei"}));
  EXPECT_EQ(sorted(k.valueNames().value()), sorted({"", "empty", "expand", "list", "number", "text"}));
}

TEST_F(RegistryContract, ASetReplacesAValueWhateverItsTypeAndReadsOfOtherTypesFail) {
  RegistryKey k = create("types");
  ASSERT_TRUE(k.setString("SyncDisabled", "yes").ok());
  // A set replaces the type along with the data, so the name is still listed once.
  ASSERT_TRUE(k.setDword("SyncDisabled", 1).ok());
  EXPECT_EQ(k.readValue("SyncDisabled").value(), RegValue::dword(1));
  EXPECT_FALSE(k.readString("SyncDisabled").ok()) << "a number is not a string";
  EXPECT_EQ(k.valueNames().value(), std::vector<std::string>{"SyncDisabled"});

  // An absent value must be told apart by its kind, NotFound.
  Result<std::string> missing = k.readString("nothing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
}

TEST_F(RegistryContract, DeletingValuesAndKeys) {
  RegistryKey k = create("del");
  ASSERT_TRUE(k.setString("1", "a").ok());
  ASSERT_TRUE(k.setString("2", "b").ok());
  EXPECT_TRUE(k.deleteValue("1").ok());
  EXPECT_FALSE(k.deleteValue("1").ok()) << "already gone";
  EXPECT_EQ(k.valueNames().value(), std::vector<std::string>{"2"});

  create("del\\child");
  // TearDown's order of deletion rests on this refusal.
  EXPECT_FALSE(registry().deleteKey(RegRoot::CurrentUser, base_ + "\\del").ok()) << "a key with subkeys stays";
  EXPECT_TRUE(registry().deleteKey(RegRoot::CurrentUser, base_ + "\\del\\child").ok());
  EXPECT_FALSE(registry().openKey(RegRoot::CurrentUser, base_ + "\\del\\child", kKeyQuerySetValue).ok());
  EXPECT_FALSE(registry().deleteKey(RegRoot::CurrentUser, base_ + "\\nothing").ok());
}

TEST_F(RegistryContract, DeletingATreeTakesEverythingBelowAndNothingBeside) {
  // Each key returned here is a temporary that ends with its statement, so none is still held when
  // the tree is deleted.
  ASSERT_TRUE(create("tree").setString("", "default").ok());
  ASSERT_TRUE(create("tree\\a\\b").setDword("n", 1).ok());
  ASSERT_TRUE(create("tree\\c").setString("v", "x").ok());
  ASSERT_TRUE(create("tree!").setString("v", "sibling").ok());  // sorts between "tree" and "tree\..."
  // Matching on the bare prefix "tree" would take this key too; only the key itself and paths that
  // go on with a backslash belong to the tree.
  ASSERT_TRUE(create("tree2").setString("v", "sibling").ok());

  // Upper case on purpose: the tree is found, and its keys below with it, without regard to case.
  EXPECT_TRUE(registry().deleteTree(RegRoot::CurrentUser, base_ + "\\TREE").ok());
  for (const char* gone : {"\\tree", "\\tree\\a", "\\tree\\a\\b", "\\tree\\c"})
    EXPECT_FALSE(registry().openKey(RegRoot::CurrentUser, base_ + gone, kKeyQuerySetValue).ok()) << gone;
  for (const char* kept : {"\\tree!", "\\tree2"}) {
    Result<RegistryKey> k = registry().openKey(RegRoot::CurrentUser, base_ + kept, kKeyQuerySetValue);
    ASSERT_TRUE(k.ok()) << kept;
    EXPECT_EQ(k->readString("v").value(), "sibling");
  }

  // Deleting a missing tree is an error, not a silent success, so a caller that does not mind must
  // check for NotFound.
  Result<void> again = registry().deleteTree(RegRoot::CurrentUser, base_ + "\\tree");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind(), ErrorKind::NotFound);
}

TEST_F(RegistryContract, TextsHoldingANulAreRefusedAndNothingIsWritten) {
  RegistryKey k = create("nul");
  using namespace std::string_literals;
  // The s suffix keeps the NUL and what follows; a plain literal would convert as just "a" and
  // test nothing.
  EXPECT_FALSE(k.setString("a\0b"s, "x").ok());
  EXPECT_FALSE(k.setString("name", "x\0y"s).ok());
  // One bad item refuses the whole list; the good one before it is not written either.
  EXPECT_FALSE(k.setMultiString("list", {"ok", "x\0y"s}).ok());
  EXPECT_FALSE(k.setMultiString("list", {"ok", ""}).ok()) << "an empty item would end the list";
  EXPECT_FALSE(k.readString("a\0b"s).ok());
  EXPECT_TRUE(k.valueNames().value().empty());
  // Cut at the NUL, this path would name the key "nul", which exists, so the call would succeed on
  // the wrong key. The next line does the same with base_ itself.
  EXPECT_FALSE(registry().createKey(RegRoot::CurrentUser, base_ + "\\nul\0x"s, kKeySetValue).ok());
  EXPECT_FALSE(registry().openKey(RegRoot::CurrentUser, base_ + "\0"s, kKeySetValue).ok());
}

// Rights belong to the opened key, not to the path: the same key was created with query access
// just before.
TEST_F(RegistryContract, AKeyOpenedOnlyForSettingCannotBeListedOrRead) {
  ASSERT_TRUE(create("write-only").setString("v", "x").ok());
  Result<RegistryKey> k = registry().openKey(RegRoot::CurrentUser, base_ + "\\write-only", kKeySetValue);
  ASSERT_TRUE(k.ok());
  EXPECT_TRUE(k->setString("w", "y").ok());
  EXPECT_FALSE(k->valueNames().ok());
  // "v" does exist, so this failure comes from the missing right and not from a missing value.
  EXPECT_FALSE(k->readString("v").ok());
}

}  // namespace
}  // namespace bc::platform
