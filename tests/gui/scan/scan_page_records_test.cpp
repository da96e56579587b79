// What the main scan page keeps in files, driven through its real buttons and dialogs: "Save
// list..." as a saved scan, CSV or JSON, never over the scanned image; "Open saved scan..."
// listing it again without a scan, refusing a changed volume or a damaged file with the
// reasons, and finding a volume that was renamed once it is chosen; and the record of a
// restore, asked for in the folder dialog, written beside the restored files.

#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "gui/scan/custom_list.h"
#include "gui/scan/folder_select.h"
#include "gui/scan/main_scan_page.h"
#include "tests/gui/box_driver.h"
#include "tests/gui/modal_answerer.h"

namespace vellora {
namespace {

// Drives a real page window over a scratch copy of an image and checks the files it writes and
// reads back. ScanCopyOf builds the page and leaves a finished scan in its list; Save and Open
// then arrange the answer to the coming file dialog before they click the button that raises it,
// because the outcome is checked as soon as the click returns. A ModalAnswerer records the boxes
// shown, so a test compares its count before and after a step to learn whether the page
// complained. The image path, the AppData and the page are shared through members, which cleanup
// clears between tests.
const QString kFixtures = QStringLiteral(VELLORA_FIXTURE_DIR);

// Answers the next file dialog with `path` typed into its name box, as a person would, and
// "Yes" to its question whether to replace a file that exists.
void AnswerFileDialog(const QString& path) {
    // The question comes up while the file dialog's own handler is still pressing Return, so its
    // answer has to be arranged beforehand. A path that does not exist raises no question and gets
    // no handler. A symbolic link counts as existing when its target does.
    if (QFileInfo(path).exists()) {
        testing::OnNextBox<QMessageBox>([](QMessageBox* box) {
            // button() returns null for a box that has no "Yes", and such a box is left alone.
            if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
                yes->click();
            }
        });
    }
    // The path is captured by value because the handler runs later, when this function has already
    // returned.
    testing::OnNextBox<QFileDialog>([path](QFileDialog* dialog) {
        // This is the object name Qt gives the name box of its own widget dialog. A native dialog
        // has no such child, and the check below would then fail.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name != nullptr);
        name->setText(path);
        QTest::keyClick(name, Qt::Key_Return);
    });
}

// Keeps the rows in the order shown, so comparing two of these lists checks names, folders, row
// count and sorting at once.
QStringList ListedNames(const CCustomList* list) {
    QStringList names;
    for (int row = 0; row < list->RowCount(); ++row) {
        names << list->CellText(row, FoundFilesModel::kFileName) + " @ " +
                     list->CellText(row, FoundFilesModel::kLocation);
    }
    return names;
}

}  // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// test named before that ending. The helpers stand under plain "private" so that they are not run
// as tests.
class ScanPageRecordsTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();

    void savesTheListAsEachFormat_data();
    void savesTheListAsEachFormat();
    void aSavedScanListsAgainWithoutScanningAndRestores();
    void neverSavesOverTheScannedImage();
    void refusesAChangedVolumeOrADamagedFile_data();
    void refusesAChangedVolumeOrADamagedFile();
    void findsARenamedVolumeOnceItIsChosen();
    void restoreKeepsItsRecordWhenAsked_data();
    void restoreKeepsItsRecordWhenAsked();

  private:
    // A page over a copy of `fixture`, scanned.
    void ScanCopyOf(const QString& fixture, test::ModalAnswerer& answerer);
    void ChooseDisk(const QString& volumePrefix);
    void Save(const QString& path);
    void Open(const QString& path);

    // One folder serves the whole run; cleanup empties it instead of making a new one.
    QTemporaryDir m_dir;
    // Path of the scratch copy, set by ScanCopyOf. It is also the volume name expected in
    // messages, rows and saved files.
    QString m_image;
    // The page works on this object and does not own it, so the page has to be deleted first.
    AppData* m_data = nullptr;
    // Has no parent widget, so the fixture owns it. A test that needs a second page deletes the
    // first one itself.
    CWindowWiperEntries* m_page = nullptr;
};

void ScanPageRecordsTest::init() {
    QVERIFY(m_dir.isValid());
    m_data = new AppData;
}

