// The boundary counts before a build and the watertightness test: interior
// edges and their attribute boundaries, open and touching border edges, and
// the meshes that the analyses cannot see (prepared ones).
#include "engine/edge_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/mesh_engine.h"
#include "model/mesh_tags.h"
#include "support/mesh_fixtures.h"

using decimora_test::TestMesh;

namespace {

struct MeshReleaser {
    void operator()(Mesh* m) const { m->release(); }
};
using MeshPtr = std::unique_ptr<Mesh, MeshReleaser>;

MeshPtr meshOf(const TestMesh& shape) {
    Mesh* m = Mesh::create(SinglePrecisionMesh);
    EXPECT_TRUE(decimora_test::buildGeometry(shape, static_cast<MeshOf<float>*>(m)->geometry));
    m->bounds.radius = 1.0f;
    return MeshPtr(m);
}

MeshGeometryBase& geometryOf(const MeshPtr& m) {
    return m->baseGeometry();
}

// Raw normals with one value per side of the cube (two triangles a side),
// so that each of the eight vertices sees three indices.
void giveSideNormals(MeshGeometryBase& g) {
    ASSERT_TRUE(g.createRawNormalTable(6));
    for (std::uint32_t side = 0; side < 6; ++side)
        g.rawNormals->values.append(Vec3f{0, 0, 1});
    std::uint32_t* index = g.rawNormals->index.as<std::uint32_t>();
    for (std::uint32_t f = 0; f < g.faceCount; ++f)
        for (std::uint32_t k = 0; k < 3; ++k)
            index[3 * f + k] = f / 2;
}

// A strip of n unit quads, each quad's pair of faces in its own smoothing
// group, alternating 1 and 2: n - 1 smoothing edges, no other boundary.
MeshPtr groupedStrip(std::uint32_t n) {
    MeshPtr m = meshOf(decimora_test::makeGrid(n, 1));
    MeshGeometryBase& g = geometryOf(m);
    EXPECT_TRUE(g.createRawNormalTable(0));
    EXPECT_TRUE(g.faceChannels.createDefaulted<std::uint32_t>(g.smoothingGroups, kTagSmoothingGroups, 0));
    std::uint32_t* groups = g.smoothingGroups.as<std::uint32_t>();
    for (std::uint32_t f = 0; f < g.faceCount; ++f)
        groups[f] = (f / 2) % 2 + 1;
    return m;
}

struct Counts {
    std::uint32_t edges, normalEdges, uvEdges, smoothingEdges;
    bool operator==(const Counts&) const = default;
};

Counts boundariesOf(MeshEngine& engine) {
    Counts c{};
    engine.analyzeBoundaries(&c.edges, &c.normalEdges, &c.uvEdges, &c.smoothingEdges);
    return c;
}

std::unique_ptr<MeshEngine> engineWith(const std::vector<Mesh*>& meshes) {
    std::unique_ptr<MeshEngine> engine(createMeshEngine(1, 1, 0));
    for (Mesh* m : meshes)
        EXPECT_TRUE(engine->addMesh(m));
    return engine;
}

}  // namespace

TEST(EdgeAnalysis, BoundaryCounts) {
    MeshPtr cube = meshOf(decimora_test::makeCube());
    giveSideNormals(geometryOf(cube));
    // The six diagonals keep their side's normal.
    EXPECT_EQ(boundariesOf(*engineWith({cube.get()})), (Counts{18, 12, 0, 0}));

    // Smoothing groups are counted over all meshes.
    MeshPtr ten = groupedStrip(11), twenty = groupedStrip(21);
    EXPECT_EQ(boundariesOf(*engineWith({ten.get(), twenty.get()})), (Counts{21 + 41, 0, 0, 30}));

    // Smoothing groups alone are not analysed; no meshes give zeros.
    MeshPtr bare = meshOf(decimora_test::makeGrid(3, 1));
    ASSERT_TRUE(geometryOf(bare).faceChannels.createDefaulted<std::uint32_t>(geometryOf(bare).smoothingGroups,
                                                                             kTagSmoothingGroups, 0));
    EXPECT_EQ(boundariesOf(*engineWith({bare.get()})), (Counts{0, 0, 0, 0}));
    EXPECT_EQ(boundariesOf(*engineWith({})), (Counts{0, 0, 0, 0}));
}

