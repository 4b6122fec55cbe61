/*
 * Supplies the page scripts and their policy hashes from the build's generated lists. It also
 * makes the bridge secret for one window, which with_bridge_secret writes into the API script in
 * place of its placeholder.
 */
#include "context/page_scripts.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <array>
#include <cerrno>

#include "context/embedded_file.h"
#include "core/file_io.h"

namespace corvanta::context {

namespace generated {
std::vector<EmbeddedFile> shell_scripts();
std::vector<std::string> script_hashes();
}  // namespace generated

std::vector<std::string_view> page_scripts() {
    std::vector<std::string_view> scripts;
    for (const EmbeddedFile& file : generated::shell_scripts()) {
        // The views point into embedded bytes that live as long as the program, so they stay valid
        // after the file list is gone.
        scripts.emplace_back(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
    }
    return scripts;
}

std::vector<std::string> page_script_hashes() {
    return generated::script_hashes();
}

Result<std::string> make_bridge_secret() {
    // The kernel's generator: each window makes its secret while the widget starts, before the
    // cryptographic library has any reason to load.
    std::array<unsigned char, 32> bytes{};
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + done, bytes.size() - done, 0);
        // An interrupted call is retried, and partial reads continue where they stopped until all
        // 32 bytes are filled; a zero return counts as failure.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // errno is saved before the message is built, since building it may change errno.
            const int error = errno;
            return fail_errno(error, "ページとの通信の鍵を作れません: " + system_text(error));
        }
        done += static_cast<std::size_t>(n);
    }
    return fmt::format("{:02x}", fmt::join(bytes, ""));
}

std::string with_bridge_secret(std::string_view script, std::string_view secret) {
    std::string out(script);
    // Only the first placeholder is replaced.
    if (auto at = out.find(BRIDGE_SECRET_PLACEHOLDER); at != std::string::npos)
        out.replace(at, BRIDGE_SECRET_PLACEHOLDER.size(), secret);
    return out;
}

}  // namespace corvanta::context
