#include "gui/shell/main_window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include "gui/help/about_page.h"
#include "gui/help/help_page.h"
#include "gui/help/update_check_page.h"
#include "gui/resources.h"
#include "gui/scan/main_scan_page.h"
#include "gui/settings/settings_page.h"
#include "gui/shell/left_panel.h"
#include "gui/shell/right_panel.h"
#include "gui/shell/shell_events.h"
#include "gui/shell/splitter_bar.h"
#include "gui/shell/tray_icon.h"
#include "gui/shell/tray_menu.h"
#include "gui/shell/window_placement.h"
#include "gui/widgets/message_boxes.h"
#include "gui/widgets/qt_worker_host.h"

namespace vellora {
namespace {

constexpr int kSplitterWidth = 3;
// The least width the panel leaves the page beside it when the window is narrow.
constexpr int kPageRoom = 200;

constexpr const char* kSettingsSaved = "All settings have been saved.";

constexpr auto kHidden = static_cast<std::int32_t>(WindowShowState::Hidden);
constexpr auto kNormal = static_cast<std::int32_t>(WindowShowState::Normal);

QAccessibleInterface* ShellAccessibleFactory(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) {
        return nullptr;
    }
    // The program's window is a frame to a screen reader, as a main window is, not a pane.
    if (className == QLatin1String(CMainWindow::staticMetaObject.className())) {
        return new QAccessibleWidget(widget, QAccessible::Window);
    }
    // The bar between the navigation panel and the page divides them; as the frame it draws it
    // would be a second, nameless frame inside the window.
    if (className == QLatin1String(CSplitterBar::staticMetaObject.className())) {
        return new QAccessibleWidget(widget, QAccessible::Separator);
    }
    return CShellToolBar::AccessibleButton(className, object);
}

}  // namespace

CMainWindow::CMainWindow(AppData& data, const QStringList& imagePaths)
    : QWidget(nullptr), m_appData(data), m_imagePaths(imagePaths) {
    // Before the window's first accessibility event, which asks for its interface.
    static const bool accessibleFactoryInstalled = [] {
        QAccessible::installFactory(&ShellAccessibleFactory);
        return true;
    }();
    Q_UNUSED(accessibleFactoryInstalled);
    setWindowTitle(QString::fromUtf8(kProductName));
    setWindowIcon(res::ResourceIcon(res::IDI_APPLICATION));
    setObjectName(QStringLiteral("VelloraRescueToolSuite"));
}

CMainWindow::~CMainWindow() {
    QtWorkerHost::SetLockedQuery({});
}

void CMainWindow::CreateToolBar() {
    m_toolbar = new CShellToolBar(this);
    m_toolbar->AddButtons([this](int command) { OnCommand(command); });
    PressOnly(kCommandTools);

    // The toolbar without a mouse: its buttons are in the Tab chain (Space presses one), and
    // F1 opens the help page from anywhere in the window.
    m_toolbar->TakeTabFocus();
    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this, [this] {
        // The help on what is on screen: the page's own topic, else the help's first one.
        QString topic;
        switch (m_currentPage) {
            case kPageScan:
                topic = QString::fromUtf8(help_text::kScanningTopic);
                break;
            case kPageSettings:
                topic = QString::fromUtf8(help_text::kSettingsTopic);
                break;
            case kPageHelp:
                return;  // already there
            default:
                topic = QString::fromUtf8(help_text::kHomeTopic);
                break;
        }
        if (!ConfirmDiscardSettings()) {
            return;
        }
        PressOnly(kCommandHelp);
        m_leftPanel->ShowView(NavigationView::Help);
        m_leftPanel->SelectPage(kPageHelp);
        if (auto* helpPage = qobject_cast<CWindowHelp*>(Page(kPageHelp))) {
            helpPage->OpenTopic(topic);
        }
    });
}

