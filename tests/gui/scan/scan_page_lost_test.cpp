// The scan page's "Search for lost partitions", driven through its real button on a disk whose
// partition table was wiped: the lost volumes come below the others, a screen reader hears
// which disk each lies on, and one of them scans as the intact partition did.

#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "gui/scan/custom_list.h"
#include "gui/scan/main_scan_page.h"
#include "tests/gui/modal_answerer.h"

namespace vellora {
namespace {

const QString kFixtures = QStringLiteral(VELLORA_FIXTURE_DIR);

// The entries of the disk list that lie on `image`: other disks of the machine may be searched
// too.
QStringList EntriesOn(QComboBox* combo, const QString& image) {
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemText(i).startsWith(image) ||
            combo->itemData(i, Qt::ToolTipRole).toString().startsWith(image + "@s")) {
            texts << combo->itemText(i);
        }
    }
    return texts;
}

}  // namespace

class ScanPageLostTest : public QObject {
    Q_OBJECT
  private slots:
    void lostVolumesAreListedOnlyWhenAskedAndScan();
    void aDiskWithoutLostVolumesSaysSo();
    void aVolumeNamedByItsFirstSectorIsListedWithoutASearch();
    void aLongSearchShowsItsProgressAndStops();
};

void ScanPageLostTest::lostVolumesAreListedOnlyWhenAskedAndScan() {
    const QString image = kFixtures + "/lost-wiped.img";
    if (!QFile::exists(image)) {
        QSKIP("fixtures not built");
    }
    test::ModalAnswerer answerer;
    AppData data;
    CWindowWiperEntries page(data, {image});
    page.resize(800, 600);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QComboBox* combo = page.DiskCombo();
    // No table names them: nothing of the disk is listed, and nothing is searched by itself.
    QVERIFY(EntriesOn(combo, image).isEmpty());

    QPushButton* search = page.SearchLostButton();
    QCOMPARE(search->text(), QStringLiteral("Search for lost partitions"));
    QVERIFY(search->isVisible() && search->isEnabled());
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(search);
    QVERIFY(button != nullptr);
    QCOMPARE(button->text(QAccessible::Name), QStringLiteral("Search for lost partitions"));
    QVERIFY(!button->text(QAccessible::Description).isEmpty());

    QTest::mouseClick(search, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(search->isEnabled(), 20000);
    QCOMPARE(EntriesOn(combo, image), (QStringList{"lost: FAT32, 34 MB, PHOTOS, at sector 2048",
                                                   "lost: NTFS, 8 MB, WORK, at sector 71680",
                                                   "lost: exFAT, 8 MB, CAMERA, at sector 96390"}));
    // Below the others, the first one found chosen, its disk told to a screen reader.
    QCOMPARE(combo->itemText(combo->count() - 3),
             QStringLiteral("lost: FAT32, 34 MB, PHOTOS, at sector 2048"));
    QCOMPARE(combo->currentText(), QStringLiteral("lost: FAT32, 34 MB, PHOTOS, at sector 2048"));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(combo);
    QVERIFY(list != nullptr);
    QCOMPARE(list->text(QAccessible::Description),
             QStringLiteral("lost: FAT32, 34 MB, PHOTOS, at sector 2048 (") + image +
                 QStringLiteral("@s2048)"));

    // The NTFS volume scans as the intact disk's second partition did.
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);
    QCOMPARE(combo->currentText(), QStringLiteral("lost: NTFS, 8 MB, WORK, at sector 71680"));
    QCOMPARE(page.Volumes()[static_cast<std::size_t>(page.SelectedVolume())].m_root,
             (image + "@s71680/").toStdString());
    QTest::mouseClick(page.ScanButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(page.ScanButton()->isEnabled(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(CWindowProgressUnDelete::RunningWorkers(), 0, 20000);
    QCOMPARE(page.List()->RowCount(), 2);
    QStringList names;
    for (int row = 0; row < 2; ++row) {
        names << page.List()->CellText(row, 1);
    }
    names.sort();
    QCOMPARE(names, (QStringList{"IMG_0002.JPG", "letter.txt"}));
    QVERIFY(answerer.Texts().join("\n").contains(image + "@s71680/  scanning has been completed."));

    // A new list of the disks keeps what the search found.
    QTest::mouseClick(page.RefreshButton(), Qt::LeftButton);
    QCOMPARE(EntriesOn(combo, image).size(), 3);
}

void ScanPageLostTest::aDiskWithoutLostVolumesSaysSo() {
    const QString image = kFixtures + "/disk.img";
    if (!QFile::exists(image)) {
        QSKIP("fixtures not built");
    }
    test::ModalAnswerer answerer;
    AppData data;
    CWindowWiperEntries page(data, {image});
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    const QStringList before = EntriesOn(page.DiskCombo(), image);
    QCOMPARE(before.size(), 2);
    QTest::mouseClick(page.SearchLostButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(page.SearchLostButton()->isEnabled(), 20000);
    // Its two partitions are in the table: nothing is added for this disk.
    QCOMPARE(EntriesOn(page.DiskCombo(), image), before);
    bool otherLost = false;
    for (int i = 0; i < page.DiskCombo()->count(); ++i) {
        otherLost |= page.DiskCombo()->itemText(i).startsWith("lost: ");
    }
    if (!otherLost) {
        QTRY_VERIFY(answerer.Texts().join("\n").contains("No lost partition was found"));
    }
}

// "vellora-rescue disk.img@s71680", as `volumes --search` prints the name.
void ScanPageLostTest::aVolumeNamedByItsFirstSectorIsListedWithoutASearch() {
    const QString image = kFixtures + "/lost-backup.img";
    if (!QFile::exists(image)) {
        QSKIP("fixtures not built");
    }
    test::ModalAnswerer answerer;
    AppData data;
    CWindowWiperEntries page(data, {image + "@s71680"});
    QCOMPARE(EntriesOn(page.DiskCombo(), image),
             QStringList{image + "@s71680/  (NTFS, Disk image, 8 MB)"});
    QCOMPARE(page.DiskCombo()->currentText(), image + "@s71680/  (NTFS, Disk image, 8 MB)");
    QVERIFY(answerer.Seen().isEmpty());
}

// A large disk takes a while: its progress is shown, and "Stop" ends the search there.
void ScanPageLostTest::aLongSearchShowsItsProgressAndStops() {
    QTemporaryDir dir;
    const QString image = dir.filePath("large.img");
    QFile file(image);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(qint64{2} << 40));  // 2 TiB of nothing, sparse
    file.close();
    test::ModalAnswerer answerer;
    AppData data;
    CWindowWiperEntries page(data, {image});
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // The search runs inside the click: the dialog is looked for meanwhile, and stopped.
    QString title;
    bool buttonsOff = false;
    QTimer look;
    connect(&look, &QTimer::timeout, &page, [&] {
        auto* progress = page.findChild<QProgressDialog*>();
        if (progress == nullptr || !progress->isVisible() || !title.isEmpty()) {
            return;
        }
        title = progress->windowTitle();
        buttonsOff = !page.SearchLostButton()->isEnabled() && !page.ScanButton()->isEnabled();
        for (QPushButton* button : progress->findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("Stop")) {
                QTimer::singleShot(0, button, &QPushButton::click);
            }
        }
    });
    look.start(50);
    QTest::mouseClick(page.SearchLostButton(), Qt::LeftButton);
    look.stop();
    QCOMPARE(title, QStringLiteral("Search for lost partitions"));
    QVERIFY(buttonsOff);
    QVERIFY(page.SearchLostButton()->isEnabled());
    QTRY_VERIFY(answerer.Texts().join("\n").contains("The search was stopped before its end"));
}

}  // namespace vellora

QTEST_MAIN(vellora::ScanPageLostTest)
#include "scan_page_lost_test.moc"
