// The main window's frame: title, toolbar, navigation tree and page switching with the
// minimum sizes, the splitter bar's drag and limits, and the toolbar's "Lock" hint and "Exit".

#include "gui/shell/main_window.h"

#include <QHeaderView>
#include <QHelpContentWidget>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include "gui/help/help_page.h"
#include "gui/scan/main_scan_page.h"
#include "gui/shell/left_panel.h"
#include "gui/shell/right_panel.h"
#include "gui/shell/splitter_bar.h"
#include "tests/gui/modal_answerer.h"

namespace vellora {

// Drives a real main window with synthetic clicks, drags and keys, then checks the result through
// the window's accessors. Each slot starts from a fresh window over an empty settings folder, so
// it sees the default sizes and starts on the settings page whatever ran before it. Most slots go
// through the navigation tree or a toolbar position and then compare page, selection, pressed
// buttons and geometry. The expected geometry is fixed numbers: a 180-pixel panel, a 3-pixel bar,
// and the page in the rest.
class MainWindowTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();

    void hasTitleToolbarAndStartsOnTheSettingsPage();
    void navigationShowsOnePageWithItsMinimumSize();
    void toolbarSwitchesBetweenToolsAndHelpViews();
    void refusedSwitchKeepsPageAndSelection();
    void splitterDragStaysWithinItsLimits();
    void lockExplainsThePasswordOptionAndExitCloses();
    void imagesOnTheCommandLineOpenTheScanPage();
    void f1OpensTheTopicOfThePageOnScreen_data();
    void f1OpensTheTopicOfThePageOnScreen();

  private:
    void ClickItem(const QString& text);
    QStringList TreeTexts() const;

    QTemporaryDir* m_folder = nullptr;  // the settings folder, empty at each start
    AppData* m_data = nullptr;
    CMainWindow* m_window = nullptr;
};

void MainWindowTest::init() {
    m_folder = new QTemporaryDir;
    m_data = new AppData;
    // QTemporaryDir::path() has no slash at its end, so one is added to make the folder a prefix
    // for file names.
    m_data->m_installDir = m_folder->path().toStdString() + "/";
    m_window = new CMainWindow(*m_data, {});
    QVERIFY(m_window->BuildMainWindow());
    // Positions and mouse events can be relied on only once the window is on screen, so no slot
    // starts before that.
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void MainWindowTest::cleanup() {
    // The window goes first: it was built on *m_data, which in turn points into the folder.
    delete m_window;
    delete m_data;
    delete m_folder;
}

// Searches top-level items only, by exact text. A failed QCOMPARE in here returns from this helper
// alone: the slot that called it runs on, though the test is already marked as failed.
void MainWindowTest::ClickItem(const QString& text) {
    QTreeWidget* tree = m_window->LeftPanel()->Tree();
    const auto items = tree->findItems(text, Qt::MatchExactly);
    QCOMPARE(items.size(), 1);
    // An item view takes its mouse events on the viewport, and visualItemRect() is in viewport
    // coordinates, so the click must go there and not to the tree itself.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                      tree->visualItemRect(items[0]).center());
}

// Lists the items from top to bottom, so comparing the result checks order and count as well as
// the words.
QStringList MainWindowTest::TreeTexts() const {
    QStringList texts;
    QTreeWidget* tree = m_window->LeftPanel()->Tree();
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        texts << tree->topLevelItem(i)->text(0);
    }
    return texts;
}

