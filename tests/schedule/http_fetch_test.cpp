/*
 * Exercises fetch_bytes and http_get against a local TestServer whose routes are JSON descriptions
 * of responses: a fixed body, a repeated byte, gzip, a status, headers or a slow drip. Each test
 * builds a server, fetches through the public calls, and then checks both the returned value or
 * error and the requests the server recorded, read back through requests(). ScopedEnv values put
 * variables into the environment for the fetch to see, here a test CA file and proxy settings. The
 * checks cover the byte limit after decompression, error texts and failure stages, the redirect
 * count and scheme rules, proxy and certificate handling, and the overall timeout.
 */
#include "schedule/http_fetch.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

#include "test_server.h"

namespace corvanta::schedule {
namespace {

using corvanta::testing::ScopedEnv;
using corvanta::testing::TestCertificate;
using corvanta::testing::TestServer;
using json::Value;

// A small limit lets bodies at, just over and far over it be served cheaply; 1000 bytes of 'a' is
// the largest body that must pass.
constexpr std::uint64_t LIMIT = 1000;

// Whether repeat() asks the server to gzip the body on the wire.
enum class Encoding { identity, gzip };

// Builds a route serving count copies of the byte 'a', gzip-encoded when asked, so the expected
// decoded body is always std::string(count, 'a').
Value repeat(std::size_t count, Encoding encoding = Encoding::identity) {
    return {{"repeat", {{"byte", "a"}, {"count", count}}}, {"gzip", encoding == Encoding::gzip}};
}

// The expected header is built from PRODUCT_VERSION, so the version in the product token follows
// the build.
TEST(FetchBytes, UserAgentNamesVersionAndProjectPage) {
    EXPECT_EQ(USER_AGENT,
              fmt::format("Corvanta/{} (+https://corvanta.github.io/)", PRODUCT_VERSION));
}

// The limit is inclusive and applies to decoded bytes: LIMIT passes and LIMIT + 1 fails, the same
// for plain and gzip bodies.
TEST(FetchBytes, LimitCountsDecodedBytes) {
    TestServer server({{"/exact", repeat(LIMIT)},
                       {"/over", repeat(LIMIT + 1)},
                       {"/far-over", repeat(10 * LIMIT)},
                       {"/empty", {{"body", ""}}},
                       {"/gzip-exact", repeat(LIMIT, Encoding::gzip)},
                       {"/gzip-over", repeat(LIMIT + 1, Encoding::gzip)},
                       {"/gzip-bomb", repeat(100 * LIMIT, Encoding::gzip)}});
    // An empty size means the fetch must fail with the over-limit text; otherwise the body must be
    // exactly that many 'a' bytes.
    struct Case {
        std::string_view path;
        std::optional<std::size_t> size;  // none: over the limit
    };
    // /gzip-bomb decodes to 100000 bytes, 100 times the limit, so only a check on the decoded size
    // can stop it.
    const Case cases[] = {
        {"/exact", LIMIT},      {"/over", {}},      {"/far-over", {}},  {"/empty", 0},
        {"/gzip-exact", LIMIT}, {"/gzip-over", {}}, {"/gzip-bomb", {}},
    };
    for (const auto& c : cases) {
        auto body = fetch_bytes(server.url(c.path), LIMIT);
        if (c.size) {
            // ASSERT ends the test on failure, because dereferencing body on the next line would
            // be invalid.
            ASSERT_TRUE(body) << c.path << ": " << body.error();
            EXPECT_EQ(*body, std::string(*c.size, 'a')) << c.path;
        } else {
            ASSERT_FALSE(body) << c.path;
            EXPECT_EQ(body.error(), "受信サイズが上限を超えました") << c.path;
        }
    }
    // The compressed bomb is far smaller than the limit on the wire.
    auto requests = server.requests();
    // Exactly one request per case, so no fetch was retried or repeated after hitting the limit.
    ASSERT_EQ(requests.size(), std::size(cases));
    for (const auto& r : requests) {
        EXPECT_EQ(r["headers"]["user-agent"], USER_AGENT);
        // Every request advertised gzip, which is what lets the server send the compressed routes
        // at all.
        EXPECT_EQ(r["headers"]["accept-encoding"], "gzip");
    }
}

// The 404 carries 5000 bytes, five times the limit; the error must not carry the over-limit text,
// which shows the status is reported before the body is counted.
TEST(FetchBytes, ErrorStatusNamesUrlAndStatusWithoutReadingTheBody) {
    TestServer server(
        {{"/missing", {{"status", 404}, {"repeat", {{"byte", "a"}, {"count", 5000}}}}},
         {"/broken", {{"status", 500}, {"body", "oops"}}}});
    for (auto [path, status] : {std::pair{"/missing", "404"}, std::pair{"/broken", "500"}}) {
        auto body = fetch_bytes(server.url(path), LIMIT);
        ASSERT_FALSE(body) << path;
        EXPECT_NE(body.error().find(server.url(path)), std::string::npos) << body.error();
        EXPECT_NE(body.error().find(status), std::string::npos) << body.error();
        EXPECT_EQ(body.error().find("受信サイズ"), std::string::npos) << body.error();
    }
    // http_get exposes the failure stage that fetch_bytes reduces to text; a bad status counts as
    // the Request stage, not Body.
    auto failure = http_get(server.url("/missing"), LIMIT, FETCH_TIMEOUT);
    ASSERT_FALSE(failure);
    EXPECT_EQ(failure.error().stage, HttpFailure::Stage::Request);
}

// Four redirects are followed; the fifth Location answer ends the fetch with an error that
// mentions redirect.
TEST(FetchBytes, FollowsFourRedirectsAndRefusesTheFifth) {
    Value routes = {{"/end", {{"body", "done"}}}};
    // /a4 -> /a3 -> ... -> /a1 -> /end is four redirects; /a5 adds a fifth.
    for (int i = 1; i <= 5; ++i) {
        // /a1 points at /end and every other /aN points one step lower.
        std::string target = i == 1 ? "/end" : fmt::format("/a{}", i - 1);
        routes[fmt::format("/a{}", i)] = {{"status", 302}, {"headers", {{"Location", target}}}};
    }
    TestServer server(routes);
    auto four = fetch_bytes(server.url("/a4"), LIMIT);
    ASSERT_TRUE(four) << four.error();
    EXPECT_EQ(*four, "done");

    auto five = fetch_bytes(server.url("/a5"), LIMIT);
    ASSERT_FALSE(five);
    EXPECT_NE(five.error().find("redirect"), std::string::npos) << five.error();
    // The fifth redirect answer is not followed.
    auto requests = server.requests();
    // Fetching /a5 requests /a5, /a4, /a3, /a2 and /a1; /a1 answers with the fifth redirect, so
    // /end is never requested.
    EXPECT_EQ(requests.back()["path"], "/a1");
}

TEST(FetchBytes, IgnoresProxyVariables) {
    // An empty route table: the proxy server only records whether anything was sent to it.
    TestServer proxy(Value::object());
    TestServer server(Value{{"/ok", {{"body", "direct"}}}});
    ScopedEnv a("http_proxy", proxy.base());
    ScopedEnv b("https_proxy", proxy.base());
    ScopedEnv c("ALL_PROXY", proxy.base());
    // An empty no_proxy leaves no exemption that could explain a direct connection.
    ScopedEnv d("no_proxy", "");
    auto body = fetch_bytes(server.url("/ok"), LIMIT);
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(*body, "direct");
    // The direct server answered and the proxy saw nothing, so the proxy variables had no effect.
    EXPECT_TRUE(proxy.requests().empty());
}

TEST(FetchBytes, TrustsOnlyBuiltInRootsAndTheTestCa) {
    TestCertificate certificate;
    TestServer server(Value{{"/ok", {{"body", "secret"}}}}, &certificate);
    {
        auto refused = fetch_bytes(server.url("/ok"), LIMIT);
        ASSERT_FALSE(refused);
        // No request was recorded, so the refusal came during the TLS handshake, before any HTTP
        // was sent.
        EXPECT_TRUE(server.requests().empty());
    }
    ScopedEnv ca("CORVANTA_TEST_CA_FILE", certificate.cert().string());
    auto accepted = fetch_bytes(server.url("/ok"), LIMIT);
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_EQ(*accepted, "secret");
    // Verification goes by name too: the certificate is for 127.0.0.1, not for "localhost".
    auto other_name = fetch_bytes(
        "https://localhost:" + server.base().substr(server.base().rfind(':') + 1) + "/ok", LIMIT);
    EXPECT_FALSE(other_name);
}

// Covers other schemes, text that is no URL, and a URL with no host; each must fail with a
// non-empty error text.
TEST(FetchBytes, RefusesOtherProtocolsAndBadUrls) {
    for (std::string url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "not a url", "http://"}) {
        auto body = fetch_bytes(url, LIMIT);
        ASSERT_FALSE(body) << url;
        EXPECT_FALSE(body.error().empty());
    }
    TestServer server(Value{
        {"/to-file", {{"status", 302}, {"headers", {{"Location", "file:///etc/hostname"}}}}}});
    EXPECT_FALSE(fetch_bytes(server.url("/to-file"), LIMIT));
}

// A plain hop after an https start would let anyone on the path answer in the server's place.
TEST(FetchBytes, AnHttpsFetchFollowsRedirectsOnlyToHttps) {
    TestCertificate certificate;
    ScopedEnv ca("CORVANTA_TEST_CA_FILE", certificate.cert().string());
    TestServer plain(Value{{"/latest.json", {{"body", "an old manifest"}}}});
    const std::string downgrade = plain.url("/latest.json");
    TestServer secure(Value{{"/to-http", {{"status", 302}, {"headers", {{"Location", downgrade}}}}},
                            {"/to-https", {{"status", 301}, {"headers", {{"Location", "/end"}}}}},
                            {"/end", {{"body", "done"}}}},
                      &certificate);

    // The https start redirects to a plain-http URL; the refusal is a Request-stage failure whose
    // text is the refusal prefix followed by the target.
    auto refused = http_get(secure.url("/to-http"), LIMIT, FETCH_TIMEOUT);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().stage, HttpFailure::Stage::Request);
    EXPECT_EQ(refused.error().text, "転送先を拒否しました: " + downgrade);
    // The plain server saw no request, so the downgrade was refused before connecting.
    EXPECT_TRUE(plain.requests().empty());

