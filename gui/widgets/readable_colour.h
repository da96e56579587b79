#pragma once
// Text colours the windows were drawn with (black, blue) stay readable under any palette: on a
// dark desktop theme they give way to a colour of the same hue that stands out from the
// background.

#include <QColor>

namespace vellora {

// Contrast ratio of two colours as screen-reading guidelines measure it: 1 (none) to 21.
double ContrastRatio(const QColor& a, const QColor& b);

// `wanted` when it stands out from `background` (a ratio of 4.5 or more); otherwise the nearest
// colour of its hue that does, lighter on a dark background and darker on a light one.
QColor ReadableOn(const QColor& wanted, const QColor& background);

}  // namespace vellora
