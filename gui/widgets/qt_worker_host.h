#pragma once
// The desktop program's side of the worker-host interface. A worker's posts become queued
// events (the message numbers as event types) for the progress window; every call that waits
// (bar, frame, boxes, questions, the page's refreshes) is carried to the interface thread and
// the worker waits until it has been carried out. Called on the interface thread itself, a call
// runs at once, so nothing can deadlock on its own thread.

#include <QObject>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/catalogue/worker_host.h"

class QObject;
class QWidget;

namespace vellora {

// What the progress window offers its worker; called on the interface thread only.
class ProgressView {
  public:
    virtual ~ProgressView() = default;
    // Receives the posted worker messages and owns the boxes the worker shows.
    virtual QWidget* ProgressWidget() = 0;
    virtual void SetBarRange(std::uint32_t low, std::uint32_t high) = 0;
    virtual void SetBarPosition(std::uint32_t position) = 0;
    virtual void ShowBar(bool shown) = 0;
    virtual void ShowFrame(bool shown) = 0;
    // Shows at once whatever progress the view has held back to spare the screen (and a screen
    // reader) from updates faster than anyone can read; called before a box or a refresh.
    virtual void FlushProgress() {}
};

// What a worker asks of the main scan page when it ends; called on the interface thread only.
class PageRefresh {
  public:
    virtual ~PageRefresh() = default;
    virtual void ReloadResults() = 0;
    virtual void UpdateButtons() = 0;
};

// Runs `call` on the interface thread and returns when it has run. On that thread it runs at
// once; when no application object exists it does nothing.
void RunOnInterfaceThread(const std::function<void()>& call);

class QtWorkerHost final : public WorkerHost {
  public:
    // Both may be null. A page that is a QObject is watched: once it has been destroyed (the
    // main window closed during a run) the refreshes do nothing; any other page must outlive
    // the worker.
    QtWorkerHost(ProgressView* view, PageRefresh* page);

    // Interface thread: the view is going away; later calls that need it do nothing, and boxes
    // get no owner.
    void DetachView();

    // While set (the program is ending), every box a worker asks for is answered at once as
    // "Cancel" without being shown: a message box as closed, a yes/no question with "No", the
    // five-way question with "Cancel".
    static void SetAnswerBoxesAsCancel(bool cancel);
    // Tells whether the program is locked. A box a worker asks for while it is locked waits,
    // not shown, until it is opened again with the password.
    static void SetLockedQuery(std::function<bool()> locked);

    // From now on, message boxes with the caption "Error" (one per file a recovery could not
    // restore) are not shown but kept, to be shown together once the run has ended.
    void CollectErrorBoxes();
    std::vector<std::string> TakeCollectedErrors();

    void Post(WorkerMessage message) override;
    void SetBarRange(std::uint32_t low, std::uint32_t high) override;
    void SetBarPosition(std::uint32_t position) override;
    void ShowBar(Visibility visibility) override;
    void ShowFrame(Visibility visibility) override;
    void ShowMessageBox(const std::string& caption, const std::string& label,
                        const std::string& text, MessageIcon icon) override;
    bool AskYesNo(const std::string& caption, const std::string& label, const std::string& text,
                  MessageIcon icon) override;
    ConflictAnswer AskYesNoAll(const FiveWayQuestion& question) override;
    void ReloadResults() override;
    void UpdateButtons() override;

  private:
    QWidget* Owner() const;  // interface thread
    bool PageAlive() const;  // interface thread
    // Interface thread: hands the newest bar position to the view, then lets the view show what
    // it held back, so that a box or a refresh finds the window in the worker's latest state.
    void ApplyPendingBar();
    void FlushView();

    std::mutex m_mutex;  // guards m_receiver against DetachView while posting
    QObject* m_receiver = nullptr;
    ProgressView* m_view = nullptr;  // read and written on the interface thread only
    PageRefresh* m_page = nullptr;
    QPointer<QObject> m_pageObject;  // m_page as a QObject, when it is one
    bool m_pageWatched = false;
    bool m_collectErrors = false;                  // guarded by m_mutex
    std::vector<std::string> m_collectedErrors;  // guarded by m_mutex
    // The bar position is the one call a worker makes thousands of times a second: it does not
    // wait; the newest position replaces one that has not reached the view yet.
    std::atomic<std::uint32_t> m_pendingBar{0};
    std::atomic<bool> m_barQueued{false};
};

}  // namespace vellora
