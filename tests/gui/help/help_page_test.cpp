// The help page on the help collection the build made: the home topic and the contents load,
// the contents, the index and the toolbar move between topics, every link and picture of every
// topic and every contents and index entry resolves, the viewer follows the page's size, Print
// prints the topic, every text of every topic stands out from what it is drawn on under a light
// and a dark palette, and help files that are missing or broken leave a note in place of the
// viewer.

#include "gui/help/help_page.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QHelpContentWidget>
#include <QHelpEngine>
#include <QHelpIndexWidget>
#include <QHelpLink>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>
#include <algorithm>
#include <map>

#include "gui/widgets/readable_colour.h"

namespace vellora {

namespace {

QString BuiltCollection() {
    return QStringLiteral(VELLORA_HELP_DIR "/vellora.qhc");
}

QUrl Topic(const QString& path) {
    return QUrl(QStringLiteral("qthelp://com.tarnwick.vellora-rescue/doc/") + path);
}

// Every link target and picture source of the document shown.
QStringList Targets(const QTextDocument* document, QStringList& pictures) {
    QStringList links;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isAnchor() && !format.anchorHref().isEmpty()) {
                links << format.anchorHref();
            }
            if (format.isImageFormat()) {
                pictures << format.toImageFormat().name();
            }
        }
    }
    return links;
}

// A dark desktop theme as Fusion users set it. `link` may be left out, as some themes do: the
// links then keep Qt's own blue.
QPalette DarkPalette(bool withLink) {
    QPalette dark;
    const QColor face(0x35, 0x35, 0x35);
    dark.setColor(QPalette::Window, face);
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(0x23, 0x23, 0x23));
    dark.setColor(QPalette::AlternateBase, face);
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, face);
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    if (withLink) {
        dark.setColor(QPalette::Link, QColor(0x2a, 0x82, 0xda));
    }
    return dark;
}

// The text of a fragment on each line it runs over, and where it is drawn there, in the topic's
// coordinates (not scrolled).
QList<std::pair<QString, QRect>> FragmentLines(const QTextBlock& block,
                                               const QTextFragment& fragment) {
    QList<std::pair<QString, QRect>> lines;
    const QTextLayout* layout = block.layout();
    const QPointF origin = block.document()->documentLayout()->blockBoundingRect(block).topLeft();
    const int start = fragment.position() - block.position();
    const int end = start + fragment.length();
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        const int from = std::max(start, line.textStart());
        const int to = std::min(end, line.textStart() + line.textLength());
        const QString text = from < to ? block.text().mid(from, to - from).trimmed() : QString();
        if (text.isEmpty()) {
            continue;
        }
        const qreal left = line.cursorToX(from);
        const qreal right = line.cursorToX(to);
        const QRect rect = QRectF(origin + QPointF(std::min(left, right), line.y()),
                                  QSizeF(std::abs(right - left), line.height()))
                               .toAlignedRect()
                               .adjusted(1, 0, -1, 0);
        lines << std::pair(text.left(40), rect);
    }
    return lines;
}

// How the text of `part` of the picture stands out: the colour most of its pixels have is what
// the text is drawn on, the pixel that differs most from it is the ink.
double InkContrast(const QImage& shot, const QRect& part) {
    std::map<QRgb, int> counts;
    const QRect inside = part.intersected(shot.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            ++counts[shot.pixel(x, y)];
        }
    }
    if (counts.empty()) {
        return 21.0;
    }
    const QColor background(
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        })->first);
    double best = 1.0;
    for (const auto& [pixel, count] : counts) {
        best = std::max(best, ContrastRatio(QColor(pixel), background));
    }
    return best;
}

