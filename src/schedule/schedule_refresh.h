#pragma once

// The two schedule commands: a fresh fetch from the sources, trimmed and stored as
// schedule.json, and the stored snapshot as it is.

#include <optional>
#include <string_view>
#include <vector>

#include "core/date_time.h"
#include "core/result.h"
#include "schedule/records.h"

namespace corvanta::shell {
class Application;
}

namespace corvanta::schedule {

inline constexpr std::size_t SHIFT_LIMIT = 5;
inline constexpr std::string_view SCHEDULE_FILE_NAME = "schedule.json";

// Keeps the shifts that have not ended at `now` and start before they end, sorted by start
// (stable), at most five.
Snapshot trim_shifts(std::vector<Shift> shifts, std::string_view source, DateTime now);

// The Spla3 API, else the community feed; logs each failed source and the result, and stores
// the snapshot (a failed store is only logged). Blocks for the network.
Result<Snapshot> fetch_schedule(shell::Application& app);

// The command `refresh_schedule`: the blocking fetch. Its answer is serialize_snapshot of the
// result.
Result<Snapshot> refresh_schedule(shell::Application& app);

// The command `cached_schedule`: schedule.json as stored, or none for a missing or unreadable
// file. Never fails and logs nothing.
std::optional<Snapshot> cached_schedule(const shell::Application& app);

}  // namespace corvanta::schedule
