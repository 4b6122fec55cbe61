#include "gtk/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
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
            EXPECT_TRUE(pool.spawn([&] {
                if (++done == 200) all.set_value();
            }));
        }
        ASSERT_EQ(all.get_future().wait_for(10s), std::future_status::ready);
    }
    EXPECT_EQ(done, 200);
}

TEST(TaskPool, AJobMayWaitForAnotherJob) {
    // Each outer job (a command task) waits for an inner job (its blocking step); with every
    // thread busy waiting the pool must still find a thread for the inner jobs.
    TaskPool pool(16);
    constexpr int OUTER = 6;
    std::vector<std::future<int>> results;
    for (int i = 0; i < OUTER; ++i) {
        auto outer = std::make_shared<std::promise<int>>();
        results.push_back(outer->get_future());
        EXPECT_TRUE(pool.spawn([&pool, outer, i] {
            auto inner = std::make_shared<std::promise<int>>();
            auto value = inner->get_future();
            EXPECT_TRUE(pool.spawn([inner, i] { inner->set_value(i * 10); }));
            outer->set_value(value.get() + 1);
        }));
    }
    for (int i = 0; i < OUTER; ++i) {
        ASSERT_EQ(results[i].wait_for(10s), std::future_status::ready) << i;
        EXPECT_EQ(results[i].get(), i * 10 + 1);
    }
}

TEST(TaskPool, AThrowingJobLeavesThePoolWorking) {
    TaskPool pool(1);
    EXPECT_TRUE(pool.spawn([] { throw std::runtime_error("broken"); }));
    EXPECT_TRUE(pool.spawn([] { throw 42; }));
    std::promise<void> after;
    EXPECT_TRUE(pool.spawn([&] { after.set_value(); }));
    EXPECT_EQ(after.get_future().wait_for(10s), std::future_status::ready);
}

// `count` jobs that each hold their thread until every one of them is running: all done only
// when the pool gave each job a thread of its own at once.
bool all_run_side_by_side(TaskPool& pool, int count) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        int running = 0;
        bool released = false;
    };
    auto shared = std::make_shared<Shared>();
    for (int i = 0; i < count; ++i) {
        EXPECT_TRUE(pool.spawn([shared, count] {
            std::unique_lock lock(shared->mutex);
            ++shared->running;
            shared->changed.notify_all();
            shared->changed.wait(lock,
                                 [&] { return shared->running >= count || shared->released; });
        }));
    }
    std::unique_lock lock(shared->mutex);
    const bool ok = shared->changed.wait_for(lock, 10s, [&] { return shared->running >= count; });
    shared->released = true;  // lets them all go, done or not
    shared->changed.notify_all();
    return ok;
}

TEST(TaskPool, TheBlockingPoolStartsEveryJobAtOnce) {
    // As many hanging downloads as a page may start, and a copy's wait beside them.
    TaskPool pool(BLOCKING_THREADS, BLOCKING_KEEP_ALIVE);
    EXPECT_TRUE(all_run_side_by_side(pool, 40));
}

TEST(TaskPool, IdleThreadsLeaveAfterTheKeepAliveAndNewJobsStillRun) {
    TaskPool pool(8, 20ms);
    ASSERT_TRUE(all_run_side_by_side(pool, 3));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (pool.threads() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(pool.threads(), 0u);
    std::promise<void> ran;
    EXPECT_TRUE(pool.spawn([&] { ran.set_value(); }));
    EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

// A thread starter that refuses while told to, as the system does when the user has no more
// processes (EAGAIN), and otherwise starts real threads.
struct RefusingStarter {
    std::shared_ptr<std::atomic<bool>> refusing = std::make_shared<std::atomic<bool>>(false);
    ThreadStarter starter() const {
        return [refusing = refusing](std::function<void()> job) -> Result<std::thread> {
            if (*refusing) return fail("Resource temporarily unavailable");
            return start_thread(std::move(job));
        };
    }
};

TEST(TaskPool, AJobWhoseThreadIsRefusedComesBackAndNothingIsStranded) {
    struct Case {
        const char* name;
        std::size_t max_threads;
        std::optional<std::chrono::milliseconds> keep_alive;
    };
    const Case cases[] = {
        {"task pool", TASK_THREADS, std::nullopt},
        {"blocking pool", BLOCKING_THREADS, BLOCKING_KEEP_ALIVE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefusingStarter system;
        TaskPool pool(c.max_threads, c.keep_alive, system.starter());
        std::atomic<int> refused_ran = 0;

        // No thread yet: the first job is refused and handed back, not queued.
        *system.refusing = true;
        auto sentinel = std::make_shared<int>(0);
        auto spawned = pool.spawn([&, sentinel] { ++refused_ran; });
        ASSERT_FALSE(spawned);
        EXPECT_EQ(spawned.error().text(), "Resource temporarily unavailable");
        EXPECT_EQ(sentinel.use_count(), 1) << "the pool still holds the refused job";
        EXPECT_EQ(pool.threads(), 0u);

        // Threads are back: the next job runs, and only it.
        *system.refusing = false;
        std::promise<void> busy_started, release;
        auto released = release.get_future().share();
        ASSERT_TRUE(pool.spawn([&, released] {
            busy_started.set_value();
            released.wait();
        }));
        ASSERT_EQ(busy_started.get_future().wait_for(10s), std::future_status::ready);

        // Its one thread is busy: a job that needs a second thread is refused too, and is not
        // run by the busy thread once it is free.
        *system.refusing = true;
        sentinel = std::make_shared<int>(0);
        spawned = pool.spawn([&, sentinel] { ++refused_ran; });
        ASSERT_FALSE(spawned);
        EXPECT_EQ(sentinel.use_count(), 1);
        *system.refusing = false;
        release.set_value();
        std::promise<void> after;
        ASSERT_TRUE(pool.spawn([&] { after.set_value(); }));
        ASSERT_EQ(after.get_future().wait_for(10s), std::future_status::ready);
        EXPECT_EQ(refused_ran, 0);
    }
}

}  // namespace
}  // namespace corvanta::shell::gtk