// Every piece of text of the topic shown whose ink hardly stands out from what it is drawn on,
// as the topic pane paints it: headings, the boxes, code, tables, links.
QStringList FaintTexts(QTextBrowser* topic) {
    struct Piece {
        QString text;
        QRect rect;
    };
    QList<Piece> pieces;
    for (QTextBlock block = topic->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().isImageFormat()) {
                continue;
            }
            for (const auto& [text, rect] : FragmentLines(block, fragment)) {
                pieces << Piece{text, rect};
            }
        }
    }
    // Half a page at a time, so that every line is once wholly in view.
    QScrollBar* scroll = topic->verticalScrollBar();
    const int height = topic->viewport()->height();
    QStringList faint;
    for (int wanted = 0; !pieces.isEmpty(); wanted += height / 2) {
        scroll->setValue(wanted);
        const int top = scroll->value();
        const QImage shot = topic->viewport()->grab().toImage();
        for (auto piece = pieces.begin(); piece != pieces.end();) {
            if (piece->rect.top() < top || piece->rect.bottom() >= top + height) {
                ++piece;
                continue;
            }
            const double contrast = InkContrast(shot, piece->rect.translated(0, -top));
            if (contrast < 4.5) {
                faint << QStringLiteral("\"%1\" (%2)")
                             .arg(piece->text, QString::number(contrast, 'f', 1));
            }
            piece = pieces.erase(piece);
        }
        if (top < wanted) {
            break;  // the end of the topic is in view
        }
    }
    return faint;
}

// The contents of every compressed stream of a PDF file: the pages' drawing operators.
QList<QByteArray> PdfStreams(const QByteArray& pdf) {
    QList<QByteArray> streams;
    qsizetype at = 0;
    while ((at = pdf.indexOf("stream\n", at)) >= 0) {
        const qsizetype dictionary = pdf.lastIndexOf("<<", at);
        const bool packed = pdf.mid(dictionary, at - dictionary).contains("/FlateDecode");
        at += 7;
        const qsizetype end = pdf.indexOf("endstream", at);
        if (end < 0) {
            break;
        }
        if (packed) {
            // qUncompress wants the zlib data behind the length it unpacks to, big-endian.
            QByteArray data("\0\x10\0\0", 4);  // up to 1 MiB
            data += pdf.mid(at, end - at);
            streams << qUncompress(data);
        }
        at = end + 9;  // past "endstream"
    }
    return streams;
}

}  // namespace

class HelpPageTest : public QObject {
    Q_OBJECT
  private slots:
    void showsHomeTopicAndContents();
    void contentsAndToolbarMoveBetweenTopics();
    void toolbarWorksWithoutAMouse();
    void everyLinkAndPictureResolves();
    void viewerFollowsThePageSize();
    void printWritesTheTopic_data();
    void printWritesTheTopic();
    void everyTextStandsOutUnderEveryPalette_data();
    void everyTextStandsOutUnderEveryPalette();
    void helpFilesMovedMissingOrBroken_data();
    void helpFilesMovedMissingOrBroken();
};

void HelpPageTest::showsHomeTopicAndContents() {
    CWindowHelp page(BuiltCollection(), nullptr);
    page.resize(700, 500);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(page.ViewerShown());
    QVERIFY(page.Note() == nullptr);
    QCOMPARE(page.Topic()->source(), Topic("Introduction/introduction.html"));
    QVERIFY(page.Topic()->toPlainText().contains("Deleted files by mistake?"));
    QCOMPARE(page.Topic()->documentTitle(), QStringLiteral("Vellora Rescue Tool Suite Help"));

    // The contents, read on their own thread, in their order, the home topic selected.
    QHelpContentModel* model = page.Engine()->contentModel();
    QTRY_VERIFY(!model->isCreatingContents() && model->rowCount() > 0);
    QStringList titles;
    for (int row = 0; row < model->rowCount(); ++row) {
        titles << model->data(model->index(row, 0), Qt::DisplayRole).toString();
    }
    QCOMPARE(titles, QStringList({"Introduction", "Choosing a disk or a disk image", "Scanning",
                                  "Previewing pictures", "Restoring files", "Settings",
                                  "The command line"}));
    QTRY_COMPARE(page.Contents()->currentIndex().data().toString(), QStringLiteral("Introduction"));
    QCOMPARE(page.NavigationTabs()->tabText(0), QStringLiteral("Contents"));
    QStringList buttons;
    for (QAction* action : page.ToolBar()->actions()) {
        buttons << action->text();
    }
    QCOMPARE(buttons, QStringList({"Back", "Home", "Print"}));
}

