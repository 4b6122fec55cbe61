/*
 * Spawn queues a job under the mutex and starts a new thread only when queued jobs outnumber idle
 * threads and the limit allows; otherwise it wakes one sleeper. Workers count themselves idle
 * while they wait.
 */
#include "shell/gtk/task_pool.h"

#include <cstdio>
#include <exception>

namespace corvanta::shell::gtk {

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    // Each worker keeps taking queued jobs until the queue is empty and only then returns, so
    // pending jobs run before join.
    m_wake.notify_all();
    for (std::thread& t : m_threads) t.join();
}

void TaskPool::spawn(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (m_idle < m_jobs.size() && m_threads.size() < m_max_threads) {
            // The new thread finds the job on its first wait, so no notify is needed.
            m_threads.emplace_back([this] { work(); });
            return;
        }
    }
    m_wake.notify_one();
}

void TaskPool::work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        --m_idle;
        if (m_jobs.empty()) return;  // stopping
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "corvanta: a background job failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "corvanta: a background job failed\n");
        }
        lock.lock();
    }
}

}  // namespace corvanta::shell::gtk
