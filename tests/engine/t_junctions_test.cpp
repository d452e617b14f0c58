// T-junction elimination: cracks closed on raw meshes with the new corners'
// attribute indices in place for every rotation of the split face, the
// window along the edge and the distance tolerance, repeated splits of one
// edge, face sets and smoothing groups, and copies in duplicate rings on
// prepared meshes, and edges that continue across a seam.
#include "engine/t_junctions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/build/builder_state.h"
#include "engine/build/duplicate_ring_index.h"
#include "engine/edge_analysis.h"
#include "engine/mesh_engine.h"
#include "model/mesh_tags.h"
#include "support/mesh_fixtures.h"

using decimora_test::TestMesh;

namespace {

struct MeshReleaser {
    void operator()(Mesh* m) const { m->release(); }
};
using MeshPtr = std::unique_ptr<Mesh, MeshReleaser>;

template <class Real>
struct Built {
    MeshPtr mesh;
    MeshGeometry<Real>* g;
};

template <class Real>
Built<Real> build(const TestMesh& shape) {
    Mesh* m = Mesh::create(sizeof(Real) == 4 ? SinglePrecisionMesh : DoublePrecisionMesh);
    auto* g = &static_cast<MeshOf<Real>*>(m)->geometry;
    EXPECT_TRUE(decimora_test::buildGeometry(shape, *g));
    m->bounds.radius = 2.0f;
    return Built<Real>{MeshPtr(m), g};
}

// The face (0, 1, 2) over the edge 0 -> 1 of length 2, listed from corner
// rotation r, and below it a boundary 1 -> ... -> 0 through the vertices at
// the given x positions (y = yOffset), closed by a bottom vertex.
TestMesh crack(std::uint32_t rotation, const std::vector<double>& along, double yOffset = 0) {
    TestMesh m;
    m.positions = {{0, 0, 0}, {2, 0, 0}, {1, 1, 0}};
    const std::uint32_t top[3] = {0, 1, 2};
    for (std::uint32_t k = 0; k < 3; ++k)
        m.triangles.push_back(top[(k + rotation) % 3]);
    const std::uint32_t bottom = 3 + static_cast<std::uint32_t>(along.size());
    std::vector<std::uint32_t> chain{0};
    for (double x : along) {
        chain.push_back(m.vertexCount());
        m.positions.push_back({x, yOffset, 0});
    }
    chain.push_back(1);
    m.positions.push_back({1, -1, 0});
    for (std::size_t i = 0; i + 1 < chain.size(); ++i)
        m.triangles.insert(m.triangles.end(), {chain[i], bottom, chain[i + 1]});
    return m;
}

std::uint32_t borderCount(const MeshGeometryBase& g) {
    std::uint32_t boundary = 0, touching = 0;
    analyzeWatertightness(g, nullptr, &boundary, &touching);
    return boundary + touching;
}

// The face with exactly these vertices, rotated so that it starts at first;
// empty when there is none.
std::vector<std::uint32_t> cornersOf(const MeshGeometryBase& g, std::uint32_t first, std::uint32_t second,
                                     std::uint32_t third) {
    for (std::uint32_t f = 0; f < g.faceCount; ++f) {
        for (std::uint32_t k = 0; k < 3; ++k) {
            if (g.vertexOf(4 * f + k) == first && g.vertexOf(nextCorner(4 * f + k)) == second &&
                g.vertexOf(prevCorner(4 * f + k)) == third)
                return {4 * f + k, nextCorner(4 * f + k), prevCorner(4 * f + k)};
        }
    }
    return {};
}

template <class Real>
class TJunctionTest : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(TJunctionTest, Precisions);

}  // namespace

TYPED_TEST(TJunctionTest, ParametersClampAndFloor) {
    using Real = TypeParam;
    const auto wide = tJunctionParameters<Real>(0.9f, true, nullptr);
    EXPECT_EQ(wide.tolerance, 0.5f);
    EXPECT_NEAR(wide.toleranceSquared, 0.25, 1e-7);
    const auto tight = tJunctionParameters<Real>(0.001f, true, nullptr);
    EXPECT_NEAR(tight.toleranceSquared, sizeof(Real) == 4 ? 1e-5 : 1e-6, 1e-9);
    EXPECT_EQ(tJunctionParameters<Real>(std::nanf(""), true, nullptr).tolerance, 0.0f);
    EXPECT_EQ(tJunctionParameters<Real>(-1.0f, true, nullptr).tolerance, 0.0f);
}

