// T-junction elimination: a vertex that lies on an open edge of a face
// without being one of its corners splits that face in two at the vertex.
// On a raw mesh the new faces take the vertex itself, which stitches the
// crack shut; on a prepared mesh they take a new copy in the vertex's '#Dup'
// ring, so the seam stays a seam with matching positions. Attribute values
// of the new corner are interpolated along the split edge.
#pragma once

#include <cstdint>

#include "model/mesh_geometry.h"

struct ProgressRecord;

template <class Real>
struct TJunctionParameters {
    ProgressRecord* progress = nullptr;
    // Distance from the edge's line, relative to the edge's length, in [0, 0.5].
    float tolerance = 0.1f;
    // tolerance squared, but never below a floor of the precision.
    Real toleranceSquared = Real(0.01);
    bool preventUVFoldovers = true;
    // The pass looks the open fans of a vertex with at least this many fans
    // up in a tree, with the same vertices found as trying them one by one,
    // which 0 makes it do everywhere.
    std::uint32_t crowdedEndFans = 32;
};

// The parameters the engine uses for a tolerance: clamped to [0, 0.5] (not a
// number counts as 0), its square floored at 1e-5 (float) or 5e-9 (double).
template <class Real>
TJunctionParameters<Real> tJunctionParameters(float tolerance, bool preventUVFoldovers, ProgressRecord* progress);

// Splits faces at T vertices until none is left; the number of splits. The
// faces are compact afterwards. The splits stop after four per starting face
// slot, so that no contrived input (coincident vertices along an edge) keeps
// the pass going.
template <class Real>
std::uint32_t eliminateTJunctions(MeshGeometry<Real>& geometry, const TJunctionParameters<Real>& parameters);

// Splits the face of corner at a T vertex on the corner's open edge;
// tVertex receives the vertex found (kNoIndex when none). False, with the
// mesh unchanged, when no vertex qualifies or the tables cannot grow.
template <class Real>
bool splitAtTJunction(MeshGeometry<Real>& geometry, const TJunctionParameters<Real>& parameters,
                      std::uint32_t corner, std::uint32_t* tVertex);

// The vertex lying on corner's edge, from the open boundaries next to its
// ends, or kNoIndex; t receives its position along the edge (0 at the
// corner's vertex), needsCopy whether it was found through a duplicate ring.
template <class Real>
std::uint32_t findTJunctionVertex(const MeshGeometry<Real>& geometry, const TJunctionParameters<Real>& parameters,
                                  std::uint32_t corner, Real* t, bool* needsCopy);
