// The preview window: its size and drawn rectangle for pictures of several sizes, the picture
// growing with the window, a transparent GIF on the window's background, the corrupt-file
// window, how it closes, and the whole flow from a catalogue row of a volume that holds deleted
// pictures (made by tools/fixtures/make_preview_images.sh).

#include "gui/scan/preview_dialog.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <vector>

#include "core/catalogue/app_data.h"
#include "core/scan/scan_entries_thread.h"
#include "tests/gui/modal_answerer.h"
#include "tests/support/recording_host.h"

using namespace vellora;

namespace {

// An uncompressed 24-bit BMP of one colour.
std::vector<std::byte> MakeBmp(int width, int height, QRgb colour) {
    // BMP rows are padded to a multiple of four bytes. A width of 351 gives 1053 bytes of pixels,
    // rounded up to a stride of 1056; a width of 4 gives 12 and needs no padding.
    const int stride = (width * 3 + 3) / 4 * 4;
    // 54 is the 14-byte file header plus the 40-byte info header. The vector starts zeroed, so the
    // header fields not written below, compression among them, and the row padding stay 0.
    std::vector<std::byte> bytes(54 + static_cast<std::size_t>(stride) * height);
    // Stores a field low byte first whatever the machine's byte order: put(10, 54, 4) leaves 54,
    // 0, 0, 0. The inner width counts the field's bytes and hides the picture's width within the
    // lambda.
    auto put = [&](std::size_t at, std::uint32_t value, int width) {
        for (int i = 0; i < width; ++i) {
            bytes[at + i] = static_cast<std::byte>(value >> (8 * i));
        }
    };
    bytes[0] = std::byte{'B'};
    bytes[1] = std::byte{'M'};
    put(2, static_cast<std::uint32_t>(bytes.size()), 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, static_cast<std::uint32_t>(width), 4);
    // A positive height means that the rows run from the bottom up. With a single colour the order
    // cannot be seen, so the loop below simply counts y from 0.
    put(22, static_cast<std::uint32_t>(height), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t at = 54 + static_cast<std::size_t>(y) * stride + x * 3;
            // A 24-bit BMP pixel lies in the file as blue, green, red.
            bytes[at] = static_cast<std::byte>(qBlue(colour));
            bytes[at + 1] = static_cast<std::byte>(qGreen(colour));
            bytes[at + 2] = static_cast<std::byte>(qRed(colour));
        }
    }
    return bytes;
}

// An empty vector stands for a file that cannot be opened. QVERIFY returns without a value and
// cannot be used in here, so the caller has to check.
std::vector<std::byte> ReadPicture(const QString& name) {
    QFile file(QStringLiteral(VELLORA_FIXTURE_SOURCE_DIR "/images/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    const auto* first = reinterpret_cast<const std::byte*>(bytes.constData());
    // The vector takes its own copy, because the QByteArray behind the pointers is gone once the
    // function returns.
    return std::vector<std::byte>(first, first + bytes.size());
}

}  // namespace

// Qt Test finds the tests among the private slots; one with a twin ending in _data runs once for
// each row the twin adds.
class PreviewDialogTest : public QObject {
    Q_OBJECT

  private slots:
    void sizesWindowAndPicture_data();
    void sizesWindowAndPicture();
    void closesOnlyThroughItsTitleBar();
    void pictureGrowsWithTheWindowKeepingItsProportions();
    void transparentGifShowsTheWindowBackground_data();
    void transparentGifShowsTheWindowBackground();
    void previewsADeletedPictureFromTheVolume_data();
    void previewsADeletedPictureFromTheVolume();
    void refusesNoSelectionAndOtherTypes();
    void failuresSayWhy();
};

void PreviewDialogTest::sizesWindowAndPicture_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("width");  // of a one-colour BMP; 0 for bytes that are no picture
    QTest::addColumn<int>("height");
    QTest::addColumn<QSize>("draw");
    QTest::addColumn<QSize>("window");
    // The longer side comes down to 350 and the other follows with its fraction dropped: 768 * 350
    // / 1024 = 262.5, so 262. The window is 40 wider and 50 higher than the picture, 390x312.
    QTest::newRow("1024x768 is drawn at 350x262")
        << "bmp" << 1024 << 768 << QSize(350, 262) << QSize(390, 312);
    // Here the height is the longer side: 200 * 350 / 600 = 116.7, so 116. With 40 added the
    // window would be 156 wide, so its least width of 360 holds instead.
    QTest::newRow("200x600 is drawn at 116x350")
        << "bmp" << 200 << 600 << QSize(116, 350) << QSize(360, 400);
    // One pixel over the limit is enough to shrink the picture: 100 * 350 / 351 = 99.7, so 99.
    QTest::newRow("351x100 is drawn at 350x99")
        << "bmp" << 351 << 100 << QSize(350, 99) << QSize(390, 149);
    // Both sides are within 350, so the picture keeps its size. 300 + 40 is still under 360, and
    // only the window's height, 200 + 50, follows the picture.
    QTest::newRow("300x200 is not enlarged")
        << "bmp" << 300 << 200 << QSize(300, 200) << QSize(360, 250);
    // Bytes that are no picture get a fixed area of 320x150, which by the same sums makes a window
    // of 360x200.
    QTest::newRow("a corrupt file") << "jpg" << 0 << 0 << QSize(320, 150) << QSize(360, 200);
}

