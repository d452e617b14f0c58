// Stitching a batch of placed faces at once gives exactly what adding the
// faces one by one gives, or declines and leaves the tables unstitched.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "model/face_batch_stitching.h"
#include "model/fan_index.h"
#include "model/mesh_geometry.h"
#include "runtime/parallel_work.h"
#include "support/mesh_fixtures.h"

using namespace decimora_test;

namespace {

struct Stitching {
    std::vector<std::uint32_t> twins, firstCorners;
    // Per vertex with further fans: the vertex, then its node corners from the head.
    std::vector<std::uint32_t> fans;

    bool operator==(const Stitching&) const = default;
};

Stitching stitchingOf(const MeshGeometryBase& g) {
    Stitching s;
    s.twins.assign(g.cornerTwin.data(), g.cornerTwin.data() + g.cornerTwin.count());
    s.firstCorners.assign(g.vertexCorner.data(), g.vertexCorner.data() + g.vertexCount);
    for (std::uint32_t v = 0; v < g.vertexCount; ++v) {
        if (!g.vertexFans[v])
            continue;
        s.fans.push_back(v);
        for (const FanNode* node = g.vertexFans[v]; node; node = node->next)
            s.fans.push_back(node->corner);
    }
    return s;
}

// Faces as one-by-one stitching leaves them, then the same faces placed
// but not stitched, as a reader's batch holds them.
Stitching buildAndUnstitch(const TestMesh& mesh, MeshGeometry<float>& g) {
    EXPECT_TRUE(buildGeometry(mesh, g));
    const Stitching reference = stitchingOf(g);
    for (std::uint32_t k = 0; k < g.cornerTwin.count(); ++k)
        g.cornerTwin[k] = kNoIndex;
    for (std::uint32_t v = 0; v < g.vertexCount; ++v) {
        g.vertexCorner[v] = kNoIndex;
        g.releaseFanNodes(v);
    }
    return reference;
}

// Each face's corners turned by a reproducible random amount, so that a
// vertex's corner takes every position in its faces.
TestMesh rotatedFaces(const TestMesh& mesh, std::uint32_t seed) {
    TestMesh out = mesh;
    std::mt19937 random(seed);
    for (std::size_t i = 0; i + 2 < out.triangles.size(); i += 3) {
        const std::uint32_t turn = random() % 3;
        const std::uint32_t t[3] = {out.triangles[i], out.triangles[i + 1], out.triangles[i + 2]};
        for (std::uint32_t k = 0; k < 3; ++k)
            out.triangles[i + k] = t[(k + turn) % 3];
    }
    return out;
}

// Without a reproducible random share of the faces: vertices then have
// several open fans, joined and split in every order as the faces arrive.
TestMesh withFacesLeftOut(const TestMesh& mesh, double share, std::uint32_t seed) {
    TestMesh out;
    out.positions = mesh.positions;
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> draw(0, 1);
    for (std::size_t i = 0; i + 2 < mesh.triangles.size(); i += 3) {
        if (draw(random) >= share)
            out.triangles.insert(out.triangles.end(), mesh.triangles.begin() + i, mesh.triangles.begin() + i + 3);
    }
    return out;
}

TestMesh scrambled(const TestMesh& mesh, std::uint32_t seed) {
    return rotatedFaces(shuffledFaces(mesh, seed), seed + 1);
}

// The mesh with an open fan of spokes - 1 faces round one vertex added.
TestMesh withFanOf(const TestMesh& mesh, std::uint32_t spokes) {
    TestMesh out = mesh;
    const std::uint32_t hub = out.vertexCount();
    out.positions.push_back({0, 0, 9});
    for (std::uint32_t k = 0; k < spokes; ++k) {
        out.positions.push_back({double(k), 9, 9});
        if (k > 0)
            out.triangles.insert(out.triangles.end(), {hub, hub + k, hub + k + 1});
    }
    return out;
}

// Two grids that share only one corner vertex, and a third that shares one
// of the first grid's border vertices: vertices with several fans.
TestMesh gridsTouchingAtVertices() {
    TestMesh out = makeGrid(3, 3);
    for (std::uint32_t copy = 0; copy < 2; ++copy) {
        const TestMesh grid = makeGrid(3, 3);
        const std::uint32_t base = out.vertexCount();
        const std::uint32_t shared = copy == 0 ? 0 : 2;
        out.positions.insert(out.positions.end(), grid.positions.begin(), grid.positions.end());
        for (std::uint32_t v : grid.triangles)
            out.triangles.push_back(v == 15 ? shared : base + v);
    }
    return out;
}

// Two closed cubes and a grid, each sharing one vertex with the first cube:
// that vertex has two closed fans and an open one.
TestMesh closedAndOpenFansAtOneVertex() {
    TestMesh out = makeCube();
    const TestMesh parts[] = {makeCube(), makeGrid(2, 2)};
    for (const TestMesh& part : parts) {
        const std::uint32_t base = out.vertexCount();
        out.positions.insert(out.positions.end(), part.positions.begin(), part.positions.end());
        for (std::uint32_t v : part.triangles)
            out.triangles.push_back(v == 0 ? 0 : base + v);
    }
    return out;
}

class ThreadCount {
public:
    explicit ThreadCount(std::uint32_t n) { setJobThreadCount(n); }
    ~ThreadCount() { setJobThreadCount(0); }
};

}  // namespace

