#pragma once
// The page container: holds every page and shows one at a time; it paints nothing itself.
// A page keeps its minimum size when the container is smaller (a small screen, a large scale
// factor): the container then scrolls it, and keeps the control with the keyboard focus in
// view.

#include <QPointer>
#include <QSize>
#include <QWidget>

class QScrollBar;

namespace vellora {

class CWindowRightPanel : public QWidget {
    Q_OBJECT
  public:
    // A child widget fills no background unless asked to; the pages draw themselves.
    explicit CWindowRightPanel(QWidget* parent);

    // Lays `page` out over the container: filling it, or at `minimum` size and scrolled when
    // the container is smaller than that.
    void FitPage(QWidget* page, QSize minimum);

    QScrollBar* HorizontalBar() const { return m_horizontal; }
    QScrollBar* VerticalBar() const { return m_vertical; }
    // Scrolls so that `widget`, a control on the page, can be seen whole where it fits.
    void EnsureVisible(QWidget* widget);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

  private:
    void Place();
    void OnFocusChanged(QWidget* old, QWidget* now);

    QPointer<QWidget> m_page;
    QSize m_minimum;
    QScrollBar* m_horizontal = nullptr;
    QScrollBar* m_vertical = nullptr;
    bool m_placing = false;
};

}  // namespace vellora
