#pragma once

#include <cstdint>

#include "core/result.h"

namespace corvanta {

namespace shell {
class Application;
}

// Opens the JPEG-quality window at the cursor, or focuses it when it is open already.
Status open_quality_window(shell::Application& app);

// Stores `value` brought into 60..100 as the JPEG quality, broadcasts the record and writes
// window.json (only stores it once window `main` is gone). Answers the stored quality.
Result<std::uint8_t> set_quality(shell::Application& app, std::uint8_t value);

// Asks the quality window to close, if it is open; never fails.
void close_quality(shell::Application& app);

}  // namespace corvanta
