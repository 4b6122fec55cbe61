#pragma once

// How a new version tells the process that started it that it came up. The old process starts it
// with CAME_UP_ARGUMENT and the write end of a pipe as descriptor 3, and hands over only once it
// reads CAME_UP_WORD there; the new version writes it once its main window's page has been drawn,
// so that a version that dies before the user sees it is put back by the process that started it.

#include <string_view>

namespace corvanta::update {

inline constexpr std::string_view CAME_UP_ARGUMENT = "--report-start-on-fd-3";
inline constexpr std::string_view CAME_UP_WORD = "up";
inline constexpr int CAME_UP_FD = 3;

// Called first thing in main: with CAME_UP_ARGUMENT among the arguments and a pipe as descriptor
// 3, keeps that descriptor (closed on exec, so no child inherits it) for `report_came_up`.
void take_came_up_pipe(int argc, char** argv);

// Writes CAME_UP_WORD to the kept pipe and closes it; nothing when there is none or it was done.
void report_came_up();

}  // namespace corvanta::update
