#include "gui/shell/main_window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include "gui/help/about_page.h"
#include "gui/help/help_page.h"
#include "gui/resources.h"
#include "gui/scan/main_scan_page.h"
#include "gui/scan/progress_window.h"
#include "gui/settings/check_password.h"
#include "gui/settings/settings_page.h"
#include "gui/shell/left_panel.h"
#include "gui/shell/right_panel.h"
#include "gui/shell/shell_events.h"
#include "gui/shell/splitter_bar.h"
#include "gui/shell/window_placement.h"
#include "gui/shell/tray_menu.h"
#include "gui/help/update_check_page.h"
#include "gui/widgets/message_boxes.h"
#include "gui/widgets/qt_worker_host.h"
#include "gui/widgets/toolbar_extension.h"

namespace vellora {
namespace {

constexpr int kSplitterWidth = 3;
// The least width the panel leaves the page beside it when the window is narrow.
constexpr int kPageRoom = 200;
// The window manager's frame as assumed before the window has been shown.
constexpr QMargins kAssumedFrame(4, 30, 4, 4);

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
constexpr const char* kTrayHint =
    "The program keeps running here in the tray. Double-click its icon to open the window "
    "again; \"Exit\" in the icon's menu ends the program.";
constexpr int kTrayHintMs = 10000;
constexpr const char* kScanExitCaption = "Warning!";
constexpr const char* kScanExitQuestion =
    " Scanning is in progress. Do you really want to terminate Scan and exit?";
constexpr const char* kRecoveryExitCaption = "Undelete";
constexpr const char* kRecoveryExitQuestion = "Undeleting in process. Do you really want to exit?";

// Placement used when the settings hold none (a settings.dat that could not be read leaves
// every field zero).
constexpr int kDefaultX = 20;
constexpr int kDefaultY = 20;
constexpr int kDefaultWidth = 720;
constexpr int kDefaultHeight = 450;

// How a screen reader meets the toolbar. The toolkit calls every button that can show itself
// pressed a check box, but these are buttons: "Tools" and "Help" are pressed while their section
// is the one shown, "Lock" while the program is locked, and "Save" and "Exit" only while their
// command runs. The spacers are gaps, not buttons.
enum class ToolbarButtonKind { Section, Lock, Command, Spacer };

ToolbarButtonKind KindOf(int command) {
    switch (command) {
        case kCommandTools:
        case kCommandHelp:
            return ToolbarButtonKind::Section;
        case kCommandLock:
            return ToolbarButtonKind::Lock;
        case kCommandSpacer:
            return ToolbarButtonKind::Spacer;
        default:
            return ToolbarButtonKind::Command;
    }
}

class CToolbarButtonAccessible : public QAccessibleWidget {
  public:
    explicit CToolbarButtonAccessible(QToolButton* button)
        : QAccessibleWidget(button, QAccessible::Button) {}

