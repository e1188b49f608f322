#pragma once
// The digests and signature checks the inventory needs, from the platform's own cryptography:
// BCrypt on Windows, OpenSSL's libcrypto in the native build.
#include <array>
#include <cstdint>
#include <string_view>

namespace bc::platform {

using Sha256 = std::array<std::uint8_t, 32>;

Sha256 sha256(std::string_view bytes);

// Whether `signature` is an RSA PKCS #1 v1.5 signature with SHA-256 of `data` by the key
// `publicKey`, a DER SubjectPublicKeyInfo. A key that is not one is no signature's.
bool verifyRsaSha256(std::string_view publicKey, std::string_view data, std::string_view signature);

}  // namespace bc::platform
