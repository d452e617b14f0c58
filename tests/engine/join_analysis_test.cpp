// The join analysis: which vertices end in a cluster under the distance
// rule, the face-position groups, the normal-angle rule and the attribute
// split, in both precisions.
#include "engine/join_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/mesh_fixtures.h"

using decimora_test::TestMesh;

namespace {

template <class Real>
class JoinAnalysisTest : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(JoinAnalysisTest, Precisions);

template <class Real>
const JoinAnalysis& recordOf(const MeshGeometry<Real>& g) {
    return *static_cast<const JoinAnalysis*>(g.meshRecords.find(kTagJoinData));
}

// The members of v's cycle in the record, sorted; empty when v is joined to nothing.
template <class Real>
std::vector<std::uint32_t> clusterOf(const MeshGeometry<Real>& g, std::uint32_t v) {
    const Array<std::uint32_t>& links = recordOf(g).links;
    std::vector<std::uint32_t> members;
    if (links[v] == kNoIndex)
        return members;
    std::uint32_t m = v;
    do {
        members.push_back(m);
        m = links[m];
    } while (m != v && members.size() <= links.count());
    std::sort(members.begin(), members.end());
    return members;
}

// Two triangles far apart but for vertex 0 of the first and vertex 3 of the
// second, which lies at offset from it.
TestMesh twoTrianglesWithOffset(Vec3d offset) {
    TestMesh m;
    m.positions = {{0, 0, 0}, {-1, 0, 0}, {0, -1, 0}, offset, {offset.x + 5, 5, 0}, {offset.x + 5, 6, 0}};
    m.triangles = {0, 1, 2, 3, 4, 5};
    return m;
}

// Sphere b moved so that one of its poles touches sphere a's north pole
// (0, 0, 1); with sideways, b lies on its side and its pole's normal is at
// right angles to a's (b is halved then, so that only the poles meet).
TestMesh spheresTouchingAtPoles(bool sideways) {
    TestMesh a = decimora_test::makeSphere(6, 8);
    TestMesh b = a;
    for (Vec3d& p : b.positions)
        p = sideways ? Vec3d{0.5 * (p.z + 1), -0.5 * p.y, 0.5 * p.x + 1} : Vec3d{p.x, p.y, p.z + 2};
    const std::uint32_t base = a.vertexCount();
    for (const Vec3d& p : b.positions)
        a.positions.push_back(p);
    for (std::uint32_t v : b.triangles)
        a.triangles.push_back(base + v);
    return a;
}

// A fixed scramble of n vertex numbers: vertex v becomes order[v].
std::vector<std::uint32_t> scrambleOrder(std::uint32_t n) {
    std::vector<std::uint32_t> order(n);
    for (std::uint32_t v = 0; v < n; ++v)
        order[v] = std::uint32_t((std::uint64_t(v) * 7919) % n);
    return order;
}

TestMesh renumbered(const TestMesh& m, const std::vector<std::uint32_t>& order) {
    TestMesh out;
    out.positions.resize(m.positions.size());
    for (std::uint32_t v = 0; v < order.size(); ++v)
        out.positions[order[v]] = m.positions[v];
    for (const std::uint32_t v : m.triangles)
        out.triangles.push_back(order[v]);
    return out;
}

}  // namespace

TYPED_TEST(JoinAnalysisTest, DistanceRuleOnAxisAndDiagonal) {
    using Real = TypeParam;
    const double t = 0.01;
    const double s = 1 / std::sqrt(3.0);
    const struct {
        const char* name;
        Vec3d offset;
        double tolerance;
        std::uint32_t joined;
    } rows[] = {
        {"axis 0.9 t", {0.9 * t, 0, 0}, t, 2},
        {"axis 1.1 t", {0, 1.1 * t, 0}, t, 0},
        {"diagonal 0.9 t", {0.9 * t * s, 0.9 * t * s, 0.9 * t * s}, t, 2},
        // Within t on every axis, but not in distance.
        {"diagonal 1.1 t", {1.1 * t * s, 1.1 * t * s, 1.1 * t * s}, t, 0},
        {"exact copy, tolerance 0", {0, 0, 0}, 0, 2},
        {"near copy, tolerance 0", {1e-4, 0, 0}, 0, 0},
        {"negative tolerance still joins exact copies", {0, 0, 0}, -1, 2},
        {"tolerance not a number", {0, 0, 0}, std::nan(""), 0},
    };
    for (const auto& row : rows) {
        MeshGeometry<Real> g;
        ASSERT_TRUE(decimora_test::buildGeometry(twoTrianglesWithOffset(row.offset), g));
        EXPECT_EQ(findJoinableVertices<Real>(g, nullptr, Real(row.tolerance), Real(-1)), row.joined)
            << row.name;
        if (row.joined) {
            EXPECT_EQ(clusterOf(g, 0), (std::vector<std::uint32_t>{0, 3})) << row.name;
        }
        EXPECT_EQ(recordOf(g).links.count(), g.vertexCount);
    }
}

