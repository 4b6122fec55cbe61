#include "update/download.h"

#include <fmt/format.h>

#include "context/product.h"
#include "core/ascii.h"
#include "core/http_fetch.h"
#include "update/signature.h"

namespace corvanta::update {

Result<std::string> download_bytes(const std::string& url, std::uint64_t limit,
                                   std::chrono::seconds timeout, std::uint64_t expected) {
    auto body = http_get(url, USER_AGENT, limit, timeout, expected);
    if (body) return std::move(*body);
    if (body.error().stage == HttpFailure::Stage::Request)
        return fail(fmt::format("{}: {}", url, body.error().text));
    return fail(std::move(body.error().text));
}

Status verify_download(const Latest& latest, std::string_view bytes) {
    if (bytes.size() != latest.size)
        return fail(fmt::format("サイズが違います（{} バイト）", bytes.size()));
    // A digest that cannot be computed is that failure, not a mismatch.
    const std::string digest = TRY(sha256_hex(bytes));
    if (!equal_ignoring_ascii_case(latest.sha256, digest)) return fail("SHA-256 が一致しません");
    return {};
}

}  // namespace corvanta::update
