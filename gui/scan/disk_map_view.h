#pragma once
// A picture of a disk as its rescue map has it, drawn the way ddrescueview draws a mapfile: a
// grid of small squares, each standing for an equal stretch of the disk and coloured by the
// worst of what its bytes are (bad, failed and still to be retried, still to do, copied). The
// window that shows it puts the legend beside it.

#include <QColor>
#include <QString>
#include <QWidget>
#include <vector>

#include "core/imaging/rescue_map.h"

namespace vellora {

namespace disk_map_text {
inline constexpr const char* kCopied = "Copied";
inline constexpr const char* kToDo = "Still to do";
inline constexpr const char* kRetrying = "Failed, to be read again sector by sector";
inline constexpr const char* kBad = "Bad";
inline constexpr const char* kAccessibleName = "Disk map";
}  // namespace disk_map_text

class CDiskMapView : public QWidget {
    Q_OBJECT
  public:
    // What a square shows, worst last.
    enum class Cell { Copied, ToDo, Retrying, Bad };

    explicit CDiskMapView(QWidget* parent = nullptr);

    void SetMap(const RescueMap& map);

    // The squares as they are drawn now, first to last, and the colour of each kind.
    const std::vector<Cell>& Cells() const { return m_cells; }
    static QColor ColourOf(Cell cell);
    // The rectangle of square `index` within the widget.
    QRect CellRect(std::size_t index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void Recount();
    int Columns() const;
    int GridHeight() const;

    RescueMap m_map;
    std::vector<Cell> m_cells;
};

}  // namespace vellora
