// The units of length.
#include "panels/length_units.h"

#include <gtest/gtest.h>

// Checks the unit table and the factors between unit indices. An index without a unit, such as 0,
// gives "NA" as its name and 0.0 as its factor, so it cannot pass for a scale of one.
TEST(LengthUnits, TableAndFactors) {
    EXPECT_EQ(lengthUnitAbbreviation(1), QString(QChar(0xB5)) + "m");
    EXPECT_EQ(lengthUnitShortName(1), QString(QChar(0xB5)) + "m");
    EXPECT_EQ(lengthUnitName(6), QString("inches"));
    EXPECT_EQ(lengthUnitAbbreviation(8), QString("yd"));
    EXPECT_EQ(lengthUnitName(0), QString("NA"));
    EXPECT_EQ(lengthUnitName(12), QString("NA"));
    EXPECT_EQ(lengthUnitName(-1), QString("NA"));

    struct Case {
        int from, to;
        double factor;
    };
    // Feet to inches is 0.3048 x 39.37007874015748, about 12.
    const Case cases[] = {
        {4, 2, 1000.0},
        {2, 6, 0.001 * 39.37007874015748},
        {6, 4, 0.0254},
        {3, 3, 1.0},
        {7, 6, 0.3048 * 39.37007874015748},
        {0, 4, 0.0},
        {4, 0, 0.0},
        {4, 9, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(lengthUnitFactor(c.from, c.to), c.factor) << c.from << " to " << c.to;
}
