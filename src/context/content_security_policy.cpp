/*
 * Builds the page policy and adapts it to each HTML load. secure_page parses the policy text into
 * directives split on ';' and on blanks, and adds 'self' and the script hashes to script-src. It
 * swaps each nonce placeholder in the page for a number from the caller's source, lists those
 * numbers in style-src and joins everything back into header text.
 */
#include "context/content_security_policy.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <algorithm>
#include <random>
#include <vector>

namespace corvanta::context {

namespace {

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

// Words separated by any run of blanks; blank text gives none.
std::vector<std::string> split_blanks(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

// Example: "script-src 'self';; img-src data:" gives two directives, because empty segments are
// skipped; each segment's first word is its name.
std::vector<Directive> parse_policy(std::string_view policy) {
    std::vector<Directive> directives;
    while (!policy.empty()) {
        std::size_t end = policy.find(';');
        auto words = split_blanks(policy.substr(0, end));
        if (!words.empty()) {
            Directive d{words.front(), {}};
            d.sources.assign(std::make_move_iterator(words.begin() + 1),
                             std::make_move_iterator(words.end()));
            directives.push_back(std::move(d));
        }
        if (end == std::string_view::npos) break;
        policy.remove_prefix(end + 1);
    }
    return directives;
}

// Appending may reallocate the vector and void references from earlier calls, which is why
// secure_page finishes with script-src before it asks for style-src.
Directive& directive(std::vector<Directive>& directives, std::string_view name) {
    auto it = std::ranges::find(directives, name, &Directive::name);
    if (it != directives.end()) return *it;
    return directives.emplace_back(Directive{std::string(name), {}});
}

// Directives are separated by "; " and sources by one space; no directives give empty text.
std::string join_policy(const std::vector<Directive>& directives) {
    std::string text;
    for (const Directive& d : directives) {
        if (!text.empty()) text += "; ";
        text += d.name;
        for (const std::string& source : d.sources) {
            text += ' ';
            text += source;
        }
    }
    return text;
}

}  // namespace

std::string content_security_policy() {
    return fmt::format(
        "default-src 'self'; img-src 'self' data:; script-src 'self'; style-src 'self' "
        "'unsafe-inline'; font-src 'self'; connect-src ipc: {}",
        COMMAND_BRIDGE_ORIGIN);
}

SecuredPage secure_page(std::string_view policy, std::string html,
                        std::span<const std::string> script_hashes, const NonceSource& next_nonce) {
    auto directives = parse_policy(policy);

    Directive& scripts = directive(directives, "script-src");
    // 'self' is put first when missing, so the embedded script files stay allowed next to the
    // hashes.
    if (std::ranges::find(scripts.sources, "'self'") == scripts.sources.end()) {
        scripts.sources.insert(scripts.sources.begin(), "'self'");
    }
    for (const std::string& hash : script_hashes) scripts.sources.push_back("'" + hash + "'");

    std::vector<std::uint64_t> nonces;
    std::string page;
    page.reserve(html.size());
    std::size_t from = 0;
    // The page is rebuilt piece by piece: each placeholder found appends the text before it and a
    // new nonce, and the search resumes after it.
    for (std::size_t at; (at = html.find(STYLE_NONCE_PLACEHOLDER, from)) != std::string::npos;) {
        std::uint64_t nonce = next_nonce();
        nonces.push_back(nonce);
        page.append(html, from, at - from);
        page += std::to_string(nonce);
        from = at + STYLE_NONCE_PLACEHOLDER.size();
    }
    page.append(html, from);
    // style-src changes only when the page held a placeholder; if the policy had no style-src, a
    // new one holding only the nonces is appended.
    if (!nonces.empty()) {
        Directive& styles = directive(directives, "style-src");
        for (std::uint64_t nonce : nonces)
            styles.sources.push_back(fmt::format("'nonce-{}'", nonce));
    }
    return {std::move(page), join_policy(directives)};
}

std::uint64_t random_nonce() {
    std::uint64_t value = 0;
    // Only a full eight-byte read is used; a short read or an error takes the fallback.
    if (getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) return value;
    // getrandom only fails before the kernel's pool is ready; the library generator still differs
    // between loads, which is all that a nonce needs.
    static thread_local std::mt19937_64 fallback{std::random_device{}()};
    return fallback();
}

}  // namespace corvanta::context
