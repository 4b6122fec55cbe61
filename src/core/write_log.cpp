#include "core/write_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "core/date_time.h"
#include "shell/application.h"

namespace corvanta {

void write_log(const shell::Application& app, std::string_view message) {
    auto folder = app.log_dir();
    if (!folder) return;
    append_log_line(*folder, message);
}

void append_log_line(const std::filesystem::path& folder, std::string_view message) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);

    const auto path = folder / kLogFileName;
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;

    // One write per line: O_APPEND places each write at the current end, so lines written by
    // several threads or processes never interleave.
    std::string line = local_time_text();
    line += ' ';
    line += message;
    line += '\n';
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace corvanta
