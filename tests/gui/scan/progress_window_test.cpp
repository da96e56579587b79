// The progress window: the worker it starts, its lines, bar and frame, Cancel with its
// question (the worker is suspended while it is open), the exit sequence's messages, and the
// window's end after the worker's.

#include "gui/scan/progress_window.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

#include "core/catalogue/sweep_progress.h"
#include "gui/widgets/message_boxes.h"
#include "tests/gui/box_driver.h"

using namespace vellora;
using vellora::testing::OnNextBox;

namespace {

const std::string kFixtures = VELLORA_FIXTURE_DIR;

// A scan engine that counts records until the test lets it finish or the window stops it.
std::atomic<bool> g_finish{false};
// Units of work done by the counting and the sweeping engine. The worker's thread writes it and
// the test's thread reads it, hence the atomic. A value that stands still is how the tests see
// that the worker is suspended.
std::atomic<int> g_ticks{0};

// Runs until g_finish is set, which gives Completed and one row, or until a stop is asked for,
// which gives Stopped and an empty catalogue. One unit takes about a millisecond, so tests can
// judge by g_ticks whether it is running.
ScanResult CountingEngine(ScanContext& context) {
    context.appData.ClearCatalogue();
    context.progress.m_scannedCount = 0;
    context.Post(WorkerMessage::ProgressTitle);
    context.Post(WorkerMessage::ProgressItem);
    context.Post(WorkerMessage::ProgressCount);
    context.host.SetBarRange(0, 1000);
    while (!g_finish.load()) {
        // Asked once per unit, so a stop takes effect within about a millisecond.
        if (context.StopRequested()) {
            return ScanResult::Stopped;
        }
        ++g_ticks;
        ++context.progress.m_scannedCount;
        // Every twentieth unit is reported. The bar position wraps round to stay inside the range
        // of 1000: tick 1020 is shown as 20.
        if (g_ticks % 20 == 0) {
            context.Post(WorkerMessage::ProgressCount);
            context.host.SetBarPosition(static_cast<std::uint32_t>(g_ticks.load() % 1000));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FoundRow row;
    row.name = "found.txt";
    row.type = "txt";
    context.appData.AppendNtfsRow(row);
    // The found count is set by hand to agree with the single row just added.
    context.appData.m_foundCount = 1;
    return ScanResult::Completed;
}

// A scan engine that reports as fast as it can: a count post and a new bar position for every
// record, as a quick walk of a large MFT does in effect.
constexpr std::uint32_t kFloodRecords = 60000;

ScanResult FloodingEngine(ScanContext& context) {
    context.appData.ClearCatalogue();
    context.progress.m_scannedCount = 0;
    context.Post(WorkerMessage::ProgressCount);
    context.host.SetBarRange(0, kFloodRecords);
    const auto start = std::chrono::steady_clock::now();
    // Counting from 1 makes the last position equal to the top of the bar's range, 60000, which
    // the test later expects to read from the bar.
    for (std::uint32_t record = 1; record <= kFloodRecords; ++record) {
        context.progress.m_scannedCount = record;
        context.Post(WorkerMessage::ProgressCount);
        context.host.SetBarPosition(record);
        if (context.StopRequested()) {
            return ScanResult::Stopped;
        }
        // Spread over about 300 ms, as a walk is: a machine quick enough to post every record
        // before the window's first refresh would leave the bar only its last position.
        if (record % (kFloodRecords / 30) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The walk lasts long enough for a few refreshes, however quick the machine.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(300));
    // One more count post after the pause, so that the last thing reported before the end is the
    // full number of records.
    context.Post(WorkerMessage::ProgressCount);
    return ScanResult::Completed;
}

// A deep pass over the whole volume that has read 60 % of it and goes on finding files, slowly,
// until it is stopped.
ScanResult SweepingEngine(ScanContext& context) {
    context.appData.ClearCatalogue();
    // The record count is set once and stays 9, so that a test can see the number of files found
    // move on its own.
    context.progress.m_scannedCount = 9;
    context.Post(WorkerMessage::ProgressCount);
    SweepProgress sweep(context, 1000);
    while (!context.StopRequested()) {
        // One more file every tenth round, at least 20 ms apart: slow enough for the test to see
        // one number and later a larger one.
        if (++g_ticks % 10 == 0) {
            ++context.progress.m_filesFound;
        }
        // The position is the same in every round: 600 of the 1000 given to the sweep, the 60
        // percent that the page is told after a stop.
        sweep.Advance(600);
        context.Post(WorkerMessage::ProgressCount);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return ScanResult::Stopped;
}

// Stands in for the page that owns the window: it hands out the options or the selection and
// records each call made back to it. The hook onEnd runs inside the page's last update, while a
// test can still look at the window.
class FakePage : public ProgressPage {
  public:
    ScanOptions ScanOptionsForWorker() const override { return options; }
    RecoverySelection RestoreSelectionForWorker() const override { return selection; }
    void DisableScanButtons() override { ++disabled; }
    // Counted before the hook runs, so code in the hook already sees the new number. An empty
    // std::function throws when called, hence the check.
    void ReloadResults() override {
        ++reloads;
        if (onEnd) {
            onEnd();
        }
    }
    void UpdateButtons() override {
        ++updates;
        if (onEnd) {
            onEnd();
        }
    }
    void RestoreEnded(const QString& summary) override { summaries << summary; }
    void ScanEnded(const ScanEnd& end) override {
        // reloadsAtEnd keeps how many reloads had been made when the end was told. 0 means that
        // ScanEnded() came before the reload; the starting value of -1 means that it was never
        // called.
        ends.push_back(end);
        reloadsAtEnd = reloads;
    }

    ScanOptions options;
    RecoverySelection selection;
    int disabled = 0;
    int reloads = 0;
    int updates = 0;
    QStringList summaries;
    std::vector<ScanEnd> ends;
    int reloadsAtEnd = -1;
    std::function<void()> onEnd;
};

}  // namespace

class ProgressWindowTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void ntfsScanShowsItsLinesAndCloses();
    void fatScanHidesTheBarAndItsFrame();
    void deepScanShowsTheFilesFoundSoFar_data();
    void deepScanShowsTheFilesFoundSoFar();
    void stoppedSweepTellsThePageHowFarItCame();
    void cancelAsksWhileTheWorkerIsSuspended_data();
    void cancelAsksWhileTheWorkerIsSuspended();
    void cancelDoesNothingOnceTheWorkerHasEnded();
    void exitSequenceSuspendsResumesAndStops();
    void recoveryShowsItsLines();
    void existingFileAsksTheFiveWayQuestion_data();
    void existingFileAsksTheFiveWayQuestion();
    void cancelReachesAQuestionTheWorkerWaitsOn();
    void fileErrorsComeInOneListAtTheEnd();
    void nothingStartsWithoutRequestedWork();
    void restoreSummaryCountsEverySelectedFile_data();
    void restoreSummaryCountsEverySelectedFile();
    void progressReachesTheScreenAFewDozenTimesASecond();

  private:
    // Opens the window for a scan of `image` with the counting engine (or the real ones).
    CWindowProgressUnDelete* OpenScan(const std::string& image, FileSystem fileSystem,
                                      bool realEngines = false);

    // A real scan of the FAT16 fixture, to fill the catalogue; returns up to `count` rows that
    // hold data.
    std::vector<std::size_t> ScanFat16(std::size_t count);

    // One test object serves all the slots, so these members live on from one test to the next.
    // init() sets them back, and cleanup() first waits for the workers that still use them.
    AppData m_data;
    FakePage m_page;
    QWidget m_owner;
};

void ProgressWindowTest::init() {
    g_finish = false;
    g_ticks = 0;
    m_data.ClearCatalogue();
    m_data.m_requestedWork = RequestedWork::None;
    m_data.m_activeWorker = RequestedWork::None;
    // A fresh page also drops the onEnd hook, which may hold references to local variables of the
    // test before.
    m_page = FakePage();
}

// Runs after a failed test as well. Setting g_finish lets a counting engine that was left running
// come to its end, and the wait keeps the next init() from clearing the catalogue under a live
// worker.
void ProgressWindowTest::cleanup() {
    g_finish = true;
    QTRY_COMPARE_WITH_TIMEOUT(CWindowProgressUnDelete::RunningWorkers(), 0, 20000);
}

CWindowProgressUnDelete* ProgressWindowTest::OpenScan(const std::string& image,
                                                      FileSystem fileSystem, bool realEngines) {
    m_data.m_diskRoot = kFixtures + "/" + image + "/";
    m_data.m_fileSystem = fileSystem;
    // The requested work tells the window which worker to start, so it has to be set, like the
    // root and the file system, before Open().
    m_data.m_requestedWork = RequestedWork::Scan;
    ProgressWorkers workers;
    if (!realEngines) {
        // The same engine goes into all three places, so it is used whichever file system the test
        // names. With realEngines the default workers stay as they are.
        workers.scanEngines = {&CountingEngine, &CountingEngine, &CountingEngine};
    }
    // The window goes away by itself after its worker has ended, so the tests keep the returned
    // pointer in a QPointer and wait for it to become null.
    auto* window = CWindowProgressUnDelete::Open(&m_owner, m_page, m_data, workers);
    window->setWindowTitle("Scan progress ...");
    return window;
}

void ProgressWindowTest::ntfsScanShowsItsLinesAndCloses() {
    QPointer<CWindowProgressUnDelete> window = OpenScan("ntfs.img", FileSystem::Ntfs, true);
    // The page's scan buttons are expected to be disabled once, by the time Open() has returned.
    QCOMPARE(m_page.disabled, 1);
    QString message;
    QString line1, line2, line5;
    bool line5Shown = false, hiddenLines = true, barShown = false;
    // Arranged before the wait below, whose event loop shows the box. Everything about the window
    // is read here, because it is gone once the wait is over.
    OnNextBox<CMessageBox>([&](CMessageBox* box) {
        // The worker waits in its completion message: the window shows its last state.
        message = box->TextControl()->Text();
        line1 = window->Line(CWindowProgressUnDelete::kLine1)->text();
        line2 = window->Line(CWindowProgressUnDelete::kLine2)->text();
        line5 = window->Line(CWindowProgressUnDelete::kLine5)->text();
        line5Shown = window->Line(CWindowProgressUnDelete::kLine5)->isVisible();
        hiddenLines = !window->Line(CWindowProgressUnDelete::kLine3)->isVisible() &&
                      !window->Line(CWindowProgressUnDelete::kLine4)->isVisible();
        barShown = window->Bar()->isVisible() && window->BarFrame()->isVisible();
        // OK releases the worker from its message; only then can it end and the window go.
        QTest::mouseClick(box->OkButton(), Qt::LeftButton);
    });
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 20000);
    const QString root = QString::fromStdString(m_data.m_diskRoot);
    QCOMPARE(message, "Disk " + root + "  scanning has been completed.");
    QCOMPARE(line1, root);
    QVERIFY2(line2.startsWith("              Number of scanned records:"), qPrintable(line2));
    QVERIFY(line2.mid(41).toULongLong() > 0);
    QVERIFY(line5Shown);
    QCOMPARE(line5, QString());
    QVERIFY(hiddenLines);
    QVERIFY(barShown);
    QCOMPARE(m_page.reloads, 1);
    // Both fields must be back at None, or the next window would find work still marked as running
    // or asked for.
    QCOMPARE(m_data.m_activeWorker.load(), RequestedWork::None);
    QCOMPARE(m_data.m_requestedWork.load(), RequestedWork::None);
    QVERIFY(m_data.RowCount() > 0);
}

void ProgressWindowTest::fatScanHidesTheBarAndItsFrame() {
    QPointer<CWindowProgressUnDelete> window = OpenScan("fat16.img", FileSystem::Fat16, true);
    bool barHidden = false, frameHidden = false;
    QString line2;
    OnNextBox<CMessageBox>([&](CMessageBox* box) {
        barHidden = !window->Bar()->isVisible();
        frameHidden = !window->BarFrame()->isVisible();
        line2 = window->Line(CWindowProgressUnDelete::kLine2)->text();
        QTest::mouseClick(box->OkButton(), Qt::LeftButton);
    });
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 20000);
    QVERIFY(barHidden);
    QVERIFY(frameHidden);
    QVERIFY2(line2.startsWith("              Number of scanned records:"), qPrintable(line2));
}

void ProgressWindowTest::deepScanShowsTheFilesFoundSoFar_data() {
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("fileSystem");
    QTest::newRow("FAT32") << "formatted-fat32.img"
                           << "FAT32";
    QTest::newRow("exFAT") << "formatted-exfat.img"
                           << "exFAT";
    QTest::newRow("NTFS") << "ntfs-formatted.img"
                          << "NTFS";
}

void ProgressWindowTest::deepScanShowsTheFilesFoundSoFar() {
    QFETCH(QString, image);
    QFETCH(QString, fileSystem);
    // Set before OpenScan(), so that the window finds the option when it asks the page for the
    // worker's options.
    m_page.options.deepScan = true;
    QPointer<CWindowProgressUnDelete> window =
        OpenScan(image.toStdString(), FileSystemOfText(fileSystem.toStdString()).value(), true);
    QString line3;
    bool line3Shown = false, barShown = false;
    OnNextBox<CMessageBox>([&](CMessageBox* box) {
        line3 = window->Line(CWindowProgressUnDelete::kLine3)->text();
        line3Shown = window->Line(CWindowProgressUnDelete::kLine3)->isVisible();
        barShown = window->Bar()->isVisible();
        QTest::mouseClick(box->OkButton(), Qt::LeftButton);
    });
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 20000);
    // The files of the earlier format, counted as the pass over the volume found them: as many
    // as the list then holds.
    QVERIFY(m_data.RowCount() > 0);
    QVERIFY(line3Shown);
    // The number on the line has to equal the rows in the catalogue, so a file counted twice
    // during the pass or dropped from the list afterwards would show.
    QCOMPARE(line3, "Files found so far: " + QString::number(m_data.RowCount()));
    QVERIFY(barShown);
    QCOMPARE(m_page.ends.size(), std::size_t{1});
    QVERIFY(m_page.ends[0].outcome == ScanOutcome::Completed);
    QVERIFY(m_page.ends[0].deep);
}

