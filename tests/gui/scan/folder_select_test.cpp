// The destination folder dialog: its checks and messages on "Ok", the folder it stores, and
// what Cancel leaves behind.

#include "gui/scan/folder_select.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <tuple>

#include "tests/gui/modal_answerer.h"

namespace vellora {

// Drives the destination folder dialog with real clicks and keys and compares the stored folder
// before and after. Each test builds its own AppData and opens a dialog on it; the dialog shows
// m_destinationFolder at the start and writes it back only when Ok is accepted. Where Ok is
// clicked, a ModalAnswerer is set up first, so that it can record and answer the message boxes.
// The tests then look at those records, at whether the dialog is still open, and at AppData.
class FolderSelectTest : public QObject {
    Q_OBJECT
  private slots:
    void showsItsTextsAndTheLastFolder();
    // Qt Test pairs this with okChecksTheFolder by the _data ending and runs that test once for
    // each row added here. Renaming one without the other breaks the pair.
    void okChecksTheFolder_data();
    void okChecksTheFolder();
    void okRefusesTheScannedVolume();
    void okStoresTheFolderWithATrailingSlash();
    void cancelKeepsTheLastFolder();
    void aMissingFolderCanBeCreated_data();
    void aMissingFolderCanBeCreated();
};

void FolderSelectTest::showsItsTextsAndTheLastFolder() {
    AppData data;
    data.m_destinationFolder = "/srv/rescued/";
    CFolderSelect dialog(data);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Select Folder"));
    QStringList texts;
    for (auto* label : dialog.findChildren<QLabel*>()) {
        texts << label->text();
    }
    for (const char* text : {folder_text::kAttention, folder_text::kSameDiskRisk,
                             folder_text::kRecommendation, folder_text::kSaveTo}) {
        // The text itself is the failure message, so a failed run names the label that is missing.
        QVERIFY2(texts.contains(QString::fromUtf8(text)), text);
    }
    QCOMPARE(dialog.BrowseButton()->text(), QStringLiteral("Browse"));
    QCOMPARE(dialog.OkButton()->text(), QStringLiteral("Ok"));
    QVERIFY(dialog.OkButton()->isDefault());
    QCOMPARE(dialog.CancelButton()->text(), QStringLiteral("Cancel"));
    QCOMPARE(dialog.FolderEdit()->text(), QStringLiteral("/srv/rescued/"));
    // Nothing is cut off: every label gets the height it asks for.
    for (auto* label : dialog.findChildren<QLabel*>()) {
        // A negative heightForWidth means the label's height does not depend on its width, so
        // there is no wrapped text to measure and the label passes.
        QVERIFY2(label->height() >= label->heightForWidth(label->width()) ||
                     label->heightForWidth(label->width()) < 0,
                 qPrintable(label->text()));
    }
}

void FolderSelectTest::okChecksTheFolder_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("message");
    // An empty name has its own caption, "Error", while the other rows expect "Warning".
    QTest::newRow("empty") << QString() << "Error"
                           << "Please enter the folder name.";
    // The two blanks after the closing quote belong to the expected text: the comparison is exact,
    // so tidying them here makes the row fail.
    QTest::newRow("missing") << "/no/such/folder"
                             << "Warning"
                             << "Folder \"/no/such/folder\"  not found. Please select another one.";
    QTest::newRow("missing with blanks")
        << "/tmp/no such folder"
        << "Warning"
        << "Folder \"/tmp/no such folder\"  not found. Please select another one.";
    // It exists, but no file can be written into it.
    QTest::newRow("not a folder") << "/dev/null"
                                  << "Warning"
                                  << "Files cannot be restored into \"/dev/null\": /dev/null is "
                                     "not a folder. Please select another one.";
}

