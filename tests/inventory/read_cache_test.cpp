#include "inventory/read_cache.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "inventory/support.hpp"
#include "inventory/walk.hpp"
#include "synthetic_machine.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each record of a report as the server gets it, so a difference names the record.
std::vector<std::string> recordTexts(const Report& report) {
  std::vector<std::string> out;
  if (!report.Extensions) return out;
  for (const Extension& e : *report.Extensions) {
    Report one = report;
    one.Extensions = std::vector<Extension>{e};
    out.push_back(encodeReport(one).value());
  }
  return out;
}

// The steps of the folder core one run takes, by kind.
struct Steps {
  int lists = 0, reads = 0, stats = 0;
};

class InventoryCache : public test::InventoryTest {
 protected:
  void SetUp() override {
    // The files are stamped by the real clock; the cycles run well after, so nothing is still settling.
    clock.sleep(std::chrono::system_clock::now() + 10min - clock.now());
  }

  // The next cycle, a minute after the last, with the cache and then as a full reading at the same
  // instant: record for record the same report. Gives what the cycle with the cache did.
  Steps expectWarmEqualsCold(const std::string& what) {
    clock.sleep(60s);
    Steps steps;
    Result<Report> warm = Error("not run");
    {
      platform::ScopedDirStepHook hook([&](platform::DirStep step, const fs::path&, std::string_view) {
        steps.lists += step == platform::DirStep::List;
        steps.reads += step == platform::DirStep::Read;
        steps.stats += step == platform::DirStep::Stat;
      });
      warm = collect(cache);
    }
    Result<Report> cold = collect();
    EXPECT_TRUE(warm.ok() && cold.ok());
    if (warm.ok() && cold.ok()) {
      EXPECT_EQ(recordTexts(*warm), recordTexts(*cold)) << "after " << what;
      EXPECT_EQ(encodeReport(*warm).value(), encodeReport(*cold).value()) << "after " << what;
    }
    return steps;
  }

  // The files named `name` (every entry when empty) below the users root, links left out.
  std::vector<fs::path> files(const std::string& name) const {
    std::vector<fs::path> out;
    for (auto it = fs::recursive_directory_iterator(root.path() / "Users"); it != fs::recursive_directory_iterator();
         ++it)
      if (!it->is_symlink() && (name.empty() || it->path().filename() == name)) out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
  }

  static void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  }

  static std::string contents(const fs::path& p) { return test::readAll(p); }

  ReadCache cache;
};

TEST_F(InventoryCache, SteadyCycleListsAndReadsNothing) {
  bench::writeSyntheticMachine(root.path(), {2, 2, 5, 5});
  Steps first = expectWarmEqualsCold("the first cycle");
  EXPECT_GT(first.reads, 0);
  EXPECT_GT(first.lists, 0);
  Steps steady = expectWarmEqualsCold("nothing");
  EXPECT_EQ(steady.reads, 0);
  EXPECT_EQ(steady.lists, 1) << "the users root only, which the removals list too";
  EXPECT_GT(steady.stats, 0) << "each file and folder is still looked at";
}