void ProgressWindowTest::stoppedSweepTellsThePageHowFarItCame() {
    m_data.m_diskRoot = kFixtures + "/ntfs.img/";
    m_data.m_fileSystem = FileSystem::Ntfs;
    m_data.m_requestedWork = RequestedWork::Scan;
    ProgressWorkers workers;
    workers.scanEngines = {&SweepingEngine, &SweepingEngine, &SweepingEngine};
    QPointer<CWindowProgressUnDelete> window =
        CWindowProgressUnDelete::Open(&m_owner, m_page, m_data, workers);
    // These labels belong to the window, so they may be used only as long as it lives; both are
    // last read before Cancel is pressed.
    QLabel* line2 = window->Line(CWindowProgressUnDelete::kLine2);
    QLabel* line3 = window->Line(CWindowProgressUnDelete::kLine3);
    // The count of files found moves while the records count stands.
    QTRY_VERIFY_WITH_TIMEOUT(line3->isVisible() && line3->text() != "Files found so far: 0", 5000);
    const QString first = line3->text();
    QVERIFY2(first.startsWith("Files found so far: "), qPrintable(first));
    // "Files found so far: " is 20 characters long, so mid(20) leaves just the number. The test
    // waits for one larger than the first it saw.
    QTRY_VERIFY_WITH_TIMEOUT(line3->text().mid(20).toInt() > first.mid(20).toInt(), 5000);
    QCOMPARE(line2->text(), QString("              Number of scanned records:9"));
    // The bar is retried because the window shows progress at its own intervals, not at the moment
    // the worker reports it.
    QTRY_COMPARE_WITH_TIMEOUT(window->Bar()->value(), 600, 5000);

    // The answer is arranged before the click, since the click opens the question and comes back
    // only once it is answered.
    OnNextBox<CAnswerBox>(
        [](CAnswerBox* box) { QTest::mouseClick(box->YesButton(), Qt::LeftButton); });
    QTest::mouseClick(window->CancelButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 10000);
    QCOMPARE(m_page.ends.size(), std::size_t{1});
    QVERIFY(m_page.ends[0].outcome == ScanOutcome::Stopped);
    // Position 600 in a total of 1000 is 60 percent.
    QCOMPARE(m_page.ends[0].stoppedAtPercent, 60);
    QCOMPARE(m_page.reloadsAtEnd, 0);  // told before the page reloads its list
    QCOMPARE(m_page.reloads, 1);

    // The FAT walk has no bar: its stop tells no share.
    m_page = FakePage();
    // Without the reset the ticks of the sweep would already satisfy the wait below, before the
    // new worker had done anything.
    g_ticks = 0;
    window = OpenScan("fat16.img", FileSystem::Fat16);
    QTRY_VERIFY(g_ticks.load() > 30);
    // isHidden() tells that the bar itself was hidden; it does not depend on whether the window
    // around it is on the screen yet.
    QVERIFY(window->Bar()->isHidden());
    QEvent stop(UM_WORKER_STOP);
    // The stop message goes straight to the window, so no question is asked and no answer has to
    // be arranged.
    QCoreApplication::sendEvent(window, &stop);
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 10000);
    QCOMPARE(m_page.ends.size(), std::size_t{1});
    QVERIFY(m_page.ends[0].outcome == ScanOutcome::Stopped);
    // -1 stands for an end without a known share.
    QCOMPARE(m_page.ends[0].stoppedAtPercent, -1);
    QVERIFY(!m_page.ends[0].deep);
}

