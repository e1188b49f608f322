/*
 * Builds signed content records for tests: hashes each file's contents into a tree root, lists the
 * roots in a JSON payload, and signs the encoded payload with a throwaway RSA key. A test hands
 * the key's public half to whatever verifies the result. Digests and signatures travel as raw
 * bytes in std::string and become text only through base64Url.
 */
#pragma once
// A signing key of the tests' own, and "_metadata/verified_contents.json" made with it the way the
// Chrome Web Store makes it, with OpenSSL as a second implementation of what the agent checks.
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "json/writer.hpp"

namespace bc::test {

class SigningKey {
 public:
  // Each object generates its own key pair, so a signature made by one does not verify under
  // another's public key.
  SigningKey() : key_(EVP_RSA_gen(2048), EVP_PKEY_free) {}

  // The public key as a DER SubjectPublicKeyInfo.
  std::string publicKey() const {
    // Given a null pointer, i2d_PUBKEY allocates the buffer itself, so the bytes are copied out
    // and the buffer released with OPENSSL_free.
    unsigned char* der = nullptr;
    int n = i2d_PUBKEY(key_.get(), &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    return out;
  }

  // RSA with SHA-256 and the default PKCS #1 v1.5 padding, which is what "RS256" in the protected
  // header names. The result is raw bytes, 256 of them for a 2048-bit key.
  std::string sign(const std::string& data) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get());
    std::size_t size = 0;
    // With no output buffer this call only reports the size needed; the next one signs and sets
    // the size actually written.
    EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    std::string out(size, '\0');
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                   reinterpret_cast<const unsigned char*>(data.data()), data.size());
    out.resize(size);
    return out;
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

inline std::string base64Url(const std::string& bytes) {
  // Four characters for every three bytes begun, plus the terminating NUL that EVP_EncodeBlock
  // writes. A 32-byte digest needs 45: 44 characters and the NUL, and 43 remain once the one "="
  // is stripped.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

inline std::string sha256(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  return std::string(reinterpret_cast<char*>(d), sizeof d);
}

// The tree hash computed apart from the agent's: hash every 4 KiB block, then fold 128 at a time.
inline std::string independentTreeHash(const std::string& bytes) {
  std::vector<std::string> level;
  // The "at == 0" test gives an empty file one block, the hash of no bytes, so level[0] exists. A
  // short last block is hashed as it is, without padding.
  for (std::size_t at = 0; at == 0 || at < bytes.size(); at += 4096) level.push_back(sha256(bytes.substr(at, 4096)));
  // 300 blocks fold into 3 hashes (128, 128 and 44 joined), then into 1. A file of one block skips
  // the loop, and its block hash is the root.
  while (level.size() > 1) {
    std::vector<std::string> next;
    for (std::size_t i = 0; i < level.size(); i += 128) {
      std::string joined;
      for (std::size_t j = i; j < std::min(level.size(), i + 128); ++j) joined += level[j];
      next.push_back(sha256(joined));
    }
    level = std::move(next);
  }
  return level[0];
}

// verified_contents.json for `files` (path: contents), signed by `key` under `kid`.
inline std::string verifiedContents(const SigningKey& key, const std::string& id, const std::string& version,
                                    const std::map<std::string, std::string>& files,
                                    const std::string& kid = "webstore") {
  json::Writer payload;
  payload.beginObject().key("content_hashes").beginArray().beginObject();
  payload.key("block_size").integer(4096).key("digest").string("sha256").key("files").beginArray();
  for (const auto& [path, contents] : files)
    payload.beginObject()
        .key("path")
        .string(path)
        .key("root_hash")
        .string(base64Url(independentTreeHash(contents)))
        .endObject();
  payload.endArray().key("format").string("treehash").key("hash_block_size").integer(4096).endObject().endArray();
  payload.key("item_id").string(id).key("item_version").string(version).endObject();
  // The signature covers this encoded text, not the JSON, so the same string must be both signed
  // and embedded.
  std::string encoded = base64Url(*payload.finish());
  std::string protectedHeader = base64Url(R"({"alg":"RS256"})");
  std::string signature = base64Url(key.sign(protectedHeader + "." + encoded));
  // The "publisher" entry comes first with a dummy signature, so a reader has to pick the entry by
  // its kid rather than by position. The kid is spliced in unescaped and must not need JSON
  // escaping.
  return R"([{"description":"treehash per file","signed_content":{"payload":")" + encoded +
         R"(","signatures":[{"header":{"kid":"publisher"},"protected":")" + protectedHeader +
         R"(","signature":"AAAA"},{"header":{"kid":")" + kid + R"("},"protected":")" + protectedHeader +
         R"(","signature":")" + signature + R"("}]}}])";
}

}  // namespace bc::test
