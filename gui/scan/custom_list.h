#pragma once
// The found-files list: a report view of the catalogue, one row per found file. The model reads
// the catalogue's columns in place and formats each cell on demand; sorting reorders a
// permutation of catalogue rows, never the catalogue.

#include <QAbstractTableModel>
#include <QTableView>
#include <array>
#include <cstdint>
#include <vector>

namespace vellora {

struct AppData;

// Comparison kinds of the columns.
enum class SortKind : int { Integer = 1, Text = 2, Date = 3 };

class FoundFilesModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column {
        kNumber = 0,
        kFileName = 1,
        kType = 2,
        kLocation = 3,
        kSize = 4,
        kModified = 5,
        kChance = 6,
        kColumnCount = 7,
    };

    explicit FoundFilesModel(const AppData& data, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Removes every row (the catalogue itself is not touched).
    void Clear();
    // One row per catalogue entry, in catalogue order.
    void Fill();
    // The catalogue row shown at list row `row`.
    std::size_t CatalogueIndex(int row) const { return m_order[static_cast<std::size_t>(row)]; }
    // The cell text of list row `row` in column `column`.
    QString CellText(int row, int column) const;
    // Reorders the rows by `column`; `parameter` is the kind, negative for descending.
    void SortRows(int column, int parameter);

    static QString HeaderText(int column);
    static QString HeaderToolTip(int column);
    static int DefaultWidth(int column);

  private:
    // Whether the catalogue still has the rows the list was filled with: a new scan empties it
    // before the list is emptied, and then no cell is read.
    bool CatalogueMatches() const;

    const AppData& m_data;
    std::vector<std::uint32_t> m_order;  // list row -> catalogue row
};

class CCustomList : public QTableView {
    Q_OBJECT
  public:
    explicit CCustomList(const AppData& data, QWidget* parent = nullptr);

    FoundFilesModel* Model() const { return m_model; }

    // Deletes all rows, then fills one row per catalogue entry (the page's ReloadResults).
    void DeleteAllItems();
    void FillRows();
    int RowCount() const;
    QString CellText(int row, int column) const;

    // The selected list rows from top to bottom, and the catalogue rows they show.
    std::vector<int> SelectedRows() const;
    std::vector<std::size_t> SelectedCatalogueRows() const;

    // The comparison kind per column; 1, 2, 2, 2, 1, 3, 1 unless the page sets others.
    void SetSortKinds(const std::array<int, 7>& kinds) { m_sortKinds = kinds; }
    const std::array<int, 7>& SortKinds() const { return m_sortKinds; }

    // The header's click: a left click on column c sorts by it, ascending unless c was the
    // last column sorted, which turns the direction round. Other buttons do nothing.
    void SortByColumn(int column, Qt::MouseButton button);

    // The last sort, kept for the program's whole run (a new scan keeps it).
    static int s_sortColumn;
    static bool s_sortAscending;

    // Shares the list's width among the columns by the widths they were given (the designed
    // ones, or the user's since): narrower, each gets its share, but never less than its header
    // needs, the sorted one with its arrow; wider, the names and locations take the room. The
    // last column ends at the right edge. The header calls it whenever its width changes.
    void FitColumns();
    // The header's report that the user has resized `column`: the last column gives or takes
    // the difference, and the shares follow.
    void ColumnResizedByUser(int column, int oldSize, int newSize);

  protected:
    // Ctrl+1 to Ctrl+7 sort by the first to the seventh column, as a click on its header does.
    void keyPressEvent(QKeyEvent* event) override;
    // A list sized while hidden fits its columns when it is shown.
    void showEvent(QShowEvent* event) override;

  private:
    // The widths when the list is wider than the shares add up to; false when the names and
    // locations would get less than their headers need that way.
    bool Widen(int available, const std::array<int, FoundFilesModel::kColumnCount>& need,
               std::array<int, FoundFilesModel::kColumnCount>& size) const;

    FoundFilesModel* m_model;
    std::array<int, 7> m_sortKinds{1, 2, 2, 2, 1, 3, 1};
    std::array<int, FoundFilesModel::kColumnCount> m_shares{};  // the widths as shares
    bool m_fitting = false;  // the sections are being resized by FitColumns, not the user
};

}  // namespace vellora