TYPED_TEST(JoinAnalysisTest, ShortEdgesAndUnusedOrNonFiniteVerticesNeverPairDirectly) {
    using Real = TypeParam;
    const Real t = Real(0.1);
    MeshGeometry<Real> g;
    // Face 0 has the edge 0-1 shorter than t; vertex 3 is a copy of vertex 0
    // that no face uses; vertices 7 and 8 have coordinates that are no number.
    TestMesh m;
    m.positions = {{0, 0, 0}, {0.05, 0, 0}, {0, 1, 0}, {0, 0, 0}, {3, 0, 0},
                   {4, 0, 0}, {3, 1, 0},    {0, 0, 0}, {0, 0, 0}};
    m.triangles = {0, 1, 2, 4, 5, 6, 7, 4, 8};
    ASSERT_TRUE(decimora_test::buildGeometry(m, g));
    g.positions[7].x = std::numeric_limits<Real>::quiet_NaN();
    g.positions[8].y = std::numeric_limits<Real>::infinity();
    EXPECT_EQ(findJoinableVertices<Real>(g, nullptr, t, Real(-1)), 0u);

    // A third vertex close to both ends joins them through itself.
    MeshGeometry<Real> h;
    m.positions[3] = {0.025, 0.01, 0};
    m.triangles = {0, 1, 2, 3, 5, 6};
    ASSERT_TRUE(decimora_test::buildGeometry(m, h));
    EXPECT_EQ(findJoinableVertices<Real>(h, nullptr, t, Real(-1)), 3u);
    EXPECT_EQ(clusterOf(h, 1), (std::vector<std::uint32_t>{0, 1, 3}));
}

TYPED_TEST(JoinAnalysisTest, TouchingClosedMeshesFollowTheNormalAngle) {
    using Real = TypeParam;
    const struct {
        bool sideways;
        double angle;
        std::uint32_t joined;
    } rows[] = {
        {false, 0, 0}, {false, 30, 0}, {false, -1, 2}, {true, 30, 2}, {true, -1, 2}, {true, 100, 0},
    };
    for (const auto& row : rows) {
        MeshGeometry<Real> g;
        ASSERT_TRUE(decimora_test::buildGeometry(spheresTouchingAtPoles(row.sideways), g));
        EXPECT_EQ(findJoinableVertices<Real>(g, nullptr, Real(1e-3), Real(row.angle)), row.joined)
            << (row.sideways ? "at right angles, " : "opposite, ") << row.angle;
    }
    // A NaN angle does not run the filter.
    MeshGeometry<Real> g;
    ASSERT_TRUE(decimora_test::buildGeometry(spheresTouchingAtPoles(false), g));
    EXPECT_EQ(findJoinableVertices<Real>(g, nullptr, Real(1e-3), std::numeric_limits<Real>::quiet_NaN()), 2u);
}

TYPED_TEST(JoinAnalysisTest, StoredNormalsSplitAClusterComputedOnesDoNot) {
    using Real = TypeParam;
    // Three triangles meeting at the origin, with the normals as a file gave them.
    TestMesh m;
    m.positions = {{0, 0, 0},  {1, 0, 0}, {0, 1, 0},  {0, 0, 0}, {-1, 0, 0},
                   {0, -1, 0}, {0, 0, 0}, {1, -1, 0}, {2, -1, 0}};
    m.triangles = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    for (const bool computed : {false, true}) {
        MeshGeometry<Real> g;
        ASSERT_TRUE(decimora_test::buildGeometry(m, g));
        ChannelHandle normals;
        ASSERT_TRUE(g.vertexChannels.template createDefaulted<Vec3f>(normals, kTagNormals, Vec3f{0, 0, 1}));
        // The first copy's normal is 6 degrees off the others'.
        const float a = 6.0f * 0.017453292f;
        normals.as<Vec3f>()[0] = {std::sin(a), 0, std::cos(a)};
        if (computed)
            g.flags |= MeshGeometryBase::VertexNormals;
        EXPECT_EQ(findJoinableVertices<Real>(g, nullptr, Real(1e-3), Real(-1)), computed ? 3u : 2u);
        if (computed) {
            EXPECT_EQ(clusterOf(g, 0), (std::vector<std::uint32_t>{0, 3, 6}));
        } else {
            EXPECT_TRUE(clusterOf(g, 0).empty());
            EXPECT_EQ(clusterOf(g, 3), (std::vector<std::uint32_t>{3, 6}));
        }
        // Limits of 10 degrees keep the three together.
        const JoinAttributeLimits wide{10.0f, 1e-4f};
        EXPECT_EQ(findJoinableVertices<Real>(g, &wide, Real(1e-3), Real(-1)), 3u);
    }
}

