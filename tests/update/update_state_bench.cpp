// Time to write and read update.json at its largest usual size: a hand-made record of 274,718
// refusals (3.46 MB compact, 4.83 MB pretty-printed, so written compact), beside a record of
// ten. Each step runs seven times; prints the median and the slowest, and the file's size.
// Asserts nothing.
//   update_state_bench

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "support/fake_shell.h"
#include "update/update_lock.h"
#include "update/update_state.h"

namespace {

using namespace corvanta;
using namespace corvanta::update;

// The median and the slowest of seven runs of `step`, in milliseconds; nonzero `failed` when
// a run failed.
std::pair<double, double> time_of(const std::function<bool()>& step, int& failed) {
    std::vector<double> ms;
    for (int run = 0; run < 7; ++run) {
        const auto start = std::chrono::steady_clock::now();
        if (!step()) ++failed;
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::ranges::sort(ms);
    return {ms[ms.size() / 2], ms.back()};
}

}  // namespace

int main() {
    testing::TempDir dir;
    testing::FakeApplication app(dir.path());
    int failed = 0;
    fmt::print("{:<28} {:>10} {:>14} {:>12} {:>12}\n", "record", "file MB", "step", "median ms",
               "slowest ms");
    for (const std::size_t count : {std::size_t{10}, std::size_t{274'718}}) {
        State state;
        state.last_check = DateTime::now();
        for (std::size_t i = 0; i < count; ++i) state.refused.push_back(fmt::format("1.{}.0", i));
        state.skip = state.refused.back();
        const auto path = update_state_path(app).value();
        const std::pair<const char*, std::function<bool()>> steps[] = {
            {"save", [&] { return save_update_state(app, state).has_value(); }},
            {"read", [&] { return read_update_state(app).has_value(); }},
            {"change (both)",
             [&] {
                 auto lock = UpdateLock::try_acquire(app, std::nullopt);
                 return change_state(app, lock, [](State& s) { s.attempts = 1; }).has_value();
             }},
        };
        for (const auto& [name, step] : steps) {
            const auto [median, slowest] = time_of(step, failed);
            fmt::print(
                "{:<28} {:>10.2f} {:>14} {:>12.1f} {:>12.1f}\n", fmt::format("{} refusals", count),
                static_cast<double>(std::filesystem::file_size(path)) / 1e6, name, median, slowest);
        }
        if (read_update_state(app).value().refused.size() != count) ++failed;
    }
    if (failed > 0) std::fprintf(stderr, "%d runs failed or lost refusals\n", failed);
    return failed > 0 ? 1 : 0;
}
