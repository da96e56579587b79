/*
 * Runs a scan or a restore on a thread of its own and shows its progress in a window that does not
 * block the rest of the program. Open shows the window and calls Initialise, which picks the
 * worker from the requested work, puts it in a shared Run and starts the thread. The window then
 * reacts to UM_ events: each handler reads the active worker's progress, and bar positions and
 * counts pass through a rate limit before they are drawn. Window and thread may end in either
 * order, because the thread holds the Run too, and a count shared by all windows tells waiters
 * when the last thread has ended.
 */
#include "gui/scan/progress_window.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

namespace vellora {
namespace {

constexpr const char* kScanCountLabel = "              Number of scanned records:";
// The number is appended straight after the colon, so 12 files read "Number of recovered
// files:12".
constexpr const char* kRecoveryCountLabel = "Number of recovered files:";
// A deep scan reads for minutes and finds its files as it goes; the records count stands still.
constexpr const char* kFilesFoundLabel = "Files found so far: ";

// A progress line: shows as much of a long path as fits, keeping both ends, while text()
// still holds the whole line.
class ProgressLine : public QLabel {
  public:
    explicit ProgressLine(const QString& text, QWidget* parent) : QLabel(text, parent) {
        // With the horizontal policy Ignored, the text's length does not count in the layout, so a
        // long path cannot ask for a wider window.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setTextFormat(Qt::PlainText);
        QSizePolicy policy = sizePolicy();
        // A hidden line keeps its place, so showing or hiding one does not shift the others.
        policy.setRetainSizeWhenHidden(true);
        setSizePolicy(policy);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area = contentsRect();
        // Shortened at each paint from the current width. The label's own text is left alone, so
        // text() is still complete.
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
        style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(),
                              shown, foregroundRole());
    }
};

}  // namespace

std::atomic<int> CWindowProgressUnDelete::s_runningWorkers{0};
bool CWindowProgressUnDelete::s_programEnding = false;

namespace {
// Who waits for the last worker to end, on the interface thread.
struct WorkersEndedWaiter {
    // Becomes null when the context object is destroyed; its callback is then dropped instead of
    // being run for an object that is gone.
    QPointer<QObject> context;
    std::function<void()> done;
};
// One list for the whole program, made at first use. No lock guards it, so it must be touched on
// the interface thread only.
std::vector<WorkersEndedWaiter>& WorkersEndedWaiters() {
    static std::vector<WorkersEndedWaiter> waiters;
    return waiters;
}
}  // namespace

// Calls `done` once no worker runs: at once, before this returns, if the count is already 0,
// otherwise when the last thread has finished. A caller must be ready for both.
void CWindowProgressUnDelete::WhenWorkersEnded(QObject* context, std::function<void()> done) {
    WorkersEndedWaiters().push_back({context, std::move(done)});
    if (s_runningWorkers.load() == 0) {
        NotifyWorkersEnded();
    }
}

void CWindowProgressUnDelete::NotifyWorkersEnded() {
    // The list is emptied before any callback runs, so a callback that registers a new waiter does
    // not change the vector being walked, and no waiter is called twice.
    auto waiters = std::move(WorkersEndedWaiters());
    WorkersEndedWaiters().clear();
    for (auto& waiter : waiters) {
        if (waiter.context) {
            waiter.done();
        }
    }
}

// Returns while the worker is still running. The window is created on the heap with `owner` as its
// parent.
CWindowProgressUnDelete* CWindowProgressUnDelete::Open(QWidget* owner, ProgressPage& page,
                                                       AppData& data, ProgressWorkers workers) {
    auto* window = new CWindowProgressUnDelete(owner, page, data, std::move(workers));
    window->show();
    window->Initialise();
    return window;
}

