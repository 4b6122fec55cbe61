/*
 * Receives each script message that a page window's web view posts, screens it, and routes it to
 * window queries, event subscriptions or the program's command handler. handle_page_message wraps
 * WebKit's reply in a shared PageReply, checks the page's URI against the shell scheme and the
 * permissions' window list, strips the window's bridge secret, parses the rest as JSON and
 * dispatches on its "kind" field. The first PageReply::send decides the answer and later ones are
 * ignored. Answers and the release of WebKit objects happen on the UI thread, whichever thread
 * answered.
 */
#include "gtk/page_bridge.h"

#include <fmt/format.h>

#include <atomic>
#include <map>
#include <optional>
#include <string_view>

#include "core/strict_json.h"
#include "core/utf8.h"
#include "gtk/gtk_app.h"
#include "gtk/gtk_page_window.h"
#include "gtk/scheme.h"

namespace corvanta::shell::gtk {

namespace {

using context::PageOperation;

// The way back to one page call. It may be answered from any thread; the answer reaches the web
// view on the UI thread. Dropping it unanswered lets WebKit settle the call with no value, which
// the page API turns into a failure.
class PageReply {
public:
    // Takes its own references on the JS context and the reply, so both stay valid after the
    // signal handler that delivered the message has returned.
    PageReply(GtkApp& app, JSCValue* message, WebKitScriptMessageReply* reply)
        : m_app(app),
          m_context(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))),
          m_reply(webkit_script_message_reply_ref(reply)) {}

    // The pointers are copied into the lambda because a posted release runs after this object is
    // gone; the references are dropped on the UI thread even when the last share dies elsewhere.
    ~PageReply() {
        JSCContext* context = m_context;
        WebKitScriptMessageReply* reply = m_reply;
        auto release = [context, reply] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        };
        if (m_app.on_ui_thread()) {
            release();
        } else {
            m_app.post_to_ui(release);
        }
    }

    PageReply(const PageReply&) = delete;
    PageReply& operator=(const PageReply&) = delete;

    // `answer` holds the JSON text of the value, or the error text.
    static void send(const std::shared_ptr<PageReply>& self, Result<std::string> answer) {
        // Only the first answer counts; for example, when a command handler answers and then
        // returns false, invoke's later "no command" answer is dropped here.
        if (self->m_answered.exchange(true)) return;
        // The lambda holds a share of the PageReply, keeping the context and reply alive until the
        // posted delivery runs.
        auto deliver = [self, answer = std::move(answer)] {
            if (answer) {
                // A success reaches the page as a JS string holding the JSON text, which the page
                // API parses itself.
                JSCValue* value = jsc_value_new_string(self->m_context, answer->c_str());
                webkit_script_message_reply_return_value(self->m_reply, value);
                g_object_unref(value);
            } else {
                // Error texts carry outside bytes (paths, server answers); the page takes UTF-8.
                webkit_script_message_reply_return_error_message(
                    self->m_reply, utf8_lossy(answer.error().text()).c_str());
            }
        };
        if (self->m_app.on_ui_thread()) {
            deliver();
        } else {
            self->m_app.post_to_ui(std::move(deliver));
        }
    }

private:
    GtkApp& m_app;
    JSCContext* m_context;
    WebKitScriptMessageReply* m_reply;
    std::atomic<bool> m_answered = false;
};

constexpr const char* NOT_TOP_FRAME_TEXT = "ページ本体以外からの呼び出しは受け付けません";

// The JSON text of a message that starts with the window's secret, which only the page API in the
// top frame holds; none for anything else (a subframe's message, or one that is no text).
std::optional<std::string_view> from_top_frame(const char* text, std::string_view secret) {
    // With no secret set, every message is refused rather than matching an empty prefix.
    if (!text || secret.empty()) return std::nullopt;
    const std::string_view message(text);
    if (message.size() < secret.size()) return std::nullopt;
    // Compared in full whatever differs, so the time taken tells a guesser nothing.
    unsigned char differs = 0;
    for (std::size_t i = 0; i < secret.size(); ++i)
        differs |= static_cast<unsigned char>(message[i] ^ secret[i]);
    if (differs != 0) return std::nullopt;
    // Returns what follows the secret: with secret "abc" and message "abc{...}", the body is
    // "{...}".
    return message.substr(secret.size());
}

std::string refused(std::string_view what) {
    return fmt::format("この操作はページに許可されていません: {}", what);
}

