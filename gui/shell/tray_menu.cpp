/*
 * Builds the tray icon's popup menu and paints it by hand where the program draws it.
 * PrepareTrayMenu turns one table of entries into Qt actions and a parallel list of row records,
 * joined only by index, so both must grow in the same order. SetLinks picks the two advertised
 * links, and RefreshLinkTexts writes their names into both lists. A private style sizes the rows,
 * paintEvent walks them and hands each to PaintItem, and a click leaves as the Command signal. In
 * the desktop-drawn form the header, pictures and private style are left out.
 */
#include "gui/shell/tray_menu.h"

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>
#include <algorithm>
#include <random>

#include "gui/resources.h"
#include "gui/widgets/readable_colour.h"

namespace vellora {
namespace {

constexpr const char* kProductName = "Vellora Rescue Tool Suite";
constexpr const char* kBandText = "  Tarnwick";
constexpr int kBandFontPixels = 18;

const QColor kGradientDark(30, 30, 136);
const QColor kGradientLight(129, 129, 255);
const QColor kLinkColour(0, 0, 255);

// The frame around the whole popup.
constexpr int kPanelWidth = 1;
// Room after the text, so that the longest text ends inside the item rather than on its edge.
constexpr int kTextEndRoom = 12;

// The items before the header is put in front: command (0 for a separator) and text. The two
// link items get their products' names once the links are chosen.
struct MenuEntry {
    int command;
    const char* text;
};
constexpr MenuEntry kMenuEntries[] = {
    {kTrayFirstLink, ""},
    {0, ""},
    {kTrayOpenMainWindow, "Open Main Window"},
    {0, ""},
    {kTrayLockUnlock, "Lock/Unlock"},
    {0, ""},
    {kTrayAbout, "About"},
    {kTrayHelp, "Help"},
    {kTrayCheckUpdates, "Check the latest version"},
    {0, ""},
    {kTrayExit, "Exit"},
    {0, ""},
    {kTraySecondLink, ""},
};

// Pictures by command.
int PictureOf(int command) {
    // Zero means no picture: PrepareTrayMenu turns it into hasIcon being false, and the row's
    // highlight then starts further left.
    switch (command) {
        case kTrayOpenMainWindow:
            return res::IDB_MENU_OPEN;
        case kTrayLockUnlock:
            return res::IDB_MENU_LOCK;
        case kTrayAbout:
            return res::IDB_MENU_ABOUT;
        case kTrayHelp:
            return res::IDB_MENU_HELP;
        case kTrayCheckUpdates:
            return res::IDB_MENU_UPDATE;
        case kTrayExit:
            return res::IDB_MENU_EXIT;
        default:
            return 0;
    }
}

// The owner-drawn menu's measures: no margins, a one-pixel panel, and each item as tall as
// its kind (header, separator, command) and as wide as the band, the picture cell and its
// text need. A disabled item (the header) is never highlighted.
class TrayMenuStyle : public QProxyStyle {
  public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        switch (metric) {
            // PaintBand takes (kPanelWidth, kPanelWidth) as the top-left corner of the first item.
            // That holds only while these margins stay zero and the panel width is the one offset.
            case PM_MenuHMargin:
            case PM_MenuVMargin:
            case PM_MenuDesktopFrameWidth:
            case PM_MenuTearoffHeight:
                return 0;
            case PM_MenuPanelWidth:
                return kPanelWidth;
            default:
                return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        switch (hint) {
            // The first hint keeps a disabled row from becoming the active action. The other two
            // make the menu close at once when a row is chosen, with no blink or fade.
            case SH_Menu_AllowActiveAndDisabled:
            case SH_Menu_FlashTriggeredItem:
            case SH_Menu_FadeOutOnHide:
                return 0;
            default:
                return QProxyStyle::styleHint(hint, option, widget, returnData);
        }
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override {
        // The popup's size is taken as QMenu added it up from the rows, so the base style cannot
        // add room of its own around them.
        if (type == CT_Menu) {
            return size;
        }
        if (type != CT_MenuItem) {
            return QProxyStyle::sizeFromContents(type, option, size, widget);
        }
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (item == nullptr) {
            return size;
        }
        const int textWidth = item->fontMetrics.horizontalAdvance(item->text);
        // The sum reserves the same columns PaintItem leaves on the left, and kMinTextWidth keeps
        // short texts from making a narrow menu. A text of 180 pixels counts as 180 when that
        // exceeds the minimum, and kTextEndRoom then adds 12.
        const int width = CTrayMenu::kIconCellWidth + CTrayMenu::kBandWidth +
                          std::max(CTrayMenu::kMinTextWidth, textWidth) + kTextEndRoom;
        if (item->menuItemType == QStyleOptionMenuItem::Separator) {
            return {width, CTrayMenu::kSeparatorHeight};
        }
        // The header is the one item without text.
        return {width, item->text.isEmpty() ? CTrayMenu::kHeaderHeight : CTrayMenu::kItemHeight};
    }
};

}  // namespace

// The indices in ChosenLinks count along this list, so its order and size matter to SetLinks and
// LinkAddress. It is built on the first call and lives until the program ends, so references to it
// stay valid.
const std::vector<TrayLink>& TrayLinkList() {
    static const std::vector<TrayLink> links{
        {"Dorvane", "http://www.tarnwick.example/dorvane/"},
        {"Tarnwick Disk Imager", "http://www.tarnwick.example/disk-imager/"},
        {"Tarnwick Partition Doctor", "http://www.tarnwick.example/partition-doctor/"},
        {"Tarnwick Photo Rescue", "http://www.tarnwick.example/photo-rescue/"},
        {"Tarnwick File Shredder", "http://www.tarnwick.example/file-shredder/"},
    };
    return links;
}

// Draws two different indices from 0 to count - 1; the same seed gives the same pair. With seed 1
// and count 5 the generator yields 48271 and then 182605794, whose remainders by 5 are 1 and 4, so
// the result is {1, 4}.
ChosenLinks ChooseLinks(unsigned seed, int count) {
    // Below two entries no different pair exists: a count of 1 would keep the loop below running
    // forever, and a count of 0 would divide by zero.
    if (count < 2) {
        return {0, 0};
    }
    std::minstd_rand random(seed);
    ChosenLinks links;
    links.first = static_cast<int>(random() % static_cast<unsigned>(count));
    // Draws again until the second index differs, so that the menu does not offer one product
    // twice.
    do {
        links.second = static_cast<int>(random() % static_cast<unsigned>(count));
    } while (links.second == links.first);
    return links;
}

CTrayMenu::CTrayMenu(QWidget* parent) : QMenu(parent) {
    // Qt would otherwise hide separators that follow one another or stand at an edge; here each
    // keeps its own row.
    setSeparatorsCollapsible(false);
    connect(this, &QMenu::triggered, this, [this](QAction* action) {
        const int command = action->data().toInt();
        // An action without data, such as a separator, reads as 0, which is no command, so nothing
        // is emitted for it.
        if (command != 0) {
            emit Command(command);
        }
    });
}

CTrayMenu::~CTrayMenu() {
    // The style outlives every use the menu makes of it.
    setStyle(nullptr);
    // QWidget::setStyle does not take ownership, so the menu must delete the style itself.
    // Deleting null is harmless when the owner-drawn form was never prepared.
    delete m_style;
}

// May be called before PrepareTrayMenu: with no rows yet the refresh does nothing, and the stored
// choice is applied once the rows exist.
void CTrayMenu::SetLinks(ChosenLinks links) {
    m_links = links;
    RefreshLinkTexts();
}

// Rebuilds the whole menu and may be called again to change form, as the tray icon does when the
// desktop turns out to draw the menu. Clearing the actions and the records together keeps their
// indices in step. The owner-drawn form has 14 rows, the desktop form 13, since it has no header.
void CTrayMenu::PrepareTrayMenu(TrayMenuDrawing drawing) {
    m_drawing = drawing;
    clear();
    m_items.clear();
    const bool ownerDrawn = drawing == TrayMenuDrawing::Program;
    if (ownerDrawn) {
        // Made once and kept across later calls, even while the desktop form is in use; the
        // destructor frees it.
        if (m_style == nullptr) {
            m_style = new TrayMenuStyle;
        }
        setStyle(m_style);
        // The header: disabled, so it can neither be chosen nor highlighted; it keeps the
        // first item's command.
        TrayMenuItem header;
        header.isHeader = true;
        QAction* action = addAction(QString());
        action->setData(int(kTrayFirstLink));
        action->setEnabled(false);
        m_items.push_back(header);
    } else {
        setStyle(nullptr);
    }
    for (const auto& entry : kMenuEntries) {
        TrayMenuItem item;
        item.text = QString::fromUtf8(entry.text);
        QAction* action = nullptr;
        if (entry.command == 0) {
            item.isSeparator = true;
            action = addSeparator();
        } else {
            item.isLink = entry.command == kTrayFirstLink || entry.command == kTraySecondLink;
            if (ownerDrawn) {
                item.iconBitmap = PictureOf(entry.command);
                item.hasIcon = item.iconBitmap != 0;
            }
            action = addAction(item.text);
            action->setData(entry.command);
        }
        m_items.push_back(item);
        Q_UNUSED(action);
    }
    // The link rows were added with empty texts. The style gives a row without text the header's
    // height, so the names must be in place before the menu is measured.
    RefreshLinkTexts();
}

void CTrayMenu::RefreshLinkTexts() {
    const auto& links = TrayLinkList();
    const auto actionList = actions();
    // Stops at the shorter of the two lists, so a row missing from either one is never indexed.
    for (int i = 0; i < static_cast<int>(m_items.size()) && i < actionList.size(); ++i) {
        if (!m_items[i].isLink) {
            continue;
        }
        const int command = actionList[i]->data().toInt();
        // An index outside the link list leaves the row's text as it was.
        const int index = command == kTrayFirstLink ? m_links.first : m_links.second;
        if (index < 0 || index >= static_cast<int>(links.size())) {
            continue;
        }
        m_items[i].text = QString::fromUtf8(links[index].name);
        actionList[i]->setText(m_items[i].text);
    }
}

void CTrayMenu::OpenTrayMenu(QPoint cursor) {
    // The names come first because they affect the size measured next, and the height decides
    // where the popup goes. With the cursor at (500, 700) and a height of 250 it opens at (500,
    // 450).
    RefreshLinkTexts();
    // The menu opens upwards and to the right of the cursor: its bottom-left corner there.
    const QSize size = sizeHint();
    popup(QPoint(cursor.x(), cursor.y() - size.height()));
}

// Finds a row's action by its command, or returns null when there is none. The header carries the
// first link's command too and stands before it, so it has to be passed over for the real link to
// be found.
QAction* CTrayMenu::CommandAction(int command) const {
    const auto actionList = actions();
    for (int i = 0; i < actionList.size(); ++i) {
        const bool header = i < static_cast<int>(m_items.size()) && m_items[i].isHeader;
        if (!header && actionList[i]->data().toInt() == command) {
            return actionList[i];
        }
    }
    return nullptr;
}

QString CTrayMenu::LinkAddress(int command) const {
    const auto& links = TrayLinkList();
    // Any command other than the two links gives -1, which the range check below turns into an
    // empty address.
    const int index = command == kTrayFirstLink    ? m_links.first
                      : command == kTraySecondLink ? m_links.second
                                                   : -1;
    if (index < 0 || index >= static_cast<int>(links.size())) {
        return {};
    }
    return QString::fromUtf8(links[index].address);
}

void CTrayMenu::paintEvent(QPaintEvent* event) {
    if (m_drawing != TrayMenuDrawing::Program) {
        QMenu::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    const auto actionList = actions();
    for (int i = 0; i < actionList.size() && i < static_cast<int>(m_items.size()); ++i) {
        const QRect item = actionGeometry(actionList[i]);
        // Rows without a visible area, or outside the part that needs repainting, are skipped.
        if (item.isEmpty() || !event->rect().intersects(item)) {
            continue;
        }
        painter.save();
        // PaintBand fills the whole band for every row it touches; the clip keeps only this row's
        // slice, so the slices join into one unbroken gradient and name.
        painter.setClipRect(item);
        PaintItem(painter, m_items[i], actionList[i]);
        painter.restore();
    }
    // The outer frame goes on last, over the rows. A one-pixel outline reaches one pixel beyond
    // the rectangle's width and height, hence the -1: a menu 200 wide is outlined on columns 0 to
    // 199.
    painter.setPen(palette().color(QPalette::Dark));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// The band runs down the left side below the header, from y 25 to 215 of the menu's items,
// with the maker's name reading upwards from its bottom. Each item paints the part of it that
// falls inside the item.
void CTrayMenu::PaintBand(QPainter& painter, const QRect& item) {
    const QPoint origin(kPanelWidth, kPanelWidth);
    const QRect band(origin.x(), origin.y() + kBandTop, kBandWidth, kBandBottom - kBandTop);
    if (!band.intersects(item)) {
        return;
    }
    QLinearGradient gradient(band.topLeft(), band.bottomLeft());
    gradient.setColorAt(0, kGradientDark);
    gradient.setColorAt(1, kGradientLight);
    painter.fillRect(band, gradient);

    QFont font(QStringLiteral("Tahoma"));
    font.setItalic(true);
    // The band's name in the same 18-pixel size as the rest of the menu's lettering.
    font.setPixelSize(kBandFontPixels);
    painter.save();
    painter.setFont(font);
    painter.setPen(Qt::white);
    // After the turn, the text's x axis runs up the band and its y axis runs to the right, so the
    // text rectangle swaps height and width. QRect::bottom() is the last row inside, so the + 1
    // puts the origin on the band's lower edge: top 26 and height 190 give 215, then 216.
    painter.translate(band.left(), band.bottom() + 1);
    painter.rotate(-90);
    painter.drawText(QRect(0, 0, band.height(), band.width() - 1),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QString::fromUtf8(kBandText));
    painter.restore();
}

void CTrayMenu::PaintItem(QPainter& painter, const TrayMenuItem& item, QAction* action) {
    const QRect rect = actionGeometry(action);
    const int left = rect.left();
    const QColor menuColour = palette().color(QPalette::Window);
    // The order matters: the face wipes the row, the band goes over it, and the row's own content
    // comes last. The header covers its full width, band included.
    painter.fillRect(rect, menuColour);
    PaintBand(painter, rect);

    if (item.isHeader) {
        QLinearGradient gradient(rect.topLeft(), rect.topRight());
        gradient.setColorAt(0, kGradientDark);
        gradient.setColorAt(1, kGradientLight);
        painter.fillRect(rect, gradient);
        QFont bold = font();
        bold.setBold(true);
        painter.setFont(bold);
        painter.setPen(Qt::white);
        painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine,
                         QString::fromUtf8(kProductName));
        painter.setPen(kGradientDark);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect.adjusted(0, 0, -1, -1));
        return;
    }
    if (item.isSeparator) {
        // Two lines, dark above light, look like a groove. A row of height 9 with its top at 100
        // gets them at 104 and 105.
        const int middle = rect.top() + rect.height() / 2;
        painter.setPen(palette().color(QPalette::Shadow));
        painter.drawLine(left + 28, middle, rect.right() - 2, middle);
        painter.setPen(palette().color(QPalette::Light));
        painter.drawLine(left + 28, middle + 1, rect.right() - 2, middle + 1);
        return;
    }

    const bool selected = action == activeAction() && action->isEnabled();
    const QRect iconCell(left + 26, rect.top(), kIconCellWidth, rect.height());
    // Offsets count from the row's left edge. With a picture the highlight starts at 46 and leaves
    // the picture cell out; without one it starts at 26. For a row whose left is 1, the cell
    // begins at 27, the highlight at 47 and the text at 51.
    const QRect selection(QPoint(left + (item.hasIcon ? 46 : 26), rect.top()), rect.bottomRight());
    const QRect textArea(QPoint(left + 50, rect.top()), rect.bottomRight());
    QColor background = menuColour;
    QColor frame = menuColour;
    // Links in blue, or a lighter blue where a dark theme gives the menu a dark face.
    QColor text =
        item.isLink ? ReadableOn(kLinkColour, menuColour) : palette().color(QPalette::WindowText);
    if (selected) {
        background = palette().color(QPalette::Highlight);
        frame = Qt::white;
        text = palette().color(QPalette::HighlightedText);
    }
    if (!action->isEnabled()) {
        text = palette().color(QPalette::Disabled, QPalette::WindowText);
    }
    // Drawn for unselected rows too: background and frame then both have the menu's colour, so
    // they do not show.
    painter.fillRect(selection, background);
    painter.setPen(frame);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(selection.adjusted(0, 0, -1, -1));
    if (selected && item.hasIcon) {
        // The picture cell stands out: etched along its top and left, bumped along its bottom
        // and right.
        const QRect& cell = iconCell;
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawLine(cell.topLeft(), cell.topRight());
        painter.drawLine(cell.topLeft(), cell.bottomLeft());
        painter.setPen(palette().color(QPalette::Light));
        painter.drawLine(cell.topLeft() + QPoint(1, 1), cell.topRight() + QPoint(-1, 1));
        painter.drawLine(cell.topLeft() + QPoint(1, 1), cell.bottomLeft() + QPoint(1, -1));
        painter.setPen(palette().color(QPalette::Shadow));
        painter.drawLine(cell.bottomLeft(), cell.bottomRight());
        painter.drawLine(cell.topRight(), cell.bottomRight());
        painter.setPen(palette().color(QPalette::Light));
        painter.drawLine(cell.bottomLeft() + QPoint(1, -1), cell.bottomRight() + QPoint(-1, -1));
        painter.drawLine(cell.topRight() + QPoint(-1, 1), cell.bottomRight() + QPoint(-1, -1));
    }
    painter.setFont(font());
    painter.setPen(text);
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     action->text());
    if (item.hasIcon) {
        const QSize square(kIconCellWidth, kIconCellWidth);
        // The picture is requested in device pixels but drawn in a square of logical ones, so at a
        // pixel ratio of 2 it has twice the detail at the same size. It sits at the top of the
        // cell.
        painter.drawPixmap(QRect(iconCell.topLeft(), square),
                           res::ResourcePixmap(item.iconBitmap, square * devicePixelRatio()));
    }
}

}  // namespace vellora