void ProgressWindowTest::cancelAsksWhileTheWorkerIsSuspended_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("yes");
    // Three ways of asking to leave, each answered with No and with Yes, make six rows.
    for (const char* how : {"Cancel", "Esc", "close box"}) {
        QTest::newRow(qPrintable(QString(how) + ", No")) << QString(how) << false;
        QTest::newRow(qPrintable(QString(how) + ", Yes")) << QString(how) << true;
    }
}

void ProgressWindowTest::cancelAsksWhileTheWorkerIsSuspended() {
    QFETCH(QString, how);
    QFETCH(bool, yes);
    QPointer<CWindowProgressUnDelete> window = OpenScan("ntfs.img", FileSystem::Ntfs);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // More than 30 units show that the worker is well under way and has passed its first report,
    // at tick 20.
    QTRY_VERIFY(g_ticks.load() > 30);

    QString question;
    bool suspended = true;
    // If the box never came, question would stay empty and its comparison fails first; suspended
    // starts as true and alone would not show it.
    OnNextBox<CAnswerBox>([&](CAnswerBox* box) {
        question = box->TextControl()->Text();
        const int before = g_ticks.load();
        // A running engine would do dozens of units in these 60 ms. Waiting this way keeps the
        // event loop going, so the window could still handle messages from the worker.
        QTest::qWait(60);
        suspended = g_ticks.load() <= before + 1;  // at most the unit already under way
        QTest::mouseClick(yes ? box->YesButton() : box->NoButton(), Qt::LeftButton);
    });
    if (how == "Cancel") {
        QTest::mouseClick(window->CancelButton(), Qt::LeftButton);
    } else if (how == "Esc") {
        QTest::keyClick(window, Qt::Key_Escape);
    } else {
        window->close();
    }
    // The question is modal, so the click, key or close above has returned only after the answer
    // was given, and the text can be compared without waiting.
    QCOMPARE(question, QString("Do you want to terminate Scan?"));
    QVERIFY(suspended);

    if (yes) {
        // The worker ends through its end sequence, without the completion message.
        QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 10000);
        QCOMPARE(m_page.reloads, 1);
        QCOMPARE(m_data.m_activeWorker.load(), RequestedWork::None);
        return;
    }
    // After No the count must move on by more than 20 units, which a worker still suspended could
    // not reach.
    const int resumedAt = g_ticks.load();
    QTRY_VERIFY(g_ticks.load() > resumedAt + 20);  // going on where it stopped
    QVERIFY(!window.isNull());
    QCOMPARE(m_page.reloads, 0);
    // This time the scan is let run to its end, so the completion message does come and needs
    // someone to press OK. That is arranged before g_finish lets the engine return.
    OnNextBox<CMessageBox>(
        [](CMessageBox* box) { QTest::mouseClick(box->OkButton(), Qt::LeftButton); });
    g_finish = true;
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 10000);
    QTRY_COMPARE(m_page.reloads, 1);
}

