// The cache schedule of the face-by-face stitching: the fans it walks for a
// new face, fetched before the face is stitched. Only hints.
#pragma once

#include <cstdint>

#include "model/mesh_geometry.h"

// The stitching walks the fans of the face's three vertices; in a mesh built
// out of order they lie anywhere, so their first loads (the listed corner,
// the node list and the listed corner's face row) start together rather than
// one after another.
inline void prefetchFaceFans(const MeshGeometryBase& g, std::uint32_t v0, std::uint32_t v1, std::uint32_t v2) {
    const std::uint32_t* first = g.vertexCorner.data();
    FanNode* const* fans = g.vertexFans.data();
    __builtin_prefetch(first + v0);
    __builtin_prefetch(first + v1);
    __builtin_prefetch(first + v2);
    __builtin_prefetch(fans + v0);
    __builtin_prefetch(fans + v1);
    __builtin_prefetch(fans + v2);
    const std::uint32_t* vertex = g.cornerVertex.data();
    const std::uint32_t* twin = g.cornerTwin.data();
    for (const std::uint32_t v : {v0, v1, v2}) {
        const std::uint32_t c = first[v];
        if (c == kNoIndex)
            continue;
        const std::uint32_t row = cornerSlot(c & ~3u);
        __builtin_prefetch(vertex + row);
        __builtin_prefetch(twin + row);
    }
}
