/*
 * Places the built network worker and picture module in the program's read-only data and hands
 * each out as a ModuleImage. For each file, the macro emits assembly that .incbin-copies it into
 * an allocatable section, aligned to 64 bytes, between a _begin and an _end label. These labels
 * are global yet hidden, so the C++ code reaches them as extern arrays while the program does not
 * export them.
 */
#include "modules/module_images.h"

#include "modules/net_protocol.h"

// The assembler copies the built module and worker into this object; the build re-assembles it
// when one changes (OBJECT_DEPENDS in CMakeLists.txt).
#define CORVANTA_EMBED_MODULE(symbol, path)                   \
    __asm__(                                                  \
        ".section .rodata.corvanta_modules,\"a\",@progbits\n" \
        ".balign 64\n"                                        \
        ".hidden " #symbol                                    \
        "_begin\n"                                            \
        ".hidden " #symbol                                    \
        "_end\n"                                              \
        ".globl " #symbol                                     \
        "_begin\n"                                            \
        ".globl " #symbol "_end\n" #symbol                    \
        "_begin:\n"                                           \
        ".incbin \"" path "\"\n" #symbol                      \
        "_end:\n"                                             \
        ".previous\n");                                       \
    extern "C" const std::uint8_t symbol##_begin[];           \
    extern "C" const std::uint8_t symbol##_end[];

// .previous returns the assembler to its former section, so each use leaves the code around it
// unaffected.
CORVANTA_EMBED_MODULE(corvanta_net_worker_bytes, CORVANTA_NET_WORKER_PATH)
CORVANTA_EMBED_MODULE(corvanta_image_module_bytes, CORVANTA_IMAGE_MODULE_PATH)

namespace corvanta::modules {

// The span runs from the _begin label to the _end label, so its size equals the embedded file's
// byte count.
ModuleImage net_worker_image() {
    return {kNetWorkerName, {corvanta_net_worker_bytes_begin, corvanta_net_worker_bytes_end}};
}

ModuleImage image_module_image() {
    return {"corvanta-image", {corvanta_image_module_bytes_begin, corvanta_image_module_bytes_end}};
}

}  // namespace corvanta::modules
