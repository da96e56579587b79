#include "gui/scan/progress_window.h"

#include <QApplication>
#include <QCloseEvent>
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

#include "core/recovery/recovery_tally.h"
#include "core/scan/scan_diagnosis.h"
#include "core/volume/raw_volume.h"
#include "gui/scan/preview_dialog.h"
#include "gui/widgets/message_boxes.h"

namespace vellora {
namespace {

constexpr const char* kScanCountLabel = "              Number of scanned records:";
constexpr const char* kRecoveryCountLabel = "Number of recovered files:";
// A deep scan reads for minutes and finds its files as it goes; the records count stands still.
constexpr const char* kFilesFoundLabel = "Files found so far: ";
constexpr const char* kTerminateScan = "Do you want to terminate Scan?";
constexpr const char* kCancelRecovery = "Do you want to cancel Recovering?";
constexpr unsigned long kCloseDelayMs = 300;

// A progress line: shows as much of a long path as fits, keeping both ends, while text()
// still holds the whole line.
class ProgressLine : public QLabel {
  public:
    explicit ProgressLine(const QString& text, QWidget* parent) : QLabel(text, parent) {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setTextFormat(Qt::PlainText);
        QSizePolicy policy = sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        setSizePolicy(policy);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area = contentsRect();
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
    QPointer<QObject> context;
    std::function<void()> done;
};
std::vector<WorkersEndedWaiter>& WorkersEndedWaiters() {
    static std::vector<WorkersEndedWaiter> waiters;
    return waiters;
}
}  // namespace

void CWindowProgressUnDelete::WhenWorkersEnded(QObject* context, std::function<void()> done) {
    WorkersEndedWaiters().push_back({context, std::move(done)});
    if (s_runningWorkers.load() == 0) {
        NotifyWorkersEnded();
    }
}

void CWindowProgressUnDelete::NotifyWorkersEnded() {
    auto waiters = std::move(WorkersEndedWaiters());
    WorkersEndedWaiters().clear();
    for (auto& waiter : waiters) {
        if (waiter.context) {
            waiter.done();
        }
    }
}

struct CWindowProgressUnDelete::Run {
    Run(ProgressView* view, PageRefresh* page) : host(view, page) {}
    QtWorkerHost host;
    std::unique_ptr<CScanEntriesThread> scan;
    std::unique_ptr<CEntriesThread> recovery;
};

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
        auto* line = new ProgressLine(QString::number(k + 1), lines);
        line->setObjectName(QString::number(ids[k]));
        line->setFixedHeight(lineHeight + 2);
        linesLayout->addWidget(line);
        m_lines[k] = line;
    }

    m_barFrame = new QGroupBox(this);
    m_barFrame->setObjectName(QString::number(kFrame));
    QSizePolicy framePolicy = m_barFrame->sizePolicy();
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

    const RequestedWork requested = m_appData.m_requestedWork.load();
    if (requested != RequestedWork::Scan && requested != RequestedWork::Recovery) {
        return;
    }
    m_run = std::make_shared<Run>(this, &m_page);
    auto run = m_run;
    QThread* thread = nullptr;
    if (requested == RequestedWork::Scan) {
        ScanOptions options = m_page.ScanOptionsForWorker();
        m_scanDeep = options.deepScan;
        run->scan = std::make_unique<CScanEntriesThread>(m_appData, run->host, std::move(options),
                                                         m_workers.scanEngines);
        m_scanThread = run->scan.get();
        thread = QThread::create([run] { run->scan->InitInstance(); });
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
    m_appData.m_activeWorker = requested;
    ++s_runningWorkers;
    // The thread object and the worker go once the thread has returned; the window may be gone
    // long before.
    connect(thread, &QThread::finished, QCoreApplication::instance(), [thread] {
        thread->wait();
        delete thread;
        if (--s_runningWorkers == 0) {
            NotifyWorkersEnded();
        }
    });
    thread->start(QThread::NormalPriority);
}

QLabel* CWindowProgressUnDelete::Line(ControlId id) const {
    const std::array<int, 5> ids{kLine1, kLine2, kLine3, kLine4, kLine5};
    for (std::size_t k = 0; k < ids.size(); ++k) {
        if (ids[k] == id) {
            return m_lines[k];
        }
    }
    return nullptr;
}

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
    m_barDivisor = high > static_cast<std::uint32_t>(INT_MAX) ? high / INT_MAX + 1 : 1;
    m_bar->setRange(static_cast<int>(low / m_barDivisor), static_cast<int>(high / m_barDivisor));
}