// Random changes between cycles, of every kind a user or a browser makes; after each round the
// cycle with the cache reports exactly what a full reading does.
TEST_F(InventoryCache, WarmReportEqualsColdUnderRandomChanges) {
  bench::writeSyntheticMachine(root.path(), {2, 2, 5, 5});
  expectWarmEqualsCold("the first cycle");
  std::mt19937 rng(7);
  auto pick = [&](const std::vector<fs::path>& from) -> fs::path {
    if (from.empty()) return {};
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
  };
  // Each change gives the file a new last-write time, as an editor does within a second; the
  // change time alone (a last-write time set back) has a test of its own below.
  auto touch = [&](const fs::path& p) { fs::last_write_time(p, fs::last_write_time(p) + 1s); };
  using Change = std::pair<const char*, std::function<void()>>;
  const std::vector<Change> changes = {
      {"a manifest edited, its size kept",
       [&] {
         fs::path m = pick(files("manifest.json"));
         if (m.empty()) return;
         std::string text = contents(m);
         std::size_t at = text.find("\"version\": \"");
         if (at == std::string::npos) return;
         char& digit = text[at + 12];
         digit = digit == '9' ? '1' : char(digit + 1);
         put(m, text);
         touch(m);
       }},
      {"a version folder added before the others",
       [&] {
         fs::path m = pick(files("manifest.json"));
         if (m.empty()) return;
         put(m.parent_path().parent_path() / "!added" / "manifest.json",
             R"({"name":"Added version","version":"9.9","manifest_version":3})");
       }},
      {"a store's signed record added",
       [&] {
         fs::path m = pick(files("manifest.json"));
         if (!m.empty()) put(m.parent_path() / "_metadata" / "verified_contents.json", "[]");
       }},
      {"a catalogue changed",
       [&] {
         fs::path c = pick(files("messages.json"));
         if (c.empty()) return;
         put(c, R"({"appName":{"message":"Changed name"},"appDesc":{"message":"Changed description"}})");
         touch(c);
       }},
      {"a catalogue removed",
       [&] {
         if (fs::path c = pick(files("messages.json")); !c.empty()) fs::remove(c);
       }},
      {"a profile added",
       [&] {
         fs::path prefs = pick(files("Preferences"));
         if (prefs.empty()) return;
         put(prefs.parent_path().parent_path() / "Profile 7" / "Extensions" / "newid" / "1_0" / "manifest.json",
             R"({"name":"In a new profile","version":"1.0"})");
       }},
      {"a profile removed",
       [&] {
         if (fs::path p = pick(files("Preferences")); !p.empty()) fs::remove_all(p.parent_path());
       }},
      {"Preferences changed",
       [&] {
         fs::path p = pick(files("Preferences"));
         if (p.empty()) return;
         put(p, R"({"extensions":{"settings":{"x":{}}}})");
         touch(p);
       }},
      {"Secure Preferences rewritten: an entry repeated, the last disabled, and members of wrong types",
       [&] {
         fs::path p = pick(files("Secure Preferences"));
         if (p.empty()) return;
         std::string text = contents(p);
         const std::size_t at = text.find(R"({"extensions":{"settings":{")");
         if (at == std::string::npos) return;
         const std::string id = text.substr(at + 27, 32);
         text.insert(at + 26, R"(")" + id +
                                  R"(":{"location":1,"state":0,"disable_reasons":[1],"path":7,)"
                                  R"("active_permissions":{"api":"x"},"manifest":[]},)");
         const std::size_t end = text.find(R"(}},"protection")");
         if (end == std::string::npos) return;
         text.insert(end, R"(,")" + id + R"(":{"location":1,"disable_reasons":1,"state":"1"})");
         put(p, text);
         touch(p);
       }},
      {"many extensions installed, more than the cycle before found",
       [&] {
         fs::path p = pick(files("Preferences"));
         if (p.empty()) return;
         std::string settings;
         for (int i = 0; i < 40; ++i) {
           std::string id(32, 'a');
           id[30] = char('a' + i / 16);
           id[31] = char('a' + i % 16);
           put(p.parent_path() / "Extensions" / id / "1.0_0" / "manifest.json",
               R"({"name":"Added )" + std::to_string(i) + R"(","version":"1.0","manifest_version":3})");
           settings += (settings.empty() ? "\"" : ",\"") + id + R"(":{"location":1,"path":")" + id + R"(\\1.0_0"})";
         }
         put(p, R"({"extensions":{"settings":{)" + settings + "}}}");
         touch(p);
       }},
      {"a manifest replaced by a link",
       [&] {
         fs::path m = pick(files("manifest.json"));
         if (m.empty()) return;
         put(root.path() / "outside" / "manifest.json", R"({"name":"Outside","version":"6.6.6"})");
         fs::remove(m);
         fs::create_symlink(root.path() / "outside" / "manifest.json", m);
       }},
      {"a catalogue replaced by a link",
       [&] {
         fs::path c = pick(files("messages.json"));
         if (c.empty()) return;
         put(root.path() / "outside" / "messages.json", R"({"appName":{"message":"Outside"}})");
         fs::remove(c);
         fs::create_symlink(root.path() / "outside" / "messages.json", c);
       }},
      {"a Firefox database changed",
       [&] {
         fs::path db = pick(files("extensions.json"));
         if (db.empty()) return;
         put(db, R"({"addons":[{"id":"only@example.org","version":"1","defaultLocale":{"name":"Only one"}}]})");
         touch(db);
       }},
      {"a Firefox packed add-on removed",
       [&] {
         std::vector<fs::path> packed;
         for (const fs::path& xpi : files(""))
           if (xpi.extension() == ".xpi") packed.push_back(xpi);
         if (!packed.empty()) fs::remove(pick(packed));
       }},
      {"an extension folder removed",
       [&] {
         fs::path m = pick(files("manifest.json"));
         if (!m.empty()) fs::remove_all(m.parent_path().parent_path());
       }},
  };
  for (int round = 0; round < 30; ++round) {
    std::string done;
    for (int n = std::uniform_int_distribution<int>(1, 3)(rng); n > 0; --n) {
      const Change& c = changes[std::uniform_int_distribution<std::size_t>(0, changes.size() - 1)(rng)];
      c.second();
      done += std::string(done.empty() ? "" : ", ") + c.first;
    }
    expectWarmEqualsCold("round " + std::to_string(round) + ": " + done);
    expectWarmEqualsCold("round " + std::to_string(round) + " once more");
  }
  EXPECT_GT(cache.size(), 0u);
}

