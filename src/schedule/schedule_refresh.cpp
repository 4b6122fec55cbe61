/*
 * Fetches the schedule from the Spla3 API, falling back to the community feed only when the first
 * source fails, trims the shifts into a Snapshot stamped with the current time and the source's
 * label, and stores it as schedule.json. cached_schedule reads the same file back from the same
 * local data folder, so whatever the last refresh wrote is what it returns.
 */
#include "schedule/schedule_refresh.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/read_file.h"
#include "core/save_file_atomic.h"
#include "schedule/endpoints.h"
#include "schedule/ink_source.h"
#include "schedule/spla3_source.h"
#include "shell/application.h"
#include "shell/write_log.h"

namespace corvanta::schedule {
Snapshot trim_shifts(std::vector<Shift> shifts, std::string_view source, DateTime now) {
    // Drops shifts that ended at or before `now` and those whose start is not before their end;
    // with now 10:00, a shift 08:00–10:00 goes, 09:00–12:00 stays.
    std::erase_if(shifts,
                  [&](const Shift& s) { return !(now < s.end_time && s.start_time < s.end_time); });
    // Stable, so shifts with the same start keep the order the source produced.
    std::stable_sort(shifts.begin(), shifts.end(),
                     [](const Shift& a, const Shift& b) { return a.start_time < b.start_time; });
    // The cut comes after the sort, so the SHIFT_LIMIT earliest shifts remain.
    if (shifts.size() > SHIFT_LIMIT) shifts.resize(SHIFT_LIMIT);
    return Snapshot{now, std::string(source), std::move(shifts)};
}

namespace {

// One source's shifts; a failure is logged under the source's label.
Result<std::vector<Shift>> fetch_logged(shell::Application& app, std::string_view label,
                                        Result<std::vector<Shift>> (*fetch)()) {
    auto shifts = fetch();
    if (!shifts) write_log(app, fmt::format("予定の取得（{}）: {}", label, shifts.error().text()));
    return shifts;
}

}  // namespace

Result<Snapshot> fetch_schedule(shell::Application& app) {
    // The label follows whichever source produced the shifts and ends up in the snapshot's source
    // field and in the log.
    std::string_view label = SPLA3_SOURCE_LABEL;
    auto shifts = fetch_logged(app, label, fetch_spla3);
    // The feed is tried only when Spla3 fails; when both fail, both failures are logged and the
    // feed's error is the one returned.
    if (!shifts) {
        label = INK_SOURCE_LABEL;
        shifts = fetch_logged(app, label, fetch_ink);
    }

    Snapshot snapshot = trim_shifts(TRY(std::move(shifts)), label, DateTime::now());
    write_log(app, fmt::format("予定を取得（{}）: {}件", label, snapshot.items.size()));

    // A missing data folder fails the command even after a successful fetch, whereas a failed save
    // below is only logged and the snapshot is still returned.
    auto folder = TRY(app.local_data_dir());
    const std::string text = serialize_snapshot(snapshot);
    if (auto saved = save_file_atomic(folder / SCHEDULE_FILE_NAME, text); !saved)
        write_log(app, saved.error().text());
    return snapshot;
}

Result<Snapshot> refresh_schedule(shell::Application& app) {
    return fetch_schedule(app);
}

std::optional<Snapshot> cached_schedule(const shell::Application& app) {
    auto folder = app.local_data_dir();
    if (!folder) return std::nullopt;
    // An unreadable file is as good as none: the next refresh writes it anew.
    auto text = read_file(*folder / SCHEDULE_FILE_NAME, STATE_FILE_LIMIT);
    // A read error and an empty inner result both mean no cached schedule.
    if (!text || !*text) return std::nullopt;
    auto snapshot = deserialize_snapshot(std::string_view(**text));
    if (!snapshot) return std::nullopt;
    return std::move(*snapshot);
}

}  // namespace corvanta::schedule
