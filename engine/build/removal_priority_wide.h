// The removal priority of an interior vertex with its ring's faces side by
// side in vector lanes (removal_priority_wide.cpp): the same priority and
// target as the face-by-face loop, for processors with AVX-512 or AVX2.
#pragma once

#include <cstdint>

// The ring of an interior vertex of m neighbours (3 to 8), in ring order,
// with the positions they are read from (single or double precision, the
// other null) in the builder's units (times scale) and the vertex's own
// position so read; allowed has bit k set for each neighbour that may be
// tried as a target.
struct WideRing {
    const std::uint32_t* neighbours;
    const float* floatPositions;
    const double* doublePositions;
    double scale;
    double px, py, pz;
    std::uint32_t m;
    std::uint64_t allowed;
    double areaTolerance;
    double volumeTolerance;
    double volumeScale;
    double lengthTolerance;
    double weightCube;
};

// The vector lanes wideInteriorBest can run in, narrowest first.
enum class RingLanes : std::uint8_t { None, Avx2, Avx512 };

// The widest lanes this processor has; None where wideInteriorBest cannot
// run at all.
RingLanes ringLanesAvailable();
// The neighbour with the highest priority among the allowed ones, the
// first in ring order on a tie, with its priority; kNoIndex when none
// has a priority above every refused one. Evaluated in the given lanes,
// which the processor must have (not None).
std::uint32_t wideInteriorBest(const WideRing& ring, double* priority, RingLanes lanes);
