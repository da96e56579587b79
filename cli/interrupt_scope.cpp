#include "cli/interrupt_scope.h"

#include <atomic>
#include <cstddef>

namespace vellora::cli {
namespace {

std::atomic<WorkerControl*> s_interruptTarget{nullptr};

extern "C" void OnInterrupt(int) {
    if (WorkerControl* control = s_interruptTarget.load()) {
        // Only the flag's store: a signal may come while a thread holds the control's lock, and
        // the terminal never pauses a worker, so nothing waits at its gate.
        control->MarkStopped();
    }
}

}  // namespace

InterruptScope::InterruptScope(WorkerControl& control)
    : m_previousTarget(s_interruptTarget.exchange(&control)) {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        m_installed[i] = ::sigaction(kSignals[i], nullptr, &m_previous[i]) == 0 &&
                         m_previous[i].sa_handler != SIG_IGN &&
                         ::sigaction(kSignals[i], &action, nullptr) == 0;
    }
}

InterruptScope::~InterruptScope() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (m_installed[i]) {
            ::sigaction(kSignals[i], &m_previous[i], nullptr);
        }
    }
    s_interruptTarget = m_previousTarget;
}

}  // namespace vellora::cli
