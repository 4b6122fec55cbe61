#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "core/result.h"
#include "core/strict_json.h"
#include "shell/clipboard.h"
#include "shell/icon.h"
#include "shell/menu.h"
#include "shell/page_window.h"
#include "shell/tray.h"

namespace corvanta::shell {

// The running program as every command and handler sees it.
//
// Window lookup, creation, menus, tray, URL opening and broadcast run on the UI thread; called from
// another thread they are carried there and wait. Shared state, paths, posting, tasks and exit are
// safe from any thread.
class Application {
public:
    virtual ~Application() = default;

    // --- windows
    virtual std::shared_ptr<PageWindow> window(std::string_view label) = 0;
    virtual Result<std::shared_ptr<PageWindow>> create_window(const WindowOptions& options) = 0;

    // --- menus and tray
    // Pops `menu` up at the pointer over `window`; choices reach the menu-event handler.
    virtual Status popup_menu(PageWindow& window, const Menu& menu) = 0;
    virtual Status create_tray_icon(const TrayIconOptions& options) = 0;
    // Whether the tray icon is in a tray now, where the user can click it: not before a tray has
    // taken it in, nor while no tray runs.
    virtual bool tray_icon_shown() = 0;
    virtual std::optional<Icon> default_icon() const = 0;

    // --- events to every page
    // `payload` is JSON text ("null" for none).
    virtual Status emit(std::string_view event, const std::string& payload) = 0;

    // --- the clipboard: one attempt to take it and offer `content` in all its forms; the program
    // keeps serving them until another owner takes the clipboard. Fails when it cannot be taken.
    virtual Status set_clipboard(ClipboardContent content) = 0;

    // --- the desktop's default handler for a URL; returns when its launcher has finished.
    virtual Status open_url(const std::string& url) = 0;

    // --- per-user folders
    virtual Result<std::filesystem::path> roaming_data_dir() const = 0;
    virtual Result<std::filesystem::path> local_data_dir() const = 0;
    // The user's temporary folder as the system names it, absolute.
    virtual Result<std::filesystem::path> temp_dir() const = 0;
    Result<std::filesystem::path> log_dir() const { return TRY(local_data_dir()) / "logs"; }

    // --- threads
    virtual bool on_ui_thread() const = 0;
    virtual void post_to_ui(std::function<void()> job) = 0;
    // Runs `job` on the task pool, where asynchronous commands start. A job there must not wait
    // for the network, files or picture work: it hands those to `spawn_blocking`, so the quick
    // steps of every command keep their threads. An exception that escapes a job of either pool is
    // caught there and its text written to standard error; the pool goes on. When the system
    // refuses the thread that a job needs, the job is dropped and the system's text returned: the
    // caller answers for it.
    [[nodiscard]] virtual Status spawn(std::function<void()> job) = 0;
    // Runs `job` on the pool for blocking work, which starts it at once however many jobs there
    // are still waiting for a host; refused as `spawn` is.
    [[nodiscard]] virtual Status spawn_blocking(std::function<void()> job) = 0;

    // Runs `job` on the UI thread and waits for its result (inline when already there).
    template <typename F>
    auto run_on_ui(F job) -> decltype(job()) {
        if (on_ui_thread()) return job();
        auto task = std::make_shared<std::packaged_task<decltype(job())()>>(std::move(job));
        auto result = task->get_future();
        post_to_ui([task] { (*task)(); });
        return result.get();
    }

    // --- the end: carried out by the event loop after the current handler returns.
    virtual void exit(int code) = 0;

    // --- shared state: one value per type, registered once.
    template <typename T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(m_state_mutex);
        return m_state.emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    template <typename T>
    std::shared_ptr<T> state() const {
        std::lock_guard lock(m_state_mutex);
        auto it = m_state.find(std::type_index(typeid(T)));
        return it == m_state.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex m_state_mutex;
    std::map<std::type_index, std::shared_ptr<void>> m_state;
};

}  // namespace corvanta::shell
