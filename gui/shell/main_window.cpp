#include "gui/shell/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPainter>
#include <QThread>
#include <QToolButton>

#include "gui/help/about_page.h"
#include "gui/help/help_page.h"
#include "gui/resources.h"
#include "gui/scan/main_scan_page.h"
#include "gui/scan/progress_window.h"
#include "gui/shell/left_panel.h"
#include "gui/shell/placeholder_page.h"
#include "gui/shell/right_panel.h"
#include "gui/shell/shell_events.h"
#include "gui/shell/splitter_bar.h"
#include "gui/update/update_check_page.h"
#include "gui/widgets/message_boxes.h"

namespace vellora {
namespace {

constexpr int kSplitterWidth = 3;

// The toolbar, left to right: picture, command and text; spacers have neither picture nor
// text.
struct ToolbarButton {
    int image;
    int command;
    const char* text;
};
constexpr ToolbarButton kToolbarButtons[] = {
    {res::IDB_TOOLS, kCommandTools, "Tools"}, {res::IDB_HELP, kCommandHelp, "Help"},
    {res::IDB_SPACER, kCommandSpacer, ""},    {res::IDB_LOCK, kCommandLock, "Lock"},
    {res::IDB_SPACER, kCommandSpacer, ""},    {res::IDB_SAVE, kCommandSave, "Save"},
    {res::IDB_EXIT, kCommandExit, "Exit"},
};

constexpr const char* kLockHint =
    "To lock the program, you need to turn on the 'Protect with password' option!";
constexpr const char* kSettingsSaved = "All settings have been saved.";

}  // namespace

CShellToolBar::CShellToolBar(QWidget* parent) : QToolBar(parent) {
    setObjectName(QString::number(CMainWindow::kToolbarId));
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setIconSize(res::kToolbarImageSize);
    // Room below the buttons for the etched line.
    setContentsMargins(2, 2, 2, 5);
}

void CShellToolBar::paintEvent(QPaintEvent* event) {
    QToolBar::paintEvent(event);
    // A 2-pixel etched line along the bottom edge.
    QPainter painter(this);
    const int bottom = height() - 1;
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(0, bottom - 3, width(), bottom - 3);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(0, bottom - 2, width(), bottom - 2);
}

CMainWindow::CMainWindow(AppData& data, const QStringList& imagePaths, ShellGeometry geometry)
    : QWidget(nullptr), m_appData(data), m_imagePaths(imagePaths), m_geometry(geometry) {
    setWindowTitle(QString::fromUtf8(kProductName));
    setWindowIcon(res::ResourceIcon(res::IDI_APPLICATION));
    setObjectName(QStringLiteral("VelloraRescueToolSuite"));
}

CMainWindow::~CMainWindow() = default;

void CMainWindow::CreateToolBar() {
    m_toolbar = new CShellToolBar(this);
    for (const auto& button : kToolbarButtons) {
        auto* action =
            m_toolbar->addAction(res::ResourceIcon(button.image), QString::fromUtf8(button.text));
        auto* widget = qobject_cast<QToolButton*>(m_toolbar->widgetForAction(action));
        widget->setObjectName(QString::number(button.command));
        m_positions.push_back(widget);
        if (button.command == kCommandSpacer) {
            // A gap the width of a button: no picture, no text, no command.
            action->setEnabled(false);
            continue;
        }
        action->setCheckable(button.command == kCommandTools || button.command == kCommandHelp ||
                             button.command == kCommandSave);
        m_buttons.insert(button.command, widget);
        const int command = button.command;
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
    }
    PressOnly(kCommandTools);
}

bool CMainWindow::BuildMainWindow() {
    CreateToolBar();
    m_rightPanel = new CWindowRightPanel(this);

    // Every page once, in this order; they are only shown and hidden later.
    SetPage(kPageAbout, new CWindowHelpAbout(nullptr), CWindowHelpAbout::kMinimumSize);
    SetPage(kPageSettings, new CPlaceholderPage(QStringLiteral("Settings"), nullptr), {480, 350});
    SetPage(kPageHelp, new CWindowHelp(nullptr), CWindowHelp::kMinimumSize);
    SetPage(kPageCheckUpdates, new CWindowHelpCheckUpdates(nullptr),
            CWindowHelpCheckUpdates::kPreferredSize);
    m_scanPage = new CWindowWiperEntries(m_appData, m_imagePaths, nullptr);
    SetPage(kPageScan, m_scanPage, CWindowWiperEntries::kPreferredSize);

    m_leftPanel = new CWindowLeftPanel(this, this);
    m_leftPanel->ShowView(NavigationView::Start);

    m_splitter = new CSplitterBar(QRect(m_geometry.m_navPanelWidth, 0, kSplitterWidth, 0),
                                  Qt::Vertical, this);
    Navigate(kPageSettings);
    // Images named when the program was started are there to be scanned: open their page.
    if (!m_imagePaths.isEmpty()) {
        m_leftPanel->SelectPage(kPageScan);
    }
    m_leftPanel->setFocus();

    setGeometry(m_geometry.m_windowX, m_geometry.m_windowY, m_geometry.m_windowWidth,
                m_geometry.m_windowHeight);
    UpdateLimitsAndMinimum();
    switch (m_geometry.m_windowShowState) {
        case 0:
            break;
        case 2:
            showMinimized();
            break;
        case 3:
            showMaximized();
            break;
        default:
            show();
            break;
    }
    ++m_openCount;
    return true;
}

void CMainWindow::SetPage(int pageId, QWidget* page, QSize minimum) {
    const auto old = m_pages.value(pageId);
    page->setParent(m_rightPanel);
    page->hide();
    m_pages.insert(pageId, {page, minimum});
    if (old.page != nullptr && old.page != page) {
        old.page->deleteLater();
    }
    if (pageId == m_currentPage) {
        m_currentMinimum = minimum;
        page->show();
        FitCurrentPage();
        UpdateLimitsAndMinimum();
    }
}

QWidget* CMainWindow::Page(int pageId) const {
    return m_pages.value(pageId).page;
}

QToolButton* CMainWindow::ToolButton(int position) const {
    return position >= 0 && position < m_positions.size() ? m_positions[position] : nullptr;
}

void CMainWindow::PressOnly(int command) {
    for (int released : {kCommandTools, kCommandHelp, kCommandSave, kCommandLock, kCommandExit}) {
        if (auto* button = m_buttons.value(released)) {
            button->setCheckable(true);
            button->setChecked(false);
        }
    }
    if (auto* button = m_buttons.value(command)) {
        button->setCheckable(true);
        button->setChecked(true);
    }
}

bool CMainWindow::ConfirmDiscardSettings() const {
    return !m_confirmDiscardSettings || m_confirmDiscardSettings();
}

void CMainWindow::OnCommand(int command) {
    switch (command) {
        case kCommandTools:
            if (ConfirmDiscardSettings()) {
                PressOnly(kCommandTools);
                m_leftPanel->ShowView(NavigationView::Tools);
            } else {
                // A refused command leaves the pressed button as it was.
                m_buttons.value(kCommandTools)->setChecked(m_leftPanel->CurrentView() != 1);
            }
            break;
        case kCommandHelp:
            if (ConfirmDiscardSettings()) {
                PressOnly(kCommandHelp);
                m_leftPanel->ShowView(NavigationView::Help);
            } else {
                m_buttons.value(kCommandHelp)->setChecked(m_leftPanel->CurrentView() == 1);
            }
            break;
        case kCommandLock:
            LockProgram();
            break;
        case kCommandSave:
            if (ConfirmDiscardSettings()) {
                PressOnly(kCommandSave);
                // Without a settings store there is nothing to save, and nothing to report.
                if (m_saveSettings) {
                    m_saveSettings();
                    ShowMessageBox(this, QString::fromUtf8(kProductName), QString(),
                                   QString::fromUtf8(kSettingsSaved), MessageIcon::Exclamation);
                }
            }
            m_buttons.value(kCommandSave)->setChecked(false);
            break;
        case kCommandExit:
            if (ConfirmDiscardSettings()) {
                ExitApplication();
            }
            break;
        default:
            break;
    }
}

void CMainWindow::LockProgram() {
    // "Protect with password" is off until the settings page can turn it on.
    ShowMessageBox(this, QString::fromUtf8(kProductName), QString(), QString::fromUtf8(kLockHint),
                   MessageIcon::Exclamation);
}

bool CMainWindow::ExitApplication() {
    const int active = m_appData.m_activeWorker.load();
    if (active == 1 || active == 2) {
        CWindowProgressUnDelete* progress = m_scanPage ? m_scanPage->ProgressWindow() : nullptr;
        if (progress != nullptr) {
            progress->SuspendWorker();
        }
        const bool leave =
            active == 1
                ? AskYesNo(this, QStringLiteral("Warning!"), QString(),
                           QStringLiteral(" Scanning is in progress. Do you really want to "
                                          "terminate Scan and exit?"),
                           MessageIcon::Question)
                : AskYesNo(this, QStringLiteral("Undelete"), QString(),
                           QStringLiteral("Undeleting in process. Do you really want to exit?"),
                           MessageIcon::Question);
        progress = m_scanPage ? m_scanPage->ProgressWindow() : nullptr;
        if (progress != nullptr) {
            progress->ResumeWorker();
        }
        if (!leave) {
            return false;
        }
        if (progress != nullptr) {
            progress->StopWorker();
        }
    }
    // The worker reads the catalogue and the page until its very end: wait for it, answering
    // whatever it still shows, before anything is torn down.
    while (CWindowProgressUnDelete::RunningWorkers() > 0 || m_appData.m_activeWorker.load() != 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    m_exiting = true;
    close();
    return true;
}

void CMainWindow::closeEvent(QCloseEvent* event) {
    // There is no tray to live on yet, so closing the window ends the program, through the
    // same questions as "Exit".
    if (m_exiting) {
        event->accept();
        return;
    }
    event->ignore();
    if (ConfirmDiscardSettings()) {
        ExitApplication();
    }
}

bool CMainWindow::event(QEvent* event) {
    if (event->type() == UM_NAVIGATE) {
        auto* navigate = static_cast<NavigateEvent*>(event);
        navigate->SetRefused(!Navigate(navigate->PageId()));
        return true;
    }
    if (event->type() == UM_SPLITTER_MOVED) {
        SplitterMoved(static_cast<SplitterMovedEvent*>(event)->Distance());
        return true;
    }
    return QWidget::event(event);
}

bool CMainWindow::Navigate(int pageId) {
    if (pageId == 0) {
        return false;
    }
    m_requestedPage = pageId;
    if (!ConfirmDiscardSettings()) {
        return false;
    }
    if (QWidget* current = Page(m_currentPage)) {
        current->hide();
    }
    if (m_pages.contains(m_requestedPage)) {
        const auto& entry = m_pages[m_requestedPage];
        entry.page->show();
        entry.page->update();
        m_currentMinimum = entry.minimum;
    }
    m_currentPage = m_requestedPage;
    Layout();
    FitCurrentPage();
    UpdateLimitsAndMinimum();
    return true;
}

void CMainWindow::SplitterMoved(int distance) {
    if (m_leftPanel == nullptr || m_rightPanel == nullptr) {
        return;
    }
    QRect nav = m_leftPanel->geometry();
    nav.setRight(nav.right() + distance);
    m_leftPanel->setGeometry(nav);
    QRect pages = m_rightPanel->geometry();
    pages.setLeft(pages.left() + distance);
    m_rightPanel->setGeometry(pages);
    FitCurrentPage();
    UpdateLimitsAndMinimum();
}

void CMainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Layout();
}

void CMainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The layout is skipped while the window is hidden; run it now that it is shown.
    Layout();
}

