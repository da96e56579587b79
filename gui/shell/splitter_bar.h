#pragma once
// The 3-pixel bar between the navigation panel and the page container. A drag shows a
// tracking line that stays between the bar's limits; on release the bar tells its owner how
// far it moved (UM_SPLITTER_MOVED) and moves there itself.

#include <QFrame>
#include <QPoint>

namespace vellora {

class CSplitterBar : public QFrame {
    Q_OBJECT
  public:
    enum { kControlId = 153 };

    // A vertical bar moves sideways, a horizontal one up and down. Both limits start at the
    // bar's centre, so it cannot move before the owner's first layout sets them.
    CSplitterBar(const QRect& rect, Qt::Orientation orientation, QWidget* parent);

    Qt::Orientation Orientation() const { return m_orientation; }
    // Limits of the bar's centre on its axis, in the parent's client coordinates.
    void SetLimits(int lower, int upper);
    int LowerLimit() const { return m_lowerLimit; }
    int UpperLimit() const { return m_upperLimit; }
    bool Dragging() const { return m_dragging; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    int Centre() const;  // on the bar's axis, parent coordinates
    int AxisOf(const QPoint& point) const {
        return m_orientation == Qt::Vertical ? point.x() : point.y();
    }
    void ShowTrackingLine();

    Qt::Orientation m_orientation;
    bool m_dragging = false;
    QPoint m_track;  // screen coordinates
    int m_lowerLimit = 0;
    int m_upperLimit = 0;
    int m_startPosition = 0;  // screen coordinate on the axis where the drag began
    QWidget* m_trackingLine = nullptr;
};

}  // namespace vellora
