// The main scan page driven through its real controls on the fixture images: the start state,
// scans of all files and of one typed extension, the totals line and the list, the file-type
// and disk messages, the restore selection with its image rule, restoring after a sort, the
// layout on resize, and the preview of the selected pictures.

#include "gui/scan/main_scan_page.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstdlib>
#include <functional>

#include "gui/scan/custom_list.h"
#include "gui/scan/preview_dialog.h"
#include "tests/core/fat/fat_image_builder.h"
#include "tests/gui/box_driver.h"
#include "tests/gui/modal_answerer.h"
#include "tests/support/fixture_places.h"

namespace vellora {
namespace {

const QString kFixtures = QStringLiteral(VELLORA_FIXTURE_DIR);
const QString kNtfsImage = kFixtures + "/ntfs.img";
const QString kDiskImage = kFixtures + "/disk.img";

// The deleted files of ntfs.img, as the scan lists them, and the SHA-256 of their bytes.
const QStringList kNtfsNames{"orphan.txt",
                             "report.doc",
                             "small.txt",
                             "photo.jpg",
                             "draft.txt",
                             "data.bin",
                             "Quarterly Report 2009.doc",
                             "streamed.txt",
                             "streamed.txt",
                             "big.log",
                             "frag.bin",
                             "readme.txt"};
constexpr const char* kReportSha =
    "2229f4678c8ff5c0e45d41380d44fdbb2047d2e80315cab2e8e3597efd2882c4";
constexpr const char* kDraftSha =
    "0e73b62fc3086b51ad61fe277b7dcae85e1b0d9b9e880269a1ea612d315a616a";

// Runs `look` on the preview window once it is up, then closes it.
void WhenPreviewOpens(std::function<void(CPreview&)> look) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, look] {
        auto* dialog = qobject_cast<CPreview*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) {
            return;
        }
        timer->stop();
        timer->deleteLater();
        look(*dialog);
        dialog->close();
    });
    timer->start(20);
}

QString Sha256(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromLatin1(
        QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
}

}  // namespace

class MainScanPageTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();

    void startsWithAllFilesAndTheFirstNamedImageChosen();
    void theFirstNamedImageIsTheDiskToScan_data();
    void theFirstNamedImageIsTheDiskToScan();
    void scanWithoutADiskEmptiesTheListAndAsksForOne();
    void deepScanChoiceGoesToTheNextScan();
    void refusesFileTypesNotOfTheFormStarDotExtension_data();
    void refusesFileTypesNotOfTheFormStarDotExtension();
    void scansEveryFileOfTheChosenDisk();
    void aScanThatCouldNotReadEverythingSaysWhat();
    void scansOneTypedExtension();
    void starDotStarAndStarDotListEveryFile_data();
    void starDotStarAndStarDotListEveryFile();
    void restoreNeedsASelectedRowThatIsNoImage();
    void restoreAsksWhenImagesAreAmongTheRows();
    void restoresTheRowsSelectedAfterASort();
    void restoreNamesComeWholeFromTheCatalogue_data();
    void restoreNamesComeWholeFromTheCatalogue();
    void aVolumeGoneSinceItWasListedSaysWhy();
    void restoreEndsWithASummaryAndLocksItsChoices();
    void restoreCountsThePicturesLeftOut();
    void restoreSummaryIsShownWholeAboveTheList();
    void buttonsFollowTheBottomEdgeOnResize();
    void addDiskImageShowsImagesOfAnyName();
    void previewIsOfferedForSelectedPicturesOnly();
    void previewGoesThroughTheSelectedPictures();
    void aScanThatFindsNothingSuggestsTheDeepScan();
    void aStoppedScanSaysHowFarItCame();
    void theControlsFitTheSmallestWindowInTabOrder();

  private:
    void ChooseDisk(const QString& volumePrefix);
    void RunScan(test::ModalAnswerer& answerer);
    int RowOf(const QString& name) const;
    void SelectRows(const QStringList& names);

    AppData* m_data = nullptr;
    CWindowWiperEntries* m_page = nullptr;
};

void MainScanPageTest::init() {
    m_data = new AppData;
    m_page = new CWindowWiperEntries(*m_data, {kDiskImage, kNtfsImage});
    m_page->resize(760, 600);
    m_page->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_page));
}

void MainScanPageTest::cleanup() {
    QTRY_COMPARE_WITH_TIMEOUT(CWindowProgressUnDelete::RunningWorkers(), 0, 20000);
    delete m_page;
    delete m_data;
}

void MainScanPageTest::ChooseDisk(const QString& volumePrefix) {
    QComboBox* combo = m_page->DiskCombo();
    int target = -1;
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemText(i).startsWith(volumePrefix + "/  (")) {
            target = i;
        }
    }
    QVERIFY2(target >= 0, qPrintable(volumePrefix));
    // The keyboard confirms each entry it passes, as a person stepping through the list.
    combo->setFocus();
    while (combo->currentIndex() != target) {
        QTest::keyClick(combo, combo->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
    }
    QCOMPARE(m_page->SelectedVolume(), target);
}

