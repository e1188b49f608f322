// BCrypt's digests and signature checks under Wine: a published SHA-256 vector, and a real Chrome
// Web Store record checked with the store's key, its files' tree hashes matching it.
#include <gtest/gtest.h>

#include "inventory/verified_contents.hpp"
#include "platform/crypto/crypto.hpp"
#include "platform/fs/files.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;

TEST(WinCrypto, Sha256OfAPublishedVector) {
  platform::Sha256 d = platform::sha256("abc");
  std::string hex;
  for (std::uint8_t b : d) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
  EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(WinCrypto, RealStoreRecordAndItsTreeHashes) {
  fs::path folder = fs::path(BC_FIXTURES) / "store_extension" / "bdabpienmkhglpmbkmnlhhcikogkihim" / "2.2.1_0";
  auto record = platform::readFile(folder / "_metadata" / "verified_contents.json");
  ASSERT_TRUE(record.ok()) << record.error().message();
  auto hashes = parseVerifiedContents(*record, webStorePublicKey());
  ASSERT_TRUE(hashes);
  for (const char* file : {"db.js", "jquery.js", "popup.html"}) {
    auto bytes = platform::readFile(folder / file);
    ASSERT_TRUE(bytes.ok()) << file;
    EXPECT_EQ(treeHash(*bytes), hashes->rootHashes.at(file)) << file;
  }
  std::string tampered = *record;
  tampered[tampered.find("payload\":\"") + 20] ^= 1;
  EXPECT_FALSE(parseVerifiedContents(tampered, webStorePublicKey()));
  EXPECT_FALSE(platform::verifyRsaSha256("not a key", "data", "signature"));
}

}  // namespace
}  // namespace bc
