/*
 * Serves a Qt table view from the catalogue's parallel columns through m_order, which holds one
 * catalogue index per list row. Fill builds that list in catalogue order, SortRows rearranges it
 * and Clear drops it, while CellText goes through it for each cell a view asks for. The catalogue
 * is held by reference and can change without the model hearing of it, so CellText and SortRows
 * compare the column lengths with m_order before they index anything. Rows change only between
 * Qt's reset or layout signals, which keeps views and selections in step.
 */
#include "gui/scan/found_files_model.h"

#include <algorithm>
#include <optional>

#include "core/catalogue/app_data.h"
#include "core/catalogue/modified_time.h"

namespace vellora {
namespace {

struct ColumnInfo {
    const char* header;
    const char* toolTip;
    Qt::Alignment alignment;
    int width;
};

// Indexed by the Column enum, so the entries must stand in the order of its values. The accessors
// below do no bounds check of their own.
constexpr std::array<ColumnInfo, FoundFilesModel::kColumnCount> kColumns{{
    {"Number", "Number", Qt::AlignHCenter, 50},
    {"File Name", "File Name", Qt::AlignLeft, 150},
    {"Type", "File Type", Qt::AlignLeft, 50},
    {"File Location", "Original Location", Qt::AlignLeft, 150},
    {"Size", "File Size", Qt::AlignLeft, 80},
    {"Modified", "Date Modified", Qt::AlignLeft, 150},
    {"Chance of Recovery", "Chance of Recovery", Qt::AlignLeft, 130},
}};

// The unsigned decimal number at the start of a text, 0 when it does not start with a digit;
// numbers beyond 64 bits stay at the largest value.
std::uint64_t LeadingNumber(const std::string& text) {
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the product never wraps. With value 1844674407370955161 a
        // digit 5 still fits and gives exactly the 64-bit maximum, while a digit 6 lowers the
        // limit to 1844674407370955160 and the maximum is returned.
        if (value > (~std::uint64_t{0} - digit) / 10) {
            return ~std::uint64_t{0};
        }
        value = value * 10 + digit;
    }
    return value;
}

// Letters fold to lower case; every other byte compares by its code.
std::string FoldCase(const std::string& text) {
    std::string folded = text;
    for (char& c : folded) {
        // Only ASCII letters fall in this range. The bytes of a multi-byte UTF-8 character lie
        // above it, so they pass unchanged and accented capitals are not folded.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return folded;
}

}  // namespace

// The data is kept by reference and must outlive the model. The list has no rows until Fill is
// called.
FoundFilesModel::FoundFilesModel(const AppData& data, QObject* parent)
    : QAbstractTableModel(parent), m_data(data) {}

// Counts m_order and not the catalogue, so the number a view sees changes only inside a reset. A
// valid parent means a cell, and cells of a table have no children.
int FoundFilesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_order.size());
}

int FoundFilesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

// Compares lengths only, not contents. When it holds, each index in m_order is valid in all six
// columns, because Fill numbers the rows from 0 to n - 1 and sorting only moves them.
bool FoundFilesModel::CatalogueMatches() const {
    const std::size_t n = m_order.size();
    return m_data.m_names.size() == n && m_data.m_types.size() == n &&
           m_data.m_folders.size() == n && m_data.m_sizes.size() == n &&
           m_data.m_modified.size() == n && m_data.m_chances.size() == n;
}

QString FoundFilesModel::CellText(int row, int column) const {
    // The row is checked before m_order is read, and the column lengths before any column is read,
    // so the cases below can index directly.
    if (row < 0 || static_cast<std::size_t>(row) >= m_order.size() || !CatalogueMatches()) {
        return {};
    }
    const std::size_t i = m_order[static_cast<std::size_t>(row)];
    switch (column) {
        case kNumber:
            // The number belongs to the catalogue row, not the list position: catalogue row 0
            // shows 1 wherever a sort puts it.
            return QString::number(i + 1);
        case kFileName:
            return QString::fromStdString(ListedNameOf(m_data, i));
        case kType:
            return QString::fromStdString(m_data.m_types[i]);
        case kLocation:
            return QString::fromStdString(LocationText(m_data, i));
        case kSize:
            return QString::number(m_data.m_sizes[i]);
        case kModified:
            return QString::fromStdString(ModifiedTimeText(m_data.m_modified[i]));
        case kChance:
            return QString::number(m_data.m_chances[i]) + QLatin1Char('%');
        default:
            return {};
    }
}