    // The server's Location bytes reach the text as valid UTF-8: a Latin-1 byte becomes U+FFFD.
    TestServer latin1(
        Value{
            {"/to-http", {{"status", 302}, {"headers", {{"Location", downgrade + "?caf\u00e9"}}}}}},
        &certificate);
    auto latin1_refused = http_get(latin1.url("/to-http"), LIMIT, FETCH_TIMEOUT);
    ASSERT_FALSE(latin1_refused);
    EXPECT_EQ(latin1_refused.error().text, "転送先を拒否しました: " + downgrade + "?caf\uFFFD");

    // /to-https answers 301 with a relative Location, resolved against the https origin, so the
    // hop stays on https and is followed.
    auto followed = fetch_bytes(secure.url("/to-https"), LIMIT);
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_EQ(*followed, "done");

    // A fetch that starts on plain http may still go on to https (and to http).
    TestServer plain_start(
        Value{{"/to-https", {{"status", 302}, {"headers", {{"Location", secure.url("/end")}}}}},
              {"/to-http", {{"status", 302}, {"headers", {{"Location", downgrade}}}}}});
    // This hop crosses from the plain server to the secure one, so it also relies on the test CA
    // set above.
    auto upgraded = fetch_bytes(plain_start.url("/to-https"), LIMIT);
    ASSERT_TRUE(upgraded) << upgraded.error();
    EXPECT_EQ(*upgraded, "done");
    auto plain_hop = fetch_bytes(plain_start.url("/to-http"), LIMIT);
    ASSERT_TRUE(plain_hop) << plain_hop.error();
    EXPECT_EQ(*plain_hop, "an old manifest");
}

