#include "main/dispatch_command.h"

#include <fmt/format.h>

#include <array>
#include <functional>
#include <variant>

#include "capture/area.h"
#include "capture/copy_image.h"
#include "main/command_args.h"
#include "schedule/gear_image.h"
#include "schedule/records.h"
#include "schedule/schedule_refresh.h"
#include "shell/application.h"
#include "shell/page_window.h"
#include "update/update_scheduling.h"
#include "window/menus.h"
#include "window/quality_window.h"
#include "window/settings.h"
#include "window/shared_settings.h"

namespace corvanta {

namespace {

using shell::CommandRequest;
using shell::JsonText;

shell::Application& app_of(CommandRequest& request) {
    return request.window->app();
}

// --- synchronous commands: `app` from the calling window, answered at once on the UI thread

Result<JsonText> run_settings(CommandRequest& request) {
    return settings_to_json(current_settings(app_of(request)));
}

Result<JsonText> run_set_quality(CommandRequest& request) {
    const auto value = TRY(read_byte_arg(request.args, "value", "set_quality"));
    return std::to_string(TRY(set_quality(app_of(request), value)));
}

Result<JsonText> run_check_update(CommandRequest& request) {
    update::start_update_check(app_of(request), update::CheckKind::IfDue);
    return "null";
}

Result<JsonText> run_close_quality(CommandRequest& request) {
    close_quality(app_of(request));
    return "null";
}

Result<JsonText> run_cached_schedule(CommandRequest& request) {
    auto snapshot = schedule::cached_schedule(app_of(request));
    return snapshot ? schedule::serialize_snapshot(*snapshot) : "null";
}

// --- asynchronous commands: each runs as one task on the task pool and reads its own arguments
// there. A task never waits for the network, files or picture work: it ends with the answer, or
// with the slow rest, which the blocking pool runs and whose result is the answer.

using SlowRest = std::function<Result<JsonText>()>;
using TaskEnd = std::variant<JsonText, SlowRest>;

Result<TaskEnd> run_copy_image(CommandRequest& request) {
    std::optional<capture::Area> area;  // none: the whole widget
    if (const json::Value* value = optional_arg(request.args, "area")) {
        auto read = capture::read_area(*value);
        if (!read) return fail(argument_error("area", "copy_image", read.error().text()));
        area = *read;
    }
    auto name = TRY(read_text_arg(request.args, "name", "copy_image"));
    auto rest = capture::copy_image(request.window, area, std::move(name));
    return SlowRest([rest = std::move(rest)]() -> Result<JsonText> {
        TRY(rest());
        return "null";
    });
}

Result<TaskEnd> run_context_menu(CommandRequest& request) {
    TRY(popup_context_menu(*request.window));
    return JsonText("null");
}

Result<TaskEnd> run_gear_image(CommandRequest& request) {
    auto url = TRY(read_text_arg(request.args, "url", "gear_image"));
    return SlowRest([&app = app_of(request), url = std::move(url)]() -> Result<JsonText> {
        return json::dump_compact(json::Value(TRY(schedule::gear_image(app, url))));
    });
}

Result<TaskEnd> run_refresh_schedule(CommandRequest& request) {
    return SlowRest([&app = app_of(request)]() -> Result<JsonText> {
        return schedule::serialize_snapshot(TRY(schedule::refresh_schedule(app)));
    });
}

struct CommandEntry {
    std::string_view name;
    Result<JsonText> (*run)(CommandRequest&);   // synchronous: the whole command
    Result<TaskEnd> (*start)(CommandRequest&);  // asynchronous: its task
};

constexpr std::array<CommandEntry, 9> COMMANDS{{
    {"settings", run_settings, nullptr},
    {"set_quality", run_set_quality, nullptr},
    {"check_update", run_check_update, nullptr},
    {"close_quality", run_close_quality, nullptr},
    {"cached_schedule", run_cached_schedule, nullptr},
    {"copy_image", nullptr, run_copy_image},
    {"context_menu", nullptr, run_context_menu},
    {"gear_image", nullptr, run_gear_image},
    {"refresh_schedule", nullptr, run_refresh_schedule},
}};

const CommandEntry* find_command(std::string_view name) {
    for (const CommandEntry& entry : COMMANDS) {
        if (entry.name.size() == name.size() && entry.name == name) return &entry;
    }
    return nullptr;
}

// A step that throws is answered with the exception's text, like any other failure.
template <typename Step>
auto guarded(const CommandEntry& entry, Step step) -> decltype(step()) {
    return failing_on_throw(step, fmt::format("{} が失敗しました", entry.name));
}

// The task of an asynchronous command, on the task pool.
void run_task(const CommandEntry& entry, CommandRequest& task) {
    auto end = guarded(entry, [&] { return entry.start(task); });
    if (!end) return task.reply(fail(end.error()));
    if (auto* answer = std::get_if<JsonText>(&*end)) return task.reply(std::move(*answer));
    // The reply is copied, not moved: a job whose thread is refused is dropped with its copy.
    auto started = app_of(task).spawn_blocking(
        [&entry, reply = task.reply, rest = std::get<SlowRest>(std::move(*end))] {
            reply(guarded(entry, rest));
        });
    if (!started) task.reply(fail(started.error()));
}

}  // namespace

bool dispatch_command(CommandRequest& request) {
    const CommandEntry* entry = find_command(request.name);
    if (!entry) return false;
    if (!request.window) {
        request.reply(fail(fmt::format("{} の呼び出し元のウィンドウがありません", entry->name)));
        return true;
    }
    if (entry->run) {
        request.reply(guarded(*entry, [&] { return entry->run(request); }));
        return true;
    }
    shell::Application& app = request.window->app();
    auto reply = request.reply;  // answers for a task whose thread is refused
    auto started =
        app.spawn([entry, task = std::move(request)]() mutable { run_task(*entry, task); });
    if (!started) reply(fail(started.error()));
    return true;
}

}  // namespace corvanta
