/*
 * Checks the Web Store's signature over an extension's file hashes and computes the same hashes
 * from file bytes. parseVerifiedContents finds the signed content, checks the signature over its
 * still encoded text, and only then decodes the payload and hands it to hashesOf. That order
 * matters: nothing inside the payload is read before the signature over it holds. The root hashes
 * come out under canonicalPath's spelling and in treeHash's raw 32-byte form, so a caller must
 * look a file up by canonicalPath and can compare treeHash's result directly.
 */
#include "inventory/verified_contents.hpp"

#include <array>
#include <vector>

#include "base/ascii.hpp"
#include "json/document.hpp"
#include "platform/crypto/crypto.hpp"

namespace bc {
namespace {

using json::Node;

constexpr unsigned char kWebStoreKey[] = {
    0x30, 0x82, 0x01, 0x22, 0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00,
    0x03, 0x82, 0x01, 0x0f, 0x00, 0x30, 0x82, 0x01, 0x0a, 0x02, 0x82, 0x01, 0x01, 0x00, 0x8f, 0xfb, 0xbf, 0x5c, 0x37,
    0x63, 0x94, 0x3c, 0xb0, 0xee, 0x01, 0xc4, 0xb5, 0xa6, 0x9a, 0xb1, 0x9f, 0x46, 0x74, 0x6f, 0x16, 0x38, 0xa0, 0x32,
    0x27, 0x35, 0xdd, 0xf0, 0x71, 0x6b, 0x0e, 0xdc, 0xf6, 0x25, 0xcb, 0xb2, 0xed, 0xea, 0xfb, 0x32, 0xd5, 0xaf, 0x1e,
    0x03, 0x43, 0x03, 0x46, 0xf0, 0xa7, 0x39, 0xdb, 0x23, 0x96, 0x1d, 0x65, 0xe5, 0x78, 0x51, 0xf0, 0x84, 0xb0, 0x0e,
    0x12, 0xac, 0x0e, 0x5b, 0xdc, 0xc9, 0xd6, 0x4c, 0x7c, 0x00, 0xd5, 0xb8, 0x1b, 0x88, 0x33, 0x3e, 0x2f, 0xda, 0xeb,
    0xaa, 0xf7, 0x1a, 0x75, 0xc2, 0xae, 0x3a, 0x54, 0xde, 0x37, 0x8f, 0x10, 0xd2, 0x28, 0xe6, 0x84, 0x79, 0x4d, 0x15,
    0xb4, 0xf3, 0xbd, 0x3f, 0x56, 0xd3, 0x3c, 0x3f, 0x18, 0xab, 0xfc, 0x2e, 0x05, 0xc0, 0x1e, 0x08, 0x31, 0xb6, 0x61,
    0xd0, 0xfd, 0x9f, 0x4f, 0x3f, 0x64, 0x0d, 0x17, 0x93, 0xbc, 0xad, 0x41, 0xc7, 0x48, 0xbe, 0x00, 0x27, 0xa8, 0x4d,
    0x70, 0x42, 0x92, 0x05, 0x54, 0xa6, 0x6d, 0xb8, 0xde, 0x56, 0x6e, 0x20, 0x49, 0x70, 0xee, 0x10, 0x3e, 0x6b, 0xd2,
    0x7c, 0x31, 0xbd, 0x1b, 0x6e, 0xa4, 0x3c, 0x46, 0x62, 0x9f, 0x08, 0x66, 0x93, 0xf9, 0x2a, 0x51, 0x31, 0xa8, 0xdb,
    0xb5, 0x9d, 0xb9, 0x0f, 0x73, 0xe8, 0xa0, 0x09, 0x32, 0x01, 0xe9, 0x7b, 0x2a, 0x8a, 0x36, 0xa0, 0xcf, 0x17, 0xb0,
    0x50, 0x70, 0x9d, 0xa2, 0xf9, 0xa4, 0x6f, 0x62, 0x4d, 0xb6, 0xc9, 0x31, 0xfc, 0xf3, 0x08, 0x12, 0xff, 0x93, 0xbd,
    0x62, 0x31, 0xd8, 0x1c, 0xea, 0x1a, 0x9e, 0xf5, 0x81, 0x28, 0x7f, 0x75, 0x5e, 0xd2, 0x27, 0x7a, 0xc2, 0x96, 0xf5,
    0x9d, 0xdb, 0x18, 0xfc, 0x76, 0xdc, 0x46, 0xf0, 0x57, 0xc0, 0x58, 0x34, 0xc8, 0x22, 0x2d, 0x2a, 0x65, 0x75, 0xa7,
    0xd9, 0x08, 0x62, 0xcd, 0x02, 0x03, 0x01, 0x00, 0x01};

// One size serves two purposes: the file is cut into blocks of it, and the hashes of each level
// are grouped into blocks of it. hashesOf refuses a list made with any other size, since treeHash
// could not arrive at its roots.
constexpr std::size_t kBlockBytes = 4096;
constexpr std::size_t kBranchFactor = kBlockBytes / sizeof(platform::Sha256);  // 128

// A missing key, a value that is not a string and a node that is not an object all give nothing,
// so callers need no check of their own. The view is no copy: the document must outlive it.
std::optional<std::string_view> stringAt(Node object, std::string_view key) {
  std::optional<Node> n = object.isObject() ? object.find(key) : std::nullopt;
  return n && n->isString() ? std::optional(n->string()) : std::nullopt;
}

// `object` must already be known to be an object; hashesOf makes sure by matching "format" first.
// At most nine characters are taken, so the value stays below 1,000,000,000 and cannot overflow. A
// sign, fraction or exponent gives nothing.
std::optional<std::int64_t> smallIntegerAt(Node object, std::string_view key) {
  std::optional<Node> n = object.find(key);
  if (!n || !n->isNumber() || n->number().size() > 9) return std::nullopt;
  std::int64_t v = 0;
  for (char c : n->number()) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// The signed content of the file's one "treehash per file" entry.
std::optional<Node> signedContent(Node root) {
  if (!root.isArray()) return std::nullopt;
  // Reading "signed_content" comes after the description has matched, which proves the item is an
  // object. A matching entry without an object there is passed over and the search goes on.
  for (auto item : root)
    if (stringAt(item.value, "description") == "treehash per file")
      if (std::optional<Node> content = item.value.find("signed_content"); content && content->isObject())
        return content;
  return std::nullopt;
}

// One malformed file entry refuses the whole payload rather than leaving a partial list. Lists of
// other formats are skipped, and a payload with no "treehash" list gives a result with no hashes.
std::optional<SignedHashes> hashesOf(Node payload) {
  SignedHashes out;
  auto id = stringAt(payload, "item_id");
  auto version = stringAt(payload, "item_version");
  std::optional<Node> lists = payload.isObject() ? payload.find("content_hashes") : std::nullopt;
  if (!id || !version || !lists || !lists->isArray()) return std::nullopt;
  out.itemId = *id;
  out.itemVersion = *version;
  for (auto list : *lists) {
    if (stringAt(list.value, "format") != "treehash") continue;
    // An absent size compares unequal too, so it is refused like a wrong one.
    if (smallIntegerAt(list.value, "block_size") != std::int64_t{kBlockBytes} ||
        smallIntegerAt(list.value, "hash_block_size") != std::int64_t{kBlockBytes})
      return std::nullopt;
    std::optional<Node> files = list.value.find("files");
    if (!files || !files->isArray()) return std::nullopt;
    for (auto file : *files) {
      auto path = stringAt(file.value, "path");
      auto root = stringAt(file.value, "root_hash");
      std::optional<std::string> hash = root ? decodeBase64Url(*root) : std::nullopt;
      // A root of any other length could never equal what treeHash returns.
      if (!path || !hash || hash->size() != sizeof(platform::Sha256)) return std::nullopt;
      // Paths that differ only in case or separators share one key, and the later entry's hash
      // replaces the earlier one's.
      out.rootHashes.insert_or_assign(canonicalPath(*path), std::move(*hash));
    }
  }
  return out;
}

}  // namespace

// The length is given outright because the key holds zero bytes, at which a view made from the
// pointer alone would end.
std::string_view webStorePublicKey() { return {reinterpret_cast<const char*>(kWebStoreKey), sizeof kWebStoreKey}; }

// Each character carries six bits, so four make three bytes; a shorter last group is handled after
// the loop. Trailing "=" are dropped first, and any character outside the alphabet refuses the
// whole text.
std::optional<std::string> decodeBase64Url(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A single character left over holds six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) return std::nullopt;
    // `bits` is cleared after every fourth character, so it never holds more than 24 bits.
    bits = bits << 6 | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8 & 0xff);
      out += static_cast<char>(bits & 0xff);
      bits = 0;
      count = 0;
    }
  }
  // Two characters hold 12 bits: one byte and four left over. "TQ" is 19 and 16, so bits is 19 *
  // 64 + 16 = 1232, and 1232 >> 4 = 77, "M".
  if (count == 2) out += static_cast<char>(bits >> 4);
  // Three characters hold 18 bits: two bytes and two left over.
  if (count == 3) {
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2 & 0xff);
  }
  return out;
}

