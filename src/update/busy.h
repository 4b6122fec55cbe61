#pragma once

#include <mutex>

namespace corvanta {

// The update guard, shared state of the program: true while an update check runs, so that no
// second one starts.
struct Busy {
    std::mutex lock;
    bool busy = false;
};

}  // namespace corvanta