void CMainWindow::Layout() {
    if (m_toolbar == nullptr || m_splitter == nullptr || m_leftPanel == nullptr ||
        m_rightPanel == nullptr || !isVisible() || isMinimized()) {
        return;
    }
    const int clientWidth = width();
    const int toolbarHeight = m_toolbar->sizeHint().height();
    m_toolbar->setGeometry(0, 0, clientWidth, toolbarHeight);
    const int top = toolbarHeight;
    const int workHeight = std::max(0, height() - toolbarHeight);
    int x = m_splitter->x();
    if (x > clientWidth - 6) {
        x = clientWidth - 6;
    }
    m_leftPanel->setGeometry(0, top, std::max(0, x), workHeight);
    m_splitter->setGeometry(x, top, kSplitterWidth, workHeight);
    m_splitter->update();
    m_rightPanel->setGeometry(x + kSplitterWidth, top,
                              std::max(0, clientWidth - x - kSplitterWidth), workHeight);
    FitCurrentPage();
    UpdateLimitsAndMinimum();
}

void CMainWindow::FitCurrentPage() {
    if (QWidget* page = Page(m_currentPage); page != nullptr && m_rightPanel != nullptr) {
        page->setGeometry(m_rightPanel->rect());
    }
}

void CMainWindow::UpdateLimitsAndMinimum() {
    if (m_splitter == nullptr) {
        return;
    }
    // The bar's centre stays right of the panel's start-up width, and the page keeps its
    // minimum width.
    m_splitter->SetLimits(m_geometry.m_navPanelWidth,
                          std::max(5, width() - m_currentMinimum.width() - 3));
    const int navWidth = m_leftPanel != nullptr && m_leftPanel->width() > 0
                             ? m_leftPanel->width()
                             : m_geometry.m_navPanelWidth;
    const int toolbarHeight = m_toolbar != nullptr ? m_toolbar->sizeHint().height() : 0;
    setMinimumSize(m_currentMinimum.width() + navWidth + 12,
                   m_currentMinimum.height() + toolbarHeight);
}

}  // namespace vellora
