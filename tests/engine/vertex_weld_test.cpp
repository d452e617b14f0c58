// The weld: soups of separate triangles join back into closed meshes, the
// faces that would collapse go, survivors and their position, and the
// follow-ups for fixed flags, weights and the analysis record.
#include "engine/vertex_weld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "runtime/progress_record.h"
#include "support/mesh_fixtures.h"
#include "support/prepared_state.h"

using decimora_test::TestMesh;

namespace {

template <class Real>
class VertexWeldTest : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(VertexWeldTest, Precisions);

// Every face on three vertices of its own.
TestMesh soupOf(const TestMesh& mesh) {
    TestMesh soup;
    for (std::uint32_t v : mesh.triangles) {
        soup.triangles.push_back(soup.vertexCount());
        soup.positions.push_back(mesh.positions[v]);
    }
    return soup;
}

std::uint32_t usedVertexCount(const MeshGeometryBase& g) {
    std::uint32_t n = 0;
    for (std::uint32_t v = 0; v < g.vertexCount; ++v)
        n += g.vertexCorner[v] != kNoIndex;
    return n;
}

// The faces of g with each vertex renamed to the vertex of mesh at its position.
template <class Real>
std::vector<std::uint32_t> facesInTermsOf(const MeshGeometry<Real>& g, const TestMesh& mesh) {
    TestMesh renamed;
    renamed.positions = mesh.positions;
    for (std::uint32_t f = 0; f < g.faceSlotCount; ++f) {
        if (g.isFreeFace(f))
            continue;
        for (std::uint32_t k = 0; k < 3; ++k) {
            const auto& p = g.positions[g.cornerVertex[3 * f + k]];
            std::uint32_t found = kNoIndex;
            for (std::uint32_t v = 0; v < mesh.vertexCount(); ++v) {
                const Vec3d& q = mesh.positions[v];
                if (std::fabs(p.x - q.x) + std::fabs(p.y - q.y) + std::fabs(p.z - q.z) < 1e-5)
                    found = v;
            }
            renamed.triangles.push_back(found);
        }
    }
    MeshGeometry<double> h;
    EXPECT_TRUE(decimora_test::buildGeometry(renamed, h));
    return decimora_test::faceTriples(h);
}

template <class Real>
std::vector<std::uint32_t> facesOf(const TestMesh& mesh) {
    MeshGeometry<double> h;
    EXPECT_TRUE(decimora_test::buildGeometry(mesh, h));
    return decimora_test::faceTriples(h);
}

struct StageLog {
    std::vector<Tag> codes;
    static void note(ProgressRecord& record, void* context) {
        auto* log = static_cast<StageLog*>(context);
        if (log->codes.empty() || log->codes.back() != record.stageCode)
            log->codes.push_back(record.stageCode);
    }
    bool saw(Tag code) const { return std::find(codes.begin(), codes.end(), code) != codes.end(); }
};

}  // namespace

TYPED_TEST(VertexWeldTest, SoupsJoinBackIntoClosedMeshes) {
    using Real = TypeParam;
    const struct {
        const char* name;
        TestMesh mesh;
        int euler;
    } rows[] = {
        {"sphere", decimora_test::makeSphere(8, 12), 2},
        {"torus", decimora_test::makeTorus(12, 8), 0},
    };
    for (const auto& row : rows) {
        const TestMesh soup = soupOf(decimora_test::shuffledFaces(row.mesh, 11));
        MeshGeometry<Real> g;
        ASSERT_TRUE(decimora_test::buildGeometry(soup, g));
        ASSERT_EQ(decimora_test::borderCornerCount(g), 3 * row.mesh.faceCount());

        const std::uint32_t merged = weldVertices<Real>(g, true, nullptr, Real(1e-4), Real(-1));
        EXPECT_EQ(merged, row.mesh.vertexCount()) << row.name;
        EXPECT_EQ(decimora_test::checkTopology(g), "") << row.name;
        EXPECT_EQ(decimora_test::borderCornerCount(g), 0u) << row.name;
        EXPECT_EQ(g.vertexCount, soup.vertexCount()) << row.name;
        EXPECT_EQ(g.faceCount, row.mesh.faceCount()) << row.name;
        EXPECT_EQ(g.faceSlotCount, g.faceCount) << row.name;
        const std::uint32_t used = usedVertexCount(g);
        EXPECT_EQ(used, row.mesh.vertexCount()) << row.name;
        EXPECT_EQ(int(used) - int(3 * g.faceCount / 2) + int(g.faceCount), row.euler) << row.name;
        EXPECT_EQ(facesInTermsOf(g, row.mesh), facesOf<Real>(row.mesh)) << row.name;
        EXPECT_EQ(g.meshRecords.find(kTagJoinData), nullptr);
    }
}

