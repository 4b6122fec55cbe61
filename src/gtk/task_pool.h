#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/result.h"
#include "core/start_thread.h"

namespace corvanta::shell::gtk {

// Threads for jobs. A thread is added whenever a job arrives and none is idle (up to a limit), so a
// job that waits for another job's result cannot starve it; the threads start on first use. With a
// keep-alive, a thread that has been idle that long leaves; without one, threads live until the
// pool ends.
class TaskPool {
public:
    explicit TaskPool(std::size_t max_threads,
                      std::optional<std::chrono::milliseconds> keep_alive = std::nullopt,
                      ThreadStarter start = start_thread)
        : m_max_threads(max_threads), m_keep_alive(keep_alive), m_start(std::move(start)) {}
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Queues `job`. When it needs a new thread and the system refuses one, the job is dropped
    // unqueued and the system's text returned, so that the caller answers for it; a job is only
    // queued where a thread will take it. An exception that escapes a job is written to the error
    // stream; the pool goes on.
    [[nodiscard]] Status spawn(std::function<void()> job);

    // Threads that have not left yet.
    std::size_t threads();

private:
    void work();
    // Joins the threads that have left; the lock is held.
    void reap();

    const std::size_t m_max_threads;
    const std::optional<std::chrono::milliseconds> m_keep_alive;
    const ThreadStarter m_start;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    std::vector<std::thread::id> m_left;
    std::size_t m_idle = 0;
    bool m_stopping = false;
};

// The two pools of the shell. Asynchronous commands start as tasks on the first; they never wait
// there for long, but hand their blocking steps (downloads, picture work, files, the wait for a
// capture) to the second. That one takes a thread for every job that finds none idle, so however
// many downloads hang, a copy's steps start at once, and no task waits behind them.
inline constexpr std::size_t TASK_THREADS = 4;
inline constexpr std::size_t BLOCKING_THREADS = 512;
inline constexpr std::chrono::milliseconds BLOCKING_KEEP_ALIVE{10'000};

}  // namespace corvanta::shell::gtk
