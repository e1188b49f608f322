// The native file layer: listings that fail part-way, and the agent's own folders.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include <gtest/gtest.h>

#include "platform/fs/dir.hpp"
#include "platform/fs/files.hpp"
#include "platform/fs/files_native.hpp"
#include "support/log_capture.hpp"
#include "support/temp_root.hpp"

namespace bc::platform {
namespace {

class NativeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("dir/a.txt", "x");
    root.write("dir/C", "x");
    root.mkdir("dir/b");
    fs::create_directory_symlink(root.path() / "dir" / "b", root.path() / "dir" / "link");
  }
  fs::path dir() const { return root.path() / "dir"; }
  test::TempRoot root;
};

TEST_F(NativeFiles, ListsInByteOrderAndTellsKinds) {
  auto list = listDir(dir());
  ASSERT_TRUE(list.ok()) << list.error().message();
  ASSERT_EQ(list->size(), 4u);
  const std::pair<const char*, EntryKind> want[] = {
      {"C", EntryKind::File}, {"a.txt", EntryKind::File}, {"b", EntryKind::Directory}, {"link", EntryKind::Link}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*list)[i].name, want[i].first);
    EXPECT_EQ((*list)[i].kind, want[i].second) << want[i].first;
  }
  EXPECT_EQ(listDir(dir() / "missing").error().kind(), ErrorKind::NotFound);
}

// The metadata query the inventory's cache relies on: the entry itself (a link as a link), with
// the identity, size and both times the system keeps, and what a read of the same file saw.
TEST_F(NativeFiles, StampsTellEntriesAsTheyAre) {
  auto d = Dir::open(dir());
  ASSERT_TRUE(d.ok());
  auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  const std::pair<const char*, EntryKind> entries[] = {
      {"a.txt", EntryKind::File}, {"b", EntryKind::Directory}, {"link", EntryKind::Link}};
  for (const auto& [name, kind] : entries) {
    struct stat st;
    ASSERT_EQ(::lstat((dir() / name).c_str(), &st), 0);
    Result<FileStamp> got = d->stamp(name);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, (FileStamp{kind, std::uint32_t(st.st_nlink), st.st_ino, std::uint64_t(st.st_size), ns(st.st_mtim),
                               ns(st.st_ctim)}))
        << name;
  }
  FileStamp read;
  ASSERT_TRUE(d->readFile("a.txt", kMaxFileBytes, &read).ok());
  EXPECT_EQ(read, *d->stamp("a.txt"));
  EXPECT_EQ(d->stamp("missing").error().kind(), ErrorKind::NotFound);
  EXPECT_FALSE(d->stamp("b/../a.txt").ok()) << "one entry name only";

  struct stat own;
  ASSERT_EQ(::stat(dir().c_str(), &own), 0);
  Result<FileStamp> folder = d->ownStamp();
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(folder->kind, EntryKind::Directory);
  EXPECT_EQ(folder->id, own.st_ino);
  EXPECT_EQ(folder->changed, ns(own.st_ctim));

  // Several at once, as a steady cycle asks a folder: each as stamp() gives it, nothing for a
  // missing one, and a name that is no entry name refused.
  const std::string_view names[] = {"link", "missing", "a.txt", "b"};
  auto many = d->stampsOf(names);
  ASSERT_TRUE(many.ok()) << many.error().message();
  ASSERT_EQ(many->size(), 4u);
  EXPECT_EQ((*many)[0], *d->stamp("link"));
  EXPECT_FALSE((*many)[1].has_value());
  EXPECT_EQ((*many)[2], read);
  EXPECT_EQ((*many)[3], *d->stamp("b"));
  const std::string_view climbing[] = {"a.txt", "b/../a.txt"};
  EXPECT_FALSE(d->stampsOf(climbing).ok());

  // Replaced by rename: another file, whatever its size and times.
  root.write("dir/other", "x");
  fs::rename(dir() / "other", dir() / "a.txt");
  EXPECT_NE(d->stamp("a.txt")->id, read.id);
}

