/*
 * Listens on the Unix socket named by CORVANTA_TEST_CONTROL and serves each accepted connection as
 * a heap-allocated Connection. That Connection reads one line, answers it with one JSON line, and
 * only then reads the next, so at most one request per connection is in flight. A request asks for
 * every GTK label, for times_served of a string, or runs a script in a named page window through
 * WebKit. The Connection deletes itself when a read returns no line.
 */
#include "gtk/test_control.h"

#include <gio/gunixsocketaddress.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/strict_json.h"
#include "gtk/gobject_ptr.h"
#include "gtk/gtk_app.h"
#include "gtk/gtk_page_window.h"
#include "gtk/scheme.h"

namespace corvanta::shell::gtk {

namespace {

// One test connection: reads a request line, answers it, reads the next.
struct Connection {
    GtkApp& app;
    GObjectPtr<GSocketConnection> socket;
    GObjectPtr<GDataInputStream> input;

    void read_next();
    void answer(const json::Value& reply);
    void handle(const std::string& line);
};

void Connection::read_next() {
    g_data_input_stream_read_line_async(
        input.get(), G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* connection = static_cast<Connection*>(data);
            gsize length = 0;
            GCharPtr line(g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result,
                                                               &length, nullptr));
            // No line means end of stream or a read error, since errors are not collected; either
            // way the connection frees itself and queues no further read.
            if (!line) {
                delete connection;  // closed by the test
                return;
            }
            connection->handle(line.get());
        },
        this);
}

void Connection::answer(const json::Value& reply) {
    const std::string text = reply.dump() + "\n";
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(socket.get()));
    // The write blocks until all is sent and its failure is ignored; the next read starts only
    // after the answer, so replies keep request order.
    g_output_stream_write_all(out, text.data(), text.size(), nullptr, nullptr, nullptr);
    read_next();
}

// Every label of every GTK window of the program (menus, their submenus, tooltips), with the number
// of its characters that no font on this machine could draw: what the user would see as boxes.
void collect_labels(GtkWidget* widget, json::Value& labels) {
    if (GTK_IS_LABEL(widget)) {
        GtkLabel* label = GTK_LABEL(widget);
        labels.push_back(
            {{"text", gtk_label_get_text(label)},
             {"unknown", pango_layout_get_unknown_glyphs_count(gtk_label_get_layout(label))},
             {"mapped", static_cast<bool>(gtk_widget_get_mapped(widget))}});
    }
    // gtk_container_forall also visits internal children, so labels inside menu items and other
    // composite widgets are reached too.
    if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer out) {
                collect_labels(child, *static_cast<json::Value*>(out));
            },
            &labels);
    }
}

json::Value all_labels() {
    json::Value labels = json::Value::array();
    // The windows in this list carry no references of their own, so only the list itself is freed.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next)
        collect_labels(GTK_WIDGET(item->data), labels);
    g_list_free(toplevels);
    return labels;
}

void Connection::handle(const std::string& line) {
    // A line that is not an object with a string script, unparseable text included, falls through
    // the checks below to the bad request answer.
    json::Value request = json::Value::parse(line, nullptr, false);
    if (request.is_object() && request.contains("labels") && request["labels"] == true) {
        answer({{"ok", true}, {"value", all_labels()}});
        return;
    }
    if (request.is_object() && request.contains("served") && request["served"].is_string()) {
        answer({{"ok", true}, {"value", times_served(request["served"].get<std::string>())}});
        return;
    }
    if (!request.is_object() || !request.contains("script") || !request["script"].is_string()) {
        answer({{"ok", false}, {"error", "bad request"}});
        return;
    }
    // Without a window key the main window is used; a window that is not a page window, or that
    // has no web view, is refused.
    const std::string label = request.value("window", "main");
    auto window = std::dynamic_pointer_cast<GtkPageWindow>(app.window(label));
    if (!window || !window->web_view()) {
        answer({{"ok", false}, {"error", "no window " + label}});
        return;
    }
    const std::string script = request["script"].get<std::string>();
    // The script runs as an async function body with no arguments; this Connection is passed as
    // user data and stays alive until the callback answers.
    webkit_web_view_call_async_javascript_function(
        window->web_view(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
        nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* connection = static_cast<Connection*>(data);
            GError* raw = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &raw);
            GErrorPtr error(raw);
            if (!value) {
                connection->answer({{"ok", false}, {"error", error ? error->message : "failed"}});
                return;
            }
            // An undefined result gives no text and so a null value; any other result is turned
            // into JSON text and parsed back.
            GCharPtr text(jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0));
            g_object_unref(value);
            json::Value parsed =
                text ? json::Value::parse(text.get(), nullptr, false) : json::Value();
            connection->answer({{"ok", true}, {"value", parsed}});
        },
        this);
}

gboolean on_incoming(GSocketService*, GSocketConnection* socket, GObject*, gpointer app) {
    // The socket is referenced so that the Connection owns it beyond this handler; returning TRUE
    // tells the service the connection is handled.
    auto* connection = new Connection{
        *static_cast<GtkApp*>(app),
        GObjectPtr<GSocketConnection>(G_SOCKET_CONNECTION(g_object_ref(socket))),
        GObjectPtr<GDataInputStream>(
            g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(socket))))};
    connection->read_next();
    return TRUE;
}

}  // namespace

void start_test_control(GtkApp& app) {
    const char* path = std::getenv("CORVANTA_TEST_CONTROL");
    if (!path || !*path) return;
    GSocketService* service = g_socket_service_new();
    GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(path));
    GError* raw = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address.get(),
                                       G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr,
                                       nullptr, &raw)) {
        GErrorPtr error(raw);
        // On failure the service is released and the shell runs without test control.
        std::fprintf(stderr, "corvanta: no test control at %s: %s\n", path, error->message);
        g_object_unref(service);
        return;
    }
    // The app is passed by address, so it must outlive the service.
    g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), &app);
    g_socket_service_start(service);
    // The service lives as long as the process.
}

}  // namespace corvanta::shell::gtk
