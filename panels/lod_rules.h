// The arithmetic of the level-of-detail panel, kept apart from its widgets:
// the fine-tuning window, the zoom limits, tolerances between units and
// pixels, the viewport table and the stored settings.
#pragma once

#include <cstdint>

namespace lod {

// Viewport sizes in pixels offered for pixel tolerances.
inline constexpr int kViewportCount = 19;
extern const int kViewportSizes[kViewportCount];

// The half width of the fine-tuning window for a hierarchy of steps steps.
int windowHalfWidthFor(int steps);

struct StepWindow {
    int min;
    int max;
};
// The window of half width half around value, kept inside 0..steps.
StepWindow fineWindow(int value, int half, int steps);

// The half width after one zoom out or zoom in; unchanged at the limits.
int zoomedOut(int half, int steps);
int zoomedIn(int half);

// value in unit from converted to unit to (units-table indices 1..8, µm to
// yards); unchanged for the same unit, 0 when either is not a unit of length.
float convertUnits(float value, int from, int to);

// The error limit in model units of a tolerance of pixels in a viewport of
// viewport pixels over a model of the given extent.
float pixelErrorLimit(float extent, float pixels, int viewport);
// An error in model units in pixels of that viewport.
double errorInPixels(float error, int viewport, float extent);

// The index of the smallest viewport size not below pixels (the largest
// above 3072).
int viewportIndexFor(int pixels);

// A tolerance stored as the bits of a float: the float, clamped to 0..limit;
// the fallback (the default value) when the bits hold no finite number.
float storedTolerance(std::int64_t bits, float fallback, float limit);
// The settings value that stores value.
std::int64_t toleranceBits(float value);

// The limit handed to the build: a limit that is no positive number would
// read as "no limit", so it becomes the smallest positive normal float.
float usableErrorLimit(float limit);

// The tolerances a build takes, whatever was typed: in units from the
// smallest the field holds (six decimals) to 1000000, in whole pixels from
// 1 to 40. The fields' validators let "0" or "53" stand while the user types.
inline constexpr float kSmallestUnitTolerance = 0.000001f;
float buildUnitTolerance(float value);
float buildPixelTolerance(float value);

}  // namespace lod