TEST(FaceBatchStitching, GivesTheFaceByFaceStitchingOfCleanBatches) {
    const TestMesh torus = makeTorus(24, 16);
    const struct {
        std::string name;
        TestMesh mesh;
    } cases[] = {
        {"grid in order", makeGrid(6, 5)},
        {"grid scrambled", scrambled(makeGrid(6, 5), 3)},
        {"closed torus scrambled", scrambled(torus, 5)},
        {"sphere with poles scrambled", scrambled(makeSphere(7, 11), 7)},
        {"grid with a hole scrambled", scrambled(makeGridWithHole(), 9)},
        {"bow tie", makeBowTie()},
        {"grids touching at vertices", scrambled(gridsTouchingAtVertices(), 11)},
        {"closed and open fans at one vertex", closedAndOpenFansAtOneVertex()},
        {"closed and open fans at one vertex scrambled a", scrambled(closedAndOpenFansAtOneVertex(), 27)},
        {"closed and open fans at one vertex scrambled b", scrambled(closedAndOpenFansAtOneVertex(), 29)},
        {"flipped copy", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 1}}},
        {"torus with faces left out, in order", withFacesLeftOut(torus, 0.3, 13)},
        {"torus with faces left out, scrambled a", scrambled(withFacesLeftOut(torus, 0.3, 15), 17)},
        {"torus with faces left out, scrambled b", scrambled(withFacesLeftOut(torus, 0.5, 19), 21)},
        {"torus with most faces left out", scrambled(withFacesLeftOut(torus, 0.8, 23), 25)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MeshGeometry<float> g;
        const Stitching reference = buildAndUnstitch(c.mesh, g);
        ASSERT_TRUE(stitchFaceBatch(g));
        EXPECT_TRUE(stitchingOf(g) == reference);
        EXPECT_EQ(checkTopology(g), "");
    }
}

TEST(FaceBatchStitching, GivesTheSameStitchingOnAnyNumberOfThreads) {
    // Enough corners for several vertex ranges.
    const TestMesh mesh = scrambled(withFacesLeftOut(makeTorus(160, 90), 0.1, 31), 33);
    for (std::uint32_t threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(threads);
        ThreadCount count(threads);
        MeshGeometry<float> g;
        const Stitching reference = buildAndUnstitch(mesh, g);
        ASSERT_TRUE(stitchFaceBatch(g));
        EXPECT_TRUE(stitchingOf(g) == reference);
    }
}

