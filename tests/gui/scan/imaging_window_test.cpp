// "Save disk image..." on the scan page, driven through its real controls: the chosen disk is
// copied with the progress window and the image joins the disk list; Stop leaves the map to go
// on from; an image onto the disk itself is refused; and the picture of the disk shows each
// state of the map in its colour, as a screen reader is told.

#include "gui/scan/imaging_window.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>

#include "core/imaging/rescue_map_file.h"
#include "core/volume/known_unreadable.h"
#include "gui/scan/disk_map_view.h"
#include "gui/scan/main_scan_page.h"
#include "gui/scan/progress_window.h"
#include "gui/scan/save_image_dialog.h"
#include "tests/gui/box_driver.h"
#include "tests/gui/modal_answerer.h"

namespace vellora {
namespace {

// Copies a FAT32 fixture image through the scan page's own buttons and checks the progress window,
// the written files and the disk list. init() gives every test a fresh source file and page.
// SaveImage() carries the control flow: it queues a handler for the save dialog, clicks the page's
// button, and from inside that handler queues the next one for the progress window. The last test
// leaves this path and feeds a hand-made map straight to the disk picture.
const QString kFatImage = QStringLiteral(VELLORA_FIXTURE_DIR "/fat32.img");

// Reads the whole file into memory, which suits the 36 MiB images compared here but not the source
// once it is grown to 4 GiB. A file that cannot be opened gives an empty array.
QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives the name a screen reader would announce, which for a value line is its caption ("Copied")
// and not the value shown. Without an accessible interface the result is empty.
QString AccessibleName(QWidget* widget) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(widget);
    return a != nullptr ? a->text(QAccessible::Name) : QString();
}

}  // namespace

// Qt Test uses one object for all the slots, so m_dir and the files in it last through the whole
// run, while the page and its data are made anew by init() and deleted by cleanup(), which run
// around each test.
class ImagingWindowTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void savesTheChosenDiskAndAddsTheImageToTheDiskList();
    void stopKeepsTheMapAndLeavesTheDiskListAsItWas();
    void refusesAnImageOntoTheDiskBeingCopied();
    void thePictureShowsEachStateInItsColour();

  private:
    // Clicks "Save disk image...", types `image` into its dialog and saves; `inWindow` then
    // looks at the progress window while it is open, and closes it.
    void SaveImage(const QString& image, std::function<void(CImagingWindow&)> inWindow);

    QTemporaryDir m_dir;
    AppData* m_data = nullptr;
    CWindowWiperEntries* m_page = nullptr;
    QString m_source;
};

void ImagingWindowTest::init() {
    QVERIFY(m_dir.isValid());
    m_source = m_dir.filePath(QStringLiteral("stick.img"));
    // QFile::copy does not overwrite, so the previous test's source, possibly grown or changed,
    // has to go first.
    QFile::remove(m_source);
    QVERIFY(QFile::copy(kFatImage, m_source));
    m_data = new AppData;
    m_page = new CWindowWiperEntries(*m_data, {m_source});
    m_page->resize(760, 600);
    m_page->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_page));
    QVERIFY(m_page->DiskCombo()->currentText().startsWith(m_source + "/  ("));
}

void ImagingWindowTest::cleanup() {
    // The page works on *m_data by reference, so it is deleted before the data.
    delete m_page;
    delete m_data;
    // The call takes no object: what it clears lies outside the page and its data and would
    // otherwise carry over into the next test.
    ClearKnownUnreadable();
}

void ImagingWindowTest::SaveImage(const QString& image,
                                  std::function<void(CImagingWindow&)> inWindow) {
    QString disk;
    // Queued before the click at the end, because that click opens the save dialog and this
    // handler has to act while it is up.
    testing::OnNextBox<CSaveImageDialog>([&](CSaveImageDialog* dialog) {
        disk = dialog->DiskCombo()->currentText();
        dialog->ImageEdit()->setText(image);
        QTest::mouseClick(dialog->SaveButton(), Qt::LeftButton);
        // The progress window opens after the save dialog's handler is done, so the inner handler
        // holds its own copy of inWindow instead of a reference.
        testing::OnNextBox<CImagingWindow>([inWindow](CImagingWindow* window) {
            inWindow(*window);
            // One button does both jobs: it stops a running copy and, once its text is "Close",
            // closes the window. A callback that has closed the window itself needs no click.
            if (window->isVisible()) {
                QTest::mouseClick(window->StopButton(), Qt::LeftButton);
            }
        });
    });
    QTest::mouseClick(m_page->SaveImageButton(), Qt::LeftButton);
    QCOMPARE(disk, m_source);
}

