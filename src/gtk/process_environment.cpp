#include "gtk/process_environment.h"

#include <glib.h>

#include <vector>

#include "core/start_environment.h"

namespace corvanta::shell::gtk {

namespace {

// Where libglvnd looks for EGL vendors; a path that holds none leaves EGL without a driver.
constexpr const char* EGL_VENDOR_DIRS = "__EGL_VENDOR_LIBRARY_DIRS";
constexpr const char* EGL_VENDOR_FILES = "__EGL_VENDOR_LIBRARY_FILENAMES";
constexpr const char* NO_VENDORS = "/dev/null";

bool g_vendors_hidden = false;

// The variables set here, all of which were unset at start: a value of the user's own is kept.
std::vector<const char*> g_set_here;

void set_unless_given(const char* name, const char* value) {
    if (g_getenv(name)) return;
    g_setenv(name, value, TRUE);
    g_set_here.push_back(name);
}

}  // namespace

void prepare_process_environment() {
    remember_start_environment();
    // Nothing here draws with GTK's OpenGL support; without this, opening the display loads the
    // driver to choose a visual for it.
    set_unless_given("GDK_GL", "disable");
    // The web views never composite on the GPU, yet making the web context opens an EGL display in
    // this process, which loads the software renderer: some 25 MB and a few hundred milliseconds
    // of relocations for nothing. Without a vendor that display fails and the web context goes on
    // without it. A vendor setting of the user's own is left alone.
    if (!g_getenv(EGL_VENDOR_DIRS) && !g_getenv(EGL_VENDOR_FILES)) {
        set_unless_given(EGL_VENDOR_DIRS, NO_VENDORS);
        g_vendors_hidden = true;
    }
    // The pages run a few small scripts; the interpreter serves them, and the JIT's executable
    // memory and compiler threads cost more than they save (about 3 MB across the processes).
    set_unless_given("JSC_useJIT", "0");
}

void let_web_processes_load_gl() {
    // The web process cannot run without its EGL display, and it inherits this environment. This
    // process has chosen its vendors by now and keeps the empty choice.
    if (g_vendors_hidden) g_unsetenv(EGL_VENDOR_DIRS);
    g_vendors_hidden = false;
}

void use_start_environment(GAppLaunchContext* context) {
    for (const char* name : g_set_here) g_app_launch_context_unsetenv(context, name);
}

}  // namespace corvanta::shell::gtk
