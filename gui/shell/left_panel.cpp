/*
 * Fills a tree with the pages of one view and turns each change of its current item into a page
 * request to the main window. ShowView rebuilds the items and selects one; the tree's signal then
 * reaches OnCurrentItemChanged, which sends the request and puts the old item back if it is
 * refused.
 */
#include "gui/shell/left_panel.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QSignalBlocker>
#include <QTreeWidget>

#include "gui/shell/shell_events.h"

namespace vellora {

CWindowLeftPanel::CWindowLeftPanel(QWidget* mainWindow, QWidget* parent)
    : QWidget(parent), m_mainWindow(mainWindow), m_tree(new QTreeWidget(this)) {
    m_tree->setObjectName(QString::number(kTreeId));
    m_tree->setHeaderHidden(true);
    m_tree->setColumnCount(1);
    m_tree->setRootIsDecorated(true);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setGeometry(rect());
    // The tree has no heading on screen; a screen reader still says what it is.
    m_tree->setAccessibleName(QStringLiteral("Navigation"));
    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            &CWindowLeftPanel::OnCurrentItemChanged);
    // Focus given to the panel lands in the tree, so the arrow keys work at once.
    setFocusProxy(m_tree);
}

void CWindowLeftPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_tree->setGeometry(rect());
}

void CWindowLeftPanel::AddItem(const QString& text, int pageId) {
    // The tree owns the item; m_items only borrows the pointer.
    auto* item = new QTreeWidgetItem(m_tree, QStringList{text});
    item->setData(0, Qt::UserRole, pageId);
    m_items.insert(pageId, item);
}

void CWindowLeftPanel::ShowView(NavigationView view) {
    {
        // Emptying the tree is no request to switch pages.
        const QSignalBlocker blocker(m_tree);
        m_tree->clear();
        // clear() has deleted the items, so the pointers kept here must go too.
        m_items.clear();
    }
    if (view == NavigationView::Help) {
        AddItem(QStringLiteral("About"), kPageAbout);
        AddItem(QStringLiteral("Help"), kPageHelp);
        AddItem(QStringLiteral("Check for updates"), kPageCheckUpdates);
        m_tree->setCurrentItem(m_items.value(kPageAbout));
    } else {
        AddItem(QStringLiteral("Settings"), kPageSettings);
        AddItem(QStringLiteral("Vellora Rescue Tool"), kPageScan);
        m_tree->setCurrentItem(m_items.value(kPageSettings));
        if (view == NavigationView::Tools) {
            SelectPage(kPageSettings);
        }
    }
    // Set last: while the selection above navigates, CurrentView() still reports the old view.
    m_currentView = static_cast<int>(view);
}

void CWindowLeftPanel::SelectPage(int pageId) {
    QTreeWidgetItem* item = m_items.value(pageId, nullptr);
    if (item == nullptr) {
        return;
    }
    m_tree->scrollToItem(item);
    m_tree->setCurrentItem(item);
}

void CWindowLeftPanel::OnCurrentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
    // With no current item the id is 0, which the main window refuses.
    const int pageId = current != nullptr ? current->data(0, Qt::UserRole).toInt() : 0;
    NavigateEvent navigate(pageId);
    // sendEvent returns only after the main window has handled the event, so Refused() already
    // holds its answer.
    QCoreApplication::sendEvent(m_mainWindow, &navigate);
    if (navigate.Refused() && previous != nullptr) {
        // Unblocked, going back would send a second request, for the old page.
        const QSignalBlocker blocker(m_tree);
        m_tree->setCurrentItem(previous);
    }
}

}  // namespace vellora
