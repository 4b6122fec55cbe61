/*
 * Fixes the program's own content security policy and how secure_page rewrites a policy and its
 * page for serving. Script hashes go into script-src. Each style nonce placeholder in the HTML
 * gets its own nonce from the supplied source, plus a matching entry in style-src.
 */
#include "context/content_security_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvanta::context {
namespace {

TEST(ContentSecurityPolicy, ProgramPolicyAllowsOnlyEmbeddedFilesAndTheBridge) {
    EXPECT_EQ(content_security_policy(),
              "default-src 'self'; img-src 'self' data:; script-src 'self'; style-src 'self' "
              "'unsafe-inline'; font-src 'self'; connect-src ipc: ipc://localhost");
}

// A missing script-src is appended after the existing directives, with 'self' and the hashes. One
// that lacks 'self' gets it first. style-src is created only when a nonce needs it, and extra
// blanks and empty directives are dropped.
TEST(ContentSecurityPolicy, RewritesScriptAndStyleSources) {
    const std::vector<std::string> hashes{"sha256-one", "sha256-two"};
    struct Case {
        const char* what;
        std::string policy;
        std::string html;
        std::string want_policy;
        std::string want_html;
    } cases[] = {
        {"no placeholder: style-src unchanged",
         "script-src 'self'; style-src 'self' 'unsafe-inline'", "<p>x</p>",
         "script-src 'self' 'sha256-one' 'sha256-two'; style-src 'self' 'unsafe-inline'",
         "<p>x</p>"},
        {"'self' added when missing", "script-src https:", "",
         "script-src 'self' https: 'sha256-one' 'sha256-two'", ""},
        {"script-src added when absent", "default-src 'self'", "",
         "default-src 'self'; script-src 'self' 'sha256-one' 'sha256-two'", ""},
        {"one nonce per placeholder", "style-src 'self'",
         "<style nonce=\"__CORVANTA_STYLE_NONCE__\"></style><style "
         "nonce=\"__CORVANTA_STYLE_NONCE__\">",
         "style-src 'self' 'nonce-1' 'nonce-2'; script-src 'self' 'sha256-one' 'sha256-two'",
         "<style nonce=\"1\"></style><style nonce=\"2\">"},
        {"style-src added for a nonce", "script-src 'self'", "__CORVANTA_STYLE_NONCE__",
         "script-src 'self' 'sha256-one' 'sha256-two'; style-src 'nonce-1'", "1"},
        {"blanks and empty directives tidied", "  script-src   'self' ;; img-src  data: ", "",
         "script-src 'self' 'sha256-one' 'sha256-two'; img-src data:", ""},
    };
    for (const Case& c : cases) {
        // The counter restarts for each case, so nonces are numbered from 1.
        std::uint64_t next = 1;
        auto page = secure_page(c.policy, c.html, hashes, [&] { return next++; });
        EXPECT_EQ(page.policy, c.want_policy) << c.what;
        EXPECT_EQ(page.html, c.want_html) << c.what;
    }
}

TEST(ContentSecurityPolicy, RandomNoncesDiffer) {
    EXPECT_NE(random_nonce(), random_nonce());
}

}  // namespace
}  // namespace corvanta::context