TYPED_TEST(JoinAnalysisTest, TextureCoordinatesSplitWithTheirTolerance) {
    using Real = TypeParam;
    TestMesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {-1, 0, 0}, {0, -1, 0}};
    m.triangles = {0, 1, 2, 3, 4, 5};
    const struct {
        float du;
        std::uint32_t joined;
    } rows[] = {{0.5e-4f, 2}, {2e-4f, 0}};
    for (const auto& row : rows) {
        MeshGeometry<Real> g;
        ASSERT_TRUE(decimora_test::buildGeometry(m, g));
        ChannelHandle normals, uvs;
        ASSERT_TRUE(g.vertexChannels.template createDefaulted<Vec3f>(normals, kTagNormals, Vec3f{0, 0, 1}));
        ASSERT_TRUE(g.vertexChannels.template createDefaulted<Vec2f>(uvs, kTagUVs, Vec2f{0.5f, 0.5f}));
        uvs.as<Vec2f>()[3].x += row.du;
        EXPECT_EQ(findJoinableVertices<Real>(g, nullptr, Real(1e-3), Real(-1)), row.joined) << row.du;
    }
}

TYPED_TEST(JoinAnalysisTest, EmptyMeshAndRepeatedFindsReuseOneRecord) {
    using Real = TypeParam;
    MeshGeometry<Real> empty;
    EXPECT_EQ(findJoinableVertices<Real>(empty, nullptr, Real(0.1), Real(-1)), 0u);
    EXPECT_TRUE(recordOf(empty).links.isEmpty());

    MeshGeometry<Real> g;
    ASSERT_TRUE(decimora_test::buildGeometry(twoTrianglesWithOffset({0, 0, 0}), g));
    EXPECT_EQ(findJoinableVertices<Real>(g, nullptr, Real(0.1), Real(-1)), 2u);
    EXPECT_EQ(findJoinableVertices<Real>(g, nullptr, Real(0.1), Real(-1)), 2u);
    std::uint32_t records = 0;
    for (Tag tag : g.meshRecords.tags)
        records += tag == kTagJoinData;
    EXPECT_EQ(records, 1u);
    EXPECT_TRUE(recordOf(g).isCurrent(g.vertexCount, Real(0.1), Real(-1)));
    EXPECT_FALSE(recordOf(g).isCurrent(g.vertexCount, Real(0.2), Real(-1)));
}

