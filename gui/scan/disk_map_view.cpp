/*
 * Turns a rescue map into rows of coloured squares. SetMap and resizeEvent both end in Recount,
 * which works out how many squares fit and stores the worst kind of each in m_cells; paintEvent
 * just draws that vector. Recount and CellRect both take the column count from the current width,
 * so the squares have to be recounted when the size changes, or the painted rows would no longer
 * match the count.
 */
#include "gui/scan/disk_map_view.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

namespace vellora {
namespace {

constexpr int kCell = 8;   // side of a square
constexpr int kGap = 1;    // between squares
constexpr int kRows = 24;  // the grid's rows at its preferred size

CDiskMapView::Cell CellOf(BlockStatus status) {
    switch (status) {
        case BlockStatus::Finished:
            return CDiskMapView::Cell::Copied;
        case BlockStatus::NonTried:
            return CDiskMapView::Cell::ToDo;
        case BlockStatus::NonTrimmed:
        case BlockStatus::NonScraped:
            return CDiskMapView::Cell::Retrying;
        case BlockStatus::BadSector:
            return CDiskMapView::Cell::Bad;
    }
    // Reached by a value that is none of the enumerators. Without a default case the compiler can
    // warn when a status is added and not handled here.
    return CDiskMapView::Cell::ToDo;
}

}  // namespace

CDiskMapView::CDiskMapView(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QString::fromUtf8(disk_map_text::kAccessibleName));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QColor CDiskMapView::ColourOf(Cell cell) {
    // ddrescueview's colours: green copied, grey untried, yellow failed and pending, red bad.
    switch (cell) {
        case Cell::Copied:
            return QColor(0x2E, 0xB8, 0x3C);
        case Cell::ToDo:
            return QColor(0x70, 0x70, 0x70);
        case Cell::Retrying:
            return QColor(0xF0, 0xC8, 0x20);
        case Cell::Bad:
            return QColor(0xE0, 0x20, 0x20);
    }
    return Qt::gray;
}

int CDiskMapView::Columns() const {
    // The last square of a row needs no gap after it, hence the added kGap: 26 pixels hold (26 +
    // 1) / 9 = 3 squares. The minimum of one matters because CellRect divides by this.
    return std::max(1, (width() + kGap) / (kCell + kGap));
}

int CDiskMapView::GridHeight() const {
    return std::max(kCell, height());
}

// Squares run left to right, then down: with 10 columns, square 23 is column 3 of row 2, at x 27,
// y 18.
QRect CDiskMapView::CellRect(std::size_t index) const {
    const int columns = Columns();
    const int column = static_cast<int>(index % static_cast<std::size_t>(columns));
    const int row = static_cast<int>(index / static_cast<std::size_t>(columns));
    return QRect(column * (kCell + kGap), row * (kCell + kGap), kCell, kCell);
}

QSize CDiskMapView::sizeHint() const {
    return {64 * (kCell + kGap), kRows * (kCell + kGap)};
}

QSize CDiskMapView::minimumSizeHint() const {
    return {24 * (kCell + kGap), 6 * (kCell + kGap)};
}

void CDiskMapView::SetMap(const RescueMap& map) {
    m_map = map;
    Recount();
    update();
}

void CDiskMapView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Recount();
}

void CDiskMapView::Recount() {
    const int columns = Columns();
    const int rows = std::max(1, (GridHeight() + kGap) / (kCell + kGap));
    const std::uint64_t total = m_map.End();
    std::size_t count = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
    // A map of fewer bytes than squares gets one square per byte, so no square stands for an empty
    // stretch.
    if (total < count) {
        count = static_cast<std::size_t>(std::max<std::uint64_t>(total, 1));
    }
    // Copied is the lowest kind, so the maximum taken below can raise a square but never lower it.
    m_cells.assign(total == 0 ? 0 : count, Cell::Copied);
    if (total == 0) {
        return;
    }
    // Square i covers [i * total / count, (i + 1) * total / count): each block marks the squares
    // it touches with its kind, the worst kind winning.
    const auto squareOf = [&](std::uint64_t pos) {
        // Multiplying before dividing keeps the precision, and 128 bits keep the product from
        // overflowing. With 1000 bytes and 10 squares, position 250 falls in square 2; the minimum
        // holds a position at or past the end to the last square.
        return static_cast<std::size_t>(std::min<unsigned __int128>(
            static_cast<unsigned __int128>(pos) * count / total, count - 1));
    };
    for (const MapBlock& b : m_map.Blocks()) {
        const Cell cell = CellOf(b.status);
        const std::size_t first = squareOf(b.pos);
        // The last byte, not the end, is looked up: a block from 250 to 300 marks square 2 alone,
        // not square 3, which starts at 300.
        const std::size_t last = squareOf(b.End() - 1);
        for (std::size_t i = first; i <= last; ++i) {
            // Relies on the order of the Cell enumerators, so blocks sharing a square give the
            // same result in whatever order they come.
            m_cells[i] = std::max(m_cells[i], cell);
        }
    }
    // The text counts failed areas awaiting another try as bad, although the squares show them in
    // a colour of their own.
    setAccessibleDescription(
        QStringLiteral("%1: %2 %, %3: %4 %, %5: %6 %")
            .arg(QString::fromUtf8(disk_map_text::kCopied))
            .arg(100.0 * static_cast<double>(m_map.BytesWith(BlockStatus::Finished)) /
                     static_cast<double>(total),
                 0, 'f', 1)
            .arg(QString::fromUtf8(disk_map_text::kToDo))
            .arg(100.0 * static_cast<double>(m_map.BytesWith(BlockStatus::NonTried)) /
                     static_cast<double>(total),
                 0, 'f', 1)
            .arg(QString::fromUtf8(disk_map_text::kBad))
            .arg(100.0 *
                     static_cast<double>(m_map.BytesWith(BlockStatus::BadSector) +
                                         m_map.BytesWith(BlockStatus::NonTrimmed) +
                                         m_map.BytesWith(BlockStatus::NonScraped)) /
                     static_cast<double>(total),
                 0, 'f', 1));
}

void CDiskMapView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    for (std::size_t i = 0; i < m_cells.size(); ++i) {
        painter.fillRect(CellRect(i), ColourOf(m_cells[i]));
    }
}

}  // namespace vellora
