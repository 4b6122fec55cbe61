#pragma once

// Code that travels inside the program and loads on first use.
//
// The libraries behind the network, the signatures and the picture codec (libcurl, OpenSSL,
// libvips and the hundred-odd libraries they pull in) are not needed to show the widget, yet
// loading them with the program cost a third of its start-up and some 20 MB. The code that calls
// them is linked into a shared module (the picture codec) and a worker program (the network and
// the signatures, worker_process.h) instead. Their bytes are linked into the program, which the
// updater replaces as one file, so neither can ever be of another version than the program. The
// first call copies one into a sealed anonymous memory file, which the dynamic loader opens or the
// kernel starts. Every call happens on a worker thread, never on the UI thread.

#include <cstdint>
#include <mutex>
#include <span>
#include <utility>

#include "core/result.h"

namespace corvanta::modules {

// The bytes of a module linked into the program.
struct ModuleImage {
    const char* name;  // for error texts and the memory file's name
    std::span<const std::uint8_t> bytes;
};

// A sealed anonymous memory file (close-on-exec) that holds `image`; its descriptor.
Result<int> sealed_memory_file(const ModuleImage& image);

// Loads `image` and returns the table of functions that its entry point `entry` returns.
Result<const void*> open_embedded_module(const ModuleImage& image, const char* entry);

// One module, loaded by the first caller of `api()`; a failure to load is kept and returned to
// every later caller.
template <typename Api>
class LazyModule {
public:
    LazyModule(ModuleImage image, const char* entry) : m_image(image), m_entry(entry) {}

    Result<const Api*> api() {
        std::call_once(m_once, [this] {
            auto opened = open_embedded_module(m_image, m_entry);
            if (opened) {
                m_api = static_cast<const Api*>(*opened);
            } else {
                m_api = fail(std::move(opened.error()));
            }
        });
        return m_api;
    }

private:
    ModuleImage m_image;
    const char* m_entry;
    std::once_flag m_once;
    Result<const Api*> m_api = fail("not loaded");
};

// Calls one function of a module's table; a module that cannot be loaded answers its failure.
template <typename Api, typename R, typename... Params, typename... Args>
R call_module(LazyModule<Api>& module, R (*Api::*function)(Params...), Args&&... args) {
    auto api = module.api();
    if (!api) return fail(api.error());
    return ((*api)->*function)(std::forward<Args>(args)...);
}

}  // namespace corvanta::modules