QVariant FoundFilesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return CellText(index.row(), index.column());
    }
    if (role == Qt::TextAlignmentRole) {
        // The column table gives only the horizontal part, and vertical centring is added here for
        // cells as it is for headers.
        return QVariant::fromValue(kColumns[static_cast<std::size_t>(index.column())].alignment |
                                   Qt::AlignVCenter);
    }
    return {};
}

QVariant FoundFilesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // HeaderText and HeaderToolTip index the column table unchecked, so the section must be proved
    // in range first.
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) {
        return {};
    }
    switch (role) {
        case Qt::DisplayRole:
            return HeaderText(section);
        case Qt::ToolTipRole:
            return HeaderToolTip(section);
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(kColumns[static_cast<std::size_t>(section)].alignment |
                                       Qt::AlignVCenter);
        default:
            return {};
    }
}

QString FoundFilesModel::HeaderText(int column) {
    return QString::fromLatin1(kColumns[static_cast<std::size_t>(column)].header);
}

QString FoundFilesModel::HeaderToolTip(int column) {
    return QString::fromLatin1(kColumns[static_cast<std::size_t>(column)].toolTip);
}

int FoundFilesModel::DefaultWidth(int column) {
    return kColumns[static_cast<std::size_t>(column)].width;
}

void FoundFilesModel::Clear() {
    beginResetModel();
    m_order.clear();
    // clear() alone keeps the capacity; this asks the vector to give the memory of a long list
    // back.
    m_order.shrink_to_fit();
    endResetModel();
}

void FoundFilesModel::Fill() {
    beginResetModel();
    // A catalogue whose columns disagree in length (never after an engine has returned) shows
    // no rows rather than reading past a column.
    const std::size_t n = m_data.RowCount();
    // The resize has to come before the check below, since CatalogueMatches measures each column
    // against m_order.size().
    m_order.resize(n);
    std::iota(m_order.begin(), m_order.end(), 0u);
    if (!CatalogueMatches()) {
        m_order.clear();
    }
    endResetModel();
}