void FolderSelectTest::okChecksTheFolder() {
    QFETCH(QString, folder);
    QFETCH(QString, caption);
    QFETCH(QString, message);
    AppData data;
    // A recognisable earlier value: if a refused Ok stored anything, even an empty string, the
    // last comparison would show it.
    data.m_destinationFolder = "/kept/";
    CFolderSelect dialog(data);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.FolderEdit()->setText(folder);
    test::ModalAnswerer answerer;
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    // Waits for the box to be recorded. On failure the macro leaves the test, so the entry read
    // next is known to exist.
    QTRY_COMPARE(answerer.Seen().size(), 1);
    QCOMPARE(answerer.Seen()[0].caption, caption);
    QCOMPARE(answerer.Seen()[0].text, message);
    // The dialog stays open with the text as typed; nothing is stored.
    QTRY_COMPARE(QApplication::activeModalWidget(), &dialog);
    QVERIFY(dialog.isVisible());
    // Zero is also the value of QDialog::Rejected, so this alone does not tell an open dialog from
    // a cancelled one; the visibility check before it does.
    QCOMPARE(dialog.result(), 0);
    QCOMPARE(dialog.FolderEdit()->text(), folder);
    QCOMPARE(data.m_destinationFolder, std::string("/kept/"));
}

// The scanned image, under its own name or a link's, or the image behind a partition of it, is
// refused with the reason rather than as a mere file.
void FolderSelectTest::okRefusesTheScannedVolume() {
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString image = scratch.path() + "/card.img";
    const QString link = scratch.path() + "/link";
    QFile file(image);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, '\0'));
    file.close();
    // The link is the second name of the image: typing it must be refused just as typing the
    // image's own path is.
    QVERIFY(QFile::link(image, link));
    // Each case gives the scanned root, the typed path and the expected reason. With root
    // card.img/ the image is itself the volume; with card.img@2/ it is only the file behind the
    // volume, and the wording changes accordingly. The root is just a string put into AppData, so
    // the zero-filled file needs no real partition.
    const QList<std::tuple<QString, QString, QString>> cases{
        {image + "/", image, image + ", the volume being scanned"},
        {image + "/", link, image + ", the volume being scanned"},
        {image + "@2/", image, image + ", the file behind the volume being scanned"},
    };
    for (const auto& [root, typed, what] : cases) {
        AppData data;
        data.m_diskRoot = root.toStdString();
        data.m_destinationFolder = "/kept/";
        CFolderSelect dialog(data);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.FolderEdit()->setText(typed);
        test::ModalAnswerer answerer;
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        QTRY_COMPARE(answerer.Seen().size(), 1);
        // The message quotes the path as typed, but the reason names the image. In the link case
        // it therefore mentions both: the link as the refused folder and card.img as what it leads
        // to.
        QCOMPARE(answerer.Seen()[0].text, folder_text::CannotUse(typed, "it is " + what));
        QTRY_COMPARE(QApplication::activeModalWidget(), &dialog);
        QCOMPARE(dialog.result(), 0);
        QCOMPARE(data.m_destinationFolder, std::string("/kept/"));
    }
}

void FolderSelectTest::okStoresTheFolderWithATrailingSlash() {
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    AppData data;
    // The scanned root is a partition inside an image file, not a device, which is what lets Ok
    // finish below without a question.
    data.m_diskRoot = VELLORA_FIXTURE_DIR "/disk.img@1/";
    // A folder typed with and without its slash.
    const QList<QPair<QString, QString>> cases{
        {scratch.path(), scratch.path() + "/"},
        {scratch.path() + "/", scratch.path() + "/"},
    };
    // Both cases share one AppData, so the second dialog opens with the folder stored by the
    // first. A typed /tmp/x must be stored as /tmp/x/, and a typed /tmp/x/ must not gain a second
    // slash.
    for (const auto& [typed, stored] : cases) {
        CFolderSelect dialog(data);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.FolderEdit()->setText(typed);
        test::ModalAnswerer answerer;
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        // Checked without waiting: with no box in the way, the dialog has to end within the click
        // itself.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        // An image file is never the same disk as a folder outside it: no question.
        QVERIFY(answerer.Seen().isEmpty());
        QCOMPARE(QString::fromStdString(data.m_destinationFolder), stored);
    }
    // The next dialog offers the folder confirmed last.
    CFolderSelect next(data);
    // This dialog is never shown, so the constructor alone must fill the edit from AppData.
    QCOMPARE(next.FolderEdit()->text(), scratch.path() + "/");
}

