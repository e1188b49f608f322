// The Win32 file layer on Wine's real calls.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/fs/dir.hpp"
#include "platform/fs/files.hpp"
#include "platform/clock.hpp"
#include "platform/host.hpp"
#include "platform/override.hpp"
#include "platform/process/privileges.hpp"
#include "platform/handle_win.hpp"
#include "platform/fs/security_win.hpp"
#include "platform/utf16_win.hpp"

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

// A top is opened by its NT path ("\??\C:\..."), which the system takes as it is: each form a
// Win32 path may come in reaches the same folder, and what has no NT form is refused.
TEST_F(WinFiles, ATopOpensByEveryFormOfItsPath) {
  std::wstring text = dir.native();
  std::wstring slashes = text;
  std::replace(slashes.begin(), slashes.end(), L'\\', L'/');
  wchar_t cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  ASSERT_TRUE(SetCurrentDirectoryW(dir.parent_path().c_str()));
  for (const fs::path& form : {fs::path(text), fs::path(text + L"\\"), fs::path(slashes), fs::path(L"\\\\?\\" + text),
                               dir / "b" / ".." / "b" / "..", dir.filename()}) {
    SCOPED_TRACE(pathToUtf8(form));
    Result<Dir> top = Dir::open(form);
    ASSERT_TRUE(top.ok()) << top.error().message();
    Result<std::vector<DirEntry>> listed = top->list();
    ASSERT_TRUE(listed.ok());
    EXPECT_TRUE(holdsExactly(*listed, "b"));
    EXPECT_TRUE(Dir::openAdministered(form).ok());
  }
  SetCurrentDirectoryW(cwd);
  ASSERT_TRUE(writeFileAtomic(dir / "file", "x", FileAccess::Shared).ok());
  EXPECT_NE(Dir::open(dir / "file").error().message().find("not a folder"), std::string::npos);
  EXPECT_EQ(Dir::open(dir / "missing").error().kind(), ErrorKind::NotFound);
  EXPECT_FALSE(Dir::open(fs::path(L"\\\\.\\" + text)).ok());  // a device path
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

// The metadata query the inventory's cache relies on, opened for attributes only: what a read of
// the same file saw, and another stamp once the file is replaced.
TEST_F(WinFiles, StampsTellFilesAndTheirReplacement) {
  ASSERT_TRUE(writeFileAtomic(dir / "manifest.json", "{}", FileAccess::Shared).ok());
  auto d = Dir::open(dir);
  ASSERT_TRUE(d.ok());
  Result<FileStamp> stamp = d->stamp("manifest.json");
  ASSERT_TRUE(stamp.ok()) << stamp.error().message();
  EXPECT_EQ(stamp->kind, EntryKind::File);
  EXPECT_EQ(stamp->size, 2u);
  EXPECT_EQ(stamp->links, 0u) << "left out: a listing does not give it";
  EXPECT_GT(stamp->changed, 0);
  FileStamp read;
  ASSERT_TRUE(d->readFile("manifest.json", kMaxFileBytes, &read).ok());
  EXPECT_EQ(read, *stamp);
  EXPECT_EQ(d->stamp("b")->kind, EntryKind::Directory);
  EXPECT_EQ(d->stamp("missing").error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(d->ownStamp()->kind, EntryKind::Directory);

  // From one listing of the folder, without opening the entries: the same stamps as an open
  // gives, a name spelt in other letter case found as an open finds it, nothing for a missing one.
  std::vector<DirStep> steps;
  std::optional<std::vector<std::optional<FileStamp>>> listed;
  {
    ScopedDirStepHook watch([&](DirStep step, const fs::path&, std::string_view) { steps.push_back(step); });
    const std::string_view names[] = {"manifest.json", "b", "missing", "MANIFEST.JSON"};
    auto got = d->stampsOf(names);
    ASSERT_TRUE(got.ok()) << got.error().message();
    listed = std::move(*got);
  }
  EXPECT_EQ(steps, std::vector<DirStep>{DirStep::List});
  ASSERT_EQ(listed->size(), 4u);
  EXPECT_EQ((*listed)[0], read);
  EXPECT_EQ((*listed)[1], *d->stamp("b"));
  EXPECT_FALSE((*listed)[2].has_value());
  EXPECT_EQ((*listed)[3], read);

  ASSERT_TRUE(writeFileAtomic(dir / "manifest.json", "[]", FileAccess::Shared).ok());
  EXPECT_NE(d->stamp("manifest.json")->id, stamp->id) << "a replaced file is another file";
  const std::string_view again[] = {"manifest.json"};
  EXPECT_EQ((*d->stampsOf(again))[0], *d->stamp("manifest.json")) << "the listing shows the new file";
}

// A folder of thousands is looked at only so far: what lies past kMaxStampedEntries counts as not
// there, so what was kept of it is read again rather than the whole folder listed every cycle.
TEST_F(WinFiles, StampsLookAtBoundedlyManyEntries) {
  const fs::path many = dir / "many";
  ASSERT_TRUE(createDirs(many).ok());
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kMaxStampedEntries + 50; ++i) {
    names.push_back("f" + std::to_string(i));
    std::ofstream(many / names.back()) << "x";
  }
  auto d = Dir::open(many);
  ASSERT_TRUE(d.ok());
  std::vector<std::string_view> asked(names.begin(), names.end());
  auto got = d->stampsOf(asked);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(std::count_if(got->begin(), got->end(), [](const auto& s) { return s.has_value(); }),
            std::ptrdiff_t(kMaxStampedEntries));
}

TEST_F(WinFiles, QueryTellsMissingApart) {
  EXPECT_EQ(queryPath(dir / "b"), PathState::Exists);
  EXPECT_EQ(queryPath(dir / "nothing.xpi"), PathState::NotFound);
  EXPECT_EQ(queryPath(dir / "nothing" / "deeper.xpi"), PathState::NotFound);
}

// The access list of `p` as SDDL text.
std::wstring accessList(const fs::path& p) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  if (GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &sd) != ERROR_SUCCESS)
    return L"(no access list)";
  wchar_t* text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr);
  std::wstring out = text ? text : L"(unreadable)";
  LocalFree(text);
  LocalFree(sd);
  return out;
}

