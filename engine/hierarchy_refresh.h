// What a level-of-detail move brings up to date in each mesh it changed: the
// face-set grouping, the face normals the mesh keeps, and, when asked, its
// vertex normals, chosen by the mesh's kind as the normal computation does.
#pragma once

#include "engine/simplification_hierarchy.h"
#include "model/mesh_geometry.h"

template <class Real>
void refreshMeshAfterSteps(MeshGeometryBase& base, bool autoUpdateNormals) {
    auto& g = static_cast<MeshGeometry<Real>&>(base);
    if (g.faceSets)
        g.regroupFaces();
    if (g.flags & MeshGeometryBase::FaceNormals)
        g.computeFaceNormals();
    if (!autoUpdateNormals)
        return;
    if (g.isPrepared()) {
        g.computeVertexNormalsOverDuplicates(true);
        return;
    }
    if (g.smoothingGroups.bound()) {
        g.computeCornerNormalsBySmoothingGroups();
    } else if (g.rawUVs) {
        g.computeCornerNormals(true);
    }
    if (g.byteNormals.bound()) {
        g.computeByteVertexNormals(true);
    } else {
        g.computeVertexNormals(true);
    }
}

template <class Real>
void recomputeMeshNormals(MeshGeometryBase& base, bool) {
    static_cast<MeshGeometry<Real>&>(base).computeNormals(true);
}

// Regions of about equal vertex counts along a Z-order curve through the
// mesh's bounding box: each holds vertices near each other.
template <class Real>
void placeMeshVertices(const MeshGeometryBase& base, std::uint8_t* region, std::uint32_t regions) {
    const auto& g = static_cast<const MeshGeometry<Real>&>(base);
    const std::uint32_t n = g.vertexCount;
    if (n == 0 || regions == 0)
        return;
    Real lo[3] = {g.positions[0].x, g.positions[0].y, g.positions[0].z};
    Real hi[3] = {lo[0], lo[1], lo[2]};
    for (std::uint32_t v = 1; v < n; ++v) {
        const Real p[3] = {g.positions[v].x, g.positions[v].y, g.positions[v].z};
        for (int a = 0; a < 3; ++a) {
            lo[a] = p[a] < lo[a] ? p[a] : lo[a];
            hi[a] = p[a] > hi[a] ? p[a] : hi[a];
        }
    }
    // Five bits per axis, interleaved: cells of 32768 along the curve.
    constexpr std::uint32_t kBits = 5, kCells = 1u << (3 * kBits), kSide = 1u << kBits;
    std::uint16_t spread[kSide];
    for (std::uint32_t q = 0; q < kSide; ++q) {
        std::uint16_t bits = 0;
        for (std::uint32_t b = 0; b < kBits; ++b)
            bits = std::uint16_t(bits | ((q >> b) & 1u) << (3 * b));
        spread[q] = bits;
    }
    double scale[3];
    for (int a = 0; a < 3; ++a) {
        const double extent = double(hi[a]) - double(lo[a]);
        scale[a] = extent > 0 ? (kSide - 1) / extent : 0.0;
    }
    Array<std::uint16_t> cell;
    Array<std::uint32_t> count;
    if (!cell.resize(n, 0) || !count.resize(kCells, 0)) {
        for (std::uint32_t v = 0; v < n; ++v)
            region[v] = std::uint8_t(std::uint64_t(v) * regions / n);
        return;
    }
    for (std::uint32_t v = 0; v < n; ++v) {
        const Real p[3] = {g.positions[v].x, g.positions[v].y, g.positions[v].z};
        std::uint32_t c = 0;
        for (int a = 0; a < 3; ++a) {
            // A coordinate that is no number lands in the first cell.
            const double t = (double(p[a]) - double(lo[a])) * scale[a] + 0.5;
            const std::uint32_t q = t >= 1 && t < kSide ? std::uint32_t(t) : (t >= kSide ? kSide - 1 : 0);
            c |= std::uint32_t(spread[q]) << a;
        }
        cell[v] = std::uint16_t(c);
        ++count[c];
    }
    // Cell c goes to the region of the vertices before it along the curve.
    std::uint64_t before = 0;
    for (std::uint32_t c = 0; c < kCells; ++c) {
        const std::uint32_t here = count[c];
        count[c] = std::uint32_t(before * regions / n);
        before += here;
    }
    for (std::uint32_t v = 0; v < n; ++v)
        region[v] = std::uint8_t(count[cell[v]]);
}

// Gives the hierarchy the refresh of meshes whose coordinates are Real.
template <class Real>
void useMeshRefresh(SimplificationHierarchy& hierarchy) {
    hierarchy.refreshMesh = &refreshMeshAfterSteps<Real>;
    hierarchy.computeNormals = &recomputeMeshNormals<Real>;
    hierarchy.placeVertices = &placeMeshVertices<Real>;
}
