// Walks over the corner table that several operations share.
#pragma once

#include <cstdint>

#include "model/mesh_geometry.h"

// Calls visit with the listed corner of every fan of v: its first corner,
// then one per further fan. A vertex without corners visits nothing.
template <class Visit>
void forEachFanCorner(const MeshGeometryBase& g, std::uint32_t v, Visit&& visit) {
    const std::uint32_t first = g.vertexCorner[v];
    if (first == kNoIndex)
        return;
    visit(first);
    for (const FanNode* node = g.vertexFans[v]; node; node = node->next)
        visit(node->corner);
}