TEST_F(NativeFiles, AListingThatFailsPartWayIsAnError) {
  // Seven reads list the directory, one entry each: "." and "..", four entries, then the end.
  // Reads after the first `good` ones fail with EIO, as a failing disk's do; the last row fails in
  // place of the end.
  struct Case {
    int good;
    bool ok;
  } cases[] = {{7, true}, {0, false}, {1, false}, {4, false}, {6, false}};
  for (const auto& c : cases) {
    int calls = 0;
    auto list = listDirWith(dir(), [&](int fd, void* buffer, std::size_t) -> long {
      // Room for one record of these short names (24 or 32 bytes): the listing must come back
      // for the rest.
      if (calls++ < c.good) return ::getdents64(fd, buffer, 32);
      errno = EIO;
      return -1;
    });
    if (c.ok) {
      ASSERT_TRUE(list.ok()) << c.good << ": " << list.error().message();
      EXPECT_EQ(list->size(), 4u) << c.good;
    } else {
      ASSERT_FALSE(list.ok()) << c.good << " good reads gave " << list->size() << " entries";
      EXPECT_EQ(list.error().message(), "list " + dir().string() + ": Input/output error");
      EXPECT_EQ(list.error().kind(), ErrorKind::Other);
    }
  }
}

// A link planted in the folder's place is moved aside as itself, never what it points to, and the
// agent's own folder made; only something that is no folder and no link is refused.
TEST_F(NativeFiles, PreparesOnlyARealFolderOfItsOwn) {
  test::LogCapture log;
  const fs::path elsewhere = root.mkdir("elsewhere");
  root.write("elsewhere/keep", "x");
  struct Case {
    const char* what;
    fs::path dir;
    std::function<void(const fs::path&)> plant;
    const char* refusal;  // empty: prepared
    bool linkMoved;
  } cases[] = {
      {"missing, with missing parents", root.path() / "ProgramData" / "Brindlecap", [](const fs::path&) {}, "", false},
      {"an existing folder with files", root.path() / "existing",
       [&](const fs::path& d) { root.write(d.filename() / "config.json", "{}"); }, "", false},
      {"a link to a folder", root.path() / "linked",
       [&](const fs::path& d) { fs::create_directory_symlink(elsewhere, d); }, "", true},
      {"a link to nothing", root.path() / "dangling",
       [&](const fs::path& d) { fs::create_symlink(root.path() / "nothing", d); }, "", true},
      {"a file", root.path() / "file", [&](const fs::path& d) { root.write(d.filename(), "x"); }, "is not a directory",
       false},
  };
  for (const auto& c : cases) {
    c.plant(c.dir);
    auto r = prepareAgentDirectory(c.dir);
    if (*c.refusal == '\0') {
      ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message();
      struct stat st;
      ASSERT_EQ(::lstat(c.dir.c_str(), &st), 0) << c.what;
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.what;
      EXPECT_EQ(st.st_mode & 07777, 0700u) << c.what << ": nobody else may even list it";
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error().message(), "agent folder " + c.dir.string() + ": " + c.refusal) << c.what;
    }
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(root.path()))
      if (e.path().filename().string().starts_with(c.dir.filename().string() + ".moved-aside-")) aside.push_back(e);
    ASSERT_EQ(aside.size(), c.linkMoved ? 1u : 0u) << c.what;
    if (!c.linkMoved) continue;
    EXPECT_TRUE(fs::is_symlink(aside[0])) << c.what << ": the link itself moved";
    EXPECT_EQ(log.take(),
              std::vector<std::string>{"Agent folder " + c.dir.string() + " was a link or junction: moved aside as " +
                                       aside[0].filename().string() + ", and made anew"})
        << c.what;
  }
  EXPECT_EQ(test::readAll(root.path() / "existing" / "config.json"), "{}");
  EXPECT_EQ(listDir(elsewhere)->size(), 1u) << "nothing made, moved or changed through the link";
}