void MainScanPageTest::RunScan(test::ModalAnswerer& answerer) {
    const int boxes = answerer.Seen().size();
    QTest::mouseClick(m_page->ScanButton(), Qt::LeftButton);
    QVERIFY(!m_page->ScanButton()->isEnabled() || m_page->ProgressWindow() == nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(m_page->ScanButton()->isEnabled(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(CWindowProgressUnDelete::RunningWorkers(), 0, 20000);
    // The scan ends with its one message.
    QVERIFY(answerer.Seen().size() > boxes);
    QVERIFY2(answerer.Seen().last().text.contains("scanning has been completed"),
             qPrintable(answerer.Seen().last().text));
}

int MainScanPageTest::RowOf(const QString& name) const {
    CCustomList* list = m_page->List();
    for (int row = 0; row < list->RowCount(); ++row) {
        if (list->CellText(row, FoundFilesModel::kFileName) == name) {
            return row;
        }
    }
    return -1;
}

void MainScanPageTest::SelectRows(const QStringList& names) {
    CCustomList* list = m_page->List();
    list->clearSelection();
    for (const auto& name : names) {
        const int row = RowOf(name);
        QVERIFY2(row >= 0, qPrintable(name));
        const QModelIndex cell = list->model()->index(row, FoundFilesModel::kFileName);
        list->scrollTo(cell);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          list->visualRect(cell).center());
    }
    QCOMPARE(int(list->SelectedRows().size()), int(names.size()));
}

void MainScanPageTest::startsWithAllFilesAndTheFirstNamedImageChosen() {
    QVERIFY(m_page->AllFilesRadio()->isChecked());
    QVERIFY(!m_page->OneTypeRadio()->isChecked());
    QCOMPARE(m_page->TypeEdit()->text(), QStringLiteral("*.doc"));
    QVERIFY(!m_page->TypeEdit()->isEnabled());
    QCOMPARE(m_page->DiskCombo()->currentText(), kDiskImage + "@1/  (NTFS, Disk image, 8 MB)");
    QCOMPARE(m_page->SelectedVolume(), m_page->DiskCombo()->currentIndex());
    QVERIFY(!m_page->TotalsLine()->isVisible());
    QVERIFY(!m_page->RestoreButton()->isEnabled());
    QVERIFY(!m_page->PreviewButton()->isEnabled());
    QVERIFY(m_page->ScanButton()->isEnabled());
    QCOMPARE(m_page->OriginalPathCheck()->text(), QStringLiteral("Restore with original path"));
    QVERIFY(!m_page->OriginalPathCheck()->isChecked());
    QCOMPARE(m_page->RestoreButton()->text(), QStringLiteral("Restore selected files"));
    QCOMPARE(m_page->RefreshButton()->text(), QStringLiteral("Refresh disk list"));
    QCOMPARE(m_page->AddImageButton()->text(), QStringLiteral("Add disk image..."));
    // The images' volumes follow the devices, in the order given, with their display texts.
    QStringList texts;
    for (int i = 0; i < m_page->DiskCombo()->count(); ++i) {
        texts << m_page->DiskCombo()->itemText(i);
    }
    const int first = texts.indexOf(kDiskImage + "@1/  (NTFS, Disk image, 8 MB)");
    QVERIFY2(first >= 0, qPrintable(texts.join('\n')));
    QCOMPARE(texts.value(first + 1), kDiskImage + "@2/  (FAT, Disk image, 8 MB)");
    QCOMPARE(texts.value(first + 2), kNtfsImage + "/  (NTFS, Disk image, 8 MB)");
    QCOMPARE(texts.size(), first + 3);

    // Specify file type enables the edit box; All files disables it again.
    QTest::mouseClick(m_page->OneTypeRadio(), Qt::LeftButton);
    QVERIFY(m_page->TypeEdit()->isEnabled());
    QTest::mouseClick(m_page->AllFilesRadio(), Qt::LeftButton);
    QVERIFY(!m_page->TypeEdit()->isEnabled());
    QCOMPARE(m_page->TypeEdit()->text(), QStringLiteral("*.doc"));
}

// The images named at the start, or handed over by a later start, are what the user came to
// scan: the first one's first volume is chosen, above any device, and Scan reads it at once.
void MainScanPageTest::theFirstNamedImageIsTheDiskToScan_data() {
    QTest::addColumn<QStringList>("named");
    QTest::addColumn<QStringList>("handedOver");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("one image") << QStringList{kNtfsImage} << QStringList{} << kNtfsImage;
    QTest::newRow("one image, two volumes")
        << QStringList{kDiskImage} << QStringList{} << kDiskImage + "@1";
    QTest::newRow("two images") << QStringList{kNtfsImage, kDiskImage} << QStringList{}
                                << kNtfsImage;
    QTest::newRow("handed over, one") << QStringList{} << QStringList{kNtfsImage} << kNtfsImage;
    QTest::newRow("handed over, two")
        << QStringList{} << QStringList{kDiskImage, kNtfsImage} << kDiskImage + "@1";
    QTest::newRow("handed over after named")
        << QStringList{kDiskImage} << QStringList{kNtfsImage} << kNtfsImage;
}

void MainScanPageTest::theFirstNamedImageIsTheDiskToScan() {
    QFETCH(QStringList, named);
    QFETCH(QStringList, handedOver);
    QFETCH(QString, chosen);
    AppData data;
    CWindowWiperEntries page(data, named);
    page.resize(760, 600);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    if (!handedOver.isEmpty()) {
        page.AddDiskImages(handedOver);
    }
    QVERIFY2(page.DiskCombo()->currentText().startsWith(chosen + "/  ("),
             qPrintable(page.DiskCombo()->currentText()));
    QCOMPARE(page.SelectedVolume(), page.DiskCombo()->currentIndex());

    test::ModalAnswerer answerer;
    QTest::mouseClick(page.ScanButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(page.ScanButton()->isEnabled(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(CWindowProgressUnDelete::RunningWorkers(), 0, 20000);
    QCOMPARE(answerer.Texts().value(0), "Disk " + chosen + "/  scanning has been completed.");
    QCOMPARE(data.m_diskRoot, (chosen + "/").toStdString());
}

void MainScanPageTest::deepScanChoiceGoesToTheNextScan() {
    QCheckBox* deep = m_page->DeepScanCheck();
    QCOMPARE(deep->text(), QStringLiteral("Deep scan"));
    QVERIFY(deep->isVisible());
    QVERIFY(!deep->isChecked());
    // Its line says what the choice costs.
    const QLabel* note = nullptr;
    for (const QLabel* label : m_page->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("(reads the whole volume)")) {
            note = label;
        }
    }
    QVERIFY(note != nullptr && note->isVisible());
    QVERIFY(!m_page->ScanOptionsForWorker().deepScan);
    // Beside it, the least size of the files it finds by their contents, for a deep scan only.
    QSpinBox* minSize = m_page->MinCarvedSizeSpin();
    QVERIFY(minSize->isVisible());
    QVERIFY(!minSize->isEnabled());
    QCOMPARE(minSize->suffix(), QStringLiteral(" KiB"));
    QTest::mouseClick(deep, Qt::LeftButton);
    QVERIFY(m_data->m_deepScan);
    QVERIFY(m_page->ScanOptionsForWorker().deepScan);
    QVERIFY(minSize->isEnabled());
    QCOMPARE(m_page->ScanOptionsForWorker().minCarvedSize, 0u);
    minSize->setFocus();
    QTest::keyClick(minSize, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(minSize, "64");
    QCOMPARE(m_page->ScanOptionsForWorker().minCarvedSize, 64u * 1024);
    // A screen reader names it by its label.
    QLabel* label = nullptr;
    for (QLabel* l : m_page->findChildren<QLabel*>()) {
        if (l->buddy() == minSize) {
            label = l;
        }
    }
    QVERIFY(label != nullptr && label->isVisible());
    QCOMPARE(label->text(), QStringLiteral("skip found files under"));
    QTest::mouseClick(deep, Qt::LeftButton);
    QVERIFY(!m_page->ScanOptionsForWorker().deepScan);
    QVERIFY(!minSize->isEnabled());
}

void MainScanPageTest::scanWithoutADiskEmptiesTheListAndAsksForOne() {
    test::ModalAnswerer answerer;
    QTest::mouseClick(m_page->RefreshButton(), Qt::LeftButton);
    QCOMPARE(m_page->SelectedVolume(), -1);
    QTest::mouseClick(m_page->ScanButton(), Qt::LeftButton);
    QTRY_COMPARE(answerer.Seen().size(), 1);
    QCOMPARE(answerer.Seen()[0].caption, QStringLiteral("Warning"));
    QCOMPARE(answerer.Seen()[0].text, QStringLiteral("Please select any disk."));
    QVERIFY(m_page->TotalsLine()->isVisible());
    QCOMPARE(m_page->TotalsLine()->text(), QStringLiteral("Total number of deleted files: 0"));
    QCOMPARE(m_data->m_requestedWork.load(), RequestedWork::None);

    // After a scan, "Refresh disk list" leaves no disk chosen, and Scan asks again.
    ChooseDisk(kDiskImage + "@2");
    RunScan(answerer);
    QCOMPARE(m_page->List()->RowCount(), 2);
    QTest::mouseClick(m_page->RefreshButton(), Qt::LeftButton);
    QCOMPARE(m_page->DiskCombo()->currentIndex(), -1);
    QVERIFY(m_page->DiskCombo()->count() >= 3);
    QTest::mouseClick(m_page->ScanButton(), Qt::LeftButton);
    QTRY_COMPARE(answerer.Seen().last().text, QStringLiteral("Please select any disk."));
    QCOMPARE(m_page->List()->RowCount(), 0);
    QCOMPARE(m_page->TotalsLine()->text(), QStringLiteral("Total number of deleted files: 0"));
}

void MainScanPageTest::refusesFileTypesNotOfTheFormStarDotExtension_data() {
    QTest::addColumn<QString>("typed");
    for (const char* typed : {"doc", "*doc", ".doc", "*", ""}) {
        QTest::newRow(*typed ? typed : "empty") << QString::fromUtf8(typed);
    }
}

void MainScanPageTest::refusesFileTypesNotOfTheFormStarDotExtension() {
    QFETCH(QString, typed);
    test::ModalAnswerer answerer;
    ChooseDisk(kNtfsImage);
    RunScan(answerer);
    QCOMPARE(m_page->List()->RowCount(), 12);
    QTest::mouseClick(m_page->OneTypeRadio(), Qt::LeftButton);
    m_page->TypeEdit()->clear();
    QTest::keyClicks(m_page->TypeEdit(), typed);
    const int before = answerer.Seen().size();
    QTest::mouseClick(m_page->ScanButton(), Qt::LeftButton);
    QTRY_COMPARE(answerer.Seen().size(), before + 1);
    QCOMPARE(answerer.Seen().last().caption, QStringLiteral("Warning"));
    QCOMPARE(answerer.Seen().last().text,
             QStringLiteral("Please enter the file type in the following format: *.doc"));
    // Nothing started, and the files the last scan found are still there to be restored.
    QCOMPARE(m_data->m_requestedWork.load(), RequestedWork::None);
    QCOMPARE(CWindowProgressUnDelete::RunningWorkers(), 0);
    QVERIFY(m_page->ScanButton()->isEnabled());
    QCOMPARE(m_page->TotalsLine()->text(), QStringLiteral("Total number of deleted files: 12"));
    QCOMPARE(m_page->List()->RowCount(), 12);
    QCOMPARE(m_data->m_foundCount, std::uint64_t{12});
    QVERIFY(m_page->RestoreButton()->isEnabled());
}

void MainScanPageTest::scansEveryFileOfTheChosenDisk() {
    test::ModalAnswerer answerer;
    // While the worker waits on its closing message, the page's actions stay disabled; the
    // choices that do not touch the running work stay enabled.
    QStringList enabledWhileRunning;
    answerer.OnBox([this, &enabledWhileRunning](const test::SeenBox&) {
        const QList<QWidget*> controls{
            m_page->ScanButton(),    m_page->RefreshButton(), m_page->AddImageButton(),
            m_page->RestoreButton(), m_page->PreviewButton(), m_page->DiskCombo(),
            m_page->AllFilesRadio(), m_page->OneTypeRadio(),  m_page->OriginalPathCheck()};
        for (QWidget* control : controls) {
            if (control->isEnabled()) {
                enabledWhileRunning << control->objectName();
            }
        }
    });
    ChooseDisk(kNtfsImage);
    RunScan(answerer);
    QCOMPARE(enabledWhileRunning, (QStringList{"1214", "1213", "1215", "1223"}));
    QCOMPARE(answerer.Seen().last().text, "Disk " + kNtfsImage + "/  scanning has been completed.");
    QCOMPARE(m_page->ExtensionFilter(), std::string());
    QCOMPARE(m_data->m_diskRoot, (kNtfsImage + "/").toStdString());
    QCOMPARE(m_data->m_fileSystem, FileSystem::Ntfs);
    QCOMPARE(m_page->TotalsLine()->text(), QStringLiteral("Total number of deleted files: 12"));
    CCustomList* list = m_page->List();
    QCOMPARE(list->RowCount(), 12);
    QStringList names;
    for (int row = 0; row < list->RowCount(); ++row) {
        names << list->CellText(row, FoundFilesModel::kFileName);
        QCOMPARE(list->CellText(row, FoundFilesModel::kNumber), QString::number(row + 1));
    }
    QCOMPARE(names, kNtfsNames);
    const int report = RowOf("report.doc");
    QCOMPARE(list->CellText(report, FoundFilesModel::kType), QStringLiteral("doc"));
    QCOMPARE(list->CellText(report, FoundFilesModel::kLocation), kNtfsImage + "/Docs/Old/");
    QCOMPARE(list->CellText(report, FoundFilesModel::kSize), QStringLiteral("20000"));
    QCOMPARE(list->CellText(report, FoundFilesModel::kModified),
             QStringLiteral("11/20/2008 09:30:00"));
    QVERIFY(m_page->RestoreButton()->isEnabled());
    QVERIFY(m_page->PreviewButton()->isEnabled());
    QVERIFY(m_page->RefreshButton()->isEnabled());
}

// A failing disk: the scan lists what it could read, and its closing message says what it
// could not.
void MainScanPageTest::aScanThatCouldNotReadEverythingSaysWhat() {
    const std::string image = kNtfsImage.toStdString();
    const std::uint64_t record =
        test::ManifestNumber("ntfs.img", "Pictures/2009/photo.jpg", "mftRecord");
    QVERIFY(record != ~std::uint64_t{0});
    SetReadFaultsForTests(image, {{test::MftRecordPosition("ntfs.img", record), 1024}});
    const auto healed = qScopeGuard([&] { SetReadFaultsForTests(image, {}); });
    test::ModalAnswerer answerer;
    ChooseDisk(kNtfsImage);
    RunScan(answerer);
    QCOMPARE(answerer.Seen().last().text, "Disk " + kNtfsImage +
                                              "/  scanning has been completed.\n2 sectors could "
                                              "not be read: 1 MFT record.");
    QCOMPARE(m_page->List()->RowCount(), 11);
    QCOMPARE(RowOf(QStringLiteral("photo.jpg")), -1);
}

void MainScanPageTest::scansOneTypedExtension() {
    test::ModalAnswerer answerer;
    ChooseDisk(kNtfsImage);
    QTest::mouseClick(m_page->OneTypeRadio(), Qt::LeftButton);
    m_page->TypeEdit()->selectAll();
    QTest::keyClicks(m_page->TypeEdit(), QStringLiteral("*.DOC"));
    RunScan(answerer);
    // The filter ignores letter case.
    QCOMPARE(m_page->ExtensionFilter(), std::string("DOC"));
    QCOMPARE(m_page->TotalsLine()->text(), QStringLiteral("Total number of deleted files: 2"));
    CCustomList* list = m_page->List();
    QCOMPARE(list->RowCount(), 2);
    QCOMPARE(list->CellText(0, FoundFilesModel::kFileName), QStringLiteral("report.doc"));
    QCOMPARE(list->CellText(1, FoundFilesModel::kFileName),
             QStringLiteral("Quarterly Report 2009.doc"));
    QCOMPARE(list->CellText(1, FoundFilesModel::kType), QStringLiteral("doc"));
    // The typed text stays as typed, the choice stays "Specify file type".
    QCOMPARE(m_page->TypeEdit()->text(), QStringLiteral("*.DOC"));
    QVERIFY(m_page->OneTypeRadio()->isChecked());
    QVERIFY(m_page->TypeEdit()->isEnabled());

    // "*.doc" typed in the box gives the same two files.
    m_page->TypeEdit()->selectAll();
    QTest::keyClicks(m_page->TypeEdit(), QStringLiteral("*.doc"));
    RunScan(answerer);
    QCOMPARE(m_page->ExtensionFilter(), std::string("doc"));
    QCOMPARE(list->RowCount(), 2);
}

void MainScanPageTest::starDotStarAndStarDotListEveryFile_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("filter");
    QTest::newRow("*.*") << "*.*"
                         << "*";
    QTest::newRow("*.") << "*."
                        << "";
}

void MainScanPageTest::starDotStarAndStarDotListEveryFile() {
    QFETCH(QString, typed);
    QFETCH(QString, filter);
    test::ModalAnswerer answerer;
    ChooseDisk(kNtfsImage);
    QTest::mouseClick(m_page->OneTypeRadio(), Qt::LeftButton);
    m_page->TypeEdit()->selectAll();
    QTest::keyClicks(m_page->TypeEdit(), typed);
    RunScan(answerer);
    QCOMPARE(QString::fromStdString(m_page->ExtensionFilter()), filter);
    QCOMPARE(m_page->List()->RowCount(), 12);
}

void MainScanPageTest::restoreNeedsASelectedRowThatIsNoImage() {
    test::ModalAnswerer answerer;
    answerer.CancelFolderDialogs();
    ChooseDisk(kNtfsImage);
    RunScan(answerer);
    const int before = answerer.Seen().size();

    m_page->List()->clearSelection();
    QTest::mouseClick(m_page->RestoreButton(), Qt::LeftButton);
    QTRY_COMPARE(answerer.Seen().size(), before + 1);
    QCOMPARE(answerer.Seen().last().caption, QStringLiteral("Warning"));
    QCOMPARE(answerer.Seen().last().text,
             QStringLiteral("No files have been selected. Please select the file(s) you want "
                            "to restore"));

    SelectRows({"photo.jpg"});
    QTest::mouseClick(m_page->RestoreButton(), Qt::LeftButton);
    QTRY_COMPARE(answerer.Seen().size(), before + 2);
    QCOMPARE(answerer.Seen().last().text,
             QStringLiteral("Jpg,jpeg,gif and bmp files are available for 'Preview' only.\nTo "
                            "restore these files, please use Dorvane\n\nNot restored: photo.jpg."));
    QVERIFY(m_page->SelectedIndices().empty());
    QCOMPARE(answerer.FolderDialogs(), 0);
    QCOMPARE(m_data->m_requestedWork.load(), RequestedWork::None);
}

void MainScanPageTest::restoreAsksWhenImagesAreAmongTheRows() {
    test::ModalAnswerer answerer;
    answerer.CancelFolderDialogs();
    ChooseDisk(kNtfsImage);
    RunScan(answerer);
    const int before = answerer.Seen().size();
    const QString question = QStringLiteral(
        "Jpg,jpeg,gif and bmp files are available for 'Preview' only.\nTo restore these files, "
        "please use Dorvane\nDo you want to restore the other files?\n\nNot restored: photo.jpg.");

    // "No": the selection is built, nothing else happens.
    SelectRows({"small.txt", "photo.jpg", "draft.txt"});
    answerer.AddAnswer("No");
    QTest::mouseClick(m_page->RestoreButton(), Qt::LeftButton);
    QTRY_COMPARE(answerer.Seen().size(), before + 1);
    QCOMPARE(answerer.Seen().last().caption, QStringLiteral("Warning"));
    QCOMPARE(answerer.Seen().last().text, question);
    QCOMPARE(answerer.Seen().last().answer, QStringLiteral("No"));
    QCOMPARE(m_page->SelectedNames(), (std::vector<std::string>{"small.txt", "draft.txt"}));
    QCOMPARE(m_page->SelectedIndices(), (std::vector<std::size_t>{2, 4}));
    QCOMPARE(LocationText(*m_data, m_page->SelectedIndices()[1]),
             (kNtfsImage + "/Temp/").toStdString());
    QCOMPARE(answerer.FolderDialogs(), 0);

    // "Yes" goes on to the folder dialog; cancelling it starts nothing.
    answerer.AddAnswer("Yes");
    QTest::mouseClick(m_page->RestoreButton(), Qt::LeftButton);
    QTRY_COMPARE(answerer.FolderDialogs(), 1);
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
    QCOMPARE(answerer.Seen().last().answer, QStringLiteral("Yes"));
    QCOMPARE(m_data->m_requestedWork.load(), RequestedWork::None);
    QCOMPARE(CWindowProgressUnDelete::RunningWorkers(), 0);
    QCOMPARE(m_page->SelectedIndices().size(), std::size_t{2});
    QVERIFY(m_page->RestoreButton()->isEnabled());
}

void MainScanPageTest::restoresTheRowsSelectedAfterASort() {
    test::ModalAnswerer answerer;
    ChooseDisk(kNtfsImage);
    RunScan(answerer);

    // Sort by size, descending (two clicks on the header), so no row stays where it was.
    QHeaderView* header = m_page->List()->horizontalHeader();
    const QPoint sizeHeader(header->sectionViewportPosition(FoundFilesModel::kSize) + 10,
                            header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, sizeHeader);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, sizeHeader);
    QCOMPARE(m_page->List()->CellText(0, FoundFilesModel::kFileName), QStringLiteral("big.log"));
    QVERIFY(RowOf("report.doc") != 1);

    for (const bool withPath : {false, true}) {
        QTemporaryDir target;
        QVERIFY(target.isValid());
        if (m_page->OriginalPathCheck()->isChecked() != withPath) {
            QTest::mouseClick(m_page->OriginalPathCheck(), Qt::LeftButton);
        }
        QCOMPARE(m_page->WithOriginalPath(), withPath ? 1 : 0);
        SelectRows({"report.doc", "draft.txt"});
        answerer.SetFolder(target.path());
        QTest::mouseClick(m_page->RestoreButton(), Qt::LeftButton);
        QTRY_COMPARE(answerer.FolderDialogs(), withPath ? 2 : 1);
        QTRY_VERIFY_WITH_TIMEOUT(m_page->ScanButton()->isEnabled(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(CWindowProgressUnDelete::RunningWorkers(), 0, 20000);
        QCOMPARE(QString::fromStdString(m_data->m_destinationFolder), target.path() + "/");

        const QString report = withPath ? "/Docs/Old/report.doc" : "/report.doc";
        const QString draft = withPath ? "/Temp/draft.txt" : "/draft.txt";
        QCOMPARE(Sha256(target.path() + report), QString::fromLatin1(kReportSha));
        QCOMPARE(Sha256(target.path() + draft), QString::fromLatin1(kDraftSha));
        // Only the two chosen files were written.
        QDirIterator files(target.path(), QDir::Files, QDirIterator::Subdirectories);
        int count = 0;
        while (files.hasNext()) {
            files.next();
            ++count;
        }
        QCOMPARE(count, 2);
        // The list keeps its rows and its order after a recovery.
        QCOMPARE(m_page->List()->CellText(0, FoundFilesModel::kFileName),
                 QStringLiteral("big.log"));
        QVERIFY(m_page->RestoreButton()->isEnabled());
    }
}

void MainScanPageTest::restoreNamesComeWholeFromTheCatalogue_data() {
    QTest::addColumn<QString>("fileSystem");
    QTest::addColumn<QString>("restored");
    QTest::addColumn<QString>("shortName");
    QTest::addColumn<QString>("listed");
    // A FAT row's list text joins the long name and the short name with ", "; the long name may
    // hold one too, and so may a damaged short name standing alone.
    QTest::newRow("FAT long and short name") << "FAT32"
                                             << "Report, final.txt"
                                             << "REPORT~1.TXT"
                                             << "Report, final.txt, REPORT~1.TXT";
    QTest::newRow("FAT short name only") << "FAT"
                                         << "åEPORT.TXT"
                                         << ""
                                         << "åEPORT.TXT";
    QTest::newRow("FAT short name with a comma") << "FAT"
                                                 << "åB, CD.TXT"
                                                 << ""
                                                 << "åB, CD.TXT";
    QTest::newRow("NTFS") << "NTFS"
                          << "Minutes, 2009, draft.doc"
                          << ""
                          << "Minutes, 2009, draft.doc";
}

// The restore takes each row's name from the catalogue, never by cutting the list's text.
void MainScanPageTest::restoreNamesComeWholeFromTheCatalogue() {
    QFETCH(QString, fileSystem);
    QFETCH(QString, restored);
    QFETCH(QString, shortName);
    QFETCH(QString, listed);
    m_data->m_fileSystem = FileSystemOfText(fileSystem.toStdString()).value();
    m_data->m_diskRoot = "card.img/";
    FoundRow row;
    row.name = restored.toStdString();
    row.shortName = shortName.toStdString();
    row.type = "txt";
    row.chance = 99;
    row.size = 10;
    if (fileSystem == QLatin1String("NTFS")) {
        m_data->AppendNtfsRow(row);
    } else {
        m_data->AppendFatRow(row);
    }
    m_data->m_foundCount = 1;
    m_page->ReloadResults();

    test::ModalAnswerer answerer;
    answerer.CancelFolderDialogs();
    SelectRows({listed});
    QTest::mouseClick(m_page->RestoreButton(), Qt::LeftButton);
    QTRY_COMPARE(answerer.FolderDialogs(), 1);
    QCOMPARE(m_page->SelectedNames(), std::vector<std::string>{restored.toStdString()});
    QCOMPARE(m_page->SelectedIndices(), std::vector<std::size_t>{0});
}

// An image removed after it was added (as a stick pulled out): the scan, and a restore from a
// volume that went away after its scan, end with the reason, not in silence.
void MainScanPageTest::aVolumeGoneSinceItWasListedSaysWhy() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString image = folder.filePath("card.img");
    QVERIFY(QFile::copy(kNtfsImage, image));
    m_page->AddDiskImage(image);
    const QString gone = QStringLiteral("Cannot open %1: No such file or directory.").arg(image);

    test::ModalAnswerer answerer;
    RunScan(answerer);
    SelectRows({"draft.txt"});
    QVERIFY(QFile::remove(image));
    QTemporaryDir target;
    answerer.SetFolder(target.path());
    QTest::mouseClick(m_page->RestoreButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(answerer.Texts().contains(gone), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(CWindowProgressUnDelete::RunningWorkers(), 0, 10000);

    const int before = answerer.Seen().size();
    QTest::mouseClick(m_page->ScanButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(answerer.Seen().size() > before, 10000);
    QCOMPARE(answerer.Seen().last().text, gone);
    QCOMPARE(answerer.Seen().last().caption, QStringLiteral("Error"));
    QTRY_VERIFY_WITH_TIMEOUT(m_page->ScanButton()->isEnabled(), 10000);
}

// While a restore runs, the choices it has already taken cannot be changed; when it ends, the
// page says what came of it.
void MainScanPageTest::restoreEndsWithASummaryAndLocksItsChoices() {
    test::ModalAnswerer answerer;
    ChooseDisk(kNtfsImage);
    RunScan(answerer);
    QVERIFY(!m_page->RestoreSummaryLine()->isVisible());
    QTemporaryDir target;
    QFile existing(target.filePath("draft.txt"));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.close();

    QStringList enabledWhileAsked;
    answerer.OnBox([&](const test::SeenBox&) {
        for (QWidget* control :
             QList<QWidget*>{m_page->OriginalPathCheck(), m_page->DiskCombo(),
                             m_page->AllFilesRadio(), m_page->OneTypeRadio(), m_page->TypeEdit(),
                             m_page->ScanButton(), m_page->RestoreButton()}) {
            if (control->isEnabled()) {
                enabledWhileAsked << control->objectName();
            }
        }
    });
    SelectRows({"report.doc", "draft.txt"});
    answerer.SetFolder(target.path());
    answerer.AddAnswer("Skip");
    QTest::mouseClick(m_page->RestoreButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(m_page->ScanButton()->isEnabled(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(CWindowProgressUnDelete::RunningWorkers(), 0, 20000);
    QCOMPARE(answerer.Seen().last().answer, QStringLiteral("Skip"));
    QCOMPARE(enabledWhileAsked, QStringList{});
    QVERIFY(m_page->RestoreSummaryLine()->isVisible());
    QCOMPARE(
        m_page->RestoreSummaryLine()->text(),
        QStringLiteral("1 of 2 files restored to %1/; 1 skipped, 0 failed.").arg(target.path()));
    for (QWidget* control : QList<QWidget*>{m_page->OriginalPathCheck(), m_page->DiskCombo(),
                                            m_page->AllFilesRadio(), m_page->OneTypeRadio()}) {
        QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
    }
    QVERIFY(!m_page->TypeEdit()->isEnabled());  // "All files" is still the choice
}

// The pictures among the selected rows are not restored: the summary counts every selected
// file, so that the pictures left out do not go unmentioned.
void MainScanPageTest::restoreCountsThePicturesLeftOut() {
    test::ModalAnswerer answerer;
    ChooseDisk(kNtfsImage);
    RunScan(answerer);
    QTemporaryDir target;
    SelectRows({"small.txt", "photo.jpg", "draft.txt"});
    answerer.SetFolder(target.path());
    answerer.AddAnswer("Yes");
    QTest::mouseClick(m_page->RestoreButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(m_page->RestoreSummaryLine()->isVisible(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(CWindowProgressUnDelete::RunningWorkers(), 0, 20000);
    QCOMPARE(m_page->RestoreSummaryLine()->text(),
             QStringLiteral("3 selected: 2 restored, 1 picture not restored (use Preview). "
                            "Restored to %1/; 0 skipped, 0 failed.")
                 .arg(target.path()));
    QVERIFY(!QFile::exists(target.filePath("photo.jpg")));
    QVERIFY(QFile::exists(target.filePath("draft.txt")));
}

// However long the folder's path, the summary is read whole at the page's smallest width: it
// takes the lines it needs, and the list below it moves down to make room.
void MainScanPageTest::restoreSummaryIsShownWholeAboveTheList() {
    m_page->resize(CWindowWiperEntries::kPreferredSize);
    QTRY_COMPARE(m_page->size(), CWindowWiperEntries::kPreferredSize);
    test::ModalAnswerer answerer;
    ChooseDisk(kNtfsImage);
    RunScan(answerer);
    const int listTop = m_page->ListFrame()->y();
    QTemporaryDir target(QDir::tempPath() + "/restored files of the old laptop, March-XXXXXX");
    QVERIFY(target.isValid());
    SelectRows({"report.doc", "draft.txt"});
    answerer.SetFolder(target.path());
    QTest::mouseClick(m_page->RestoreButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(m_page->ScanButton()->isEnabled(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(CWindowProgressUnDelete::RunningWorkers(), 0, 20000);
    QLabel* summary = m_page->RestoreSummaryLine();
    QTRY_VERIFY(summary->isVisible());
    QVERIFY2(summary->text().endsWith("0 failed."), qPrintable(summary->text()));

    // Every line of the text is inside the label, and the label is on the page, above the list.
    QTRY_VERIFY(m_page->ListFrame()->y() > listTop);
    const QRect room = summary->contentsRect();
    const QRect text = summary->fontMetrics().boundingRect(QRect(0, 0, room.width(), 10000),
                                                           Qt::TextWordWrap, summary->text());
    QVERIFY2(text.height() > summary->fontMetrics().height(), "the text takes more than a line");
    QVERIFY2(text.height() <= room.height() && text.width() <= room.width(),
             qPrintable(QStringLiteral("%1x%2 in %3x%4")
                            .arg(text.width())
                            .arg(text.height())
                            .arg(room.width())
                            .arg(room.height())));
    const QRect shown(summary->mapTo(m_page, QPoint(0, 0)), summary->size());
    QVERIFY(QRect(QPoint(0, 0), m_page->size()).contains(shown));
    QVERIFY2(
        shown.bottom() < m_page->ListFrame()->y(),
        qPrintable(QStringLiteral("%1 / %2").arg(shown.bottom()).arg(m_page->ListFrame()->y())));
    QVERIFY(m_page->List()->height() > 3 * m_page->List()->verticalHeader()->defaultSectionSize());

    // A new scan hides it, and the list has its place back.
    QTest::mouseClick(m_page->ScanButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(m_page->ScanButton()->isEnabled(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(CWindowProgressUnDelete::RunningWorkers(), 0, 20000);
    QVERIFY(!summary->isVisible());
    QTRY_COMPARE(m_page->ListFrame()->y(), listTop);
}

void MainScanPageTest::buttonsFollowTheBottomEdgeOnResize() {
    const QRect upperScan = m_page->ScanButton()->geometry();
    const QPoint scanAt = m_page->ScanButton()->mapTo(m_page, QPoint(0, 0));
    for (const QSize size : {QSize(760, 600), QSize(900, 720), QSize(539, 520)}) {
        m_page->resize(size);
        QTRY_COMPARE(m_page->size(), size);
        const int cx = size.width();
        const int cy = size.height();
        // The controls above the list stay at their height; "Scan" stays centred in its frame.
        QCOMPARE(m_page->ScanButton()->mapTo(m_page, QPoint(0, 0)).y(), scanAt.y());
        const int scanLeft = m_page->ScanButton()->x();
        const int scanRight = m_page->ScanButton()->parentWidget()->width() -
                              m_page->ScanButton()->geometry().right() - 1;
        QVERIFY2(std::abs(scanLeft - scanRight) <= 1,
                 qPrintable(QStringLiteral("%1 | %2").arg(scanLeft).arg(scanRight)));
        QCOMPARE(m_page->ScanButton()->height(), upperScan.height());
        const QRect frame = m_page->ListFrame()->geometry();
        const QRect list = m_page->List()->geometry();
        const QRect check = m_page->OriginalPathCheck()->geometry();
        const QRect preview = m_page->PreviewButton()->geometry();
        const QRect restore = m_page->RestoreButton()->geometry();
        QCOMPARE(frame.left(), 6);
        QCOMPARE(frame.width(), cx - 12);
        QCOMPARE(frame.bottom() + 1, cy - 10);
        QCOMPARE(list.left(), 7);
        QCOMPARE(list.width(), cx - 15);
        QCOMPARE(list.bottom() + 1, cy - 58);
        QCOMPARE(preview.top(), cy - 53);
        QCOMPARE(preview.size(), QSize(70, 35));
        QCOMPARE(restore.top(), cy - 53);
        QCOMPARE(restore.right() + 1, cx - 9);
        QCOMPARE(restore.height(), 35);
        QCOMPARE(check.left(), 11);
        // Nothing overlaps, and nothing is cut off.
        QVERIFY(frame.top() > m_page->TotalsLine()->mapTo(m_page, QPoint(0, 0)).y() +
                                  m_page->TotalsLine()->height());
        QVERIFY(list.top() >= frame.top());
        QVERIFY(check.right() < preview.left());
        QVERIFY(preview.right() < restore.left());
        QVERIFY(check.width() >= m_page->OriginalPathCheck()->sizeHint().width());
        QVERIFY(restore.width() >= m_page->RestoreButton()->sizeHint().width());
        if (cx >= 760) {
            // With room enough, exactly the designed places.
            QCOMPARE(preview.left(), cx - 334);
            QCOMPARE(restore.left(), cx - 259);
            QCOMPARE(restore.width(), 250);
        }
    }
}

void MainScanPageTest::aScanThatFindsNothingSuggestsTheDeepScan() {
    test::ModalAnswerer answerer;
    // Quick-formatted after its files were deleted: the new file system has none of them.
    m_page->AddDiskImage(kFixtures + "/formatted-fat32.img");
    QLabel* note = m_page->ScanNote();
    QVERIFY(!note->isVisible());
    RunScan(answerer);
    QCOMPARE(m_page->List()->RowCount(), 0);
    QVERIFY(note->isVisible());
    QVERIFY2(note->text().contains("tick \"Deep scan\" and scan again"), qPrintable(note->text()));
    // The note stands between the totals and the list, which has moved down for it.
    QVERIFY(note->mapTo(m_page, QPoint(0, note->height())).y() <= m_page->ListFrame()->y());
    QVERIFY(m_page->List()->geometry().bottom() < m_page->PreviewButton()->y());

    // The deep scan finds the files of the earlier format: nothing more to suggest.
    QTest::mouseClick(m_page->DeepScanCheck(), Qt::LeftButton);
    RunScan(answerer);
    QVERIFY(m_page->List()->RowCount() > 0);
    QVERIFY(!note->isVisible());

    // A scan that finds files says nothing either, deep or not.
    QTest::mouseClick(m_page->DeepScanCheck(), Qt::LeftButton);
    ChooseDisk(kNtfsImage);
    RunScan(answerer);
    QCOMPARE(m_page->List()->RowCount(), 12);
    QVERIFY(!note->isVisible());
}

void MainScanPageTest::aStoppedScanSaysHowFarItCame() {
    // An empty FAT32 volume of 2 GiB, sparse on disk: its deep pass reads long enough to stop.
    QTemporaryDir dir;
    const QString image = dir.filePath("big-fat32.img");
    test::FatImageBuilder::Fat32(70100, 64).Save(image.toStdString());
    test::ModalAnswerer answerer({"Yes"});
    m_page->AddDiskImage(image);
    QTest::mouseClick(m_page->DeepScanCheck(), Qt::LeftButton);
    QTest::mouseClick(m_page->ScanButton(), Qt::LeftButton);
    QPointer<CWindowProgressUnDelete> window = m_page->ProgressWindow();
    QVERIFY(window != nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull() || window->Bar()->value() > 0, 20000);
    QVERIFY2(!window.isNull(), "the pass over the volume ended before it could be stopped");
    QTest::mouseClick(window->CancelButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(m_page->ScanButton()->isEnabled(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(CWindowProgressUnDelete::RunningWorkers(), 0, 20000);
    QCOMPARE(answerer.Texts(), QStringList{"Do you want to terminate Scan?"});

    QLabel* note = m_page->ScanNote();
    QVERIFY(note->isVisible());
    const QRegularExpression stopped(
        "^The scan was stopped at ([0-9]+) %: only the files found before then are listed\\.$");
    const QRegularExpressionMatch match = stopped.match(note->text());
    QVERIFY2(match.hasMatch(), qPrintable(note->text()));
    QVERIFY(match.captured(1).toInt() >= 1 && match.captured(1).toInt() <= 99);
    QCOMPARE(m_page->TotalsLine()->text(), QStringLiteral("Total number of deleted files: 0"));

    // The next scan's list is a whole one again.
    QTest::mouseClick(m_page->DeepScanCheck(), Qt::LeftButton);
    ChooseDisk(kNtfsImage);
    RunScan(answerer);
    QVERIFY(!note->isVisible());
}

// The button is there for pictures: with nothing selected it asks for a selection, with no
// picture among the selected rows it is disabled, and among other rows it shows the picture.
void MainScanPageTest::previewIsOfferedForSelectedPicturesOnly() {
    test::ModalAnswerer answerer;
    ChooseDisk(kNtfsImage);
    RunScan(answerer);
    const int before = answerer.Seen().size();
    QPushButton* preview = m_page->PreviewButton();
    m_page->List()->clearSelection();
    QVERIFY(preview->isEnabled());
    QTest::mouseClick(preview, Qt::LeftButton);
    QTRY_COMPARE(answerer.Seen().size(), before + 1);
    QCOMPARE(answerer.Seen().last().text,
             QStringLiteral("Please select the file you want to preview"));

    SelectRows({"report.doc", "orphan.txt"});
    QVERIFY(!preview->isEnabled());
    SelectRows({"photo.jpg"});
    QVERIFY(preview->isEnabled());
    SelectRows({"report.doc"});
    QVERIFY(!preview->isEnabled());
    SelectRows({"report.doc", "photo.jpg", "orphan.txt"});
    QVERIFY(preview->isEnabled());

    QString title;
    bool stepping = false;
    WhenPreviewOpens([&](CPreview& dialog) {
        title = dialog.windowTitle();
        for (const auto* button : dialog.findChildren<QPushButton*>()) {
            stepping = stepping || button->isVisible();
        }
    });
    QTest::mouseClick(preview, Qt::LeftButton);
    QCOMPARE(title, QStringLiteral("photo.jpg preview "));
    // One picture: nothing to step through.
    QVERIFY(!stepping);
    QCOMPARE(answerer.Seen().size(), before + 1);
}

// With several pictures selected, Previous and Next (and the arrow keys) go through them in
// the list's order, passing over the rows that are no pictures.
void MainScanPageTest::previewGoesThroughTheSelectedPictures() {
    test::ModalAnswerer answerer;
    m_page->AddDiskImage(kFixtures + "/preview-fat.img");
    RunScan(answerer);
    CCustomList* list = m_page->List();
    QStringList names;
    for (int row = 0; row < list->RowCount(); ++row) {
        names << list->CellText(row, FoundFilesModel::kFileName);
    }
    const auto nameOf = [&names](const QString& end) {
        for (const QString& name : names) {
            if (name.section(", ", 0, 0).endsWith(end, Qt::CaseInsensitive)) {
                return name;
            }
        }
        return QString();
    };
    // Clicked out of order; the list's order counts.
    SelectRows({nameOf("iny.bmp"), nameOf("otes.txt"), nameOf("hoto.jpg"), nameOf("nim.gif")});
    QStringList expected;
    for (int row : list->SelectedRows()) {
        const QString name = list->CellText(row, FoundFilesModel::kFileName);
        if (!name.endsWith(".txt", Qt::CaseInsensitive)) {
            expected << name.section(", ", 0, 0) + " preview ";
        }
    }
    QCOMPARE(expected.size(), 3);

    struct Step {
        QString title, position;
        bool previous = false, next = false, pictureAboveButtons = false;
        QSize window;
    };
    QList<Step> steps;
    QString previousName, nextName;
    WhenPreviewOpens([&](CPreview& dialog) {
        const auto record = [&] {
            Step step{dialog.windowTitle(), dialog.PositionText()->text(),
                      dialog.PreviousButton()->isEnabled(), dialog.NextButton()->isEnabled()};
            step.pictureAboveButtons =
                dialog.PreviousButton()->isVisible() && dialog.NextButton()->isVisible() &&
                dialog.PictureRect().bottom() < dialog.NextButton()->geometry().top();
            step.window = dialog.size();
            steps << step;
        };
        if (auto* next = QAccessible::queryAccessibleInterface(dialog.NextButton())) {
            nextName = next->text(QAccessible::Name);
        }
        if (auto* previous = QAccessible::queryAccessibleInterface(dialog.PreviousButton())) {
            previousName = previous->text(QAccessible::Name);
        }
        record();
        QTest::mouseClick(dialog.NextButton(), Qt::LeftButton);
        record();
        QTest::keyClick(&dialog, Qt::Key_Right);
        record();
        QTest::keyClick(&dialog, Qt::Key_Right);  // the last one stays
        record();
        // A focused button would take the arrow to move the focus; the picture steps all the same.
        dialog.PreviousButton()->setFocus();
        QTest::keyClick(dialog.PreviousButton(), Qt::Key_Left);
        record();
        QTest::mouseClick(dialog.PreviousButton(), Qt::LeftButton);
        record();
    });
    QTest::mouseClick(m_page->PreviewButton(), Qt::LeftButton);
    QCOMPARE(nextName, QStringLiteral("Next picture"));
    QCOMPARE(previousName, QStringLiteral("Previous picture"));
    QCOMPARE(steps.size(), 6);
    const int order[] = {0, 1, 2, 2, 1, 0};
    for (int i = 0; i < 6; ++i) {
        const Step& step = steps[i];
        QCOMPARE(step.title, expected[order[i]]);
        QCOMPARE(step.position, QStringLiteral("%1 of 3").arg(order[i] + 1));
        QCOMPARE(step.previous, order[i] > 0);
        QCOMPARE(step.next, order[i] < 2);
        QVERIFY(step.pictureAboveButtons);
        // The window only grows, so the buttons do not run from the pointer.
        if (i > 0) {
            QVERIFY(step.window.width() >= steps[i - 1].window.width());
            QVERIFY(step.window.height() >= steps[i - 1].window.height());
        }
    }
}

// "Add disk image..." lists every file at first: an image named fs.ntfs is as much an image as
// card.img. Choosing it adds it and makes it the disk to scan.
void MainScanPageTest::addDiskImageShowsImagesOfAnyName() {
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString image = home.filePath("fs.ntfs");
    QVERIFY(QFile::copy(kNtfsImage, image));
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    QStringList shown;
    QString filter;
    testing::OnNextBox<QFileDialog>([&](QFileDialog* dialog) {
        // A failed check leaves early: the dialog is closed, so the test goes on.
        const auto closeOnFailure = qScopeGuard([dialog] {
            if (dialog->isVisible()) {
                dialog->reject();
            }
        });
        filter = dialog->selectedNameFilter();
        auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
        QAbstractItemModel* model = view != nullptr ? view->model() : nullptr;
        if (model != nullptr) {
            QTRY_VERIFY(model->rowCount(view->rootIndex()) > 0);
            for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
                shown << model->index(row, 0, view->rootIndex()).data().toString();
            }
        }
        dialog->selectFile(image);
        // QFileDialog's own accept, through the public one of QDialog.
        static_cast<QDialog*>(dialog)->accept();
    });
    QTest::mouseClick(m_page->AddImageButton(), Qt::LeftButton);
    qputenv("HOME", oldHome);
    QCOMPARE(filter, QStringLiteral("All files (*)"));
    QCOMPARE(shown, QStringList{"fs.ntfs"});
    QVERIFY2(m_page->DiskCombo()->currentText().startsWith(image + "/  ("),
             qPrintable(m_page->DiskCombo()->currentText()));
}

// In a main window of 800 x 600 the page is some 615 points wide: every control above the list
// (the row of four disk buttons, the lost partitions' row, the deep scan's size box) lies whole
// inside it, none over another, and the keyboard goes through them as they read.
void MainScanPageTest::theControlsFitTheSmallestWindowInTabOrder() {
    // The page's width in the main window at its first size (the tree beside it takes the rest).
    m_page->resize(530, 520);
    QApplication::processEvents();
    QList<QWidget*> order{m_page->DiskCombo(),
                          m_page->RefreshButton(),
                          m_page->AddImageButton(),
                          m_page->SaveImageButton(),
                          m_page->findChild<QPushButton*>("openSavedScan"),
                          m_page->SearchLostButton(),
                          m_page->AllFilesRadio(),
                          m_page->OneTypeRadio(),
                          m_page->TypeEdit(),
                          m_page->DeepScanCheck(),
                          m_page->MinCarvedSizeSpin(),
                          m_page->ScanButton()};
    QList<QRect> places;
    for (QWidget* control : order) {
        QVERIFY(control != nullptr);
        QVERIFY(control->isVisible());
        const QRect place(control->mapTo(m_page, QPoint(0, 0)), control->size());
        QVERIFY2(m_page->rect().contains(place), qPrintable(control->objectName()));
        // Wide enough for its whole text.
        QVERIFY2(control->width() >= control->minimumSizeHint().width(),
                 qPrintable(control->objectName()));
        for (const QRect& other : places) {
            QVERIFY2(!other.intersects(place), qPrintable(control->objectName()));
        }
        places << place;
    }
    // The size box is off until the deep scan is on.
    m_page->DeepScanCheck()->setChecked(true);
    // The two type choices are one stop: the chosen one, the arrows move between them.
    // "All files" is chosen, and the extension box is off with it.
    order.removeOne(m_page->OneTypeRadio());
    order.removeOne(m_page->TypeEdit());
    m_page->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_page));
    order.front()->setFocus(Qt::TabFocusReason);
    for (int i = 0; i + 1 < order.size(); ++i) {
        QCOMPARE(QApplication::focusWidget(), order[i]);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(QApplication::focusWidget(), order.back());
}

}  // namespace vellora

QTEST_MAIN(vellora::MainScanPageTest)
#include "main_scan_page_test.moc"
