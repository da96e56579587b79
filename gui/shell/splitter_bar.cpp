/*
 * Lets the user drag a thin bar between two limits while only a light tracking line follows the
 * pointer; the bar itself stays put until the left button is released. The press stores the bar's
 * centre as a screen point, each move clamps the pointer in the parent's coordinates and stores it
 * back as a screen point, and the release sends the parent the difference between the two.
 */
#include "gui/shell/splitter_bar.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "gui/shell/shell_events.h"

namespace vellora {
namespace {

// Two 1-pixel lines in light grey, one pixel either side of the track position, across the
// bar's whole length: drawn over the parent while the bar is dragged.
class TrackingLine : public QWidget {
  public:
    TrackingLine(Qt::Orientation orientation, QWidget* parent)
        : QWidget(parent), m_orientation(orientation) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        hide();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(QColor(200, 200, 200));
        if (m_orientation == Qt::Vertical) {
            painter.drawLine(0, 0, 0, height() - 1);
            painter.drawLine(2, 0, 2, height() - 1);
        } else {
            painter.drawLine(0, 0, width() - 1, 0);
            painter.drawLine(0, 2, width() - 1, 2);
        }
    }

  private:
    Qt::Orientation m_orientation;
};

}  // namespace

CSplitterBar::CSplitterBar(const QRect& rect, Qt::Orientation orientation, QWidget* parent)
    : QFrame(parent), m_orientation(orientation) {
    setObjectName(QString::number(kControlId));
    setGeometry(rect);
    setCursor(orientation == Qt::Vertical ? Qt::SplitHCursor : Qt::SplitVCursor);
    m_lowerLimit = m_upperLimit = Centre();
    if (parent != nullptr) {
        // The line is a child of the parent, not of the bar, because a child widget is clipped to
        // its parent's area; the parent also deletes it.
        m_trackingLine = new TrackingLine(orientation, parent);
    }
}

void CSplitterBar::SetLimits(int lower, int upper) {
    m_lowerLimit = lower;
    m_upperLimit = upper;
}

// A bar 3 pixels wide at x 180 has its centre at 180 + 3 / 2 = 181, its middle pixel.
int CSplitterBar::Centre() const {
    return m_orientation == Qt::Vertical ? x() + width() / 2 : y() + height() / 2;
}

void CSplitterBar::paintEvent(QPaintEvent*) {
    // A raised 3D edge: shadow colour top-left, highlight colour bottom-right.
    QPainter painter(this);
    const QRect r = rect();
    painter.fillRect(r, palette().button());
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());
}

void CSplitterBar::mousePressEvent(QMouseEvent* event) {
    QFrame::mousePressEvent(event);
    if (event->button() != Qt::LeftButton || parentWidget() == nullptr) {
        return;
    }
    m_dragging = true;
    grabMouse();
    const QPoint centre = mapToGlobal(rect().center());
    // The track starts at the bar's own centre, not at the pointer, so a click without a move
    // reports a distance of 0.
    m_track = centre;
    m_startPosition = AxisOf(centre);
    ShowTrackingLine();
}

void CSplitterBar::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragging) {
        QPoint point = parentWidget()->mapFromGlobal(event->globalPosition().toPoint());
        if (m_orientation == Qt::Vertical) {
            // std::clamp requires a low bound no greater than the high one. With limits 180 and
            // 150 the max makes both bounds 180, which pins the track there.
            point.setX(std::clamp(point.x(), m_lowerLimit, std::max(m_lowerLimit, m_upperLimit)));
        } else {
            point.setY(std::clamp(point.y(), m_lowerLimit, std::max(m_lowerLimit, m_upperLimit)));
        }
        m_track = parentWidget()->mapToGlobal(point);
        ShowTrackingLine();
    }
    QFrame::mouseMoveEvent(event);
}

void CSplitterBar::mouseReleaseEvent(QMouseEvent* event) {
    if (m_dragging && event->button() == Qt::LeftButton) {
        if (m_trackingLine != nullptr) {
            m_trackingLine->hide();
        }
        m_dragging = false;
        QWidget* owner = parentWidget();
        if (owner != nullptr) {
            SplitterMovedEvent moved(AxisOf(m_track) - m_startPosition);
            // The handler runs to its end before this returns, so the bar's place on its axis is
            // set last, below. Dragged from x 180 (centre 181) to a track at 240, the distance is
            // 59 and the bar lands at 239.
            QCoreApplication::sendEvent(owner, &moved);
            const QPoint centre = owner->mapFromGlobal(m_track);
            if (m_orientation == Qt::Vertical) {
                move(centre.x() - width() / 2, y());
            } else {
                move(x(), centre.y() - height() / 2);
            }
        }
    }
    QFrame::mouseReleaseEvent(event);
    releaseMouse();
}

void CSplitterBar::ShowTrackingLine() {
    if (m_trackingLine == nullptr) {
        return;
    }
    const QPoint at = parentWidget()->mapFromGlobal(m_track);
    if (m_orientation == Qt::Vertical) {
        // For a track at 240 the strip covers 239 to 241, its two lines on the outer pixels and
        // the track between them.
        m_trackingLine->setGeometry(at.x() - 1, y(), 3, height());
    } else {
        m_trackingLine->setGeometry(x(), at.y() - 1, width(), 3);
    }
    m_trackingLine->raise();
    m_trackingLine->show();
    m_trackingLine->update();
}

}  // namespace vellora
