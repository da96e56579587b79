#pragma once
// The progress window: the one window that starts a worker. It starts the scan or recovery the
// page asked for (AppData::m_requestedWork), shows the worker's progress lines and bar, lets
// the user cancel (the worker is suspended while the question is open), and destroys itself
// 300 ms after the worker reports its end.

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/catalogue/app_data.h"
#include "core/recovery/entries_thread.h"
#include "core/scan/scan_entries_thread.h"
#include "gui/widgets/qt_worker_host.h"
#include "gui/widgets/window_messages.h"

class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace vellora {

// How a scan ended, as the main scan page tells it beside the list.
struct ScanEnd {
    ScanOutcome outcome = ScanOutcome::Completed;
    // How far a stopped scan had come, in percent as its bar showed it; -1 when it showed none.
    int stoppedAtPercent = -1;
    // The scan read the whole volume ("Deep scan").
    bool deep = false;
    std::uint64_t scannedRecords = 0;  // the count the window showed
};

// What the progress window needs of the main scan page. Interface thread only.
class ProgressPage : public PageRefresh {
  public:
    // The scan worker's options: the page's extension filter and the zero-size option.
    virtual ScanOptions ScanOptionsForWorker() const = 0;
    // The recovery worker's rows: the page's restore selection (m_selectedNames, ...).
    virtual RecoverySelection RestoreSelectionForWorker() const = 0;
    // Disables "Scan" and "Refresh disk list" while the window opens.
    virtual void DisableScanButtons() = 0;
    // A restore has ended (done, cancelled or partly failed): what came of it, in a sentence.
    virtual void RestoreEnded(const QString& summary) { (void)summary; }
    // Pictures the user selected that the restore leaves out (they are for "Preview" only).
    virtual std::size_t PicturesLeftOut() const { return 0; }
    // A restore has ended: what became of each file, in the order they were handled.
    virtual void RestoreReports(const std::vector<FileReport>& reports) { (void)reports; }
    // A scan has ended; called before the worker's ReloadResults.
    virtual void ScanEnded(const ScanEnd& end) { (void)end; }
};

// "2 of 3 files restored to /home/me/rescued/; 0 skipped, 1 failed." and, when files were
// kept incomplete, their names. `total` is the number of files chosen; a cancelled or stopped
// restore says so. With `picturesLeftOut` selected pictures that were not restored, the count
// of all selected files comes first: "16 selected: 12 restored, 4 pictures not restored (use
// Preview). Restored to /home/me/rescued/; 0 skipped, 0 failed."
QString RestoreSummary(const std::vector<FileReport>& reports, std::size_t total,
                       const std::string& folder, bool cancelled, std::size_t picturesLeftOut = 0);
// The per-file error texts of a restore, one per line, the first few of them.
QString FileErrorsText(const std::vector<std::string>& errors);

// The engines the scan worker uses; tests put their own in.
struct ProgressWorkers {
    ScanEngines scanEngines = ScanEngines::Default();
};

class CWindowProgressUnDelete : public QDialog, public ProgressView {
    Q_OBJECT
  public:
    // Control ids of the template, kept as object names ("1199", ...) for tests and tools.
    enum ControlId {
        kLine1 = 1199,  // disk root (scan) or destination path (recovery)
        kLine2 = 1202,  // the count line
        kLine3 = 1203,  // the files found so far, during a pass over the whole volume
        kLine4 = 1200,  // never shown
        kLine5 = 1201,  // the item line
        kFrame = 1220,
        kBar = 1198,
        kCancel = 15,
    };

    // Opens the window modeless over `owner` (the main window) and starts the worker that
    // `data.m_requestedWork` asks for (1 scan, 2 recovery, anything else none). The window
    // deletes itself after the worker's end; hold it in a QPointer. Set the title afterwards:
    // "Scan progress ..." or "Recovering files".
    static CWindowProgressUnDelete* Open(QWidget* owner, ProgressPage& page, AppData& data,
                                         ProgressWorkers workers = {});

