#include "context/page_scripts.h"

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

}  // namespace corvanta::context