void PreviewDialogTest::sizesWindowAndPicture() {
    QFETCH(QString, type);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QSize, draw);
    QFETCH(QSize, window);
    const QRgb colour = qRgb(200, 30, 40);
    std::vector<std::byte> bytes =
        width > 0 ? MakeBmp(width, height, colour) : std::vector<std::byte>(5000, std::byte{0x5a});

    CPreview dialog;
    // The dialog is handed a bare pointer. The vector is declared before the dialog and so
    // outlives it, whenever the dialog reads the bytes.
    dialog.m_data = bytes.data();
    dialog.m_size = static_cast<std::uint32_t>(bytes.size());
    dialog.m_fileName = QStringLiteral("photo.") + type;
    dialog.m_fileType = type;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("photo.") + type + QStringLiteral(" preview "));
    QCOMPARE(QSize(int(dialog.m_drawWidth), int(dialog.m_drawHeight)), draw);
    // frameGeometry() takes in the window's frame, so the expected sizes are outer sizes, not
    // those that size() would give.
    QCOMPARE(dialog.frameGeometry().size(), window);

    const bool corrupt = width == 0;
    QCOMPARE(dialog.CorruptText()->isVisible(), corrupt);
    QCOMPARE(dialog.CorruptText()->isEnabled(), corrupt);
    QCOMPARE(dialog.m_image.HasPixels(), !corrupt);
    QCOMPARE(dialog.findChild<QPushButton*>(QStringLiteral("1"))->isVisible(), false);
    const QImage shot = dialog.grab().toImage();
    if (corrupt) {
        // QRect::right() is the last column inside the rectangle, so a value below the width means
        // that the text ends within the window; bottom() works the same way for rows.
        QVERIFY(dialog.CorruptText()->geometry().right() < dialog.width());
        QVERIFY(dialog.CorruptText()->geometry().bottom() < dialog.height());
        return;
    }
    // The picture fills its rectangle, centred, and nothing outside it.
    const QRect picture = dialog.PictureRect();
    QCOMPARE(picture.size(), draw);
    QCOMPARE(picture.center(), dialog.rect().center());
    // topLeft() and bottomRight() both name pixels inside the rectangle, so these opposite corners
    // must carry the colour. The column just left of it is the first that must not.
    QCOMPARE(shot.pixel(picture.topLeft()), colour);
    QCOMPARE(shot.pixel(picture.bottomRight()), colour);
    QVERIFY(shot.pixel(picture.left() - 1, picture.top()) != colour);
}

void PreviewDialogTest::closesOnlyThroughItsTitleBar() {
    const std::vector<std::byte> bytes = MakeBmp(4, 4, qRgb(0, 0, 255));
    CPreview dialog;
    dialog.m_data = bytes.data();
    dialog.m_size = static_cast<std::uint32_t>(bytes.size());
    dialog.m_fileName = QStringLiteral("a.bmp");
    dialog.m_fileType = QStringLiteral("bmp");
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // QDialog's own reject() would hide the window. Here a bare call has to leave it open, and
    // close() is what ends it.
    dialog.reject();
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.close());
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));

    // Escape closes it as the close box does, for a person without a mouse.
    dialog.setResult(QDialog::Accepted);
    // The result was set to Accepted just before, so the Rejected read at the end must come from
    // Escape and cannot be left over from the first close.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

