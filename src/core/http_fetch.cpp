#include "core/http_fetch.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <optional>

#include "core/ascii.h"
#include "core/ca_bundle.h"
#include "core/curl_library.h"
#include "core/utf8.h"

#ifdef CORVANTA_TEST_SEAMS
#include <cstdlib>

#include "core/read_file.h"
#endif

namespace corvanta {
namespace {

constexpr long MAX_REDIRECTS = 4;  // the fifth redirect answer in a row fails

// PEM certificates trusted besides the built-in roots: a test build lets the tests name a file of
// their own CA (CORVANTA_TEST_CA_FILE); a release build reads no variable at all.
std::string extra_trusted_certificates() {
#ifdef CORVANTA_TEST_SEAMS
    const char* path = std::getenv("CORVANTA_TEST_CA_FILE");
    if (path && *path) {
        auto text = read_file(path, STATE_FILE_LIMIT);
        if (text && *text) return std::move(**text);
    }
#endif
    return {};
}

struct Transfer {
    const CurlLibrary* lib = nullptr;
    CURL* curl = nullptr;
    std::uint64_t limit = 0;
    std::string body;
    bool over_limit = false;
    std::uint64_t received = 0;              // what had arrived when an over-long body was stopped
    std::optional<std::uint64_t> announced;  // the over-long body's length, when announced
    bool encoded = false;                    // the latest answer's body is compressed on the wire
    // Set once the headers of the answer that carries the body have arrived, so that a later
    // failure counts as a failed read of the body rather than of the request.
    bool in_body = false;
    // The Location of the latest answer, as the server wrote it; none when it had none.
    std::optional<std::string> location;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        t.location.reset();
        t.encoded = false;
    } else if (starts_with_ignoring_ascii_case(line, "content-encoding:")) {
        t.encoded = true;
    } else if (starts_with_ignoring_ascii_case(line, "location:")) {
        auto value = line.substr(9);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' ||
                                  value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        t.location = std::string(value);
    } else if (line == "\r\n" || line == "\n") {
        long status = 0;
        t.lib->curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
        const bool interim = status < 200;
        const bool followed = status >= 300 && status < 400 && t.location.has_value();
        if (!interim && !followed && status < 400) t.in_body = true;
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t.in_body = true;
    if (t.body.size() + n > t.limit) {
        // More than the limit has arrived: stop here, without keeping it.
        t.over_limit = true;
        t.received = t.body.size() + n;
        // A compressed body's announced length is that of its compressed bytes.
        curl_off_t announced = -1;
        t.lib->curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (announced >= 0 && !t.encoded) t.announced = static_cast<std::uint64_t>(announced);
        return CURL_WRITEFUNC_ERROR;
    }
    if (t.body.empty()) {
        // Growing by doubling would hold up to twice the body; an announced length within the
        // limit is room enough (a compressed answer announces less and grows from there).
        curl_off_t announced = -1;
        t.lib->curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (announced > 0 && static_cast<std::uint64_t>(announced) <= t.limit)
            t.body.reserve(static_cast<std::size_t>(announced));
    }
    t.body.append(data, n);
    return n;
}

// Where a redirect led: its Location resolved against the URL that answered with it.
std::string redirect_target(const CurlLibrary& curl, CURL* c, const std::string& location) {
    const char* answered = nullptr;
    curl.curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &answered);
    std::unique_ptr<CURLU, decltype(curl.curl_url_cleanup)> url(curl.curl_url(),
                                                                curl.curl_url_cleanup);
    char* resolved = nullptr;
    if (!url || !answered ||
        curl.curl_url_set(url.get(), CURLUPART_URL, answered, 0) != CURLUE_OK ||
        curl.curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK ||
        curl.curl_url_get(url.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK)
        return location;
    std::string target(resolved);
    curl.curl_free(resolved);
    return target;
}

// The server's bytes (a Location, a URL it led to) may be anything; a failure's texts go to the
// page and the log, so they are made valid UTF-8 as a whole.
std::unexpected<HttpFailure> failure(HttpFailure::Stage stage, std::string_view text,
                                     std::string_view url = {}, std::uint64_t received = 0,
                                     std::optional<std::uint64_t> announced = std::nullopt) {
    return std::unexpected(
        HttpFailure{stage, utf8_lossy(text), utf8_lossy(url), received, announced});
}

}  // namespace

std::expected<std::string, HttpFailure> http_get(const std::string& url,
                                                 std::string_view user_agent, std::uint64_t limit,
                                                 std::chrono::seconds timeout,
                                                 std::uint64_t expected) {
    using Stage = HttpFailure::Stage;
    const auto library = curl_library();
    if (!library) return failure(Stage::Request, library.error().text());
    const CurlLibrary& curl = **library;
    std::unique_ptr<CURL, decltype(curl.curl_easy_cleanup)> easy(curl.curl_easy_init(),
                                                                 curl.curl_easy_cleanup);
    if (!easy) return failure(Stage::Request, "curl_easy_init failed");
    CURL* c = easy.get();

    Transfer t;
    t.lib = &curl;
    t.curl = c;
    t.limit = limit;
    if (expected > 0 && expected <= limit) t.body.reserve(static_cast<std::size_t>(expected));
    char error_text[CURL_ERROR_SIZE] = {};

    // The roots travel as one blob; a test build may add its own CA behind them.
    std::string extra = extra_trusted_certificates();
    std::string combined;
    std::string_view roots = builtin_ca_bundle();
    if (!extra.empty()) {
        combined.reserve(roots.size() + extra.size() + 1);
        combined.append(roots).append("\n").append(extra);
        roots = combined;
    }
    curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};

    curl.curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl.curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl.curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl.curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    const std::string agent(user_agent);
    curl.curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    curl.curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl.curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A plain hop after an https start would let anyone on the path answer in its place.
    const bool secure = starts_with_ignoring_ascii_case(url, "https://");
    curl.curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl.curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl.curl_easy_setopt(c, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    // An empty proxy turns proxies off, the environment's proxy variables included.
    curl.curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl.curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    curl.curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl.curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl.curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl.curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl.curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl.curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count() * 1000));
    curl.curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl.curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl.curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl.curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

    const CURLcode code = curl.curl_easy_perform(c);
    if (t.over_limit) return failure(Stage::TooLong, OVER_LIMIT_TEXT, {}, t.received, t.announced);
    if (code != CURLE_OK) {
        std::string text = error_text[0] ? error_text : curl.curl_easy_strerror(code);
        if (code == CURLE_UNSUPPORTED_PROTOCOL && t.location) {
            // curl's own text does not say where the refused redirect led.
            text =
                fmt::format("{}: {}", REFUSED_REDIRECT_TEXT, redirect_target(curl, c, *t.location));
        }
        const Stage stage = t.in_body ? Stage::Body : Stage::Request;
        if (code == CURLE_HTTP_RETURNED_ERROR || code == CURLE_OPERATION_TIMEDOUT) {
            // curl's text gives the status or the time only, not where.
            const char* answered = nullptr;
            curl.curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &answered);
            return failure(stage, text, answered ? answered : url);
        }
        return failure(stage, text);
    }
    return std::move(t.body);
}

std::string HttpFailure::described() const {
    return url.empty() ? text : fmt::format("{} ({})", text, url);
}

}  // namespace corvanta