void ScanPageRecordsTest::cleanup() {
    // Waits for the workers before anything is taken away, so that the page, its data and the
    // image file outlast the threads that use them.
    QTRY_COMPARE_WITH_TIMEOUT(CWindowProgressUnDelete::RunningWorkers(), 0, 20000);
    // A test that failed before building its page leaves null here, and deleting null does
    // nothing. The pointer is reset so that the next cleanup cannot delete the same page twice.
    delete m_page;
    m_page = nullptr;
    delete m_data;
    // The folder is removed and made again under the same path, so m_dir stays usable and the next
    // test finds it empty.
    QDir(m_dir.path()).removeRecursively();
    QDir().mkpath(m_dir.path());
}

void ScanPageRecordsTest::ChooseDisk(const QString& volumePrefix) {
    QComboBox* combo = m_page->DiskCombo();
    int target = -1;
    for (int i = 0; i < combo->count(); ++i) {
        // Matching up to the separator keeps a longer name from passing: "/tmp/a.img" does not
        // match an entry for "/tmp/a.img2". If several entries match, the last one is taken.
        if (combo->itemText(i).startsWith(volumePrefix + "/  (")) {
            target = i;
        }
    }
    QVERIFY2(target >= 0, qPrintable(volumePrefix));
    combo->setFocus();
    // Walks to the entry one key press at a time, as a person would: from index 0 to index 2 it
    // sends Down twice. Key presses make the combo box report the change as user input, which
    // setting the index in code would not do in full.
    while (combo->currentIndex() != target) {
        QTest::keyClick(combo, combo->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
    }
    // The page keeps its own idea of the selected volume, and it has to agree with the combo box.
    QCOMPARE(m_page->SelectedVolume(), target);
}

void ScanPageRecordsTest::ScanCopyOf(const QString& fixture, test::ModalAnswerer& answerer) {
    // Tests write to, rename and link to this file, so they work on a copy and the fixture stays
    // as it is.
    m_image = m_dir.filePath(QFileInfo(fixture).fileName());
    QVERIFY(QFile::copy(fixture, m_image));
    m_page = new CWindowWiperEntries(*m_data, {m_image});
    m_page->resize(760, 600);
    m_page->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_page));
    QVERIFY(!m_page->SaveListButton()->isEnabled());  // nothing found yet
    QVERIFY(m_page->OpenSavedScanButton()->isEnabled());
    ChooseDisk(m_image);
    QTest::mouseClick(m_page->ScanButton(), Qt::LeftButton);
    // The wait runs the event loop, which lets results from the worker reach the page. Both
    // conditions are needed before going on: the page takes a new scan again, and no worker is
    // left.
    QTRY_VERIFY_WITH_TIMEOUT(m_page->ScanButton()->isEnabled(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(CWindowProgressUnDelete::RunningWorkers(), 0, 20000);
    // A scan shows at least one box of its own. Callers therefore take their box count after this
    // function, or the scan's boxes would pass for complaints.
    QVERIFY(!answerer.Seen().isEmpty());
    QVERIFY(m_page->List()->RowCount() > 0);
    QVERIFY(m_page->SaveListButton()->isEnabled());
}

void ScanPageRecordsTest::Save(const QString& path) {
    // The answer must be arranged first: the click does not return until the dialog has closed.
    AnswerFileDialog(path);
    QTest::mouseClick(m_page->SaveListButton(), Qt::LeftButton);
}

void ScanPageRecordsTest::Open(const QString& path) {
    AnswerFileDialog(path);
    QTest::mouseClick(m_page->OpenSavedScanButton(), Qt::LeftButton);
}

void ScanPageRecordsTest::savesTheListAsEachFormat_data() {
    QTest::addColumn<QString>("name");
    // Nothing creates the "kept" folder beforehand, so this row also requires that saving makes a
    // missing folder.
    QTest::newRow("saved scan") << "kept/scan.vscan";
    QTest::newRow("csv") << "list.csv";
    QTest::newRow("json") << "list.json";
    // No ending: the chosen filter's, a saved scan by default.
    QTest::newRow("no ending") << "scan";
}

void ScanPageRecordsTest::savesTheListAsEachFormat() {
    QFETCH(QString, name);
    test::ModalAnswerer answerer;
    ScanCopyOf(kFixtures + "/ntfs.img", answerer);
    const int boxes = answerer.Seen().size();
    const QString target = m_dir.filePath(name);
    Save(target);
    // Works out the name the page should have used: "scan" has no suffix and becomes "scan.vscan",
    // while "list.csv" stays as typed.
    const QString written = QFileInfo(target).suffix().isEmpty() ? target + ".vscan" : target;
    QCOMPARE(answerer.Seen().size(), boxes);  // no complaint
    QVERIFY2(QFileInfo::exists(written), qPrintable(written));
    QVERIFY(m_page->RestoreSummaryLine()->isVisible());
    // The line shows the bare file name, and the tool tip below carries the full path.
    QCOMPARE(m_page->RestoreSummaryLine()->text(),
             "Saved as \"" + QFileInfo(written).fileName() + "\".");
    QCOMPARE(m_page->RestoreSummaryLine()->toolTip(), "The list was saved to \"" + written + "\".");

    QFile file(written);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const int rows = m_page->List()->RowCount();
    if (written.endsWith(".csv")) {
        const QList<QByteArray> lines = bytes.split('\n');
        // Lines end in CR LF. Splitting at the line feed leaves the carriage return on the end of
        // each line, hence the "\r" here.
        QCOMPARE(lines.front(),
                 QByteArray("Number,File Name,Type,File Location,Size,Modified,Chance of "
                            "Recovery\r"));
        // The final line break leaves one empty piece after the split, so a list of 3 rows gives 1
        // + 3 + 1 = 5 pieces.
        QCOMPARE(int(lines.size()), rows + 2);  // the header, the rows, and the last line break
        // The match starts and ends at commas, leaving out the row number and the date. The
        // location is the image path followed by the folder inside it, and the size is a bare
        // number without a unit.
        QVERIFY(bytes.contains(",report.doc,doc," + (m_image + "/Docs/Old/,20000,").toUtf8()));
    } else if (written.endsWith(".json")) {
        const QJsonObject doc = QJsonDocument::fromJson(bytes).object();
        QCOMPARE(doc["volume"].toString(), m_image);
        QCOMPARE(doc["fileSystem"].toString(), QStringLiteral("NTFS"));
        QCOMPARE(doc["result"].toString(), QStringLiteral("Completed"));
        QCOMPARE(doc["rows"].toArray().size(), rows);
    } else {
        // The command line's own format: its recover --from reads it.
        QVERIFY(!bytes.isEmpty());
        // Rules out both text formats, so a name without an ending cannot quietly fall back to CSV
        // or JSON.
        QVERIFY(!bytes.startsWith("Number,") && !bytes.startsWith("{\n"));
    }
}

// Goes through three stages on one saved file: a fresh page lists it, saves it again, and restores
// a file from it. The fresh page never scans, so whatever the restore needs has to come from the
// saved file and the image.
void ScanPageRecordsTest::aSavedScanListsAgainWithoutScanningAndRestores() {
    test::ModalAnswerer answerer;
    ScanCopyOf(kFixtures + "/ntfs.img", answerer);
    const QStringList scanned = ListedNames(m_page->List());
    const QString saved = m_dir.filePath("scan.vscan");
    Save(saved);
    QVERIFY(QFileInfo::exists(saved));

    // A later start of the program: a new page, its image chosen as at every start, nothing
    // found.
    delete m_page;
    AppData* before = m_data;
    // The new object is created while the old one still exists, so the two cannot share an
    // address. A pointer kept to the old data would therefore not happen to reach the new one.
    m_data = new AppData;
    delete before;
    m_page = new CWindowWiperEntries(*m_data, {m_image});
    m_page->resize(760, 600);
    m_page->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_page));
    QVERIFY(m_page->DiskCombo()->currentText().startsWith(m_image + "/  ("));
    const int boxes = answerer.Seen().size();
    Open(saved);
    QCOMPARE(answerer.Seen().size(), boxes);  // no box: no scan ran, no refusal
    QCOMPARE(CWindowProgressUnDelete::RunningWorkers(), 0);
    QCOMPARE(ListedNames(m_page->List()), scanned);
    QCOMPARE(m_page->TotalsLine()->text(),
             QStringLiteral("Total number of deleted files: %1").arg(scanned.size()));
    // The disk it was made of is the one chosen now, and the list restores as a scan's.
    QVERIFY(m_page->SelectedVolume() >= 0);
    QVERIFY(m_page->DiskCombo()->currentText().startsWith(m_image + "/  ("));
    QVERIFY(m_page->RestoreButton()->isEnabled());
    QVERIFY(m_page->SaveListButton()->isEnabled());
    // Saved again, it is the same file: nothing was lost or changed on the way.
    const QString again = m_dir.filePath("again.vscan");
    Save(again);
    QFile first(saved);
    QFile second(again);
    QVERIFY(first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly));
    // Equal bytes show that the second save repeats what was loaded and adds no values of its own.
    QCOMPARE(second.readAll(), first.readAll());

    CCustomList* list = m_page->List();
    int report = -1;
    for (int row = 0; row < list->RowCount(); ++row) {
        if (list->CellText(row, FoundFilesModel::kFileName) == "report.doc") {
            report = row;
        }
    }
    QVERIFY(report >= 0);
    list->selectRow(report);
    const QString target = m_dir.filePath("restored");
    QVERIFY(QDir().mkpath(target));
    // Gives the answerer the folder to enter when the restore asks for one.
    answerer.SetFolder(target);
    QTest::mouseClick(m_page->RestoreButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(m_page->ScanButton()->isEnabled(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(CWindowProgressUnDelete::RunningWorkers(), 0, 20000);
    // The file is expected directly in the chosen folder, without the folders it had on the
    // volume.
    QFile restored(target + "/report.doc");
    QVERIFY(restored.open(QIODevice::ReadOnly));
    // Compares the content by hash, because a file of the right name could still hold the wrong
    // data.
    QCOMPARE(QCryptographicHash::hash(restored.readAll(), QCryptographicHash::Sha256).toHex(),
             QByteArray("2229f4678c8ff5c0e45d41380d44fdbb2047d2e80315cab2e8e3597efd2882c4"));
}

void ScanPageRecordsTest::neverSavesOverTheScannedImage() {
    test::ModalAnswerer answerer;
    ScanCopyOf(kFixtures + "/fat32.img", answerer);
    QFile image(m_image);
    QVERIFY(image.open(QIODevice::ReadOnly));
    const QByteArray bytes = image.readAll();
    image.close();
    const QString link = m_dir.filePath("link.vscan");
    // The link ends in .vscan and leads to the image, so comparing path texts or endings would not
    // reveal that both are the same file.
    QVERIFY(QFile::link(m_image, link));
    for (const QString& path : {m_image, link}) {
        const int boxes = answerer.Seen().size();
        // Both paths exist, so the replace question is answered with "Yes" on the way. The refusal
        // has to hold even after that consent.
        Save(path);
        QTRY_COMPARE(answerer.Seen().size(), boxes + 1);
        // The message quotes the path as it was typed but names the volume by its image. For the
        // link the two differ.
        QCOMPARE(answerer.Seen().last().text,
                 "The list cannot be saved to \"" + path + "\": it is " + m_image +
                     ", the volume being scanned. Please choose another file.");
    }
    QVERIFY(image.open(QIODevice::ReadOnly));
    QCOMPARE(image.readAll(), bytes);
    QVERIFY(!m_page->RestoreSummaryLine()->isVisible());
}

void ScanPageRecordsTest::refusesAChangedVolumeOrADamagedFile_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("reason");
    QTest::newRow("boot sector written") << "volume"
                                         << "is not the volume it was saved of (";
    QTest::newRow("file cut short") << "file"
                                    << "";
    QTest::newRow("no saved scan") << "text"
                                   << "";
}

void ScanPageRecordsTest::refusesAChangedVolumeOrADamagedFile() {
    QFETCH(QString, change);
    QFETCH(QString, reason);
    test::ModalAnswerer answerer;
    ScanCopyOf(kFixtures + "/fat32.img", answerer);
    const QString saved = m_dir.filePath("scan.vscan");
    Save(saved);
    QVERIFY(QFileInfo::exists(saved));
    if (change == "volume") {
        // A byte of the boot code, as a tool that rewrote the boot sector leaves it.
        QFile image(m_image);
        QVERIFY(image.open(QIODevice::ReadWrite));
        // Reading moves the position on by one, so the code seeks back before writing; otherwise
        // the next byte would be overwritten. XOR with a value other than zero changes the byte
        // whatever it held, for example 0x00 into 0x5A.
        QVERIFY(image.seek(0x100));
        const char byte = image.read(1).at(0);
        QVERIFY(image.seek(0x100));
        QVERIFY(image.putChar(static_cast<char>(byte ^ 0x5A)));
    } else {
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadWrite));
        if (change == "file") {
            // Keeps the first half, so the file still begins like a genuine saved scan and the
            // damage shows only further in.
            QVERIFY(file.resize(file.size() / 2));
        } else {
            QVERIFY(file.resize(0));
            file.write("Number,File Name\r\n");
        }
    }
    const QStringList listed = ListedNames(m_page->List());
    // Copied by value, so the comparison at the end would notice if opening the file had altered
    // it.
    const std::string diskRoot = m_data->m_diskRoot;
    const int boxes = answerer.Seen().size();
    Open(saved);
    QTRY_COMPARE(answerer.Seen().size(), boxes + 1);
    const QString text = answerer.Seen().last().text;
    QVERIFY2(text.startsWith("The saved scan \"" + saved + "\" cannot be used:\n"),
             qPrintable(text));
    QVERIFY2(text.contains(reason), qPrintable(text));
    QCOMPARE(answerer.Seen().last().caption, QStringLiteral("Warning"));
    // Nothing of the file was taken: the list on show stays.
    QCOMPARE(ListedNames(m_page->List()), listed);
    QCOMPARE(m_data->m_diskRoot, diskRoot);
}