void FolderSelectTest::cancelKeepsTheLastFolder() {
    QTemporaryDir scratch;
    AppData data;
    data.m_destinationFolder = "/kept/";
    CFolderSelect dialog(data);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The typed folder exists and differs from the stored one, so a Cancel that stored it would be
    // noticed.
    dialog.FolderEdit()->setText(scratch.path());
    QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(data.m_destinationFolder, std::string("/kept/"));
    // Esc cancels too.
    CFolderSelect again(data);
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QTest::keyClick(&again, Qt::Key_Escape);
    QVERIFY(!again.isVisible());
    QCOMPARE(data.m_destinationFolder, std::string("/kept/"));
}

// A folder that does not exist yet is still refused as "not found", and the box offers to make
// it: "Create it" makes it (with the folders above it) and the dialog ends; "Ok" leaves the
// dialog open to choose another. Nothing is made inside the image being scanned.
void FolderSelectTest::aMissingFolderCanBeCreated_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("onScannedImage");
    QTest::addColumn<bool>("created");
    // The answer is the text of the button to press, and "created" says whether the folder must
    // exist afterwards. The last row presses "Create it" as the first does, yet must end with
    // nothing made.
    QTest::newRow("Create it") << "Create it" << false << true;
    QTest::newRow("Ok") << "Ok" << false << false;
    QTest::newRow("inside the scanned image") << "Create it" << true << false;
}

void FolderSelectTest::aMissingFolderCanBeCreated() {
    QFETCH(QString, answer);
    QFETCH(bool, onScannedImage);
    QFETCH(bool, created);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    AppData data;
    // Two missing levels, "rescued" and "photos" in it, so creating the folder has to make its
    // parent as well.
    QString folder = temp.filePath("rescued/photos");
    if (onScannedImage) {
        const QString image = temp.filePath("card.img");
        QVERIFY(QFile::copy(QStringLiteral(VELLORA_FIXTURE_DIR "/ntfs.img"), image));
        data.m_diskRoot = image.toStdString() + "/";
        // Here the path leads through the image file itself, which is the volume being scanned.
        folder = image + "/rescued";
    }
    CFolderSelect dialog(data);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.FolderEdit()->setText(folder);
    test::ModalAnswerer answerer({answer});
    QStringList buttons;
    // Runs while the box is still up, because its buttons can be read only then. A box of another
    // class adds nothing, so the two texts compared below come from a single CAnswerBox, the
    // accepting button first.
    answerer.OnBox([&](const test::SeenBox&) {
        if (auto* box = qobject_cast<CAnswerBox*>(QApplication::activeModalWidget())) {
            buttons << box->YesButton()->text() << box->NoButton()->text();
        }
    });
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    // Asks for at least one box rather than exactly one, since the scanned image's row leads to a
    // second.
    QTRY_VERIFY(!answerer.Seen().isEmpty());
    QCOMPARE(answerer.Seen()[0].caption, QStringLiteral("Warning"));
    QCOMPARE(answerer.Seen()[0].text,
             QStringLiteral("Folder \"%1\"  not found. Please select another one.").arg(folder));
    QCOMPARE(buttons, (QStringList{"Create it", "Ok"}));
    QCOMPARE(answerer.Seen()[0].answer, answer);
    if (created) {
        // The box is answered first and the dialog closes after it, so the end of the dialog is
        // waited for.
        QTRY_VERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(data.m_destinationFolder, (folder + "/").toStdString());
    } else {
        QTRY_COMPARE(QApplication::activeModalWidget(), &dialog);
        QVERIFY(dialog.isVisible());
        QVERIFY(!QFileInfo::exists(folder));
        // Catches a half-done creation, where the upper folder was made but not the one inside it.
        QVERIFY(!QFileInfo::exists(temp.filePath("rescued")));
        QCOMPARE(data.m_destinationFolder, std::string());
        if (onScannedImage) {
            // After "Create it" a second box gives the reason for the refusal; the first had only
            // said that the folder was not found.
            QTRY_COMPARE(answerer.Seen().size(), 2);
            QCOMPARE(answerer.Seen()[1].text,
                     QStringLiteral("Files cannot be restored into \"%1\": it would be made on "
                                    "the volume being scanned. Please select another one.")
                         .arg(folder));
        }
    }
}

}  // namespace vellora

QTEST_MAIN(vellora::FolderSelectTest)
#include "folder_select_test.moc"