void HelpPageTest::contentsAndToolbarMoveBetweenTopics() {
    CWindowHelp page(BuiltCollection(), nullptr);
    page.resize(800, 600);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QHelpContentWidget* contents = page.Contents();
    QTRY_VERIFY(contents->model()->rowCount() > 0);
    QVERIFY(!page.BackAction()->isEnabled());

    // A click on a nested entry shows its topic and selects it.
    const QModelIndex sameDisk = contents->indexOf(Topic("Restoring/same-disk.html"));
    QVERIFY(sameDisk.isValid());
    contents->scrollTo(sameDisk);
    QTest::mouseClick(contents->viewport(), Qt::LeftButton, {},
                      contents->visualRect(sameDisk).center());
    QTRY_COMPARE(page.Topic()->source(), Topic("Restoring/same-disk.html"));
    QVERIFY(page.Topic()->toPlainText().contains("Always restore to another disk"));
    // Clicking the entry shown once more adds no step for Back.
    QTest::mouseClick(contents->viewport(), Qt::LeftButton, {},
                      contents->visualRect(sameDisk).center());

    // A link inside the topic, then Back twice and Home.
    auto* back = qobject_cast<QToolButton*>(page.ToolBar()->widgetForAction(page.BackAction()));
    auto* home = qobject_cast<QToolButton*>(page.ToolBar()->widgetForAction(page.HomeAction()));
    page.Topic()->setSource(Topic("Restoring/restoring.html"));
    QCOMPARE(page.Topic()->toPlainText().contains("Restore with original path"), true);
    QTRY_COMPARE(contents->currentIndex(), contents->indexOf(Topic("Restoring/restoring.html")));
    QVERIFY(back->isEnabled());
    QTest::mouseClick(back, Qt::LeftButton);
    QCOMPARE(page.Topic()->source(), Topic("Restoring/same-disk.html"));
    QTest::mouseClick(back, Qt::LeftButton);
    QCOMPARE(page.Topic()->source(), Topic("Introduction/introduction.html"));
    QVERIFY(!back->isEnabled());
    page.Topic()->setSource(Topic("CommandLine/command-line.html"));
    QTest::mouseClick(home, Qt::LeftButton);
    QCOMPARE(page.Topic()->source(), Topic("Introduction/introduction.html"));
    QVERIFY(back->isEnabled());

    // The index: a keyword and Enter open its topic.
    QHelpIndexModel* keywords = page.Engine()->indexModel();
    QTRY_VERIFY(!keywords->isCreatingIndex() && keywords->rowCount() > 0);
    page.NavigationTabs()->setCurrentWidget(page.Index());
    page.Index()->setCurrentIndex(keywords->filter(QStringLiteral("password")));
    QTest::keyClick(page.Index(), Qt::Key_Return);
    QTRY_COMPARE(page.Topic()->source(), Topic("Settings/password.html"));
}