    QAccessible::Role role() const override {
        return Kind() == ToolbarButtonKind::Spacer ? QAccessible::Separator : QAccessible::Button;
    }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) {
            const QString name = Button()->accessibleName();
            return name.isEmpty() ? Button()->text() : name;
        }
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        switch (Kind()) {
            case ToolbarButtonKind::Section:
            case ToolbarButtonKind::Lock:
                // A toggle button: pressed is its "checked".
                state.checkable = true;
                state.checked = Button()->isChecked();
                state.pressed = Button()->isDown();
                break;
            case ToolbarButtonKind::Command:
                // Shown pressed while its command runs ("Save" while its message is open).
                state.pressed = Button()->isDown() || Button()->isChecked();
                break;
            case ToolbarButtonKind::Spacer:
                break;
        }
        return state;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (Kind() != ToolbarButtonKind::Spacer && Button()->isEnabled()) {
            names << pressAction();
        }
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override {
        if (action == pressAction() && Kind() != ToolbarButtonKind::Spacer &&
            Button()->isEnabled()) {
            // As a click: the command may open a box, which must not run inside the screen
            // reader's request.
            Button()->animateClick();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

  private:
    QToolButton* Button() const { return static_cast<QToolButton*>(widget()); }
    // Asked each time: the interface may be made while the toolbar is still adding the
    // button, before the button carries its command.
    ToolbarButtonKind Kind() const { return KindOf(widget()->objectName().toInt()); }
};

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
    // The toolbar's own buttons; its extension button is a class of its own.
    if (className == QLatin1String("QToolButton") &&
        className == QLatin1String(object->metaObject()->className()) &&
        qobject_cast<CShellToolBar*>(widget->parentWidget()) != nullptr) {
        return new CToolbarButtonAccessible(static_cast<QToolButton*>(widget));
    }
    return nullptr;
}

}  // namespace

CShellToolBar::CShellToolBar(QWidget* parent) : QToolBar(parent) {
    setObjectName(QString::number(CMainWindow::kToolbarId));
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setIconSize(res::kToolbarImageSize);
    // Room below the buttons for the etched line.
    setContentsMargins(2, 2, 2, 5);
    NameToolbarExtension(this);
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
    for (const auto& button : kToolbarButtons) {
        auto* action =
            m_toolbar->addAction(res::ResourceIcon(button.image), QString::fromUtf8(button.text));
        auto* widget = qobject_cast<QToolButton*>(m_toolbar->widgetForAction(action));
        widget->setObjectName(QString::number(button.command));
        m_positions.push_back(widget);
        if (button.command == kCommandSpacer) {
            // A gap the width of a button: no picture, no text, no command. A screen reader
            // calls it what it is.
            action->setEnabled(false);
            widget->setAccessibleName(QStringLiteral("Separator"));
            continue;
        }
        action->setCheckable(button.command == kCommandTools || button.command == kCommandHelp ||
                             button.command == kCommandSave);
        m_buttons.insert(button.command, widget);
        const int command = button.command;
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
    }
    PressOnly(kCommandTools);

    // The toolbar without a mouse: its buttons are in the Tab chain (Space presses one), and
    // F1 opens the help page from anywhere in the window.
    for (QToolButton* button : std::as_const(m_buttons)) {
        button->setFocusPolicy(Qt::TabFocus);
    }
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
    // narrowest width.
    if (m_appData.m_windowWidth <= 0 || m_appData.m_windowHeight <= 0) {
        m_appData.m_windowX = kDefaultX;
        m_appData.m_windowY = kDefaultY;
        m_appData.m_windowWidth = kDefaultWidth;
        m_appData.m_windowHeight = kDefaultHeight;
        m_appData.m_windowShowState = 1;
    }
    m_appData.m_navPanelWidth = std::max(m_appData.m_navPanelWidth, kMinNavPanelWidth);
    // A place saved on other screens (a monitor since unplugged, a smaller display) comes back
    // onto these, and the panel leaves room for the page beside it.
    const QRect placed = BoundToScreens(QRect(m_appData.m_windowX, m_appData.m_windowY,
                                              m_appData.m_windowWidth, m_appData.m_windowHeight),
                                        AvailableScreens(), kAssumedFrame);
    m_appData.m_windowX = placed.x();
    m_appData.m_windowY = placed.y();
    m_appData.m_windowWidth = placed.width();
    m_appData.m_windowHeight = placed.height();
    m_appData.m_navPanelWidth = BoundPanelWidth(m_appData.m_navPanelWidth, kMinNavPanelWidth,
                                                placed.width(), kSplitterWidth + kPageRoom);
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
    ShowWithState(m_appData.m_windowShowState);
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
    m_trayMenu = new CTrayMenu(this);
    m_trayMenu->setObjectName(QStringLiteral("10"));
    m_trayMenu->SetLinks(ChooseLinks(static_cast<unsigned>(QDateTime::currentMSecsSinceEpoch()),
                                     static_cast<int>(TrayLinkList().size())));
    m_trayMenu->PrepareTrayMenu(TrayMenuDrawing::Program);
    connect(m_trayMenu, &CTrayMenu::Command, this, [this](int command) { OnCommand(command); });

    m_trayIcon = new QSystemTrayIcon(res::ResourceIcon(res::IDI_TRAY), this);
    m_trayIcon->setObjectName(QStringLiteral("150"));
    m_trayIcon->setToolTip(QStringLiteral("%1 \n").arg(QString::fromUtf8(kProductName)));
    // Where the desktop draws tray menus (a StatusNotifierItem host), the menu becomes a
    // description the desktop renders: it then takes the plain form. Elsewhere Qt shows the
    // popup itself, and the menu is opened, owner-drawn, from the icon's right click.
    m_trayIcon->setContextMenu(m_trayMenu);
    if (m_trayMenu->platformMenu() != nullptr) {
        m_trayMenu->PrepareTrayMenu(TrayMenuDrawing::Desktop);
    } else {
        m_trayIcon->setContextMenu(nullptr);
    }
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &CMainWindow::OnTrayActivated);
    // On X11 the icon docks into a tray that appears later too; elsewhere only an existing
    // tray can take it.
    if (QSystemTrayIcon::isSystemTrayAvailable() ||
        QGuiApplication::platformName() == QLatin1String("xcb")) {
        m_trayIcon->show();
    }
}

