/*
 * Puts colour channels on a linear light scale, weighs them into a luminance and compares two
 * luminances as a ratio. readableAgainst tests a colour by that ratio and, when it falls short,
 * tries mixes of it in small steps towards white or black. No state is shared, and alpha plays no
 * part in the ratio.
 */
#include "view/contrast.h"

#include <algorithm>
#include <cmath>

namespace {

// Undoes the sRGB encoding: a channel of 0.5 gives about 0.21.
double linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

QColor mixed(const QColor& from, const QColor& to, double share) {
    auto mix = [share](double a, double b) { return a + (b - a) * share; };
    return QColor::fromRgbF(float(mix(from.redF(), to.redF())), float(mix(from.greenF(), to.greenF())),
                            float(mix(from.blueF(), to.blueF())), from.alphaF());
}

}  // namespace

double relativeLuminance(const QColor& colour) {
    const QColor c = colour.toRgb();
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// White or black reaches at least about 4.58:1 on any background, the square root of 21. With a
// higher minimum, the end colour may still fall short.
QColor readableAgainst(const QColor& colour, const QColor& background, double minimum) {
    if (contrastRatio(colour, background) >= minimum)
        return colour;
    const QColor white(255, 255, 255), black(0, 0, 0);
    const QColor target =
        contrastRatio(white, background) >= contrastRatio(black, background) ? white : black;
    // A colour on the far side of the background first loses contrast on its
    // way to the target: the least share is searched by steps, not halved.
    constexpr int kSteps = 256;
    for (int step = 1; step < kSteps; ++step) {
        const QColor candidate = mixed(colour, target, double(step) / kSteps);
        if (contrastRatio(candidate, background) >= minimum)
            return candidate;
    }
    QColor end = target;
    end.setAlphaF(colour.alphaF());
    return end;
}
