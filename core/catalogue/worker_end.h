#pragma once
// The end sequence every worker runs last, in this order.

#include "core/catalogue/app_data.h"
#include "core/catalogue/worker_control.h"
#include "core/catalogue/worker_host.h"

namespace vellora {

// What the main scan page refreshes once the work is over.
enum class PageRefresh { ReloadResults, UpdateButtons };

inline void EndWorkerRun(AppData& appData, WorkerHost& host, WorkerControl& control,
                         PageRefresh refresh) {
    control.Gate();
    host.Post(WorkerMessage::WorkerDone);
    // Both work fields must be 0 before the refresh: the page re-enables its buttons only then.
    appData.m_activeWorker = RequestedWork::None;
    appData.m_requestedWork = RequestedWork::None;
    control.MarkStopped();
    if (refresh == PageRefresh::ReloadResults) {
        host.ReloadResults();
    } else {
        host.UpdateButtons();
    }
}

}  // namespace vellora