void CMainWindow::RemoveTray() {
    // "Exit" may come from the tray menu itself, from inside its own click: both go once
    // control is back in the event loop.
    if (m_trayIcon != nullptr) {
        m_trayIcon->hide();
        m_trayIcon->setContextMenu(nullptr);
        m_trayIcon->deleteLater();
        m_trayIcon = nullptr;
    }
    if (m_trayMenu != nullptr) {
        m_trayMenu->hide();
        m_trayMenu->deleteLater();
        m_trayMenu = nullptr;
    }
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

void CMainWindow::OnTrayActivated(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::DoubleClick:
            BringToFront();
            OpenMainWindow();
            break;
        case QSystemTrayIcon::Trigger:
            // A desktop that draws the menu itself reports a single click on the icon, and
            // no double click.
            if (m_trayMenu != nullptr && m_trayMenu->Drawing() == TrayMenuDrawing::Desktop) {
                BringToFront();
                OpenMainWindow();
            }
            break;
        case QSystemTrayIcon::Context:
            if (m_trayMenu != nullptr && m_trayMenu->Drawing() == TrayMenuDrawing::Program) {
                BringToFront();
                m_trayMenu->OpenTrayMenu(QCursor::pos());
            }
            break;
        default:
            break;
    }
}

// The show commands of the settings: 0 hidden, 2 minimized, 3 maximized, anything else normal.
void CMainWindow::ShowWithState(int showState) {
    switch (showState) {
        case 0:
            hide();
            break;
        case 2:
            showMinimized();
            break;
        case 3:
            showMaximized();
            break;
        default:
            showNormal();
            break;
    }
}

