#pragma once
// The tray icon's popup menu. Where the program draws the popup itself it is owner-drawn: a
// header with the product name, a coloured band with the maker's name down the left side,
// small pictures beside the commands and two links to the maker's other products, picked at
// random once per run. Where the desktop draws tray menus (a StatusNotifierItem host renders
// them from a description), the same items and commands come as a plain menu.

#include <QMenu>
#include <QString>
#include <vector>

namespace vellora {

// Commands of the tray menu; the main window handles them.
enum TrayCommand : int {
    kTrayFirstLink = 81,
    kTraySecondLink = 82,
    kTrayLockUnlock = 64,
    kTrayAbout = 300,
    kTrayHelp = 301,
    kTrayExit = 303,
    kTrayOpenMainWindow = 306,
    kTrayCheckUpdates = 308,
};

// Who draws the popup.
enum class TrayMenuDrawing { Program, Desktop };

// One record per menu item, in the menu's order.
struct TrayMenuItem {
    bool isHeader = false;
    QString text;
    bool hasIcon = false;
    int iconBitmap = 0;  // picture resource, 20 x 20
    bool isSeparator = false;
    bool isLink = false;
};

// One of the maker's other products.
struct TrayLink {
    const char* name;
    const char* address;
};

// The maker's other products, in a fixed order; at least two.
const std::vector<TrayLink>& TrayLinkList();

// Two different indices below `count` (at least 2): the first from the generator seeded with
// `seed`, the second drawn again until it differs.
struct ChosenLinks {
    int first = 0;
    int second = 1;
};
ChosenLinks ChooseLinks(unsigned seed, int count);

class CTrayMenu : public QMenu {
    Q_OBJECT
  public:
    // Drawing constants, in pixels.
    static constexpr int kBandWidth = 25;
    static constexpr int kIconCellWidth = 20;
    static constexpr int kIconGap = 5;
    static constexpr int kMinTextWidth = 100;
    static constexpr int kItemHeight = 20;
    static constexpr int kHeaderHeight = 25;
    static constexpr int kSeparatorHeight = 6;
    static constexpr int kBandTop = 25;
    static constexpr int kBandBottom = 215;

    explicit CTrayMenu(QWidget* parent = nullptr);
    ~CTrayMenu() override;

    // Picks the two link items' products for this run.
    void SetLinks(ChosenLinks links);
    ChosenLinks Links() const { return m_links; }

    // Builds the items and their records: owner-drawn with the header first where the program
    // draws the popup, a plain menu without header and pictures where the desktop does.
    void PrepareTrayMenu(TrayMenuDrawing drawing);
    TrayMenuDrawing Drawing() const { return m_drawing; }

    // Writes the two links' names into their items and opens the menu with its bottom-left
    // corner at `cursor`.
    void OpenTrayMenu(QPoint cursor);

    // The item of `command`; the header is never returned.
    QAction* CommandAction(int command) const;
    const std::vector<TrayMenuItem>& Items() const { return m_items; }
    // The web address behind a link command (81 or 82).
    QString LinkAddress(int command) const;

  signals:
    // An item was chosen.
    void Command(int command);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void RefreshLinkTexts();
    void PaintItem(QPainter& painter, const TrayMenuItem& item, QAction* action);
    void PaintBand(QPainter& painter, const QRect& item);

    TrayMenuDrawing m_drawing = TrayMenuDrawing::Program;
    ChosenLinks m_links;
    std::vector<TrayMenuItem> m_items;  // one per action, in order
    QStyle* m_style = nullptr;          // the owner-drawn measures; owned by this menu
};

}  // namespace vellora
