/*
 * Starts the program. run_app registers the command, setup, window and menu handlers on the shell
 * builder. It then builds the application context from the embedded assets on a separate thread
 * with an 8 MiB stack, builds the shell with that context and runs the shell's event loop. A
 * failure while building the context or the shell goes to fatal_report. After the loop, every
 * output stream is flushed and the process ends at once with the loop's exit code.
 */
#include "main/run_app.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "context/app_context.h"
#include "core/file_io.h"
#include "gtk/shell_builder.h"
#include "main/dispatch_command.h"
#include "main/event_handlers.h"
#include "main/setup_app.h"
#include "shell/fatal_report.h"
#include "update/busy.h"

namespace corvanta {

namespace {

using shell::fatal_report;

// 8 × 1024 × 1024 = 8,388,608 bytes, the stack size asked for the context thread.
constexpr std::size_t CONTEXT_THREAD_STACK = 8ULL * 1024 * 1024;

// Shared by build_context and its thread: the thread consumes assets and fills result, and the
// join makes result safe to read afterwards.
struct ContextJob {
    context::AssetTable assets;
    std::optional<context::AppContext> result;
};

// No exception may leave a pthread start routine, so each one becomes a fatal report, with a
// standard exception's text written to stderr first.
void* build_context_thread(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    try {
        job->result = context::build_app_context(std::move(job->assets));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        fatal_report("アプリケーションコンテキストの作成中に失敗しました");
    } catch (...) {
        fatal_report("アプリケーションコンテキストの作成中に失敗しました");
    }
    return nullptr;
}

// The context is assembled on a thread of its own with a generous stack, before the shell exists.
context::AppContext build_context(context::AssetTable assets) {
    // result starts empty so that, after the join, it shows whether the thread produced a context
    // at all.
    ContextJob job{std::move(assets), std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, CONTEXT_THREAD_STACK);
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, build_context_thread, &job);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        fatal_report(std::string("unable to create thread with 8MiB stack: ") + system_text(error));
    }
    // job lives on this stack frame, so the join must come before any return.
    pthread_join(thread, nullptr);
    // An empty result after the join is reported with the same text as a thrown failure.
    if (!job.result) fatal_report("アプリケーションコンテキストの作成中に失敗しました");
    return std::move(*job.result);
}

}  // namespace

void run_app() {
    shell::gtk::ShellBuilder builder;
    builder.manage(std::make_shared<Busy>());
    builder.on_command(dispatch_command);
    builder.on_setup(setup_app);
    builder.on_window_event(handle_window_event);
    builder.on_menu_event(
        [](shell::Application& app, const std::string& id) { handle_menu_event(app, id); });

    auto context = build_context(context::embedded_assets());

    auto shell = builder.build(std::move(context));
    if (!shell) fatal_report("Corvantaの起動に失敗しました: " + shell.error().text());

    const int code = (*shell)->run();
    // std::_Exit runs no exit-time flushing, so buffered output is written here first.
    std::fflush(nullptr);
    // Pool tasks still running are dropped with the process, as the web views' helper processes
    // are when their connection closes.
    std::_Exit(code);
}

}  // namespace corvanta
