#include "gui/shell/right_panel.h"

#include <QApplication>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>

namespace vellora {

CWindowRightPanel::CWindowRightPanel(QWidget* parent)
    : QWidget(parent),
      m_horizontal(new QScrollBar(Qt::Horizontal, this)),
      m_vertical(new QScrollBar(Qt::Vertical, this)) {
    for (QScrollBar* bar : {m_horizontal, m_vertical}) {
        bar->hide();
        bar->setFocusPolicy(Qt::NoFocus);
        connect(bar, &QScrollBar::valueChanged, this, [this] { Place(); });
    }
    connect(qApp, &QApplication::focusChanged, this, &CWindowRightPanel::OnFocusChanged);
}

void CWindowRightPanel::FitPage(QWidget* page, QSize minimum) {
    if (page != m_page) {
        m_horizontal->setValue(0);
        m_vertical->setValue(0);
    }
    m_page = page;
    m_minimum = minimum;
    Place();
}

void CWindowRightPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Place();
}

void CWindowRightPanel::Place() {
    if (m_placing) {
        return;  // the bars' ranges change while placing
    }
    const QScopedValueRollback placing(m_placing, true);
    if (m_page == nullptr) {
        m_horizontal->hide();
        m_vertical->hide();
        return;
    }
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // A bar in one direction takes room from the other; two passes settle it.
    bool across = false;
    bool down = false;
    for (int pass = 0; pass < 2; ++pass) {
        across = width() - (down ? extent : 0) < m_minimum.width();
        down = height() - (across ? extent : 0) < m_minimum.height();
    }
    const QSize view(std::max(0, width() - (down ? extent : 0)),
                     std::max(0, height() - (across ? extent : 0)));
    const QSize pageSize = view.expandedTo(m_minimum);
    m_horizontal->setRange(0, pageSize.width() - view.width());
    m_horizontal->setPageStep(std::max(1, view.width()));
    m_horizontal->setSingleStep(20);
    m_vertical->setRange(0, pageSize.height() - view.height());
    m_vertical->setPageStep(std::max(1, view.height()));
    m_vertical->setSingleStep(20);
    m_horizontal->setGeometry(0, view.height(), view.width(), extent);
    m_vertical->setGeometry(view.width(), 0, extent, view.height());
    m_horizontal->setVisible(across);
    m_vertical->setVisible(down);
    m_page->setGeometry(-m_horizontal->value(), -m_vertical->value(), pageSize.width(),
                        pageSize.height());
    m_horizontal->raise();
    m_vertical->raise();
}

void CWindowRightPanel::wheelEvent(QWheelEvent* event) {
    // A turn of the wheel over the page, where no control took it, scrolls the page.
    QScrollBar* bar = m_vertical->isVisible() ? m_vertical : m_horizontal;
    if (!bar->isVisible()) {
        event->ignore();
        return;
    }
    const int steps =
        event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
    bar->setValue(bar->value() - steps * bar->singleStep() * 3 / 120);
    event->accept();
}

void CWindowRightPanel::EnsureVisible(QWidget* widget) {
    if (m_page == nullptr || widget == nullptr || !m_page->isAncestorOf(widget)) {
        return;
    }
    const QRect area(QPoint(0, 0), QSize(m_vertical->isVisible() ? m_vertical->x() : width(),
                                         m_horizontal->isVisible() ? m_horizontal->y() : height()));
    // The control's rectangle in the page, as far as a long list shows: its top part.
    QRect target(widget->mapTo(m_page, QPoint(0, 0)), widget->size());
    target.setWidth(std::min(target.width(), area.width()));
    target.setHeight(std::min(target.height(), area.height()));
    auto scroll = [](QScrollBar* bar, int start, int length, int view) {
        if (start < bar->value()) {
            bar->setValue(start);
        } else if (start + length > bar->value() + view) {
            bar->setValue(start + length - view);
        }
    };
    scroll(m_horizontal, target.x(), target.width(), area.width());
    scroll(m_vertical, target.y(), target.height(), area.height());
}

void CWindowRightPanel::OnFocusChanged(QWidget*, QWidget* now) {
    // The focus that moves by Tab or a shortcut brings its control into view; a click already
    // is where the person looks, and the page does not jump under the mouse.
    if (QApplication::mouseButtons() != Qt::NoButton) {
        return;
    }
    if (now != nullptr && m_page != nullptr && m_page->isAncestorOf(now)) {
        EnsureVisible(now);
    }
}

}  // namespace vellora
