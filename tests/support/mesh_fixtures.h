// Meshes built in code for the tests (grid, cube, sphere, torus, a grid with a
// hole, non-manifold fans, a T-junction), and the checker of the corner
// table's invariants that the tests run after every operation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/mesh_geometry.h"

namespace decimora_test {

struct TestMesh {
    std::vector<Vec3d> positions;
    // Three vertex indices per face.
    std::vector<std::uint32_t> triangles;

    std::uint32_t vertexCount() const { return static_cast<std::uint32_t>(positions.size()); }
    std::uint32_t faceCount() const { return static_cast<std::uint32_t>(triangles.size() / 3); }
};

// nx x ny unit quads in the plane z = 0, two triangles each, rows of
// (nx + 1) vertices; all faces counter-clockwise seen from +z.
TestMesh makeGrid(std::uint32_t nx, std::uint32_t ny);
// The closed unit cube: 8 vertices, 12 outward-facing triangles.
TestMesh makeCube();
// A closed UV sphere of radius 1 with two poles: rings >= 2, segments >= 3.
TestMesh makeSphere(std::uint32_t rings, std::uint32_t segments);
// A closed torus: major >= 3 segments around the axis, minor >= 3 around the tube.
TestMesh makeTorus(std::uint32_t major, std::uint32_t minor, double radius = 1.0, double tube = 0.25);
// A 3 x 3 grid without its centre quad: an inner hole bounded by four edges
// inside the outer border of twelve.
TestMesh makeGridWithHole();
// Three triangles on the edge 0-1 (a "book"): the edge is used by three faces.
TestMesh makeNonManifoldFan();
// Two triangles that touch only at vertex 0: vertex 0 has two fans.
TestMesh makeBowTie();
// A triangle whose edge 0-1 meets, on the other side, two triangles that share
// the vertex 3 lying on the middle of that edge.
TestMesh makeTJunction();
// The faces of mesh in a reproducible random order (the same indexed mesh).
TestMesh shuffledFaces(const TestMesh& mesh, std::uint32_t seed);

// Appends the mesh's vertices and faces; false when an append fails.
template <class Real>
bool buildGeometry(const TestMesh& mesh, MeshGeometry<Real>& geometry) {
    geometry.reserveVertices(geometry.vertexCount + mesh.vertexCount());
    geometry.reserveFaces(geometry.faceCount + mesh.faceCount());
    const std::uint32_t base = geometry.vertexCount;
    for (const Vec3d& p : mesh.positions) {
        const std::uint32_t v = geometry.addVertex();
        if (v == kNoIndex)
            return false;
        geometry.positions[v] = {static_cast<Real>(p.x), static_cast<Real>(p.y), static_cast<Real>(p.z)};
    }
    for (std::size_t i = 0; i + 2 < mesh.triangles.size(); i += 3) {
        if (geometry.addFace(base + mesh.triangles[i], base + mesh.triangles[i + 1],
                             base + mesh.triangles[i + 2]) == kNoIndex)
            return false;
    }
    return true;
}

// Empty when the corner table keeps its invariants, else a description of the
// first violations: twins are involutive and reversed; every corner of a used
// vertex is reached by the forward walk from exactly one listed corner of that
// vertex; no listed corner is stale, foreign or freed; an unused vertex lists
// nothing; a listed corner of an open fan is its start; the counts agree.
std::string checkTopology(const MeshGeometryBase& geometry);

// Listed corners of v (first corner and further-fan nodes).
std::uint32_t listedCornerCount(const MeshGeometryBase& geometry, std::uint32_t v);
std::uint32_t fanNodeCount(const MeshGeometryBase& geometry);
// Live corners whose edge has no twin.
std::uint32_t borderCornerCount(const MeshGeometryBase& geometry);

// The live faces as vertex triples, each rotated to start at its smallest
// vertex, sorted and flattened: equal for the same faces in any numbering.
std::vector<std::uint32_t> faceTriples(const MeshGeometryBase& geometry);

// Takes face f out of the table and onto the free list, as removing a face does.
void freeFace(MeshGeometryBase& geometry, std::uint32_t f);

}  // namespace decimora_test
