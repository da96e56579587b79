#pragma once
// Stop flag and pause gate shared by a worker and the front end that started it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vellora {

class WorkerControl {
public:
    // Set by the front end; the worker polls it once per unit of work. A stop also opens the
    // pause gate: a worker told to stop must be able to reach its end even while a question
    // that paused it is still open.
    void RequestStop() {
        {
            std::lock_guard lock(m_mutex);
            m_stopFlag.store(1);
        }
        m_resumed.notify_all();
    }
    bool StopRequested() const { return m_stopFlag.load() != 0; }
    void ResetStop() { m_stopFlag.store(0); }
    void MarkStopped() { m_stopFlag.store(1); }

    // A suspended worker waits at its next gate, makes no progress and posts nothing. Pauses
    // are counted: two questions may pause the worker at once (Cancel's and Exit's), and
    // answering one of them must not let it run while the other is still open.
    void Suspend() {
        std::lock_guard lock(m_mutex);
        ++m_suspensions;
    }
    void Resume() {
        {
            std::lock_guard lock(m_mutex);
            if (m_suspensions > 0) {
                --m_suspensions;
            }
        }
        m_resumed.notify_all();
    }
    bool Suspended() const {
        std::lock_guard lock(m_mutex);
        return m_suspensions > 0;
    }
    // Passed by the worker before each unit of work and before each post.
    void Gate() {
        std::unique_lock lock(m_mutex);
        m_resumed.wait(lock, [this] { return m_suspensions == 0 || m_stopFlag.load() != 0; });
    }

private:
    std::atomic<std::int32_t> m_stopFlag{0};
    mutable std::mutex m_mutex;
    std::condition_variable m_resumed;
    int m_suspensions = 0;
};

}  // namespace vellora
