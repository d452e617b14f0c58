// Texture coordinates for the generated spheres of the engine tests, with a
// seam where the longitude wraps.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "model/mesh_geometry.h"

namespace decimora_test {

// The faces of the last column use u + 1 at the first column's vertices, so
// preparing the mesh splits those vertices into co-located copies. With
// poleCopies, every pole corner gets a value of its own, so that preparation
// leaves one copy of each pole per face around it.
template <class Real>
void addSeamUVs(MeshGeometry<Real>& g, bool poleCopies = false) {
    const double pi = 3.14159265358979323846;
    const std::uint32_t n = g.vertexCount;
    ASSERT_TRUE(g.createRawUVTable(2 * n));
    std::vector<double> lon(n);
    for (std::uint32_t v = 0; v < n; ++v) {
        const auto& p = g.positions[v];
        const bool pole = p.x == 0 && p.y == 0;
        double u = pole ? 0.5 : std::atan2(double(p.y), double(p.x)) / (2 * pi);
        if (u < 0)
            u += 1;
        lon[v] = pole ? -1.0 : u;
        const float lat = float(std::acos(std::clamp(double(p.z), -1.0, 1.0)) / pi);
        g.rawUVs->values.append(Vec2f{float(u), lat});
        g.rawUVs->values.append(Vec2f{float(u + 1), lat});
    }
    std::uint32_t* index = g.rawUVs->index.template as<std::uint32_t>();
    for (std::uint32_t f = 0; f < g.faceCount; ++f) {
        bool wraps = false;
        for (std::uint32_t k = 0; k < 3; ++k)
            wraps |= lon[g.cornerVertex[3 * f + k]] > 0.5;
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t v = g.cornerVertex[3 * f + k];
            index[3 * f + k] = 2 * v + (wraps && lon[v] == 0.0 ? 1 : 0);
            if (poleCopies && lon[v] < 0.0) {
                index[3 * f + k] = g.rawUVs->values.count();
                g.rawUVs->values.append(Vec2f{float(f) / float(g.faceCount), float(g.positions[v].z)});
            }
        }
    }
}

}  // namespace decimora_test
