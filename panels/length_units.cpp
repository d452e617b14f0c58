/*
 * Looks up length units by number in a fixed table and converts between them by way of metres.
 * Numbers that are no unit fall back to the "NA" row.
 */
#include "panels/length_units.h"

namespace {

#define MICRO "\xC2\xB5"  // the micro sign in UTF-8

// A unit's number is its row here, so the order matters. Each row ends with metres per unit and
// its inverse.
const LengthUnit kUnits[kLengthUnitCount] = {
    {"NA", "NA", "NA", 0.0, 0.0},
    {"microns", MICRO "m", MICRO "m", 1e-6, 1000000.0},
    {"millimetres", "mm", "mm", 0.001, 1000.0},
    {"centimetres", "cm", "cm", 0.01, 100.0},
    {"metres", "m", "m", 1.0, 1.0},
    {"kilometres", "km", "km", 1000.0, 0.001},
    {"inches", "inches", "in", 0.0254, 39.37007874015748},
    {"feet", "feet", "ft", 0.3048, 3.280839895013123},
    {"yards", "yards", "yd", 0.9144, 1.0936132983377078},
};

#undef MICRO

bool isUnit(int unit) {
    return unit >= 1 && unit < kLengthUnitCount;
}

}  // namespace

const LengthUnit& lengthUnit(int unit) {
    return kUnits[isUnit(unit) ? unit : 0];
}

QString lengthUnitName(int unit) {
    return QString::fromUtf8(lengthUnit(unit).name);
}
QString lengthUnitShortName(int unit) {
    return QString::fromUtf8(lengthUnit(unit).shortName);
}
QString lengthUnitAbbreviation(int unit) {
    return QString::fromUtf8(lengthUnit(unit).abbreviation);
}

double lengthUnitFactor(int from, int to) {
    // Comes before the range check, so equal numbers give 1 even when they are no unit.
    if (from == to)
        return 1.0;
    if (!isUnit(from) || !isUnit(to))
        return 0.0;
    // Inches to centimetres: 0.0254 * 100 = 2.54.
    return kUnits[from].metresPerUnit * kUnits[to].unitsPerMetre;
}