TEST_F(WinFiles, PreparesTheAgentsFolder) {
  // Missing, parents too: created with the agent's list in the create call. Wine keeps no list
  // but turns the one given at creation into the folder's Unix mode, and reports it back from
  // that: with the agent's list, no entry for Everyone.
  fs::path made = dir / "ProgramData" / "Brindlecap";
  auto r = prepareAgentDirectory(made);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(GetFileAttributesW(made.c_str()) & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT),
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  std::wstring list = accessList(made);
  EXPECT_EQ(list.find(L";;;WD)"), std::wstring::npos) << narrow(list);

  // Made beforehand by the agent's own account: taken as it is, its files kept. (Wine reports the
  // Unix user, the agent's own account here, as every file's owner: a folder another account made
  // cannot be planted under Wine; the owners the agent takes are shown below on descriptors, the
  // move aside in the native tests.)
  ASSERT_TRUE(writeFileAtomic(dir / "b" / "kept", "x", FileAccess::Shared).ok());
  r = prepareAgentDirectory(dir / "b");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*readFile(dir / "b" / "kept"), "x");
  ASSERT_TRUE(prepareAgentDirectory(made).ok()) << "prepared twice";

  ASSERT_TRUE(writeFileAtomic(dir / "file", "x", FileAccess::Shared).ok());
  r = prepareAgentDirectory(dir / "file");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "agent folder " + pathToUtf8(dir / "file") + ": is not a directory");
}

