#include "context/page_scripts.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>

#include "context/embedded_file.h"
#include "core/base64.h"

namespace corvanta::context {

namespace generated {
std::vector<EmbeddedFile> shell_scripts();
}

std::vector<std::string_view> page_scripts() {
    std::vector<std::string_view> scripts;
    for (const EmbeddedFile& file : generated::shell_scripts()) {
        scripts.emplace_back(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
    }
    return scripts;
}

std::string script_hash(std::string_view script) {
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest.data());
    return "sha256-" + base64_encode(digest);
}

Result<std::string> make_bridge_secret() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return fail("ページとの通信の鍵を作れません");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string secret;
    for (unsigned char b : bytes) {
        secret += kHex[b >> 4];
        secret += kHex[b & 0xF];
    }
    return secret;
}

std::string with_bridge_secret(std::string_view script, std::string_view secret) {
    std::string out(script);
    if (auto at = out.find(kBridgeSecretPlaceholder); at != std::string::npos)
        out.replace(at, kBridgeSecretPlaceholder.size(), secret);
    return out;
}

}  // namespace corvanta::context
