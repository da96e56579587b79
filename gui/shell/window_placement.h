#pragma once
// Where the main window may stand: a place saved on another set of screens (a monitor
// unplugged, a smaller display, a larger scale factor) is brought back onto the screens there
// are now, and the navigation panel never takes the whole window.

#include <QList>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <cstdint>

class QWidget;

namespace vellora {

struct AppData;

// How the window was left, as the settings store it.
enum class WindowShowState : std::int32_t { Hidden = 0, Normal = 1, Minimized = 2, Maximized = 3 };

// The window manager's frame as assumed before the window has been shown.
inline constexpr QMargins kAssumedFrame(4, 30, 4, 4);

// The screens' available areas, the primary one first.
QList<QRect> AvailableScreens();

// What the window manager adds around `window`; until it has framed the window (which it does
// some time after the window is shown), kAssumedFrame.
QMargins FrameMarginsOf(const QWidget& window);

// The placement the settings hold, made fit to show: a settings file that could not be read
// (a window of no size) takes the default placement, shown; a place saved on other screens comes
// back onto these; the navigation panel is at least `minimumPanel` wide and leaves `pageRoom`
// beside it. Writes the result back into `data` and returns the window's rectangle.
QRect PlaceSavedWindow(AppData& data, int minimumPanel, int pageRoom);

// Records `window`'s restored placement (its normal rectangle also while maximized or
// minimized) and its show state (hidden while not visible) into `data`.
void RecordPlacement(const QWidget& window, AppData& data);

// Shows `window` in a show state of the settings; a number that names none shows it normal.
void ShowWithState(QWidget& window, std::int32_t showState);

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
