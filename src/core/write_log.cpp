#include "core/write_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "core/date_time.h"
#include "core/file_io.h"
#include "core/unique_fd.h"
#include "core/utf8.h"

namespace corvanta {
namespace {

void append_hex_escape(std::string& out, unsigned value, int digits, char kind) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '\\';
    out += kind;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += HEX[(value >> shift) & 0xF];
}

}  // namespace

std::string log_line_text(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    for (std::size_t i = 0; i < message.size();) {
        char32_t code = 0;
        const std::size_t length = utf8_char_at(message, i, code);
        if (length == 0) {
            // Not UTF-8: the byte shows as it is, and the file stays UTF-8.
            append_hex_escape(out, static_cast<unsigned char>(message[i]), 2, 'x');
            ++i;
            continue;
        }
        if (code == '\n') {
            out += "\\n";
        } else if (code == '\r') {
            out += "\\r";
        } else if (code == '\t') {
            out += "\\t";
        } else if (code < 0x20 || code == 0x7F) {
            append_hex_escape(out, code, 2, 'x');
        } else if ((code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029) {
            // C1 controls (NEL among them) and the Unicode line and paragraph separators end a
            // line in some viewers.
            append_hex_escape(out, code, 4, 'u');
        } else {
            out.append(message.substr(i, length));
        }
        i += length;
    }
    return out;
}

namespace {

std::string stamped_line(std::string_view message) {
    std::string line = local_time_text();
    line += ' ';
    line += log_line_text(message);
    line += '\n';
    return line;
}

}  // namespace

void write_log_to_stderr(std::string_view message) {
    (void)write_all(STDERR_FILENO, stamped_line(message));
}

void append_log_line(const std::filesystem::path& folder, std::string_view message) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);

    // One write per line: O_APPEND places each write at the current end, so lines written by
    // several threads or processes never interleave.
    const std::string line = stamped_line(message);
    const auto path = folder / LOG_FILE_NAME;
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    // A line the file cannot take is not lost silently: a full disk or an unwritable folder would
    // otherwise hide every error the program meets.
    if (!fd.valid() || !write_all(fd.get(), line)) (void)write_all(STDERR_FILENO, line);
}

}  // namespace corvanta
