// The exit sequence of the main window: the question before abandoning a running scan or
// recovery, stopping the worker, and the program's end once the worker's thread has been
// joined; also SIGTERM's and the session manager's requests.

#include <QApplication>
#include <QList>
#include <QPointer>

#include "gui/scan/progress_window.h"
#include "gui/shell/main_window.h"
#include "gui/shell/tray_icon.h"
#include "gui/widgets/message_boxes.h"
#include "gui/widgets/qt_worker_host.h"

namespace vellora {
namespace {

constexpr const char* kScanExitCaption = "Warning!";
constexpr const char* kScanExitQuestion =
    " Scanning is in progress. Do you really want to terminate Scan and exit?";
constexpr const char* kRecoveryExitCaption = "Undelete";
constexpr const char* kRecoveryExitQuestion = "Undeleting in process. Do you really want to exit?";

}  // namespace

bool CMainWindow::ExitApplication() {
    // A second request while the first one asks its question (a signal, the session's end)
    // waits for that answer.
    if (m_exitRunning || m_exited) {
        return false;
    }
    m_exitRunning = true;
    m_terminateRequested = false;
    const RequestedWork active = m_appData.m_activeWorker.load();
    if (active == RequestedWork::Scan || active == RequestedWork::Recovery) {
        QList<QPointer<CWindowProgressUnDelete>> progress;
        for (auto* window : findChildren<CWindowProgressUnDelete*>()) {
            progress.push_back(window);
        }
        // The question is answered against a frozen scan or recovery.
        for (const auto& window : progress) {
            if (window) {
                window->SuspendWorker();
            }
        }
        m_exitAsking = true;
        bool leave =
            active == RequestedWork::Scan
                ? AskYesNo(this, QString::fromUtf8(kScanExitCaption), QString(),
                           QString::fromUtf8(kScanExitQuestion), MessageIcon::Question)
                : AskYesNo(this, QString::fromUtf8(kRecoveryExitCaption), QString(),
                           QString::fromUtf8(kRecoveryExitQuestion), MessageIcon::Question);
        m_exitAsking = false;
        // SIGTERM while the question was open: the system is ending the program.
        leave = leave || m_terminateRequested;
        for (const auto& window : progress) {
            if (window) {
                window->ResumeWorker();
            }
        }
        if (!leave) {
            m_exitRunning = false;
            return false;
        }
        // Every box the worker still shows, or would show, is answered as "Cancel", and the
        // worker is told to stop.
        QtWorkerHost::SetAnswerBoxesAsCancel(true);
        CWindowProgressUnDelete::SetProgramEnding(true);
        for (const auto& window : progress) {
            if (window) {
                window->StopWorker();
            }
        }
        CloseOpenBoxes();
    }
    if (CWindowProgressUnDelete::RunningWorkers() > 0) {
        // The worker reads the catalogue and the page until its very end, and the pages go
        // with the window: the exit ends as soon as its thread has returned and been joined.
        // This is not waited for here, because this call may run inside the loop of a box just
        // closed (the tray's Exit, a signal), and that box's loop ends only once this call has
        // returned.
        CWindowProgressUnDelete::WhenWorkersEnded(this, [this] { FinishExit(); });
        return true;
    }
    FinishExit();
    return true;
}

void CMainWindow::TerminateApplication() {
    if (m_exitAsking) {
        // The exit question is open: the signal answers it.
        m_terminateRequested = true;
        CloseOpenBoxes();
        return;
    }
    ExitApplication();
}

void CMainWindow::CommitSessionData() {
    if (m_exited) {
        return;
    }
    RecordGeometry();
    m_appData.SaveSettings();
    m_appData.SaveFormsMarker();
}

void CMainWindow::CloseOpenBoxes() {
    // Rejecting is each box's "Cancel": "No" for a yes/no question, code 0 for the five-way one.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<CBoxBase*>(widget); box != nullptr && box->isVisible()) {
            box->reject();
        }
    }
}

void CMainWindow::FinishExit() {
    if (m_tray != nullptr) {
        m_tray->Remove();
    }
    RecordGeometry();
    m_appData.SaveSettings();
    m_appData.SaveFormsMarker();
    // No pause: the worker has already been joined, so there is nothing left to wait for.
    m_exited = true;
    m_exitRunning = false;
    QtWorkerHost::SetAnswerBoxesAsCancel(false);
    CWindowProgressUnDelete::SetProgramEnding(false);
    hide();
    emit Exited();
}

}  // namespace vellora