// Made larger or maximised, the window gives the picture its room: the picture keeps its
// proportions, stays centred and is drawn whole.
void PreviewDialogTest::pictureGrowsWithTheWindowKeepingItsProportions() {
    const QRgb colour = qRgb(20, 160, 90);
    const std::vector<std::byte> bytes = MakeBmp(1024, 768, colour);
    CPreview dialog;
    dialog.m_data = bytes.data();
    dialog.m_size = static_cast<std::uint32_t>(bytes.size());
    dialog.m_fileName = QStringLiteral("photo.bmp");
    dialog.m_fileType = QStringLiteral("bmp");
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(dialog.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    const QSize first = dialog.size();
    QCOMPARE(dialog.PictureRect().size(), QSize(350, 262));

    // Twice as large both ways, then three times as wide, then three times as high. In the last
    // two only one side grows, so the other limits the picture, which may stay near 350x262 but
    // not drop below it.
    for (const QSize grown :
         {QSize(first.width() * 2, first.height() * 2), QSize(first.width() * 3, first.height()),
          QSize(first.width(), first.height() * 3)}) {
        dialog.resize(grown);
        // A window system may apply a resize later, so the comparison is retried while events are
        // handled. PictureRect() is read only after the new size has arrived.
        QTRY_COMPARE(dialog.size(), grown);
        const QRect picture = dialog.PictureRect();
        // The longer side fills the room it can take, the other follows at 1024:768.
        QVERIFY2(picture.width() >= 350 && picture.height() >= 262,
                 qPrintable(QStringLiteral("%1x%2").arg(picture.width()).arg(picture.height())));
        // It takes the room inside a margin of at most 20 pixels: up to it on one side at least.
        QVERIFY2(picture.width() >= grown.width() - 41 || picture.height() >= grown.height() - 41,
                 qPrintable(QStringLiteral("%1x%2 in %3x%4")
                                .arg(picture.width())
                                .arg(picture.height())
                                .arg(grown.width())
                                .arg(grown.height())));
        // The proportion is compared by cross-multiplying, which keeps to whole numbers; 1024 is
        // the worth of one pixel of height. For 350x262 the products are 268800 and 268288, 512
        // apart, so the lost fraction passes.
        QVERIFY(qAbs(picture.width() * 768 - picture.height() * 1024) <= 1024);
        // One pixel of leeway, since an odd remainder cannot be split evenly between the two
        // sides.
        QVERIFY(qAbs(picture.center().x() - dialog.rect().center().x()) <= 1);
        QVERIFY(qAbs(picture.center().y() - dialog.rect().center().y()) <= 1);
        QVERIFY(dialog.rect().contains(picture));
        const QImage shot = dialog.grab().toImage();
        QCOMPARE(shot.pixel(picture.topLeft()), colour);
        QCOMPARE(shot.pixel(picture.bottomRight()), colour);
        QVERIFY(shot.pixel(picture.left() - 1, picture.center().y()) != colour);
    }
    // Back to the first size, so that the growth checked next can only come from maximising.
    dialog.resize(first);
    dialog.showMaximized();
    QTRY_VERIFY(dialog.width() > first.width() && dialog.height() > first.height());
    QTRY_VERIFY(dialog.PictureRect().width() > 350);
}

// A GIF's transparent colour shows the window's own background, light or dark, not black.
void PreviewDialogTest::transparentGifShowsTheWindowBackground_data() {
    QTest::addColumn<QColor>("background");
    QTest::newRow("light") << QColor(240, 240, 240);
    QTest::newRow("dark") << QColor(45, 48, 52);
}

void PreviewDialogTest::transparentGifShowsTheWindowBackground() {
    QFETCH(QColor, background);
    const std::vector<std::byte> bytes = ReadPicture(QStringLiteral("transparent-40x30.gif"));
    QVERIFY(!bytes.empty());
    CPreview dialog;
    // Only the Window role of this dialog's own palette is changed, and before it is shown, so the
    // first drawing already has the background to be tested.
    QPalette palette = dialog.palette();
    palette.setColor(QPalette::Window, background);
    dialog.setPalette(palette);
    dialog.m_data = bytes.data();
    dialog.m_size = static_cast<std::uint32_t>(bytes.size());
    dialog.m_fileName = QStringLiteral("logo.gif");
    dialog.m_fileType = QStringLiteral("gif");
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QRect picture = dialog.PictureRect();
    // At 40x30 the picture is drawn unscaled, so no pixel is blended with a neighbour and the
    // colours below can be compared exactly.
    QCOMPARE(picture.size(), QSize(40, 30));
    const QImage shot = dialog.grab().toImage();
    // The corners are transparent; the square in the middle is red.
    QCOMPARE(QColor(shot.pixel(picture.topLeft())), background);
    QCOMPARE(QColor(shot.pixel(picture.bottomRight())), background);
    QCOMPARE(QColor(shot.pixel(picture.center())), QColor(208, 32, 32));
}

void PreviewDialogTest::previewsADeletedPictureFromTheVolume_data() {
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("fileSystem");
    QTest::newRow("FAT") << "preview-fat.img"
                         << "FAT";
    QTest::newRow("NTFS") << "preview-ntfs.img"
                          << "NTFS";
}

// Row by row as the page hands them over: the picture's window, or the corrupt-file window.
void PreviewDialogTest::previewsADeletedPictureFromTheVolume() {
    QFETCH(QString, image);
    QFETCH(QString, fileSystem);
    AppData data;
    data.m_diskRoot = QStringLiteral(VELLORA_FIXTURE_DIR "/%1/").arg(image).toStdString();
    data.m_fileSystem = FileSystemOfText(fileSystem.toStdString()).value();
    test::RecordingHost host;
    CScanEntriesThread scan(data, host, ScanOptions{});
    // InitInstance() is called directly, without starting a thread, and the outcome is read as
    // soon as it returns.
    scan.InitInstance();
    QCOMPARE(int(scan.Outcome()), int(ScanOutcome::Completed));

    struct Seen {
        QString title;
        QSize window;
        bool corrupt = false;
    };
    // FAT loses the first letter of a deleted file's short name, so rows are found by the end of
    // the name, which also fits a name that is still whole. The window sizes follow the same sums
    // as above: 360x70 is the least width and a height of 20 + 50.
    for (const auto& [name, window, corrupt] :
         {std::tuple{QStringLiteral("HOTO.JPG"), QSize(390, 312), false},
          std::tuple{QStringLiteral("ROKEN.JPG"), QSize(360, 200), true},
          std::tuple{QStringLiteral("NIM.GIF"), QSize(360, 70), false}}) {
        std::optional<std::size_t> row;
        for (std::size_t i = 0; i < data.RowCount(); ++i) {
            // A catalogue name can carry more text after a comma and a space; only the part before
            // it is compared.
            const QString shown = QString::fromStdString(data.m_names[i]).section(", ", 0, 0);
            if (shown.endsWith(name, Qt::CaseInsensitive)) {
                row = i;
            }
        }
        QVERIFY2(row, qPrintable(name));
        Seen seen;
        // PreviewRow() does not return while its window is open, so the look at the window is
        // arranged first and runs from the dialog's own event loop. If no preview is active by
        // then, the title stays empty and the checks below fail.
        QTimer::singleShot(50, [&seen] {
            auto* dialog = qobject_cast<CPreview*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                return;
            }
            seen.title = dialog->windowTitle();
            seen.window = dialog->frameGeometry().size();
            seen.corrupt = dialog->CorruptText()->isVisible();
            // Closing the dialog ends its event loop, and PreviewRow() returns to the test.
            dialog->close();
        });
        QWidget page;
        page.show();
        PreviewRow(&page, data, row);
        QVERIFY(seen.title.endsWith(name + QStringLiteral(" preview "), Qt::CaseInsensitive));
        QVERIFY(!seen.title.contains(QStringLiteral(", ")));
        QCOMPARE(seen.window, window);
        QCOMPARE(seen.corrupt, corrupt);
    }
}

