/*
 * Supplies the network addresses that the schedule code uses and the one helper that all its
 * downloads go through. Each address function returns a compiled-in constant. In a build with
 * CORVANTA_TEST_SEAMS, each function first checks its environment variable and uses that text
 * whenever it is set and non-empty.
 */
#include "schedule/endpoints.h"

#include "context/product.h"
#include "core/http_fetch.h"

#ifdef CORVANTA_TEST_SEAMS
#include <cstdlib>
#endif

namespace corvanta::schedule {
namespace {

constexpr std::string_view SPLA3_BASE = "https://spla3.yuu26.com";
constexpr std::string_view INK_BASE = "https://splatoon3.ink";
constexpr std::string_view IMAGE_PREFIXES[] = {
    "https://api.lp1.av5ja.srv.nintendo.net/",  // the game maker's image server
    "https://splatoon3.ink/",                   // the feed's picture server
};

#ifdef CORVANTA_TEST_SEAMS
// An unset variable and one set to the empty string both read as none, so the caller falls back to
// its constant.
std::optional<std::string> test_variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}
#endif

}  // namespace

std::string spla3_base() {
#ifdef CORVANTA_TEST_SEAMS
    if (auto v = test_variable("CORVANTA_TEST_SPLA3_URL")) return *v;
#endif
    return std::string(SPLA3_BASE);
}

std::string ink_base() {
#ifdef CORVANTA_TEST_SEAMS
    if (auto v = test_variable("CORVANTA_TEST_INK_URL")) return *v;
#endif
    return std::string(INK_BASE);
}

std::vector<std::string> image_prefixes() {
#ifdef CORVANTA_TEST_SEAMS
    if (auto v = test_variable("CORVANTA_TEST_IMAGE_PREFIXES")) {
        std::vector<std::string> out;
        std::string_view rest = *v;
        while (!rest.empty()) {
            auto blank = rest.find(' ');
            out.emplace_back(rest.substr(0, blank));
            rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
        }
        return out;
    }
#endif
    // Copies the constant prefixes into owned strings on every call.
    return {std::begin(IMAGE_PREFIXES), std::end(IMAGE_PREFIXES)};
}

// `limit` goes to http_get unchanged.
Result<std::string> fetch_bytes(const std::string& url, std::uint64_t limit) {
    auto body = http_get(url, USER_AGENT, limit, FETCH_TIMEOUT);
    // The client's error is flattened to its described text.
    if (!body) return fail(body.error().described());
    return std::move(*body);
}

}  // namespace corvanta::schedule
