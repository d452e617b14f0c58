// The connectivity of a corner table in a form that compares equal across
// face numbering and the choice of listed corners, for round-trip tests.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "model/mesh_geometry.h"

namespace decimora_test {

// Connectivity up to face numbering and the choice of listed corners: faces as
// vertex triples up to rotation, each corner's edge with its twin's edge, and
// per vertex its fans as sets of faces.
struct Canon {
    std::vector<std::array<std::uint32_t, 3>> faces;
    std::vector<std::array<std::uint32_t, 4>> edges;
    std::vector<std::vector<std::array<std::uint32_t, 3>>> fans;
    std::vector<std::uint32_t> fanVertex;
    bool operator==(const Canon&) const = default;
};

inline std::array<std::uint32_t, 3> faceKey(const MeshGeometryBase& g, std::uint32_t f) {
    std::array<std::uint32_t, 3> v{g.cornerVertex[3 * f], g.cornerVertex[3 * f + 1],
                                   g.cornerVertex[3 * f + 2]};
    std::rotate(v.begin(), std::min_element(v.begin(), v.end()), v.end());
    return v;
}

inline Canon canonical(const MeshGeometryBase& g) {
    Canon c;
    for (std::uint32_t f = 0; f < g.faceSlotCount; ++f) {
        if (g.isFreeFace(f))
            continue;
        c.faces.push_back(faceKey(g, f));
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t corner = 4 * f + k;
            const std::uint32_t tw = g.twinOf(corner);
            c.edges.push_back({g.vertexOf(corner), g.vertexOf(nextCorner(corner)),
                               tw == kNoIndex ? kNoIndex : g.vertexOf(tw),
                               tw == kNoIndex ? kNoIndex : g.vertexOf(nextCorner(tw))});
        }
    }
    std::sort(c.faces.begin(), c.faces.end());
    std::sort(c.edges.begin(), c.edges.end());
    std::vector<std::pair<std::uint32_t, std::vector<std::array<std::uint32_t, 3>>>> fans;
    for (std::uint32_t v = 0; v < g.vertexCount; ++v) {
        auto addFan = [&](std::uint32_t start) {
            std::vector<std::array<std::uint32_t, 3>> fan;
            g.walkForward(start, [&](std::uint32_t d) {
                fan.push_back(faceKey(g, faceOfCorner(d)));
                return false;
            });
            std::sort(fan.begin(), fan.end());
            fans.emplace_back(v, fan);
        };
        if (g.vertexCorner[v] != kNoIndex)
            addFan(g.vertexCorner[v]);
        for (const FanNode* node = g.vertexFans[v]; node; node = node->next)
            addFan(node->corner);
    }
    std::sort(fans.begin(), fans.end());
    for (auto& [v, fan] : fans) {
        c.fanVertex.push_back(v);
        c.fans.push_back(fan);
    }
    return c;
}

}  // namespace decimora_test