void PreviewDialogTest::refusesNoSelectionAndOtherTypes() {
    AppData data;
    FoundRow row;
    row.name = "notes.txt";
    row.type = "txt";
    data.AppendFatRow(row);
    row.name = "photo.JPG";
    row.type = "JPG";  // letter case counts
    data.AppendFatRow(row);
    QWidget page;
    // The answerer has to exist before the calls, because each opens a modal box that would
    // otherwise wait for a person.
    test::ModalAnswerer answerer;
    PreviewRow(&page, data, std::nullopt);
    PreviewRow(&page, data, 0);
    PreviewRow(&page, data, 1);
    // The whole list is compared, so each of the three calls must have shown exactly one box, in
    // this order.
    QCOMPARE(answerer.Texts(),
             QStringList({QStringLiteral("Please select the file you want to preview"),
                          QStringLiteral("The 'Preview' option doesn't support 'txt' files"),
                          QStringLiteral("The 'Preview' option doesn't support 'JPG' files")}));
    for (const auto& box : answerer.Seen()) {
        QCOMPARE(box.caption, QStringLiteral("Warning"));
    }
}

// A volume gone since the scan, a file too large to preview, and a picture the decoder refuses
// each say what went wrong, beside the corrupt-file text.
void PreviewDialogTest::failuresSayWhy() {
    AppData data;
    data.m_diskRoot = VELLORA_FIXTURE_DIR "/preview-fat.img/";
    data.m_fileSystem = FileSystem::Fat16;
    test::RecordingHost host;
    CScanEntriesThread scan(data, host, ScanOptions{});
    scan.InitInstance();
    QCOMPARE(int(scan.Outcome()), int(ScanOutcome::Completed));
    // Gives the first row whose name ends as asked, with letter case counting, or nothing when
    // there is none.
    const auto rowOf = [&data](const QString& name) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < data.RowCount(); ++i) {
            if (QString::fromStdString(data.m_names[i]).section(", ", 0, 0).endsWith(name)) {
                return i;
            }
        }
        return std::nullopt;
    };
    // Opens the preview of a row, closes it after 50 ms and returns what it said: the corrupt-file
    // text, "(picture)" if a picture was shown, or an empty string if no preview came up. The
    // reference to text stays good because PreviewRow() blocks until the window is closed.
    const auto corruptTextOf = [&data](std::optional<std::size_t> row) {
        QString text;
        QTimer::singleShot(50, [&text] {
            if (auto* dialog = qobject_cast<CPreview*>(QApplication::activeModalWidget())) {
                text = dialog->CorruptText()->isVisible() ? dialog->CorruptText()->text()
                                                          : QStringLiteral("(picture)");
                dialog->close();
            }
        });
        QWidget page;
        page.show();
        PreviewRow(&page, data, row);
        return text;
    };
    const QString corrupt = QString::fromLatin1(preview_text::kCorrupt);

    const QString broken = corruptTextOf(rowOf(QStringLiteral("roken.jpg")));
    // Only the start is fixed; the rest of the line is the decoder's own reason.
    QVERIFY2(broken.startsWith(corrupt + "\nThe picture could not be decoded: "),
             qPrintable(broken));

    const auto photo = rowOf(QStringLiteral("hoto.jpg"));
    QVERIFY(photo);
    // 200 << 20 is 209715200 bytes, above the limit of 128 MiB, 134217728. Changing the size in
    // the catalogue is enough, so no fixture that large is needed.
    data.m_sizes[*photo] = 200ull << 20;
    QCOMPARE(
        corruptTextOf(photo),
        corrupt + "\nThe file holds 209715200 bytes; the preview reads files of up to 128 MiB.");

    data.m_diskRoot = "/no/such/card.img/";
    test::ModalAnswerer answerer;
    QWidget page;
    // The row still claims 200 MiB, yet the expected message is about the volume: failing to open
    // it is reported ahead of the size, and in a message box instead of a preview window.
    PreviewRow(&page, data, photo);
    QCOMPARE(answerer.Texts(),
             QStringList{"Cannot open /no/such/card.img: No such file or directory."});
    QCOMPARE(answerer.Seen()[0].caption, QStringLiteral("Error"));
}

QTEST_MAIN(PreviewDialogTest)
#include "preview_dialog_test.moc"
