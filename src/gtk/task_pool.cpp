/*
 * Runs queued jobs on threads that share one mutex, one condition variable and one deque. spawn
 * either starts a thread through m_start or wakes an idle one, and each thread in work pops the
 * front job and runs it unlocked. A thread whose keep-alive lapses records its id in m_left, and
 * the next spawn or threads call joins it in reap.
 */
#include "gtk/task_pool.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace corvanta::shell::gtk {

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads) t.join();
}

Status TaskPool::spawn(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        reap();
        // Grow when the idle threads cannot cover the queue: with 2 idle and 2 jobs queued, both
        // are spoken for, so a third job gets a new thread.
        if (m_idle <= m_jobs.size() && m_threads.size() < m_max_threads) {
            // The thread first, then the job: a refused thread leaves nothing queued. The new
            // thread waits for the lock held here, and then finds the job.
            m_threads.push_back(TRY(m_start([this] { work(); })));
            m_jobs.push_back(std::move(job));
            return {};
        }
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
    return {};
}

std::size_t TaskPool::threads() {
    std::lock_guard lock(m_mutex);
    reap();
    return m_threads.size();
}

void TaskPool::reap() {
    for (std::thread::id id : m_left) {
        auto it = std::ranges::find(m_threads, id, &std::thread::get_id);
        // It has given up the lock and only returns now.
        it->join();
        m_threads.erase(it);
    }
    m_left.clear();
}

void TaskPool::work() {
    std::unique_lock lock(m_mutex);
    const auto has_work = [this] { return m_stopping || !m_jobs.empty(); };
    for (;;) {
        ++m_idle;
        bool woken = true;
        if (m_keep_alive) {
            woken = m_wake.wait_for(lock, *m_keep_alive, has_work);
        } else {
            m_wake.wait(lock, has_work);
        }
        --m_idle;
        if (!woken) {
            m_left.push_back(std::this_thread::get_id());
            return;
        }
        // Stopping ends a thread only once the queue is empty, so the destructor waits for every
        // queued job to run.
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
