/*
 * Two plain C functions the loader's tests can call by name.
 */
#include "test_library.h"

extern "C" {

int corvanta_test_add(int a, int b) {
    return a + b;
}

const char* corvanta_test_name() {
    return "test library";
}
}