// Names must match exactly, case included; any other direction yields none and the caller fails
// the call.
std::optional<GdkWindowEdge> edge_of(std::string_view direction) {
    static const std::map<std::string_view, GdkWindowEdge> EDGES{
        {"North", GDK_WINDOW_EDGE_NORTH},
        {"South", GDK_WINDOW_EDGE_SOUTH},
        {"East", GDK_WINDOW_EDGE_EAST},
        {"West", GDK_WINDOW_EDGE_WEST},
        {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST},
        {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
        {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST},
        {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST},
    };
    auto it = EDGES.find(direction);
    if (it == EDGES.end()) return std::nullopt;
    return it->second;
}

// A missing key and a non-string value both give an empty string, so callers treat them the same
// way.
std::string text_field(const json::Value& message, const char* key) {
    auto it = message.find(key);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Each op runs only when its name matches and the permissions allow it for this window's label; an
// unknown op and a forbidden one both reach the same refusal at the end, so the page cannot tell
// them apart.
Result<std::string> window_operation(GtkPageWindow& window, const json::Value& message) {
    const auto& permissions = window.gtk_app().context().permissions;
    const std::string op = text_field(message, "op");
    const auto allowed = [&](PageOperation operation) {
        return permissions.allows(window.label(), operation);
    };
    if (op == "scaleFactor" && allowed(PageOperation::ScaleFactor)) {
        return json::dump_compact(json::Value(TRY(window.scale_factor())));
    }
    if (op == "innerSize" && allowed(PageOperation::InnerSize)) {
        const auto size = TRY(window.inner_size());
        return json::dump_compact(json::Value{{"width", size.width}, {"height", size.height}});
    }
    if (op == "startDragging" && allowed(PageOperation::StartDragging)) {
        TRY(window.start_move_drag());
        return "null";
    }
    if (op == "startResizeDragging" && allowed(PageOperation::StartResizeDragging)) {
        const std::string direction = text_field(message, "direction");
        auto edge = edge_of(direction);
        if (!edge) return fail(fmt::format("リサイズの向きが不正です: {}", direction));
        TRY(window.start_resize_drag(*edge));
        return "null";
    }
    return fail(refused(fmt::format("window.{}", op)));
}

// `operation` is PageOperation::Listen or PageOperation::Unlisten.
Result<std::string> subscription(GtkPageWindow& window, const json::Value& message,
                                 PageOperation operation) {
    const bool listen = operation == PageOperation::Listen;
    if (!window.gtk_app().context().permissions.allows(window.label(), operation)) {
        return fail(refused(listen ? "listen" : "unlisten"));
    }
    const std::string event = text_field(message, "event");
    // The permission check comes first, so a window without the right is refused before the event
    // name is looked at.
    if (event.empty()) return fail("イベント名がありません");
    if (listen) {
        window.subscribe(event);
    } else {
        window.unsubscribe(event);
    }
    return "null";
}

void invoke(GtkPageWindow& window, const json::Value& message, std::shared_ptr<PageReply> reply) {
    const auto& handler = window.gtk_app().handlers().command;
    CommandRequest request;
    request.name = text_field(message, "command");
    // Whether or not "args" is given, request.args must end up a JSON object, or the call fails
    // before any handler sees it.
    if (auto args = message.find("args"); args != message.end()) request.args = *args;
    if (!request.args.is_object()) {
        PageReply::send(reply, fail(fmt::format("コマンド {} の引数がオブジェクトではありません",
                                                request.name)));
        return;
    }
    // shared_from_this requires that the window is owned by a std::shared_ptr.
    request.window = window.shared_from_this();
    // The closure keeps a share of the PageReply, so the handler may answer later and from any
    // thread.
    request.reply = [reply](Result<JsonText> answer) { PageReply::send(reply, std::move(answer)); };
    // A missing handler, or one that returns false, gets a "no command" error unless it has
    // already answered.
    if (!handler || !handler(request)) {
        PageReply::send(reply, fail(fmt::format("コマンドがありません: {}", request.name)));
    }
}

}  // namespace

void handle_page_message(GtkPageWindow& window, JSCValue* message,
                         WebKitScriptMessageReply* reply) {
    // Created before any check, so every refusal below has a way to answer and the page is never
    // left without a reply.
    auto answer = std::make_shared<PageReply>(window.gtk_app(), message, reply);

    // Only our own pages in the windows that the permissions name reach the program at all.
    const char* uri = webkit_web_view_get_uri(window.web_view());
    const auto& windows = window.gtk_app().context().permissions.windows;
    if (!is_scheme_uri(uri) || std::ranges::find(windows, window.label()) == windows.end()) {
        PageReply::send(answer, fail(refused(uri ? uri : "")));
        return;
    }

    // A message that is not a string gives a null text, which from_top_frame refuses.
    GCharPtr text(jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr);
    auto body = from_top_frame(text.get(), window.bridge_secret());
    if (!body) {
        PageReply::send(answer, fail(NOT_TOP_FRAME_TEXT));
        return;
    }

    json::Value parsed;
    std::string unreadable;
    auto read = json::parse_last_wins(*body);  // a key given twice: the last one
    if (read) {
        parsed = std::move(*read);
    } else {
        unreadable = ": " + read.error().text();
    }
    // A body that fails to parse leaves `parsed` as its default and adds the parser's error text;
    // a body that parses to an array or a number is refused without that text.
    if (!parsed.is_object()) {
        PageReply::send(answer, fail("ページからの呼び出しが読めません" + unreadable));
        return;
    }

    const std::string kind = text_field(parsed, "kind");
    // An unknown or missing kind is refused, with the kind's text as the refused operation.
    if (kind == "invoke") {
        invoke(window, parsed, answer);
    } else if (kind == "listen" || kind == "unlisten") {
        const auto operation = kind == "listen" ? PageOperation::Listen : PageOperation::Unlisten;
        PageReply::send(answer, subscription(window, parsed, operation));
    } else if (kind == "window") {
        PageReply::send(answer, window_operation(window, parsed));
    } else {
        PageReply::send(answer, fail(refused(kind)));
    }
}

}  // namespace corvanta::shell::gtk