TYPED_TEST(VertexWeldTest, TrianglesWithTwoCoincidentPairsShareAnEdge) {
    using Real = TypeParam;
    TestMesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    m.triangles = {0, 1, 2, 3, 4, 5};
    MeshGeometry<Real> g;
    ASSERT_TRUE(decimora_test::buildGeometry(m, g));
    EXPECT_EQ(weldVertices<Real>(g, true, nullptr, Real(1e-3), Real(-1)), 2u);
    EXPECT_EQ(decimora_test::checkTopology(g), "");
    EXPECT_EQ(g.faceCount, 2u);
    EXPECT_EQ(decimora_test::faceTriples(g), (std::vector<std::uint32_t>{0, 1, 2, 1, 4, 2}));
    // The corner of 1 -> 2 in the first face and of 2 -> 1 in the second are twins.
    const std::uint32_t a = cornerOf(0, 1), b = cornerOf(1, 2);
    ASSERT_EQ(g.vertexOf(a), 1u);
    ASSERT_EQ(g.vertexOf(b), 2u);
    EXPECT_EQ(g.twinOf(a), b);
    EXPECT_EQ(g.twinOf(b), a);
    EXPECT_EQ(decimora_test::borderCornerCount(g), 4u);
    // Merged vertices stay in the table without corners.
    EXPECT_EQ(g.vertexCount, 6u);
    EXPECT_EQ(g.vertexCorner[3], kNoIndex);
    EXPECT_EQ(g.vertexCorner[5], kNoIndex);
}

TYPED_TEST(VertexWeldTest, ThinTriangleCollapsingThroughAThirdMemberIsDeleted) {
    using Real = TypeParam;
    // Face 0 has the short edge 0-1; vertex 3 of face 1 lies within the
    // tolerance of both ends and joins them.
    TestMesh m;
    m.positions = {{0, 0, 0}, {0.004, 0, 0}, {0.002, 1, 0}, {0.002, 0.001, 0}, {1, -1, 0}, {2, 0, 0}};
    m.triangles = {0, 1, 2, 3, 4, 5};
    MeshGeometry<Real> g;
    ASSERT_TRUE(decimora_test::buildGeometry(m, g));
    EXPECT_EQ(weldVertices<Real>(g, true, nullptr, Real(0.005), Real(-1)), 1u);
    EXPECT_EQ(decimora_test::checkTopology(g), "");
    ASSERT_EQ(g.faceCount, 1u);
    EXPECT_EQ(decimora_test::faceTriples(g), (std::vector<std::uint32_t>{0, 4, 5}));
    // The lowest index survives at the mean of the three.
    EXPECT_NEAR(double(g.positions[0].x), 0.002, 1e-7);
    EXPECT_NEAR(double(g.positions[0].y), 0.001 / 3, 1e-7);
    EXPECT_EQ(usedVertexCount(g), 3u);
}

TYPED_TEST(VertexWeldTest, DeletedFacesLeaveTheirFaceSetsAndFacesAreRegrouped) {
    using Real = TypeParam;
    MeshGeometry<Real> g;
    ASSERT_TRUE(g.addFaceSets(2));
    const Vec3d p[] = {{0, 0, 0}, {0.004, 0, 0}, {0.002, 1, 0}, {0.002, 0.001, 0}, {1, -1, 0},
                       {2, 0, 0}, {5, 5, 5},     {6, 5, 5},     {5, 6, 5}};
    for (const Vec3d& q : p) {
        const std::uint32_t v = g.addVertex();
        g.positions[v] = {Real(q.x), Real(q.y), Real(q.z)};
    }
    // Sets in the order 1, 0, 1: the thin face of set 1 collapses.
    g.faceSets->currentFaceSet = 1;
    g.addFace(0, 1, 2);
    g.faceSets->currentFaceSet = 0;
    g.addFace(3, 4, 5);
    g.faceSets->currentFaceSet = 1;
    g.addFace(6, 7, 8);
    EXPECT_EQ(weldVertices<Real>(g, true, nullptr, Real(0.005), Real(-1)), 1u);
    EXPECT_EQ(decimora_test::checkTopology(g), "");
    ASSERT_EQ(g.faceCount, 2u);
    EXPECT_EQ(g.faceSets->records[0].faceCount, 1u);
    EXPECT_EQ(g.faceSets->records[1].faceCount, 1u);
    EXPECT_EQ(g.faceSets->grouped, 1);
    const std::uint32_t* setOf = g.faceSets->faceSetIndex.template as<std::uint32_t>();
    EXPECT_EQ(setOf[0], 0u);
    EXPECT_EQ(setOf[1], 1u);
    EXPECT_EQ(g.faceSets->records[1].firstFace, 1u);
}

