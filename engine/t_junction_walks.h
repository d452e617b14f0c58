// The corner walks and the edge test that the T-junction pass and the trees
// of its crowded ends share.
#pragma once

#include <cstdint>

#include "model/mesh_geometry.h"

namespace tjunction {

inline const std::int32_t* ringOf(const MeshGeometryBase& g) {
    return g.duplicates.as<std::int32_t>();
}

inline bool inSomeRing(const std::int32_t* dup, std::uint32_t v) {
    return dup && dup[v] >= 0;
}

// Backward around vertex(c) (to the previous corner across the twin) from
// prev(c) to the corner whose edge arrives at vertex(c) over a border. Where
// the fan index holds vertex(c)'s fans, the end of c's fan comes from there:
// round a hub of loose triangles the splits stitch the fans into long ones.
inline std::uint32_t arrivingBorder(const MeshGeometryBase& g, std::uint32_t c) {
    if (std::uint32_t last; g.indexedFanEnd(c, true, last))
        return last == kNoIndex ? kNoIndex : prevCorner(last);
    std::uint32_t e = prevCorner(c);
    for (std::uint32_t steps = 0; g.twinOf(e) != kNoIndex; ++steps) {
        e = prevCorner(g.twinOf(e));
        if (e == prevCorner(c) || steps > g.faceSlotCount)
            return kNoIndex;
    }
    return e;
}

// Forward around vertex(c) (to the next corner across the twin) from c to
// the corner whose own edge is a border; from the fan index as above.
inline std::uint32_t leavingBorder(const MeshGeometryBase& g, std::uint32_t c) {
    if (std::uint32_t first; g.indexedFanEnd(c, false, first))
        return first;
    std::uint32_t d = c;
    for (std::uint32_t steps = 0; g.twinOf(d) != kNoIndex; ++steps) {
        d = nextCorner(g.twinOf(d));
        if (d == c || steps > g.faceSlotCount)
            return kNoIndex;
    }
    return d;
}

// The line of one open edge A -> B and the test of a candidate vertex X
// against it: X lies in the middle 98 % of the edge, no farther from its line
// than the tolerance allows.
template <class Real>
struct EdgeLine {
    using Position = typename MeshGeometry<Real>::Position;
    Position PA;
    Real lx, ly, lz, m, toleranceSquared;

    Real along(const Position& PX) const {
        const Real dx = PX.x - PA.x, dy = PX.y - PA.y, dz = PX.z - PA.z;
        return (dx * lx + dy * ly + dz * lz) / m;
    }
    bool passes(const Position& PX, Real* t) const {
        const Real dx = PX.x - PA.x, dy = PX.y - PA.y, dz = PX.z - PA.z;
        const Real a = along(PX);
        *t = a;
        if (!(a >= Real(0.01) && a <= Real(0.99)))
            return false;
        const Real cx = dy * lz - dz * ly, cy = dz * lx - dx * lz, cz = dx * ly - dy * lx;
        return (cx * cx + cy * cy + cz * cz) / m / m <= toleranceSquared;
    }
};

}  // namespace tjunction