// Empty and "." names are dropped, so leading, doubled and trailing separators vanish:
// "./Js\Main.JS. " becomes "js/main.js". A ".." is kept as a name, not resolved against the one
// before it.
std::string canonicalPath(std::string_view path) {
  std::string out;
  while (!path.empty()) {
    std::size_t end = path.find_first_of("/\\");
    std::string_view name = path.substr(0, end);
    path = end == std::string_view::npos ? std::string_view() : path.substr(end + 1);
    while (!name.empty() && (name.back() == '.' || name.back() == ' ') && name != "." && name != "..")
      name.remove_suffix(1);
    if (name.empty() || name == ".") continue;
    if (!out.empty()) out += '/';
    out += ascii::lowerCopy(name);
  }
  return out;
}

// A file of 1,000,000 bytes has 245 blocks; their hashes form groups of 128 and 117, giving two
// hashes, which are hashed together into the root. For a file of one block, the root is that
// block's own hash.
std::string treeHash(std::string_view bytes) {
  std::vector<platform::Sha256> level;
  level.reserve(bytes.size() / kBlockBytes + 1);
  std::size_t at = 0;
  // The body runs once before the test, which gives an empty file its one block.
  do {
    level.push_back(platform::sha256(bytes.substr(at, kBlockBytes)));
    at += kBlockBytes;
  } while (at < bytes.size());
  while (level.size() > 1) {
    std::vector<platform::Sha256> next;
    for (std::size_t i = 0; i < level.size(); i += kBranchFactor) {
      std::size_t n = std::min(kBranchFactor, level.size() - i);
      // The hashes lie side by side in the vector, so a group is hashed as one run of bytes: 4096
      // for a full group, less for the last.
      next.push_back(platform::sha256(
          std::string_view(reinterpret_cast<const char*>(level[i].data()), n * sizeof(platform::Sha256))));
    }
    level = std::move(next);
  }
  return std::string(reinterpret_cast<const char*>(level[0].data()), level[0].size());
}