TYPED_TEST(VertexWeldTest, FollowUpsMoveFlagsAverageWeightsAndDropTheRecord) {
    using Real = TypeParam;
    // Clusters {0, 3} and {1, 4}; vertex 2 and 5 stay alone.
    TestMesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, -1, 0}};
    m.triangles = {0, 1, 2, 4, 3, 5};
    MeshGeometry<Real> g;
    ASSERT_TRUE(decimora_test::buildGeometry(m, g));
    FixedVertexSet fixed(&g);
    ASSERT_TRUE(fixed.attach());
    std::uint8_t* flags = fixed.flags();
    flags[3] = VertexFixed;
    flags[1] = VertexFixed | VertexFixPending;
    flags[5] = VertexFixed;
    ChannelHandle weights;
    ASSERT_TRUE(g.vertexChannels.template createDefaulted<float>(weights, kTagVertexWeights, 1.0f));
    float* w = weights.as<float>();
    w[0] = 1.0f;
    w[3] = 3.0f;
    w[2] = 7.0f;

    EXPECT_EQ(weldVertices<Real>(g, false, nullptr, Real(1e-3), Real(-1)), 2u);
    const auto* record = static_cast<const JoinAnalysis*>(g.meshRecords.find(kTagJoinData));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->links[3], 0u);
    EXPECT_EQ(record->links[4], 1u);
    EXPECT_EQ(record->links[0], kNoIndex);
    EXPECT_EQ(record->links[2], kNoIndex);

    ASSERT_EQ(fixed.fixedVertexCount(), 3u);
    applyJoin(fixed);
    flags = fixed.flags();
    EXPECT_EQ(flags[0], VertexFixed);
    EXPECT_EQ(flags[3], 0);
    // 4 had no flag: its survivor keeps its own.
    EXPECT_EQ(flags[1], VertexFixed | VertexFixPending);
    EXPECT_EQ(flags[5], VertexFixed);
    EXPECT_EQ(fixed.fixedVertexCount(), 3u);

    mergeJoinedWeights(g);
    w = weights.as<float>();
    EXPECT_EQ(w[0], 2.0f);
    EXPECT_EQ(w[1], 1.0f);
    EXPECT_EQ(w[2], 7.0f);

    MeshRecordRef<JoinAnalysis> held;
    ASSERT_TRUE(g.meshRecords.bind(held, kTagJoinData));
    discardJoinAnalysis(g);
    EXPECT_FALSE(held);
    EXPECT_EQ(g.meshRecords.find(kTagJoinData), nullptr);
    // Without a record the follow-ups change nothing.
    applyJoin(fixed);
    mergeJoinedWeights(g);
    EXPECT_EQ(w[0], 2.0f);
}

TYPED_TEST(VertexWeldTest, WeldAfterTheFindReusesItsAnalysis) {
    using Real = TypeParam;
    const TestMesh soup = soupOf(decimora_test::makeSphere(4, 6));
    ProgressRecord progress;
    StageLog log;
    progress.observer = &StageLog::note;
    progress.observerContext = &log;
    MeshGeometry<Real> g;
    ASSERT_TRUE(decimora_test::buildGeometry(soup, g));
    g.progress = &progress;

    EXPECT_GT(findJoinableVertices<Real>(g, nullptr, Real(1e-4), Real(-1)), 0u);
    EXPECT_TRUE(log.saw(makeTag("POBD")));
    log.codes.clear();
    EXPECT_GT(weldVertices<Real>(g, false, nullptr, Real(1e-4), Real(-1)), 0u);
    EXPECT_FALSE(log.saw(makeTag("POBD")));
    EXPECT_TRUE(log.saw(makeTag("TJWV")));

    // The record is now a map of survivors: welding again merges nothing.
    EXPECT_EQ(weldVertices<Real>(g, false, nullptr, Real(1e-4), Real(-1)), 0u);
    // Other values, or limits, analyse afresh.
    log.codes.clear();
    MeshGeometry<Real> h;
    ASSERT_TRUE(decimora_test::buildGeometry(soup, h));
    h.progress = &progress;
    findJoinableVertices<Real>(h, nullptr, Real(1e-4), Real(-1));
    log.codes.clear();
    EXPECT_GT(weldVertices<Real>(h, true, nullptr, Real(2e-4), Real(-1)), 0u);
    EXPECT_TRUE(log.saw(makeTag("POBD")));
    EXPECT_EQ(decimora_test::checkTopology(h), "");
}