// A manifest rewritten in place with its size and its last-write time kept (a user can set that
// time back, not the change time): read again.
TEST_F(InventoryCache, ChangeTimeAloneTellsAnEdit) {
  const fs::path m = root.write(
      "Users/ann/AppData/Local/Google/Chrome/User "
      "Data/Default/Extensions/idididididididididididididididid/1_0/manifest.json",
      R"({"name":"First","version":"1"})");
  // The file system stamps with a coarse clock: the edit below must come in a later tick of it
  // (a few milliseconds at most), which the settling time ensures outside tests.
  struct stat written, probe;
  ASSERT_EQ(::stat(m.c_str(), &written), 0);
  for (int i = 0;; ++i) {
    ASSERT_LT(i, 10'000'000) << "the file system's clock does not move";
    put(root.path() / "probe", "");
    ASSERT_EQ(::stat((root.path() / "probe").c_str(), &probe), 0);
    if (probe.st_ctim.tv_sec != written.st_ctim.tv_sec || probe.st_ctim.tv_nsec != written.st_ctim.tv_nsec) break;
  }
  expectWarmEqualsCold("the first cycle");
  const auto lastWrite = fs::last_write_time(m);
  put(m, R"({"name":"Other","version":"1"})");
  fs::last_write_time(m, lastWrite);
  expectWarmEqualsCold("an edit hidden from the last-write time");
  Result<Report> report = collect(cache);
  ASSERT_TRUE(report.ok() && report->Extensions);
  EXPECT_EQ(report->Extensions->front().Name, "Other");
}

// A kept manifest whose name the catalogues stop giving: the last-resort name comes from the
// manifest's own bytes, as in a full reading, and is kept with it.
TEST_F(InventoryCache, LastResortNameOfAKeptManifest) {
  const std::string version =
      "Users/ann/AppData/Local/Google/Chrome/User Data/Default/Extensions/idididididididididididididididid/1_0/";
  root.write(version + "manifest.json",
             R"({"name":"__MSG_n__","version":"1","file_handlers":[{"name":"Handler name"}]})");
  const fs::path catalogue = root.write(version + "_locales/en/messages.json", R"({"n":{"message":"From catalogue"}})");
  auto name = [&] {
    Result<Report> r = collect(cache);
    return r && r->Extensions ? r->Extensions->front().Name : std::string("no record");
  };
  EXPECT_EQ(name(), "From catalogue");
  fs::remove(catalogue);
  expectWarmEqualsCold("the catalogue removed");
  EXPECT_EQ(name(), "Handler name");
  int reads = 0;
  platform::ScopedDirStepHook hook([&](platform::DirStep step, const fs::path&, std::string_view file) {
    reads += step == platform::DirStep::Read && file == "manifest.json";
  });
  EXPECT_EQ(name(), "Handler name");
  EXPECT_EQ(reads, 0) << "the manifest is not read again";
}

// Files stamped within the settling time before a cycle may change again in the same tick of the
// file system's clock without a new stamp: they are read again next cycle, not trusted.
TEST_F(InventoryCache, FilesStillSettlingAreReadAgain) {
  root.write("Users/ann/AppData/Roaming/Mozilla/Firefox/Profiles/p/extensions.json",
             R"({"addons":[{"id":"a","defaultLocale":{"name":"A"}}]})");
  // Back to just after the files were written.
  platform::VirtualClock now{std::chrono::system_clock::now()};
  platform::ScopedOverride<platform::Clock> scope{now};
  int reads = 0;
  platform::ScopedDirStepHook hook([&](platform::DirStep step, const fs::path&, std::string_view file) {
    reads += step == platform::DirStep::Read && file == "extensions.json";
  });
  ASSERT_TRUE(collect(cache).ok());
  ASSERT_TRUE(collect(cache).ok());
  EXPECT_EQ(reads, 2) << "read at each cycle while settling";
  now.sleep(ReadCache::kSettleTime + 1s);
  ASSERT_TRUE(collect(cache).ok());
  ASSERT_TRUE(collect(cache).ok());
  EXPECT_EQ(reads, 3) << "kept once settled";
}

