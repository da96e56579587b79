/*
 * Measures how strongly two colours differ in brightness and, where text would be too faint, mixes
 * its colour towards white or black until it stands out.
 */
#include "gui/widgets/readable_colour.h"

#include <algorithm>
#include <cmath>

namespace vellora {
namespace {

constexpr double kReadableRatio = 4.5;

// Undoes the sRGB curve of one channel, given as 0 to 1, so that the weighted sum measures light.
double Channel(double c) {
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& colour) {
    return 0.2126 * Channel(colour.redF()) + 0.7152 * Channel(colour.greenF()) +
           0.0722 * Channel(colour.blueF());
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor& wanted, const QColor& background) {
    if (ContrastRatio(wanted, background) >= kReadableRatio) {
        return wanted;
    }
    // At 0.18 both extremes still suffice, white with 1.05 / 0.23 = 4.57 and black with 0.23 /
    // 0.05 = 4.6, so step 20, the target itself, reaches 4.5.
    const bool darkBackground = Luminance(background) < 0.18;
    // Step towards white (or black) keeping the hue, until the text stands out.
    const QColor target = darkBackground ? QColor(Qt::white) : QColor(Qt::black);
    for (int step = 1; step <= 20; ++step) {
        const double t = step / 20.0;
        const QColor mixed = QColor::fromRgbF(
            static_cast<float>(wanted.redF() + (target.redF() - wanted.redF()) * t),
            static_cast<float>(wanted.greenF() + (target.greenF() - wanted.greenF()) * t),
            static_cast<float>(wanted.blueF() + (target.blueF() - wanted.blueF()) * t));
        if (ContrastRatio(mixed, background) >= kReadableRatio) {
            return mixed;
        }
    }
    return target;
}

}  // namespace vellora