namespace {

// Closed cones of four faces on one shared tip, each rim corner on the rim
// of the cone two places on: the weld pairs rim vertices and re-stitches
// faces whose tip has a fan per cone. With separateTips every face keeps a
// tip of its own, so the clusters of the tips have one member per cone.
TestMesh conesOnOneTip(std::uint32_t cones, bool separateTips) {
    TestMesh m;
    m.positions.push_back({0, 0, 0});
    for (std::uint32_t g = 0; g < cones; ++g) {
        const std::uint32_t base = m.vertexCount();
        const Vec3d rim[4] = {{1.0 + g, 0, 1}, {0.0 + g, 1, 1}, {-1.0 + g, 0, 1}, {0.0 + g, -1, 1}};
        for (const Vec3d& p : rim)
            m.positions.push_back(p);
        for (std::uint32_t j = 0; j < 4; ++j) {
            std::uint32_t tip = 0;
            if (separateTips) {
                tip = m.vertexCount();
                m.positions.push_back({0, 0, 0});
            }
            m.triangles.insert(m.triangles.end(), {tip, base + j, base + (j + 1) % 4});
        }
    }
    return m;
}

// Faces over a small lattice whose points have several vertices each (a
// little apart, within the tolerance), so that the weld joins them into
// fans of every kind: shared and crowded edges, edges used both ways, faces
// that collapse, a hub vertex that many faces share from the start. With
// crowdedHub the hub also has more than kCrowdedEdgeCorners faces on one
// edge, each a fan of its own, far from the lattice: it is crowded before
// the first merge, and the weld moves, links and cuts corners at it.
TestMesh latticeJumble(std::uint32_t seed, bool crowdedHub = false) {
    std::mt19937 random(seed);
    TestMesh m;
    const std::uint32_t points = 12;
    std::vector<std::vector<std::uint32_t>> copies(points);
    for (std::uint32_t p = 0; p < points; ++p) {
        const std::uint32_t n = 1 + random() % 4;
        for (std::uint32_t k = 0; k < n; ++k) {
            copies[p].push_back(m.vertexCount());
            const double jitter = 1e-5 * double(random() % 16);
            m.positions.push_back({double(p % 3) + jitter, double(p / 3 % 2), double(p / 6) - jitter});
        }
    }
    const std::uint32_t hub = copies[0][0];
    const std::uint32_t faces = 40 + random() % 80;
    for (std::uint32_t f = 0; f < faces; ++f) {
        std::uint32_t corner[3];
        for (std::uint32_t& c : corner) {
            const std::uint32_t p = random() % points;
            c = copies[p][random() % copies[p].size()];
        }
        if (random() % 3 == 0)
            corner[0] = hub;
        if (corner[0] == corner[1] || corner[1] == corner[2] || corner[0] == corner[2])
            continue;
        m.triangles.insert(m.triangles.end(), {corner[0], corner[1], corner[2]});
    }
    if (crowdedHub) {
        const std::uint32_t far = m.vertexCount();
        m.positions.push_back({-5, -5, 7});
        for (std::uint32_t i = 0; i <= MeshGeometryBase::kCrowdedEdgeCorners + 4; ++i) {
            m.positions.push_back({-5, 0.1 * double(i), 7});
            m.triangles.insert(m.triangles.end(), {hub, far, m.vertexCount() - 1});
        }
    }
    return m;
}

// The cones with stray faces on vertices of their own: copies of cone faces
// (either way round) and fins on a tip-to-rim edge, so that the weld makes
// edges with two faces one way or three faces, cutting closed fans at the tip.
TestMesh conesWithStrays(std::uint32_t cones, std::uint32_t seed) {
    std::mt19937 random(seed);
    TestMesh m = conesOnOneTip(cones, false);
    const std::uint32_t coneFaces = m.faceCount();
    for (std::uint32_t i = 0; i < cones; ++i) {
        const std::uint32_t f = random() % coneFaces;
        std::uint32_t copy[3];
        for (std::uint32_t k = 0; k < 3; ++k) {
            copy[k] = m.vertexCount();
            m.positions.push_back(m.positions[m.triangles[3 * f + k]]);
        }
        switch (random() % 3) {
            case 0:
                m.triangles.insert(m.triangles.end(), {copy[0], copy[1], copy[2]});
                break;
            case 1:
                m.triangles.insert(m.triangles.end(), {copy[0], copy[2], copy[1]});
                break;
            default:
                m.positions.push_back({m.positions[copy[1]].x, 3.0, -2.0});
                m.triangles.insert(m.triangles.end(), {copy[1], copy[0], m.vertexCount() - 1});
                break;
        }
    }
    return m;
}

// A triangle stacked many times on vertices of its own, some copies turned
// over and some with a fin on one edge: after the weld every edge of the
// survivors has dozens of faces (crowded vertices).
TestMesh stackOfCopies(std::uint32_t copies, std::uint32_t seed) {
    std::mt19937 random(seed);
    TestMesh m;
    for (std::uint32_t i = 0; i < copies; ++i) {
        const std::uint32_t a = m.vertexCount();
        m.positions.insert(m.positions.end(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
        if (random() % 4 == 0)
            m.triangles.insert(m.triangles.end(), {a, a + 2, a + 1});
        else
            m.triangles.insert(m.triangles.end(), {a, a + 1, a + 2});
        if (random() % 5 == 0) {
            m.positions.push_back({0.5, -1.0 - double(random() % 3), 0.5});
            m.triangles.insert(m.triangles.end(), {a + 1, a, a + 3});
        }
    }
    return m;
}

// Triangles on two shared vertices, each with a third vertex of its own at
// one place (some turned over): only those move in the weld, onto a vertex
// whose edges to the shared two are crowded.
TestMesh fanOfCopies(std::uint32_t copies, std::uint32_t seed) {
    std::mt19937 random(seed);
    TestMesh m;
    m.positions = {{1, 0, 0}, {0, 1, 0}};
    for (std::uint32_t i = 0; i < copies; ++i) {
        const std::uint32_t a = m.vertexCount();
        m.positions.push_back({0, 0, 0});
        if (random() % 3 == 0)
            m.triangles.insert(m.triangles.end(), {a, 1, 0});
        else
            m.triangles.insert(m.triangles.end(), {a, 0, 1});
    }
    return m;
}

// A crowded vertex s (more than kCrowdedEdgeCorners faces on one edge, each
// a fan of its own) that three copies of it bring faces to, so that the weld
// moves them onto s one after another: (s1, x, y), (x, s2, z) and
// (s3, x, w). In the order (s1, s2, s3) the second links to the first
// across s-x (unlisting that corner at s) and the third cuts the link again
// (the corner has to be listed again). order permutes the copies' indices,
// which gives the other orders of the moves.
TestMesh crowdedLinkThenCut(const std::array<std::uint32_t, 3>& order) {
    TestMesh m;
    m.positions = {{0, 0, 0}, {-5, -5, 7}, {1, 0, 0}, {1, 1, 0}, {0, -1, 0}, {2, 0.5, 0}};
    const std::uint32_t x = 2, y = 3, z = 4, w = 5;
    for (std::uint32_t i = 0; i <= MeshGeometryBase::kCrowdedEdgeCorners + 4; ++i) {
        m.positions.push_back({-5, 0.1 * double(i), 7});
        m.triangles.insert(m.triangles.end(), {0, 1, m.vertexCount() - 1});
    }
    const std::uint32_t copies = m.vertexCount();
    m.positions.insert(m.positions.end(), 3, {0, 0, 0});
    const std::uint32_t s1 = copies + order[0], s2 = copies + order[1], s3 = copies + order[2];
    m.triangles.insert(m.triangles.end(), {s1, x, y, x, s2, z, s3, x, w});
    return m;
}

// A grid of n x n vertices, half of them at one of three far points (each
// grid vertex a little apart from the others there, within the tolerance),
// the rest near the origin: the weld leaves four survivors whose edges
// carry hundreds of faces each (crowded vertices), some linked across, and
// fan starts at them purge nodes that a link has put inside a fan.
TestMesh gridOnFourPoints(std::uint32_t n, std::uint32_t seed) {
    std::mt19937 random(seed);
    TestMesh m;
    for (std::uint32_t j = 0; j < n; ++j) {
        for (std::uint32_t i = 0; i < n; ++i) {
            const double far[3] = {5, -5, 15};
            const double z = random() % 2 == 0 ? far[random() % 3] : 1e-6 * double(random() % 100);
            m.positions.push_back({1e-6 * double(i), 1e-6 * double(j), z});
        }
    }
    for (std::uint32_t j = 0; j + 1 < n; ++j) {
        for (std::uint32_t i = 0; i + 1 < n; ++i) {
            const std::uint32_t a = j * n + i, b = a + 1, c = a + n, d = c + 1;
            m.triangles.insert(m.triangles.end(), {a, b, d, a, d, c});
        }
    }
    return m;
}

}  // namespace

// The weld keeps a fan index while it re-stitches; its answers must be the
// walks' own: the same twins, the same listed corners in the same order.
TYPED_TEST(VertexWeldTest, ReStitchingWithTheFanIndexLeavesWhatTheWalksLeave) {
    using Real = TypeParam;
    struct Case {
        std::string name;
        TestMesh mesh;
    };
    std::vector<Case> cases = {
        {"cones on one tip", conesOnOneTip(40, false)},
        {"cones with a tip each", conesOnOneTip(30, true)},
        {"cones, faces shuffled", decimora_test::shuffledFaces(conesOnOneTip(40, false), 5)},
        {"cones with strays", conesWithStrays(40, 1)},
        {"a stack of copies", stackOfCopies(150, 1)},
        {"a fan of copies", fanOfCopies(150, 1)},
        {"a fan of copies, shuffled", decimora_test::shuffledFaces(fanOfCopies(150, 2), 4)},
        {"a stack of copies, shuffled", decimora_test::shuffledFaces(stackOfCopies(150, 2), 3)},
        {"a link to a crowded vertex cut again, 012", crowdedLinkThenCut({0, 1, 2})},
        {"a link to a crowded vertex cut again, 021", crowdedLinkThenCut({0, 2, 1})},
        {"a link to a crowded vertex cut again, 102", crowdedLinkThenCut({1, 0, 2})},
        {"a link to a crowded vertex cut again, 120", crowdedLinkThenCut({1, 2, 0})},
        {"a link to a crowded vertex cut again, 201", crowdedLinkThenCut({2, 0, 1})},
        {"a link to a crowded vertex cut again, 210", crowdedLinkThenCut({2, 1, 0})},
        {"sphere soup", soupOf(decimora_test::shuffledFaces(decimora_test::makeSphere(5, 8), 3))},
    };
    // Sizes and seeds under which the weld links, cuts and reopens fans at
    // the crowded survivors in every way the index follows.
    const std::array<std::array<std::uint32_t, 2>, 4> grids = {{{30, 1}, {40, 2}, {50, 3}, {40, 9}}};
    for (const auto& [n, seed] : grids)
        cases.push_back({"a grid on four points, " + std::to_string(n) + " x " + std::to_string(n) +
                             ", seed " + std::to_string(seed),
                         gridOnFourPoints(n, seed)});
    for (std::uint32_t seed = 1; seed <= 24; ++seed) {
        cases.push_back({"lattice jumble " + std::to_string(seed), latticeJumble(seed)});
        cases.push_back({"lattice jumble, crowded hub " + std::to_string(seed), latticeJumble(seed, true)});
        if (seed <= 8)
            cases.push_back({"cones with strays, shuffled " + std::to_string(seed),
                             decimora_test::shuffledFaces(conesWithStrays(40, seed + 1), seed)});
    }
    for (const Case& c : cases) {
        for (const std::uint32_t minCorners : {0u, 3u, 8u}) {
            SCOPED_TRACE(c.name + ", index above " + std::to_string(minCorners) + " corners");
            MeshGeometry<Real> walked, indexed;
            ASSERT_TRUE(decimora_test::buildGeometry(c.mesh, walked));
            ASSERT_TRUE(decimora_test::buildGeometry(c.mesh, indexed));
            walked.fanIndexMinCorners = kNoIndex;
            indexed.fanIndexMinCorners = minCorners;
            const std::uint32_t merged = weldVertices<Real>(walked, true, nullptr, Real(1e-3), Real(-1));
            EXPECT_EQ(weldVertices<Real>(indexed, true, nullptr, Real(1e-3), Real(-1)), merged);
            ASSERT_EQ(decimora_test::checkTopology(indexed), "");
            EXPECT_EQ(indexed.faceCount, walked.faceCount);
            EXPECT_TRUE(decimora_test::preparedState(indexed) == decimora_test::preparedState(walked));
        }
    }
}