// Whatever corner of the split face starts its entry, the two new faces
// carry A's, B's and C's raw indices at those vertices and the interpolated
// value at the T vertex.
TYPED_TEST(TJunctionTest, CrackClosesForEveryRotation) {
    using Real = TypeParam;
    for (std::uint32_t rotation = 0; rotation < 3; ++rotation) {
        SCOPED_TRACE(rotation);
        Built<Real> b = build<Real>(crack(rotation, {1.0}));
        MeshGeometry<Real>& g = *b.g;
        ASSERT_EQ(borderCount(g), 7u);
        ASSERT_TRUE(g.createRawNormalTable(4));
        ASSERT_TRUE(g.createRawUVTable(4));
        for (const Vec3f& n : {Vec3f{1, 0, 0}, Vec3f{0, 1, 0}, Vec3f{0, 0, 1}, Vec3f{0, 0, 1}})
            g.rawNormals->values.append(n);
        for (float u : {0.0f, 1.0f, 2.0f, 3.0f})
            g.rawUVs->values.append(Vec2f{u, 0.5f});
        // The top face's corners take their vertex's value, the rest value 3.
        for (std::uint32_t s = 0; s < 3 * g.faceCount; ++s) {
            const std::uint32_t v = g.cornerVertex[s];
            const std::uint32_t i = s < 3 ? v : 3;
            g.rawNormals->index.template as<std::uint32_t>()[s] = i;
            g.rawUVs->index.template as<std::uint32_t>()[s] = i;
        }
        std::unique_ptr<MeshEngine> engine(createMeshEngine(1, 1, sizeof(Real) == 8));
        ASSERT_TRUE(engine->addMesh(b.mesh.get()));
        EXPECT_EQ(engine->eliminateTJunctions(0.1f), 1u);
        EXPECT_EQ(decimora_test::checkTopology(g), "");
        EXPECT_EQ(g.faceCount, 4u);
        EXPECT_EQ(g.faceSlotCount, 4u);
        // Only the outer rim 0 -> 4 -> 1 -> 2 -> 0 is left open.
        EXPECT_EQ(borderCount(g), 4u);
        const std::vector<std::uint32_t> f1 = cornersOf(g, 0, 3, 2), f2 = cornersOf(g, 3, 1, 2);
        ASSERT_EQ(f1.size(), 3u);
        ASSERT_EQ(f2.size(), 3u);
        auto normalIndex = [&](std::uint32_t c) { return g.rawNormals->valueIndex(cornerSlot(c)); };
        auto uvIndex = [&](std::uint32_t c) { return g.rawUVs->valueIndex(cornerSlot(c)); };
        EXPECT_EQ((std::vector<std::uint32_t>{normalIndex(f1[0]), normalIndex(f1[1]), normalIndex(f1[2])}),
                  (std::vector<std::uint32_t>{0, 4, 2}));
        EXPECT_EQ((std::vector<std::uint32_t>{normalIndex(f2[0]), normalIndex(f2[1]), normalIndex(f2[2])}),
                  (std::vector<std::uint32_t>{4, 1, 2}));
        EXPECT_EQ((std::vector<std::uint32_t>{uvIndex(f1[0]), uvIndex(f1[1]), uvIndex(f1[2])}),
                  (std::vector<std::uint32_t>{0, 4, 2}));
        EXPECT_EQ((std::vector<std::uint32_t>{uvIndex(f2[0]), uvIndex(f2[1]), uvIndex(f2[2])}),
                  (std::vector<std::uint32_t>{4, 1, 2}));
        const Vec3f n = g.rawNormals->values[4];
        EXPECT_NEAR(n.x, std::sqrt(0.5), 1e-6);
        EXPECT_NEAR(n.y, std::sqrt(0.5), 1e-6);
        EXPECT_NEAR(g.rawUVs->values[4].x, 0.5, 1e-6);
    }
}