void ProgressWindowTest::cancelDoesNothingOnceTheWorkerHasEnded() {
    QPointer<CWindowProgressUnDelete> window = OpenScan("ntfs.img", FileSystem::Ntfs);
    bool asked = false;
    bool stillThere = false;
    // A watcher of this test's own, stopped at its end: a question that never comes must not
    // leave anything behind that answers a later test's question.
    QTimer watcher;
    watcher.setInterval(5);
    connect(&watcher, &QTimer::timeout, this, [&asked] {
        if (auto* box = qobject_cast<CAnswerBox*>(QApplication::activeModalWidget())) {
            asked = true;
            // The question is closed at once, so an unexpected one makes the test fail and does
            // not leave it hanging in a modal loop.
            box->reject();
        }
    });
    // Called from the page's reload, after the worker's end but before the window is deleted: the
    // short time in which Cancel can still be pressed and must do nothing.
    m_page.onEnd = [&] {
        // The worker has ended; the window is about to go.
        stillThere = !window.isNull();
        if (window) {
            // Started before the click, because a question would hold the click until somebody
            // closed it.
            watcher.start();
            window->CancelButton()->click();
        }
    };
    OnNextBox<CMessageBox>(
        [](CMessageBox* box) { QTest::mouseClick(box->OkButton(), Qt::LeftButton); });
    g_finish = true;
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 10000);
    // Ten more turns of the 5 ms watcher, for a question that might come late.
    QTest::qWait(50);
    watcher.stop();
    // The hook refers to local variables of this test and is removed before they go out of scope.
    m_page.onEnd = nullptr;
    // Shows that the window was still there when the hook ran, so Cancel really was pressed;
    // otherwise the absence of a question would prove nothing.
    QVERIFY(stillThere);
    QVERIFY(!asked);
}

