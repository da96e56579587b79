#pragma once
// The program's only top-level window: a toolbar along the top, the navigation panel on the
// left, a 3-pixel splitter bar, and the page container on the right that shows one page at a
// time. Pages are created once and only shown and hidden; the page table maps page ids to
// them, and pages built elsewhere take their place with SetPage. The window also owns the tray
// icon and its menu: closing the window hides it into the tray, where the program lives on
// until "Exit"; with "Protect with password" on, a hidden window opens only with the password.
// The window composes: the toolbar (shell_toolbar.h), the tray icon (tray_icon.h), the placement
// on the screens (window_placement.h), the exit sequence (exit_sequence.cpp) and locking
// (program_lock.cpp) are in files of their own.

#include <QMap>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QWidget>
#include <functional>

#include "core/catalogue/app_data.h"
#include "gui/shell/shell_toolbar.h"

class QToolButton;

namespace vellora {

class CSplitterBar;
class CTrayIcon;
class CTrayMenu;
class CWindowLeftPanel;
class CWindowRightPanel;
class CWindowWiperEntries;

inline constexpr const char* kProductName = "Vellora Rescue Tool Suite";

// Whether a system tray is there to hide the window into. Most desktops offer one; a plain
// GNOME session does not, and the offscreen platform of the tests has none.
enum class TrayPresence { Detect, Present, Absent };

class CMainWindow : public QWidget {
    Q_OBJECT
  public:
    enum { kToolbarId = CShellToolBar::kToolbarId };

    // `imagePaths`: disk images offered in the main scan page's disk list from the start.
    CMainWindow(AppData& data, const QStringList& imagePaths);
    ~CMainWindow() override;

    // Loads the settings, creates the toolbar, the pages, the navigation panel, the splitter
    // bar, the tray menu and the tray icon, shows the settings page, then places the window
    // and shows it in its saved show state (hidden: only the tray icon). Returns false on
    // failure.
    bool BuildMainWindow();

    // Puts `page` into the page table under `pageId`, replacing what stood there; it becomes a
    // child of the page container. `minimum` is the page's minimum size.
    void SetPage(int pageId, QWidget* page, QSize minimum);
    QWidget* Page(int pageId) const;
    int CurrentPageId() const { return m_currentPage; }
    QSize CurrentMinimumSize() const { return m_currentMinimum; }

    // Shows `command`'s button pressed and releases the others.
    void PressOnly(int command);
    QToolButton* ToolButton(int position) const;

    // Replaces the question asked before leaving the settings page with unapplied changes
    // (the settings page's own by default); an empty function lets every switch pass.
    void SetConfirmDiscardSettings(std::function<bool()> confirm) {
        m_confirmDiscardSettings = std::move(confirm);
    }

    // Shows and activates the window, asking for the password first when it is locked.
    void OpenMainWindow();
    // Hides the window when "Protect with password" is on; otherwise says how to turn it on.
    void LockProgram();
    // Protected and hidden: opening it takes the password.
    bool IsLocked() const;
    // The exit sequence: asks before abandoning a running scan or recovery (the worker is
    // suspended while the question is open) and stops it, removes the tray icon, records the
    // window's placement, saves the settings, hides the window and emits Exited(). Returns
    // false when the user chose to stay.
    // With a worker running, the program ends as soon as the worker's thread has returned and
    // been joined, after this call has returned: Exited() tells when.
    bool ExitApplication();
    bool HasExited() const { return m_exited; }
    // SIGTERM: answers an open exit question with "Yes", else runs the exit sequence.
    void TerminateApplication();
    // The session manager's save request: records the placement and saves the settings; the
    // program goes on (a checkpoint is no logout).
    void CommitSessionData();

    // Where the window lives while hidden. Detect asks the desktop each time.
    void SetTrayPresence(TrayPresence presence) { m_trayPresence = presence; }
    // Started by the session's autostart: a locked program then stays in the tray; started by
    // the user, it asks for the password at once.
    void SetStartedBySession(bool bySession) { m_startedBySession = bySession; }
    bool HasTray() const;

    // A later copy of the program asks whether the window is visible ...
    bool IsShownToOtherCopy() const { return isVisible(); }
    // ... and to show it (restored when minimized, normal when hidden) or bring it forward.
    void ShowForOtherCopy();
    void BringToFront();
    // Disk images a later copy was started with: they join the scan page's disk list, which
    // opens; the first of them is chosen as the disk to scan.
    void AddImages(const QStringList& images);

    CShellToolBar* ToolBar() const { return m_toolbar; }
    CSplitterBar* SplitterBar() const { return m_splitter; }
    CWindowLeftPanel* LeftPanel() const { return m_leftPanel; }
    CWindowRightPanel* RightPanel() const { return m_rightPanel; }
    CWindowWiperEntries* ScanPage() const { return m_scanPage; }
    QSystemTrayIcon* TrayIcon() const;
    CTrayMenu* TrayMenu() const;
    int OpenCount() const { return m_openCount; }

  signals:
    // The exit sequence has run: the program ends.
    void Exited();
    // The tray has told the user, once a run, that the closed window lives on there.
    void TrayHintShown(const QString& text);

  protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    struct PageEntry {
        QPointer<QWidget> page;
        QSize minimum;
    };

    void CreateToolBar();
    void CreateTray();
    void OnCommand(int command);
    void OpenHelpPage(int pageId);
    bool ConfirmDiscardSettings() const;
    bool AskPassword();
    void ShowForOpen(int savedState);
    void RecordGeometry();
    void CloseOpenBoxes();
    void ShowWindowsHiddenByLock();
    void FinishExit();
    bool Navigate(int pageId);  // false: refused
    void SplitterMoved(int distance);
    void Layout();
    void FitCurrentPage();
    void UpdateLimitsAndMinimum();

    AppData& m_appData;
    QStringList m_imagePaths;
    CShellToolBar* m_toolbar = nullptr;
    CSplitterBar* m_splitter = nullptr;
    CWindowLeftPanel* m_leftPanel = nullptr;
    CWindowRightPanel* m_rightPanel = nullptr;
    CWindowWiperEntries* m_scanPage = nullptr;
    CTrayIcon* m_tray = nullptr;
    QMap<int, PageEntry> m_pages;
    int m_requestedPage = 0;
    int m_currentPage = 0;
    QSize m_currentMinimum{450, 450};
    int m_navPanelWidth = 180;  // as loaded; the splitter's lower limit for the whole run
    int m_openCount = 0;
    TrayPresence m_trayPresence = TrayPresence::Detect;
    bool m_exitRunning = false;  // the exit sequence is under way (or asking)
    bool m_exitAsking = false;   // its question is open
    bool m_startedBySession = false;
    bool m_terminateRequested = false;
    bool m_exited = false;
    bool m_everShown = false;
    std::function<bool()> m_confirmDiscardSettings;
    QList<QPointer<QWidget>> m_hiddenByLock;
};

}  // namespace vellora
