#include "gui/scan/custom_list.h"

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>
#include <numeric>

#include "core/catalogue/app_data.h"

namespace vellora {
namespace {

// The header of the list: reports which mouse button clicked a section, so that only a left
// click sorts, and has the columns refitted whenever its width changes.
class ListHeader : public QHeaderView {
  public:
    // The list is also the Qt parent, so the header does not outlive the pointer it keeps.
    explicit ListHeader(CCustomList* list) : QHeaderView(Qt::Horizontal, list), m_list(list) {}

    // The width a section needs to show `text` whole, with the sort arrow beside it or not;
    // measured as the header itself measures its sections.
    int ContentsWidth(const QString& text, bool withArrow) const {
        QStyleOptionHeader option;
        initStyleOption(&option);
        QFont bold = font();
        bold.setBold(true);
        option.fontMetrics = QFontMetrics(bold);
        option.text = text;
        QSize size = style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), this);
        if (withArrow) {
            size.rwidth() +=
                size.height() + style()->pixelMetric(QStyle::PM_HeaderMargin, &option, this);
        }
        return size.width();
    }
    int ContentsWidth(int section, bool withArrow) const {
        return ContentsWidth(model()->headerData(section, orientation()).toString(), withArrow);
    }

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        m_pressed = logicalIndexAt(event->position().toPoint());
        m_button = event->button();
        QHeaderView::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        const bool resizing = cursor().shape() == Qt::SplitHCursor;
        QHeaderView::mouseReleaseEvent(event);
        const int section = logicalIndexAt(event->position().toPoint());
        if (!resizing && section >= 0 && section == m_pressed && event->button() == m_button) {
            m_list->SortByColumn(section, event->button());
        }
        m_pressed = -1;
    }
    void resizeEvent(QResizeEvent* event) override {
        QHeaderView::resizeEvent(event);
        m_list->FitColumns();
    }

  private:
    CCustomList* m_list;
    int m_pressed = -1;
    Qt::MouseButton m_button = Qt::NoButton;
};

// Draws the cells; a cell too narrow for its text shows the whole text as its tip. A location
// is cut in the middle: the locations of one scan share a long start (the volume's path), and
// the folders that tell them apart are at the end.
class CellDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event == nullptr || view == nullptr || event->type() != QEvent::ToolTip) {
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        }
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        if (IsCut(item)) {
            QToolTip::showText(event->globalPos(), item.text, view->viewport(), option.rect);
        } else {
            QToolTip::hideText();
        }
        return true;
    }

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.column() == FoundFilesModel::kLocation) {
            option->textElideMode = Qt::ElideMiddle;
        }
    }

  private:
    // Whether the style cuts the text to fit the cell, as it does when it draws it.
    static bool IsCut(const QStyleOptionViewItem& item) {
        if (item.text.isEmpty()) {
            return false;
        }
        const QWidget* widget = item.widget;
        const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        return item.fontMetrics.horizontalAdvance(item.text) > text.width() - 2 * margin;
    }
};

}  // namespace

// No column has the number -1, so the first sort of a run is ascending. Both values are static and
// so shared by every list.
int CCustomList::s_sortColumn = -1;
bool CCustomList::s_sortAscending = true;

