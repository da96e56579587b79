#pragma once
// The navigation panel: a tree of pages on the left of the main window. Selecting an item
// asks the main window to show its page (UM_NAVIGATE); a refused switch keeps the old item.

#include <QHash>
#include <QWidget>

class QTreeWidget;
class QTreeWidgetItem;

namespace vellora {

// Page ids, the keys of the main window's page table.
enum PageId : int {
    kPageSettings = 354,
    kPageHelp = 385,
    kPageAbout = 388,
    kPageCheckUpdates = 389,
    kPageScan = 398,
};

// The trees the panel can show.
enum class NavigationView : int { Start = 0, Help = 1, Tools = 2 };

class CWindowLeftPanel : public QWidget {
    Q_OBJECT
  public:
    enum { kTreeId = 154 };

    // `mainWindow` receives UM_NAVIGATE.
    CWindowLeftPanel(QWidget* mainWindow, QWidget* parent);

    // Rebuilds the tree: "Settings" and "Vellora Rescue Tool" for the start and tools views,
    // "About", "Help" and "Check for updates" for the help view; selects the first item.
    void ShowView(NavigationView view);
    // Scrolls the page's item into view and selects it, which switches the page.
    void SelectPage(int pageId);

    // -1 until the first view is built.
    int CurrentView() const { return m_currentView; }
    QTreeWidget* Tree() const { return m_tree; }
    QTreeWidgetItem* ItemOf(int pageId) const { return m_items.value(pageId, nullptr); }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void OnCurrentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void AddItem(const QString& text, int pageId);

    QWidget* m_mainWindow;
    QTreeWidget* m_tree;
    QHash<int, QTreeWidgetItem*> m_items;
    int m_currentView = -1;
};

}  // namespace vellora
