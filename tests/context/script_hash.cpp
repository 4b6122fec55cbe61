/*
 * Computes a script's policy hash source with OpenSSL: the SHA-256 digest in Base64, prefixed with
 * "sha256-".
 */
#include "context/script_hash.h"

#include <openssl/sha.h>

#include <array>

#include "core/base64.h"

namespace corvanta::context {

std::string script_hash(std::string_view script) {
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest.data());
    return "sha256-" + base64_encode(digest);
}

}  // namespace corvanta::context