void ScanPageRecordsTest::findsARenamedVolumeOnceItIsChosen() {
    test::ModalAnswerer answerer;
    ScanCopyOf(kFixtures + "/fat32.img", answerer);
    const QStringList scanned = ListedNames(m_page->List());
    const QString saved = m_dir.filePath("scan.vscan");
    Save(saved);
    // The card is in another reader now: the name the file holds opens nothing.
    const QString renamed = m_dir.filePath("card.img");
    QVERIFY(QFile::rename(m_image, renamed));
    delete m_page;
    AppData* before = m_data;
    m_data = new AppData;
    delete before;
    // Starts without any image, so the page has no entry for the renamed volume until it is added
    // below.
    m_page = new CWindowWiperEntries(*m_data, {});
    m_page->show();
    int boxes = answerer.Seen().size();
    Open(saved);
    QTRY_COMPARE(answerer.Seen().size(), boxes + 1);
    QVERIFY2(answerer.Seen().last().text.endsWith(
                 "If its disk has another name now, choose it in \"Select disk\" and open the "
                 "saved scan again."),
             qPrintable(answerer.Seen().last().text));
    QCOMPARE(m_page->List()->RowCount(), 0);

    AnswerFileDialog(renamed);
    QTest::mouseClick(m_page->AddImageButton(), Qt::LeftButton);
    // Adding an image also makes it the current disk, so the second attempt needs no further
    // choice.
    QVERIFY(m_page->DiskCombo()->currentText().startsWith(renamed + "/  ("));
    boxes = answerer.Seen().size();
    Open(saved);
    QCOMPARE(answerer.Seen().size(), boxes);
    // The rows' folders take the name the volume has now.
    QStringList expected = scanned;
    // Swaps the image path inside each entry: a folder under ".../fat32.img/" is expected under
    // ".../card.img/". File names and order stay the same.
    expected.replaceInStrings(m_image, renamed);
    QCOMPARE(ListedNames(m_page->List()), expected);
}