void MainWindowTest::hasTitleToolbarAndStartsOnTheSettingsPage() {
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Vellora Rescue Tool Suite"));
    // The empty texts are disabled buttons that still take up a position. That is why "Lock" is 3,
    // "Save" 5 and "Exit" 6 wherever a test calls ToolButton().
    const QStringList texts{"Tools", "Help", "", "Lock", "", "Save", "Exit"};
    for (int position = 0; position < 7; ++position) {
        QToolButton* button = m_window->ToolButton(position);
        QVERIFY(button != nullptr);
        QCOMPARE(button->text(), texts[position]);
        QCOMPARE(button->isEnabled(), !texts[position].isEmpty());
        QVERIFY(button->isVisible());
        // Pressed: "Tools" only.
        QCOMPARE(button->isChecked(), position == 0);
    }
    QCOMPARE(m_window->ToolBar()->iconSize(), QSize(40, 32));
    // The buttons sit side by side on the top edge, the panels below them.
    QCOMPARE(m_window->ToolBar()->geometry().top(), 0);
    QCOMPARE(m_window->ToolBar()->width(), m_window->width());
    // QRect::bottom() is the last row inside the rectangle, hence the 1: a toolbar 40 high at 0
    // has its bottom at 39, and the panels start at 40.
    const int workTop = m_window->ToolBar()->geometry().bottom() + 1;
    QCOMPARE(m_window->LeftPanel()->geometry().top(), workTop);
    QCOMPARE(m_window->LeftPanel()->geometry().left(), 0);
    QCOMPARE(m_window->LeftPanel()->width(), 180);
    QCOMPARE(m_window->SplitterBar()->geometry(),
             QRect(180, workTop, 3, m_window->height() - workTop));
    // 183 is the panel's 180 plus the bar's 3; the right panel takes all the width that is left.
    QCOMPARE(m_window->RightPanel()->geometry(),
             QRect(183, workTop, m_window->width() - 183, m_window->height() - workTop));

    QCOMPARE(TreeTexts(), (QStringList{"Settings", "Vellora Rescue Tool"}));
    QCOMPARE(m_window->LeftPanel()->Tree()->currentItem()->text(0), QStringLiteral("Settings"));
    // The cast is needed because QCOMPARE wants the same type on both sides.
    QCOMPARE(m_window->CurrentPageId(), int(kPageSettings));
    QVERIFY(m_window->Page(kPageSettings)->isVisible());
    QCOMPARE(m_window->Page(kPageSettings)->geometry(), m_window->RightPanel()->rect());
    // The other pages already exist at the start and are merely hidden.
    for (int id : {kPageScan, kPageAbout, kPageHelp, kPageCheckUpdates}) {
        QVERIFY(m_window->Page(id) != nullptr);
        QVERIFY(!m_window->Page(id)->isVisible());
    }
}

void MainWindowTest::navigationShowsOnePageWithItsMinimumSize() {
    ClickItem("Vellora Rescue Tool");
    QCOMPARE(m_window->CurrentPageId(), int(kPageScan));
    QVERIFY(m_window->Page(kPageScan)->isVisible());
    QVERIFY(!m_window->Page(kPageSettings)->isVisible());
    QCOMPARE(m_window->CurrentMinimumSize(), QSize(530, 520));
    const int toolbarHeight = m_window->ToolBar()->height();
    // The window's minimum is the page's own plus the panel's width and 12, here 530 + 180 + 12 =
    // 722, with the toolbar added to the height.
    QCOMPARE(m_window->minimumSize(), QSize(530 + 180 + 12, 520 + toolbarHeight));
    // The window grew to the page's minimum, and the page fills the container.
    QTRY_VERIFY(m_window->width() >= 722);
    QTRY_COMPARE(m_window->Page(kPageScan)->size(), m_window->RightPanel()->size());
    QVERIFY(m_window->Page(kPageScan)->width() >= 530);

    ClickItem("Settings");
    QCOMPARE(m_window->CurrentPageId(), int(kPageSettings));
    QVERIFY(!m_window->Page(kPageScan)->isVisible());
    // The minimum also shrinks again with the smaller page: 480 + 180 + 12 = 672.
    QCOMPARE(m_window->minimumSize(), QSize(480 + 180 + 12, 350 + toolbarHeight));
}

void MainWindowTest::toolbarSwitchesBetweenToolsAndHelpViews() {
    // Leaving the tools view from the scan page makes the return below meaningful: it must land on
    // "Settings", not on the page that was open last.
    ClickItem("Vellora Rescue Tool");
    QTest::mouseClick(m_window->ToolButton(1), Qt::LeftButton);
    QCOMPARE(TreeTexts(), (QStringList{"About", "Help", "Check for updates"}));
    QCOMPARE(m_window->LeftPanel()->Tree()->currentItem()->text(0), QStringLiteral("About"));
    QCOMPARE(m_window->CurrentPageId(), int(kPageAbout));
    QVERIFY(m_window->ToolButton(1)->isChecked());
    QVERIFY(!m_window->ToolButton(0)->isChecked());
    QCOMPARE(m_window->minimumSize().height(), 450 + m_window->ToolBar()->height());
    ClickItem("Check for updates");
    QCOMPARE(m_window->CurrentPageId(), int(kPageCheckUpdates));
    ClickItem("Help");
    QCOMPARE(m_window->CurrentPageId(), int(kPageHelp));

    // "Tools" brings back the tools view with "Settings" chosen.
    QTest::mouseClick(m_window->ToolButton(0), Qt::LeftButton);
    QCOMPARE(TreeTexts(), (QStringList{"Settings", "Vellora Rescue Tool"}));
    QCOMPARE(m_window->CurrentPageId(), int(kPageSettings));
    QVERIFY(m_window->ToolButton(0)->isChecked());
    QVERIFY(!m_window->ToolButton(1)->isChecked());
    // Pressing "Tools" again keeps it pressed.
    QTest::mouseClick(m_window->ToolButton(0), Qt::LeftButton);
    // A plain checkable button would be released by a second click.
    QVERIFY(m_window->ToolButton(0)->isChecked());
    QCOMPARE(m_window->LeftPanel()->CurrentView(), int(NavigationView::Tools));
}