TEST_F(InventoryCache, ClockGoingBackDropsEverything) {
  bench::writeSyntheticMachine(root.path(), {1, 1, 3, 3});
  expectWarmEqualsCold("the first cycle");
  ASSERT_GT(cache.size(), 0u);
  platform::VirtualClock earlier{clock.now() - 1h};
  platform::ScopedOverride<platform::Clock> scope{earlier};
  ASSERT_TRUE(collect(cache).ok());
  EXPECT_EQ(cache.size(), 0u) << "an hour back every file looks unsettled, and nothing kept is trusted";
}

// Names are users' to choose, so two paths may share a hash: whatever kinds the entries under one
// key are (a listing, a file's contents, a folder's record), each is used only as what it is.
TEST_F(InventoryCache, EntriesWhoseKeysCollideAreNeverTakenForEachOther) {
  bench::writeSyntheticMachine(root.path(), {2, 2, 3, 3});
  cache = ReadCache([](std::string_view) -> std::uint64_t { return 7; });
  expectWarmEqualsCold("the first cycle");
  expectWarmEqualsCold("nothing");
  fs::path m = files("manifest.json").front();
  put(m, R"({"name":"Edited","version":"2.0","manifest_version":3})");
  expectWarmEqualsCold("a manifest edited");
  EXPECT_EQ(cache.size(), 1u) << "one key, one entry";
}

// A stamp can be forged (a file's owner sets its times back): nothing kept is trusted for longer
// than an hour.
TEST_F(InventoryCache, EverythingIsReadAfreshEveryHour) {
  bench::writeSyntheticMachine(root.path(), {1, 1, 3, 3});
  Steps first = expectWarmEqualsCold("the first cycle");
  clock.sleep(ReadCache::kReadAfreshEvery - 2min);
  EXPECT_EQ(expectWarmEqualsCold("59 minutes").reads, 0);
  Steps hour = expectWarmEqualsCold("an hour");
  EXPECT_EQ(hour.reads, first.reads);
  EXPECT_EQ(hour.lists, first.lists);
  EXPECT_EQ(expectWarmEqualsCold("a minute more").reads, 0);
}

// Only what the last cycle reached is kept: a removed user's files leave the cache.
// A file that is not there (a profile without "profiles.ini") is not looked for by an open every
// cycle: its absence is kept while its folder shows none, and it is read once it appears.
TEST_F(InventoryCache, AnAbsentFileIsKeptAbsentUntilItAppears) {
  const std::string firefox = "Users/ann/AppData/Roaming/Mozilla/Firefox";
  root.write(firefox + "/Profiles/p/extensions.json", R"({"addons":[{"id":"a","defaultLocale":{"name":"A"}}]})");
  platform::VirtualClock now{std::chrono::system_clock::now() + 10min};
  platform::ScopedOverride<platform::Clock> scope{now};
  int reads = 0;
  platform::ScopedDirStepHook hook([&](platform::DirStep step, const fs::path&, std::string_view file) {
    reads += step == platform::DirStep::Read && file == "profiles.ini";
  });
  auto profileName = [&] {
    Result<Report> report = collect(cache);
    now.sleep(1min);
    if (!report || !report->Extensions || report->Extensions->empty()) return std::string("no record");
    return std::string(report->Extensions->front().ProfileName);
  };
  EXPECT_EQ(profileName(), "");
  EXPECT_EQ(profileName(), "");
  EXPECT_EQ(reads, 1) << "looked for once, then its absence kept";
  root.write(firefox + "/profiles.ini", "[Profile0]\nName=Named\nIsRelative=1\nPath=Profiles/p\n");
  now.sleep(1min);
  EXPECT_EQ(profileName(), "Named") << "read once it is there";
  EXPECT_EQ(reads, 2);
}

TEST_F(InventoryCache, KeepsOnlyWhatExists) {
  bench::writeSyntheticMachine(root.path(), {2, 1, 3, 3});
  expectWarmEqualsCold("the first cycle");
  std::size_t both = cache.size();
  fs::remove_all(root.path() / "Users" / "user001");
  expectWarmEqualsCold("a user removed");
  EXPECT_GT(cache.size(), 0u);
  EXPECT_LT(cache.size(), both * 2 / 3);
}

}  // namespace
}  // namespace bc
