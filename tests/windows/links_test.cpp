// Links planted in the folders the agent works in, on Wine's real file calls. Wine makes neither
// junctions nor symbolic links (CreateSymbolicLinkW does nothing), but a Unix symbolic link to a
// folder shows through it as a reparse point, as a junction or folder link does on Windows; a
// Unix link to a file shows as a plain file, so file links cannot be planted here. Each case puts a
// link to a copy of the same folder outside in place of the real one: the inventory reports
// nothing from outside, and the removals leave the outside copy exactly as it was.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "config/paths.hpp"
#include "inventory/walk.hpp"
#include "platform/clock.hpp"
#include "platform/fs/dir.hpp"
#include "platform/fs/files.hpp"
#include "platform/override.hpp"
#include "removal/remove_extension.hpp"
#include "support/log_capture.hpp"
#include "windows/unix_links.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;
using test::makeUnixLink;
using test::removeUnix;

constexpr const char* kChromeId = "abcdefghijklmnopabcdefghijklmnop";
constexpr const char* kFirefoxId = "tracker@bad.example";
constexpr const char* kChrome = "AppData/Local/Google/Chrome/User Data";
constexpr const char* kProfile = "AppData/Roaming/Mozilla/Firefox/Profiles/p1.default";

std::map<std::string, std::string> snapshot(const fs::path& top) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = platform::pathToUtf8(it->path().lexically_relative(top));
    if (it->is_directory()) {
      out[rel] = "folder";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      out[rel] = "file: " + std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return out;
}

struct Planted {
  const char* level;
  std::string path;  // below the user's folder ("" for the user's folder itself)
};

void PrintTo(const Planted& p, std::ostream* os) { *os << p.level; }

// No record of the user's carries a name from the outside copy (every one there says "Outside").
void expectNothingOutsideReported(const Report& report, const std::string& user, int step) {
  for (const Extension& e : report.Extensions.value_or(std::vector<Extension>{})) {
    if (e.Username != user) continue;
    EXPECT_EQ(e.Name.find("Outside"), std::string::npos) << e.Name << ", step " << step;
  }
}

class WineLinks : public ::testing::TestWithParam<Planted> {
 protected:
  void SetUp() override {
    user = "bc-links-" + std::to_string(GetCurrentProcessId());
    home = paths::usersRoot() / platform::pathFromUtf8(user);
    outside = fs::path(L"C:\\") / platform::pathFromUtf8("bc-outside-" + std::to_string(GetCurrentProcessId()));
    TearDown();
    layUser(home, "Real");
    layUser(outside, "Outside");
    if (!plantFirst()) return;
    fs::remove_all(planted());
    ASSERT_TRUE(makeUnixLink(target(), planted())) << platform::pathToUtf8(planted());
    ASSERT_TRUE(GetFileAttributesW(planted().c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) << "Wine shows the link as one";
  }
  void TearDown() override {
    removeUnix(home);
    removeUnix(outside);
  }
  virtual bool plantFirst() const { return true; }
  fs::path planted() const { return GetParam().path.empty() ? home : home / platform::pathFromUtf8(GetParam().path); }
  fs::path target() const {
    return GetParam().path.empty() ? outside : outside / platform::pathFromUtf8(GetParam().path);
  }

  static void layUser(const fs::path& at, const std::string& label) {
    auto write = [&](const std::string& relative, const std::string& text) {
      fs::path p = at / platform::pathFromUtf8(relative);
      fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << text;
    };
    std::string version = std::string(kChrome) + "/Default/Extensions/" + kChromeId + "/1.0_0";
    write(version + "/manifest.json", R"({"name":"__MSG_appName__","version":"1.0","manifest_version":3})");
    write(version + "/_locales/en/messages.json", R"({"appName":{"message":")" + label + R"( Chrome extension"}})");
    write(std::string(kChrome) + "/Default/Preferences",
          R"({"extensions":{"settings":{")" + std::string(kChromeId) + R"(":{"state":1}}}})");
    write(std::string(kChrome) + "/Local State",
          R"({"extensions":{"settings":{")" + std::string(kChromeId) + R"(":{"state":1}}}})");
    write(std::string(kProfile) + "/extensions.json", R"({"addons":[{"id":")" + std::string(kFirefoxId) +
                                                          R"(","version":"1.0","active":true,)"
                                                          R"("defaultLocale":{"name":")" +
                                                          label + R"( Firefox add-on"}}]})");
    write(std::string(kProfile) + "/extensions/" + kFirefoxId + ".xpi", "PK");
    write(std::string(kProfile) + "/extensions/" + kFirefoxId + "/manifest.json", "{}");
  }

  static Extension condemned(std::string browser, std::string id) {
    Extension e;
    e.Browser = std::move(browser);
    e.ExtID = std::move(id);
    return e;
  }

  std::string user;
  fs::path home, outside;
  test::LogCapture log;
};

