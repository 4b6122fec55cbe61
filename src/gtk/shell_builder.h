#pragma once

// How the program starts the GTK shell. This header names no GTK type, so src/main can include it.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "context/app_context.h"
#include "core/result.h"
#include "shell/application.h"
#include "shell/command_request.h"
#include "shell/window_event.h"

namespace corvanta::shell::gtk {

// The program's own pieces that the shell calls, each on the UI thread. Any of them may be empty.
struct ShellHandlers {
    // Every page command that is not one of the shell's own. Returns false when the name is none
    // of the program's; the request is then still unanswered and the shell fails it.
    std::function<bool(CommandRequest&)> command;
    // Called once at the first ready event, after the configured windows exist; an error ends the
    // program with exit code 101.
    std::function<Status(Application&)> setup;
    // Every window event; a close request goes ahead after the handler returns.
    std::function<void(PageWindow&, WindowEvent)> window_event;
    // The id of every chosen item of every menu (context menus and the tray menu alike).
    std::function<void(Application&, const std::string& menu_id)> menu_event;
};

// The built shell: GTK on X11, the web context with the scheme of the embedded files, the windows.
class Shell {
public:
    virtual ~Shell() = default;
    virtual Application& app() = 0;
    // Runs the event loop until the program asks to exit or its last window has closed; returns
    // the exit code. The first ready event creates the configured windows, hidden, then calls
    // the setup routine; a failure there writes a fatal report and ends the process with 101.
    virtual int run() = 0;
};

class ShellBuilder {
public:
    // Shared state, registered before the shell runs.
    template <typename T>
    ShellBuilder& manage(std::shared_ptr<T> value) {
        m_state.push_back([value](Application& app) { app.manage(value); });
        return *this;
    }
    ShellBuilder& on_command(std::function<bool(CommandRequest&)> handler);
    ShellBuilder& on_setup(std::function<Status(Application&)> setup);
    ShellBuilder& on_window_event(std::function<void(PageWindow&, WindowEvent)> handler);
    ShellBuilder& on_menu_event(std::function<void(Application&, const std::string&)> handler);

    // Starts GTK (X11 backend) and prepares the web context; fails when there is no display.
    Result<std::unique_ptr<Shell>> build(context::AppContext context);

private:
    ShellHandlers m_handlers;
    std::vector<std::function<void(Application&)>> m_state;
};

}  // namespace corvanta::shell::gtk
