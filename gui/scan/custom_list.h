#pragma once
// The found-files list: a report view of the catalogue, one row per found file. The model reads
// the catalogue's columns in place and formats each cell on demand; sorting reorders a
// permutation of catalogue rows, never the catalogue.

#include <QTableView>
#include <array>
#include <cstdint>
#include <vector>

#include "gui/scan/found_files_model.h"

namespace vellora {

struct AppData;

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

    // The comparison kind per column: numbers for the number, size and chance, dates for the
    // modified time, texts for the others, unless the page sets others.
    void SetSortKinds(const std::array<SortKind, FoundFilesModel::kColumnCount>& kinds) {
        m_sortKinds = kinds;
    }
    const std::array<SortKind, FoundFilesModel::kColumnCount>& SortKinds() const {
        return m_sortKinds;
    }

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
    std::array<SortKind, FoundFilesModel::kColumnCount> m_sortKinds{
        SortKind::Integer, SortKind::Text, SortKind::Text,   SortKind::Text,
        SortKind::Integer, SortKind::Date, SortKind::Integer};
    std::array<int, FoundFilesModel::kColumnCount> m_shares{};  // the widths as shares
    bool m_fitting = false;  // the sections are being resized by FitColumns, not the user
};

}  // namespace vellora