CCustomList::CCustomList(const AppData& data, QWidget* parent)
    : QTableView(parent), m_model(new FoundFilesModel(data, this)) {
    setObjectName(QStringLiteral("1219"));
    setHorizontalHeader(new ListHeader(this));
    setModel(m_model);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setShowGrid(true);
    setSortingEnabled(false);
    setWordWrap(false);
    setTabKeyNavigation(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

    QHeaderView* rows = verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(fontMetrics().height() + 4);

    QHeaderView* header = horizontalHeader();
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setSortIndicatorShown(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    // However narrow a column is dragged, its header keeps room for the sort arrow.
    header->setMinimumSectionSize(
        static_cast<ListHeader*>(header)->ContentsWidth(QString(QChar(0x2026)), true));
    for (int c = 0; c < FoundFilesModel::kColumnCount; ++c) {
        m_shares[static_cast<std::size_t>(c)] = FoundFilesModel::DefaultWidth(c);
        header->resizeSection(c, FoundFilesModel::DefaultWidth(c));
    }
    connect(header, &QHeaderView::sectionResized, this, [this](int column, int from, int to) {
        if (!m_fitting) {
            ColumnResizedByUser(column, from, to);
        }
    });
    setItemDelegate(new CellDelegate(this));

    // What a screen reader calls the list: the line above it names it on the page too.
    setAccessibleName(QStringLiteral("Found deleted files"));

    // The selection stays as visible when the list does not have the focus.
    QPalette colours = palette();
    colours.setColor(QPalette::Inactive, QPalette::Highlight,
                     colours.color(QPalette::Active, QPalette::Highlight));
    colours.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     colours.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(colours);
}

void CCustomList::keyPressEvent(QKeyEvent* event) {
    // The header takes no focus; its sort is a command that the keyboard reaches here.
    const int column = event->key() - Qt::Key_1;
    // The modifiers must be Ctrl alone, and other keys give a column out of range and go on to the
    // table. Ctrl+3 gives column 2.
    if (event->modifiers() == Qt::ControlModifier && column >= 0 &&
        column < FoundFilesModel::kColumnCount) {
        SortByColumn(column, Qt::LeftButton);
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void CCustomList::showEvent(QShowEvent* event) {
    QTableView::showEvent(event);
    FitColumns();
}

void CCustomList::DeleteAllItems() {
    m_model->Clear();
}

void CCustomList::FillRows() {
    m_model->Fill();
    // Fresh rows come in catalogue order, sorted by nothing (the last sort is still remembered).
    horizontalHeader()->setSortIndicatorShown(false);
    FitColumns();
}

int CCustomList::RowCount() const {
    return m_model->rowCount();
}

QString CCustomList::CellText(int row, int column) const {
    return m_model->CellText(row, column);
}

std::vector<int> CCustomList::SelectedRows() const {
    std::vector<int> rows;
    if (selectionModel() == nullptr) {
        return rows;
    }
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        for (int r = range.top(); r <= range.bottom(); ++r) {
            rows.push_back(r);
        }
    }
    // Selection ranges come in no set order and may share rows: ranges 4 to 5, 1 to 2 and 5 to 5
    // give 1, 2, 4, 5.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

std::vector<std::size_t> CCustomList::SelectedCatalogueRows() const {
    std::vector<std::size_t> catalogue;
    for (int r : SelectedRows()) {
        if (r >= 0 && r < m_model->rowCount()) {
            catalogue.push_back(m_model->CatalogueIndex(r));
        }
    }
    return catalogue;
}

void CCustomList::SortByColumn(int column, Qt::MouseButton button) {
    if (button != Qt::LeftButton || column < 0 || column >= FoundFilesModel::kColumnCount) {
        return;
    }
    s_sortAscending = column == s_sortColumn ? !s_sortAscending : true;
    s_sortColumn = column;
    const Qt::SortOrder order = s_sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder;
    m_model->SortRows(column, m_sortKinds[static_cast<std::size_t>(column)], order);
    // The header shows which column the rows are sorted by, and which way.
    horizontalHeader()->setSortIndicator(column, order);
    horizontalHeader()->setSortIndicatorShown(true);
    FitColumns();
}

void CCustomList::FitColumns() {
    constexpr int n = FoundFilesModel::kColumnCount;
    auto* header = static_cast<ListHeader*>(horizontalHeader());
    const int available = viewport()->width();
    // A list not shown keeps the widths it was given, until it has a width of its own.
    if (m_fitting || !isVisible() || available <= 0 || header->count() != n) {
        return;
    }
    const int sorted = header->isSortIndicatorShown() ? header->sortIndicatorSection() : -1;
    const int least = header->minimumSectionSize();
    std::array<int, n> need{};
    int needed = 0;
    for (int c = 0; c < n; ++c) {
        need[c] = std::max(least, header->ContentsWidth(c, c == sorted));
        needed += need[c];
    }
    // A time cut short says nothing, while a cut name or folder still shows its start and its
    // tip the rest: the dates keep their width before the names and folders give theirs up.
    {
        const int date = fontMetrics().horizontalAdvance(QStringLiteral("00/00/0000 00:00:00")) +
                         2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 8;
        const int c = FoundFilesModel::kModified;
        if (date > need[c]) {
            needed += date - need[c];
            need[c] = date;
        }
    }

    std::array<int, n> size{};
    if (needed > available) {
        // Too narrow for every header whole: the sorted one keeps its text and arrow, and the
        // dates their width, while they can; the others give up alike what they need beyond
        // the least a header takes.
        auto squeeze = [&](bool keepSorted, bool keepDates) {
            const auto kept = [&](int c) {
                return (keepSorted && c == sorted) ||
                       (keepDates && c == FoundFilesModel::kModified);
            };
            int fixed = 0;
            int beyond = 0;
            for (int c = 0; c < n; ++c) {
                fixed += kept(c) ? need[c] : least;
                beyond += kept(c) ? 0 : need[c] - least;
            }
            const int spare = available - fixed;
            if (spare < 0) {
                return false;
            }
            for (int c = 0; c < n; ++c) {
                size[c] = kept(c) ? need[c]
                                  : least + (beyond > 0 ? static_cast<int>(
                                                              static_cast<long long>(need[c] - least) *
                                                              spare / beyond)
                                                        : 0);
            }
            return true;
        };
        if (!squeeze(sorted >= 0, true) && !squeeze(sorted >= 0, false) &&
            !squeeze(false, false)) {
            size.fill(least);  // narrower than every header's arrow: the list scrolls
        }
    } else if (!Widen(available, need, size)) {
        // Each column its share of the width; one whose share is less than its header needs
        // gets what it needs, and the others share the rest.
        std::array<bool, n> pinned{};
        for (bool changed = true; changed;) {
            changed = false;
            long long room = available;
            long long weight = 0;
            for (int c = 0; c < n; ++c) {
                if (pinned[c]) {
                    room -= need[c];
                } else {
                    weight += std::max(1, m_shares[c]);
                }
            }
            for (int c = 0; c < n; ++c) {
                if (pinned[c]) {
                    size[c] = need[c];
                    continue;
                }
                size[c] = weight > 0 ? static_cast<int>(room * std::max(1, m_shares[c]) / weight)
                                     : need[c];
                if (size[c] < need[c]) {
                    pinned[c] = true;
                    changed = true;
                }
            }
        }
    }
    // What the rounding left over goes to the last column, which ends at the right edge.
    int used = 0;
    for (int c = 0; c < n; ++c) {
        used += size[c];
    }
    if (used < available) {
        size[n - 1] += available - used;
    }
    m_fitting = true;
    for (int c = 0; c < n; ++c) {
        if (header->sectionSize(c) != size[c]) {
            header->resizeSection(c, size[c]);
        }
    }
    m_fitting = false;
}

bool CCustomList::Widen(int available, const std::array<int, FoundFilesModel::kColumnCount>& need,
                        std::array<int, FoundFilesModel::kColumnCount>& size) const {
    // Wider than the widths add up to: the columns of short texts (numbers, types, dates) keep
    // their widths, and the names and locations, which are long, share the rest.
    constexpr int n = FoundFilesModel::kColumnCount;
    long long total = 0;
    for (int share : m_shares) {
        total += share;
    }
    if (available <= total) {
        return false;
    }
    int fixed = 0;
    for (int c = 0; c < n; ++c) {
        if (c != FoundFilesModel::kFileName && c != FoundFilesModel::kLocation) {
            size[c] = std::max(need[c], m_shares[c]);
            fixed += size[c];
        }
    }
    const long long rest = available - fixed;
    const long long name = std::max(1, m_shares[FoundFilesModel::kFileName]);
    const long long location = std::max(1, m_shares[FoundFilesModel::kLocation]);
    size[FoundFilesModel::kFileName] =
        static_cast<int>(std::max(0LL, rest) * name / (name + location));
    size[FoundFilesModel::kLocation] =
        static_cast<int>(std::max(0LL, rest) * location / (name + location));
    return size[FoundFilesModel::kFileName] >= need[FoundFilesModel::kFileName] &&
           size[FoundFilesModel::kLocation] >= need[FoundFilesModel::kLocation];
}

void CCustomList::ColumnResizedByUser(int column, int oldSize, int newSize) {
    constexpr int n = FoundFilesModel::kColumnCount;
    QHeaderView* header = horizontalHeader();
    if (header->count() != n || column < 0 || column >= n) {
        return;
    }
    // The shares change by what the user moved, so that a drag in a narrow window does not
    // make the squeezed widths the shares of a wide one.
    auto& share = m_shares[static_cast<std::size_t>(column)];
    share = std::max(1, share + newSize - oldSize);
    if (column == n - 1) {
        return;
    }
    int used = 0;
    for (int c = 0; c < n; ++c) {
        used += header->sectionSize(c);
    }
    const int before = header->sectionSize(n - 1);
    const int last = std::max(header->minimumSectionSize(), before - (used - viewport()->width()));
    m_fitting = true;
    header->resizeSection(n - 1, last);
    m_fitting = false;
    m_shares[n - 1] = std::max(1, m_shares[n - 1] + last - before);
}

}  // namespace vellora