TEST_P(WineLinks, NothingOutsideIsReportedDeletedOrWritten) {
  std::map<std::string, std::string> before = snapshot(outside);

  Result<Report> report = collect();
  ASSERT_TRUE(report.ok());
  for (const Extension& e : report->Extensions.value_or(std::vector<Extension>{})) {
    if (e.Username == user) {
      EXPECT_EQ(e.Name.find("Outside"), std::string::npos) << e.Name << " at " << e.InstallPath;
    }
  }
  (void)removeExtension(condemned("Chrome", kChromeId));
  (void)removeExtension(condemned("Firefox", kFirefoxId));

  EXPECT_EQ(snapshot(outside), before);
}

std::vector<Planted> folderLevels() {
  return {Planted{"UserFolder", ""},
          Planted{"AppData", "AppData"},
          Planted{"UserData", kChrome},
          Planted{"Profile", std::string(kChrome) + "/Default"},
          Planted{"Extensions", std::string(kChrome) + "/Default/Extensions"},
          Planted{"IdFolder", std::string(kChrome) + "/Default/Extensions/" + kChromeId},
          Planted{"VersionFolder", std::string(kChrome) + "/Default/Extensions/" + kChromeId + "/1.0_0"},
          Planted{"Locales", std::string(kChrome) + "/Default/Extensions/" + kChromeId + "/1.0_0/_locales"},
          Planted{"FirefoxProfiles", "AppData/Roaming/Mozilla/Firefox/Profiles"},
          Planted{"FirefoxProfile", kProfile},
          Planted{"FirefoxExtensions", std::string(kProfile) + "/extensions"},
          Planted{"FirefoxUnpacked", std::string(kProfile) + "/extensions/" + kFirefoxId}};
}

std::string levelName(const ::testing::TestParamInfo<Planted>& info) { return info.param.level; }

INSTANTIATE_TEST_SUITE_P(FolderLevels, WineLinks, ::testing::ValuesIn(folderLevels()), levelName);

// The same levels swapped while the agent works, at each of its steps in turn: a folder the agent
// holds cannot be moved aside (it is held without delete sharing), and one it has not opened yet
// that is swapped for a Unix link is refused when it gets there.
class WineLinksMidway : public WineLinks {
 protected:
  bool plantFirst() const override { return false; }
};

