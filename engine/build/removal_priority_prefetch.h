// The cache schedule of the removal priority: the faces and the per-vertex
// entries an evaluation reads, fetched ahead of it. Only hints: nothing here
// changes a priority.
#pragma once

#include <cstdint>

#include "engine/build/candidate_heap.h"
#include "model/corner_walks.h"
#include "model/mesh_geometry.h"
#include "model/vector_types.h"

// Fetches the face of corner c (its vertex and twin entries) into the cache.
inline void prefetchFace(const MeshGeometryBase& g, std::uint32_t c) {
    __builtin_prefetch(&g.cornerVertex[cornerSlot(c) - c % 4]);
    __builtin_prefetch(&g.cornerTwin[cornerSlot(c) - c % 4]);
}

// The face of v's listed corner, when it has one.
inline void prefetchFirstFace(const MeshGeometryBase& g, std::uint32_t v) {
    const std::uint32_t c = g.vertexCorner[v];
    if (c != kNoIndex)
        prefetchFace(g, c);
}

// What an evaluation reads of a neighbour it may try as a target: its
// position, and its fan list (unless the mesh has no further fans) and face
// valence (when the valences are kept).
inline void prefetchNeighbourReads(const MeshGeometryBase& g, const Vec3f* floatPositions,
                                   const Vec3d* doublePositions, const std::uint8_t* valences, bool fanLists,
                                   std::uint32_t w) {
    if (floatPositions)
        __builtin_prefetch(&floatPositions[w]);
    else
        __builtin_prefetch(&doublePositions[w]);
    if (fanLists)
        __builtin_prefetch(&g.vertexFans[w]);
    if (valences)
        __builtin_prefetch(&valences[w]);
}

// What an evaluation or a removal of v reads first of v itself: its listed
// corner, its fan list (unless the mesh has no further fans), its position,
// its '#Dup' ring, its collapse target with its heap position, and its
// face valence (each array when there is one).
inline void prefetchVertexReads(const MeshGeometryBase& g, const Vec3f* floatPositions,
                                const Vec3d* doublePositions, bool noCopies,
                                const TargetAndPosition* collapseTargets, const std::uint8_t* valences,
                                std::uint32_t v) {
    __builtin_prefetch(&g.vertexCorner[v]);
    if (!g.noFurtherFans)
        __builtin_prefetch(&g.vertexFans[v]);
    if (floatPositions)
        __builtin_prefetch(&floatPositions[v]);
    else
        __builtin_prefetch(&doublePositions[v]);
    // The '#Dup' rings are looked up here, among the fetches: looked up by
    // the caller before the call, they made GCC 12 drop most fetches of the
    // loops that call this (a 1M-face build ran 4 % slower).
    if (const std::int32_t* dup = noCopies ? nullptr : duplicateRing(g))
        __builtin_prefetch(&dup[v]);
    // The collapse target and the heap position, side by side.
    if (collapseTargets)
        __builtin_prefetch(&collapseTargets[v]);
    if (valences)
        __builtin_prefetch(&valences[v]);
}
