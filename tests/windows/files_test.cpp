// The Win32 file layer on Wine's real calls.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "platform/host.hpp"

namespace bc::platform {
namespace {

class WinFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    dir = fs::path(tmp) / pathFromUtf8("bc-files-" + std::to_string(GetCurrentProcessId()) + "-ü");
    fs::remove_all(dir);
    ASSERT_TRUE(createDirs(dir / "b" / "deep").ok());
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(WinFiles, ListsInByteOrderAndTellsKinds) {
  ASSERT_TRUE(writeFileAtomic(dir / "a.txt", "x", FileAccess::Shared).ok());
  ASSERT_TRUE(writeFileAtomic(dir / "C", "x", FileAccess::Shared).ok());
  auto list = listDir(dir);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].name, "C");
  EXPECT_EQ((*list)[1].name, "a.txt");
  EXPECT_EQ((*list)[1].kind, EntryKind::File);
  EXPECT_EQ((*list)[2].name, "b");
  EXPECT_EQ((*list)[2].kind, EntryKind::Directory);
  EXPECT_EQ(listDir(dir / "missing").error().kind(), ErrorKind::NotFound);
}

TEST_F(WinFiles, AtomicWriteReplacesWholeFileAndReadsBackBytes) {
  fs::path f = dir / "Preferences";
  ASSERT_TRUE(writeFileAtomic(f, "first version, longer\n", FileAccess::Shared).ok());
  ASSERT_TRUE(writeFileAtomic(f, "{\n}\n", FileAccess::Shared).ok());
  EXPECT_EQ(*readFile(f), "{\n}\n");  // line feeds stay line feeds
  ASSERT_TRUE(writeFileAtomic(f, "secret", FileAccess::OwnerOnly).ok());
  EXPECT_EQ(*readFile(f), "secret");
  EXPECT_EQ(listDir(dir)->size(), 2u) << "no temporary file left";
}

TEST_F(WinFiles, ReadRefusesDirectoriesAndOversizedFiles) {
  EXPECT_FALSE(readFile(dir / "b").ok());
  ASSERT_TRUE(writeFileAtomic(dir / "big", std::string(100, 'x'), FileAccess::Shared).ok());
  EXPECT_FALSE(readFile(dir / "big", 99).ok());
  EXPECT_TRUE(readFile(dir / "big", 100).ok());
}

TEST_F(WinFiles, QueryTellsMissingApart) {
  EXPECT_EQ(queryPath(dir / "b"), PathState::Exists);
  EXPECT_EQ(queryPath(dir / "nothing.xpi"), PathState::NotFound);
  EXPECT_EQ(queryPath(dir / "nothing" / "deeper.xpi"), PathState::NotFound);
}

TEST(WinHost, KnowsAccountAndHost) {
  auto account = host().accountName();
  ASSERT_TRUE(account.ok());
  EXPECT_NE(account->find('\\'), std::string::npos) << *account;
  EXPECT_FALSE(host().hostname().empty());
  EXPECT_FALSE(startedByServiceManager());
  SetEnvironmentVariableW(L"BC_TEST_VAR", L"wert-ä");
  EXPECT_EQ(host().env("BC_TEST_VAR"), "wert-ä");
  EXPECT_FALSE(host().env("BC_TEST_UNSET").has_value());
}

}  // namespace
}  // namespace bc::platform
