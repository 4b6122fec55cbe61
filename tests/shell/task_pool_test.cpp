/*
 * Tests TaskPool: every spawned job runs exactly once, a job may block on a job it spawned itself,
 * and a job that throws leaves the worker threads running.
 */
#include "shell/gtk/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <vector>

namespace corvanta::shell::gtk {
namespace {

using namespace std::chrono_literals;

TEST(TaskPool, RunsEveryJobOnce) {
    std::atomic<int> done = 0;
    std::promise<void> all;
    {
        TaskPool pool(4);
        for (int i = 0; i < 200; ++i) {
            pool.spawn([&] {
                // Only the increment that reaches 200 sets the promise, so it is set exactly once.
                if (++done == 200) all.set_value();
            });
        }
        ASSERT_EQ(all.get_future().wait_for(10s), std::future_status::ready);
    }
    // The pool has been destroyed at the end of the block above before this count is checked.
    EXPECT_EQ(done, 200);
}

TEST(TaskPool, AJobMayWaitForAnotherJob) {
    // Each outer job (a command task) waits for an inner job (its blocking step); with every
    // thread busy waiting the pool must still find a thread for the inner jobs.
    TaskPool pool(16);
    constexpr int kOuter = 6;
    std::vector<std::future<int>> results;
    for (int i = 0; i < kOuter; ++i) {
        auto outer = std::make_shared<std::promise<int>>();
        results.push_back(outer->get_future());
        pool.spawn([&pool, outer, i] {
            auto inner = std::make_shared<std::promise<int>>();
            auto value = inner->get_future();
            pool.spawn([inner, i] { inner->set_value(i * 10); });
            // Blocks this pool thread until the inner job runs, giving i*10+1.
            outer->set_value(value.get() + 1);
        });
    }
    for (int i = 0; i < kOuter; ++i) {
        ASSERT_EQ(results[i].wait_for(10s), std::future_status::ready) << i;
        EXPECT_EQ(results[i].get(), i * 10 + 1);
    }
}

TEST(TaskPool, AThrowingJobLeavesThePoolWorking) {
    TaskPool pool(1);
    // With one thread and two throwing jobs of different types, the third job runs only if that
    // thread survives both.
    pool.spawn([] { throw std::runtime_error("broken"); });
    pool.spawn([] { throw 42; });
    std::promise<void> after;
    pool.spawn([&] { after.set_value(); });
    EXPECT_EQ(after.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace corvanta::shell::gtk
