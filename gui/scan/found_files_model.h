#pragma once
// The found-files list's model: it reads the catalogue's columns in place and formats each cell
// on demand; sorting reorders a permutation of catalogue rows, never the catalogue.

#include <QAbstractTableModel>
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
    // Reorders the rows by `column`, compared as `kind`, in `order`.
    void SortRows(int column, SortKind kind, Qt::SortOrder order);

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

}  // namespace vellora
