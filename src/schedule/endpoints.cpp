#include "schedule/endpoints.h"

#ifdef CORVANTA_TEST_SEAMS
#include <cstdlib>

#include "core/read_file.h"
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
    return {std::begin(IMAGE_PREFIXES), std::end(IMAGE_PREFIXES)};
}

std::string extra_trusted_certificates() {
#ifdef CORVANTA_TEST_SEAMS
    if (auto path = test_variable("CORVANTA_TEST_CA_FILE")) {
        auto text = read_file(*path, STATE_FILE_LIMIT);
        if (text && *text) return std::move(**text);
    }
#endif
    return {};
}

}  // namespace corvanta::schedule