bool CMainWindow::BuildMainWindow() {
    if (m_appData.m_installDir.empty()) {
        m_appData.m_installDir = SettingsFolder();
    }
    if (!m_appData.m_showError) {
        m_appData.m_showError = [](const std::string& text) {
            ShowMessageBox(nullptr, QStringLiteral("Error"), QString(),
                           QString::fromStdString(text), MessageIcon::Exclamation);
        };
    }
    m_appData.LoadSettings();
    m_appData.LoadFormsMarker();
    // A settings file that could not be read leaves the placement at zero, which would be a
    // window of no size, hidden: it takes the default placement, shown, and the panel its
    // narrowest width. A place saved on other screens (a monitor since unplugged, a smaller
    // display) comes back onto these, and the panel leaves room for the page beside it.
    const QRect placed = PlaceSavedWindow(m_appData, kMinNavPanelWidth, kSplitterWidth + kPageRoom);
    m_navPanelWidth = m_appData.m_navPanelWidth;

    CreateToolBar();
    m_rightPanel = new CWindowRightPanel(this);

    // Every page once, in this order; they are only shown and hidden later.
    SetPage(kPageAbout, new CWindowHelpAbout(nullptr), CWindowHelpAbout::kMinimumSize);
    auto* settingsPage = new CWindowSettings(m_appData, nullptr);
    settingsPage->SetDialogOwner(this);
    SetPage(kPageSettings, settingsPage, CWindowSettings::kMinimumSize);
    if (!m_confirmDiscardSettings) {
        m_confirmDiscardSettings = [settingsPage] {
            return settingsPage->ConfirmDiscardSettings();
        };
    }
    SetPage(kPageHelp, new CWindowHelp(nullptr), CWindowHelp::kMinimumSize);
    SetPage(kPageCheckUpdates, new CWindowHelpCheckUpdates(nullptr),
            CWindowHelpCheckUpdates::kPreferredSize);
    m_scanPage = new CWindowWiperEntries(m_appData, m_imagePaths, nullptr);
    SetPage(kPageScan, m_scanPage, CWindowWiperEntries::kPreferredSize);

    m_leftPanel = new CWindowLeftPanel(this, this);
    m_leftPanel->ShowView(NavigationView::Start);

    m_splitter = new CSplitterBar(QRect(m_navPanelWidth, 0, kSplitterWidth, 0), Qt::Vertical, this);
    Navigate(kPageSettings);
    // Images named when the program was started are there to be scanned: open their page.
    if (!m_imagePaths.isEmpty()) {
        m_leftPanel->SelectPage(kPageScan);
    }
    m_leftPanel->setFocus();

    CreateTray();

    QtWorkerHost::SetLockedQuery([this] { return IsLocked(); });
    setGeometry(m_appData.m_windowX, m_appData.m_windowY, m_appData.m_windowWidth,
                m_appData.m_windowHeight);
    UpdateLimitsAndMinimum();
    if (size() != placed.size()) {
        // Grown to the first page's minimum: the growth stays on the screen.
        setGeometry(ClampToScreens(geometry(), AvailableScreens(), kAssumedFrame));
    }
    ShowWithState(*this, m_appData.m_windowShowState);
    ++m_openCount;
    // Without a tray a window saved hidden could never be reached again: it opens as the tray
    // would open it, asking for the password when the program is protected.
    if (!isVisible() && !HasTray()) {
        OpenMainWindow();
    } else if (IsLocked() && !m_startedBySession) {
        // Locked when it last ended and now started by hand: only a tray icon would look as
        // if nothing had started.
        OpenMainWindow();
    }
    return true;
}

void CMainWindow::CreateTray() {
    m_tray = new CTrayIcon(this);
    connect(m_tray, &CTrayIcon::Command, this, [this](int command) { OnCommand(command); });
    connect(m_tray, &CTrayIcon::BringToFrontRequested, this, &CMainWindow::BringToFront);
    connect(m_tray, &CTrayIcon::OpenRequested, this, &CMainWindow::OpenMainWindow);
    connect(m_tray, &CTrayIcon::HintShown, this, &CMainWindow::TrayHintShown);
    m_tray->Create();
}

QSystemTrayIcon* CMainWindow::TrayIcon() const {
    return m_tray != nullptr ? m_tray->Icon() : nullptr;
}

CTrayMenu* CMainWindow::TrayMenu() const {
    return m_tray != nullptr ? m_tray->Menu() : nullptr;
}

bool CMainWindow::HasTray() const {
    switch (m_trayPresence) {
        case TrayPresence::Present:
            return true;
        case TrayPresence::Absent:
            return false;
        case TrayPresence::Detect:
            break;
    }
    return QSystemTrayIcon::isSystemTrayAvailable();
}

