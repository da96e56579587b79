#pragma once
// Ctrl-C, SIGTERM (a shutdown, `kill`) and SIGHUP (the terminal closed) ask the running worker
// to stop; the worker then ends the way a stop ends it, and its summary and manifest are still
// written. A signal that was ignored when the program started (`nohup`) stays ignored. Scopes
// nest: the inner one's worker gets the signals while it runs.

#include <array>
#include <csignal>

#include "core/catalogue/worker_control.h"

namespace vellora::cli {

class InterruptScope {
  public:
    explicit InterruptScope(WorkerControl& control);
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

  private:
    static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
    WorkerControl* m_previousTarget;
    std::array<struct sigaction, 3> m_previous{};
    std::array<bool, 3> m_installed{};
};

}  // namespace vellora::cli
