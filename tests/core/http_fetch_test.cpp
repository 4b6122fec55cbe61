/*
 * Drives http_get against local TestServer instances, each set up from JSON routes that name a
 * status, body, repeated byte, gzip flag, headers or slow drip. Every fetch goes through get with
 * one agent, size limit and timeout. A test inspects either the body or the HttpFailure fields:
 * stage, text, url, received, announced and described(). server.requests() shows what actually
 * reached a server, so a test can prove that a refusal happened before any request was sent.
 */
#include "core/http_fetch.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

#include "support/test_server.h"

namespace corvanta {
namespace {

using corvanta::testing::ScopedEnv;
using corvanta::testing::TestCertificate;
using corvanta::testing::TestServer;
using json::Value;

// The size cases are built around this figure: exactly 1000 bytes passes, and 1001 fails.
constexpr std::uint64_t LIMIT = 1000;
constexpr std::string_view AGENT = "corvanta-test/1.0 (+https://example.org/)";
constexpr std::chrono::seconds TIMEOUT{12};

// Fixing agent, limit and timeout here keeps each test to a URL; the 12-second timeout is the one
// the slow test measures.
auto get(const std::string& url) {
    return http_get(url, AGENT, LIMIT, TIMEOUT);
}

enum class Encoding { identity, gzip };

// A route whose body is count copies of "a", optionally gzip-encoded; for example, repeat(3,
// Encoding::gzip) serves "aaa" compressed.
Value repeat(std::size_t count, Encoding encoding = Encoding::identity) {
    return {{"repeat", {{"byte", "a"}, {"count", count}}}, {"gzip", encoding == Encoding::gzip}};
}

TEST(HttpGet, LimitCountsDecodedBytes) {
    TestServer server({{"/exact", repeat(LIMIT)},
                       {"/over", repeat(LIMIT + 1)},
                       {"/far-over", repeat(10 * LIMIT)},
                       {"/empty", {{"body", ""}}},
                       {"/gzip-exact", repeat(LIMIT, Encoding::gzip)},
                       {"/gzip-over", repeat(LIMIT + 1, Encoding::gzip)},
                       {"/gzip-bomb", repeat(100 * LIMIT, Encoding::gzip)},
                       {"/unannounced",
                        {{"repeat", {{"byte", "a"}, {"count", 10 * LIMIT}}}, {"length", false}}}});
    struct Case {
        std::string_view path;
        std::optional<std::size_t> size;  // none: over the limit
        // Over the limit: the length the failure tells; none where the server announced none, or
        // the compressed one.
        std::optional<std::uint64_t> announced = std::nullopt;
    };
    // /gzip-bomb decodes to 100000 bytes from a small compressed body, so only counting after
    // decoding can catch it.
    const Case cases[] = {
        {"/exact", LIMIT},  {"/over", {}, LIMIT + 1}, {"/far-over", {}, 10 * LIMIT},
        {"/empty", 0},      {"/gzip-exact", LIMIT},   {"/gzip-over", {}},
        {"/gzip-bomb", {}}, {"/unannounced", {}},
    };
    for (const auto& c : cases) {
        auto body = get(server.url(c.path));
        if (c.size) {
            ASSERT_TRUE(body) << c.path << ": " << body.error().text;
            EXPECT_EQ(*body, std::string(*c.size, 'a')) << c.path;
        } else {
            ASSERT_FALSE(body) << c.path;
            EXPECT_EQ(body.error().stage, HttpFailure::Stage::TooLong) << c.path;
            EXPECT_EQ(body.error().text, "受信サイズが上限を超えました") << c.path;
            // Counted when reading stopped: past the limit, never the whole of a long body.
            EXPECT_GT(body.error().received, LIMIT) << c.path;
            // This bound constrains only /gzip-bomb, whose decoded body is exactly 100 * LIMIT;
            // every other long body is shorter, so it shows reading stopped early.
            EXPECT_LT(body.error().received, 100 * LIMIT) << c.path;
            EXPECT_EQ(body.error().announced, c.announced) << c.path;
        }
    }
    // The compressed bomb is far smaller than the limit on the wire.
    auto requests = server.requests();
    // One request per case: no fetch was retried or repeated.
    ASSERT_EQ(requests.size(), std::size(cases));
    for (const auto& r : requests) {
        EXPECT_EQ(r["headers"]["user-agent"], AGENT);
        // gzip is offered on every request, including those whose route serves the identity
        // encoding.
        EXPECT_EQ(r["headers"]["accept-encoding"], "gzip");
    }
}

TEST(HttpGet, ErrorStatusNamesUrlAndStatusWithoutReadingTheBody) {
    // The 404 body of 5000 bytes is over LIMIT, so reading it would produce the size failure that
    // the check on described() rules out.
    TestServer server(
        {{"/missing", {{"status", 404}, {"repeat", {{"byte", "a"}, {"count", 5000}}}}},
         {"/broken", {{"status", 500}, {"body", "oops"}}}});
    for (auto [path, status] : {std::pair{"/missing", "404"}, std::pair{"/broken", "500"}}) {
        auto body = get(server.url(path));
        ASSERT_FALSE(body) << path;
        EXPECT_EQ(body.error().url, server.url(path));
        const std::string described = body.error().described();
        EXPECT_TRUE(described.ends_with(fmt::format(" ({})", server.url(path)))) << described;
        EXPECT_NE(described.find(status), std::string::npos) << described;
        EXPECT_EQ(described.find("受信サイズ"), std::string::npos) << described;
    }
    // A separate fetch checks the stage, since the loop above looks only at URL and text.
    auto failure = get(server.url("/missing"));
    ASSERT_FALSE(failure);
    EXPECT_EQ(failure.error().stage, HttpFailure::Stage::Request);
}

TEST(HttpGet, FollowsFourRedirectsAndRefusesTheFifth) {
    Value routes = {{"/end", {{"body", "done"}}}};
    // /a4 -> /a3 -> ... -> /a1 -> /end is four redirects; /a5 adds a fifth.
    for (int i = 1; i <= 5; ++i) {
        // Route /a1 points at /end and every other /aN at /a(N-1), so /a3 goes through /a2 and /a1
        // to /end.
        std::string target = i == 1 ? "/end" : fmt::format("/a{}", i - 1);
        routes[fmt::format("/a{}", i)] = {{"status", 302}, {"headers", {{"Location", target}}}};
    }
    TestServer server(routes);
    auto four = get(server.url("/a4"));
    ASSERT_TRUE(four) << four.error().text;
    EXPECT_EQ(*four, "done");

    auto five = get(server.url("/a5"));
    ASSERT_FALSE(five);
    EXPECT_NE(five.error().text.find("redirect"), std::string::npos) << five.error().text;
    // The fifth redirect answer is not followed.
    auto requests = server.requests();
    // /a5 yields requests for /a5, /a4, /a3, /a2 and /a1; the answer from /a1 is the fifth
    // redirect, so /end is never requested.
    EXPECT_EQ(requests.back()["path"], "/a1");
}

TEST(HttpGet, IgnoresProxyVariables) {
    // A server with no routes that stands in as the proxy; any request routed through it would
    // appear in its requests().
    TestServer proxy(Value::object());
    TestServer server(Value{{"/ok", {{"body", "direct"}}}});
    ScopedEnv a("http_proxy", proxy.base());
    ScopedEnv b("https_proxy", proxy.base());
    ScopedEnv c("ALL_PROXY", proxy.base());
    // An empty no_proxy exempts no host, so only ignoring the variables can explain a direct
    // fetch.
    ScopedEnv d("no_proxy", "");
    auto body = get(server.url("/ok"));
    ASSERT_TRUE(body) << body.error().text;
    EXPECT_EQ(*body, "direct");
    EXPECT_TRUE(proxy.requests().empty());
}

TEST(HttpGet, TrustsOnlyBuiltInRootsAndTheTestCa) {
    TestCertificate certificate;
    TestServer server(Value{{"/ok", {{"body", "secret"}}}}, &certificate);
    {
        // Without the test CA the handshake fails, so the server sees no HTTP request at all.
        auto refused = get(server.url("/ok"));
        ASSERT_FALSE(refused);
        EXPECT_TRUE(server.requests().empty());
    }
    ScopedEnv ca("CORVANTA_TEST_CA_FILE", certificate.cert().string());
    auto accepted = get(server.url("/ok"));
    ASSERT_TRUE(accepted) << accepted.error().text;
    EXPECT_EQ(*accepted, "secret");
    // Verification goes by name too: the certificate is for 127.0.0.1, not for "localhost".
    auto other_name =
        get("https://localhost:" + server.base().substr(server.base().rfind(':') + 1) + "/ok");
    EXPECT_FALSE(other_name);
}

TEST(HttpGet, RefusesOtherProtocolsAndBadUrls) {
    // The cases are a file URL, another scheme, text that is not a URL, and a URL with no host.
    for (std::string url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "not a url", "http://"}) {
        auto body = get(url);
        ASSERT_FALSE(body) << url;
        EXPECT_FALSE(body.error().text.empty());
    }
    TestServer server(Value{
        {"/to-file", {{"status", 302}, {"headers", {{"Location", "file:///etc/hostname"}}}}}});
    // The scheme check also applies to a Location header, not only to the starting URL.
    EXPECT_FALSE(get(server.url("/to-file")));
}

// A plain hop after an https start would let anyone on the path answer in the server's place.
TEST(HttpGet, AnHttpsFetchFollowsRedirectsOnlyToHttps) {
    TestCertificate certificate;
    ScopedEnv ca("CORVANTA_TEST_CA_FILE", certificate.cert().string());
    TestServer plain(Value{{"/latest.json", {{"body", "an old manifest"}}}});
    const std::string downgrade = plain.url("/latest.json");
    TestServer secure(Value{{"/to-http", {{"status", 302}, {"headers", {{"Location", downgrade}}}}},
                            {"/to-https", {{"status", 301}, {"headers", {{"Location", "/end"}}}}},
                            {"/end", {{"body", "done"}}}},
                      &certificate);

    // An https start redirected to a plain http URL fails at the Request stage, with a text ending
    // in the refused target.
    auto refused = get(secure.url("/to-http"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().stage, HttpFailure::Stage::Request);
    EXPECT_EQ(refused.error().text, "転送先を拒否しました: " + downgrade);
    // The downgrade is refused before connecting: the plain server receives nothing.
    EXPECT_TRUE(plain.requests().empty());

    // The server's Location bytes reach the text as valid UTF-8: a Latin-1 byte becomes U+FFFD.
    TestServer latin1(
        Value{
            {"/to-http", {{"status", 302}, {"headers", {{"Location", downgrade + "?caf\u00e9"}}}}}},
        &certificate);
    auto latin1_refused = get(latin1.url("/to-http"));
    ASSERT_FALSE(latin1_refused);
    EXPECT_EQ(latin1_refused.error().text, "転送先を拒否しました: " + downgrade + "?caf\uFFFD");

    // A relative Location resolves against the https server, so the hop stays on https and is
    // followed.
    auto followed = get(secure.url("/to-https"));
    ASSERT_TRUE(followed) << followed.error().text;
    EXPECT_EQ(*followed, "done");

    // A fetch that starts on plain http may still go on to https (and to http).
    TestServer plain_start(
        Value{{"/to-https", {{"status", 302}, {"headers", {{"Location", secure.url("/end")}}}}},
              {"/to-http", {{"status", 302}, {"headers", {{"Location", downgrade}}}}}});
    auto upgraded = get(plain_start.url("/to-https"));
    ASSERT_TRUE(upgraded) << upgraded.error().text;
    EXPECT_EQ(*upgraded, "done");
    auto plain_hop = get(plain_start.url("/to-http"));
    ASSERT_TRUE(plain_hop) << plain_hop.error().text;
    EXPECT_EQ(*plain_hop, "an old manifest");
}

TEST(HttpGet, CorruptGzipFailsAsABodyRead) {
    // A body labelled gzip that is not gzip fails while decoding, so the stage is Body and not
    // Request.
    TestServer server(Value{
        {"/bad", {{"body", "not gzip at all"}, {"headers", {{"Content-Encoding", "gzip"}}}}}});
    auto r = get(server.url("/bad"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().stage, HttpFailure::Stage::Body);
    EXPECT_FALSE(r.error().text.empty());
}

// The one slow test: a body that keeps coming, a byte every half second, fails at 12 seconds.
TEST(HttpGetSlow, OverallTimeOutCoversTheBody) {
    // 60 bytes at half-second intervals take 30 seconds, well past the 12-second timeout, so the
    // fetch ends only if the timeout also covers reading the body.
    TestServer server(Value{{"/drip", {{"drip", {{"interval", 0.5}, {"count", 60}}}}}});
    const auto start = std::chrono::steady_clock::now();
    auto r = get(server.url("/drip"));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().stage, HttpFailure::Stage::Body);
    EXPECT_NE(r.error().text.find("timed out"), std::string::npos) << r.error().text;
    // Named like an error status: which URL did not answer in time.
    EXPECT_EQ(r.error().url, server.url("/drip"));
    // A little slack below 12 seconds allows for clock granularity, and the upper bound allows for
    // teardown.
    EXPECT_GE(seconds, 11.9);
    EXPECT_LT(seconds, 16.0);
}

}  // namespace
}  // namespace corvanta