void ProgressWindowTest::exitSequenceSuspendsResumesAndStops() {
    QPointer<CWindowProgressUnDelete> window = OpenScan("ntfs.img", FileSystem::Ntfs);
    QTRY_VERIFY(g_ticks.load() > 10);
    QEvent suspend(UM_WORKER_SUSPEND);
    // sendEvent() returns only when the window has handled the message, so the count read next
    // belongs to the time after the suspend request.
    QCoreApplication::sendEvent(window, &suspend);
    const int atSuspend = g_ticks.load();
    QTest::qWait(60);
    // One unit may already have been past its check when the request came; a second would mean
    // that the worker went on.
    QVERIFY(g_ticks.load() <= atSuspend + 1);
    QEvent resume(UM_WORKER_RESUME);
    QCoreApplication::sendEvent(window, &resume);
    QTRY_VERIFY(g_ticks.load() > atSuspend + 10);
    QEvent stop(UM_WORKER_STOP);
    QCoreApplication::sendEvent(window, &stop);
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 10000);
    QTRY_COMPARE(m_page.reloads, 1);
}

std::vector<std::size_t> ProgressWindowTest::ScanFat16(std::size_t count) {
    QPointer<CWindowProgressUnDelete> scan = OpenScan("fat16.img", FileSystem::Fat16, true);
    OnNextBox<CMessageBox>(
        [](CMessageBox* box) { QTest::mouseClick(box->OkButton(), Qt::LeftButton); });
    // QTRY_ returns on failure, which a function with a result cannot do.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(scan.isNull(), 20000); }();
    // The window may be gone while its worker is still finishing. The next window is opened on the
    // same catalogue, so the worker count has to reach 0 first.
    [&] { QTRY_COMPARE(CWindowProgressUnDelete::RunningWorkers(), 0); }();
    std::vector<std::size_t> rows;
    // Stops at the count asked for, or earlier at the end of the list. The result can therefore be
    // shorter, and the callers compare its size. Rows of size 0 are left out because they would
    // give a restore nothing to write.
    for (std::size_t i = 0; i < m_data.RowCount() && rows.size() < count; ++i) {
        if (m_data.m_sizes[i] > 0) {
            rows.push_back(i);
        }
    }
    return rows;
}

