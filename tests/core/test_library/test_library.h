#pragma once

// A small shared library (built as libcorvanta_test_library.so) that the loader's tests open as
// the program opens a library of the system.

extern "C" {
int corvanta_test_add(int a, int b);
const char* corvanta_test_name();
// Declared, never defined: the library lacks it.
int corvanta_test_missing(int a);
}
