/*
 * Run publishes a job and a count under one mutex, then the caller and the pool threads draw job
 * numbers from a shared counter until none is left. A batch number tells sleeping threads that new
 * work has come, and a count of finished jobs tells the caller when it may return. This state
 * exists once, so one Run must end before the next begins.
 */
#pragma once
// A few threads that run a batch of jobs together with the caller's thread, and return when all
// of the batch is done: for work that is cut into many small independent pieces.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vellora {

class JobThreads {
  public:
    explicit JobThreads(unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            m_threads.emplace_back([this] { Work(); });
        }
    }
    ~JobThreads() {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads) {
            t.join();
        }
    }
    JobThreads(const JobThreads&) = delete;
    JobThreads& operator=(const JobThreads&) = delete;

    void Run(std::size_t count, const std::function<void(std::size_t)>& job) {
        {
            const std::lock_guard lock(m_mutex);
            m_job = &job;
            m_count = count;
            m_nextJob = 0;
            m_done = 0;
            ++m_batch;
        }
        m_wake.notify_all();
        Pull();
        std::unique_lock lock(m_mutex);
        // When the numbers run out, pool threads may still be inside their last jobs. Waiting for
        // the finished count keeps `job`, which is held only by pointer, valid until its last call
        // has returned.
        m_allDone.wait(lock, [this] { return m_done == m_count; });
        m_job = nullptr;
    }

  private:
    void Pull() {
        for (;;) {
            const std::function<void(std::size_t)>* job = nullptr;
            std::size_t i = 0;
            {
                const std::lock_guard lock(m_mutex);
                // A thread that wakes after its batch is over finds no job or no number left here
                // and goes back to waiting.
                if (m_job == nullptr || m_nextJob >= m_count) {
                    return;
                }
                job = m_job;
                i = m_nextJob++;
            }
            (*job)(i);
            const std::lock_guard lock(m_mutex);
            if (++m_done == m_count) {
                m_allDone.notify_all();
            }
        }
    }
    void Work() {
        std::uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                // Comparing batch numbers means a batch published while this thread was still busy
                // is noticed on its next pass, even though it missed the wake-up.
                m_wake.wait(lock, [&] { return m_stop || m_batch != seen; });
                if (m_stop) {
                    return;
                }
                seen = m_batch;
            }
            Pull();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_allDone;
    const std::function<void(std::size_t)>* m_job = nullptr;
    std::size_t m_count = 0;
    std::size_t m_nextJob = 0;
    std::size_t m_done = 0;
    std::uint64_t m_batch = 0;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

}  // namespace vellora
