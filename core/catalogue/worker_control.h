#pragma once
// Stop flag and pause gate shared by a worker and the front end that started it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vellora {

class WorkerControl {
public:
    // Set by the front end; the worker polls it once per unit of work.
    void RequestStop() { m_stopFlag.store(1); }
    bool StopRequested() const { return m_stopFlag.load() != 0; }
    void ResetStop() { m_stopFlag.store(0); }
    void MarkStopped() { m_stopFlag.store(1); }

    // A suspended worker waits at its next gate, makes no progress and posts nothing.
    void Suspend() {
        std::lock_guard lock(m_mutex);
        m_suspended = true;
    }
    void Resume() {
        {
            std::lock_guard lock(m_mutex);
            m_suspended = false;
        }
        m_resumed.notify_all();
    }
    bool Suspended() const {
        std::lock_guard lock(m_mutex);
        return m_suspended;
    }
    // Passed by the worker before each unit of work and before each post.
    void Gate() {
        std::unique_lock lock(m_mutex);
        m_resumed.wait(lock, [this] { return !m_suspended; });
    }

private:
    std::atomic<std::int32_t> m_stopFlag{0};
    mutable std::mutex m_mutex;
    std::condition_variable m_resumed;
    bool m_suspended = false;
};

}  // namespace vellora
