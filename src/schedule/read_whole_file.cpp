/*
 * Reads the whole file in binary mode, so no newline translation happens, and gives none when
 * opening or a stream read fails.
 */
#include "schedule/read_whole_file.h"

#include <fstream>
#include <sstream>

namespace corvanta::schedule {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

}  // namespace corvanta::schedule
