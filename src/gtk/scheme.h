#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace corvanta::context {
class AssetTable;
}

namespace corvanta::shell::gtk {

// The scheme under which the embedded files are served; pages live at corvanta://localhost/…
inline constexpr const char* SCHEME = "corvanta";

// The URL of an embedded page by its request path ("/index.html").
std::string page_uri(std::string_view page);

// True for a URL of the shell's own scheme.
bool is_scheme_uri(const char* uri);

// Serves the table under the scheme on `web_context`, with `policy` on every HTML page.
// The table and the policy must outlive the web context.
void register_asset_scheme(WebKitWebContext* web_context, const context::AssetTable& table,
                           const std::string& policy);

#ifdef CORVANTA_TEST_SEAMS
// How often the web views have asked for `path` so far (UI thread only): the tests see whether
// a page took a file from the web view's memory or from the program.
int times_served(const std::string& path);
#endif

}  // namespace corvanta::shell::gtk