void ProgressWindowTest::recoveryShowsItsLines() {
    const std::vector<std::size_t> rows = ScanFat16(3);
    QCOMPARE(rows.size(), std::size_t{3});

    QTemporaryDir destination;
    m_data.m_destinationFolder = destination.path().toStdString() + "/";
    // The selection is placed in the page before Open(), because the window takes the restore's
    // selection from there.
    m_page.selection = SelectRows(m_data, rows, FolderLayout::Flat);
    m_data.m_requestedWork = RequestedWork::Recovery;
    QPointer<CWindowProgressUnDelete> window =
        CWindowProgressUnDelete::Open(&m_owner, m_page, m_data);
    window->setWindowTitle("Recovering files");
    QString line1, line2, line5;
    // A restore without errors ends with no message box to stop at, so the last state of the lines
    // is read from the hook in UpdateButtons().
    m_page.onEnd = [&] {
        if (window) {
            line1 = window->Line(CWindowProgressUnDelete::kLine1)->text();
            line2 = window->Line(CWindowProgressUnDelete::kLine2)->text();
            line5 = window->Line(CWindowProgressUnDelete::kLine5)->text();
        }
    };
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 20000);
    QTRY_COMPARE(m_page.updates, 1);
    QCOMPARE(line5, QString("Total number of files for recovering :3"));
    QCOMPARE(line2, QString("Number of recovered files:3"));
    QCOMPARE(line1, QString::fromStdString(m_data.m_destinationFolder +
                                           m_page.selection.m_selectedNames.back()));
}

void ProgressWindowTest::existingFileAsksTheFiveWayQuestion_data() {
    // The number is the button's index in the five-way box. Overwrite alone may change the file
    // that is already there.
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("Overwrite") << 0 << true;
    QTest::newRow("Cancel") << 2 << false;
    QTest::newRow("Skip") << 3 << false;
}

void ProgressWindowTest::existingFileAsksTheFiveWayQuestion() {
    QFETCH(int, button);
    QFETCH(bool, replaced);
    const std::vector<std::size_t> rows = ScanFat16(1);
    QCOMPARE(rows.size(), std::size_t{1});
    QTemporaryDir destination;
    m_data.m_destinationFolder = destination.path().toStdString() + "/";
    m_page.selection = SelectRows(m_data, rows, FolderLayout::Flat);
    const QString path =
        destination.path() + "/" + QString::fromStdString(m_page.selection.m_selectedNames[0]);
    {
        // The inner block closes the file, so its three bytes are on disk before the worker looks
        // for it.
        QFile existing(path);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("old");
    }
    m_data.m_requestedWork = RequestedWork::Recovery;
    QPointer<CWindowProgressUnDelete> window =
        CWindowProgressUnDelete::Open(&m_owner, m_page, m_data);
    QWidget* owner = nullptr;
    Qt::WindowModality modality = Qt::NonModal;
    QString text;
    OnNextBox<CAnswerBoxFull>([&](CAnswerBoxFull* box) {
        owner = box->parentWidget();
        modality = box->windowModality();
        text = box->TextControl()->Text();
        QTest::mouseClick(box->Button(button), Qt::LeftButton);
    });
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 20000);
    QTRY_COMPARE(m_page.updates, 1);
    // Modal to the progress window's owner only: the progress window's Cancel stays free.
    QCOMPARE(owner, &m_owner);
    QCOMPARE(modality, Qt::WindowModal);
    QVERIFY2(text.contains(path), qPrintable(text));
    QFile result(path);
    QVERIFY(result.open(QIODevice::ReadOnly));
    // A kept file still has the three bytes of "old"; a replaced one has the size that the
    // catalogue gives for its row.
    QCOMPARE(result.size() != 3, replaced);
    QCOMPARE(result.size(), replaced ? qint64(m_data.m_sizes[rows[0]]) : qint64(3));
}

