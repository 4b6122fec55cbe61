#include "update/update_state.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "core/ascii.h"
#include "core/read_file.h"
#include "core/save_file_atomic.h"
#include "core/strict_json.h"
#include "shell/application.h"
#include "update/update_lock.h"
#include "update/version.h"

namespace corvanta::update {
namespace {

// The first four are the record that every version reads and writes; its array form holds only
// them. The rest are added after them, which older versions skip.
constexpr std::array<std::string_view, 8> FIELDS = {"last_check",    "pending",    "attempts",
                                                    "skip",          "refused",    "unplaceable",
                                                    "refused_files", "handed_over"};
constexpr std::size_t FIRST_FIELDS = 4;

json::Ordered optional_text(const std::optional<std::string>& text) {
    return text ? json::Ordered(*text) : json::Ordered(nullptr);
}

Result<std::optional<std::string>> read_optional_text(const json::Value* value,
                                                      std::string_view field) {
    if (json::is_none(value)) return std::optional<std::string>();
    return std::optional<std::string>(TRY(json::read_string(value, field)));
}

Result<std::optional<DateTime>> read_optional_time(const json::Value* value,
                                                   std::string_view field) {
    if (json::is_none(value)) return std::optional<DateTime>();
    auto text = TRY(json::read_string(value, field));
    auto time = parse_rfc3339(text);
    if (!time) return fail(fmt::format("field `{}`: {}", field, time.error().text()));
    return std::optional<DateTime>(*time);
}

// The texts of an array; what is no text is left out.
std::vector<std::string> read_texts(const json::Value* value) {
    std::vector<std::string> texts;
    if (value == nullptr || !value->is_array()) return texts;
    for (const auto& item : *value)
        if (item.is_string()) texts.push_back(item.get<std::string>());
    return texts;
}

// A field that does not read keeps its default: one wrong value must not take the rest of the
// record with it, least of all the refused versions.
template <typename T>
void read_or_keep(T& field, Result<T> read) {
    if (read) field = std::move(*read);
}

bool same_version(std::string_view a, std::string_view b) {
    if (a == b) return true;
    auto first = parse_version(a);
    auto second = parse_version(b);
    return first && second && *first == *second;
}

}  // namespace

bool State::refuses(std::string_view version) const {
    if (skip && same_version(*skip, version)) return true;
    return std::ranges::any_of(refused,
                               [version](const auto& text) { return same_version(text, version); });
}

void State::refuse(const std::string& version) {
    // A version skipped by an older version of the program stays refused as well.
    auto add = [this](const std::string& text) {
        if (std::ranges::find(refused, text) == refused.end()) refused.push_back(text);
    };
    if (skip) add(*skip);
    add(version);
    skip = version;
}

bool State::refuses_file(std::string_view sha256) const {
    return std::ranges::any_of(refused_files, [sha256](const auto& digest) {
        return equal_ignoring_ascii_case(digest, sha256);
    });
}

void State::refuse_file(std::string_view sha256) {
    if (!refuses_file(sha256)) refused_files.emplace_back(sha256);
}

void State::clear_pending() {
    pending.reset();
    attempts = 0;
}

namespace {

json::Ordered state_to_value(const State& state) {
    json::Ordered v = json::Ordered::object();
    v["last_check"] = state.last_check ? json::Ordered(format_rfc3339(*state.last_check))
                                       : json::Ordered(nullptr);
    v["pending"] = optional_text(state.pending);
    v["attempts"] = state.attempts;
    v["skip"] = optional_text(state.skip);
    v["refused"] = json::Ordered(state.refused);
    v["unplaceable"] = optional_text(state.unplaceable);
    v["refused_files"] = json::Ordered(state.refused_files);
    v["handed_over"] = optional_text(state.handed_over);
    return v;
}

}  // namespace

std::string state_to_json(const State& state) {
    return json::dump_pretty(state_to_value(state));
}

Result<State> state_from_json(std::string_view text) {
    // Hand-edited or damaged files are read as far as they go: a key given twice keeps its last
    // value, as a wrong value (a number beyond a double's range too) falls back to the field's
    // default.
    auto parsed = TRY(json::parse_last_wins_huge_as_null(text));
    const std::span<const std::string_view> fields =
        parsed.is_array() ? std::span(FIELDS).first(FIRST_FIELDS) : std::span(FIELDS);
    auto record = TRY(json::RecordFields::open(parsed, fields, "State"));

    State state;
    read_or_keep(state.last_check, read_optional_time(record.get(0), FIELDS[0]));
    read_or_keep(state.pending, read_optional_text(record.get(1), FIELDS[1]));
    read_or_keep(state.attempts, json::read_int<std::uint8_t>(record.get(2), FIELDS[2]));
    read_or_keep(state.skip, read_optional_text(record.get(3), FIELDS[3]));
    if (fields.size() > FIRST_FIELDS) {
        state.refused = read_texts(record.get(4));
        read_or_keep(state.unplaceable, read_optional_text(record.get(5), FIELDS[5]));
        state.refused_files = read_texts(record.get(6));
        read_or_keep(state.handed_over, read_optional_text(record.get(7), FIELDS[7]));
    }
    return state;
}

Result<std::filesystem::path> update_state_path(const shell::Application& app) {
    return TRY(app.roaming_data_dir()) / UPDATE_STATE_FILE;
}

Result<State> read_update_state(const shell::Application& app) {
    const auto path = TRY(update_state_path(app));
    auto read = read_file(path, STATE_FILE_LIMIT);
    if (!read) {
        // A pipe or a device in its place holds no record to keep, and the next save puts a file
        // there; what could hold one (a regular file, a folder) stays. The read error names the
        // path already.
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            return State{};
        return fail(read.error());
    }
    const auto& text = *read;
    // An empty file holds nothing to keep: what a save cut off by a power loss can leave.
    if (!text || text->empty()) return State{};
    auto state = state_from_json(*text);
    if (!state) return fail(fmt::format("{}: {}", path.string(), state.error().text()));
    return *state;
}

State load_update_state(const shell::Application& app) {
    auto state = read_update_state(app);
    return state ? *state : State{};
}

namespace {

// The bytes that each entry of `list` takes in the compact text, with the comma before the next.
std::vector<std::size_t> entry_sizes(const std::vector<std::string>& list) {
    std::vector<std::size_t> sizes;
    sizes.reserve(list.size());
    for (const auto& text : list)
        sizes.push_back(json::dump_compact(json::Ordered(text)).size() + 1);
    return sizes;
}

// The text to save for `state`, within the read limit: pretty-printed where that fits, else
// compact, which a record that was read always fits, as compact as it can be written. Only a
// compact text beyond the limit drops the oldest entries of `refused` and `refused_files`, from
// the list that takes more bytes first, just as many as the excess takes; the newest entry of
// each stays. Fails when even that does not fit, which only texts of megabytes in the other
// fields can bring about. `state` is left as saved.
Result<std::string> fit_to_read_limit(State& state) {
    const json::Ordered value = state_to_value(state);
    if (std::string pretty = json::dump_pretty(value); pretty.size() <= STATE_FILE_LIMIT)
        return pretty;
    std::string text = json::dump_compact(value);
    if (text.size() <= STATE_FILE_LIMIT) return text;

    struct List {
        std::vector<std::string>& texts;
        std::vector<std::size_t> sizes;
        std::size_t bytes = 0;
        std::size_t dropped = 0;
    };
    List lists[] = {{state.refused, entry_sizes(state.refused)},
                    {state.refused_files, entry_sizes(state.refused_files)}};
    for (auto& list : lists)
        for (std::size_t i = 0; i + 1 < list.sizes.size(); ++i) list.bytes += list.sizes[i];
    for (std::size_t excess = text.size() - STATE_FILE_LIMIT; excess > 0;) {
        List& list = lists[0].bytes >= lists[1].bytes ? lists[0] : lists[1];
        if (list.bytes == 0) return fail("update.json が読める大きさに収まりません");
        const std::size_t size = list.sizes[list.dropped++];
        list.bytes -= size;
        excess -= std::min(size, excess);
    }
    for (auto& list : lists)
        list.texts.erase(list.texts.begin(),
                         list.texts.begin() + static_cast<std::ptrdiff_t>(list.dropped));
    return json::dump_compact(state_to_value(state));
}

// Saves `state` as it fits within the read limit, which it is left as.
Status save_fitted(const shell::Application& app, State& state) {
    const auto path = TRY(update_state_path(app));
    const auto text = TRY(fit_to_read_limit(state));
    return save_file_atomic(path, text);
}

}  // namespace

Status save_update_state(const shell::Application& app, const State& state) {
    State fitted = state;
    return save_fitted(app, fitted);
}

Result<State> change_state(const shell::Application& app, const UpdateLock& held,
                           const std::function<void(State&)>& change) {
    if (!held.held()) return fail("update.lock を持たないため update.json を変えません");
    // No folder for the file is the shell's failure, not a file that does not read.
    TRY(update_state_path(app));
    auto read = read_update_state(app);
    if (!read) {
        Error error = read.error();
        error.add_context("update.json を読めないため、書き換えずに残します");
        return fail(std::move(error));
    }
    State state = std::move(*read);
    change(state);
    TRY(save_fitted(app, state));
    return state;
}

}  // namespace corvanta::update
