// Peak memory of downloading an executable at the 64 MiB limit, with and without room reserved
// from the manifest's size, from a local server that announces the length, and from one that
// compresses the body (it then announces only the compressed length). Each case runs in a process
// of its own so that its peak is its own. Prints figures; asserts nothing.
//   update_download_bench

#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/test_server.h"
#include "update/download.h"
#include "update/manifest.h"

namespace {

using corvanta::update::EXE_LIMIT;

long peak_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int download_once(const std::string& url, bool reserve) {
    const long before = peak_kib();
    auto body = corvanta::update::download_bytes(url, EXE_LIMIT, corvanta::update::EXE_TIMEOUT,
                                                 reserve ? EXE_LIMIT : 0);
    if (!body) {
        std::fprintf(stderr, "%s\n", body.error().text().c_str());
        return 1;
    }
    std::printf("%zu %ld %ld\n", body->size(), before, peak_kib());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3) return download_once(argv[1], std::string(argv[2]) == "1");

    corvanta::json::Value routes = corvanta::json::Value::object();
    routes["/plain"] = {{"repeat", {{"byte", "a"}, {"count", EXE_LIMIT}}}};
    routes["/gzip"] = {{"repeat", {{"byte", "a"}, {"count", EXE_LIMIT}}}, {"gzip", true}};
    corvanta::testing::TestServer server(routes);

    fmt::print("{:<50} {:>10} {:>12} {:>12} {:>12}\n", "case", "body MiB", "before MiB", "peak MiB",
               "growth MiB");
    for (const char* path : {"/plain", "/gzip"}) {
        for (bool reserve : {false, true}) {
            const std::string command =
                fmt::format("'{}' '{}' {}", argv[0], server.url(path), reserve ? 1 : 0);
            FILE* child = ::popen(command.c_str(), "r");
            std::size_t size = 0;
            long before = 0, peak = 0;
            if (!child || std::fscanf(child, "%zu %ld %ld", &size, &before, &peak) != 3) return 1;
            ::pclose(child);
            fmt::print("{:<50} {:>10.1f} {:>12.1f} {:>12.1f} {:>12.1f}\n",
                       fmt::format("{} {}",
                                   path == std::string("/plain") ? "Content-Length announced,"
                                                                 : "gzip (compressed length only),",
                                   reserve ? "reserved from size" : "no reserve"),
                       size / 1048576.0, before / 1024.0, peak / 1024.0, (peak - before) / 1024.0);
        }
    }
    return 0;
}
