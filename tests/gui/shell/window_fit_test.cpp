// The main window on the screens there are: a place saved on other screens comes back onto this
// one, a saved minimized or maximized state does not make "Open Main Window" minimize or
// maximize, the panel's saved width leaves room for the page, and on a screen smaller than a
// page (here the headless 800 x 600 screen at scale factor 2: 400 x 300) the window still fits
// and every control of the page can be scrolled to. Closing into the tray says so once.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "gui/scan/custom_list.h"
#include "gui/scan/main_scan_page.h"
#include "gui/scan/progress_window.h"
#include "gui/shell/left_panel.h"
#include "gui/shell/main_window.h"
#include "gui/shell/right_panel.h"
#include "gui/shell/window_placement.h"
#include "gui/widgets/message_boxes.h"
#include "tests/gui/box_driver.h"

namespace vellora {

class WindowFitTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();

    void placementComesBackOntoTheScreens_data();
    void placementComesBackOntoTheScreens();
    void savedPlaceOffEveryScreenOpensOnThisOne();
    void openMainWindowNeitherMinimizesNorMaximizes_data();
    void openMainWindowNeitherMinimizesNorMaximizes();
    void everyControlOfTheScanPageCanBeReached();
    void sortedColumnShowsItsIndicatorAndScanStaysCentred();
    void firstCloseIntoTheTraySaysSoOnce();

  private:
    void WriteSettings(const std::function<void(SettingsData&)>& change);
    CMainWindow* Build(const QStringList& images = {});

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<AppData> m_data;
    std::unique_ptr<CMainWindow> m_window;
};

void WindowFitTest::init() {
    m_folder = std::make_unique<QTemporaryDir>();
    m_data = std::make_unique<AppData>();
    m_data->m_installDir = m_folder->path().toStdString() + "/";
}

void WindowFitTest::cleanup() {
    QTRY_COMPARE_WITH_TIMEOUT(CWindowProgressUnDelete::RunningWorkers(), 0, 20000);
    m_window.reset();
    m_data.reset();
    m_folder.reset();
}

void WindowFitTest::WriteSettings(const std::function<void(SettingsData&)>& change) {
    SettingsData settings;
    settings.m_installDir = m_data->m_installDir;
    settings.SetDefaultSettings();
    change(settings);
    QVERIFY(settings.SaveSettings());
}

CMainWindow* WindowFitTest::Build(const QStringList& images) {
    m_window = std::make_unique<CMainWindow>(*m_data, images);
    m_window->SetTrayPresence(TrayPresence::Present);
    if (!m_window->BuildMainWindow()) {
        return nullptr;
    }
    return m_window.get();
}

void WindowFitTest::placementComesBackOntoTheScreens_data() {
    QTest::addColumn<QRect>("saved");
    QTest::addColumn<QRect>("placed");
    // Two screens side by side, the right one smaller; a frame of 4 with a 30-pixel title.
    QTest::newRow("on the first screen") << QRect(100, 100, 700, 500) << QRect(100, 100, 700, 500);
    QTest::newRow("on the second screen") << QRect(1400, 50, 500, 400) << QRect(1400, 50, 500, 400);
    QTest::newRow("right of every screen: the primary one")
        << QRect(4000, 200, 700, 500) << QRect(1280 - 4 - 700, 200, 700, 500);
    QTest::newRow("above every screen") << QRect(100, -900, 700, 500) << QRect(100, 30, 700, 500);
    QTest::newRow("left of every screen: the primary one")
        << QRect(-3000, 100, 700, 500) << QRect(4, 100, 700, 500);
    QTest::newRow("half off the bottom: it can still be taken hold of")
        << QRect(100, 900, 700, 500) << QRect(100, 900, 700, 500);
    QTest::newRow("all but its top edge off the bottom")
        << QRect(100, 1050, 700, 500) << QRect(100, 1080 - 4 - 500, 700, 500);
    QTest::newRow("mostly off the left edge")
        << QRect(-650, 100, 700, 500) << QRect(4, 100, 700, 500);
    QTest::newRow("larger than its screen")
        << QRect(1300, 10, 1200, 1000) << QRect(1284, 30, 1024 - 8, 768 - 34);
}

void WindowFitTest::placementComesBackOntoTheScreens() {
    QFETCH(QRect, saved);
    QFETCH(QRect, placed);
    const QList<QRect> screens{QRect(0, 0, 1280, 1080), QRect(1280, 0, 1024, 768)};
    QCOMPARE(BoundToScreens(saved, screens, QMargins(4, 30, 4, 4)), placed);
}

