#include "gui/shell/window_placement.h"

#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "core/catalogue/app_data.h"

namespace vellora {
namespace {

// Placement used when the settings hold none (a settings.dat that could not be read leaves
// every field zero).
constexpr int kDefaultX = 20;
constexpr int kDefaultY = 20;
constexpr int kDefaultWidth = 720;
constexpr int kDefaultHeight = 450;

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

QList<QRect> AvailableScreens() {
    QList<QRect> areas;
    if (const QScreen* primary = QGuiApplication::primaryScreen()) {
        areas << primary->availableGeometry();
    }
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen != QGuiApplication::primaryScreen()) {
            areas << screen->availableGeometry();
        }
    }
    return areas;
}

QMargins FrameMarginsOf(const QWidget& window) {
    if (window.isVisible() && window.frameGeometry() != window.geometry()) {
        const QRect outer = window.frameGeometry();
        const QRect inner = window.geometry();
        return QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                        outer.right() - inner.right(), outer.bottom() - inner.bottom());
    }
    return kAssumedFrame;
}

QRect PlaceSavedWindow(AppData& data, int minimumPanel, int pageRoom) {
    if (data.m_windowWidth <= 0 || data.m_windowHeight <= 0) {
        data.m_windowX = kDefaultX;
        data.m_windowY = kDefaultY;
        data.m_windowWidth = kDefaultWidth;
        data.m_windowHeight = kDefaultHeight;
        data.m_windowShowState = static_cast<std::int32_t>(WindowShowState::Normal);
    }
    data.m_navPanelWidth = std::max(data.m_navPanelWidth, minimumPanel);
    const QRect placed = BoundToScreens(
        QRect(data.m_windowX, data.m_windowY, data.m_windowWidth, data.m_windowHeight),
        AvailableScreens(), kAssumedFrame);
    data.m_windowX = placed.x();
    data.m_windowY = placed.y();
    data.m_windowWidth = placed.width();
    data.m_windowHeight = placed.height();
    data.m_navPanelWidth =
        BoundPanelWidth(data.m_navPanelWidth, minimumPanel, placed.width(), pageRoom);
    return placed;
}

void RecordPlacement(const QWidget& window, AppData& data) {
    QRect placement = window.normalGeometry();
    if (!placement.isValid()) {
        placement = window.geometry();
    }
    data.m_windowX = placement.x();
    data.m_windowY = placement.y();
    data.m_windowWidth = placement.width();
    data.m_windowHeight = placement.height();
    WindowShowState state = WindowShowState::Normal;
    if (!window.isVisible()) {
        state = WindowShowState::Hidden;
    } else if (window.isMinimized()) {
        state = WindowShowState::Minimized;
    } else if (window.isMaximized()) {
        state = WindowShowState::Maximized;
    }
    data.m_windowShowState = static_cast<std::int32_t>(state);
}

void ShowWithState(QWidget& window, std::int32_t showState) {
    switch (static_cast<WindowShowState>(showState)) {
        case WindowShowState::Hidden:
            window.hide();
            break;
        case WindowShowState::Minimized:
            window.showMinimized();
            break;
        case WindowShowState::Maximized:
            window.showMaximized();
            break;
        case WindowShowState::Normal:
        default:
            window.showNormal();
            break;
    }
}

}  // namespace vellora
