#pragma once
// Where the main window may stand: a place saved on another set of screens (a monitor
// unplugged, a smaller display, a larger scale factor) is brought back onto the screens there
// are now, and the navigation panel never takes the whole window.

#include <QList>
#include <QRect>
#include <QSize>

namespace vellora {

// The window's rectangle (its inside, without the frame) moved and shrunk until it lies on one
// of `screens` (their available areas, the first being the primary one). `frame` is what the
// window manager adds around it: left, top, right and bottom. A rectangle that fits on a screen
// and can be taken hold of there (its top edge on it, a good piece of it across) is returned as
// it is, even when part of it lies off the screen.
QRect BoundToScreens(const QRect& window, const QList<QRect>& screens, const QMargins& frame);

// The window's rectangle moved and shrunk until it lies, frame and all, on the screen that
// shows most of it (or on the primary one).
QRect ClampToScreens(const QRect& window, const QList<QRect>& screens, const QMargins& frame);

// The largest size that fits on the screen holding `window` (or on the primary one), frame
// included; `wanted` when it fits.
QSize BoundSizeToScreen(const QSize& wanted, const QRect& window, const QList<QRect>& screens,
                        const QMargins& frame);

// The navigation panel's width within a window `windowWidth` wide: at least `minimum`, and
// leaving at least `pageRoom` for the splitter bar and the page.
int BoundPanelWidth(int width, int minimum, int windowWidth, int pageRoom);

}  // namespace vellora