// The normal-angle check is asked once per cluster, at its lowest member;
// asked at every member, as the check itself allows, it must dissolve the
// same clusters. Stacks of closed spheres (clusters of many interior copies
// whose normals agree or are opposite, as in a mirrored copy: dissolved),
// open grids on top of each other (the border vertices' clusters kept), the
// members interleaved in index order by a scramble of the vertices.
TYPED_TEST(JoinAnalysisTest, ClusterCheckOncePerClusterDissolvesWhatAskingEveryMemberDoes) {
    using Real = TypeParam;
    TestMesh m;
    auto add = [&](const TestMesh& part, Vec3d shift, bool mirrored) {
        const std::uint32_t base = m.vertexCount();
        for (const Vec3d& p : part.positions)
            m.positions.push_back(mirrored ? Vec3d{p.y + shift.x, p.x + shift.y, -p.z + shift.z}
                                           : Vec3d{p.x + shift.x, p.y + shift.y, p.z + shift.z});
        for (const std::uint32_t v : part.triangles)
            m.triangles.push_back(base + v);
    };
    const TestMesh sphere = decimora_test::makeSphere(4, 6), grid = decimora_test::makeGrid(3, 3);
    for (std::uint32_t i = 0; i < 40; ++i)
        add(sphere, {0, 0, 0}, false);
    for (std::uint32_t i = 0; i < 30; ++i)
        add(sphere, {5, 0, 0}, i == 17);
    for (std::uint32_t i = 0; i < 30; ++i)
        add(grid, {0, 5, 0}, false);
    // The vertices renumbered in a fixed scramble.
    const std::vector<std::uint32_t> order = scrambleOrder(m.vertexCount());
    const TestMesh scrambled = renumbered(m, order);

    for (const double angle : {30.0, 179.0}) {
        SCOPED_TRACE(angle);
        MeshGeometry<Real> g;
        ASSERT_TRUE(decimora_test::buildGeometry(scrambled, g));
        ASSERT_GT(findJoinableVertices<Real>(g, nullptr, Real(1e-3), Real(-1)), 0u);
        Array<std::uint32_t> expected;
        ASSERT_TRUE(expected.append(recordOf(g).links.data(), recordOf(g).links.count()));
        JoinAnalysis& record = *static_cast<JoinAnalysis*>(g.meshRecords.find(kTagJoinData));
        std::swap(record.links, expected);
        const Real T = Real(std::cos(angle * 0.0174532925)) - (sizeof(Real) == 4 ? Real(1e-5) : Real(5e-9));
        for (std::uint32_t v = 0; v < g.vertexCount; ++v) {
            if (record.links[v] != kNoIndex)
                checkClusterTopology(g, record, v, T);
        }
        std::swap(record.links, expected);
        const std::uint32_t joined = findJoinableVertices<Real>(g, nullptr, Real(1e-3), Real(angle));
        const Array<std::uint32_t>& links = recordOf(g).links;
        ASSERT_EQ(links.count(), expected.count());
        std::uint32_t expectedJoined = 0;
        for (std::uint32_t v = 0; v < links.count(); ++v) {
            EXPECT_EQ(links[v], expected[v]) << "vertex " << v;
            expectedJoined += expected[v] != kNoIndex;
        }
        EXPECT_EQ(joined, expectedJoined);
        // Only the 12 border vertices of the grid, 30 copies each, stay joined.
        EXPECT_EQ(joined, 12u * 30);
    }
}

// Interior copies at one point are compared by their fans' normals, each
// distinct normal once: copies of one closed part at the same place are
// dissolved, one copy turned about the shared apex keeps that point's cluster
// joined, and copies whose fans have no normal (a two-sided triangle: its
// faces' normals cancel) fail the angle even against themselves and stay
// joined.
TYPED_TEST(JoinAnalysisTest, CopiesAtOnePointAreComparedByTheirDistinctNormals) {
    using Real = TypeParam;
    TestMesh tetrahedron;
    tetrahedron.positions = {{0, 0, 0}, {1, 0, 1}, {-0.5, 0.87, 1}, {-0.5, -0.87, 1}};
    tetrahedron.triangles = {0, 1, 2, 0, 2, 3, 0, 3, 1, 1, 3, 2};
    TestMesh twoSided;
    twoSided.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    twoSided.triangles = {0, 1, 2, 0, 2, 1};
    const struct {
        const char* name;
        const TestMesh* part;
        std::uint32_t copies;
        bool turnLast;  // the last copy turned a quarter about the x axis
        std::uint32_t joined;
    } rows[] = {
        {"two copies of a tetrahedron", &tetrahedron, 2, false, 0},
        {"300 copies of a tetrahedron", &tetrahedron, 300, false, 0},
        {"300 copies, the last one turned: only the apex joins", &tetrahedron, 300, true, 300},
        {"two copies, one turned", &tetrahedron, 2, true, 2},
        {"two copies of a two-sided triangle", &twoSided, 2, false, 6},
        {"300 copies of a two-sided triangle", &twoSided, 300, false, 900},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TestMesh m;
        for (std::uint32_t i = 0; i < row.copies; ++i) {
            const std::uint32_t base = m.vertexCount();
            const bool turned = row.turnLast && i + 1 == row.copies;
            for (const Vec3d& p : row.part->positions)
                m.positions.push_back(turned ? Vec3d{p.x, -p.z, p.y} : p);
            for (const std::uint32_t v : row.part->triangles)
                m.triangles.push_back(base + v);
        }
        MeshGeometry<Real> g;
        ASSERT_TRUE(decimora_test::buildGeometry(m, g));
        EXPECT_EQ(findJoinableVertices<Real>(g, nullptr, Real(1e-3), Real(30)), row.joined);
    }
}

