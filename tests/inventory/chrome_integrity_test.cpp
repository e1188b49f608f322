/*
 * The tests build a signed version folder, alter it and check the verdict of checkIntegrity,
 * together with the files it names as modified. The ChromeIntegrity fixture signs one set of
 * contents with a test key and lays slightly different ones on disk, as a browser does at install;
 * its checks go through a ReadCache, which holds both the hashing budget and the kept verdicts.
 * Further tests cover the rule for unchecked paths and a real store extension verified against the
 * store's public key.
 */
#include "inventory/chrome_integrity.hpp"

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "inventory/signing.hpp"
#include "inventory/verified_contents.hpp"
#include "server/records.hpp"
#include "support/temp_root.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kId(32, 'k');
// Names both images, which exempts them from the hash check. worker.js is named too but stays
// checked: removing it gives "modified".
constexpr const char* kManifest =
    R"({"name":"K","version":"1.0","icons":{"16":"img/Icon16.png"},"action":{"default_icon":"btn.png"},)"
    R"("background":{"service_worker":"worker.js"}})";

// A version folder of a store extension, signed by the tests' key; the browser rewrites the
// manifest, the images it shows and the message catalogues at install, so those differ from
// what was signed.
class ChromeIntegrity : public ::testing::Test {
  // Public: each case changes the folder through them.
 public:
  // These contents are what gets hashed and signed, not necessarily what lies on disk. big.bin is
  // large enough to need more than one level of the hash tree.
  std::map<std::string, std::string> signedFiles = {
      {"manifest.json", "the manifest as packed"},
      {"img/Icon16.png", "png as packed"},
      {"btn.png", "png as packed"},
      {"_locales/en/messages.json", "{}"},
      {"worker.js", std::string(10000, 'w')},
      {"pages/popup.html", "<p>"},
      {"pages/popup.js", "let x;"},
      {"data/big.bin", std::string(600'000, 'b')},
  };

  // The signed files go down first and the browser's rewrites over them. The signature is still
  // made from signedFiles, so the rewritten files really do mismatch it and pass only because they
  // are exempt.
  void lay(const std::string& id = kId, const std::string& version = "1.0") {
    for (const auto& [path, contents] : signedFiles) root.write(fs::path("v") / path, contents);
    root.write("v/manifest.json", kManifest);
    root.write("v/img/Icon16.png", "re-encoded png");
    root.write("v/btn.png", "re-encoded png");
    root.write("v/_locales/en/messages.json", R"({"a":{"message":"b"}})");
    root.write("v/_metadata/verified_contents.json", test::verifiedContents(key, id, version, signedFiles));
  }

  Integrity check(ReadCache& cache) {
    auto dir = platform::Dir::open(root.path());
    EXPECT_TRUE(dir.ok());
    // A verdict the checker does not use, so a folder that could not be opened or derived cannot
    // pass for a real answer.
    Integrity out{"no folder", {}};
    if (!dir) return out;
    // The ID and version given here are what the signed payload must name. The result is doubly
    // optional, one layer for the cache and one for the callback, so both are tested before it is
    // unwrapped.
    auto got = cache.deriveLasting<Integrity>(*dir, "v", [&](const platform::Dir& v) {
      return std::optional(checkIntegrity(cache, v, kId, "1.0", key.publicKey()));
    });
    if (got && *got) out = **got;
    return out;
  }
  Integrity checkOnce() {
    ReadCache once;
    return check(once);
  }

  test::TempRoot root;
  test::SigningKey key;
};

TEST_F(ChromeIntegrity, IntactExceptWhatTheBrowserRewritesIsVerified) {
  lay();
  Integrity got = checkOnce();
  EXPECT_EQ(got.verdict, "verified");
  EXPECT_TRUE(got.modifiedFiles.empty());
}

TEST_F(ChromeIntegrity, VerdictsOnCraftedFolders) {
  // Each case changes one thing in a freshly laid folder. Altered, missing or added files give
  // "modified" with names; a record that cannot be accepted gives "bad_signature" without names;
  // no record at all gives "unsigned".
  struct Case {
    const char* name;
    std::function<void(ChromeIntegrity&)> change;
    const char* verdict;
    std::vector<std::string> modified;
  } cases[] = {
      {"a flipped byte",
       [](ChromeIntegrity& t) { t.root.write("v/pages/popup.js", "let y;"); },
       "modified",
       {"pages/popup.js"}},
      {"a flipped byte past the first fold",
       [](ChromeIntegrity& t) {
         // Chromium's tree hash uses 4096-byte blocks and fits 128 hashes of 32 bytes in one, so
         // the first fold covers 524,288 bytes. Byte 590,000 lies beyond it and is caught only if
         // the later groups are hashed too.
         std::string big(600'000, 'b');
         big[590'000] = 'c';
         t.root.write("v/data/big.bin", big);
       },
       "modified",
       {"data/big.bin"}},
      {"a missing file",
       [](ChromeIntegrity& t) { fs::remove(t.root.path() / "v/worker.js"); },
       "modified",
       {"worker.js"}},
      {"an added script and page",
       [](ChromeIntegrity& t) {
         // Added files count only if the browser could run them: the script and the page are
         // named, the text file is not. "extra.HTML" is reported in lower case, and the names come
         // sorted.
         t.root.write("v/pages/inject.js", "evil()");
         t.root.write("v/extra.HTML", "<script>");
         t.root.write("v/notes.txt", "not run");
       },
       "modified",
       {"extra.html", "pages/inject.js"}},
      {"a file named in another case",
       [](ChromeIntegrity& t) { fs::rename(t.root.path() / "v/pages/popup.js", t.root.path() / "v/pages/Popup.JS"); },
       "verified",
       {}},
      {"a payload for another ID",
       [](ChromeIntegrity& t) {
         // Signed with the right key, so the signature itself holds; the verdict must come from
         // comparing the ID inside the payload.
         t.root.write("v/_metadata/verified_contents.json",
                      test::verifiedContents(t.key, std::string(32, 'o'), "1.0", t.signedFiles));
       },
       "bad_signature",
       {}},
      {"a payload for another version",
       [](ChromeIntegrity& t) {
         t.root.write("v/_metadata/verified_contents.json", test::verifiedContents(t.key, kId, "0.9", t.signedFiles));
       },
       "bad_signature",
       {}},
      {"a signature by another key",
       [](ChromeIntegrity& t) {
         test::SigningKey other;
         t.root.write("v/_metadata/verified_contents.json", test::verifiedContents(other, kId, "1.0", t.signedFiles));
       },
       "bad_signature",
       {}},
      {"a record that is not JSON",
       [](ChromeIntegrity& t) { t.root.write("v/_metadata/verified_contents.json", "{"); },
       "bad_signature",
       {}},
      {"no signed record", [](ChromeIntegrity& t) { fs::remove_all(t.root.path() / "v/_metadata"); }, "unsigned", {}},
  };
  for (const auto& c : cases) {
    // Removes files that an earlier case added, which laying the folder again would not overwrite.
    fs::remove_all(root.path() / "v");
    lay();
    c.change(*this);
    Integrity got = checkOnce();
    EXPECT_EQ(got.verdict, c.verdict) << c.name;
    EXPECT_EQ(got.modifiedFiles, c.modified) << c.name;
  }
}

TEST_F(ChromeIntegrity, ModifiedFilesAreBounded) {
  lay();
  // Numbering from 100 to 199 keeps the names at three digits, so text order equals number order
  // and s100.js is the first one kept.
  for (int i = 0; i < 100; ++i) root.write("v/added/s" + std::to_string(100 + i) + ".js", "x");
  Integrity got = checkOnce();
  EXPECT_EQ(got.verdict, "modified");
  ASSERT_EQ(got.modifiedFiles.size(), kMaxModifiedFiles);
  EXPECT_EQ(got.modifiedFiles.front(), "added/s100.js");
}

// A cycle hashes at most its budget, the rest "pending" until a later one; once checked, a folder
// is checked again only when something it read changed, so a steady cycle hashes nothing.
TEST_F(ChromeIntegrity, HashingBudgetAndSteadyCycles) {
  lay();
  std::uint64_t signedBytes = 0;
  // The total is 610,059 bytes, slightly more than a check needs since the exempt files are
  // counted too. Spending that amount therefore uses up a cycle's budget completely.
  for (const auto& [path, contents] : signedFiles) signedBytes += contents.size();
  auto now = std::chrono::system_clock::now() + 10s;
  // big.bin alone has 600,000 bytes, so this budget cannot finish the folder and the verdict has
  // to wait.
  ReadCache small(ReadCache::standardHash, 100'000);  // less than the folder holds
  small.beginCycle(now);
  EXPECT_EQ(check(small).verdict, "pending");
  small.endCycle();

  ReadCache cache(ReadCache::standardHash, signedBytes);
  cache.beginCycle(now);
  EXPECT_EQ(check(cache).verdict, "verified");
  cache.endCycle();
  cache.beginCycle(now + 1min);
  // Emptying the budget before the check turns it into a probe: any need to hash would now show as
  // "pending".
  EXPECT_TRUE(cache.spendHashing(signedBytes)) << "the budget is the cycle's again";
  EXPECT_EQ(check(cache).verdict, "verified") << "kept: nothing to hash, none left to hash with";
  cache.endCycle();

  // The new text has the same length as the old one, so the file's size does not give the change
  // away.
  root.write("v/pages/popup.js", "let z;");
  cache.beginCycle(now + 2min);
  EXPECT_TRUE(cache.spendHashing(signedBytes));
  EXPECT_EQ(check(cache).verdict, "pending") << "changed, and no budget left";
  cache.endCycle();
  cache.beginCycle(now + 3min);
  Integrity got = check(cache);
  EXPECT_EQ(got.verdict, "modified");
  EXPECT_EQ(got.modifiedFiles, std::vector<std::string>{"pages/popup.js"});
  cache.endCycle();

  // Kept over the hourly reading afresh: still nothing to hash.
  cache.beginCycle(now + 2h);
  EXPECT_TRUE(cache.spendHashing(signedBytes));
  EXPECT_EQ(check(cache).verdict, "modified");
  cache.endCycle();
  // A day on, built again; with no budget left the verdict kept serves on meanwhile.
  cache.beginCycle(now + 27h);
  EXPECT_TRUE(cache.spendHashing(signedBytes));
  EXPECT_EQ(check(cache).verdict, "modified");
  cache.endCycle();
  // Here the check comes first and the budget is tried afterwards. The refusal proves that the
  // check spent some of it, and so that the verdict was worked out anew.
  cache.beginCycle(now + 28h);
  EXPECT_EQ(check(cache).verdict, "modified");
  EXPECT_FALSE(cache.spendHashing(signedBytes)) << "built again, hashing this cycle";
  cache.endCycle();
  // Same order as the cycle before, but now the full budget is still there, so the check hashed
  // nothing.
  cache.beginCycle(now + 29h);
  EXPECT_EQ(check(cache).verdict, "modified");
  EXPECT_TRUE(cache.spendHashing(signedBytes)) << "and kept for another day";
  cache.endCycle();
}

TEST(ChromeIntegrityRules, WhatTheBrowserNeverChecks) {
  // Paths are brought to one form before comparing: a leading "/" or "./" is dropped and letters
  // are lowered, so "/i/48.PNG" becomes "i/48.png". An icon may be a string or a map by size, and
  // an "action" that is a number is skipped.
  auto paths = uncheckedPaths(
      R"({"icons":{"16":"i/16.png","48":"/i/48.PNG"},"browser_action":{"default_icon":{"19":"b.png"}},)"
      R"("page_action":{"default_icon":"./p.png"},"theme":{"images":{"theme_frame":"t.png"}},"action":7})");
  EXPECT_EQ(paths,
            (std::set<std::string, std::less<>>{"manifest.json", "i/16.png", "i/48.png", "b.png", "p.png", "t.png"}));
  // An unreadable manifest exempts no images, but the manifest itself stays exempt.
  EXPECT_EQ(uncheckedPaths("not json"), (std::set<std::string, std::less<>>{"manifest.json"}));
}

// The real store extension, as the store shipped it: intact it verifies against the Web Store's
// own key; one changed byte makes it modified, naming that file.
class StoreExtension : public ::testing::Test {
 protected:
  static constexpr const char* kRealId = "bdabpienmkhglpmbkmnlhhcikogkihim";
  void SetUp() override {
    // Works on a copy, because the test changes a file and the fixture must stay intact for other
    // runs.
    fs::copy(fs::path(BC_FIXTURES) / "store_extension" / kRealId, root.path() / kRealId, fs::copy_options::recursive);
  }
  Integrity check() {
    auto dir = platform::Dir::open(root.path() / kRealId);
    EXPECT_TRUE(dir.ok());
    ReadCache once;
    // The folder is named "2.2.1_0" but the signed payload is checked against "2.2.1", without the
    // suffix. A new cache on each call makes the second check hash the changed file.
    auto got = once.derive<Integrity>(*dir, "2.2.1_0", [&](const platform::Dir& v) {
      return std::optional(checkIntegrity(once, v, kRealId, "2.2.1", webStorePublicKey()));
    });
    return got && *got ? **got : Integrity{"none", {}};
  }
  test::TempRoot root;
};

TEST_F(StoreExtension, VerifiedIntactAndModifiedByOneByte) {
  EXPECT_EQ(check().verdict, "verified");
  fs::path file = root.path() / kRealId / "2.2.1_0" / "db.js";
  std::string bytes = test::readAll(file);
  // Flips a single bit and leaves the length as it was, so only hashing can reveal the change.
  bytes[100] ^= 0x20;
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // next check. Binary mode prevents newline translation from altering more than the one byte.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  Integrity got = check();
  EXPECT_EQ(got.verdict, "modified");
  EXPECT_EQ(got.modifiedFiles, std::vector<std::string>{"db.js"});
}

}  // namespace
}  // namespace bc
