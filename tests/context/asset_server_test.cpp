/*
 * Drives serve_asset and request_key against a small hand-built AssetTable to fix how a request
 * path becomes a table key, which bytes and content type come back, and which responses carry a
 * content security policy. A request is percent-decoded and repaired to valid UTF-8. If it names
 * no stored key, ".html" or "/index.html" is tried, and otherwise the index page answers. HTML
 * responses get the given policy with the table's script hashes added, and nonces come from the
 * supplied NonceSource, which counting_nonces makes predictable.
 */
#include "context/asset_server.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace corvanta::context {
namespace {

// Views the text's bytes without copying, so the text must outlive the span; every caller here
// passes a literal or a static constant.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

constexpr std::string_view INDEX = "<!doctype html><main>widget</main>";
constexpr std::string_view QUALITY =
    "<style nonce=\"__CORVANTA_STYLE_NONCE__\">a{}</style><p>quality</p>";
// The explicit length of 18 keeps the embedded NUL bytes, which converting the bare literal would
// cut off at the first NUL.
constexpr std::string_view PICTURE{"RIFF\0\0\0\0WEBPVP8L\xff\x00", 18};

// A small table shaped like the program's: pages, a style sheet, a picture with NUL bytes, a
// folder with its own index page, a page reached without its ".html", and a non-ASCII name.
AssetTable fixture_table() {
    return AssetTable(
        {
            {"/index.html", bytes_of(INDEX)},
            {"/quality.html", bytes_of(QUALITY)},
            {"/widget.css", bytes_of("main{}")},
            {"/widget.js", bytes_of("start();")},
            {"/fonts/OFL.txt", bytes_of("SIL Open Font License")},
            {"/fonts/rounded-bold.woff2", bytes_of("wOF2")},
            {"/gear/weapon/10.webp", bytes_of(PICTURE)},
            {"/docs/index.html", bytes_of("<p>docs</p>")},
            {"/about.html", bytes_of("<p>about</p>")},
            {"/caf\xc3\xa9.txt", bytes_of("cafe")},
            {"/\xef\xbf\xbd.txt", bytes_of("replacement")},
        },
        {"sha256-AAAA", "sha256-BBBB"}, {{"/index.html", {}}, {"/quality.html", {}}});
}

// Each call returns the next number starting at first, so the default yields 1, then 2. The
// counter lives inside the mutable lambda.
NonceSource counting_nonces(std::uint64_t first = 1) {
    return [n = first]() mutable { return n++; };
}

std::string body_text(const AssetResponse& r) {
    return std::string(r.body.begin(), r.body.end());
}

// A path that resolves to no key falls back to /index.html instead of failing, as long as the
// table holds that page. This covers a missing picture, different letter case and a doubled
// trailing slash.
TEST(AssetServer, ResolvesRequestPathsByTheServingRules) {
    const AssetTable table = fixture_table();
    struct Case {
        std::string_view path;
        std::string_view key;
    } cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"//", "/index.html"},
        {"/index.html", "/index.html"},
        {"/widget.css", "/widget.css"},
        {"/widget.css/", "/widget.css"},   // one trailing "/" is dropped
        {"/wid%67et.css", "/widget.css"},  // percent-decoded
        {"/gear/weapon/10.webp", "/gear/weapon/10.webp"},
        {"/gear/weapon/24900.webp", "/index.html"},  // a missing picture gets the widget page
        {"/Widget.css", "/index.html"},              // keys keep their letter case
        {"/WIDGET.CSS", "/index.html"},
        {"/about", "/about.html"},      // + ".html"
        {"/docs", "/docs/index.html"},  // + "/index.html"
        {"/docs/", "/docs/index.html"},
        {"/quality", "/quality.html"},
        {"/caf%C3%A9.txt", "/caf\xc3\xa9.txt"},
        {"/%FF.txt", "/\xef\xbf\xbd.txt"},  // a byte that is no UTF-8 becomes U+FFFD
        {"/fonts/OFL.txt", "/fonts/OFL.txt"},
        {"/fonts/OFL.txt//", "/index.html"},  // only one "/" is dropped
    };
    for (const Case& c : cases) {
        auto response = serve_asset(table, "default-src 'self'", c.path, counting_nonces());
        ASSERT_TRUE(response) << c.path;
        EXPECT_EQ(response->key, c.key) << c.path;
    }
}