void HelpPageTest::toolbarWorksWithoutAMouse() {
    CWindowHelp page(BuiltCollection(), nullptr);
    page.resize(800, 600);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QApplication::setActiveWindow(&page);
    QVERIFY(QTest::qWaitForWindowActive(&page));
    // Back, Home and Print are in the Tab chain ...
    for (QAction* action : {page.BackAction(), page.HomeAction(), page.PrintAction()}) {
        QVERIFY(page.ToolBar()->widgetForAction(action)->focusPolicy() & Qt::TabFocus);
    }
    // ... and have keys that work wherever the focus is on the page.
    page.Topic()->setSource(Topic("Restoring/restoring.html"));
    page.Topic()->setSource(Topic("CommandLine/command-line.html"));
    page.Topic()->setFocus();
    QTest::keyClick(page.Topic(), Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(page.Topic()->source(), Topic("Restoring/restoring.html"));
    page.Contents()->setFocus();
    QTest::keyClick(page.Contents(), Qt::Key_Home, Qt::AltModifier);
    QCOMPARE(page.Topic()->source(), Topic("Introduction/introduction.html"));
}

void HelpPageTest::everyLinkAndPictureResolves() {
    CWindowHelp page(BuiltCollection(), nullptr);
    QVERIFY(page.ViewerShown());
    const QList<QUrl> topics = page.Engine()->files(QStringLiteral("com.tarnwick.vellora-rescue"),
                                                    QString(), QStringLiteral("html"));
    QVERIFY(topics.size() >= 10);
    int pictureCount = 0;
    for (const QUrl& topic : topics) {
        page.Topic()->setSource(topic);
        QVERIFY2(!page.Topic()->documentTitle().isEmpty(), qPrintable(topic.toString()));
        QStringList pictures;
        for (const QString& href : Targets(page.Topic()->document(), pictures)) {
            const QUrl target = topic.resolved(QUrl(href));
            QCOMPARE(target.scheme(), QStringLiteral("qthelp"));
            QUrl file = target;
            file.setFragment(QString());
            const QByteArray html = page.Engine()->fileData(file);
            QVERIFY2(!html.isEmpty(), qPrintable(topic.toString() + " -> " + href));
            if (target.hasFragment()) {
                const QString anchor = QStringLiteral("name=\"%1\"").arg(target.fragment());
                QVERIFY2(html.contains(anchor.toUtf8()),
                         qPrintable(topic.toString() + " -> " + href));
            }
        }
        for (const QString& source : pictures) {
            // Read the way the topic pane reads it.
            const QVariant bytes = page.Topic()->loadResource(QTextDocument::ImageResource,
                                                              topic.resolved(QUrl(source)));
            QImage decoded;
            QVERIFY2(decoded.loadFromData(bytes.toByteArray()),
                     qPrintable(topic.toString() + " -> " + source));
            QVERIFY(decoded.width() >= 200);
            ++pictureCount;
        }
    }
    QVERIFY(pictureCount >= 1);

    // Every entry of the contents and of the index leads to a topic, and to an anchor in it.
    const auto leadsSomewhere = [&](const QUrl& url, const QString& entry) {
        QUrl file = url;
        file.setFragment(QString());
        const QByteArray html = page.Engine()->fileData(file);
        QVERIFY2(!html.isEmpty(), qPrintable(entry + " -> " + url.toString()));
        if (url.hasFragment()) {
            QVERIFY2(html.contains(QStringLiteral("name=\"%1\"").arg(url.fragment()).toUtf8()),
                     qPrintable(entry + " -> " + url.toString()));
        }
    };
    QHelpContentModel* contents = page.Engine()->contentModel();
    QTRY_VERIFY(!contents->isCreatingContents() && contents->rowCount() > 0);
    QList<QModelIndex> pending{QModelIndex()};
    int entries = 0;
    while (!pending.isEmpty()) {
        const QModelIndex parent = pending.takeFirst();
        for (int row = 0; row < contents->rowCount(parent); ++row) {
            const QModelIndex child = contents->index(row, 0, parent);
            leadsSomewhere(contents->contentItemAt(child)->url(), child.data().toString());
            pending << child;
            ++entries;
        }
    }
    QCOMPARE(entries, static_cast<int>(topics.size()));
    QHelpIndexModel* keywords = page.Engine()->indexModel();
    QTRY_VERIFY(!keywords->isCreatingIndex() && keywords->rowCount() > 0);
    for (const QString& keyword : keywords->stringList()) {
        const QList<QHelpLink> documents = page.Engine()->documentsForKeyword(keyword);
        QCOMPARE(documents.size(), 1);
        leadsSomewhere(documents.front().url, keyword);
    }
}

void HelpPageTest::viewerFollowsThePageSize() {
    QWidget container;
    container.resize(1000, 800);
    auto* page = new CWindowHelp(BuiltCollection(), &container);
    container.show();
    QVERIFY(QTest::qWaitForWindowExposed(&container));
    for (const QSize size : {QSize(480, 450), QSize(900, 700), QSize(600, 460)}) {
        page->setGeometry(QRect(QPoint(0, 0), size));
        QTRY_COMPARE(page->Viewer()->geometry(), QRect(QPoint(0, 0), size));
        // The topic takes the width the contents leave, and all the height below the toolbar.
        QVERIFY(page->Topic()->geometry().right() >= size.width() - 2);
        QCOMPARE(page->Topic()->mapTo(page, QPoint(0, page->Topic()->height())).y(), size.height());
    }
}

void HelpPageTest::printWritesTheTopic_data() {
    QTest::addColumn<QPalette>("palette");
    QTest::newRow("light") << QApplication::palette();
    QTest::newRow("dark") << DarkPalette(true);
}

void HelpPageTest::printWritesTheTopic() {
    QFETCH(QPalette, palette);
    const QPalette before = QApplication::palette();
    const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
    QApplication::setPalette(palette);
    CWindowHelp page(BuiltCollection(), nullptr);
    page.resize(700, 500);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("topic.pdf"));
    // The print dialog comes up modal: print to a PDF file from it.
    bool answered = false;
    QTimer timer;
    connect(&timer, &QTimer::timeout, this, [&] {
        auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || answered) {
            return;
        }
        answered = true;
        dialog->printer()->setOutputFormat(QPrinter::PdfFormat);
        dialog->printer()->setOutputFileName(pdf);
        for (auto* edit : dialog->findChildren<QLineEdit*>()) {
            if (edit->objectName() == QLatin1String("filename")) {
                edit->setText(pdf);
            }
        }
        dialog->accept();
    });
    timer.start(20);
    auto* print = qobject_cast<QToolButton*>(page.ToolBar()->widgetForAction(page.PrintAction()));
    QTest::mouseClick(print, Qt::LeftButton);
    QVERIFY(answered);
    QFile written(pdf);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    QVERIFY(bytes.startsWith("%PDF-"));
    QVERIFY(bytes.size() > 1000);

    // On paper the text is dark on white whatever the screen shows: the headings in the colour
    // the topic gives them, the rest black or blue.
    QList<QColor> inks;
    for (const QByteArray& stream : PdfStreams(bytes)) {
        static const QRegularExpression ink(
            QStringLiteral(R"(([\d.]+) ([\d.]+) ([\d.]+) scn\s*(?:/\w+ gs\s*)?BT)"));
        for (auto match = ink.globalMatch(QString::fromLatin1(stream)); match.hasNext();) {
            const QRegularExpressionMatch colour = match.next();
            inks << QColor::fromRgbF(colour.captured(1).toFloat(), colour.captured(2).toFloat(),
                                     colour.captured(3).toFloat());
        }
    }
    QVERIFY(!inks.isEmpty());
    QVERIFY(inks.contains(QColor(0x1e, 0x2a, 0x47)));
    for (const QColor& colour : inks) {
        QVERIFY2(ContrastRatio(colour, Qt::white) >= 4.5, qPrintable(colour.name()));
    }
    // The screen keeps its own colours.
    const QStringList faint = FaintTexts(page.Topic());
    QVERIFY2(faint.isEmpty(), qPrintable(faint.join(", ")));
}

