#pragma once

// Reading back the pictures the cache holds, for the tests and the benchmark.

#include <string_view>
#include <utility>

#include "core/result.h"

namespace corvanta::testing {

// Width and height of an encoded picture, as libvips reads it; a failure is libvips's text.
Result<std::pair<int, int>> picture_size(std::string_view bytes);

}  // namespace corvanta::testing
