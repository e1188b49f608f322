#include <windows.h>
#include <bcrypt.h>

#include <optional>
#include <string>

#include "base/unique_handle.hpp"
#include "platform/crypto/crypto.hpp"

namespace bc::platform {
namespace {

struct KeyTraits {
  using type = BCRYPT_KEY_HANDLE;
  static BCRYPT_KEY_HANDLE empty() { return nullptr; }
  static bool live(BCRYPT_KEY_HANDLE h) { return h != nullptr; }
  static void close(BCRYPT_KEY_HANDLE h) { BCryptDestroyKey(h); }
};
using Key = UniqueHandle<KeyTraits>;

// The algorithm providers, opened once for the process and never closed: each open costs more
// than many digests.
BCRYPT_ALG_HANDLE provider(const wchar_t* algorithm) {
  BCRYPT_ALG_HANDLE h = nullptr;
  return BCryptOpenAlgorithmProvider(&h, algorithm, nullptr, 0) == 0 ? h : nullptr;
}

BCRYPT_ALG_HANDLE sha256Provider() {
  static const BCRYPT_ALG_HANDLE h = provider(BCRYPT_SHA256_ALGORITHM);
  return h;
}

BCRYPT_ALG_HANDLE rsaProvider() {
  static const BCRYPT_ALG_HANDLE h = provider(BCRYPT_RSA_ALGORITHM);
  return h;
}

// One DER element of `tag` at the front of `in`: its contents, and `in` moved past it.
std::optional<std::string_view> element(std::string_view& in, unsigned char tag) {
  if (in.size() < 2 || static_cast<unsigned char>(in[0]) != tag) return std::nullopt;
  std::size_t length = static_cast<unsigned char>(in[1]), at = 2;
  if (length & 0x80) {
    std::size_t bytes = length & 0x7f;
    if (bytes == 0 || bytes > 4 || in.size() < 2 + bytes) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < bytes; ++i) length = length << 8 | static_cast<unsigned char>(in[2 + i]);
    at += bytes;
  }
  if (in.size() - at < length) return std::nullopt;
  std::string_view contents = in.substr(at, length);
  in.remove_prefix(at + length);
  return contents;
}

constexpr unsigned char kSequence = 0x30, kInteger = 0x02, kBitString = 0x03, kOid = 0x06;
// 1.2.840.113549.1.1.1, rsaEncryption.
constexpr std::string_view kRsaEncryption = "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01";

// The BCrypt blob of an RSA SubjectPublicKeyInfo: the header, the exponent, the modulus.
std::optional<std::string> rsaBlob(std::string_view spki) {
  auto info = element(spki, kSequence);
  if (!info || !spki.empty()) return std::nullopt;
  auto algorithm = element(*info, kSequence);
  if (!algorithm) return std::nullopt;
  auto oid = element(*algorithm, kOid);
  auto bits = element(*info, kBitString);
  if (!oid || *oid != kRsaEncryption || !bits || !info->empty() || bits->empty() || (*bits)[0] != 0)
    return std::nullopt;
  std::string_view key = bits->substr(1);
  auto numbers = element(key, kSequence);
  if (!numbers || !key.empty()) return std::nullopt;
  auto modulus = element(*numbers, kInteger);
  auto exponent = element(*numbers, kInteger);
  if (!modulus || !exponent || !numbers->empty()) return std::nullopt;
  while (!modulus->empty() && (*modulus)[0] == 0) modulus->remove_prefix(1);
  while (!exponent->empty() && (*exponent)[0] == 0) exponent->remove_prefix(1);
  // BCrypt takes exponents of at most 64 bits.
  if (modulus->empty() || exponent->empty() || exponent->size() > 8 || modulus->size() > 2048) return std::nullopt;
  BCRYPT_RSAKEY_BLOB header{};
  header.Magic = BCRYPT_RSAPUBLIC_MAGIC;
  header.BitLength = static_cast<ULONG>(modulus->size() * 8);
  header.cbPublicExp = static_cast<ULONG>(exponent->size());
  header.cbModulus = static_cast<ULONG>(modulus->size());
  std::string blob(reinterpret_cast<const char*>(&header), sizeof header);
  blob.append(*exponent).append(*modulus);
  return blob;
}

}  // namespace

Sha256 sha256(std::string_view bytes) {
  Sha256 out{};
  BCryptHash(sha256Provider(), nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
             static_cast<ULONG>(bytes.size()), out.data(), static_cast<ULONG>(out.size()));
  return out;
}

bool verifyRsaSha256(std::string_view publicKey, std::string_view data, std::string_view signature) {
  std::optional<std::string> blob = rsaBlob(publicKey);
  if (!blob || !rsaProvider()) return false;
  BCRYPT_KEY_HANDLE raw = nullptr;
  if (BCryptImportKeyPair(rsaProvider(), nullptr, BCRYPT_RSAPUBLIC_BLOB, &raw, reinterpret_cast<PUCHAR>(blob->data()),
                          static_cast<ULONG>(blob->size()), 0) != 0)
    return false;
  Key key(raw);
  Sha256 digest = sha256(data);
  BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
  return BCryptVerifySignature(key.get(), &padding, digest.data(), static_cast<ULONG>(digest.size()),
                               reinterpret_cast<PUCHAR>(const_cast<char*>(signature.data())),
                               static_cast<ULONG>(signature.size()), BCRYPT_PAD_PKCS1) == 0;
}

}  // namespace bc::platform