void CWindowProgressUnDelete::SetBarPosition(std::uint32_t position) {
    m_pendingBar = position;
    m_barPending = true;
    ScheduleRefresh();
}

void CWindowProgressUnDelete::ScheduleRefresh() {
    if (!m_lastRefresh.isValid() || m_lastRefresh.elapsed() >= kRefreshIntervalMs) {
        FlushProgress();
    } else if (!m_refreshTimer.isActive()) {
        m_refreshTimer.start(kRefreshIntervalMs - static_cast<int>(m_lastRefresh.elapsed()));
    }
}

void CWindowProgressUnDelete::FlushProgress() {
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

void CWindowProgressUnDelete::Cancel() {
    if (m_asking || m_closing) {
        return;
    }
    const RequestedWork active = m_appData.m_activeWorker.load();
    WorkerControl* control = ActiveControl();
    if (control == nullptr) {
        return;
    }
    // The worker makes no progress and posts nothing while the question is open.
    control->Suspend();
    m_asking = true;
    const bool yes =
        AskYesNo(this, QStringLiteral("Warning"), QString(),
                 QLatin1String(active == RequestedWork::Scan ? kTerminateScan : kCancelRecovery),
                 MessageIcon::Question);
    m_asking = false;
    if (yes) {
        control->RequestStop();
        // A box the worker is waiting on is answered "Cancel": the worker can then see its
        // stop flag.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<CBoxBase*>(widget); box != nullptr && box->isVisible()) {
                box->reject();
            }
        }
    }
    control->Resume();
    if (m_donePending) {
        CloseAfterWait();
    }
}

QString FileErrorsText(const std::vector<std::string>& errors) {
    // The box grows with its lines: past a screenful the rest is counted, not listed.
    constexpr std::size_t kListed = 8;
    QStringList lines;
    for (std::size_t k = 0; k < errors.size() && k < kListed; ++k) {
        lines << QString::fromStdString(errors[k]);
    }
    if (errors.size() > kListed) {
        lines << QStringLiteral("... and %1 more.").arg(errors.size() - kListed);
    }
    return lines.join(QLatin1Char('\n'));
}

QString RestoreSummary(const std::vector<FileReport>& reports, std::size_t total,
                       const std::string& folder, bool cancelled, std::size_t picturesLeftOut) {
    const RecoveryTally tally = TallyReports(reports, total);
    const std::size_t recovered = tally.recovered;
    const std::size_t skipped = tally.skipped;
    const std::size_t failed = tally.NotRecovered();  // an unnamed file's own box said where it is
    QStringList partial;
    for (const FileReport& report : reports) {
        if (report.outcome == FileOutcome::Incomplete) {
            partial << QString::fromStdString(report.path);
        }
    }
    QString text;
    if (picturesLeftOut > 0) {
        // The pictures were chosen too: leaving them out of the count would read as if every
        // chosen file had come back.
        text =
            QStringLiteral(
                "%1 selected: %2 restored, %3 %4 not restored (use Preview). "
                "Restored to %5; %6 skipped, %7 failed.")
                .arg(total + picturesLeftOut)
                .arg(recovered)
                .arg(picturesLeftOut)
                .arg(picturesLeftOut == 1 ? QStringLiteral("picture") : QStringLiteral("pictures"))
                .arg(QString::fromStdString(folder))
                .arg(skipped)
                .arg(failed);
    } else {
        text = QStringLiteral("%1 of %2 files restored to %3; %4 skipped, %5 failed.")
                   .arg(recovered)
                   .arg(total)
                   .arg(QString::fromStdString(folder))
                   .arg(skipped)
                   .arg(failed);
    }
    if (cancelled) {
        text += QStringLiteral(" The restore was cancelled.");
    }
    if (!partial.isEmpty()) {
        text += QStringLiteral(" Kept incomplete: %1.").arg(partial.join(QStringLiteral(", ")));
    }
    return text;
}