// Cancel, pressed while the worker waits on its question, answers that question for it: the
// restore ends at once, and nothing is written.
void ProgressWindowTest::cancelReachesAQuestionTheWorkerWaitsOn() {
    // Two files that both exist already: were the restore to go on after Cancel, it would have to
    // ask about the second one too.
    const std::vector<std::size_t> rows = ScanFat16(2);
    QCOMPARE(rows.size(), std::size_t{2});
    QTemporaryDir destination;
    m_data.m_destinationFolder = destination.path().toStdString() + "/";
    m_page.selection = SelectRows(m_data, rows, FolderLayout::Flat);
    for (const auto& name : m_page.selection.m_selectedNames) {
        QFile existing(destination.path() + "/" + QString::fromStdString(name));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("old");
    }
    m_data.m_requestedWork = RequestedWork::Recovery;
    QPointer<CWindowProgressUnDelete> window =
        CWindowProgressUnDelete::Open(&m_owner, m_page, m_data);
    int questions = 0;
    OnNextBox<CAnswerBoxFull>([&](CAnswerBoxFull*) {
        ++questions;
        // The Yes is arranged inside the handler, before Cancel is clicked: Cancel asks its own
        // question on top of the five-way box, and click() does not return until that is answered.
        OnNextBox<CAnswerBox>([](CAnswerBox* box) { box->YesButton()->click(); });
        window->CancelButton()->click();
    });
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 20000);
    QCOMPARE(questions, 1);
    QCOMPARE(m_page.updates, 1);
    for (const auto& name : m_page.selection.m_selectedNames) {
        QCOMPARE(QFileInfo(destination.path() + "/" + QString::fromStdString(name)).size(), 3);
    }
}

// Files whose data cannot be found do not stop the restore with a box each: their errors come
// in one box once it has ended, and the page hears how it went.
void ProgressWindowTest::fileErrorsComeInOneListAtTheEnd() {
    const std::vector<std::size_t> rows = ScanFat16(3);
    QCOMPARE(rows.size(), std::size_t{3});
    // The first and the last file lose their data and the middle one keeps it, so its success
    // shows that the restore went on after an error. This is done before SelectRows() reads the
    // catalogue.
    for (std::size_t row : {rows[0], rows[2]}) {
        m_data.m_startOffsets[row] = kNoFatStartOffset;
    }
    QTemporaryDir destination;
    m_data.m_destinationFolder = destination.path().toStdString() + "/";
    m_page.selection = SelectRows(m_data, rows, FolderLayout::Flat);
    m_data.m_requestedWork = RequestedWork::Recovery;
    QPointer<CWindowProgressUnDelete> window =
        CWindowProgressUnDelete::Open(&m_owner, m_page, m_data);
    QStringList boxes;
    bool closedFirst = false;
    OnNextBox<CMessageBox>([&](CMessageBox* box) {
        // The window must be gone or hidden by the time the list of errors appears.
        closedFirst = window.isNull() || !window->isVisible();
        boxes << box->TextControl()->Text();
        box->OkButton()->click();
    });
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 20000);
    QTRY_COMPARE(boxes.size(), 1);
    QVERIFY(closedFirst);
    // One line break makes two lines, one for each failed file; the loop below looks for both
    // names.
    QCOMPARE(boxes[0].count(QLatin1Char('\n')), 1);
    for (std::size_t e : {std::size_t{0}, std::size_t{2}}) {
        QVERIFY2(boxes[0].contains(QString::fromStdString(m_page.selection.m_selectedNames[e])),
                 qPrintable(boxes[0]));
    }
    QCOMPARE(m_page.summaries.size(), 1);
    QVERIFY2(m_page.summaries[0].startsWith("1 of 3 files restored to "),
             qPrintable(m_page.summaries[0]));
    // Three files selected: one restored, none skipped, two failed.
    QVERIFY(m_page.summaries[0].contains("0 skipped, 2 failed."));
}

void ProgressWindowTest::restoreSummaryCountsEverySelectedFile_data() {
    QTest::addColumn<int>("restored");
    QTest::addColumn<int>("failed");
    QTest::addColumn<int>("pictures");
    QTest::addColumn<QString>("expected");
    // Without pictures the short form is used, restored files out of all that were tried.
    QTest::newRow("no pictures") << 12 << 0 << 0
                                 << "12 of 12 files restored to /r/; 0 skipped, 0 failed.";
    // Pictures are counted apart from the files that were tried: 12 + 4 gives the 16 selected.
    QTest::newRow("four pictures")
        << 12 << 0 << 4
        << "16 selected: 12 restored, 4 pictures not restored (use Preview). Restored to /r/; "
           "0 skipped, 0 failed.";
    // 1 restored + 1 failed + 1 picture make the 3 selected, and a single picture is named in the
    // singular.
    QTest::newRow("one picture, one failed")
        << 1 << 1 << 1
        << "3 selected: 1 restored, 1 picture not restored (use Preview). Restored to /r/; "
           "0 skipped, 1 failed.";
}