// "Open" shows the window as the user left it: never minimized (a minimized window comes back),
// a hidden one in the state it had when it went, a shown one just comes forward. A window that
// has never been on screen takes the saved state, maximized included.
void CMainWindow::ShowForOpen(int savedState) {
    Qt::WindowStates states = windowState() & ~Qt::WindowMinimized;
    if (!m_everShown && savedState == static_cast<int>(WindowShowState::Maximized)) {
        states |= Qt::WindowMaximized;
    }
    if (states != windowState()) {
        setWindowState(states);
    }
    if (!isVisible()) {
        show();
    }
}

void CMainWindow::BringToFront() {
    if (isVisible()) {
        raise();
        activateWindow();
    }
}

void CMainWindow::ShowForOtherCopy() {
    // Only this copy knows whether it is locked, and only its own password dialog opens it: a
    // later copy (or anything else that writes to the socket) is never taken at its word. The
    // dialog opens once the request has been answered, so the caller is not kept waiting.
    if (!isVisible() && m_appData.m_protectWithPassword != 0) {
        QTimer::singleShot(0, this, [this] {
            if (!isVisible() && !m_exited) {
                OpenMainWindow();
            }
        });
        return;
    }
    if (!isVisible()) {
        showNormal();
    } else if (isMinimized()) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
    }
}

void CMainWindow::AddImages(const QStringList& images) {
    // Not from inside the socket's handler: adding may show a box.
    QTimer::singleShot(0, this, [this, images] {
        if (m_scanPage == nullptr || m_exited) {
            return;
        }
        m_scanPage->AddDiskImages(images);
        // As at a start with images: their page opens (leaving unapplied settings asks).
        if (m_leftPanel->CurrentView() == static_cast<int>(NavigationView::Help)) {
            PressOnly(kCommandTools);
            m_leftPanel->ShowView(NavigationView::Start);
        }
        m_leftPanel->SelectPage(kPageScan);
    });
}

void CMainWindow::OpenMainWindow() {
    ++m_openCount;
    const bool protectedProgram = m_appData.m_protectWithPassword != 0;
    if (protectedProgram && !isVisible()) {
        if (!AskPassword()) {
            m_appData.m_windowShowState = kHidden;
            return;
        }
        if (m_appData.m_windowShowState == kHidden) {
            m_appData.m_windowShowState = kNormal;
        }
    }
    // "Open" never hides: a saved hidden state shows the window normally.
    const int state =
        m_appData.m_windowShowState == kHidden ? kNormal : m_appData.m_windowShowState;
    ShowForOpen(state);
    raise();
    activateWindow();
    // The windows Lock hid come back over the main window.
    ShowWindowsHiddenByLock();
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
    return m_toolbar != nullptr ? m_toolbar->ButtonAt(position) : nullptr;
}

void CMainWindow::PressOnly(int command) {
    if (m_toolbar != nullptr) {
        m_toolbar->PressOnly(command);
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
                m_toolbar->Button(kCommandTools)
                    ->setChecked(m_leftPanel->CurrentView() !=
                                 static_cast<int>(NavigationView::Help));
            }
            break;
        case kCommandHelp:
            if (ConfirmDiscardSettings()) {
                PressOnly(kCommandHelp);
                m_leftPanel->ShowView(NavigationView::Help);
            } else {
                m_toolbar->Button(kCommandHelp)
                    ->setChecked(m_leftPanel->CurrentView() ==
                                 static_cast<int>(NavigationView::Help));
            }
            break;
        case kCommandLock:
        case kTrayLockUnlock:
            LockProgram();
            // Pressed while the program is locked; the window coming back releases it.
            m_toolbar->Button(kCommandLock)->setChecked(IsLocked());
            break;
        case kCommandSave:
            if (ConfirmDiscardSettings()) {
                PressOnly(kCommandSave);
                m_appData.SaveSettings();
                m_appData.SaveFormsMarker();
                ShowMessageBox(this, QString::fromUtf8(kProductName), QString(),
                               QString::fromUtf8(kSettingsSaved), MessageIcon::Exclamation);
            }
            m_toolbar->Button(kCommandSave)->setChecked(false);
            // Saving changes no section: the one shown is pressed again.
            PressOnly(m_leftPanel->CurrentView() == static_cast<int>(NavigationView::Help)
                          ? kCommandHelp
                          : kCommandTools);
            break;
        case kCommandExit:
        case kTrayExit:
            m_toolbar->Button(kCommandExit)->setChecked(false);
            if (ConfirmDiscardSettings()) {
                ExitApplication();
            }
            break;
        case kTrayOpenMainWindow:
            OpenMainWindow();
            break;
        case kTrayAbout:
            OpenHelpPage(kPageAbout);
            break;
        case kTrayHelp:
            OpenHelpPage(kPageHelp);
            break;
        case kTrayCheckUpdates:
            OpenHelpPage(kPageCheckUpdates);
            break;
        case kTrayFirstLink:
        case kTraySecondLink:
            if (TrayMenu() != nullptr) {
                QDesktopServices::openUrl(QUrl(TrayMenu()->LinkAddress(command)));
            }
            break;
        default:
            break;
    }
}

