#include "update/update_state.h"

#include <fmt/format.h>

#include <array>
#include <fstream>
#include <sstream>

#include "core/strict_json.h"
#include "core/save_file_atomic.h"
#include "shell/application.h"

namespace corvanta::update {
namespace {

constexpr std::array<std::string_view, 4> kFields = {"last_check", "pending", "attempts", "skip"};

json::Ordered optional_text(const std::optional<std::string>& text) {
    return text ? json::Ordered(*text) : json::Ordered(nullptr);
}

Result<std::optional<std::string>> read_optional_text(const json::Value* value,
                                                      std::string_view field) {
    if (json::is_none(value)) return std::optional<std::string>();
    auto text = json::read_string(value, field);
    if (!text) return fail(text.error());
    return std::optional<std::string>(std::move(*text));
}

Result<std::optional<DateTime>> read_optional_time(const json::Value* value,
                                                   std::string_view field) {
    if (json::is_none(value)) return std::optional<DateTime>();
    auto text = json::read_string(value, field);
    if (!text) return fail(text.error());
    auto time = parse_rfc3339(*text);
    if (!time) return fail(fmt::format("field `{}`: {}", field, time.error()));
    return std::optional<DateTime>(*time);
}

}  // namespace

std::string state_to_json(const State& state) {
    json::Ordered v = json::Ordered::object();
    v["last_check"] = state.last_check ? json::Ordered(format_rfc3339(*state.last_check))
                                       : json::Ordered(nullptr);
    v["pending"] = optional_text(state.pending);
    v["attempts"] = state.attempts;
    v["skip"] = optional_text(state.skip);
    return json::dump_pretty(v);
}

Result<State> state_from_json(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed) return fail(parsed.error());
    auto fields = json::RecordFields::open(*parsed, kFields, "State");
    if (!fields) return fail(fields.error());

    State state;
    auto last_check = read_optional_time(fields->get(0), kFields[0]);
    if (!last_check) return fail(last_check.error());
    state.last_check = *last_check;
    auto pending = read_optional_text(fields->get(1), kFields[1]);
    if (!pending) return fail(pending.error());
    state.pending = std::move(*pending);
    auto attempts = json::read_int<std::uint8_t>(fields->get(2), kFields[2]);
    if (!attempts) return fail(attempts.error());
    state.attempts = *attempts;
    auto skip = read_optional_text(fields->get(3), kFields[3]);
    if (!skip) return fail(skip.error());
    state.skip = std::move(*skip);
    return state;
}

Result<std::filesystem::path> update_state_path(const shell::Application& app) {
    auto folder = app.roaming_data_dir();
    if (!folder) return fail(folder.error());
    return *folder / UPDATE_STATE_FILE;
}

State load_update_state(const shell::Application& app) {
    auto path = update_state_path(app);
    if (!path) return {};
    std::ifstream in(*path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return {};
    auto state = state_from_json(text.str());
    return state ? *state : State{};
}

Status save_update_state(const shell::Application& app, const State& state) {
    auto path = update_state_path(app);
    if (!path) return fail(path.error());
    return save_file_atomic(*path, state_to_json(state));
}

std::mutex& update_state_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace corvanta::update