    ~CWindowProgressUnDelete() override;

    // The exit sequence's requests, the same as sending UM_WORKER_STOP, UM_WORKER_SUSPEND and
    // UM_WORKER_RESUME; each does nothing when no worker is active.
    void StopWorker();
    void SuspendWorker();
    void ResumeWorker();

    // Worker threads started by any progress window that have not yet returned.
    static int RunningWorkers() { return s_runningWorkers.load(); }
    // Calls `done` on the interface thread as soon as the last running worker thread has
    // returned and been joined (at once when none runs), while `context` lives.
    static void WhenWorkersEnded(QObject* context, std::function<void()> done);
    // The program is ending: a window whose worker ends closes at once, without its pause on
    // the last state and without the boxes that would report on the run.
    static void SetProgramEnding(bool ending) { s_programEnding = ending; }

    QLabel* Line(ControlId id) const;
    QProgressBar* Bar() const { return m_bar; }
    QGroupBox* BarFrame() const { return m_barFrame; }
    QPushButton* CancelButton() const { return m_cancel; }

    // ProgressView
    QWidget* ProgressWidget() override { return this; }
    void SetBarRange(std::uint32_t low, std::uint32_t high) override;
    void SetBarPosition(std::uint32_t position) override;
    void ShowBar(bool shown) override;
    void ShowFrame(bool shown) override;
    void FlushProgress() override;

    // The count line and the bar change at most this often while a worker runs: a scan reports
    // thousands of records a second, and every change is drawn and told to a screen reader.
    static constexpr int kRefreshIntervalMs = 40;

  public slots:
    // The Cancel button, Esc and the title bar's close box.
    void reject() override;

  protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    struct Run {
        Run(ProgressView* view, PageRefresh* page) : host(view, page) {}
        QtWorkerHost host;
        std::unique_ptr<CScanEntriesThread> scan;
        std::unique_ptr<CEntriesThread> recovery;
    };

    CWindowProgressUnDelete(QWidget* owner, ProgressPage& page, AppData& data,
                            ProgressWorkers workers);
    void Initialise();
    void OnWorkerDone();
    void OnProgressTitle();
    void OnProgressItem();
    void OnProgressCount();
    void Cancel();
    void CloseAfterWait();
    WorkerControl* ActiveControl() const;
    // Shows the held-back count and bar position now, or once the interval since the last
    // change has passed.
    void ScheduleRefresh();

    ProgressPage& m_page;
    AppData& m_appData;
    ProgressWorkers m_workers;
    std::shared_ptr<Run> m_run;  // the host and the worker; shared with the worker's thread
    CScanEntriesThread* m_scanThread = nullptr;  // not owned
    CEntriesThread* m_recoveryThread = nullptr;  // not owned

    QLabel* m_lines[5] = {};
    QGroupBox* m_barFrame = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_cancel = nullptr;
    std::uint32_t m_barDivisor = 1;  // QProgressBar counts in int
    bool m_asking = false;           // the cancel question is open
    bool m_donePending = false;      // the worker ended while the question was open
    QString m_openFailure;           // why the worker could not open the volume
    QString m_shortVolume;           // the volume holds less than its boot sector claims
    bool m_summaryGiven = false;
    bool m_reportsGiven = false;
    bool m_scanEndGiven = false;
    bool m_scanDeep = false;                // the scan started reads the whole volume
    std::vector<std::string> m_fileErrors;  // the files the restore could not restore, and why
    bool m_closing = false;
    // Progress that has arrived but is not shown yet; see kRefreshIntervalMs.
    QString m_pendingCount;
    bool m_countPending = false;
    QString m_pendingFound;  // line 3
    bool m_foundPending = false;
    std::uint32_t m_pendingBar = 0;
    bool m_barPending = false;
    QElapsedTimer m_lastRefresh;
    QTimer m_refreshTimer;

    static std::atomic<int> s_runningWorkers;
    static bool s_programEnding;
    static void NotifyWorkersEnded();
};

}  // namespace vellora
