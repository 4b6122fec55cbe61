#include "core/ca_bundle.h"

// The assembler copies the file into the object; the build re-runs this unit when it changes.
__asm__(
    ".section .rodata.corvanta_ca_bundle,\"a\",@progbits\n"
    ".balign 16\n"
    ".hidden corvanta_ca_bundle_begin\n"
    ".hidden corvanta_ca_bundle_end\n"
    ".globl corvanta_ca_bundle_begin\n"
    ".globl corvanta_ca_bundle_end\n"
    "corvanta_ca_bundle_begin:\n"
    ".incbin \"" CORVANTA_CA_BUNDLE_PATH
    "\"\n"
    "corvanta_ca_bundle_end:\n"
    ".byte 0\n"
    ".previous\n");

extern "C" const char corvanta_ca_bundle_begin[];
extern "C" const char corvanta_ca_bundle_end[];

namespace corvanta {

std::string_view builtin_ca_bundle() {
    return {corvanta_ca_bundle_begin,
            static_cast<std::size_t>(corvanta_ca_bundle_end - corvanta_ca_bundle_begin)};
}

}  // namespace corvanta