CWindowProgressUnDelete::CWindowProgressUnDelete(QWidget* owner, ProgressPage& page, AppData& data,
                                                 ProgressWorkers workers)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_page(page),
      m_appData(data),
      m_workers(std::move(workers)) {
    setObjectName(QStringLiteral("115"));
    // Single shot, because ScheduleRefresh works out a fresh delay each time it arms the timer.
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &CWindowProgressUnDelete::FlushProgress);
    setWindowTitle(QStringLiteral("Undelete"));
    setModal(false);

    const int lineHeight = fontMetrics().height();
    auto* lines = new QGroupBox(this);
    auto* linesLayout = new QVBoxLayout(lines);
    linesLayout->setContentsMargins(16, 10, 16, 12);
    linesLayout->setSpacing(lineHeight + 4);
    const std::array<int, 5> ids{kLine1, kLine2, kLine3, kLine4, kLine5};
    for (std::size_t k = 0; k < ids.size(); ++k) {
        // The digits 1 to 5 are only initial text: Initialise hides the lines, and the progress
        // handlers show a line again when they give it its text.
        auto* line = new ProgressLine(QString::number(k + 1), lines);
        line->setObjectName(QString::number(ids[k]));
        line->setFixedHeight(lineHeight + 2);
        linesLayout->addWidget(line);
        m_lines[k] = line;
    }

    m_barFrame = new QGroupBox(this);
    m_barFrame->setObjectName(QString::number(kFrame));
    QSizePolicy framePolicy = m_barFrame->sizePolicy();
    // Both the frame and the bar keep their room when hidden, so ShowFrame and ShowBar leave the
    // Cancel button where it is.
    framePolicy.setRetainSizeWhenHidden(true);
    m_barFrame->setSizePolicy(framePolicy);
    auto* barLayout = new QVBoxLayout(m_barFrame);
    barLayout->setContentsMargins(9, 12, 9, 10);
    m_bar = new QProgressBar(m_barFrame);
    m_bar->setObjectName(QString::number(kBar));
    m_bar->setTextVisible(false);
    m_bar->setAccessibleName(QStringLiteral("Progress"));
    m_bar->setFixedHeight(16);
    QSizePolicy barPolicy = m_bar->sizePolicy();
    barPolicy.setRetainSizeWhenHidden(true);
    m_bar->setSizePolicy(barPolicy);
    barLayout->addWidget(m_bar);

    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QString::number(kCancel));
    m_cancel->setFixedSize(156, std::max(23, m_cancel->sizeHint().height()));
    // Keeps Enter from pressing Cancel by way of the dialog's default button handling.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &CWindowProgressUnDelete::Cancel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 4, 5, 10);
    layout->setSpacing(8);
    layout->addWidget(lines);
    layout->addWidget(m_barFrame);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(m_cancel);
    buttonRow->addStretch();
    layout->addLayout(buttonRow);

    // The window keeps the template's width however long a line gets.
    setFixedSize(396, layout->sizeHint().height());
}

// The worker may outlive the window, so its host is told to let go of the view first. m_run is
// null when Initialise started nothing.
CWindowProgressUnDelete::~CWindowProgressUnDelete() {
    if (m_run) {
        m_run->host.DetachView();
    }
}

void CWindowProgressUnDelete::Initialise() {
    m_page.DisableScanButtons();
    for (QLabel* line : m_lines) {
        line->hide();
    }
    m_bar->setEnabled(true);
    m_bar->show();
    m_barFrame->show();
    m_cancel->setEnabled(true);

    // Any request other than a scan or a restore ends here, with no Run, no thread and the worker
    // count unchanged.
    const RequestedWork requested = m_appData.m_requestedWork.load();
    if (requested != RequestedWork::Scan && requested != RequestedWork::Recovery) {
        return;
    }
    // Held by the window and, through the copy captured below, by the thread's function, so the
    // worker and its host last as long as either needs them.
    m_run = std::make_shared<Run>(this, &m_page);
    auto run = m_run;
    QThread* thread = nullptr;
    if (requested == RequestedWork::Scan) {
        // The page's options are read here on the interface thread, before the worker's thread
        // exists; the restore selection below is taken the same way.
        ScanOptions options = m_page.ScanOptionsForWorker();
        m_scanDeep = options.deepScan;
        run->scan = std::make_unique<CScanEntriesThread>(m_appData, run->host, std::move(options),
                                                         m_workers.scanEngines);
        // A plain pointer into the Run for the progress handlers; the Run stays the owner.
        m_scanThread = run->scan.get();
        thread = QThread::create([run] { run->scan->InitInstance(); });
        // Must come before start(), since a thread's stack size is fixed when it begins.
        thread->setStackSize(kScanStackBytes);
    } else {
        run->recovery = std::make_unique<CEntriesThread>(m_appData, run->host,
                                                         m_page.RestoreSelectionForWorker());
        m_recoveryThread = run->recovery.get();
        // A volume with many unreadable files would stop the restore at one box per file:
        // they are shown together, in one list, when the restore ends.
        run->host.CollectErrorBoxes();
        thread = QThread::create([run] { run->recovery->InitInstance(); });
    }
    // Set before the thread starts, because the event handlers choose the worker by this value.
    // The count is raised here as well, so it cannot read 0 while the thread is starting.
    m_appData.m_activeWorker = requested;
    ++s_runningWorkers;
    // The thread object and the worker go once the thread has returned; the window may be gone
    // long before.
    connect(thread, &QThread::finished, QCoreApplication::instance(), [thread] {
        // The finished signal comes from the ending thread just before it has fully stopped, and a
        // QThread must not be deleted while running. Using the application object as context
        // brings this code to the interface thread even after the window has gone. Deleting the
        // thread also releases its hold on the Run.
        thread->wait();
        delete thread;
        if (--s_runningWorkers == 0) {
            NotifyWorkersEnded();
        }
    });
    thread->start(QThread::NormalPriority);
}

