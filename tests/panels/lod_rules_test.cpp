// The level-of-detail panel's arithmetic: the fine-tuning window, zoom
// limits, tolerances between units and pixels, the viewport table and the
// stored tolerances.
#include "panels/lod_rules.h"

#include <gtest/gtest.h>

#include <QString>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

std::int64_t bitsOf(float value) {
    std::int32_t word;
    std::memcpy(&word, &value, sizeof word);
    return word;
}

TEST(LodRules, HalfWidthFollowsTheStepCount) {
    const struct {
        int steps, half;
    } cases[] = {{10000, 625}, {100, 24}, {10, 10}, {24, 24}, {400, 25}, {0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(lod::windowHalfWidthFor(c.steps), c.half) << c.steps;
}

TEST(LodRules, TheWindowStaysInsideTheHierarchy) {
    const struct {
        int value, half, steps, min, max;
    } cases[] = {
        {3, 24, 1000, 0, 48},      // near full resolution: pinned at 0
        {997, 24, 1000, 952, 1000},  // near the lowest resolution: pinned at N
        {500, 24, 1000, 476, 524},
        {3, 24, 30, 0, 30},        // a hierarchy narrower than the window
        {27, 24, 30, 0, 30},
        {5, 10, 10, 0, 10},        // ten steps: the window is always all of them
        {0, 10, 10, 0, 10},
        {10, 10, 10, 0, 10},
    };
    for (const auto& c : cases) {
        const lod::StepWindow w = lod::fineWindow(c.value, c.half, c.steps);
        EXPECT_EQ(w.min, c.min) << c.value << " of " << c.steps;
        EXPECT_EQ(w.max, c.max) << c.value << " of " << c.steps;
    }
}

TEST(LodRules, ZoomStopsAtItsLimits) {
    // Out doubles until the half width exceeds a fifth of the steps.
    EXPECT_EQ(lod::zoomedOut(24, 1000), 48);
    EXPECT_EQ(lod::zoomedOut(200, 1000), 400);
    EXPECT_EQ(lod::zoomedOut(201, 1000), 201);
    // In halves down to 12 and stays there.
    EXPECT_EQ(lod::zoomedIn(48), 24);
    EXPECT_EQ(lod::zoomedIn(24), 12);
    EXPECT_EQ(lod::zoomedIn(12), 12);
    int half = 625;
    for (int i = 0; i < 10; ++i)
        half = lod::zoomedIn(half);
    EXPECT_EQ(half, 19);
}

TEST(LodRules, UnitsConvertThroughMetres) {
    const struct {
        float value;
        int from, to;
        float expected;
    } cases[] = {
        {1.0f, 3, 2, 10.0f},                     // 1 cm in a millimetre scene
        {1.0f, 7, 6, float(0.3048 * 39.37008)},  // feet to inches
        {2.5f, 5, 4, 2500.0f},                   // kilometres to metres
        {0.25f, 4, 4, 0.25f},                    // the same unit is left alone
        {1.0f, 1, 8, float(1e-6 * 1.0936133)},   // microns to yards
        {1.0f, 0, 2, 0.0f},                      // "NA" on either side
        {1.0f, 2, 0, 0.0f},
        {1.0f, 9, 2, 0.0f},
        {1.0f, 2, -1, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(lod::convertUnits(c.value, c.from, c.to), c.expected) << c.from << " to " << c.to;
}

TEST(LodRules, PixelTolerancesScaleWithTheExtent) {
    EXPECT_FLOAT_EQ(lod::pixelErrorLimit(512.0f, 2.0f, 1024), 1.0f);
    EXPECT_FLOAT_EQ(lod::pixelErrorLimit(480.0f, 1.0f, 480), 1.0f);
    // An error of half a unit in that viewport shows as one pixel.
    EXPECT_EQ(QString::asprintf("%.2f", lod::errorInPixels(0.5f, 1024, 512.0f)), QStringLiteral("1.00"));
}

TEST(LodRules, AStoredViewportPicksTheNextSizeUp) {
    const struct {
        int pixels, index;
    } cases[] = {{0, 0}, {32, 0}, {33, 1}, {321, 9}, {480, 9}, {500, 10}, {3072, 17}, {3073, 18}, {4096, 18},
                 {99999, 18}};
    for (const auto& c : cases)
        EXPECT_EQ(lod::viewportIndexFor(c.pixels), c.index) << c.pixels;
    EXPECT_EQ(lod::kViewportSizes[lod::viewportIndexFor(500)], 640);
}

TEST(LodRules, StoredTolerancesAreFiniteAndInRange) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        std::int64_t bits;
        float expected;
    } cases[] = {
        {1036831949, 0.1f},           // the default bits hold 0.1
        {bitsOf(0.1234567f), 0.1234567f},
        {bitsOf(-3.0f), 0.0f},        // clamped up
        {bitsOf(5e6f), 1e6f},         // clamped down
        {bitsOf(nan), 0.5f},          // no number: the fallback
        {bitsOf(-nan), 0.5f},
        {bitsOf(inf), 0.5f},
        {bitsOf(-inf), 0.5f},
        {0x7F800001, 0.5f},           // a signalling NaN pattern
    };
    for (const auto& c : cases)
        EXPECT_EQ(bitsOf(lod::storedTolerance(c.bits, 0.5f, 1e6f)), bitsOf(c.expected)) << c.bits;
    // What is stored reads back bit for bit.
    for (float v : {0.1f, 0.1234567f, 1e-7f, 39.99f, 0.0f})
        EXPECT_EQ(bitsOf(lod::storedTolerance(lod::toleranceBits(v), 0.5f, 1e6f)), bitsOf(v));
    EXPECT_EQ(lod::toleranceBits(1.0f), 1065353216);
}

TEST(LodRules, ALimitThatIsNoPositiveNumberStaysALimit) {
    const float smallest = std::numeric_limits<float>::min();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float limit, expected;
    } cases[] = {{0.0f, smallest}, {-0.0f, smallest}, {-1.0f, smallest}, {nan, smallest}, {0.25f, 0.25f}};
    for (const auto& c : cases)
        EXPECT_EQ(bitsOf(lod::usableErrorLimit(c.limit)), bitsOf(c.expected)) << c.limit;
}

}  // namespace