void ScanPageRecordsTest::restoreKeepsItsRecordWhenAsked_data() {
    QTest::addColumn<bool>("asked");
    QTest::newRow("asked") << true;
    QTest::newRow("not asked") << false;
}

void ScanPageRecordsTest::restoreKeepsItsRecordWhenAsked() {
    QFETCH(bool, asked);
    test::ModalAnswerer answerer;
    ScanCopyOf(kFixtures + "/ntfs.img", answerer);
    const QString target = m_dir.filePath("restored");
    QVERIFY(QDir().mkpath(target));
    // A file of the record's name is there already, from the user or an earlier restore.
    QFile mine(target + "/restored-files.csv");
    QVERIFY(mine.open(QIODevice::WriteOnly));
    mine.write("mine\n");
    mine.close();
    CCustomList* list = m_page->List();
    list->clearSelection();
    for (int row = 0; row < list->RowCount(); ++row) {
        const QString name = list->CellText(row, FoundFilesModel::kFileName);
        if (name == "report.doc" || name == "draft.txt") {
            // Select adds to what is already selected, so the second match keeps the first; Rows
            // extends it over the whole row.
            list->selectionModel()->select(list->model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    QCOMPARE(int(list->SelectedRows().size()), 2);
    // Starts as false, so the check further down also fails if the folder dialog never appeared.
    bool offeredUnticked = false;
    // Capturing by reference works here because the dialog opens and closes within the click on
    // "Restore", while these locals still exist.
    testing::OnNextBox<CFolderSelect>([&](CFolderSelect* dialog) {
        offeredUnticked = !dialog->ManifestCheck()->isChecked();
        if (asked) {
            QTest::mouseClick(dialog->ManifestCheck(), Qt::LeftButton);
        }
        dialog->FolderEdit()->setText(target);
        QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
    });
    QTest::mouseClick(m_page->RestoreButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(m_page->ScanButton()->isEnabled(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(CWindowProgressUnDelete::RunningWorkers(), 0, 20000);
    QVERIFY(offeredUnticked);
    // With the plain name taken, the number goes in before the ending: "restored-files.csv"
    // becomes "restored-files (2).csv".
    const QString record = target + "/restored-files (2).csv";
    const QString summary =
        QStringLiteral("2 of 2 files restored to %1/; 0 skipped, 0 failed.").arg(target);
    if (!asked) {
        QCOMPARE(m_page->RestoreSummaryLine()->text(), summary);
        QVERIFY(!QFileInfo::exists(record));
        return;
    }
    // Polled for up to 10 seconds, since the record may be finished later than the last worker.
    QTRY_COMPARE_WITH_TIMEOUT(m_page->RestoreSummaryLine()->text(),
                              summary + " Record: \"restored-files (2).csv\".", 10000);
    QCOMPARE(m_page->RestoreSummaryLine()->toolTip(),
             summary + " The record of the restored files is \"" + record + "\".");
    QVERIFY(mine.open(QIODevice::ReadOnly));
    QCOMPARE(mine.readAll(), QByteArray("mine\n"));  // left alone
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 4);  // the header, two files, the last line break
    // Only the beginning of the header is compared, so columns after the hash do not matter here.
    QVERIFY(
        lines[0].startsWith("Number,File Location,File Name,Written To,Size,Bytes Written,"
                            "Status,Chance of Recovery,Modified,SHA-256,"));
    const QByteArray restored = (target + "/report.doc").toUtf8();
    bool reportSeen = false;
    bool draftSeen = false;
    // mid(1, 2) leaves out the header and the empty piece after the last line break.
    for (const QByteArray& line : lines.mid(1, 2)) {
        QVERIFY2(line.contains(",recovered,"), line.constData());
        // The flags add up over both lines, so the order of the two files does not matter. Path
        // and hash must be found in the same line, which ties the recorded hash to that file.
        reportSeen =
            reportSeen ||
            (line.contains("," + restored + ",") &&
             line.contains(",2229f4678c8ff5c0e45d41380d44fdbb2047d2e80315cab2e8e3597efd2882c4,"));
        draftSeen =
            draftSeen ||
            line.contains(",0e73b62fc3086b51ad61fe277b7dcae85e1b0d9b9e880269a1ea612d315a616a,");
    }
    QVERIFY(reportSeen);
    QVERIFY(draftSeen);
}

}  // namespace vellora

QTEST_MAIN(vellora::ScanPageRecordsTest)
#include "scan_page_records_test.moc"
