#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvanta::shell::gtk {

// Threads for asynchronous commands and their blocking steps. A thread is added whenever a job
// arrives and none is idle (up to a limit), so a job that waits for another job's result cannot
// starve it; the threads start on first use and live until the process ends.
class TaskPool {
public:
    explicit TaskPool(std::size_t max_threads = 16) : m_max_threads(max_threads) {}
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Queues `job`. An exception that escapes it is written to the error stream; the pool goes on.
    void spawn(std::function<void()> job);

private:
    void work();

    const std::size_t m_max_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    std::size_t m_idle = 0;
    bool m_stopping = false;
};

}  // namespace corvanta::shell::gtk