void WindowFitTest::savedPlaceOffEveryScreenOpensOnThisOne() {
    // A monitor that stood right of this one has gone; the panel was dragged wide on it.
    WriteSettings([](SettingsData& settings) {
        settings.m_windowX = 3000;
        settings.m_windowY = 2000;
        settings.m_windowWidth = 1900;
        settings.m_windowHeight = 1000;
        settings.m_windowShowState = 1;
        settings.m_navPanelWidth = 1500;
    });
    QVERIFY(Build());
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    const QRect screen = m_window->screen()->availableGeometry();
    QVERIFY2(screen.contains(m_window->geometry()),
             qPrintable(QStringLiteral("%1,%2 %3x%4 (minimum %5x%6) on %7x%8")
                            .arg(m_window->x())
                            .arg(m_window->y())
                            .arg(m_window->width())
                            .arg(m_window->height())
                            .arg(m_window->minimumWidth())
                            .arg(m_window->minimumHeight())
                            .arg(screen.width())
                            .arg(screen.height())));
    // The panel leaves the page room beside it.
    QVERIFY2(m_window->LeftPanel()->width() <= m_window->width() - 200,
             qPrintable(QString::number(m_window->LeftPanel()->width())));
    QVERIFY(m_window->RightPanel()->width() >= 200);
}

void WindowFitTest::openMainWindowNeitherMinimizesNorMaximizes_data() {
    QTest::addColumn<int>("savedState");
    QTest::addColumn<bool>("protect");
    QTest::newRow("minimized") << 2 << false;
    QTest::newRow("maximized") << 3 << false;
    QTest::newRow("minimized, protected") << 2 << true;
}

void WindowFitTest::openMainWindowNeitherMinimizesNorMaximizes() {
    QFETCH(int, savedState);
    QFETCH(bool, protect);
    WriteSettings([&](SettingsData& settings) { settings.m_windowShowState = savedState; });
    QVERIFY(Build());
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    if (savedState == 3) {
        // The user made it normal since; "Open Main Window" leaves it so.
        m_window->showNormal();
        QTRY_VERIFY(!m_window->isMaximized());
    } else {
        QTRY_VERIFY(m_window->isMinimized());
    }
    m_data->m_protectWithPassword = protect ? 1 : 0;
    m_window->OpenMainWindow();
    QTRY_VERIFY(m_window->isVisible());
    QVERIFY(!m_window->isMinimized());
    QVERIFY(!m_window->isMaximized());
}

void WindowFitTest::everyControlOfTheScanPageCanBeReached() {
    QVERIFY(Build({QStringLiteral(VELLORA_FIXTURE_DIR "/ntfs.img")}));
    m_window->LeftPanel()->SelectPage(kPageScan);
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    const QRect screen = m_window->screen()->availableGeometry();
    // The window fits on the screen, frame aside, however small the screen.
    QVERIFY2(
        m_window->minimumWidth() <= screen.width() && m_window->minimumHeight() <= screen.height(),
        qPrintable(QStringLiteral("minimum %1x%2 on %3x%4")
                       .arg(m_window->minimumWidth())
                       .arg(m_window->minimumHeight())
                       .arg(screen.width())
                       .arg(screen.height())));
    m_window->setGeometry(screen);
    QTRY_COMPARE(m_window->size(), screen.size());

    CWindowRightPanel* panel = m_window->RightPanel();
    CWindowWiperEntries* page = m_window->ScanPage();
    QVERIFY(panel->width() < CWindowWiperEntries::kPreferredSize.width() ||
            panel->height() < CWindowWiperEntries::kPreferredSize.height());
    // The page keeps its size and scrolls.
    QVERIFY(page->width() >= CWindowWiperEntries::kPreferredSize.width());
    QVERIFY(page->height() >= CWindowWiperEntries::kPreferredSize.height());
    QVERIFY(panel->VerticalBar()->isVisible() || panel->HorizontalBar()->isVisible());

    const QList<QPair<QString, QWidget*>> controls{
        {"the disk list", page->DiskCombo()},
        {"Refresh disk list", page->RefreshButton()},
        {"Add disk image...", page->AddImageButton()},
        {"Scan", page->ScanButton()},
        {"the list", page->List()},
        {"Restore with original path", page->OriginalPathCheck()},
        {"Preview", page->PreviewButton()},
        {"Restore selected files", page->RestoreButton()},
    };
    const QRect view(
        QPoint(0, 0),
        QSize(panel->VerticalBar()->isVisible() ? panel->VerticalBar()->x() : panel->width(),
              panel->HorizontalBar()->isVisible() ? panel->HorizontalBar()->y() : panel->height()));
    QApplication::setActiveWindow(m_window.get());
    for (const auto& [name, control] : controls) {
        // Taking the focus (as Tab gives it) scrolls it into view.
        control->setEnabled(true);
        control->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), control);
        QRect shown(control->mapTo(panel, QPoint(0, 0)), control->size());
        shown.setHeight(std::min(shown.height(), view.height()));
        shown.setWidth(std::min(shown.width(), view.width()));
        QVERIFY2(view.contains(shown), qPrintable(name));
        // And it is on the screen, inside the window.
        const QRect global(control->mapToGlobal(QPoint(0, 0)), shown.size());
        QVERIFY2(screen.contains(global), qPrintable(name));
    }
}