// The attribute split skips the members of a cycle whose values all equal
// its first member's (their calls would change nothing); it must split as
// the call at every member does. Stacks of 40 sphere copies, scrambled, with
// stored normals and texture coordinates per copy: all equal, equal but for
// one copy, turned step by step (0.6 of the angle each, so that matching is
// not transitive), one copy NaN, or texture coordinates apart.
TYPED_TEST(JoinAnalysisTest, AttributeSplitSkipsSettledMembersAndSplitsAsAskingEveryMember) {
    using Real = TypeParam;
    const TestMesh sphere = decimora_test::makeSphere(3, 5);
    const std::uint32_t copies = 40, n = sphere.vertexCount();
    TestMesh m;
    for (std::uint32_t i = 0; i < copies; ++i) {
        for (const Vec3d& p : sphere.positions)
            m.positions.push_back(p);
        for (const std::uint32_t v : sphere.triangles)
            m.triangles.push_back(i * n + v);
    }
    const std::vector<std::uint32_t> order = scrambleOrder(m.vertexCount());
    const TestMesh scrambled = renumbered(m, order);

    const float angle = 10.0f, step = 0.6f * angle * 0.017453292f;
    enum Kind { Equal, OneOff, Turned, OneNaN, UVsApart, SecondUVsApart };
    for (const Kind kind : {Equal, OneOff, Turned, OneNaN, UVsApart, SecondUVsApart}) {
        SCOPED_TRACE(int(kind));
        MeshGeometry<Real> g;
        ASSERT_TRUE(decimora_test::buildGeometry(scrambled, g));
        ChannelHandle normals, uvs, uv2s;
        ASSERT_TRUE(g.vertexChannels.template createDefaulted<Vec3f>(normals, kTagNormals, Vec3f{0, 0, 1}));
        ASSERT_TRUE(g.vertexChannels.template createDefaulted<Vec2f>(uvs, kTagUVs, Vec2f{0.5f, 0.5f}));
        ASSERT_TRUE(g.vertexChannels.template createDefaulted<Vec2f>(uv2s, kTagUV2s, Vec2f{0.25f, 0.5f}));
        for (std::uint32_t i = 0; i < copies; ++i) {
            for (std::uint32_t v = 0; v < n; ++v) {
                const std::uint32_t w = order[i * n + v];
                const float a = kind == Turned              ? step * float(i % 7)
                                : kind == OneOff && i == 13 ? 0.5f
                                                            : 0.0f;
                normals.as<Vec3f>()[w] = {std::sin(a), 0, std::cos(a)};
                if (kind == OneNaN && i == 21)
                    normals.as<Vec3f>()[w].x = std::numeric_limits<float>::quiet_NaN();
                if (kind == UVsApart)
                    uvs.as<Vec2f>()[w].x += 0.6e-4f * float(i % 3);
                if (kind == SecondUVsApart)
                    uv2s.as<Vec2f>()[w].y += 0.6e-4f * float(i % 3);
            }
        }
        // The clusters before the split, then the split asked at every member.
        JoinAnalysis* created = nullptr;
        MeshRecordRef<JoinAnalysis> record;
        ASSERT_TRUE(JoinAnalysis::create(g.meshRecords, record));
        created = record.get();
        analyzeJoinCandidates<Real>(g, *created, nullptr, Real(1e-3), Real(-1));
        const float TN = std::cos(angle * 0.017453292f) - 1e-5f, TU = 1e-4f * 1e-4f;
        for (std::uint32_t v = 0; v < g.vertexCount; ++v) {
            if (created->links[v] != kNoIndex)
                splitClusterByAttributes(g, *created, v, TN, TU);
        }
        std::vector<std::uint32_t> expected(created->links.begin(), created->links.end());
        const JoinAttributeLimits limits{angle, 1e-4f};
        analyzeJoinCandidates<Real>(g, *created, &limits, Real(1e-3), Real(-1));
        ASSERT_EQ(created->links.count(), expected.size());
        std::uint32_t differing = 0, joined = 0;
        for (std::uint32_t v = 0; v < expected.size(); ++v) {
            differing += created->links[v] != expected[v];
            joined += expected[v] != kNoIndex;
        }
        EXPECT_EQ(differing, 0u);
        EXPECT_GT(joined, 0u);
    }
}
