#include "gui/widgets/qt_worker_host.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <utility>

#include "gui/widgets/message_boxes.h"

namespace vellora {
namespace {

// Read and written on the interface thread only, where the boxes are shown.
bool s_answerBoxesAsCancel = false;
std::function<bool()> s_locked;

// Interface thread: waits while the program is locked. False when the box is to be answered
// as "Cancel" without being shown.
bool WaitForBox() {
    while (!s_answerBoxesAsCancel && s_locked && s_locked()) {
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return !s_answerBoxesAsCancel;
}

}  // namespace

void QtWorkerHost::SetAnswerBoxesAsCancel(bool cancel) {
    s_answerBoxesAsCancel = cancel;
}

void QtWorkerHost::SetLockedQuery(std::function<bool()> locked) {
    s_locked = std::move(locked);
}

void RunOnInterfaceThread(const std::function<void()>& call) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    if (QThread::currentThread() == app->thread()) {
        call();
        return;
    }
    // Queued behind every event the worker posted before, so the interface thread sees the
    // worker's messages and calls in the order the worker made them.
    QMetaObject::invokeMethod(app, call, Qt::BlockingQueuedConnection);
}

QtWorkerHost::QtWorkerHost(ProgressView* view, PageRefresh* page)
    : m_receiver(view != nullptr ? view->ProgressWidget() : nullptr),
      m_view(view),
      m_page(page),
      m_pageObject(dynamic_cast<QObject*>(page)),
      m_pageWatched(!m_pageObject.isNull()) {}

bool QtWorkerHost::PageAlive() const {
    return m_page != nullptr && (!m_pageWatched || !m_pageObject.isNull());
}

void QtWorkerHost::DetachView() {
    std::lock_guard lock(m_mutex);
    m_receiver = nullptr;
    m_view = nullptr;
}

QWidget* QtWorkerHost::Owner() const {
    if (m_view == nullptr) {
        return nullptr;
    }
    // The box is modal to the progress window's owner, not to the progress window: its Cancel
    // stays within reach while the worker waits for an answer.
    QWidget* progress = m_view->ProgressWidget();
    return progress != nullptr && progress->parentWidget() != nullptr ? progress->parentWidget()
                                                                      : progress;
}

void QtWorkerHost::CollectErrorBoxes() {
    std::lock_guard lock(m_mutex);
    m_collectErrors = true;
}

std::vector<std::string> QtWorkerHost::TakeCollectedErrors() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_collectedErrors, {});
}

void QtWorkerHost::Post(WorkerMessage message) {
    if (message == WorkerMessage::WorkerDone) {
        // The bar calls do not wait, so a worker can run ahead of the window. Its end clears
        // the active worker, after which the window shows no more of its progress: everything
        // posted before the end is shown first, as the worker's state while it ran.
        QCoreApplication* app = QCoreApplication::instance();
        if (app != nullptr && QThread::currentThread() != app->thread()) {
            RunOnInterfaceThread([this] { FlushView(); });
        }
    }
    std::lock_guard lock(m_mutex);
    if (m_receiver != nullptr) {
        QCoreApplication::postEvent(m_receiver, new QEvent(static_cast<QEvent::Type>(message)));
    }
}

void QtWorkerHost::SetBarRange(std::uint32_t low, std::uint32_t high) {
    RunOnInterfaceThread([&] {
        if (m_view != nullptr) {
            m_view->SetBarRange(low, high);
        }
    });
}

void QtWorkerHost::SetBarPosition(std::uint32_t position) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    if (QThread::currentThread() == app->thread()) {
        ApplyPendingBar();
        if (m_view != nullptr) {
            m_view->SetBarPosition(position);
        }
        return;
    }
    m_pendingBar = position;
    if (m_barQueued.exchange(true)) {
        return;  // a call already on its way takes the newest position
    }
    std::lock_guard lock(m_mutex);
    if (m_receiver == nullptr) {
        m_barQueued = false;
        return;
    }
    // Queued behind the worker's earlier posts, so the order of its messages holds; dropped
    // with the window when that goes first.
    QMetaObject::invokeMethod(
        m_receiver, [this] { ApplyPendingBar(); }, Qt::QueuedConnection);
}

void QtWorkerHost::ApplyPendingBar() {
    if (!m_barQueued.exchange(false)) {
        return;
    }
    if (m_view != nullptr) {
        m_view->SetBarPosition(m_pendingBar.load());
    }
}

void QtWorkerHost::FlushView() {
    ApplyPendingBar();
    if (m_view != nullptr) {
        m_view->FlushProgress();
    }
}

void QtWorkerHost::ShowBar(Visibility visibility) {
    RunOnInterfaceThread([&] {
        if (m_view != nullptr) {
            m_view->ShowBar(visibility == Visibility::Shown);
        }
    });
}

void QtWorkerHost::ShowFrame(Visibility visibility) {
    RunOnInterfaceThread([&] {
        if (m_view != nullptr) {
            m_view->ShowFrame(visibility == Visibility::Shown);
        }
    });
}

void QtWorkerHost::ShowMessageBox(const std::string& caption, const std::string& label,
                                  const std::string& text, MessageIcon icon) {
    {
        std::lock_guard lock(m_mutex);
        if (m_collectErrors && caption == "Error") {
            m_collectedErrors.push_back(text);
            return;
        }
    }
    RunOnInterfaceThread([&] {
        if (!WaitForBox()) {
            return;
        }
        FlushView();
        vellora::ShowMessageBox(Owner(), QString::fromStdString(caption),
                                QString::fromStdString(label), QString::fromStdString(text), icon,
                                Qt::WindowModal);
    });
}

bool QtWorkerHost::AskYesNo(const std::string& caption, const std::string& label,
                            const std::string& text, MessageIcon icon) {
    bool yes = false;
    RunOnInterfaceThread([&] {
        if (!WaitForBox()) {
            return;
        }
        FlushView();
        yes = vellora::AskYesNo(Owner(), QString::fromStdString(caption),
                                QString::fromStdString(label), QString::fromStdString(text), icon,
                                Qt::WindowModal);
    });
    return yes;
}

ConflictAnswer QtWorkerHost::AskYesNoAll(const FiveWayQuestion& question) {
    int code = 0;
    RunOnInterfaceThread([&] {
        if (!WaitForBox()) {
            return;
        }
        FlushView();
        std::array<QString, 5> captions;
        for (std::size_t k = 0; k < captions.size(); ++k) {
            captions[k] = QString::fromStdString(question.captions[k]);
        }
        code = vellora::AskYesNoAll(Owner(), QString::fromStdString(question.caption),
                                    QString::fromStdString(question.label),
                                    QString::fromStdString(question.text), question.icon,
                                    question.enabled, captions, Qt::WindowModal);
    });
    switch (code) {
        case 1:
            return ConflictAnswer::Overwrite;
        case 2:
            return ConflictAnswer::OverwriteAll;
        case 3:
            return ConflictAnswer::Skip;
        case 4:
            return ConflictAnswer::SkipAll;
        default:
            return ConflictAnswer::Cancel;
    }
}

void QtWorkerHost::ReloadResults() {
    RunOnInterfaceThread([&] {
        FlushView();
        if (PageAlive()) {
            m_page->ReloadResults();
        }
    });
}

void QtWorkerHost::UpdateButtons() {
    RunOnInterfaceThread([&] {
        FlushView();
        if (PageAlive()) {
            m_page->UpdateButtons();
        }
    });
}

}  // namespace vellora
