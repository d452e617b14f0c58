// The tuning constants of the removal priority (removal_priority.cpp and its
// vector lanes, removal_priority_wide.cpp) and of the removal error under an
// error limit (removal_error.cpp), each defined once, with what it is for.
#pragma once

#include <cstdint>

// Marks a minimum not yet set; far above any real value.
constexpr double kNoValue = 1e200;
// Below every priority a refused target can get, so any allowed one wins.
constexpr double kPriorityStart = -1e200;
// Keeps the priority's quality ratio finite when a triangle is degenerate.
constexpr double kQualityFloor = 5e-12;
constexpr double kPi = 3.14159265358979323846;
// A border corner turned by a right angle costs 1 + (27/2)^2, about 183 times a straight one.
constexpr double kBorderAngleScale = 27.0 / kPi;
// Turning beyond this counts as this much in the sharp-border test, so the area ratio decides.
constexpr double kBorderAngleCap = 0.6 * kPi;
// A capped turn times the squared area ratio above this is a corner to keep.
constexpr double kSharpBorderLimit = 0.85 * kPi;
// Keeps the gain of a removal whose faces turn by 90 degrees above 0.
constexpr double kAgreementOffset = 0.04;
// Only a new triangle this thin can be discouraged by a quality drop.
constexpr double kDiscourageQuality = 0.04;
// A drop of the worst shape quality by more than this factor makes a sliver, not a coarser surface.
constexpr double kQualityDropRatio = 4.5;
// Area changes up to this ratio are ordinary flattening; above it the cost grows with its square.
constexpr double kAreaGrowthRatio = 1.2;
// Keeps the fans that collapses grow small: a target's new valence is this sum less two to four.
constexpr std::uint32_t kValenceSumLimit = 12;

// The removal error refuses a removal whose worst new face is below
// kErrorSliverQuality and below kErrorQualityDrop times the worst old one:
// it makes slivers.
constexpr double kErrorQualityDrop = 0.23;
constexpr double kErrorSliverQuality = 0.04;
// A removal that grows the area by more than this factor folds the surface.
constexpr double kErrorAreaGrowth = 1.4;
// A spoke whose faces bend by more than this, and by more than twice as much
// as any other spoke, is a crease: the error is handed on along its side only.
constexpr double kCreaseThreshold = 0.1;
constexpr double kCreaseDominance = 2.0;
