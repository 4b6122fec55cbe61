// The floor of the start-up benchmark: a bare GTK 3 window of the widget's size with one label,
// no web view. tools/bench-startup runs it beside the widget.
#include <gtk/gtk.h>

int main(int argc, char** argv) {
    const char* title = argc > 1 ? argv[1] : "bare-gtk";
    gdk_set_allowed_backends("x11");
    g_setenv("GDK_GL", "disable", FALSE);
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), 244, 84);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        css, "window { background-color: #292d30; } label { color: #faf5ea; }", -1, NULL);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_container_add(GTK_CONTAINER(window), gtk_label_new("アラマキ砦  03/15 01:00"));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
