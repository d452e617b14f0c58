/*
 * Holds the panel's arithmetic as functions without state: the step window of the fine slider and
 * its zoom, conversions between length units and between scene lengths and pixels, and the limits
 * on stored and typed tolerances.
 */
#include "panels/lod_rules.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace lod {

const int kViewportSizes[kViewportCount] = {32,  48,  64,  80,   96,   120,  160,  240,  320, 480,
                                            640, 800, 1024, 1280, 1600, 1920, 2560, 3072, 4096};

namespace {

// Indexed by the units-table index; 0 is "NA".
const double kToMetres[9] = {0, 1e-6, 0.001, 0.01, 1, 1000, 0.0254, 0.3048, 0.9144};
const float kFromMetres[9] = {0, 1000000.0f, 1000.0f, 100.0f, 1.0f, 0.001f, 39.37008f, 3.28084f, 1.0936133f};

bool isUnit(int unit) {
    return unit >= 1 && unit <= 8;
}

}  // namespace

int windowHalfWidthFor(int steps) {
    // A sixteenth of the steps, at least 24 but not more than there are: 1000 steps give 62, 10
    // steps give 10.
    return std::min(steps, std::max(24, steps / 16));
}

// Near an end the window is shifted, not cut, as long as it fits: value 10, half 24 and 1000 steps
// give 0 to 48.
StepWindow fineWindow(int value, int half, int steps) {
    StepWindow w{value - half, value + half};
    if (w.min < 0) {
        w.min = 0;
        w.max = std::min(2 * half, steps);
    } else if (w.max > steps) {
        w.max = steps;
        w.min = std::max(steps - 2 * half, 0);
    }
    return w;
}

int zoomedOut(int half, int steps) {
    // Doubling stops once half passes a fifth of the steps: with 1000, 62 goes to 124 and 248 and
    // stays there.
    return half > steps / 5 ? half : 2 * half;
}

int zoomedIn(int half) {
    return half < 24 ? half : half / 2;
}

float convertUnits(float value, int from, int to) {
    if (from == to)
        return value;
    if (!isUnit(from) || !isUnit(to))
        return 0.0f;
    // Kilometres scale the single-precision value; the others go through double.
    const double metres = from == 5 ? double(value * 1000.0f) : double(value) * kToMetres[from];
    return float(metres * double(kFromMetres[to]));
}

float pixelErrorLimit(float extent, float pixels, int viewport) {
    return extent * pixels / float(viewport);
}

double errorInPixels(float error, int viewport, float extent) {
    return double(error) * viewport / double(extent);
}

int viewportIndexFor(int pixels) {
    for (int i = 0; i < kViewportCount; ++i)
        if (kViewportSizes[i] >= pixels)
            return i;
    return kViewportCount - 1;
}

float storedTolerance(std::int64_t bits, float fallback, float limit) {
    const std::uint32_t word = static_cast<std::uint32_t>(bits);
    float value;
    std::memcpy(&value, &word, sizeof value);
    if (!std::isfinite(value))
        return fallback;
    return std::clamp(value, 0.0f, limit);
}

std::int64_t toleranceBits(float value) {
    std::int32_t word;
    std::memcpy(&word, &value, sizeof word);
    return word;
}

float usableErrorLimit(float limit) {
    // Zero, negative and NaN limits fail the comparison and become the smallest positive normal
    // float.
    return limit > 0.0f ? limit : std::numeric_limits<float>::min();
}

float buildUnitTolerance(float value) {
    return value >= kSmallestUnitTolerance ? std::min(value, 1000000.0f) : kSmallestUnitTolerance;
}

float buildPixelTolerance(float value) {
    // 2.6 gives 3 and 57 gives 40; NaN fails the comparison and gives 1.
    return value >= 1.0f ? std::min(std::round(value), 40.0f) : 1.0f;
}

}  // namespace lod