std::optional<SignedHashes> parseVerifiedContents(std::string_view bytes, std::string_view publicKey) {
  // Payload, header and signature are views into this document, so it has to stay alive until the
  // signature is checked.
  Result<json::Document> doc = json::parse(std::string(bytes));
  if (!doc) return std::nullopt;
  std::optional<Node> content = signedContent(doc->root());
  if (!content) return std::nullopt;
  auto payload = stringAt(*content, "payload");
  std::optional<Node> signatures = content->find("signatures");
  if (!payload || !signatures || !signatures->isArray()) return std::nullopt;
  for (auto signature : *signatures) {
    std::optional<Node> header = signature.value.isObject() ? signature.value.find("header") : std::nullopt;
    // The first "webstore" signature decides: when it is malformed or does not hold, no later one
    // is tried.
    if (!header || stringAt(*header, "kid") != "webstore") continue;
    auto protectedHeader = stringAt(signature.value, "protected");
    auto value = stringAt(signature.value, "signature");
    std::optional<std::string> raw = value ? decodeBase64Url(*value) : std::nullopt;
    if (!protectedHeader || !raw) return std::nullopt;
    // The signature covers the two base64url texts joined by a dot, exactly as the file writes
    // them, not their decoded bytes.
    std::string signedText = std::string(*protectedHeader) + "." + std::string(*payload);
    if (!platform::verifyRsaSha256(publicKey, signedText, *raw)) return std::nullopt;
    std::optional<std::string> decoded = decodeBase64Url(*payload);
    if (!decoded) return std::nullopt;
    Result<json::Document> inner = json::parse(std::move(*decoded));
    return inner ? hashesOf(inner->root()) : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace bc
