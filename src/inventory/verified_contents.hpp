#pragma once
// The Chrome Web Store's signed record of an extension's files, "_metadata/verified_contents.json"
// in its version folder, read the way Chromium's content verifier reads it, and the tree hash it
// records of each file.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace bc {

// The Web Store's public key (kid "webstore"), a DER SubjectPublicKeyInfo: Chromium's
// kWebstoreSignaturesPublicKey, extensions/common/constants.cc.
std::string_view webStorePublicKey();

struct SignedHashes {
  std::string itemId, itemVersion;
  // By canonical path (canonicalPath), the root of each file's tree hash: 32 bytes.
  std::map<std::string, std::string, std::less<>> rootHashes;
};

// The payload of `bytes` when the "webstore" signature over it holds for `publicKey`; nothing when
// the file is not of that form or the signature does not hold.
std::optional<SignedHashes> parseVerifiedContents(std::string_view bytes, std::string_view publicKey);

// A relative path as the browser compares them on Windows: "/" between names, ASCII letters in
// lower case, no trailing dots or spaces on a name.
std::string canonicalPath(std::string_view path);

// Chromium's tree hash of a file: SHA-256 of each 4 KiB block (one block for an empty file),
// then of each 128 of those at a time, until one is left.
std::string treeHash(std::string_view bytes);

// RFC 4648 base64url without padding, as the file writes it; nothing when not of that form.
std::optional<std::string> decodeBase64Url(std::string_view text);

}  // namespace bc