// Which vertex positions along and beside the edge count, at which tolerance.
TYPED_TEST(TJunctionTest, WindowAndDistance) {
    using Real = TypeParam;
    struct Case {
        const char* name;
        double x, y;
        float tolerance;
        std::uint32_t splits;
    };
    const Case cases[] = {
        {"middle", 1.0, 0.0, 0.1f, 1},
        {"t = 0.005", 0.01, 0.0, 0.1f, 0},
        {"t = 0.995", 1.99, 0.0, 0.1f, 0},
        {"t = 0.02", 0.04, 0.0, 0.1f, 1},
        {"distance 0.2 at 0.1", 1.0, -0.4, 0.1f, 0},
        {"distance 0.2 at 0.3", 1.0, -0.4, 0.3f, 1},
        // The single-precision floor of the squared tolerance lets 0.003 in.
        {"distance 0.003 at 0", 1.0, -0.006, 0.0f, sizeof(Real) == 4 ? 1u : 0u},
        {"distance 0.01 at 0", 1.0, -0.02, 0.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Built<Real> b = build<Real>(crack(0, {c.x}, c.y));
        std::unique_ptr<MeshEngine> engine(createMeshEngine(1, 1, sizeof(Real) == 8));
        ASSERT_TRUE(engine->addMesh(b.mesh.get()));
        EXPECT_EQ(engine->eliminateTJunctions(c.tolerance), c.splits);
        EXPECT_EQ(decimora_test::checkTopology(*b.g), "");
        EXPECT_EQ(b.g->faceCount, 3u + c.splits);
    }
}

TYPED_TEST(TJunctionTest, TwoVerticesOnOneEdgeKeepSetAndGroup) {
    using Real = TypeParam;
    Built<Real> b = build<Real>(crack(1, {0.5, 1.5}));
    MeshGeometry<Real>& g = *b.g;
    ASSERT_TRUE(g.addFaceSets(2));
    ASSERT_TRUE(
        g.faceChannels.template createDefaulted<std::uint32_t>(g.smoothingGroups, kTagSmoothingGroups, 1));
    std::uint32_t* sets = g.faceSets->faceSetIndex.template as<std::uint32_t>();
    std::uint32_t* groups = g.smoothingGroups.template as<std::uint32_t>();
    for (std::uint32_t f = 0; f < g.faceCount; ++f)
        sets[f] = f == 0 ? 1 : 0;
    g.faceSets->records[0].faceCount = g.faceCount - 1;
    g.faceSets->records[1].faceCount = 1;
    groups[0] = 5;
    std::unique_ptr<MeshEngine> engine(createMeshEngine(1, 1, sizeof(Real) == 8));
    ASSERT_TRUE(engine->addMesh(b.mesh.get()));
    EXPECT_EQ(engine->eliminateTJunctions(0.1f), 2u);
    EXPECT_EQ(decimora_test::checkTopology(g), "");
    EXPECT_EQ(g.faceCount, 6u);
    EXPECT_EQ(borderCount(g), 4u);
    // The three pieces of the top face stay in its set and group.
    std::uint32_t inTopSet = 0;
    for (std::uint32_t f = 0; f < g.faceCount; ++f) {
        const std::uint32_t set = g.faceSets->faceSetIndex.template as<std::uint32_t>()[f];
        const std::uint32_t group = g.smoothingGroups.template as<std::uint32_t>()[f];
        EXPECT_EQ(group, set == 1 ? 5u : 1u);
        inTopSet += set == 1;
    }
    EXPECT_EQ(inTopSet, 3u);
    EXPECT_EQ(g.faceSets->records[1].faceCount, 3u);
    EXPECT_EQ(g.faceSets->grouped, 1);
}

// On a prepared mesh the crack's two sides are separate copies of the edge's
// ends: the split takes a new copy of the T vertex in that vertex's ring.
TYPED_TEST(TJunctionTest, PreparedMeshTakesACopy) {
    using Real = TypeParam;
    Built<Real> b = build<Real>(crack(2, {1.0}));
    MeshGeometry<Real>& g = *b.g;
    g.prepare(true);
    ASSERT_TRUE(g.duplicates.data);
    const std::uint32_t vertices = g.vertexCount;
    std::uint8_t* features = g.vertexFeatures.template as<std::uint8_t>();
    for (std::uint32_t v = 0; v < vertices; ++v)
        features[v] = 0xFF;
    std::unique_ptr<MeshEngine> engine(createMeshEngine(1, 1, sizeof(Real) == 8));
    ASSERT_TRUE(engine->addMesh(b.mesh.get()));
    EXPECT_EQ(engine->eliminateTJunctions(0.1f), 1u);
    EXPECT_EQ(decimora_test::checkTopology(g), "");
    ASSERT_EQ(g.vertexCount, vertices + 1);
    const std::uint32_t x = vertices;
    const std::int32_t* dup = g.duplicates.template as<std::int32_t>();
    // The T vertex 3 and its copy form a ring at one position.
    EXPECT_EQ(dup[3], std::int32_t(x));
    EXPECT_EQ(dup[x], 3);
    EXPECT_EQ(g.positions[x].x, g.positions[3].x);
    EXPECT_EQ(g.positions[x].y, g.positions[3].y);
    features = g.vertexFeatures.template as<std::uint8_t>();
    // The feature bytes of the three rings are recomputed.
    for (std::uint32_t v : {0u, 1u, 3u, x})
        EXPECT_NE(features[v], 0xFF) << v;
    // The copy sits on the top face's side: (A, x, C) and (x, B, C).
    std::uint32_t onTop = 0;
    for (std::uint32_t f = 0; f < g.faceCount; ++f)
        for (std::uint32_t k = 0; k < 3; ++k)
            onTop += g.vertexOf(4 * f + k) == x;
    EXPECT_EQ(onTop, 2u);
    // A second pass finds the copy already in place.
    EXPECT_EQ(engine->eliminateTJunctions(0.1f), 0u);
}

// The crack's top edge 0 -> 1 also continues across a seam: 0 and 1 have
// copies 5 and 6 whose flap face runs 6 -> 5 back along it. The crack vertex
// 3 lies on the edge all the same, but an edge with a seam sibling is no
// crack and stays whole; with the seam cut at 1 the same vertex splits it.
TYPED_TEST(TJunctionTest, EdgeContinuingAcrossASeamIsLeft) {
    using Real = TypeParam;
    for (const bool seam : {true, false}) {
        SCOPED_TRACE(seam ? "seam" : "seam cut at 1");
        TestMesh m = crack(0, {1.0});
        m.positions.insert(m.positions.end(), {{0, 0, 0}, {2, 0, 0}, {1, 0, 1}});
        m.triangles.insert(m.triangles.end(), {6, 5, 7});
        Built<Real> b = build<Real>(m);
        MeshGeometry<Real>& g = *b.g;
        ASSERT_TRUE(g.vertexChannels.template create<std::int32_t>(g.duplicates, kTagDuplicates));
        std::int32_t* dup = g.duplicates.template as<std::int32_t>();
        std::fill(dup, dup + g.vertexCount, -1);
        dup[0] = 5;
        dup[5] = 0;
        if (seam) {
            dup[1] = 6;
            dup[6] = 1;
        }
        const auto p = tJunctionParameters<Real>(0.1f, true, nullptr);
        const std::vector<std::uint32_t> top = cornersOf(g, 0, 1, 2);
        ASSERT_EQ(top.size(), 3u);
        Real t = 0;
        bool needsCopy = true;
        // Either way the edge has a T vertex of its own open boundary.
        EXPECT_EQ(findTJunctionVertex(g, p, top[0], &t, &needsCopy), 3u);
        EXPECT_FALSE(needsCopy);
        EXPECT_NEAR(double(t), 0.5, 1e-6);
        std::uint32_t sibling = kNoIndex;
        EXPECT_EQ(findSeamSibling(g, top[0], &sibling) != kNoIndex, seam);

        EXPECT_EQ(eliminateTJunctions(g, p), seam ? 0u : 1u);
        EXPECT_EQ(decimora_test::checkTopology(g), "");
        EXPECT_EQ(g.vertexCount, 8u);
        EXPECT_EQ(cornersOf(g, 0, 1, 2).empty(), !seam);
        EXPECT_EQ(cornersOf(g, 0, 3, 2).empty(), seam);
        EXPECT_EQ(cornersOf(g, 3, 1, 2).empty(), seam);
    }
}

// The pass asks its seam questions through a '#Dup' ring index, which it
// keeps up as splits add copies. A cone whose apex has 48 copies (one per
// face) and one rim vertex with a copy: for every corner the index gives the
// sibling the ring walks give, before and after copies join the apex's ring
// and a rim vertex's, each with a face of its own.
TYPED_TEST(TJunctionTest, SeamSiblingsThroughTheRingIndexAsByWalkingTheRings) {
    using Real = TypeParam;
    constexpr std::uint32_t n = 48;
    TestMesh m;
    for (std::uint32_t i = 0; i < n; ++i)
        m.positions.push_back({0, 0, 1});
    for (std::uint32_t i = 0; i < n; ++i) {
        const double a = 6.283185307179586 * i / n;
        m.positions.push_back({std::cos(a), std::sin(a), 0});
    }
    const std::uint32_t rimCopy = 2 * n;
    m.positions.push_back(m.positions[n]);
    for (std::uint32_t i = 0; i < n; ++i)
        m.triangles.insert(m.triangles.end(), {i, n + i, i + 1 == n ? rimCopy : n + i + 1});
    Built<Real> b = build<Real>(m);
    MeshGeometry<Real>& g = *b.g;
    ASSERT_TRUE(g.vertexChannels.template create<std::int32_t>(g.duplicates, kTagDuplicates));
    std::int32_t* dup = g.duplicates.template as<std::int32_t>();
    std::fill(dup, dup + g.vertexCount, -1);
    for (std::uint32_t i = 0; i < n; ++i)
        dup[i] = std::int32_t((i + 1) % n);
    dup[n] = std::int32_t(rimCopy);
    dup[rimCopy] = std::int32_t(n);
    DuplicateRingIndex index;
    ASSERT_TRUE(index.build(g, dup));
    auto sameAnswers = [&] {
        std::uint32_t siblings = 0;
        for (std::uint32_t f = 0; f < g.faceCount; ++f) {
            for (std::uint32_t k = 0; k < 3; ++k) {
                std::uint32_t walked = kNoIndex, indexed = kNoIndex;
                const std::uint32_t c = 4 * f + k;
                const std::uint32_t corner = findSeamSibling(g, c, &walked);
                EXPECT_EQ(findSeamSibling(g, c, &indexed, &index), corner) << c;
                EXPECT_EQ(indexed, walked) << c;
                siblings += corner != kNoIndex;
            }
        }
        return siblings;
    };
    EXPECT_GE(sameAnswers(), n);
    // Copies after apex members (the smallest, inside, the last), after a
    // copy added before and after a rim vertex without copies.
    for (const std::uint32_t after : {0u, 20u, 20u, n - 1, 2 * n + 2, n + 10}) {
        SCOPED_TRACE(after);
        const std::uint32_t x = g.addVertex();
        ASSERT_NE(x, kNoIndex);
        g.positions[x] = g.positions[after];
        dup = g.duplicates.template as<std::int32_t>();
        if (dup[after] < 0)
            dup[after] = std::int32_t(after);
        dup[x] = dup[after];
        dup[after] = std::int32_t(x);
        ASSERT_TRUE(index.addCopy(g, dup, x, after));
        // An apex copy's face beside the next member's, so that a rim corner
        // leading to `after` has two siblings to choose from.
        const std::uint32_t i = after < n ? after : (after * 7 + 3) % n;
        ASSERT_NE(g.addFace(x, n + (i + 1) % n, n + (i + 2) % n), kNoIndex);
        sameAnswers();
    }
}

TEST(TJunctions, NothingToDoAndZeroLengthEdges) {
    std::unique_ptr<MeshEngine> engine(createMeshEngine(1, 1, 0));
    EXPECT_EQ(engine->eliminateTJunctions(0.1f), 0u);
    EXPECT_TRUE(engine->provides(MeshEngine::Operation::EliminateTJunctions));
    // The edge 0 -> 1 has no length: the vertex between its ends is no T vertex.
    TestMesh m = crack(0, {1.0});
    m.positions[1] = m.positions[0];
    Built<float> b = build<float>(m);
    ASSERT_TRUE(engine->addMesh(b.mesh.get()));
    EXPECT_EQ(engine->eliminateTJunctions(0.1f), 0u);
    EXPECT_EQ(decimora_test::checkTopology(*b.g), "");
    // A closed mesh has no open edge.
    Built<float> closed = build<float>(decimora_test::makeSphere(5, 7));
    ASSERT_TRUE(engine->addMesh(closed.mesh.get()));
    EXPECT_EQ(engine->eliminateTJunctions(0.5f), 0u);
}

namespace {

// Faces around one or two crowded vertices (every face a fan of its own
// there, in random orientation) whose other corners sit on a small lattice,
// some shared between faces, or close to the line from a centre to another
// corner, at the edges of the window along it and of the tolerance beside
// it, or exactly on it (a face folded flat). So open edges at the crowded
// vertices have several candidates, coincident ones among them, competing by
// list order; with wild set, some positions are not finite or huge. With
// rings set, some faces also go round a centre in runs of three to six that
// share their edges there, closed or open, with loose triangles at their
// rims whose corners lie on the rim edges: splitting those rebuilds the
// centre's fans of several faces and their listed corners.
TestMesh crowdedStar(std::uint32_t seed, bool twoCentres, bool wild, double tolerance, bool rings = false) {
    std::mt19937 rng(seed);
    auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    TestMesh m;
    m.positions = {{0, 0, 0}, {2, 0, 0}};
    auto latticePoint = [&]() -> Vec3d {
        if (wild && pick(12) == 0) {
            const double odd[] = {std::nan(""), INFINITY, -INFINITY, 1e30, -3e38};
            return {odd[pick(5)], double(pick(5)) - 2, 0};
        }
        const double z[] = {0, 0, 0, 0.05, 0.3};
        return {(double(pick(9)) - 4) / 2, (double(pick(9)) - 4) / 2, z[pick(5)]};
    };
    auto nearLine = [&](std::uint32_t from, std::uint32_t to, bool onLine) -> Vec3d {
        const Vec3d a = m.positions[from], b = m.positions[to];
        const double along[] = {0.005, 0.0101, 0.015, 0.3, 0.5, 0.985, 0.9899, 0.995};
        const double beside[] = {0, 0.5, 0.97, 1.03, 1.5};
        const double t = along[pick(8)];
        const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
        const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
        const double d = onLine ? 0 : beside[pick(5)] * std::max(tolerance, 0.0032) * length;
        return {a.x + t * dx, a.y + t * dy, a.z + t * dz + d};
    };
    auto corner = [&](std::uint32_t centre) -> std::uint32_t {
        if (m.vertexCount() > 6 && pick(4) == 0)
            return 2 + pick(m.vertexCount() - 2);
        m.positions.push_back(m.vertexCount() > 6 && pick(3) == 0
                                  ? nearLine(centre, 2 + pick(m.vertexCount() - 2), false)
                                  : latticePoint());
        return m.vertexCount() - 1;
    };
    const std::uint32_t faces = 160 + pick(80);
    for (std::uint32_t i = 0; i < faces; ++i) {
        const std::uint32_t centre = twoCentres ? pick(2) : 0;
        if (rings && pick(5) == 0) {
            const std::uint32_t run = 3 + pick(4);
            const bool closed = pick(2);
            std::vector<std::uint32_t> rim;
            for (std::uint32_t k = 0; k < run; ++k)
                rim.push_back(corner(centre));
            if (closed)
                rim.push_back(rim[0]);
            else
                rim.push_back(corner(centre));
            for (std::uint32_t k = 0; k < run; ++k) {
                if (rim[k] == rim[k + 1] || rim[k] == centre || rim[k + 1] == centre)
                    continue;
                m.triangles.insert(m.triangles.end(), {centre, rim[k], rim[k + 1]});
                if (pick(2)) {
                    m.positions.push_back(nearLine(rim[k], rim[k + 1], pick(2)));
                    m.triangles.insert(m.triangles.end(), {rim[k + 1], m.vertexCount() - 1, corner(centre)});
                }
            }
            continue;
        }
        const std::uint32_t p = twoCentres && pick(8) == 0 ? 1 - centre : corner(centre);
        if (pick(10) == 0 && p != 1 - centre) {
            // A face folded flat: its third corner lies on the edge from the
            // centre, which therefore is no T-junction of its own face, and
            // maybe a fan whose vertex before the centre lies on the same
            // line, which is. Newer fans come first in the list, so the
            // order of the two decides which is tried first.
            m.positions.push_back(nearLine(centre, p, true));
            const std::uint32_t folded[3] = {centre, p, m.vertexCount() - 1};
            const bool other = pick(2), otherFirst = pick(2);
            if (!otherFirst)
                m.triangles.insert(m.triangles.end(), folded, folded + 3);
            if (other) {
                const std::uint32_t w = corner(centre);
                m.positions.push_back(nearLine(centre, p, true));
                m.triangles.insert(m.triangles.end(), {centre, w, m.vertexCount() - 1});
            }
            if (otherFirst)
                m.triangles.insert(m.triangles.end(), folded, folded + 3);
            continue;
        }
        const std::uint32_t q = corner(centre);
        if (p == q)
            continue;
        if (pick(2))
            m.triangles.insert(m.triangles.end(), {centre, p, q});
        else
            m.triangles.insert(m.triangles.end(), {centre, q, p});
    }
    return m;
}

// Faces round one edge from (0, 0, 0) to (1, 0, 0), so many that both of its
// ends are crowded (the edge is a border of every face on it), in either
// orientation, some repeated: their third corners lie on a few pages round
// the edge, some shared between faces, some close to the edge or on it, so
// that splits happen on the crowded edge and on the edges to its ends.
TestMesh crowdedEdge(std::uint32_t seed, double tolerance) {
    std::mt19937 rng(seed);
    auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    TestMesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}};
    const std::uint32_t faces = 160 + pick(120);
    for (std::uint32_t i = 0; i < faces; ++i) {
        std::uint32_t c;
        if (m.vertexCount() > 6 && pick(4) == 0) {
            c = 2 + pick(m.vertexCount() - 2);
        } else {
            const double angle = 2 * 3.14159265358979 * pick(6) / 6;
            const double along[] = {0.005, 0.3, 0.5, 0.5, 0.7, 0.995};
            const double t = along[pick(6)];
            // Beside the edge within the tolerance or just past it, on it, or far.
            const double beside[] = {0, 0.5, 0.97, 1.03};
            const double h =
                pick(3) == 0 ? beside[pick(4)] * std::max(tolerance, 0.0032) : 0.2 + 0.1 * pick(10);
            m.positions.push_back({t * (1 + h), h * std::cos(angle), h * std::sin(angle)});
            c = m.vertexCount() - 1;
        }
        const std::uint32_t copies = pick(8) == 0 ? 2 : 1;
        for (std::uint32_t k = 0; k < copies; ++k) {
            if (pick(2))
                m.triangles.insert(m.triangles.end(), {0, 1, c});
            else
                m.triangles.insert(m.triangles.end(), {1, 0, c});
        }
    }
    return m;
}