void MainWindowTest::refusedSwitchKeepsPageAndSelection() {
    int asked = 0;
    m_window->SetConfirmDiscardSettings([&asked] {
        ++asked;
        return false;
    });
    ClickItem("Vellora Rescue Tool");
    // Only that the question came up matters; how often one click asks is left open.
    QVERIFY(asked > 0);
    QCOMPARE(m_window->CurrentPageId(), int(kPageSettings));
    QVERIFY(m_window->Page(kPageSettings)->isVisible());
    // The click itself can move the tree's selection, so a refusal has to put it back, or tree and
    // page would disagree.
    QCOMPARE(m_window->LeftPanel()->Tree()->currentItem()->text(0), QStringLiteral("Settings"));
    // The toolbar's commands are refused the same way.
    QTest::mouseClick(m_window->ToolButton(1), Qt::LeftButton);
    QCOMPARE(TreeTexts(), (QStringList{"Settings", "Vellora Rescue Tool"}));
    QVERIFY(m_window->ToolButton(0)->isChecked());
    QVERIFY(!m_window->ToolButton(1)->isChecked());

    // An empty function takes the question away, and the same click that was refused now goes
    // through.
    m_window->SetConfirmDiscardSettings({});
    ClickItem("Vellora Rescue Tool");
    QCOMPARE(m_window->CurrentPageId(), int(kPageScan));
}

void MainWindowTest::splitterDragStaysWithinItsLimits() {
    ClickItem("Vellora Rescue Tool");
    m_window->resize(1000, 700);
    QTRY_COMPARE(m_window->width(), 1000);
    CSplitterBar* bar = m_window->SplitterBar();
    QCOMPARE(bar->LowerLimit(), 180);
    // With the window at 1000, the page's 530 and the bar's 3 leave 467.
    QCOMPARE(bar->UpperLimit(), 1000 - 530 - 3);

    const QPoint grip(1, bar->height() / 2);
    // Presses, moves by way of the halfway point and releases. `dx` counts from where the bar
    // stands, so the drags build on each other: -400 starts at 280 and aims at -120, and 900
    // starts at 179 and aims at 1079, both well past a limit.
    auto drag = [&](int dx) {
        QTest::mousePress(bar, Qt::LeftButton, {}, grip);
        QTest::mouseMove(bar, grip + QPoint(dx / 2, 0));
        QTest::mouseMove(bar, grip + QPoint(dx, 0));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, grip + QPoint(dx, 0));
    };
    // Right by 100: the panel and the pages follow.
    drag(100);
    QCOMPARE(bar->x(), 280);
    QCOMPARE(m_window->LeftPanel()->width(), 280);
    QCOMPARE(m_window->RightPanel()->x(), 283);
    QCOMPARE(m_window->RightPanel()->width(), 1000 - 283);
    QCOMPARE(m_window->Page(kPageScan)->size(), m_window->RightPanel()->size());
    // Far left: stopped at the start-up width.
    drag(-400);
    // Stopped at a limit, the bar stands one pixel before it: 179 here, although it started at
    // 180.
    QCOMPARE(bar->x() + 1, 180);
    QCOMPARE(m_window->LeftPanel()->width(), bar->x());
    // Far right: the page keeps its minimum width.
    drag(900);
    QCOMPARE(bar->x() + 1, 1000 - 530 - 3);
    // The bar at 466 puts the right panel at 469, which leaves it 531.
    QVERIFY(m_window->RightPanel()->width() >= 530);
    // The window cannot now be narrower than the page's minimum beside the wider panel, as far
    // as the screen has room (then the page scrolls).
    const QRect outer = m_window->frameGeometry();
    // frameGeometry() includes the window manager's frame and geometry() does not; the difference
    // is the width the frame takes from the screen.
    const QRect inner = m_window->geometry();
    const int room =
        m_window->screen()->availableGeometry().width() - (outer.width() - inner.width());
    // With the panel at 466 the sum is 530 + 466 + 12 = 1008, more than the window's present 1000,
    // so on a narrow screen `room` decides.
    QCOMPARE(m_window->minimumWidth(), std::min(530 + m_window->LeftPanel()->width() + 12, room));
}

