// The reference for the start-up benchmark: a bare WebKitGTK window with the widget's settings
// (X11, no OpenGL in this process, ephemeral web context, no JIT, no GPU compositing) showing a
// small inline page of the widget's size and colours. tools/bench-startup compares the widget
// with it. Nothing of the widget is linked in.
//
//   bench_bare_webkit TITLE [--scripted]
//
// --scripted: the least that a page which talks to its program costs. The page has one line of
// script, which asks the program for its text over a script message handler with replies (as the
// widget's page API does) and shows it when the answer comes; nothing is drawn before.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char PAGE[] =
    "<!doctype html><html lang=\"ja\"><head><meta charset=\"utf-8\"><style>"
    "html,body{margin:0;height:100%;background:#292d30;color:#faf5ea;font:13px/1.2 sans-serif}"
    "p{margin:0;padding:6px 9px}</style></head><body>"
    "<p>アラマキ砦</p><p>03/15 01:00 → 03/15 09:00</p></body></html>";

static const char SCRIPTED_PAGE[] =
    "<!doctype html><html lang=\"ja\"><head><meta charset=\"utf-8\"><style>"
    "html,body{margin:0;height:100%;background:#292d30;color:#faf5ea;font:13px/1.2 sans-serif}"
    "p{margin:0;padding:6px 9px}</style></head><body><p></p><p></p><script>"
    "webkit.messageHandlers.bench.postMessage('text').then((t) => {"
    "const [a, b] = JSON.parse(t); const p = document.querySelectorAll('p');"
    "p[0].textContent = a; p[1].textContent = b; });"
    "</script></body></html>";

static gboolean on_message(WebKitUserContentManager* content, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
    (void)content;
    (void)data;
    JSCValue* text = jsc_value_new_string(jsc_value_get_context(message),
                                          "[\"アラマキ砦\",\"03/15 01:00 → 03/15 09:00\"]");
    webkit_script_message_reply_return_value(reply, text);
    g_object_unref(text);
    return TRUE;
}

int main(int argc, char** argv) {
    const char* title = argc > 1 ? argv[1] : "bare-webkit";
    const gboolean scripted = argc > 2 && g_str_equal(argv[2], "--scripted");
    gdk_set_allowed_backends("x11");
    g_setenv("GDK_GL", "disable", FALSE);
    g_setenv("JSC_useJIT", "0", FALSE);
    // As the widget does: no EGL vendor for this process while the web context is made, the
    // system's vendors again for the web process it starts.
    g_setenv("__EGL_VENDOR_LIBRARY_DIRS", "/dev/null", TRUE);
    gtk_init(&argc, &argv);

    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    g_unsetenv("__EGL_VENDOR_LIBRARY_DIRS");
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    webkit_web_context_set_spell_checking_enabled(context, FALSE);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_smooth_scrolling(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_mediasource(settings, FALSE);
    webkit_settings_set_enable_encrypted_media(settings, FALSE);
    webkit_settings_set_enable_html5_database(settings, FALSE);
    webkit_settings_set_enable_html5_local_storage(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_default_charset(settings, "utf-8");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), 244, 84);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    // The window's own background is the page's, as in the widget: what the probe of
    // tools/bench-startup takes for content is the page, not the theme's window colour.
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #292d30; }", -1, NULL);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (scripted) {
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench",
                                                                               NULL);
        g_signal_connect(content, "script-message-with-reply-received::bench",
                         G_CALLBACK(on_message), NULL);
    }
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                "user-content-manager", content, NULL));
    GdkRGBA background = {0x29 / 255.0, 0x2d / 255.0, 0x30 / 255.0, 1.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), scripted ? SCRIPTED_PAGE : PAGE, NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