void ProgressWindowTest::restoreSummaryCountsEverySelectedFile() {
    QFETCH(int, restored);
    QFETCH(int, failed);
    QFETCH(int, pictures);
    QFETCH(QString, expected);
    std::vector<FileReport> reports(static_cast<std::size_t>(restored + failed));
    // The first reports are marked as recovered and the rest as failed. Pictures get no report;
    // their number goes into RestoreSummary() separately.
    for (int k = 0; k < restored + failed; ++k) {
        reports[static_cast<std::size_t>(k)].outcome =
            k < restored ? FileOutcome::Recovered : FileOutcome::Failed;
    }
    QCOMPARE(
        RestoreSummary(reports, reports.size(), "/r/", false, static_cast<std::size_t>(pictures)),
        expected);
}

void ProgressWindowTest::nothingStartsWithoutRequestedWork() {
    m_data.m_requestedWork = RequestedWork::None;
    QPointer<CWindowProgressUnDelete> window =
        CWindowProgressUnDelete::Open(&m_owner, m_page, m_data);
    QCOMPARE(CWindowProgressUnDelete::RunningWorkers(), 0);
    QCOMPARE(m_data.m_activeWorker.load(), RequestedWork::None);
    // No worker: Cancel asks nothing; a count message leaves line 2 as it was.
    QEvent count(UM_PROGRESS_COUNT);
    // Sent directly to the window, in the place of a worker, so each effect can be checked as soon
    // as the call returns.
    QCoreApplication::sendEvent(window, &count);
    QVERIFY(!window->Line(CWindowProgressUnDelete::kLine2)->isVisible());
    QEvent title(UM_PROGRESS_TITLE);
    QCoreApplication::sendEvent(window, &title);
    QVERIFY(window->Line(CWindowProgressUnDelete::kLine1)->isVisible());
    QCOMPARE(window->Line(CWindowProgressUnDelete::kLine1)->text(), QString());
    QTest::mouseClick(window->CancelButton(), Qt::LeftButton);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    // There is no worker whose end would take the window away, so the test deletes it.
    delete window;
}

void ProgressWindowTest::progressReachesTheScreenAFewDozenTimesASecond() {
    m_data.m_diskRoot = kFixtures + "/ntfs.img/";
    m_data.m_fileSystem = FileSystem::Ntfs;
    m_data.m_requestedWork = RequestedWork::Scan;
    ProgressWorkers workers;
    // OpenScan() offers only the counting or the real engines, so this test sets up its scan
    // itself.
    workers.scanEngines = {&FloodingEngine, &FloodingEngine, &FloodingEngine};
    QElapsedTimer clock;
    // Started before the window opens, so the measured time covers every bar change that is
    // counted.
    clock.start();
    QPointer<CWindowProgressUnDelete> window =
        CWindowProgressUnDelete::Open(&m_owner, m_page, m_data, workers);
    // Every change of the bar is drawn at once and told to a screen reader.
    QSignalSpy barChanges(window->Bar(), &QProgressBar::valueChanged);
    QString line2;
    int barValue = -1;
    qint64 lasted = 0;
    OnNextBox<CMessageBox>([&](CMessageBox* box) {
        // Read while the worker waits in its completion message, so that the time it takes to
        // close the window is not included.
        lasted = clock.elapsed();
        line2 = window->Line(CWindowProgressUnDelete::kLine2)->text();
        barValue = window->Bar()->value();
        QTest::mouseClick(box->OkButton(), Qt::LeftButton);
    });
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 20000);
    // The box finds the window in the worker's last state ...
    QCOMPARE(line2, QString("              Number of scanned records:%1").arg(kFloodRecords));
    QCOMPARE(barValue, int(kFloodRecords));
    // ... and on the way there the bar moved a few dozen times a second, not once per record.
    const int allowed = int(lasted / CWindowProgressUnDelete::kRefreshIntervalMs) + 4;
    QVERIFY2(
        barChanges.size() <= allowed,
        qPrintable(QStringLiteral("%1 bar changes in %2 ms").arg(barChanges.size()).arg(lasted)));
    // A single change would mean that the bar jumped straight to its last position and showed
    // nothing of the way there.
    QVERIFY(barChanges.size() >= 2);
}

// Supplies main() with the QApplication that widgets need. The .moc file is included below because
// the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(ProgressWindowTest)
#include "progress_window_test.moc"
