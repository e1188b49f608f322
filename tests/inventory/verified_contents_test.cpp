/*
 * Checks the tree hash, the base64url and path helpers, and the parser that turns a signed
 * verified-contents file into root hashes keyed by canonical path. Most signed input is made on
 * the spot: a test key signs a small file list, and the parser gets the resulting text with a
 * public key. It yields an item ID, a version and hashes, or nothing when the shape, key or
 * signature is wrong. A recorded store file then goes through the same parser with the built-in
 * key.
 */
#include "inventory/verified_contents.hpp"

#include <gtest/gtest.h>

#include "inventory/signing.hpp"
#include "platform/fs/files.hpp"

namespace bc {
namespace {

// The tree hash against one computed apart from it, at each edge of a block and of a fold.
TEST(VerifiedContents, TreeHashAsComputedIndependently) {
  // 128 blocks fill one fold exactly; one byte more starts a 129th block and so a second group.
  for (std::size_t size : {0, 1, 4095, 4096, 4097, 128 * 4096, 128 * 4096 + 1, 129 * 4096, 300 * 4096 + 7}) {
    std::string bytes(size, '\0');
    // The pattern repeats every 251 bytes, which does not divide 4096, so neighbouring blocks
    // differ and swapping them would show.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7919 % 251);
    EXPECT_EQ(treeHash(bytes), test::independentTreeHash(bytes)) << size;
  }
  EXPECT_NE(treeHash("a"), treeHash("b"));
}

TEST(VerifiedContents, Base64UrlAndCanonicalPaths) {
  EXPECT_EQ(decodeBase64Url(""), "");
  EXPECT_EQ(decodeBase64Url("TWFu"), "Man");
  EXPECT_EQ(decodeBase64Url("TWE"), "Ma");
  EXPECT_EQ(decodeBase64Url("TQ"), "M");
  EXPECT_EQ(decodeBase64Url("TQ=="), "M");
  // The values 62, 63 and 60 give the bits 11111011 11111111 and two spare zeros.
  EXPECT_EQ(decodeBase64Url("-_8"), std::string("\xfb\xff", 2));
  for (const char* bad : {"T", "TWFu+", "TW/u", "T Fu"}) EXPECT_FALSE(decodeBase64Url(bad)) << bad;

  EXPECT_EQ(canonicalPath("JS/App.JS"), "js/app.js");
  EXPECT_EQ(canonicalPath("./icons\\Icon16.png"), "icons/icon16.png");
  // Empty parts are dropped, and trailing dots and spaces go from each part, so "b. ." becomes
  // "b".
  EXPECT_EQ(canonicalPath("/a//b. ./c"), "a/b/c");
  EXPECT_EQ(canonicalPath("a/../b"), "a/../b") << "kept as written: it names no file of the folder";
}

// The signature over the payload, by the key it names ("webstore"), in the store's JWS form.
TEST(VerifiedContents, SignatureAndShape) {
  test::SigningKey key, other;
  std::string file = test::verifiedContents(key, std::string(32, 'a'), "1.0", {{"JS/a.js", "x"}, {"b.html", ""}});
  auto hashes = parseVerifiedContents(file, key.publicKey());
  ASSERT_TRUE(hashes);
  EXPECT_EQ(hashes->itemId, std::string(32, 'a'));
  EXPECT_EQ(hashes->itemVersion, "1.0");
  ASSERT_EQ(hashes->rootHashes.size(), 2u);
  EXPECT_EQ(hashes->rootHashes.at("js/a.js"), test::independentTreeHash("x"));
  EXPECT_EQ(hashes->rootHashes.at("b.html"), test::independentTreeHash(""));

  EXPECT_FALSE(parseVerifiedContents(file, other.publicKey())) << "another key";
  EXPECT_FALSE(parseVerifiedContents(file, "not a key"));
  EXPECT_FALSE(parseVerifiedContents(test::verifiedContents(key, "a", "1", {}, "publisher"), key.publicKey()))
      << "only the store's signature counts";
  std::string tampered = file;
  // The search text is 10 characters long, so this flips a bit in the payload's third character.
  tampered[tampered.find("payload\":\"") + 12] ^= 1;
  EXPECT_FALSE(parseVerifiedContents(tampered, key.publicKey())) << "a payload changed after signing";
  for (const char* bad : {"", "{}", "[]", "[{\"description\":\"treehash per file\"}]", "[1]"})
    EXPECT_FALSE(parseVerifiedContents(bad, key.publicKey())) << bad;
}

// The production key: a real store extension's record verifies with it.
TEST(VerifiedContents, RealStoreRecordVerifiesWithTheWebStoreKey) {
  auto bytes =
      platform::readFile(std::filesystem::path(BC_FIXTURES) / "store_extension" / "bdabpienmkhglpmbkmnlhhcikogkihim" /
                         "2.2.1_0" / "_metadata" / "verified_contents.json");
  ASSERT_TRUE(bytes.ok());
  auto hashes = parseVerifiedContents(*bytes, webStorePublicKey());
  ASSERT_TRUE(hashes);
  EXPECT_EQ(hashes->itemId, "bdabpienmkhglpmbkmnlhhcikogkihim");
  EXPECT_EQ(hashes->itemVersion, "2.2.1");
  EXPECT_EQ(hashes->rootHashes.size(), 12u);
  // A fresh key must fail on the same bytes, so the success above depends on the key.
  test::SigningKey key;
  EXPECT_FALSE(parseVerifiedContents(*bytes, key.publicKey()));
}

}  // namespace
}  // namespace bc