void CMainWindow::OpenHelpPage(int pageId) {
    if (!ConfirmDiscardSettings()) {
        return;
    }
    OpenMainWindow();
    PressOnly(kCommandHelp);
    m_leftPanel->ShowView(NavigationView::Help);
    m_leftPanel->SelectPage(pageId);
}

// The window's placement, its show state and the splitter bar's position.
void CMainWindow::RecordGeometry() {
    RecordPlacement(*this, m_appData);
    if (m_splitter != nullptr) {
        m_appData.m_navPanelWidth = m_splitter->x();
    }
}

void CMainWindow::closeEvent(QCloseEvent* event) {
    if (m_exited) {
        event->accept();
        return;
    }
    // Closing hides the window into the tray; the program lives on there until "Exit".
    // Without a tray a hidden window could not be reached again, so closing ends the program.
    event->ignore();
    if (!ConfirmDiscardSettings()) {
        return;
    }
    if (HasTray()) {
        hide();
        if (m_tray != nullptr) {
            m_tray->GiveHint();
        }
    } else {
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
    m_everShown = true;
    // A window on the screen is not locked.
    if (auto* lock = m_toolbar != nullptr ? m_toolbar->Button(kCommandLock) : nullptr) {
        lock->setChecked(false);
    }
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
        // The page fills the container, or scrolls in it when the screen leaves less room
        // than the page's minimum.
        m_rightPanel->FitPage(page, m_currentMinimum);
    }
}

void CMainWindow::UpdateLimitsAndMinimum() {
    if (m_splitter == nullptr) {
        return;
    }
    // The bar's centre stays right of the panel's start-up width, and the page keeps its
    // minimum width.
    m_splitter->SetLimits(m_navPanelWidth, std::max(5, width() - m_currentMinimum.width() - 3));
    const int navWidth =
        m_leftPanel != nullptr && m_leftPanel->width() > 0 ? m_leftPanel->width() : m_navPanelWidth;
    const int toolbarHeight = m_toolbar != nullptr ? m_toolbar->sizeHint().height() : 0;
    QSize minimum(m_currentMinimum.width() + navWidth + 12,
                  m_currentMinimum.height() + toolbarHeight);
    // Never larger than the screen leaves room for: on a small screen, or at a large scale
    // factor, the window still fits and the page scrolls inside it. A page that scrolls one
    // way gets the room of that scroll bar the other way, so that it need not scroll twice.
    const QSize room = BoundSizeToScreen(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), geometry(),
                                         AvailableScreens(), FrameMarginsOf(*this));
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    if (minimum.height() > room.height()) {
        minimum.rwidth() += bar;
    }
    if (minimum.width() > room.width()) {
        minimum.rheight() += bar;
    }
    const QSize before = size();
    setMinimumSize(minimum.boundedTo(room));
    if (isVisible() && size() != before) {
        // Grown to the page's minimum: the growth stays on the screen.
        const QRect placed = ClampToScreens(geometry(), AvailableScreens(), FrameMarginsOf(*this));
        if (placed != geometry()) {
            setGeometry(placed);
        }
    }
}

}  // namespace vellora