void CWindowProgressUnDelete::OnWorkerDone() {
    if (m_scanThread != nullptr && !m_scanEndGiven) {
        m_scanEndGiven = true;
        ScanEnd end;
        end.outcome = m_scanThread->Outcome();
        end.deep = m_scanDeep;
        end.scannedRecords = m_scanThread->Progress().m_scannedCount.load();
        // The bar shows how far the scan had come when it stopped (the engines without a bar
        // hide it).
        FlushProgress();
        const int span = m_bar->maximum() - m_bar->minimum();
        if (end.outcome == ScanOutcome::Stopped && !m_bar->isHidden() && span > 0) {
            const auto done = static_cast<std::int64_t>(m_bar->value() - m_bar->minimum());
            // Never "100 %": what the stop cut off is missing.
            end.stoppedAtPercent =
                static_cast<int>(std::clamp<std::int64_t>(done * 100 / span, 0, 99));
        }
        m_page.ScanEnded(end);
    }
    if (m_recoveryThread != nullptr && m_recoveryThread->OpenError().empty() && !m_summaryGiven) {
        m_summaryGiven = true;
        m_fileErrors = m_run->host.TakeCollectedErrors();
        m_page.RestoreEnded(
            RestoreSummary(m_recoveryThread->Reports(),
                           m_page.RestoreSelectionForWorker().m_selectedIndices.size(),
                           m_appData.m_destinationFolder,
                           m_recoveryThread->Cancelled() || m_recoveryThread->Stopped(),
                           m_page.PicturesLeftOut()));
    }
    if (m_recoveryThread != nullptr && m_recoveryThread->OpenError().empty() &&
        !m_reportsGiven) {
        m_reportsGiven = true;
        m_page.RestoreReports(m_recoveryThread->Reports());
    }
    // A volume that could not be opened ends the worker before it shows anything: a refused
    // or dismissed authorization, a stick pulled out, a device gone. Say so once the window
    // has closed.
    const std::string* openError = nullptr;
    if (m_scanThread != nullptr && m_scanThread->Outcome() == ScanOutcome::OpenFailed) {
        openError = &m_scanThread->OpenError();
    } else if (m_recoveryThread != nullptr && !m_recoveryThread->OpenError().empty()) {
        openError = &m_recoveryThread->OpenError();
    }
    const std::string volumeName = VolumeNameOfRoot(m_appData.m_diskRoot);
    if (openError != nullptr && m_openFailure.isEmpty()) {
        m_openFailure = preview_text::CannotOpen(QString::fromStdString(volumeName),
                                                 QString::fromStdString(*openError));
    } else if (m_scanThread != nullptr && m_shortVolume.isEmpty()) {
        // An image copied in part is still scanned, but what lay past its end is missing from
        // the list: the user should know why.
        const std::string cutShort = ShortVolumeText(volumeName);
        if (!cutShort.empty()) {
            m_shortVolume = QString::fromStdString(volumeName + ": " + cutShort + ".");
        }
    }
    if (m_asking) {
        // The question's own loop delivered the end: close once the question is answered, as
        // the box belongs to this window.
        m_donePending = true;
        return;
    }
    CloseAfterWait();
}

void CWindowProgressUnDelete::CloseAfterWait() {
    if (m_closing) {
        return;
    }
    m_closing = true;
    m_donePending = false;
    FlushProgress();
    if (s_programEnding) {
        // The user has chosen to leave: nothing more to see or to answer.
        hide();
        deleteLater();
        return;
    }
    // A plain wait on the interface thread: the window stays on screen with its last state.
    QThread::msleep(kCloseDelayMs);
    hide();
    deleteLater();
    if (!m_openFailure.isEmpty()) {
        ShowMessageBox(parentWidget(), QStringLiteral("Error"), QString(), m_openFailure,
                       MessageIcon::Exclamation);
    }
    if (!m_fileErrors.empty()) {
        ShowMessageBox(parentWidget(), QStringLiteral("Error"), QString(),
                       FileErrorsText(m_fileErrors), MessageIcon::Exclamation);
    }
    if (!m_shortVolume.isEmpty()) {
        ShowMessageBox(parentWidget(), QStringLiteral("Warning"), QString(), m_shortVolume,
                       MessageIcon::Exclamation);
    }
}

void CWindowProgressUnDelete::reject() {
    Cancel();
}

void CWindowProgressUnDelete::closeEvent(QCloseEvent* event) {
    if (m_closing) {
        event->accept();
        return;
    }
    event->ignore();
    Cancel();
}

}  // namespace vellora