void MainWindowTest::lockExplainsThePasswordOptionAndExitCloses() {
    // Has to exist before the click, so that the modal box finds someone to answer it.
    test::ModalAnswerer answerer;
    QTest::mouseClick(m_window->ToolButton(3), Qt::LeftButton);
    QTRY_COMPARE(answerer.Seen().size(), 1);
    QCOMPARE(answerer.Seen()[0].caption, QStringLiteral("Vellora Rescue Tool Suite"));
    QCOMPARE(answerer.Seen()[0].text,
             QStringLiteral("To lock the program, you need to turn on the 'Protect with "
                            "password' option!"));
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(m_window->isVisible());
    QVERIFY(!m_window->ToolButton(3)->isChecked());

    QTest::mouseClick(m_window->ToolButton(6), Qt::LeftButton);
    QTRY_VERIFY(!m_window->isVisible());
    // Being hidden is not enough, as a window can also hide without ending the program.
    QVERIFY(m_window->HasExited());
}

void MainWindowTest::imagesOnTheCommandLineOpenTheScanPage() {
    // A second window with data of its own, since the one from init() was built without images.
    // `data` is declared first so that it outlives `window`.
    AppData data;
    data.m_installDir = m_data->m_installDir;
    CMainWindow window(data, {QStringLiteral(VELLORA_FIXTURE_DIR "/disk.img")});
    QVERIFY(window.BuildMainWindow());
    QCOMPARE(window.CurrentPageId(), int(kPageScan));
    QCOMPARE(window.LeftPanel()->Tree()->currentItem()->text(0),
             QStringLiteral("Vellora Rescue Tool"));
    const auto& volumes = window.ScanPage()->Volumes();
    QVERIFY(volumes.size() >= 2);
    // Checks the end of the list only, so whatever stands before the image's entries does not
    // matter.
    QCOMPARE(volumes[volumes.size() - 1].m_root, std::string(VELLORA_FIXTURE_DIR "/disk.img@2/"));
}

// F1 opens the help on what is on screen: the page's own topic, selected in the contents too.
void MainWindowTest::f1OpensTheTopicOfThePageOnScreen_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("topic");
    QTest::newRow("scan page") << int(kPageScan) << QStringLiteral("Scanning/scanning.html");
    QTest::newRow("settings page")
        << int(kPageSettings) << QStringLiteral("Settings/settings.html");
    QTest::newRow("about page") << int(kPageAbout)
                                << QStringLiteral("Introduction/introduction.html");
}

void MainWindowTest::f1OpensTheTopicOfThePageOnScreen() {
    QFETCH(int, page);
    QFETCH(QString, topic);
    auto* help = new CWindowHelp(QStringLiteral(VELLORA_HELP_DIR "/vellora.qhc"), nullptr);
    QVERIFY(help->ViewerShown());
    // Replaces the window's help page with one that reads the built help collection, so the test
    // can look at its topic and contents.
    m_window->SetPage(kPageHelp, help, CWindowHelp::kMinimumSize);
    // The "About" item is in the tree only in the help view, so that view must be opened before
    // SelectPage(); the other two rows are in the tools view already.
    if (page == kPageAbout) {
        QTest::mouseClick(m_window->ToolButton(1), Qt::LeftButton);
    }
    m_window->LeftPanel()->SelectPage(page);
    QCOMPARE(m_window->CurrentPageId(), page);
    QApplication::setActiveWindow(m_window);
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    // The key goes to the focused widget, as a real key press would, so F1 must work from wherever
    // the page has put the focus.
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus != nullptr);
    QTest::keyClick(focus, Qt::Key_F1);
    QCOMPARE(m_window->CurrentPageId(), int(kPageHelp));
    // Compares only the end of the path, since what precedes the topic depends on the help
    // collection; on failure the full address is printed.
    QTRY_VERIFY2(help->Topic()->source().path().endsWith(topic),
                 qPrintable(help->Topic()->source().toString()));
    // Qt's help engine fills the contents in the background, so the selection may come later than
    // the topic.
    QTRY_VERIFY(help->Contents()->currentIndex().isValid());
}
}  // namespace vellora

QTEST_MAIN(vellora::MainWindowTest)
#include "main_window_test.moc"
