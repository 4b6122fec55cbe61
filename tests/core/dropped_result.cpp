// Not built: the compile-time check in CMakeLists.txt compiles this file and expects the compiler
// to refuse the one Result that is dropped unread. The others are read or dropped on purpose.
#include "core/result.h"

namespace corvanta {

Status checked_step();
Result<int> counted_step();

int caller() {
    (void)checked_step();  // dropped on purpose: allowed
    const int n = counted_step().value_or(0);
    counted_step();  // dropped unread: refused
    return n;
}

}  // namespace corvanta
