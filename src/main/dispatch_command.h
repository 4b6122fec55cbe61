#pragma once

#include <optional>
#include <string_view>

#include "shell/command_request.h"

namespace corvanta {

enum class Command {
    Settings,
    SetQuality,
    CheckUpdate,
    CloseQuality,
    CachedSchedule,
    CopyImage,
    ContextMenu,
    GearImage,
    RefreshSchedule,
};

// The command of exactly this name: length and every byte count, letter case included.
std::optional<Command> match_command(std::string_view name);

// Serves one page command. Synchronous commands run here, on the UI thread, and are answered before
// it returns; asynchronous ones move into a task on the task pool, which answers or hands its slow
// rest to the blocking pool. Returns false, leaving the request unanswered, when the name is none
// of the program's commands.
bool dispatch_command(shell::CommandRequest& request);

}  // namespace corvanta
