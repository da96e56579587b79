// Times a scan in the desktop program as a person sees it: from the click on "Scan" to the box
// that ends the scan (the completion message, or the row limit's message), then on to the list
// filled with the found files. The main window is built as at start-up, the volume chosen in
// the disk list, and the box answered with its "Ok" button as soon as it is up.
//
//   gui_scan_bench VOLUME [RUNS]          defaults: 5 runs
//
// Prints every run and the medians in seconds, and the peak resident memory. Needs a display
// (Xvfb will do) or QT_QPA_PLATFORM=offscreen; bench/gui_scan_bench.sh runs it beside
// vellora-cli, with and without an accessibility bus.

#include <sys/resource.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "gui/scan/custom_list.h"
#include "gui/scan/main_scan_page.h"
#include "gui/scan/progress_window.h"
#include "gui/shell/left_panel.h"
#include "gui/shell/main_window.h"
#include "gui/widgets/message_boxes.h"

namespace {

using namespace vellora;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Notes the moment a message box is shown and answers it with "Ok" once it has been painted.
class BoxWatcher : public QObject {
  public:
    QElapsedTimer* clock = nullptr;
    qint64 shownAt = -1;
    QString text;

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* box = qobject_cast<CMessageBox*>(object)) {
                if (shownAt < 0) {
                    shownAt = clock->nsecsElapsed();
                    text = box->TextControl()->Text();
                }
                QTimer::singleShot(0, box->OkButton(), &QPushButton::click);
            }
        }
        return QObject::eventFilter(object, event);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: gui_scan_bench VOLUME [RUNS]\n");
        return 2;
    }
    const QString volume = QFileInfo(args[1]).absoluteFilePath();
    const int runs = args.size() > 2 ? args[2].toInt() : 5;

    AppData data;
    CMainWindow window(data, {volume});
    window.SetConfirmDiscardSettings({});
    if (!window.BuildMainWindow()) {
        return 1;
    }
    window.show();
    window.LeftPanel()->SelectPage(kPageScan);
    CWindowWiperEntries* page = window.ScanPage();
    QComboBox* combo = page->DiskCombo();
    int entry = -1;
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemText(i).startsWith(volume + "/  (")) {
            entry = i;
        }
    }
    if (entry < 0) {
        std::fprintf(stderr, "%s is not in the disk list\n", qPrintable(volume));
        return 1;
    }
    combo->setCurrentIndex(entry);
    emit combo->activated(entry);

    BoxWatcher watcher;
    QElapsedTimer clock;
    watcher.clock = &clock;
    app.installEventFilter(&watcher);

    std::vector<double> toBox;
    std::vector<double> toList;
    for (int run = 0; run < runs; ++run) {
        watcher.shownAt = -1;
        QEventLoop settle;
        QTimer::singleShot(200, &settle, &QEventLoop::quit);
        settle.exec();
        clock.start();
        page->ScanButton()->click();
        // The scan has ended once the page takes its buttons back and the worker has returned.
        while (!(page->ScanButton()->isEnabled() &&
                 CWindowProgressUnDelete::RunningWorkers() == 0 &&
                 page->ProgressWindow() == nullptr)) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        const double listed = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        if (watcher.shownAt < 0) {
            std::fprintf(stderr, "no box ended the scan\n");
            return 1;
        }
        toBox.push_back(static_cast<double>(watcher.shownAt) / 1e9);
        toList.push_back(listed);
        std::printf("run %d: box %.3f s, list %.3f s, %d rows\n", run + 1, toBox.back(), listed,
                    page->List()->RowCount());
        std::fflush(stdout);
    }
    std::printf("box: %s\n", qPrintable(watcher.text.simplified()));
    std::printf("median to the box: %.3f s\n", Median(toBox));
    std::printf("median to the list: %.3f s\n", Median(toList));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory: %ld KiB\n", usage.ru_maxrss);
    return 0;
}