TEST_P(WineLinksMidway, NothingOutsideIsReportedDeletedOrWritten) {
  const std::wstring prefix = fs::path(planted()).make_preferred().native();
  int refused = 0;
  for (int swapAt = 0;; ++swapAt) {
    if (swapAt > 0) {
      TearDown();
      layUser(home, "Real");
      layUser(outside, "Outside");
    }
    std::map<std::string, std::string> before = snapshot(outside);
    int reached = 0;
    bool swapped = false;
    platform::ScopedDirStepHook hook([&](platform::DirStep, const fs::path& dir, std::string_view name) {
      std::wstring at = (name.empty() ? dir : dir / platform::pathFromUtf8(name)).native();
      bool below = _wcsicmp(at.c_str(), prefix.c_str()) == 0 ||
                   (at.size() > prefix.size() && _wcsnicmp(at.c_str(), prefix.c_str(), prefix.size()) == 0 &&
                    at[prefix.size()] == L'\\');
      if (!below || swapped || reached++ != swapAt) return;
      swapped = true;
      fs::path aside = planted();
      aside += L".moved";
      if (!MoveFileW(planted().c_str(), aside.c_str())) {
        ++refused;
        return;
      }
      EXPECT_TRUE(makeUnixLink(target(), planted()));
    });
    Result<Report> report = collect();
    ASSERT_TRUE(report.ok());
    expectNothingOutsideReported(*report, user, swapAt);
    (void)removeExtension(condemned("Chrome", kChromeId));
    (void)removeExtension(condemned("Firefox", kFirefoxId));
    EXPECT_EQ(snapshot(outside), before) << "swapped at step " << swapAt;
    if (!swapped) break;
  }
  EXPECT_GT(refused, 0) << "a held folder was moved";
}

INSTANTIATE_TEST_SUITE_P(FolderLevels, WineLinksMidway, ::testing::ValuesIn(folderLevels()), levelName);

// The inventory's cache between cycles: each folder level swapped for a link after a cycle has
// kept what it read there. Metadata queries and listings go through held folders like the reads,
// so the next cycle reports nothing from outside.
class WineLinksAfterCachedCycle : public WineLinks {
 protected:
  bool plantFirst() const override { return false; }
};

TEST_P(WineLinksAfterCachedCycle, NothingOutsideIsReported) {
  // Cycles a minute apart, well after the files were written, so that the first keeps what it read.
  platform::VirtualClock clock(std::chrono::system_clock::now() + std::chrono::minutes(10));
  platform::ScopedOverride<platform::Clock> scope(clock);
  ReadCache cache;
  ASSERT_TRUE(collect(cache).ok());
  ASSERT_GT(cache.size(), 0u);
  removeUnix(planted());
  ASSERT_TRUE(makeUnixLink(target(), planted()));
  clock.sleep(std::chrono::minutes(1));
  Result<Report> report = collect(cache);
  ASSERT_TRUE(report.ok());
  expectNothingOutsideReported(*report, user, 0);
}

INSTANTIATE_TEST_SUITE_P(FolderLevels, WineLinksAfterCachedCycle, ::testing::ValuesIn(folderLevels()), levelName);

// The agent's own folders (its data and log folders): a link planted there is moved aside only
// through an open of the link itself. Wine's opens are always of what a link names (a rename
// through one moves the folder it names), so under Wine the link is refused, and nothing it names
// is moved, changed or made through it. The move of the link itself is shown natively.
TEST(WineLinksAgentFolder, ALinkedFolderIsNeverActedOnThroughTheLink) {
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  fs::path dir = fs::path(tmp) / platform::pathFromUtf8("bc-agent-link-" + std::to_string(GetCurrentProcessId()));
  removeUnix(dir);
  ASSERT_TRUE(platform::createDirs(dir / "elsewhere").ok());
  ASSERT_TRUE(platform::writeFileAtomic(dir / "elsewhere" / "kept", "x", platform::FileAccess::Shared).ok());
  ASSERT_TRUE(makeUnixLink(dir / "elsewhere", dir / "Brindlecap"));
  Result<void> r = platform::prepareAgentDirectory(dir / "Brindlecap");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "agent folder " + platform::pathToUtf8(dir / "Brindlecap") + ": is a link or junction");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(platform::pathToUtf8(e.path().filename()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Brindlecap", "elsewhere"})) << "nothing moved aside";
  EXPECT_EQ(platform::listDir(dir / "elsewhere")->size(), 1u) << "nothing made in what it names";
  EXPECT_EQ(*platform::readFile(dir / "elsewhere" / "kept"), "x");
  removeUnix(dir);
}

}  // namespace
}  // namespace bc