QLabel* CWindowProgressUnDelete::Line(ControlId id) const {
    // Must keep the same order as the list in the constructor, since the position found here
    // indexes m_lines. An id outside the five gives null.
    const std::array<int, 5> ids{kLine1, kLine2, kLine3, kLine4, kLine5};
    for (std::size_t k = 0; k < ids.size(); ++k) {
        if (ids[k] == id) {
            return m_lines[k];
        }
    }
    return nullptr;
}

// Null when no worker is active or its pointer is not set; stop, suspend and resume then do
// nothing.
WorkerControl* CWindowProgressUnDelete::ActiveControl() const {
    switch (m_appData.m_activeWorker.load()) {
        case RequestedWork::Scan:
            return m_scanThread != nullptr ? &m_scanThread->Control() : nullptr;
        case RequestedWork::Recovery:
            return m_recoveryThread != nullptr ? &m_recoveryThread->Control() : nullptr;
        default:
            return nullptr;
    }
}

void CWindowProgressUnDelete::SetBarRange(std::uint32_t low, std::uint32_t high) {
    FlushProgress();  // a held-back position belongs to the old range
    // QProgressBar takes int, so larger ranges are scaled down. For a high of 3,000,000,000 the
    // division gives 1, the divisor becomes 2 and the bar ends at 1,500,000,000. Positions are
    // divided by the same number in FlushProgress.
    m_barDivisor = high > static_cast<std::uint32_t>(INT_MAX) ? high / INT_MAX + 1 : 1;
    m_bar->setRange(static_cast<int>(low / m_barDivisor), static_cast<int>(high / m_barDivisor));
}

// Only the newest position is kept; one that arrives before the next refresh replaces the one
// waiting.
void CWindowProgressUnDelete::SetBarPosition(std::uint32_t position) {
    m_pendingBar = position;
    m_barPending = true;
    ScheduleRefresh();
}

// The first update, or one after a full interval, is drawn at once. Otherwise the timer is set for
// what remains: 30 ms after the last refresh, it waits the interval less 30. A timer already
// running is left alone, so steady updates cannot keep pushing the refresh back.
void CWindowProgressUnDelete::ScheduleRefresh() {
    if (!m_lastRefresh.isValid() || m_lastRefresh.elapsed() >= kRefreshIntervalMs) {
        FlushProgress();
    } else if (!m_refreshTimer.isActive()) {
        m_refreshTimer.start(kRefreshIntervalMs - static_cast<int>(m_lastRefresh.elapsed()));
    }
}