TEST(FaceBatchStitching, DeclinesBatchesItCannotReplayAndLeavesThemUnstitched) {
    const TestMesh cube = makeCube();
    TestMesh degenerate = makeGrid(2, 2);
    degenerate.triangles.insert(degenerate.triangles.end(), {4, 4, 5});
    TestMesh duplicate = makeGrid(2, 2);
    duplicate.triangles.insert(duplicate.triangles.end(), duplicate.triangles.begin(), duplicate.triangles.begin() + 3);
    const struct {
        std::string name;
        TestMesh mesh;
        std::uint32_t maxCorners;
    } cases[] = {
        {"face used twice", duplicate, 256},
        {"three faces on an edge", makeNonManifoldFan(), 256},
        {"face repeating a vertex", degenerate, 256},
        {"vertex with more corners than the replay takes", cube, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MeshGeometry<float> g;
        buildAndUnstitch(c.mesh, g);
        EXPECT_FALSE(stitchFaceBatch(g, c.maxCorners));
        for (std::uint32_t k = 0; k < g.cornerTwin.count(); ++k)
            ASSERT_EQ(g.cornerTwin[k], kNoIndex);
        for (std::uint32_t v = 0; v < g.vertexCount; ++v) {
            ASSERT_EQ(g.vertexCorner[v], kNoIndex);
            ASSERT_EQ(g.vertexFans[v], nullptr);
        }
    }
    // A mesh whose vertices already list corners is not a fresh batch.
    MeshGeometry<float> stitched;
    ASSERT_TRUE(buildGeometry(cube, stitched));
    const Stitching before = stitchingOf(stitched);
    EXPECT_FALSE(stitchFaceBatch(stitched));
    EXPECT_TRUE(stitchingOf(stitched) == before);
}

TEST(FaceBatchStitching, PlacedFacesEndAsAddedOneByOne) {
    // Batches the bulk stitching takes, and batches it leaves to the
    // face-by-face stitching at the end of the batch.
    TestMesh crowded = makeGrid(2, 2);
    for (std::uint32_t k = 0; k < 300; ++k) {
        crowded.positions.push_back({double(k), 5, 0});
        if (k > 0)
            crowded.triangles.insert(crowded.triangles.end(), {0, 9 + k - 1, 9 + k});
    }
    TestMesh nonManifold = scrambled(makeTorus(12, 8), 41);
    nonManifold.triangles.insert(nonManifold.triangles.end(), {0, 1, 2, 0, 1, 3, 5, 5, 6});
    const struct {
        std::string name;
        TestMesh mesh;
        std::uint32_t facesBefore;
    } cases[] = {
        {"clean", scrambled(withFacesLeftOut(makeTorus(20, 12), 0.2, 43), 45), 0},
        {"non-manifold", nonManifold, 0},
        {"a vertex of many corners", scrambled(crowded, 47), 0},
        {"faces already there", scrambled(makeTorus(20, 12), 49), 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MeshGeometry<float> oneByOne, batched;
        ASSERT_TRUE(buildGeometry(c.mesh, oneByOne));
        for (std::uint32_t v = 0; v < c.mesh.vertexCount(); ++v)
            ASSERT_NE(batched.addVertex(), kNoIndex);
        const std::vector<std::uint32_t>& t = c.mesh.triangles;
        for (std::uint32_t f = 0; f < c.facesBefore; ++f)
            ASSERT_NE(batched.addFace(t[3 * f], t[3 * f + 1], t[3 * f + 2]), kNoIndex);
        {
            FaceBatch batch(batched);
            for (std::uint32_t f = c.facesBefore; f < c.mesh.faceCount(); ++f)
                ASSERT_EQ(batched.placeFace(t[3 * f], t[3 * f + 1], t[3 * f + 2]), f);
            // Out of range, as addFace refuses it.
            EXPECT_EQ(batched.placeFace(0, 1, batched.vertexCount), kNoIndex);
        }
        EXPECT_TRUE(stitchingOf(batched) == stitchingOf(oneByOne));
        EXPECT_EQ(checkTopology(batched), "");
    }
}

TEST(FaceBatchStitching, VerticesAndRunsOfFacesAddedAtOnceEndAsOneByOne) {
    TestMesh nonManifold = scrambled(makeTorus(12, 8), 51);
    nonManifold.triangles.insert(nonManifold.triangles.end(), {0, 1, 2, 0, 1, 3, 5, 5, 6});
    const struct {
        std::string name;
        TestMesh mesh;
    } cases[] = {
        {"clean", scrambled(withFacesLeftOut(makeTorus(20, 12), 0.2, 53), 55)},
        {"non-manifold", nonManifold},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MeshGeometry<float> oneByOne, runs;
        ASSERT_TRUE(buildGeometry(c.mesh, oneByOne));
        std::vector<Vec3f> positions;
        for (const auto& p : c.mesh.positions)
            positions.push_back(Vec3f{float(p.x), float(p.y), float(p.z)});
        const std::uint32_t n = c.mesh.vertexCount(), half = n / 2;
        ASSERT_EQ(runs.addVertices(positions.data(), half), 0u);
        ASSERT_EQ(runs.addVertices(positions.data() + half, n - half), half);
        ASSERT_EQ(runs.vertexCount, n);
        ASSERT_EQ(runs.vertexCorner.count(), n);
        ASSERT_EQ(runs.vertexFans.count(), n);
        for (std::uint32_t v = 0; v < n; ++v) {
            EXPECT_EQ(runs.positions[v].x, oneByOne.positions[v].x);
            EXPECT_EQ(runs.positions[v].z, oneByOne.positions[v].z);
            EXPECT_EQ(runs.vertexCorner[v], kNoIndex);
        }
        const std::vector<std::uint32_t>& t = c.mesh.triangles;
        // Outside a batch nothing is placed.
        EXPECT_EQ(runs.placeFaces(t.data(), 1), kNoIndex);
        EXPECT_EQ(runs.faceCount, 0u);
        {
            FaceBatch batch(runs);
            std::vector<std::uint32_t> bad(t.begin(), t.begin() + 9);
            bad[7] = n;
            EXPECT_EQ(runs.placeFaces(bad.data(), 3), kNoIndex);
            EXPECT_EQ(runs.faceSlotCount, 0u);
            EXPECT_EQ(runs.cornerVertex.count(), 0u);
            for (std::uint32_t f = 0; f < c.mesh.faceCount(); f += 7) {
                const std::uint32_t k = std::min<std::uint32_t>(7, c.mesh.faceCount() - f);
                ASSERT_EQ(runs.placeFaces(t.data() + 3 * f, k), f);
            }
        }
        EXPECT_EQ(runs.faceCount, oneByOne.faceCount);
        EXPECT_TRUE(stitchingOf(runs) == stitchingOf(oneByOne));
        EXPECT_EQ(checkTopology(runs), "");
    }
}

TEST(FaceBatchStitching, BigBatchesEndAsOneByOneOnAnyNumberOfThreads) {
    // Corner tables this big are counted in pieces side by side; one vertex
    // with more corners than the replay takes sends the batch face by face.
    const TestMesh clean = scrambled(makeTorus(300, 160), 61);
    const TestMesh crowded = withFanOf(clean, 300);
    const struct {
        std::string name;
        const TestMesh& mesh;
    } cases[] = {{"clean", clean}, {"a vertex of many corners", crowded}};
    const TestMesh* const cleanMesh = &clean;
    for (const auto& c : cases) {
        MeshGeometry<float> oneByOne;
        ASSERT_TRUE(buildGeometry(c.mesh, oneByOne));
        ASSERT_GE(3 * oneByOne.faceCount, 0x40000u);
        const Stitching reference = stitchingOf(oneByOne);
        for (std::uint32_t threads : {1u, 2u, 8u}) {
            SCOPED_TRACE(c.name + ", threads " + std::to_string(threads));
            ThreadCount count(threads);
            MeshGeometry<float> runs;
            ASSERT_NE(runs.addVertices(nullptr, c.mesh.vertexCount()), kNoIndex);
            const std::vector<std::uint32_t>& t = c.mesh.triangles;
            {
                FaceBatch batch(runs);
                for (std::uint32_t f = 0; f < c.mesh.faceCount(); f += 1024) {
                    const std::uint32_t k = std::min<std::uint32_t>(1024, c.mesh.faceCount() - f);
                    ASSERT_EQ(runs.placeFaces(t.data() + 3 * f, k), f);
                }
            }
            EXPECT_TRUE(stitchingOf(runs) == reference);
            // The clean batch goes in bulk; the other is declined untouched.
            MeshGeometry<float> g;
            buildAndUnstitch(c.mesh, g);
            const bool bulk = &c.mesh == cleanMesh;
            ASSERT_EQ(stitchFaceBatch(g), bulk);
            if (bulk) {
                EXPECT_TRUE(stitchingOf(g) == reference);
            } else {
                for (std::uint32_t k = 0; k < g.cornerTwin.count(); ++k)
                    ASSERT_EQ(g.cornerTwin[k], kNoIndex);
            }
        }
    }
}

TEST(FaceBatchStitching, SmallRangesAndPiecesGiveTheSameStitching) {
    // Ranges of a few vertices and pieces of a few faces, so that the
    // corners of most vertices come from several pieces and every range and
    // piece ends inside a fan.
    const TestMesh torus = scrambled(withFacesLeftOut(makeTorus(40, 24), 0.15, 71), 73);
    const TestMesh crowded = withFanOf(torus, 40);
    // A pass count of two cuts the ranges into halves that go through the
    // partition one after the other.
    const BatchStitchCuts cuts[] = {{0, 1, 1}, {1, 7}, {3, 50, 1}, {5, 1000, 1}, {31, 1}, {4, 3, 1}};
    for (std::uint32_t threads : {1u, 2u, 8u}) {
        ThreadCount count(threads);
        for (const BatchStitchCuts& cut : cuts) {
            SCOPED_TRACE("threads " + std::to_string(threads) + ", range shift " +
                         std::to_string(cut.rangeShift) + ", piece faces " + std::to_string(cut.pieceFaces) +
                         ", pass corners " + std::to_string(cut.passCorners));
            MeshGeometry<float> g;
            const Stitching reference = buildAndUnstitch(torus, g);
            ASSERT_TRUE(stitchFaceBatch(g, 256, cut));
            EXPECT_TRUE(stitchingOf(g) == reference);
            // The hub is in the last range: the ranges before it may have
            // written their twins when it declines the batch.
            MeshGeometry<float> h;
            buildAndUnstitch(crowded, h);
            EXPECT_FALSE(stitchFaceBatch(h, 32, cut));
            for (std::uint32_t k = 0; k < h.cornerTwin.count(); ++k)
                ASSERT_EQ(h.cornerTwin[k], kNoIndex);
            for (std::uint32_t v = 0; v < h.vertexCount; ++v)
                ASSERT_EQ(h.vertexCorner[v], kNoIndex);
        }
    }
}

TEST(FaceBatchStitching, ManyFacesPlacedAtOnceAreCheckedWhole) {
    // Enough faces for the rows to be copied in pieces side by side; an index
    // out of range in the last piece refuses the whole run.
    const TestMesh mesh = scrambled(makeTorus(300, 160), 81);
    MeshGeometry<float> oneByOne;
    ASSERT_TRUE(buildGeometry(mesh, oneByOne));
    ASSERT_GE(mesh.faceCount(), 0x10000u);
    for (std::uint32_t threads : {1u, 8u}) {
        SCOPED_TRACE(threads);
        ThreadCount count(threads);
        MeshGeometry<float> g;
        ASSERT_NE(g.addVertices(nullptr, mesh.vertexCount()), kNoIndex);
        std::vector<std::uint32_t> rows = mesh.triangles;
        {
            FaceBatch batch(g);
            rows[rows.size() - 2] = mesh.vertexCount();
            EXPECT_EQ(g.placeFaces(rows.data(), mesh.faceCount()), kNoIndex);
            EXPECT_EQ(g.faceSlotCount, 0u);
            EXPECT_EQ(g.cornerVertex.count(), 0u);
            EXPECT_EQ(g.cornerTwin.count(), 0u);
            rows = mesh.triangles;
            ASSERT_EQ(g.placeFaces(rows.data(), mesh.faceCount()), 0u);
        }
        ASSERT_EQ(g.faceCount, oneByOne.faceCount);
        for (std::uint32_t k = 0; k < g.cornerVertex.count(); ++k)
            ASSERT_EQ(g.cornerVertex[k], oneByOne.cornerVertex[k]);
        EXPECT_TRUE(stitchingOf(g) == stitchingOf(oneByOne));
    }
}

namespace {

// Loose triangles on one hub whose other corners come from a small rim, in
// both orientations: each hub edge is used many times each way, as in a
// star of faces whose spokes were welded.
TestMesh looseStar(std::uint32_t faces, std::uint32_t rim, std::uint32_t seed) {
    TestMesh out;
    out.positions.push_back({0, 0, 0});
    for (std::uint32_t k = 0; k < rim; ++k)
        out.positions.push_back({double(k), 1, 0});
    std::mt19937 random(seed);
    for (std::uint32_t i = 0; i < faces; ++i) {
        const std::uint32_t a = 1 + random() % rim, b = 1 + (a + random() % (rim - 1)) % rim;
        if (random() % 2)
            out.triangles.insert(out.triangles.end(), {0, a, b});
        else
            out.triangles.insert(out.triangles.end(), {0, b, a});
    }
    return out;
}

// Faces on one edge both ways, their third corners on a few pages, with a
// few faces between the pages and a face repeating a vertex now and then.
TestMesh crowdedEdge(std::uint32_t faces, std::uint32_t pages, std::uint32_t seed) {
    TestMesh out;
    out.positions = {{0, 0, 0}, {1, 0, 0}};
    for (std::uint32_t k = 0; k < pages; ++k)
        out.positions.push_back({0.5, double(k), 1});
    std::mt19937 random(seed);
    for (std::uint32_t i = 0; i < faces; ++i) {
        const std::uint32_t x = 2 + random() % pages, y = 2 + random() % pages;
        switch (random() % 8) {
        case 0:
            out.triangles.insert(out.triangles.end(), {x, y, 0});
            break;
        case 1:
            out.triangles.insert(out.triangles.end(), {0, 1, 0});
            break;
        case 2:
        case 3:
        case 4:
            out.triangles.insert(out.triangles.end(), {0, 1, x});
            break;
        default:
            out.triangles.insert(out.triangles.end(), {1, 0, x});
        }
    }
    return out;
}

}  // namespace

TEST(FaceBatchStitching, CrowdedBatchesUnderAGrowingIndexEndAsWalked) {
    // A reader's batch that goes face by face under the growing fan index:
    // vertices whose edges carry several corners each way (crowded ones
    // among them, past 64 on an edge) are answered by the index and must end
    // as the walks of every fan leave them.
    const struct {
        std::string name;
        TestMesh mesh;
    } cases[] = {
        {"star on a small rim", looseStar(600, 40, 3)},
        {"star on a tiny rim", looseStar(400, 5, 5)},
        {"crowded edge", crowdedEdge(500, 30, 7)},
        {"crowded edge, one page", crowdedEdge(300, 1, 9)},
    };
    for (const auto& c : cases) {
        for (std::uint32_t seed : {0u, 11u, 12u}) {
            SCOPED_TRACE(c.name + ", seed " + std::to_string(seed));
            const TestMesh mesh = seed ? scrambled(c.mesh, seed) : c.mesh;
            MeshGeometry<float> oneByOne;
            ASSERT_TRUE(buildGeometry(mesh, oneByOne));
            const Stitching reference = stitchingOf(oneByOne);
            for (std::uint32_t minCorners : {kNoIndex, 3u, 48u}) {
                SCOPED_TRACE("index from " + std::to_string(minCorners));
                MeshGeometry<float> g;
                g.fanIndexMinCorners = minCorners;
                ASSERT_NE(g.addVertices(nullptr, mesh.vertexCount()), kNoIndex);
                {
                    FanIndexSession index(g, FanIndexSession::kGrowing);
                    FaceBatch batch(g);
                    ASSERT_EQ(g.placeFaces(mesh.triangles.data(), mesh.faceCount()), 0u);
                }
                EXPECT_TRUE(stitchingOf(g) == reference);
                EXPECT_EQ(checkTopology(g), "");
            }
        }
    }
}
