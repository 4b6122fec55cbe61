/*
 * Logs to the local data folder's log file, or to standard error without that folder.
 */
#include "shell/write_log.h"

namespace corvanta {

void write_log(const shell::Application& app, std::string_view message) {
    if (auto folder = app.log_dir()) {
        append_log_line(*folder, message);
    } else {
        write_log_to_stderr(message);
    }
}

}  // namespace corvanta
