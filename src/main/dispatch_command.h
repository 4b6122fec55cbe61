#pragma once

#include "shell/command_request.h"

namespace corvanta {

// Serves one page command. Synchronous commands run here, on the UI thread, and are answered before
// it returns; asynchronous ones move into a task on the task pool, which answers or hands its slow
// rest to the blocking pool. Returns false, leaving the request unanswered, when the name is none
// of the program's commands.
bool dispatch_command(shell::CommandRequest& request);

}  // namespace corvanta
