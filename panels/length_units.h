// The units of length a model can be given: the table behind the units
// dialog, the scene's unit and the level-of-detail panel's tolerances.
#pragma once

#include <QString>

struct LengthUnit {
    const char* name;          // UTF-8
    const char* shortName;     // UTF-8
    const char* abbreviation;  // UTF-8
    double metresPerUnit;      // 0 for "NA"
    double unitsPerMetre;      // 0 for "NA"
};

// Index 0 is "NA" (no unit), 1..8 the units from microns to yards.
inline constexpr int kLengthUnitCount = 9;

// The row of a unit number; numbers outside the table give row 0.
const LengthUnit& lengthUnit(int unit);
QString lengthUnitName(int unit);
QString lengthUnitShortName(int unit);
QString lengthUnitAbbreviation(int unit);

// The factor that turns coordinates in unit from into coordinates in unit
// to: 1 for the same unit, 0 when either is not a unit of the table.
double lengthUnitFactor(int from, int to);
