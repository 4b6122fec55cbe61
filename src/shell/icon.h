#pragma once

#include <cstdint>
#include <vector>

namespace corvanta::shell {

// The application icon as the shell holds it: PNG bytes of one square size.
struct Icon {
    std::vector<std::uint8_t> png;
    int size = 0;
};

}  // namespace corvanta::shell