void WindowFitTest::sortedColumnShowsItsIndicatorAndScanStaysCentred() {
    QVERIFY(Build({QStringLiteral(VELLORA_FIXTURE_DIR "/ntfs.img")}));
    m_window->LeftPanel()->SelectPage(kPageScan);
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    CWindowWiperEntries* page = m_window->ScanPage();
    QHeaderView* header = page->List()->horizontalHeader();
    QVERIFY(!header->isSortIndicatorShown());
    page->DiskCombo()->setCurrentIndex(page->DiskCombo()->count() - 1);
    emit page->DiskCombo()->activated(page->DiskCombo()->count() - 1);
    testing::OnNextBox<CMessageBox>([](CMessageBox* box) { box->OkButton()->click(); });
    QTest::mouseClick(page->ScanButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(page->ScanButton()->isEnabled(), 20000);
    page->List()->SortByColumn(FoundFilesModel::kSize, Qt::LeftButton);
    QVERIFY(header->isSortIndicatorShown());
    QCOMPARE(header->sortIndicatorSection(), int(FoundFilesModel::kSize));
    QCOMPARE(header->sortIndicatorOrder(),
             CCustomList::s_sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    page->List()->SortByColumn(FoundFilesModel::kSize, Qt::LeftButton);
    QCOMPARE(header->sortIndicatorOrder(),
             CCustomList::s_sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    // On the page at its smallest, every column is in view, and the sorted header shows its
    // whole text beside the arrow.
    page->List()->SortByColumn(FoundFilesModel::kChance, Qt::LeftButton);
    const int last = FoundFilesModel::kColumnCount - 1;
    QTRY_COMPARE(header->sectionViewportPosition(last) + header->sectionSize(last),
                 page->List()->viewport()->width());
    QVERIFY(header->sectionSize(FoundFilesModel::kChance) >=
            header->sectionSizeHint(FoundFilesModel::kChance));
    // A new scan lists the rows unsorted again: no indicator.
    testing::OnNextBox<CMessageBox>([](CMessageBox* box) { box->OkButton()->click(); });
    QTest::mouseClick(page->ScanButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(page->ScanButton()->isEnabled(), 20000);
    QVERIFY(!header->isSortIndicatorShown());

    // "Scan" stays in the middle of its frame at any width.
    for (int width : {m_window->minimumWidth(), 1000, 1250}) {
        m_window->resize(width, m_window->height());
        QTRY_COMPARE(m_window->width(), width);
        const QWidget* frame = page->ScanButton()->parentWidget();
        const int left = page->ScanButton()->x();
        const int right = frame->width() - page->ScanButton()->geometry().right() - 1;
        QVERIFY2(std::abs(left - right) <= 1,
                 qPrintable(QStringLiteral("%1: %2 | %3").arg(width).arg(left).arg(right)));
    }
}

void WindowFitTest::firstCloseIntoTheTraySaysSoOnce() {
    QVERIFY(Build());
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QSignalSpy hints(m_window.get(), &CMainWindow::TrayHintShown);
    m_window->close();
    QVERIFY(!m_window->isVisible());
    QCOMPARE(hints.size(), 1);
    QVERIFY(hints[0][0].toString().contains(QStringLiteral("tray")));
    m_window->OpenMainWindow();
    QVERIFY(m_window->isVisible());
    m_window->close();
    QVERIFY(!m_window->isVisible());
    QCOMPARE(hints.size(), 1);
}

}  // namespace vellora

int main(int argc, char** argv) {
    // The headless screen is 800 x 600; at scale factor 2 it is 400 x 300 to the program,
    // smaller than any of its pages.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    vellora::WindowFitTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_fit_test.moc"