TEST(EdgeAnalysis, TextureIndicesChangeAcrossAnEdge) {
    MeshPtr strip = meshOf(decimora_test::makeGrid(2, 1));
    MeshGeometryBase& g = geometryOf(strip);
    ASSERT_TRUE(g.createRawUVTable(2));
    g.rawUVs->values.append(Vec2f{0, 0});
    g.rawUVs->values.append(Vec2f{1, 1});
    std::uint32_t* index = g.rawUVs->index.as<std::uint32_t>();
    for (std::uint32_t s = 0; s < 3 * g.faceCount; ++s)
        index[s] = s < 6 ? 0 : 1;  // the second quad on its own values
    // Three interior edges: two diagonals and the edge between the quads.
    EXPECT_EQ(boundariesOf(*engineWith({strip.get()})), (Counts{3, 0, 1, 0}));
}

TEST(EdgeAnalysis, Watertightness) {
    struct Case {
        const char* name;
        TestMesh shape;
        std::uint32_t boundary, touching;
    };
    TestMesh triangle;
    triangle.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    triangle.triangles = {0, 1, 2};
    // Both faces run along 0 -> 1: the edge is a border in both.
    TestMesh inconsistent;
    inconsistent.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    inconsistent.triangles = {0, 1, 2, 0, 1, 3};
    // Forty separate triangles on vertex 0, and forty faces on the edge 0-1
    // in turn each way: vertices in many fans, whose fans each border edge
    // looks up.
    TestMesh star, leaves;
    star.positions = {{0, 0, 0}};
    leaves.positions = {{0, 0, 0}, {1, 0, 0}};
    for (std::uint32_t i = 0; i < 40; ++i) {
        const float a = 0.15f * float(i);
        const std::uint32_t s = std::uint32_t(star.positions.size());
        star.positions.push_back({std::cos(a), std::sin(a), 0});
        star.positions.push_back({std::cos(a), std::sin(a), 1});
        star.triangles.insert(star.triangles.end(), {0, s, s + 1});
        const std::uint32_t l = std::uint32_t(leaves.positions.size());
        leaves.positions.push_back({0.5f, std::cos(a), std::sin(a)});
        if (i % 2)
            leaves.triangles.insert(leaves.triangles.end(), {0, 1, l});
        else
            leaves.triangles.insert(leaves.triangles.end(), {1, 0, l});
    }
    const Case cases[] = {
        {"star of separate triangles", star, 120, 0},
        {"forty faces on one edge", leaves, 80, 1},
        {"open triangle", triangle, 3, 0},
        {"inconsistent pair", inconsistent, 4, 1},
        {"closed cube", decimora_test::makeCube(), 0, 0},
        {"closed torus", decimora_test::makeTorus(6, 4), 0, 0},
        {"grid with a hole", decimora_test::makeGridWithHole(), 16, 0},
        {"three faces on one edge", decimora_test::makeNonManifoldFan(), 6, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshPtr m = meshOf(c.shape);
        auto engine = engineWith({m.get()});
        std::uint32_t boundary = 99, touching = 99;
        EXPECT_TRUE(engine->testWatertightness(&boundary, &touching));
        EXPECT_EQ(boundary, c.boundary);
        EXPECT_EQ(touching, c.touching);
    }
}

TEST(EdgeAnalysis, PreparedMeshesContributeNothing) {
    MeshPtr cube = meshOf(decimora_test::makeCube());
    giveSideNormals(geometryOf(cube));
    MeshPtr open = meshOf(decimora_test::makeGrid(2, 2));
    auto engine = engineWith({cube.get()});
    EXPECT_FALSE(engine->hasPreparedMeshes());
    engine->prepareMeshes();
    EXPECT_TRUE(engine->hasPreparedMeshes());
    EXPECT_EQ(boundariesOf(*engine), (Counts{0, 0, 0, 0}));
    std::uint32_t boundary = 99, touching = 99;
    // A skipped mesh's edges were never seen: no claim of watertightness.
    EXPECT_FALSE(engine->testWatertightness(&boundary, &touching));
    EXPECT_EQ(boundary, 0u);
    EXPECT_EQ(touching, 0u);
    // Beside a raw mesh, that one still counts.
    ASSERT_TRUE(engine->addMesh(open.get()));
    EXPECT_FALSE(engine->testWatertightness(&boundary, &touching));
    EXPECT_EQ(boundary, 8u);
    EXPECT_TRUE(engine->provides(MeshEngine::Operation::AnalyzeBoundaries));
    EXPECT_TRUE(engine->provides(MeshEngine::Operation::TestWatertightness));
}