void CWindowProgressUnDelete::FlushProgress() {
    // Stopping the timer and restarting the clock makes a direct call, as from SetBarRange, count
    // as a refresh too.
    m_refreshTimer.stop();
    m_lastRefresh.start();
    if (m_barPending) {
        m_barPending = false;
        m_bar->setValue(static_cast<int>(m_pendingBar / m_barDivisor));
    }
    if (m_countPending) {
        m_countPending = false;
        m_lines[1]->setText(m_pendingCount);
        m_lines[1]->show();
    }
    if (m_foundPending) {
        m_foundPending = false;
        m_lines[2]->setText(m_pendingFound);
        m_lines[2]->show();
    }
}

void CWindowProgressUnDelete::ShowBar(bool shown) {
    m_bar->setVisible(shown);
}

void CWindowProgressUnDelete::ShowFrame(bool shown) {
    m_barFrame->setVisible(shown);
}

// Returning true marks the event as handled, so the UM_ events do not reach QDialog.
bool CWindowProgressUnDelete::event(QEvent* event) {
    switch (static_cast<int>(event->type())) {
        case UM_WORKER_DONE:
            OnWorkerDone();
            return true;
        case UM_WORKER_STOP:
            StopWorker();
            return true;
        case UM_WORKER_SUSPEND:
            SuspendWorker();
            return true;
        case UM_WORKER_RESUME:
            ResumeWorker();
            return true;
        case UM_PROGRESS_TITLE:
            OnProgressTitle();
            return true;
        case UM_PROGRESS_ITEM:
            OnProgressItem();
            return true;
        case UM_PROGRESS_COUNT:
            OnProgressCount();
            return true;
        default:
            return QDialog::event(event);
    }
}

void CWindowProgressUnDelete::StopWorker() {
    if (WorkerControl* control = ActiveControl()) {
        control->RequestStop();
    }
}

void CWindowProgressUnDelete::SuspendWorker() {
    if (WorkerControl* control = ActiveControl()) {
        control->Suspend();
    }
}

void CWindowProgressUnDelete::ResumeWorker() {
    if (WorkerControl* control = ActiveControl()) {
        control->Resume();
    }
}

void CWindowProgressUnDelete::OnProgressTitle() {
    QString text;
    switch (m_appData.m_activeWorker.load()) {
        case RequestedWork::Scan:
            // A scan is titled with the root of the disk being scanned; a restore supplies its own
            // title.
            text = QString::fromStdString(m_appData.m_diskRoot);
            break;
        case RequestedWork::Recovery:
            if (m_recoveryThread != nullptr) {
                text = QString::fromStdString(m_recoveryThread->Progress().Title());
            }
            break;
        default:
            break;
    }
    m_lines[0]->setText(text);
    m_lines[0]->show();
}

void CWindowProgressUnDelete::OnProgressItem() {
    QString text;
    switch (m_appData.m_activeWorker.load()) {
        case RequestedWork::Scan:
            if (m_scanThread != nullptr) {
                text = QString::fromStdString(m_scanThread->Progress().CurrentItem());
            }
            break;
        case RequestedWork::Recovery:
            if (m_recoveryThread != nullptr) {
                text = QString::fromStdString(m_recoveryThread->Progress().CurrentItem());
            }
            break;
        default:
            break;
    }
    m_lines[4]->setText(text);
    m_lines[4]->show();
}

void CWindowProgressUnDelete::OnProgressCount() {
    QString text;
    switch (m_appData.m_activeWorker.load()) {
        case RequestedWork::Scan:
            if (m_scanThread == nullptr) {
                return;
            }
            text = QLatin1String(kScanCountLabel) +
                   QString::number(m_scanThread->Progress().m_scannedCount.load());
            // A pass over the whole volume shows its files found on line 3.
            if (m_scanThread->Progress().m_sweepBegun.load()) {
                m_pendingFound = QLatin1String(kFilesFoundLabel) +
                                 QString::number(m_scanThread->Progress().m_filesFound.load());
                m_foundPending = true;
            }
            break;
        case RequestedWork::Recovery:
            if (m_recoveryThread == nullptr) {
                return;
            }
            text = QLatin1String(kRecoveryCountLabel) +
                   QString::number(m_recoveryThread->RecoveredCount());
            break;
        default:
            return;  // the line keeps what it had
    }
    // The text is taken now, while the worker is active; only showing it may wait.
    m_pendingCount = text;
    m_countPending = true;
    ScheduleRefresh();
}

}  // namespace vellora
