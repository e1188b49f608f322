#include "removal/safari_removal.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/recording_programs.hpp"
#include "support/temp_root.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using test::RecordingPrograms;

TEST(FindParentApp, TheNearestApplicationUnderApplications) {
  struct Case {
    const char* path;
    const char* app;
  } cases[] = {
      {"/Applications/Name.app/Contents/PlugIns/Ext.appex", "/Applications/Name.app"},
      {"/Applications/Outer.app/Contents/Inner.app/Contents/PlugIns/Ext.appex",
       "/Applications/Outer.app/Contents/Inner.app"},
      {"/Users/me/Applications/Name.app/Contents/PlugIns/Ext.appex", ""},
      {"/Applications/Ext.appex", ""},
      {"/Applications//Name.app/./Contents/PlugIns/Ext.appex/", "/Applications/Name.app"},
      {"/Applications/Name.app/../../etc/x.app/y.appex", ""},
      {"relative/Name.app/y.appex", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(findParentApp(c.path), c.app) << c.path;
}

// pluginkit listings as the console user, with the user's numeric ID found or not.
RecordingPrograms::Answer macOS(std::string listing, bool uidFound = true, bool webListingFails = false) {
  return [=](const RecordingPrograms::Call& call) -> Result<platform::ProgramExit> {
    if (call.program == "stat") return platform::ProgramExit{0, "alice\n"};
    if (call.program == "id") return platform::ProgramExit{uidFound ? 0u : 1u, uidFound ? " 501\n" : ""};
    if (call.program == "launchctl" && call.args.size() > 3 && call.args[3] == "-m") {
      bool web = call.args.back() == "com.apple.Safari.web-extension";
      if (web && webListingFails) return platform::ProgramExit{1, ""};
      return platform::ProgramExit{
          0, web ? listing : "+    com.other(1.0)\t/Applications/Other.app/Contents/PlugIns/O.appex\n"};
    }
    return platform::ProgramExit{0, ""};
  };
}

Extension safari(std::string installPath) {
  Extension e;
  e.Browser = "Safari";
  e.ExtID = "com.acme.Blocker.Extension";
  e.InstallPath = std::move(installPath);
  return e;
}

TEST(SafariRemoval, ABundlePathIsUsedAsItIsAndItsApplicationGoes) {
  RecordingPrograms programs(macOS(""));
  test::LogCapture log;
  Result<bool> r = removeSafariExtension(safari("/Applications/bc-test-absent.app/Contents/PlugIns/B.appex"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(*r);
  EXPECT_EQ(log.lines(), Lines{"Removed Safari app: /Applications/bc-test-absent.app"}) << "nothing there is removed";
  EXPECT_EQ(programs.lines(),
            (Lines{"stat [-f] [%Su] [/dev/console]", "id [-u] [alice]",
                   "launchctl [asuser] [501] [pluginkit] [-r] [-v] [-i] [com.acme.Blocker.Extension]"}))
      << "no listing: the path was known";
}

TEST(SafariRemoval, TheRegistryListingNamesTheBundleOutsideSystem) {
  test::TempRoot root;
  fs::path bundle = root.write("Library/B.appex/Contents/Info.plist", "x").parent_path().parent_path();
  std::string listing =
      "+    com.acme.Blocker.Extension(1.0)\t/System/Library/B.appex\n"
      "     com.acme.Blocker.Extension(1.0)\tnot a bundle path\n"
      "!    com.acme.Blocker.Extension(1.0)\t  " +
      platform::pathToUtf8(bundle) + "  \n";
  RecordingPrograms programs(macOS(listing));
  test::LogCapture log;
  ASSERT_TRUE(removeSafariExtension(safari("")).value());
  EXPECT_FALSE(fs::exists(bundle));
  EXPECT_EQ(log.lines(), Lines{"Removed Safari extension bundle: " + platform::pathToUtf8(bundle)});
}

TEST(SafariRemoval, WithoutABundleAnywhereTheRemovalFails) {
  RecordingPrograms programs(macOS("", /*uidFound=*/false));
  Result<bool> r = removeSafariExtension(safari(""));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "could not find .appex path for com.acme.Blocker.Extension");
  EXPECT_EQ(runAsConsoleUser("pluginkit", {}).error().message(), "get UID for alice: exit status 1");
}

TEST(SafariRemoval, AFailedListingLeavesTheOtherAndAPlainPathIsDeletedItself) {
  test::TempRoot root;
  fs::path plain = root.write("Plain/file", "x").parent_path();
  RecordingPrograms programs(macOS("", true, /*webListingFails=*/true));
  ASSERT_TRUE(removeSafariExtension(safari(platform::pathToUtf8(plain))).value());
  EXPECT_FALSE(fs::exists(plain));
  Lines calls = programs.lines();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& l) { return l.find("[-m]") != l.npos; }),
            2);
}

}  // namespace
}  // namespace bc