template <class Real>
struct PassOutcome {
    std::uint32_t splits = 0, vertices = 0;
    std::vector<std::uint32_t> cornerVertex, cornerTwin, normalIndex;
    // Every vertex's listed corners in list order, each list ended by kNoIndex.
    std::vector<std::uint32_t> listed;
    // Bytes, so that positions and values that are not numbers compare too.
    std::vector<unsigned char> positions, normals;
    bool operator==(const PassOutcome&) const = default;
};

template <class Real>
PassOutcome<Real> runPass(const TestMesh& shape, TJunctionParameters<Real> p, std::uint32_t crowdedEndFans,
                          bool rawNormals, std::uint32_t fanIndexMinCorners = kNoIndex) {
    Built<Real> b = build<Real>(shape);
    MeshGeometry<Real>& g = *b.g;
    g.fanIndexMinCorners = fanIndexMinCorners;
    if (rawNormals) {
        EXPECT_TRUE(g.createRawNormalTable(g.vertexCount));
        for (std::uint32_t v = 0; v < g.vertexCount; ++v)
            g.rawNormals->values.append(Vec3f{float(v % 3), 1, float(v % 5)});
        for (std::uint32_t s = 0; s < 3 * g.faceCount; ++s)
            g.rawNormals->index.template as<std::uint32_t>()[s] = s % 7 == 0 ? kNoIndex : g.cornerVertex[s];
    }
    p.crowdedEndFans = crowdedEndFans;
    PassOutcome<Real> o;
    o.splits = eliminateTJunctions(g, p);
    EXPECT_EQ(decimora_test::checkTopology(g), "");
    o.vertices = g.vertexCount;
    o.cornerVertex.assign(g.cornerVertex.begin(), g.cornerVertex.end());
    o.cornerTwin.assign(g.cornerTwin.begin(), g.cornerTwin.end());
    for (std::uint32_t v = 0; v < g.vertexCount; ++v) {
        o.listed.push_back(g.vertexCorner[v]);
        for (const FanNode* node = g.vertexFans[v]; node; node = node->next)
            o.listed.push_back(node->corner);
        o.listed.push_back(kNoIndex);
    }
    auto bytes = [](const auto& array) {
        const auto* first = reinterpret_cast<const unsigned char*>(array.data());
        return std::vector<unsigned char>(first, first + array.count() * sizeof(array[0]));
    };
    o.positions = bytes(g.positions);
    if (g.rawNormals) {
        for (std::uint32_t s = 0; s < 3 * g.faceCount; ++s)
            o.normalIndex.push_back(g.rawNormals->valueIndex(s));
        o.normals = bytes(g.rawNormals->values);
    }
    return o;
}

}  // namespace

