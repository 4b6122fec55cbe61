#pragma once

// Test builds only (CORVANTA_TEST_SEAMS): when CORVANTA_TEST_CONTROL names a socket path, the shell
// listens there for end-to-end tests. Each request is one line of JSON,
//     {"window": "main", "script": "return await corvanta.invoke('settings', {})"}
// whose script runs as the body of an async function in that window's page; the answer is one
// line, {"ok": true, "value": <the JSON of the result>} or {"ok": false, "error": "<text>"}.
// The request {"labels": true} answers the text of every GTK label (menus, tooltips) with the
// number of its glyphs that Pango found in no font: [{"text", "unknown", "mapped"}, …].

namespace corvanta::shell::gtk {

class GtkApp;

void start_test_control(GtkApp& app);

}  // namespace corvanta::shell::gtk