// Content-Encoding gzip with a body that is not gzip fails while decoding, which http_get reports
// as the Body stage rather than Request.
TEST(FetchBytes, CorruptGzipFailsAsABodyRead) {
    TestServer server(Value{
        {"/bad", {{"body", "not gzip at all"}, {"headers", {{"Content-Encoding", "gzip"}}}}}});
    auto r = http_get(server.url("/bad"), LIMIT, FETCH_TIMEOUT);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().stage, HttpFailure::Stage::Body);
    EXPECT_FALSE(r.error().text.empty());
}

// The one slow test: a body that keeps coming, a byte every half second, fails at 12 seconds.
TEST(FetchBytesSlow, OverallTimeOutCoversTheBody) {
    // 60 bytes at 0.5 s apart would take about 30 s, well past the timeout, so only the overall
    // deadline can end the read.
    TestServer server(Value{{"/drip", {{"drip", {{"interval", 0.5}, {"count", 60}}}}}});
    const auto start = std::chrono::steady_clock::now();
    auto r = http_get(server.url("/drip"), LIMIT, FETCH_TIMEOUT);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().stage, HttpFailure::Stage::Body);
    EXPECT_NE(r.error().text.find("timed out"), std::string::npos) << r.error().text;
    // The bounds bracket the 12-second timeout: the lower one shows the timer was not cut short,
    // the upper one leaves slack for a loaded machine.
    EXPECT_GE(seconds, 11.9);
    EXPECT_LT(seconds, 16.0);
}

}  // namespace
}  // namespace corvanta::schedule