// The agent's folder is secured again only when its owner or list differ from the agent's. (Wine
// keeps no lists on its folders, so this is shown on descriptors made from text.)
TEST(WinSecurity, OnlyTheSameOwnerAndProtectedListMatch) {
  const wchar_t* agents = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  struct Case {
    const wchar_t* current;
    bool same;
  } cases[] = {
      {agents, true},
      {L"O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true},                       // auto-inherited mark only
      {L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false},                        // another owner
      {L"O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false},                         // inherits from above
      {L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", false},  // users may list and read
      {L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;BU)", false},        // users may write
      {L"O:BAD:P(A;OICI;FA;;;SY)", false},                                        // an entry fewer
      {L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", false},                        // another order
      {L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;FA;;;WD)", false},
      {L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false},  // no owner
      {L"O:BA", false},                                 // no list
  };
  SecurityDescriptor wanted(agents);
  for (const Case& c : cases) {
    SecurityDescriptor current(c.current);
    ASSERT_TRUE(current.get()) << narrow(c.current);
    EXPECT_EQ(sameOwnerAndProtectedList(current.get(), wanted.get()), c.same) << narrow(c.current);
  }
}

// Only SYSTEM, the Administrators group and the agent's own account own what the agent takes as
// its own: any other user can make themselves the owner of what they create, never one of these.
TEST(WinSecurity, TheAgentsOwnersAreSystemAdministratorsAndItsOwnAccount) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  char buffer[256];
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
  CloseHandle(token);
  wchar_t* self = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &self));
  const std::wstring own = std::wstring(L"O:") + self;
  LocalFree(self);
  struct Case {
    std::wstring owner;
    bool agents;
  } cases[] = {
      {L"O:SY", true},  {L"O:BA", true},  {own, true},      {L"O:S-1-5-21-1-2-3-1001", false},
      {L"O:BU", false}, {L"O:WD", false}, {L"O:AU", false},
  };
  for (const Case& c : cases) {
    SecurityDescriptor sd(c.owner.c_str());
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    ASSERT_TRUE(sd.get() && GetSecurityDescriptorOwner(sd.get(), &owner, &defaulted)) << narrow(c.owner);
    EXPECT_EQ(isAgentOwner(owner), c.agents) << narrow(c.owner);
  }
}

// A file of the agent's with a second name (a hard link a user made to a file of theirs) is
// neither read nor written: on Wine's real hard links.
TEST_F(WinFiles, AgentFilesWithAnotherNameAreNeitherReadNorAppended) {
  ASSERT_TRUE(writeFileAtomic(dir / "users-file", "planted", FileAccess::Shared).ok());
  ASSERT_TRUE(CreateHardLinkW((dir / "b" / "config.json").c_str(), (dir / "users-file").c_str(), nullptr));
  ASSERT_TRUE(CreateHardLinkW((dir / "b" / "agent.log").c_str(), (dir / "users-file").c_str(), nullptr));
  Result<std::string> read = readAgentFile(dir / "b" / "config.json");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(),
            "read " + pathToUtf8(dir / "b" / "config.json") + ": a file with more than one name");
  Result<Dir> folder = Dir::open(dir / "b", DirAccess::Modify);
  ASSERT_TRUE(folder.ok());
  EXPECT_FALSE(folder->openAppend("agent.log").ok());
  Result<AppendFile> own = folder->openAppend("own.log");
  ASSERT_TRUE(own.ok()) << own.error().message();
  ASSERT_TRUE(own->append("line\n").ok());
  EXPECT_EQ(own->size(), 5u);
  EXPECT_EQ(fs::file_size(dir / "users-file"), 7u) << "the user's file as it was";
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

// The replacement on Wine's real rename calls: refused twice (the test seam, as a scanner holding
// the target) and then made; and over a read-only target, which the POSIX rename replaces where
// the system has it and the plain one otherwise refuses (then the write fails, the temporary gone).
TEST_F(WinFiles, AReplacementRefusedTwiceIsMadeTheThirdTime) {
  VirtualClock clock;
  ScopedOverride<Clock> scope(clock);
  ASSERT_TRUE(writeFileAtomic(dir / "Preferences", "old", FileAccess::Shared).ok());
  int asked = 0;
  {
    ScopedDirReplaceHook refuse([&](const fs::path&) { return asked++ < 2; });
    Result<Dir> d = Dir::open(dir, DirAccess::Modify);
    ASSERT_TRUE(d.ok());
    ASSERT_TRUE(d->writeFile("Preferences", "new", FileAccess::Shared).ok());
  }
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::nanoseconds>(2, kInUsePause)));
  EXPECT_EQ(readFile(dir / "Preferences", 100).value(), "new");

  // A read-only target: replaced where the system's rename ignores the mark; elsewhere the write
  // fails whole, the old file kept and no temporary left.
  ASSERT_TRUE(SetFileAttributesW((dir / "Preferences").c_str(), FILE_ATTRIBUTE_READONLY));
  Result<Dir> d = Dir::open(dir, DirAccess::Modify);
  ASSERT_TRUE(d.ok());
  Result<void> w = d->writeFile("Preferences", "newer", FileAccess::Shared);
  Result<std::string> now = readFile(dir / "Preferences", 100);
  ASSERT_TRUE(now.ok()) << now.error().message();
  EXPECT_EQ(*now, w.ok() ? "newer" : "new");
  SetFileAttributesW((dir / "Preferences").c_str(), FILE_ATTRIBUTE_NORMAL);
  Result<std::vector<DirEntry>> listed = d->list();
  ASSERT_TRUE(listed.ok());
  std::vector<std::string> names;
  for (const DirEntry& e : *listed) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Preferences", "b"}));
}

// Wine's administrator token holds both privileges, as LocalSystem's does: once enabled, the token
// says so (what opens with backup intent then rest on; Wine keeps no file access lists to pass).
TEST(BackupPrivileges, AreEnabledInTheProcessToken) {
  ASSERT_TRUE(enableBackupPrivileges().ok());
  HANDLE raw = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw));
  Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenPrivileges, nullptr, 0, &size);
  std::vector<char> buffer(size);
  ASSERT_TRUE(GetTokenInformation(token.get(), TokenPrivileges, buffer.data(), size, &size));
  auto* privileges = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer.data());
  for (const wchar_t* name : {SE_BACKUP_NAME, SE_RESTORE_NAME}) {
    LUID luid;
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, name, &luid));
    bool enabled = false;
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
      const LUID_AND_ATTRIBUTES& p = privileges->Privileges[i];
      if (p.Luid.LowPart == luid.LowPart && p.Luid.HighPart == luid.HighPart)
        enabled = (p.Attributes & SE_PRIVILEGE_ENABLED) != 0;
    }
    EXPECT_TRUE(enabled) << narrow(name);
  }
}

}  // namespace
}  // namespace bc::platform
