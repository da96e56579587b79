#pragma once
// The program's only top-level window: a toolbar along the top, the navigation panel on the
// left, a 3-pixel splitter bar, and the page container on the right that shows one page at a
// time. Pages are created once and only shown and hidden; the page table maps page ids to
// them, and pages built elsewhere take their place with SetPage.

#include <QMap>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QToolBar>
#include <QWidget>
#include <functional>

#include "core/catalogue/app_data.h"

class QToolButton;

namespace vellora {

class CSplitterBar;
class CWindowLeftPanel;
class CWindowRightPanel;
class CWindowWiperEntries;

inline constexpr const char* kProductName = "Vellora Rescue Tool Suite";

// Toolbar commands.
enum ToolbarCommand : int {
    kCommandTools = 2000,
    kCommandHelp = 2001,
    kCommandSpacer = 2002,
    kCommandLock = 2003,
    kCommandSave = 2005,
    kCommandExit = 2006,
};

// The window values the settings store keeps between runs; these are its defaults.
struct ShellGeometry {
    int m_windowX = 20;
    int m_windowY = 20;
    int m_windowWidth = 720;
    int m_windowHeight = 450;
    int m_windowShowState = 1;  // 0 hidden, 1 normal, 2 minimized, 3 maximized
    int m_navPanelWidth = 180;
};

// The flat toolbar with a 2-pixel etched line along its bottom edge.
class CShellToolBar : public QToolBar {
    Q_OBJECT
  public:
    explicit CShellToolBar(QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

class CMainWindow : public QWidget {
    Q_OBJECT
  public:
    enum { kToolbarId = 152 };

    // `imagePaths`: disk images offered in the main scan page's disk list from the start.
    CMainWindow(AppData& data, const QStringList& imagePaths, ShellGeometry geometry = {});
    ~CMainWindow() override;

    // Creates the toolbar, the pages, the navigation panel and the splitter bar, shows the
    // settings page, then places and shows the window. Returns false on failure.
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

    // Hooks for the settings page: asked before leaving a page or running a command; and the
    // store's save, run by "Save". Without them every switch passes and "Save" saves nothing.
    void SetConfirmDiscardSettings(std::function<bool()> confirm) {
        m_confirmDiscardSettings = std::move(confirm);
    }
    void SetSaveSettings(std::function<void()> save) { m_saveSettings = std::move(save); }

    void LockProgram();
    // Asks before abandoning a running scan or recovery, stops it and waits for its end, then
    // closes the window, which ends the program. Returns false when the user chose to stay.
    bool ExitApplication();

    CShellToolBar* ToolBar() const { return m_toolbar; }
    CSplitterBar* SplitterBar() const { return m_splitter; }
    CWindowLeftPanel* LeftPanel() const { return m_leftPanel; }
    CWindowRightPanel* RightPanel() const { return m_rightPanel; }
    CWindowWiperEntries* ScanPage() const { return m_scanPage; }
    int OpenCount() const { return m_openCount; }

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
    void OnCommand(int command);
    bool ConfirmDiscardSettings() const;
    bool Navigate(int pageId);  // false: refused
    void SplitterMoved(int distance);
    void Layout();
    void FitCurrentPage();
    void UpdateLimitsAndMinimum();

    AppData& m_appData;
    QStringList m_imagePaths;
    ShellGeometry m_geometry;
    CShellToolBar* m_toolbar = nullptr;
    QMap<int, QToolButton*> m_buttons;  // by command, the real buttons only
    QList<QToolButton*> m_positions;    // the seven buttons, spacers included, left to right
    CSplitterBar* m_splitter = nullptr;
    CWindowLeftPanel* m_leftPanel = nullptr;
    CWindowRightPanel* m_rightPanel = nullptr;
    CWindowWiperEntries* m_scanPage = nullptr;
    QMap<int, PageEntry> m_pages;
    int m_requestedPage = 0;
    int m_currentPage = 0;
    QSize m_currentMinimum{450, 450};
    int m_openCount = 0;
    bool m_exiting = false;
    std::function<bool()> m_confirmDiscardSettings;
    std::function<void()> m_saveSettings;
};

}  // namespace vellora