// "Open" shows the window as the user left it: never minimized (a minimized window comes back),
// a hidden one in the state it had when it went, a shown one just comes forward. A window that
// has never been on screen takes the saved state, maximized included.
void CMainWindow::ShowForOpen(int savedState) {
    Qt::WindowStates states = windowState() & ~Qt::WindowMinimized;
    if (!m_everShown && savedState == 3) {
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

bool CMainWindow::IsLocked() const {
    return !m_exited && m_appData.m_protectWithPassword != 0 && !isVisible();
}

void CMainWindow::ShowWindowsHiddenByLock() {
    for (const auto& widget : m_hiddenByLock) {
        if (widget) {
            widget->show();
        }
    }
    m_hiddenByLock.clear();
}

bool CMainWindow::AskPassword() {
    return CCheckPassword::AskPassword(m_appData);
}

void CMainWindow::OpenMainWindow() {
    ++m_openCount;
    const bool protectedProgram = m_appData.m_protectWithPassword != 0;
    if (protectedProgram && !isVisible()) {
        if (!AskPassword()) {
            m_appData.m_windowShowState = 0;
            return;
        }
        if (m_appData.m_windowShowState == 0) {
            m_appData.m_windowShowState = 1;
        }
    }
    // "Open" never hides: a saved hidden state shows the window normally.
    const int state = m_appData.m_windowShowState == 0 ? 1 : m_appData.m_windowShowState;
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
        case kTrayLockUnlock:
            LockProgram();
            // Pressed while the program is locked; the window coming back releases it.
            m_buttons.value(kCommandLock)->setChecked(IsLocked());
            break;
        case kCommandSave:
            if (ConfirmDiscardSettings()) {
                PressOnly(kCommandSave);
                m_appData.SaveSettings();
                m_appData.SaveFormsMarker();
                ShowMessageBox(this, QString::fromUtf8(kProductName), QString(),
                               QString::fromUtf8(kSettingsSaved), MessageIcon::Exclamation);
            }
            m_buttons.value(kCommandSave)->setChecked(false);
            // Saving changes no section: the one shown is pressed again.
            PressOnly(m_leftPanel->CurrentView() == static_cast<int>(NavigationView::Help)
                          ? kCommandHelp
                          : kCommandTools);
            break;
        case kCommandExit:
        case kTrayExit:
            m_buttons.value(kCommandExit)->setChecked(false);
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
            if (m_trayMenu != nullptr) {
                QDesktopServices::openUrl(QUrl(m_trayMenu->LinkAddress(command)));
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

void CMainWindow::LockProgram() {
    if (m_appData.m_protectWithPassword != 0) {
        // Every window of the program goes, not only this one: the progress window shows the
        // names being scanned or restored. They come back with the password.
        // The tray icon stays: it is how the program is opened again. On X11 Qt docks it as a
        // window of its own, which the window manager never sees; hidden, the tray host drops
        // it and does not take it back when it is shown again.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            const bool docked = widget->windowFlags().testFlag(Qt::BypassWindowManagerHint) ||
                                widget->objectName() == QLatin1String("QSystemTrayIconSys");
            if (widget != this && widget->isVisible() && !docked &&
                qobject_cast<QMenu*>(widget) == nullptr) {
                m_hiddenByLock.push_back(widget);
                widget->hide();
            }
        }
        hide();
        return;
    }
    ShowMessageBox(this, QString::fromUtf8(kProductName), QString(), QString::fromUtf8(kLockHint),
                   MessageIcon::Exclamation);
}

bool CMainWindow::ExitApplication() {
    // A second request while the first one asks its question (a signal, the session's end)
    // waits for that answer.
    if (m_exitRunning || m_exited) {
        return false;
    }
    m_exitRunning = true;
    m_terminateRequested = false;
    const int active = m_appData.m_activeWorker.load();
    if (active == 1 || active == 2) {
        QList<QPointer<CWindowProgressUnDelete>> progress;
        for (auto* window : findChildren<CWindowProgressUnDelete*>()) {
            progress.push_back(window);
        }
        // The question is answered against a frozen scan or recovery.
        for (const auto& window : progress) {
            if (window) {
                window->SuspendWorker();
            }
        }
        m_exitAsking = true;
        bool leave =
            active == 1 ? AskYesNo(this, QString::fromUtf8(kScanExitCaption), QString(),
                                   QString::fromUtf8(kScanExitQuestion), MessageIcon::Question)
                        : AskYesNo(this, QString::fromUtf8(kRecoveryExitCaption), QString(),
                                   QString::fromUtf8(kRecoveryExitQuestion), MessageIcon::Question);
        m_exitAsking = false;
        // SIGTERM while the question was open: the system is ending the program.
        leave = leave || m_terminateRequested;
        for (const auto& window : progress) {
            if (window) {
                window->ResumeWorker();
            }
        }
        if (!leave) {
            m_exitRunning = false;
            return false;
        }
        // Every box the worker still shows, or would show, is answered as "Cancel", and the
        // worker is told to stop.
        QtWorkerHost::SetAnswerBoxesAsCancel(true);
        CWindowProgressUnDelete::SetProgramEnding(true);
        for (const auto& window : progress) {
            if (window) {
                window->StopWorker();
            }
        }
        CloseOpenBoxes();
    }
    if (CWindowProgressUnDelete::RunningWorkers() > 0) {
        // The worker reads the catalogue and the page until its very end, and the pages go
        // with the window: the exit ends as soon as its thread has returned and been joined.
        // This is not waited for here, because this call may run inside the loop of a box just
        // closed (the tray's Exit, a signal), and that box's loop ends only once this call has
        // returned.
        CWindowProgressUnDelete::WhenWorkersEnded(this, [this] { FinishExit(); });
        return true;
    }
    FinishExit();
    return true;
}

void CMainWindow::TerminateApplication() {
    if (m_exitAsking) {
        // The exit question is open: the signal answers it.
        m_terminateRequested = true;
        CloseOpenBoxes();
        return;
    }
    ExitApplication();
}

void CMainWindow::CommitSessionData() {
    if (m_exited) {
        return;
    }
    RecordGeometry();
    m_appData.SaveSettings();
    m_appData.SaveFormsMarker();
}

void CMainWindow::CloseOpenBoxes() {
    // Rejecting is each box's "Cancel": "No" for a yes/no question, code 0 for the five-way one.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<CBoxBase*>(widget); box != nullptr && box->isVisible()) {
            box->reject();
        }
    }
}

void CMainWindow::FinishExit() {
    RemoveTray();
    RecordGeometry();
    m_appData.SaveSettings();
    m_appData.SaveFormsMarker();
    // No pause: the worker has already been joined, so there is nothing left to wait for.
    m_exited = true;
    m_exitRunning = false;
    QtWorkerHost::SetAnswerBoxesAsCancel(false);
    CWindowProgressUnDelete::SetProgramEnding(false);
    hide();
    emit Exited();
}

// The window's restored placement (its normal rectangle also while maximized or minimized),
// its show state (0 while hidden) and the splitter bar's position.
void CMainWindow::RecordGeometry() {
    QRect placement = normalGeometry();
    if (!placement.isValid()) {
        placement = geometry();
    }
    m_appData.m_windowX = placement.x();
    m_appData.m_windowY = placement.y();
    m_appData.m_windowWidth = placement.width();
    m_appData.m_windowHeight = placement.height();
    if (!isVisible()) {
        m_appData.m_windowShowState = 0;
    } else if (isMinimized()) {
        m_appData.m_windowShowState = 2;
    } else if (isMaximized()) {
        m_appData.m_windowShowState = 3;
    } else {
        m_appData.m_windowShowState = 1;
    }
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
        GiveTrayHint();
    } else {
        ExitApplication();
    }
}

