// Everything preparation leaves in a corner table, in table order: corners,
// twins, each vertex's listed corners in list order, its '#Dup' ring link,
// seam bits and at-vertex texture coordinates and normals. Two meshes
// prepared the same way compare equal to the last listed corner.
#pragma once

#include <cstdint>
#include <vector>

#include "model/mesh_geometry.h"

namespace decimora_test {

inline std::vector<double> preparedState(const MeshGeometryBase& g) {
    std::vector<double> out{double(g.vertexCount), double(g.faceSlotCount)};
    for (std::uint32_t s = 0; s < g.cornerVertex.count(); ++s)
        out.insert(out.end(), {double(g.cornerVertex[s]), double(g.cornerTwin[s])});
    for (std::uint32_t v = 0; v < g.vertexCount; ++v) {
        out.push_back(g.vertexCorner[v]);
        for (const FanNode* node = g.vertexFans[v]; node; node = node->next)
            out.push_back(node->corner);
        out.push_back(-1);
        if (const std::int32_t* dup = g.duplicates.as<std::int32_t>())
            out.push_back(dup[v]);
        if (const std::uint8_t* features = g.vertexFeatures.as<std::uint8_t>())
            out.push_back(features[v]);
        if (const Vec2f* uv = g.uvs.as<Vec2f>())
            out.insert(out.end(), {uv[v].x, uv[v].y});
        if (const Vec3f* n = g.normals.as<Vec3f>())
            out.insert(out.end(), {n[v].x, n[v].y, n[v].z});
    }
    return out;
}

}  // namespace decimora_test