// Any user may make the agent's folder before the agent is installed, and fill it. Such a folder
// is moved aside with what is in it, never adopted; the agent's own is kept as it is. (Files are
// given away to another user ID, which needs root, as the test runs in CI.)
TEST_F(NativeFiles, AFolderSomeoneElseMadeIsMovedAsideAndMadeAnew) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
  test::LogCapture log;
  const fs::path planted = root.mkdir("ProgramData/Brindlecap");
  root.write("ProgramData/Brindlecap/policy-entries.json", R"({"Chrome":["adm"]})");
  ASSERT_EQ(::chown(planted.c_str(), 4242, 4242), 0);

  ASSERT_TRUE(prepareAgentDirectory(planted).ok());
  EXPECT_TRUE(fs::is_empty(planted));
  struct stat st;
  ASSERT_EQ(::stat(planted.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(planted.parent_path()))
    if (e.path().filename().string().starts_with("Brindlecap.moved-aside-")) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside[0].filename().string().size(), std::string("Brindlecap.moved-aside-").size() + 16);
  EXPECT_EQ(test::readAll(aside[0] / "policy-entries.json"), R"({"Chrome":["adm"]})");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Agent folder " + planted.string() +
                                                  " was made by another account: moved aside as " +
                                                  aside[0].filename().string() + ", and made anew"});

  // Now the agent's own: kept with what it holds, and made its alone when it was not (an earlier
  // version let everyone read it).
  root.write("ProgramData/Brindlecap/config.json", "{}");
  ASSERT_EQ(::chmod(planted.c_str(), 0755), 0);
  ASSERT_TRUE(prepareAgentDirectory(planted).ok());
  EXPECT_EQ(test::readAll(planted / "config.json"), "{}");
  ASSERT_EQ(::stat(planted.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// What the agent keeps in its folder is read only when it is its own, with one name.
TEST_F(NativeFiles, AgentFilesSomeoneElseOwnsOrLinkedAreNotRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
  const fs::path own = root.write("data/own.json", "1"), given = root.write("data/given.json", "2");
  const fs::path linked = root.write("data/linked.json", "3");
  ASSERT_EQ(::chown(given.c_str(), 4242, 4242), 0);
  fs::create_hard_link(linked, root.path() / "elsewhere.json");
  EXPECT_EQ(readAgentFile(own).value(), "1");
  EXPECT_EQ(readAgentFile(given).error().message(), "read " + given.string() + ": owned by another account");
  EXPECT_EQ(readAgentFile(linked).error().message(), "read " + linked.string() + ": a file with more than one name");
  EXPECT_EQ(readFile(given).value(), "2") << "users' files are read whoever owns them";
}

TEST(EntryNames, OnlyNamesWindowsOpensAsThemselves) {
  struct Case {
    std::string name;
    bool entry, windows;
  } cases[] = {
      {"abcdefghijklmnopabcdefghijklmnop", true, true},
      {"tracker@bad.example", true, true},
      {"{ec8030f7-c20a-464f-9b0e-13a3a9e97384}", true, true},
      {"a b", true, true},
      {"COM10", true, true},
      {"CONSOLE", true, true},
      {"x.y", true, true},
      {"", false, false},
      {".", false, false},
      {"..", false, false},
      {"a/b", false, false},
      {"a\\b", false, false},
      {std::string("a\0b", 3), false, false},
      {"x.", true, false},
      {"x ", true, false},
      {"CON", true, false},
      {"con.txt", true, false},
      {"NUL .txt", true, false},
      {"Com1", true, false},
      {"lpt9.json", true, false},
      {"a:stream", true, false},
      {"a<b", true, false},
      {"a|b", true, false},
      {"a?b", true, false},
      {"a\"b", true, false},
      {"a\nb", true, false},
      {"a\x7f", true, false},
      // At most 255 UTF-16 units: a character outside the BMP counts two.
      {std::string(255, 'a'), true, true},
      {std::string(256, 'a'), false, false},
      {std::string(32769, 'a'), false, false},
      {std::string(253, 'a') + "\xf0\x9d\x84\x9e", true, true},
      {std::string(254, 'a') + "\xf0\x9d\x84\x9e", false, false},
      {std::string(254, 'a') + "\xc3\xa9", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isEntryName(c.name), c.entry) << c.name;
    EXPECT_EQ(namesOneWindowsFile(c.name), c.windows) << c.name;
  }
}

}  // namespace
}  // namespace bc::platform
