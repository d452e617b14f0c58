// Welding per-vertex attributes to duplicate rings: coincident copies linked
// without merging, the topology filter, the cut along texture fold-overs, and
// the engine's choice of meshes.
#include "engine/duplicate_weld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <random>
#include <set>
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

struct Built {
    MeshPtr mesh;
    MeshGeometry<float>* g;
};

Built build(const TestMesh& shape) {
    Mesh* m = Mesh::create(SinglePrecisionMesh);
    auto* g = &static_cast<MeshOf<float>*>(m)->geometry;
    EXPECT_TRUE(decimora_test::buildGeometry(shape, *g));
    m->bounds.radius = 1.0f;
    return Built{MeshPtr(m), g};
}

// The unit cube with four vertices of its own per side, each carrying its
// side's normal, and one vertex that no face uses at a cube corner.
Built separateSideCube() {
    const TestMesh cube = decimora_test::makeCube();
    TestMesh m;
    std::vector<Vec3f> normals;
    for (std::uint32_t side = 0; side < 6; ++side) {
        const std::uint32_t* t = &cube.triangles[6 * side];
        // A side's two triangles (a, b, c) and (a, c, d).
        const std::uint32_t quad[4] = {t[0], t[1], t[2], t[5]};
        const Vec3d& a = cube.positions[quad[0]];
        const Vec3d& b = cube.positions[quad[1]];
        const Vec3d& c = cube.positions[quad[2]];
        const Vec3d u{b.x - a.x, b.y - a.y, b.z - a.z}, w{c.x - a.x, c.y - a.y, c.z - a.z};
        const Vec3f n{float(u.y * w.z - u.z * w.y), float(u.z * w.x - u.x * w.z),
                      float(u.x * w.y - u.y * w.x)};
        const std::uint32_t base = m.vertexCount();
        for (std::uint32_t k = 0; k < 4; ++k) {
            m.positions.push_back(cube.positions[quad[k]]);
            normals.push_back(n);
        }
        m.triangles.insert(m.triangles.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    m.positions.push_back(cube.positions[0]);
    normals.push_back(Vec3f{0, 0, 1});
    Built b = build(m);
    EXPECT_TRUE(b.g->vertexChannels.createDefaulted<Vec3f>(b.g->normals, kTagNormals, Vec3f{0, 0, 0}));
    for (std::uint32_t v = 0; v < normals.size(); ++v)
        b.g->normals.as<Vec3f>()[v] = normals[v];
    return b;
}

std::vector<std::uint32_t> ringOf(const MeshGeometryBase& g, std::uint32_t v) {
    const std::int32_t* dup = g.duplicates.as<std::int32_t>();
    std::vector<std::uint32_t> ring{v};
    if (!dup || dup[v] < 0)
        return ring;
    for (std::uint32_t x = std::uint32_t(dup[v]); x != v && ring.size() <= g.vertexCount;
         x = std::uint32_t(dup[x]))
        ring.push_back(x);
    return ring;
}

// A unit square (0, 1, 2), (0, 2, 3) with per-vertex texture coordinates;
// vertex 3's coordinate in each set decides whether the pair folds over.
Built square(Vec2f third, Vec2f secondSetThird, bool secondSet) {
    TestMesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    m.triangles = {0, 1, 2, 0, 2, 3};
    Built b = build(m);
    MeshGeometry<float>& g = *b.g;
    EXPECT_TRUE(g.vertexChannels.createDefaulted<Vec2f>(g.uvs, kTagUVs, Vec2f{0, 0}));
    const Vec2f uv[4] = {{0, 0}, {1, 0}, {1, 1}, third};
    for (std::uint32_t v = 0; v < 4; ++v)
        g.uvs.as<Vec2f>()[v] = uv[v];
    if (secondSet) {
        EXPECT_TRUE(g.vertexChannels.createDefaulted<Vec2f>(g.uv2s, kTagUV2s, Vec2f{0, 0}));
        for (std::uint32_t v = 0; v < 4; ++v)
            g.uv2s.as<Vec2f>()[v] = v == 3 ? secondSetThird : uv[v];
    }
    return b;
}

}  // namespace

TEST(DuplicateWeld, SeparateSidesOfACubeBecomeRings) {
    Built b = separateSideCube();
    MeshGeometry<float>& g = *b.g;
    std::unique_ptr<MeshEngine> engine(createMeshEngine(1, 1, 0));
    ASSERT_TRUE(engine->addMesh(b.mesh.get()));
    engine->computeModelSize();
    EXPECT_EQ(engine->weldAtVertexAttribsToVDups(false, 0.001f, -1.0f), 24u);
    EXPECT_EQ(decimora_test::checkTopology(g), "");
    EXPECT_EQ(g.vertexCount, 25u);
    EXPECT_EQ(g.faceCount, 12u);
    std::set<std::vector<std::uint32_t>> rings;
    for (std::uint32_t v = 0; v < 24; ++v) {
        std::vector<std::uint32_t> ring = ringOf(g, v);
        ASSERT_EQ(ring.size(), 3u) << v;
        for (std::uint32_t x : ring) {
            EXPECT_EQ(g.positions[x].x, g.positions[v].x);
            EXPECT_EQ(g.positions[x].y, g.positions[v].y);
            EXPECT_EQ(g.positions[x].z, g.positions[v].z);
        }
        std::sort(ring.begin(), ring.end());
        rings.insert(ring);
        // Each copy keeps its side's normal, and sits on a normal seam.
        const Vec3f n = g.normals.as<Vec3f>()[v];
        EXPECT_FLOAT_EQ(std::fabs(n.x) + std::fabs(n.y) + std::fabs(n.z), 1.0f);
        EXPECT_TRUE(g.vertexFeatures.as<std::uint8_t>()[v] & 0x02) << v;
    }
    EXPECT_EQ(rings.size(), 8u);
    // The vertex no face uses is never linked.
    EXPECT_EQ(ringOf(g, 24).size(), 1u);
    EXPECT_EQ(g.meshRecords.find(kTagJoinData), nullptr);
    EXPECT_TRUE(engine->hasPreparedMeshes());
    EXPECT_EQ(engine->weldAtVertexAttribsToVDups(false, 0.001f, -1.0f), 0u);
    EXPECT_EQ(g.vertexCount, 25u);
}

// Two coincident closed spheres: every vertex has an interior copy whose fan
// normal agrees, so the topology filter at 30 degrees drops every cluster.
TEST(DuplicateWeld, AgreeingInteriorCopiesFollowTheNormalAngle) {
    struct Case {
        float angle;
        bool linked;
    };
    for (const Case c : {Case{30.0f, false}, Case{-1.0f, true}}) {
        SCOPED_TRACE(c.angle);
        TestMesh sphere = decimora_test::makeSphere(4, 6);
        TestMesh twice = sphere;
        for (const Vec3d& p : sphere.positions)
            twice.positions.push_back(p);
        for (std::uint32_t v : sphere.triangles)
            twice.triangles.push_back(v + sphere.vertexCount());
        Built b = build(twice);
        ASSERT_TRUE(b.g->vertexChannels.createDefaulted<Vec2f>(b.g->uvs, kTagUVs, Vec2f{0, 0}));
        const std::uint32_t linked = weldAtVertexAttribsToVDups<float>(*b.g, false, false, 0.001f, c.angle);
        EXPECT_EQ(linked, c.linked ? twice.vertexCount() : 0u);
        EXPECT_EQ(ringOf(*b.g, 0).size(), c.linked ? 2u : 1u);
        EXPECT_EQ(decimora_test::checkTopology(*b.g), "");
    }
}

TEST(DuplicateWeld, TextureFoldOversAreCut) {
    struct Case {
        const char* name;
        Vec2f third, secondThird;
        bool secondSet, prevent;
        std::uint32_t vertices;
    };
    const Vec2f flat{0, 1}, mirrored{0.8f, 0.1f}, degenerate{0.5f, 0.499f};
    const Case cases[] = {
        {"mirrored, prevented", mirrored, flat, false, true, 6},
        {"mirrored, allowed", mirrored, flat, false, false, 4},
        {"unfolded", flat, flat, false, true, 4},
        {"nearly degenerate in texture space", degenerate, flat, false, true, 4},
        {"second set alone folds", flat, mirrored, true, true, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Built b = square(c.third, c.secondThird, c.secondSet);
        MeshGeometry<float>& g = *b.g;
        weldAtVertexAttribsToVDups<float>(g, c.prevent, false, 0.001f, -1.0f);
        EXPECT_EQ(decimora_test::checkTopology(g), "");
        EXPECT_TRUE(g.duplicates.data);
        ASSERT_EQ(g.vertexCount, c.vertices);
        if (c.vertices == 6) {
            // The shared edge's ends each got a copy in their ring, with their values.
            EXPECT_EQ(ringOf(g, 0).size(), 2u);
            EXPECT_EQ(ringOf(g, 2).size(), 2u);
            EXPECT_EQ(decimora_test::borderCornerCount(g), 6u);
            for (std::uint32_t v : {0u, 2u}) {
                const std::uint32_t copy = ringOf(g, v)[1];
                EXPECT_EQ(g.uvs.as<Vec2f>()[copy].x, g.uvs.as<Vec2f>()[v].x);
                EXPECT_EQ(g.uvs.as<Vec2f>()[copy].y, g.uvs.as<Vec2f>()[v].y);
            }
        } else {
            EXPECT_EQ(decimora_test::borderCornerCount(g), 4u);
        }
    }
}

TEST(DuplicateWeld, EngineSkipsRawAndBareMeshes) {
    Built raw = separateSideCube();
    ASSERT_TRUE(raw.g->createRawNormalTable(0));
    Built bare = build(decimora_test::makeCube());
    std::unique_ptr<MeshEngine> engine(createMeshEngine(1, 1, 0));
    ASSERT_TRUE(engine->addMesh(raw.mesh.get()));
    ASSERT_TRUE(engine->addMesh(bare.mesh.get()));
    EXPECT_EQ(engine->weldAtVertexAttribsToVDups(false, 0.001f, -1.0f), 0u);
    EXPECT_FALSE(engine->hasPreparedMeshes());
}

// The linking of clusters into rings: by ring ids and by walking the rings
// the same '#Dup' entries, links and count come out, on rings made by
// earlier splits (some members of one cluster already sharing a ring, some
// rings reaching over several clusters), big clusters, vertices in no
// cluster; rings that are not clean cycles leave the walks to answer.
TEST(DuplicateWeld, ClusterRingsLinkAsByWalkingTheRings) {
    struct Case {
        const char* name;
        std::uint32_t vertices, ringSize, clusterSize;
        bool broken;
    };
    const Case cases[] = {
        {"small rings, small clusters", 60, 3, 4, false}, {"no rings", 50, 1, 5, false},
        {"rings across clusters", 200, 7, 3, false},      {"one big cluster", 300, 2, 300, false},
        {"a ring that does not close", 80, 4, 6, true},
    };
    for (const Case& c : cases) {
        for (std::uint32_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
            std::mt19937 rng(seed);
            std::vector<std::uint32_t> order(c.vertices);
            std::iota(order.begin(), order.end(), 0u);
            // Rings: consecutive runs of a shuffled order, some vertices in none.
            std::shuffle(order.begin(), order.end(), rng);
            std::vector<std::int32_t> dup(c.vertices, -1);
            for (std::uint32_t i = 0; i + c.ringSize <= c.vertices && c.ringSize > 1; i += c.ringSize) {
                if (rng() % 4 == 0)
                    continue;
                for (std::uint32_t k = 0; k < c.ringSize; ++k)
                    dup[order[i + k]] = std::int32_t(order[i + (k + 1) % c.ringSize]);
            }
            if (c.broken)
                dup[order[0]] = std::int32_t(order[c.ringSize + 1]);
            // Clusters: cycles through runs of another shuffled order.
            std::shuffle(order.begin(), order.end(), rng);
            Array<std::uint32_t> walked, labelled;
            ASSERT_TRUE(walked.resize(c.vertices, kNoIndex));
            for (std::uint32_t i = 0; i + 1 < c.vertices; i += c.clusterSize) {
                const std::uint32_t size = std::min(c.clusterSize, c.vertices - i);
                if (size < 2 || (size < 50 && rng() % 5 == 0))
                    continue;
                for (std::uint32_t k = 0; k < size; ++k)
                    walked[order[i + k]] = order[i + (k + 1) % size];
            }
            ASSERT_TRUE(labelled.copyFrom(walked));
            std::vector<std::int32_t> byWalks = dup, byIds = dup;
            const std::uint32_t walks = linkClusterRings(byWalks.data(), c.vertices, walked, false);
            const std::uint32_t ids = linkClusterRings(byIds.data(), c.vertices, labelled, true);
            EXPECT_EQ(ids, walks);
            EXPECT_GT(walks, 0u);
            EXPECT_EQ(byIds, byWalks);
            EXPECT_TRUE(std::equal(labelled.begin(), labelled.end(), walked.begin(), walked.end()));
        }
    }
}
