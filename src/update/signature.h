#pragma once

// SHA-256 and Ed25519 verification (OpenSSL's libcrypto, opened on the first check), as the
// updater checks a manifest and a download. A failure of these calls means the check could not be
// made (libcrypto missing, no memory), never that the bytes do not match.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvanta::update {

inline constexpr std::size_t ED25519_KEY_SIZE = 32;
inline constexpr std::size_t ED25519_SIGNATURE_SIZE = 64;
inline constexpr std::string_view NOT_A_POINT_TEXT = "Ed25519 public key: not a point of the curve";

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits.
Result<std::string> sha256_hex(std::string_view bytes);

// Succeeds when the 32 bytes decode to a point of the Ed25519 curve by the rules of RFC 8032:
// y below the field prime, and x = 0 only with its sign bit clear. Fails with the text below when
// it does not, or with the reason the check could not be made.
Status check_ed25519_public_key(std::span<const std::uint8_t, ED25519_KEY_SIZE> key);

// Plain RFC 8032 Ed25519 (SHA-512, no context, no pre-hash), cofactorless: S below the group
// order, and the encoding of [S]B - [k]A equal to R byte for byte. Small-order keys and R are not
// refused. The key must have passed check_ed25519_public_key. True when the signature verifies,
// false when it does not.
Result<bool> verify_ed25519(std::span<const std::uint8_t, ED25519_KEY_SIZE> key,
                            std::span<const std::uint8_t, ED25519_SIGNATURE_SIZE> signature,
                            std::string_view message);

}  // namespace corvanta::update