// A vertex with many fans has its open fans looked up in a tree; the pass
// must split the same faces at the same vertices, in the same order, as
// trying every fan in list order does: a table of shapes, tolerances (a tiny
// squared tolerance leaves the window alone to prune), precisions, raw
// normals, non-finite positions, runs of faces round a centre and faces round
// one crowded edge (whose ends' lists the fan index keeps), with trees
// at the default crowd and at every vertex of four fans (built early, they
// then follow every split at their vertex).
TYPED_TEST(TJunctionTest, CrowdedEndsSplitAsTryingEveryFan) {
    using Real = TypeParam;
    struct Case {
        const char* name;
        bool twoCentres, wild, rawNormals;
        float tolerance;
        double squared;  // 0: the engine's square of the tolerance
        bool rings = false;
        bool edge = false;  // faces round one crowded edge instead
    };
    const Case cases[] = {
        {"one centre 0.1", false, false, false, 0.1f, 0},
        {"two centres 0.1", true, false, true, 0.1f, 0},
        {"one centre 0.5", false, false, true, 0.5f, 0},
        {"two centres 0.3", true, false, false, 0.3f, 0},
        {"tolerance 0", true, false, false, 0.0f, 0},
        {"window only", true, false, false, 0.1f, 1e-14},
        {"wild positions", true, true, true, 0.2f, 0},
        {"runs round one centre", false, false, true, 0.1f, 0, true},
        {"runs round two centres 0.3", true, false, false, 0.3f, 0, true},
        {"faces round one edge 0.1", false, false, true, 0.1f, 0, false, true},
        {"faces round one edge 0.3", false, false, false, 0.3f, 0, false, true},
    };
    std::uint32_t splits = 0;
    for (const Case& c : cases) {
        for (std::uint32_t seed = 1; seed <= 12; ++seed) {
            SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
            const TestMesh shape = c.edge ? crowdedEdge(seed, c.tolerance)
                                          : crowdedStar(seed, c.twoCentres, c.wild, c.tolerance, c.rings);
            TJunctionParameters<Real> p = tJunctionParameters<Real>(c.tolerance, true, nullptr);
            if (c.squared > 0)
                p.toleranceSquared = Real(c.squared);
            // Every fan tried, every vertex walked.
            const PassOutcome<Real> scanned = runPass<Real>(shape, p, 0, c.rawNormals);
            // The default, and trees from four fans on, after one scan; the
            // stitching next to the centres by walks, by the fan index at
            // its default size and with nearly every vertex indexed.
            for (const std::uint32_t fans : {32u, 4u}) {
                for (const std::uint32_t minCorners : {kNoIndex, 48u, 2u}) {
                    const PassOutcome<Real> indexed = runPass<Real>(shape, p, fans, c.rawNormals, minCorners);
                    EXPECT_EQ(indexed.splits, scanned.splits) << fans << " " << minCorners;
                    EXPECT_TRUE(indexed == scanned) << fans << " " << minCorners;
                }
            }
            splits += scanned.splits;
        }
    }
    // The shapes do have T-junctions at their crowded vertices.
    EXPECT_GT(splits, 200u);
}
