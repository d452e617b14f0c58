// Stitching a whole batch of faces at once, for a reader that places all
// faces of a new mesh before any of them is stitched.
#pragma once

#include <cstdint>

class MeshGeometryBase;

// Stitches the faces of g, all placed (corner vertices written, twins -1)
// and none yet stitched or listed at a vertex, to exactly the twins, first
// corners and further-fan lists that stitching them one by one in face order
// gives. It does so only for a clean batch: no face repeats a vertex, no
// directed edge is used twice, and no vertex has more than maxCorners
// corners. On any other batch (or when memory runs out) it returns false
// with the tables as they were, and the caller stitches face by face.
//
// Around a vertex of a clean batch, every stitch that touches its fans is
// one of its own corners' edges, so each vertex's fans can be replayed from
// its own corners alone: in vertex ranges, side by side on the job's
// threads, with the same result on any number of them.
//
// The corners reach their ranges through a partition that pieces of the
// face table write side by side. How big the ranges and pieces are changes
// which thread does what, never the result (tests make them small, so that
// vertices and faces straddle their ends).
struct BatchStitchCuts {
    // Vertices per range: 2^rangeShift (raised where there would be too
    // many ranges).
    std::uint32_t rangeShift = 12;
    // Faces per piece (raised where there would be too many pieces).
    std::uint32_t pieceFaces = 0x8000;
    // The corners go through the partition in two passes, half of the
    // ranges each, when they are at least twice this many: at 16 bytes a
    // corner the whole partition would be more than the mesh's own tables.
    std::uint32_t passCorners = 1u << 19;
};
bool stitchFaceBatch(MeshGeometryBase& g, std::uint32_t maxCorners = 256, BatchStitchCuts cuts = {});