void HelpPageTest::everyTextStandsOutUnderEveryPalette_data() {
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<bool>("changedWhileShown");
    const QPalette light = QApplication::palette();
    QTest::newRow("light") << light << false;
    QTest::newRow("dark") << DarkPalette(true) << false;
    QTest::newRow("dark, links left blue") << DarkPalette(false) << false;
    // The desktop's theme switched while the help is open.
    QTest::newRow("dark, switched while shown") << DarkPalette(true) << true;
}

void HelpPageTest::everyTextStandsOutUnderEveryPalette() {
    QFETCH(QPalette, palette);
    QFETCH(bool, changedWhileShown);
    const QPalette before = QApplication::palette();
    const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
    if (!changedWhileShown) {
        QApplication::setPalette(palette);
    }
    CWindowHelp page(BuiltCollection(), nullptr);
    page.resize(800, 600);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    const QList<QUrl> topics = page.Engine()->files(QStringLiteral("com.tarnwick.vellora-rescue"),
                                                    QString(), QStringLiteral("html"));
    QVERIFY(topics.size() >= 10);
    if (changedWhileShown) {
        page.Topic()->setSource(topics.front());
        QApplication::setPalette(palette);
        QCoreApplication::processEvents();
        // The topic on the screen follows at once, without being opened again.
        const QStringList faint = FaintTexts(page.Topic());
        QVERIFY2(faint.isEmpty(), qPrintable(faint.join(", ")));
    }
    for (const QUrl& topic : topics) {
        page.Topic()->setSource(topic);
        const QStringList faint = FaintTexts(page.Topic());
        QVERIFY2(faint.isEmpty(), qPrintable(topic.path() + ": " + faint.join(", ")));
    }
}