void CMainWindow::GiveTrayHint() {
    // A window that vanishes on its close box looks like a program that ended: the first time
    // in a run, the tray says where it went.
    if (m_trayHintGiven || m_trayIcon == nullptr) {
        return;
    }
    m_trayHintGiven = true;
    const QString hint = QString::fromUtf8(kTrayHint);
    m_trayIcon->showMessage(QString::fromUtf8(kProductName), hint, QSystemTrayIcon::Information,
                            kTrayHintMs);
    emit TrayHintShown(hint);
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
    if (auto* lock = m_buttons.value(kCommandLock)) {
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
                                         AvailableScreens(), FrameMargins());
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
        const QRect placed = ClampToScreens(geometry(), AvailableScreens(), FrameMargins());
        if (placed != geometry()) {
            setGeometry(placed);
        }
    }
}

QList<QRect> CMainWindow::AvailableScreens() {
    QList<QRect> areas;
    if (const QScreen* primary = QGuiApplication::primaryScreen()) {
        areas << primary->availableGeometry();
    }
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen != QGuiApplication::primaryScreen()) {
            areas << screen->availableGeometry();
        }
    }
    return areas;
}

QMargins CMainWindow::FrameMargins() const {
    // What the window manager adds around the window; until it has framed the window (which it
    // does some time after the window is shown), room for a title bar and thin borders.
    if (isVisible() && frameGeometry() != geometry()) {
        const QRect outer = frameGeometry();
        const QRect inner = geometry();
        return QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                        outer.right() - inner.right(), outer.bottom() - inner.bottom());
    }
    return kAssumedFrame;
}

}  // namespace vellora
