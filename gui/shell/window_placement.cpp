#include "gui/shell/window_placement.h"

#include <QMargins>
#include <algorithm>

namespace vellora {
namespace {

// How much of a window must show on a screen, in pixels, for a person to take hold of it.
constexpr int kGrip = 100;

// The screen that shows most of `rect`; -1 when none shows any of it.
int ScreenShowingMost(const QRect& rect, const QList<QRect>& screens) {
    int best = -1;
    qint64 bestArea = 0;
    for (int i = 0; i < screens.size(); ++i) {
        const QRect common = screens[i].intersected(rect);
        const qint64 area = qint64(common.width()) * common.height();
        if (area > bestArea) {
            best = i;
            bestArea = area;
        }
    }
    return best;
}

}  // namespace

QRect BoundToScreens(const QRect& window, const QList<QRect>& screens, const QMargins& frame) {
    if (screens.isEmpty() || window.isEmpty()) {
        return window;
    }
    // A window that fits on a screen and can be grabbed there stays where the user left it,
    // even partly off the screen: its top edge on the screen, and a good piece of it across.
    for (const QRect& area : screens) {
        const QRect common = area.intersected(window);
        if (window.width() <= area.width() && window.height() <= area.height() &&
            window.top() >= area.top() && window.top() <= area.bottom() - kGrip &&
            common.width() >= std::min(kGrip, window.width())) {
            return window;
        }
    }
    return ClampToScreens(window, screens, frame);
}

QRect ClampToScreens(const QRect& window, const QList<QRect>& screens, const QMargins& frame) {
    if (screens.isEmpty() || window.isEmpty()) {
        return window;
    }
    const QRect outer = window.marginsAdded(frame);
    int screen = ScreenShowingMost(outer, screens);
    if (screen < 0) {
        screen = 0;  // on no screen at all: the primary one takes it
    }
    const QRect area = screens[screen];
    QRect placed = outer;
    placed.setWidth(std::min(outer.width(), area.width()));
    placed.setHeight(std::min(outer.height(), area.height()));
    // Inside the screen, the title bar first: it is what the window is moved by.
    placed.moveLeft(std::clamp(placed.left(), area.left(), area.right() + 1 - placed.width()));
    placed.moveTop(std::clamp(placed.top(), area.top(), area.bottom() + 1 - placed.height()));
    return placed.marginsRemoved(frame);
}

QSize BoundSizeToScreen(const QSize& wanted, const QRect& window, const QList<QRect>& screens,
                        const QMargins& frame) {
    if (screens.isEmpty()) {
        return wanted;
    }
    const int screen = std::max(0, ScreenShowingMost(window.marginsAdded(frame), screens));
    const QSize room = screens[screen].size().shrunkBy(frame);
    return wanted.boundedTo(room.expandedTo(QSize(1, 1)));
}

int BoundPanelWidth(int width, int minimum, int windowWidth, int pageRoom) {
    return std::max(minimum, std::min(width, windowWidth - pageRoom));
}

}  // namespace vellora