void HelpPageTest::helpFilesMovedMissingOrBroken_data() {
    QTest::addColumn<bool>("withCollection");
    QTest::addColumn<QByteArray>("collectionBytes");  // empty: the built one
    QTest::addColumn<bool>("withHelpFile");
    QTest::addColumn<QByteArray>("helpBytes");  // empty: the built one
    QTest::addColumn<QString>("says");          // empty: no note, the help shows
    // Installed elsewhere, the two files still find each other.
    QTest::newRow("both files moved together")
        << true << QByteArray() << true << QByteArray() << QString();
    QTest::newRow("no files") << false << QByteArray() << false << QByteArray() << "were not found";
    QTest::newRow("collection without its help file")
        << true << QByteArray() << false << QByteArray() << "were not found";
    QTest::newRow("help file without its collection")
        << false << QByteArray() << true << QByteArray() << "were not found";
    QTest::newRow("collection is no database") << true << QByteArray("not a help collection")
                                               << true << QByteArray() << "could not be opened";
    QTest::newRow("help file is no database")
        << true << QByteArray() << true << QByteArray(4096, 'x') << "could not be opened";
}

void HelpPageTest::helpFilesMovedMissingOrBroken() {
    QFETCH(bool, withCollection);
    QFETCH(QByteArray, collectionBytes);
    QFETCH(bool, withHelpFile);
    QFETCH(QByteArray, helpBytes);
    QFETCH(QString, says);
    QTemporaryDir dir;
    const auto place = [&](const QString& name, const QByteArray& bytes) {
        const QString target = dir.filePath(name);
        if (bytes.isEmpty()) {
            QVERIFY(QFile::copy(QStringLiteral(VELLORA_HELP_DIR "/") + name, target));
        } else {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
    };
    if (withCollection) {
        place(QStringLiteral("vellora.qhc"), collectionBytes);
    }
    if (withHelpFile) {
        place(QStringLiteral("vellora.qch"), helpBytes);
    }

    // The headless check an installation is tested with judges as the page does.
    QString report;
    QVERIFY2(CWindowHelp::CheckCollection(dir.filePath(QStringLiteral("vellora.qhc")), report) ==
                 says.isEmpty(),
             qPrintable(report));

    CWindowHelp page(dir.filePath(QStringLiteral("vellora.qhc")), nullptr);
    page.resize(600, 460);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    if (says.isEmpty()) {
        QVERIFY(page.ViewerShown());
        QVERIFY(page.Note() == nullptr);
        QVERIFY(page.Topic()->toPlainText().contains("Deleted files by mistake?"));
        QTRY_VERIFY(page.Engine()->contentModel()->rowCount() > 0);
        return;
    }
    QVERIFY(!page.ViewerShown());
    QVERIFY(page.Viewer() == nullptr);
    QVERIFY(page.Note() != nullptr && page.Note()->isVisible());
    const QString note = page.Note()->text();
    QVERIFY2(note.contains("The help is not available."), qPrintable(note));
    QVERIFY2(note.contains(says), qPrintable(note));
    QVERIFY2(note.contains("Installing the program again"), qPrintable(note));
    // Resizing a page that holds only the note is harmless too.
    page.resize(900, 700);
    QTRY_COMPARE(page.Note()->width(), 900);
}

}  // namespace vellora

QTEST_MAIN(vellora::HelpPageTest)
#include "help_page_test.moc"