void ImagingWindowTest::savesTheChosenDiskAndAddsTheImageToTheDiskList() {
    QCOMPARE(m_page->SaveImageButton()->text(), QStringLiteral("Save disk image..."));
    QVERIFY(m_page->SaveImageButton()->isEnabled());
    const QString image = m_dir.filePath(QStringLiteral("copy.img"));
    QString copied, bad, result, mapDescription, copiedName;
    bool allCopied = false;
    // The values are copied out and compared after SaveImage(): the window is closed by then, and
    // a failed check inside the lambda would leave only the lambda, not the test.
    SaveImage(image, [&](CImagingWindow& window) {
        QTRY_COMPARE_WITH_TIMEOUT(window.StopButton()->text(), QStringLiteral("Close"), 20000);
        copied = window.CopiedLine()->text();
        bad = window.BadLine()->text();
        result = window.ResultLine()->text();
        copiedName = AccessibleName(window.CopiedLine());
        mapDescription = window.MapView()->accessibleDescription();
        const auto& cells = window.MapView()->Cells();
        // all_of is true for an empty range, hence the check for empty cells before it.
        allCopied = !cells.empty() && std::all_of(cells.begin(), cells.end(), [](auto c) {
            return c == CDiskMapView::Cell::Copied;
        });
    });
    QCOMPARE(copied, QStringLiteral("36.0 MiB of 36.0 MiB (100 %)"));
    QCOMPARE(bad, QStringLiteral("0 B"));
    QCOMPARE(result, QString::fromUtf8(imaging_text::kComplete));
    QCOMPARE(copiedName, QStringLiteral("Copied"));
    QVERIFY2(mapDescription.startsWith(QStringLiteral("Copied: 100.0 %")),
             qPrintable(mapDescription));
    QVERIFY(allCopied);
    QCOMPARE(Contents(image), Contents(m_source));
    // The map file stays beside the result even when the copy is complete.
    QVERIFY(QFile::exists(MapPathOf(image)));
    // The copy joins the disk list and is the disk to scan.
    QVERIFY2(m_page->DiskCombo()->currentText().startsWith(image + "/  ("),
             qPrintable(m_page->DiskCombo()->currentText()));
}

void ImagingWindowTest::stopKeepsTheMapAndLeavesTheDiskListAsItWas() {
    // A source large enough to be still copying when Stop is clicked: the volume with a long
    // tail of zeros behind it.
    QVERIFY(std::filesystem::file_size(m_source.toStdString()) < (1u << 30));
    // The suffix matters: 4 << 30 is 4294967296, too large for a 32-bit int.
    std::filesystem::resize_file(m_source.toStdString(), 4ull << 30);
    const QString image = m_dir.filePath(QStringLiteral("stopped.img"));
    QString result;
    std::optional<ImagingOutcome> outcome;
    const int disks = m_page->DiskCombo()->count();
    SaveImage(image, [&](CImagingWindow& window) {
        QTest::mouseClick(window.StopButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(window.StopButton()->text(), QStringLiteral("Close"), 20000);
        result = window.ResultLine()->text();
        outcome = window.Outcome();
    });
    QCOMPARE(outcome, std::optional(ImagingOutcome::Stopped));
    QCOMPARE(result, imaging_text::Stopped(MapPathOf(image)));
    const auto map = ReadRescueMapFile(MapPathOf(image).toStdString());
    QVERIFY(std::holds_alternative<RescueMap>(map));
    // Bytes never tried show that the stop came before the copy had gone over the whole source.
    QVERIFY(std::get<RescueMap>(map).BytesWith(BlockStatus::NonTried) > 0);
    QCOMPARE(m_page->DiskCombo()->count(), disks);
    // m_dir outlives this test, so the partial image is removed here and not at its end.
    std::filesystem::remove(image.toStdString());
}

void ImagingWindowTest::refusesAnImageOntoTheDiskBeingCopied() {
    // In place before SaveImage(), since the refusal appears while that call is running.
    test::ModalAnswerer answerer;
    SaveImage(m_source, [](CImagingWindow&) { QFAIL("no copy may start"); });
    QTRY_COMPARE(answerer.Seen().size(), 1);
    QVERIFY2(answerer.Texts().front().contains(QStringLiteral("the disk being copied")),
             qPrintable(answerer.Texts().front()));
    // Compared with the fixture and not with an earlier read, so even a truncated source would
    // show.
    QCOMPARE(Contents(m_source), Contents(kFatImage));
}

void ImagingWindowTest::thePictureShowsEachStateInItsColour() {
    CDiskMapView view;
    view.resize(9 * 10, 9 * 2);  // 10 squares a row, 2 rows: 20 squares of 100 bytes
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    RescueMap map(2000);
    map.Set(0, 1000, BlockStatus::Finished);
    map.Set(1000, 100, BlockStatus::NonTrimmed);
    // Bytes 1250 to 1349 lie partly in square 12 (1200 to 1299) and partly in square 13 (1300 to
    // 1399). One bad byte range is enough to mark a whole square.
    map.Set(1250, 100, BlockStatus::BadSector);  // marks both squares it touches
    view.SetMap(map);
    using Cell = CDiskMapView::Cell;
    // Whatever the map has not set counts as still to do, so only the squares touched above are
    // changed below.
    std::vector<Cell> expected(20, Cell::ToDo);
    std::fill_n(expected.begin(), 10, Cell::Copied);
    expected[10] = Cell::Retrying;
    expected[12] = Cell::Bad;
    expected[13] = Cell::Bad;
    QCOMPARE(view.Cells(), expected);
    const QImage picture = view.grab().toImage();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The grabbed picture is in device pixels and CellRect in logical ones; without the factor
        // the wrong spot would be read on a scaled screen.
        const QPoint centre = view.CellRect(i).center() * picture.devicePixelRatio();
        QCOMPARE(picture.pixelColor(centre), CDiskMapView::ColourOf(expected[i]));
    }
    QCOMPARE(AccessibleName(&view), QStringLiteral("Disk map"));
    // The shares count squares, not bytes: 10 of 20 are copied, and 2 of 20 are bad, giving 10 %
    // although only 100 of 2000 bytes are. The retrying square joins the 7 untouched ones as still
    // to do, 8 of 20.
    QCOMPARE(view.accessibleDescription(),
             QStringLiteral("Copied: 50.0 %, Still to do: 40.0 %, Bad: 10.0 %"));
}

}  // namespace vellora

QTEST_MAIN(vellora::ImagingWindowTest)
#include "imaging_window_test.moc"
