#pragma once

#include <string_view>

namespace corvanta {

// The public root certificates (PEM) that HTTPS peers are verified against: the bundle of the
// build machine, embedded at build time, so the system's store is never consulted at run time.
std::string_view builtin_ca_bundle();

}  // namespace corvanta