// request_key only decodes and repairs and applies no fallback. A cut-short UTF-8 sequence becomes
// one U+FFFD, while an overlong form, a surrogate or a value above U+10FFFF has each of its bytes
// replaced.
TEST(AssetServer, RequestKeyDecodesPercentEscapesAndRepairsUtf8) {
    struct Case {
        std::string_view path;
        std::string_view key;
    } cases[] = {
        {"/a%zzb", "/a%zzb"},  // not an escape: kept
        {"/a%2", "/a%2"},      // cut short: kept
        {"/%41%42", "/AB"},
        {"/x%2Fy", "/x/y"},
        {"/%E2%82", "/\xef\xbf\xbd"},              // a cut sequence is one U+FFFD
        {"/%E2%82%AC", "/\xe2\x82\xac"},           // "€" whole
        {"/%C0%AF", "/\xef\xbf\xbd\xef\xbf\xbd"},  // an overlong form: each byte replaced
        {"/%ED%A0%80", "/\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
        {"/%F0%9F%90%9F", "/\xf0\x9f\x90\x9f"},
        {"/%F4%90%80%80", "/\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
        {"%2F", "/"},  // decoded after the trailing "/" rule: the key "/", then the fallbacks
    };
    for (const Case& c : cases) EXPECT_EQ(request_key(c.path), c.key) << c.path;
}

// Files that are not HTML come back byte for byte, typed by extension, with no policy.
TEST(AssetServer, ServesExactBytesWithTheirContentTypes) {
    const AssetTable table = fixture_table();
    struct Case {
        std::string_view path;
        std::string_view type;
    } cases[] = {
        {"/widget.css", "text/css"},
        {"/widget.js", "text/javascript"},
        {"/fonts/rounded-bold.woff2", "font/woff2"},
        {"/gear/weapon/10.webp", "image/webp"},
        {"/fonts/OFL.txt", "text/plain"},
    };
    for (const Case& c : cases) {
        auto response = serve_asset(table, "default-src 'self'", c.path, counting_nonces());
        ASSERT_TRUE(response);
        EXPECT_EQ(response->content_type, c.type) << c.path;
        EXPECT_FALSE(response->content_security_policy) << "no policy on " << c.path;
        auto stored = table.get(c.path);
        ASSERT_TRUE(stored);
        EXPECT_EQ(response->body, *stored) << c.path;
    }
    // Even with an empty base policy, the picture's bytes come back whole, NULs included.
    auto picture = serve_asset(table, "", "/gear/weapon/10.webp", counting_nonces());
    EXPECT_EQ(body_text(*picture), PICTURE);
}

// The last path names a missing picture, so the index page answers it and carries the HTML type
// and policy. The table's two hashes are appended to script-src in order.
TEST(AssetServer, EveryHtmlPageGetsThePolicyWithTheShellsTwoHashes) {
    const AssetTable table = fixture_table();
    for (std::string_view path : {"/", "/index.html", "/about", "/docs/", "/gear/king/99.webp"}) {
        auto response =
            serve_asset(table, "default-src 'self'; script-src 'self'", path, counting_nonces());
        ASSERT_TRUE(response);
        EXPECT_EQ(response->content_type, "text/html");
        ASSERT_TRUE(response->content_security_policy) << path;
        EXPECT_EQ(*response->content_security_policy,
                  "default-src 'self'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'")
            << path;
    }
}

// The index page holds no nonce placeholder, so nonce sources starting at 1 and at 100 give the
// same body and policy. style-src keeps 'unsafe-inline' and gains no nonce.
TEST(AssetServer, IndexPageIsTheSameAtEveryLoad) {
    const AssetTable table = fixture_table();
    const std::string policy = content_security_policy();
    auto first = serve_asset(table, policy, "/index.html", counting_nonces(1));
    auto second = serve_asset(table, policy, "/index.html", counting_nonces(100));
    EXPECT_EQ(body_text(*first), INDEX);
    EXPECT_EQ(first->body, second->body);
    EXPECT_EQ(first->content_security_policy, second->content_security_policy);
    EXPECT_NE(first->content_security_policy->find("style-src 'self' 'unsafe-inline'; "),
              std::string::npos);
}

// The quality page has one placeholder, so each load draws one number. The first load takes 7 and
// leaves next at 8, hence nonce is next - 1. That number must appear in the style tag and as
// 'nonce-7' in style-src, and three loads give three distinct pages and policies.
TEST(AssetServer, QualityPageGetsAFreshNonceAtEachLoad) {
    const AssetTable table = fixture_table();
    const std::string policy = content_security_policy();
    std::set<std::string> pages, policies;
    std::uint64_t next = 7;
    for (int load = 0; load < 3; ++load) {
        auto response = serve_asset(table, policy, "/quality.html", [&] { return next++; });
        const std::string nonce = std::to_string(next - 1);
        EXPECT_EQ(body_text(*response), "<style nonce=\"" + nonce + "\">a{}</style><p>quality</p>");
        EXPECT_NE(response->content_security_policy->find(
                      "style-src 'self' 'unsafe-inline' 'nonce-" + nonce + "'"),
                  std::string::npos)
            << *response->content_security_policy;
        pages.insert(body_text(*response));
        policies.insert(*response->content_security_policy);
    }
    EXPECT_EQ(pages.size(), 3u);
    EXPECT_EQ(policies.size(), 3u);
}

// Without /index.html there is no fallback: a missing path gets no response, while a stored file
// is still served.
TEST(AssetServer, NothingToServeWithoutAnIndexPage) {
    const AssetTable table({{"/widget.css", bytes_of("main{}")}}, {}, {});
    EXPECT_FALSE(serve_asset(table, "", "/missing.png", counting_nonces()));
    EXPECT_TRUE(serve_asset(table, "", "/widget.css", counting_nonces()));
}

}  // namespace
}  // namespace corvanta::context
