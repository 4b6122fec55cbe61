/*
 * Serves the embedded files to the web views under the shell's own URL scheme.
 * register_asset_scheme gives WebKit a heap SchemeData that points at the asset table and the
 * policy. serve then handles each request: it asks serve_asset for the path, fails the request as
 * not found when nothing comes back, and otherwise streams the body with its content type and,
 * when there is one, its Content-Security-Policy header. page_uri builds the URLs under the scheme
 * and is_scheme_uri recognizes them.
 */
#include "gtk/scheme.h"

#include <libsoup/soup.h>

#include <cstring>
#include <map>

#include "context/asset_server.h"
#include "gtk/gobject_ptr.h"

namespace corvanta::shell::gtk {

namespace {

// Holds pointers, not copies, so the table and the policy must stay alive as long as the web
// context does.
struct SchemeData {
    const context::AssetTable* table;
    const std::string* policy;
};

#ifdef CORVANTA_TEST_SEAMS
std::map<std::string, int>& served_paths() {
    static std::map<std::string, int> served;
    return served;
}
#endif

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto* scheme = static_cast<const SchemeData*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
#ifdef CORVANTA_TEST_SEAMS
    // A request without a path is counted under the empty string.
    ++served_paths()[path ? path : ""];
#endif
    auto response = context::serve_asset(*scheme->table, *scheme->policy, path ? path : "",
                                         context::random_nonce);
    if (!response) {
        GErrorPtr error(
            g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not embedded: %s", path ? path : ""));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // The body moves to the heap so that the GBytes can point at its data without a copy; the free
    // function deletes the vector when the last reference to the bytes is dropped.
    auto* body = new std::vector<std::uint8_t>(std::move(response->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(),
        [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    // The length is read before this function drops its own reference; the stream keeps its own.
    const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
    g_bytes_unref(bytes);

    GObjectPtr<WebKitURISchemeResponse> answer(
        webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(answer.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(answer.get(), response->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", response->content_type.c_str());
    // Only responses for which serve_asset set a policy carry the header.
    if (response->content_security_policy) {
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    response->content_security_policy->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

}  // namespace

std::string page_uri(std::string_view page) {
    std::string uri = std::string(SCHEME) + "://localhost";
    if (!page.starts_with('/')) uri += '/';
    uri += page;
    return uri;
}

#ifdef CORVANTA_TEST_SEAMS
int times_served(const std::string& path) {
    auto it = served_paths().find(path);
    return it == served_paths().end() ? 0 : it->second;
}
#endif

bool is_scheme_uri(const char* uri) {
    const std::size_t n = std::strlen(SCHEME);
    return uri && std::strncmp(uri, SCHEME, n) == 0 && uri[n] == ':';
}

void register_asset_scheme(WebKitWebContext* web_context, const context::AssetTable& table,
                           const std::string& policy) {
    // WebKit calls the destroy function with this data when it drops the scheme.
    auto* data = new SchemeData{&table, &policy};
    webkit_web_context_register_uri_scheme(web_context, SCHEME, serve, data,
                                           [](gpointer p) { delete static_cast<SchemeData*>(p); });
}

}  // namespace corvanta::shell::gtk
