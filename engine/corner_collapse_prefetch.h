// The cache schedule of a half-edge collapse: what the collapse reads at its
// end, fetched while it walks round the removed vertex. Only hints.
#pragma once

#include <cstdint>

#include "model/mesh_geometry.h"

// The twins of the outer faces across the target's edges (o1 and o4, either
// kNoIndex) and the listed corners of the two third vertices w and x (x
// kNoIndex at a border): they are not on the walk round the removed vertex.
inline void prefetchOuterFaces(const MeshGeometryBase& g, std::uint32_t o1, std::uint32_t o4, std::uint32_t w,
                               std::uint32_t x) {
    const std::uint32_t* twin = g.cornerTwin.data();
    const std::uint32_t* vertexCorner = g.vertexCorner.data();
    for (std::uint32_t o : {o1, o4}) {
        if (o != kNoIndex)
            __builtin_prefetch(&twin[cornerSlot(o)]);
    }
    __builtin_prefetch(&vertexCorner[w]);
    if (x != kNoIndex)
        __builtin_prefetch(&vertexCorner[x]);
}
