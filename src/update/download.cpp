#include "update/download.h"

#include <fmt/format.h>

#include "context/product.h"
#include "core/ascii.h"
#include "core/http_fetch.h"
#include "update/signature.h"

namespace corvanta::update {

namespace {

Error download_error(const std::string& url, const HttpFailure& failure) {
    if (failure.stage == HttpFailure::Stage::Request)
        return Error(fmt::format("{}: {}", url, failure.text));
    return Error(failure.described());
}

std::string wrong_size(std::uint64_t received) {
    return fmt::format("サイズが違います（{} バイト）", received);
}

// Reading stopped past the signed size, at a count that the client's buffer sets: the length the
// server announced is the one to tell, and without one only the bytes known to exist.
std::string too_long(const HttpFailure& failure) {
    if (failure.announced) return wrong_size(*failure.announced);
    return fmt::format("サイズが違います（{} バイト以上）", failure.received);
}

}  // namespace

Result<std::string> download_bytes(const std::string& url, std::uint64_t limit,
                                   std::chrono::seconds timeout, std::uint64_t expected) {
    auto body = http_get(url, USER_AGENT, limit, timeout, expected);
    if (!body) return fail(download_error(url, body.error()));
    return std::move(*body);
}

Status verify_download(const Latest& latest, std::string_view bytes) {
    if (bytes.size() != latest.size) return fail(wrong_size(bytes.size()));
    // A digest that cannot be computed is that failure, not a mismatch.
    const std::string digest = TRY(sha256_hex(bytes));
    if (!equal_ignoring_ascii_case(latest.sha256, digest)) return fail("SHA-256 が一致しません");
    return {};
}

Result<std::string> download_exe(const std::string& url, const Latest& latest,
                                 std::chrono::seconds timeout) {
    auto body = http_get(url, USER_AGENT, latest.size, timeout, latest.size);
    if (!body && body.error().stage == HttpFailure::Stage::TooLong)
        return fail(too_long(body.error()));
    if (!body) return fail(download_error(url, body.error()));
    TRY(verify_download(latest, *body));
    return std::move(*body);
}

}  // namespace corvanta::update
