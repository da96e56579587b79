#include "gui/widgets/qt_worker_host.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QWidget>

#include "gui/widgets/message_boxes.h"

namespace vellora {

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
    return m_view != nullptr ? m_view->ProgressWidget() : nullptr;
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
    RunOnInterfaceThread([&] {
        FlushView();
        vellora::ShowMessageBox(Owner(), QString::fromStdString(caption),
                                QString::fromStdString(label), QString::fromStdString(text), icon);
    });
}

bool QtWorkerHost::AskYesNo(const std::string& caption, const std::string& label,
                            const std::string& text, MessageIcon icon) {
    bool yes = false;
    RunOnInterfaceThread([&] {
        FlushView();
        yes = vellora::AskYesNo(Owner(), QString::fromStdString(caption),
                                QString::fromStdString(label), QString::fromStdString(text), icon);
    });
    return yes;
}

ConflictAnswer QtWorkerHost::AskYesNoAll(const FiveWayQuestion& question) {
    int code = 0;
    RunOnInterfaceThread([&] {
        FlushView();
        std::array<QString, 5> captions;
        for (std::size_t k = 0; k < captions.size(); ++k) {
            captions[k] = QString::fromStdString(question.captions[k]);
        }
        code = vellora::AskYesNoAll(Owner(), QString::fromStdString(question.caption),
                                    QString::fromStdString(question.label),
                                    QString::fromStdString(question.text), question.icon,
                                    question.enabled, captions);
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