// Computes one key per catalogue row, stable-sorts m_order by those keys, then moves the
// persistent indexes to their new rows. Stability lets an earlier sort survive among equal keys:
// sorting by name and then by type leaves names in order within each type.
void FoundFilesModel::SortRows(int column, SortKind kind, Qt::SortOrder order) {
    if (column < 0 || column >= kColumnCount || m_order.empty() || !CatalogueMatches()) {
        return;
    }
    const bool ascending = order == Qt::AscendingOrder;
    if (kind != SortKind::Integer && kind != SortKind::Text && kind != SortKind::Date) {
        return;  // every pair compares equal: the order stays
    }
    // Emitted before the persistent indexes are read, because a selection model may create its own
    // in answer to this signal; a list taken earlier would miss them.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    // The catalogue row at each list row before the sort, to move the selection with its rows.
    const std::vector<std::uint32_t> oldOrder =
        before.isEmpty() ? std::vector<std::uint32_t>{} : m_order;

    // Each row's sort key is read once, by catalogue row.
    const std::size_t n = m_data.RowCount();
    // Gives the same text as the cell shows. Text sorts use it for whichever column is chosen, so
    // sizes compared as text put 10 before 9.
    auto textOf = [&](std::size_t i) -> std::string {
        switch (column) {
            case kFileName:
                return ListedNameOf(m_data, i);
            case kType:
                return m_data.m_types[i];
            case kLocation:
                return LocationText(m_data, i);
            case kModified:
                return ModifiedTimeText(m_data.m_modified[i]);
            case kNumber:
                return std::to_string(i + 1);
            case kSize:
                return std::to_string(m_data.m_sizes[i]);
            case kChance:
                return std::to_string(m_data.m_chances[i]) + "%";
            default:
                return {};
        }
    };

    if (kind == SortKind::Integer) {
        std::vector<std::uint64_t> keys(n);
        for (std::uint32_t i : m_order) {
            switch (column) {
                case kNumber:
                    keys[i] = i + std::uint64_t{1};
                    break;
                case kSize:
                    keys[i] = m_data.m_sizes[i];
                    break;
                case kChance:
                    // A negative chance counts as 0; converted straight to unsigned it would
                    // become a huge key and sort above 100.
                    keys[i] = m_data.m_chances[i] < 0 ? 0 : std::uint64_t(m_data.m_chances[i]);
                    break;
                default:
                    // A text column sorted as integers goes by its leading digits: "12 notes"
                    // gives 12, and a name starting with a letter gives 0.
                    keys[i] = LeadingNumber(textOf(i));
                    break;
            }
        }
        if (ascending) {
            std::stable_sort(m_order.begin(), m_order.end(),
                             [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
        } else {
            // Descending swaps the operands instead of negating the comparison, which would break
            // the strict ordering std::stable_sort requires. Equal rows also keep their previous
            // order in both directions.
            std::stable_sort(m_order.begin(), m_order.end(),
                             [&](std::uint32_t a, std::uint32_t b) { return keys[b] < keys[a]; });
        }
    } else if (kind == SortKind::Text) {
        std::vector<std::string> keys(n);
        for (std::uint32_t i : m_order) {
            keys[i] = FoldCase(textOf(i));
        }
        if (ascending) {
            std::stable_sort(m_order.begin(), m_order.end(),
                             [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
        } else {
            std::stable_sort(m_order.begin(), m_order.end(),
                             [&](std::uint32_t a, std::uint32_t b) { return keys[b] < keys[a]; });
        }
    } else {
        // A date that cannot be read compares equal to every row: such rows keep their places,
        // and the rows with dates are sorted among the places the dated rows held.
        std::vector<std::int64_t> keys(n);
        std::vector<std::size_t> places;
        std::vector<std::uint32_t> dated;
        places.reserve(m_order.size());
        dated.reserve(m_order.size());
        for (std::size_t r = 0; r < m_order.size(); ++r) {
            const std::uint32_t i = m_order[r];
            // Columns other than kModified yield no key, so dated stays empty and a date sort
            // leaves their order as it was.
            const auto key = column == kModified ? ModifiedTimeSortKey(m_data.m_modified[i])
                                                 : std::optional<std::int64_t>{};
            if (key) {
                keys[i] = *key;
                places.push_back(r);
                dated.push_back(i);
            }
        }
        if (ascending) {
            std::stable_sort(dated.begin(), dated.end(),
                             [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
        } else {
            std::stable_sort(dated.begin(), dated.end(),
                             [&](std::uint32_t a, std::uint32_t b) { return keys[b] < keys[a]; });
        }
        // places and dated have equal length. For order 4, 7, 2, 9 with 7 undated and keys 30, 10,
        // 20 for 4, 2, 9, the places are 0, 2, 3 and an ascending sort gives 2, 7, 9, 4.
        for (std::size_t k = 0; k < places.size(); ++k) {
            m_order[places[k]] = dated[k];
        }
    }

    if (!before.isEmpty()) {
        // The inverse of m_order. If the order goes from 0, 1, 2 to 2, 0, 1, an index on old row 0
        // means catalogue row 0 and moves to list row 1.
        std::vector<std::uint32_t> newRowOf(n);
        for (std::size_t r = 0; r < m_order.size(); ++r) {
            newRowOf[m_order[r]] = static_cast<std::uint32_t>(r);
        }
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& old : before) {
            const std::uint32_t i = oldOrder[static_cast<std::size_t>(old.row())];
            after.append(index(static_cast<int>(newRowOf[i]), old.column()));
        }
        // The two lists must match entry by entry, and the update must precede layoutChanged, when
        // views use their indexes again.
        changePersistentIndexList(before, after);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

}  // namespace vellora
