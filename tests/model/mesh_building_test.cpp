// Building the corner table: stitching, fan bookkeeping, detaching, limits.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "model/mesh_geometry.h"
#include "model/mesh_tags.h"
#include "support/mesh_fixtures.h"

using namespace decimora_test;

namespace {

// The cast is unchecked: base must really be a MeshGeometry<float>, and passing a double geometry
// would be undefined behaviour.
void addVertices(MeshGeometryBase& base, std::uint32_t n) {
    auto& g = static_cast<MeshGeometry<float>&>(base);
    for (std::uint32_t i = 0; i < n; ++i)
        ASSERT_NE(g.addVertex(), kNoIndex);
}

// Checks the whole topology after each face, so a broken invariant is reported with the face that
// caused it. EXPECT does not stop the test, so f may come back as kNoIndex.
std::uint32_t addChecked(MeshGeometry<float>& g, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    const std::uint32_t f = g.addFace(a, b, c);
    EXPECT_NE(f, kNoIndex);
    EXPECT_EQ(checkTopology(g), "") << "after adding (" << a << ", " << b << ", " << c << ")";
    return f;
}

// The corner of face f at vertex v.
std::uint32_t cornerAt(const MeshGeometryBase& g, std::uint32_t f, std::uint32_t v) {
    // Gives the first match, which matters when a face repeats a vertex, and kNoIndex when v is
    // not in the face.
    for (std::uint32_t k = 0; k < 3; ++k)
        if (g.vertexOf(4 * f + k) == v)
            return 4 * f + k;
    return kNoIndex;
}

}  // namespace

TEST(MeshBuilding, CornerNumberingSkipsTheFourthCorner) {
    // Corner ids are 4 * face + k with k from 0 to 2, while the arrays are packed with three slots
    // a face: corner 8 is face 2, k = 0, slot 3 * 2 = 6. Going on from 10 wraps to 8, because 11
    // is no corner.
    EXPECT_EQ(cornerSlot(8), 6u);
    EXPECT_EQ(faceOfCorner(8), 2u);
    EXPECT_EQ(nextCorner(8), 9u);
    EXPECT_EQ(nextCorner(10), 8u);
    EXPECT_EQ(prevCorner(8), 10u);
    EXPECT_EQ(prevCorner(9), 8u);
}

TEST(MeshBuilding, StitchesOnlyEdgesSharedByTwoConsistentFaces) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> faces;
        std::uint32_t vertices;
        std::uint32_t stitchedPairs;
        std::vector<std::uint32_t> listedPerVertex;
    };
    // An edge is stitched when two faces run along it in opposite directions. The duplicate face
    // repeats the directions, so nothing joins and each vertex has two fans; the flipped copy
    // reverses them, so all three edges join. With three faces on edge 0-1 none of them is
    // stitched there, which leaves three fans at both 0 and 1.
    const Case cases[] = {
        {"shared edge", {0, 1, 2, 2, 1, 3}, 4, 1, {1, 1, 1, 1}},
        {"duplicate face", {0, 1, 2, 0, 1, 2}, 3, 0, {2, 2, 2}},
        {"flipped copy", {0, 1, 2, 0, 2, 1}, 3, 3, {1, 1, 1}},
        {"three faces on one edge", {0, 1, 2, 1, 0, 3, 1, 0, 4}, 5, 0, {3, 3, 1, 1, 1}},
        {"isolated triangle", {0, 1, 2}, 3, 0, {1, 1, 1}},
        {"bow-tie", {0, 1, 2, 0, 3, 4}, 5, 0, {2, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshGeometry<float> g;
        addVertices(g, c.vertices);
        for (std::size_t i = 0; i < c.faces.size(); i += 3)
            addChecked(g, c.faces[i], c.faces[i + 1], c.faces[i + 2]);
        // Each stitched pair takes two corners off the border: the shared edge gives 3 * 2 - 2 * 1
        // = 4, the flipped copy 3 * 2 - 2 * 3 = 0.
        EXPECT_EQ(borderCornerCount(g), 3 * g.faceCount - 2 * c.stitchedPairs);
        for (std::uint32_t v = 0; v < c.vertices; ++v)
            EXPECT_EQ(listedCornerCount(g, v), c.listedPerVertex[v]) << v;
    }
}

TEST(MeshBuilding, SharedEdgeTwinsTheTwoCorners) {
    MeshGeometry<float> g;
    addVertices(g, 4);
    addChecked(g, 0, 1, 2);
    addChecked(g, 2, 1, 3);
    // Edge 1-2 is corner 1 of face 0 and corner 4 of face 1.
    EXPECT_EQ(g.twinOf(1), 4u);
    EXPECT_EQ(g.twinOf(4), 1u);
    // A vertex with one fan needs no node, as vertexCorner already holds that fan's listed corner.
    EXPECT_EQ(fanNodeCount(g), 0u);
}

TEST(MeshBuilding, ThirdFaceCutsAStitchedEdge) {
    MeshGeometry<float> g;
    addVertices(g, 5);
    addChecked(g, 0, 1, 2);
    addChecked(g, 1, 0, 3);
    EXPECT_EQ(g.twinOf(0), 4u);
    // The edge 0-1 now has corner 0 in one direction and corners 4 and 8 in the other. There is no
    // single partner left, so the existing stitch is cut and all three become borders.
    addChecked(g, 1, 0, 4);
    EXPECT_EQ(g.twinOf(0), kNoIndex);
    EXPECT_EQ(g.twinOf(4), kNoIndex);
    EXPECT_EQ(g.twinOf(8), kNoIndex);
}

TEST(MeshBuilding, ClosedMeshesAreFullyStitchedWithOneFanPerVertex) {
    // The shuffled copies bring the faces in another order; the result must not depend on it.
    const std::pair<const char*, TestMesh> meshes[] = {
        {"cube", makeCube()},
        {"sphere", makeSphere(6, 8)},
        {"torus", makeTorus(8, 6)},
        {"shuffled torus", shuffledFaces(makeTorus(8, 6), 7)},
        {"shuffled sphere", shuffledFaces(makeSphere(5, 7), 3)},
    };
    for (const auto& [name, mesh] : meshes) {
        SCOPED_TRACE(name);
        MeshGeometry<float> g;
        ASSERT_TRUE(buildGeometry(mesh, g));
        EXPECT_EQ(checkTopology(g), "");
        EXPECT_EQ(borderCornerCount(g), 0u);
        EXPECT_EQ(fanNodeCount(g), 0u);
        for (std::uint32_t v = 0; v < g.vertexCount; ++v)
            EXPECT_EQ(listedCornerCount(g, v), 1u);
    }
}

TEST(MeshBuilding, OpenMeshesKeepTheirBordersOnly) {
    struct Case {
        const char* name;
        TestMesh mesh;
        std::uint32_t borders;
        std::uint32_t fanNodes;
    };
    // A grid's borders are its perimeter, 2 * (4 + 3) = 14 for the first. Fan nodes count the fans
    // beyond a vertex's first: the bow-tie has 6 unstitched corners and one node, for the second
    // fan at the shared vertex.
    const Case cases[] = {
        {"grid", makeGrid(4, 3), 2 * (4 + 3), 0},
        {"shuffled grid", shuffledFaces(makeGrid(5, 5), 11), 20, 0},
        {"grid with hole", makeGridWithHole(), 12 + 4, 0},
        {"non-manifold fan", makeNonManifoldFan(), 9, 4},
        {"bow-tie", makeBowTie(), 6, 1},
        {"T-junction", makeTJunction(), 7, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshGeometry<double> g;
        ASSERT_TRUE(buildGeometry(c.mesh, g));
        EXPECT_EQ(checkTopology(g), "");
        EXPECT_EQ(borderCornerCount(g), c.borders);
        EXPECT_EQ(fanNodeCount(g), c.fanNodes);
    }
}

TEST(MeshBuilding, DetachingFromAClosedFanLeavesOneOpenFan) {
    // Vertex 0 surrounded by six triangles.
    MeshGeometry<float> g;
    addVertices(g, 7);
    // The last face is (0, 6, 1), as 6 % 6 + 1 = 1, and it closes the fan round vertex 0.
    for (std::uint32_t i = 1; i <= 6; ++i)
        addChecked(g, 0, i, i % 6 + 1);
    ASSERT_EQ(listedCornerCount(g, 0), 1u);
    const std::uint32_t f = 2;                                     // (0, 3, 4)
    // Has to be read before the detach, which clears the twin. Vertex 0 is the face's first
    // corner, 8, so adding 2 gives corner 10, the edge 4 -> 0. Its twin is corner 12, the edge 0
    // -> 4 of face 3.
    const std::uint32_t across = g.twinOf(cornerAt(g, f, 0) + 2);  // twin of the edge 4 -> 0
    g.detachFace(f);
    freeFace(g, f);
    EXPECT_EQ(checkTopology(g), "");
    EXPECT_EQ(listedCornerCount(g, 0), 1u);
    // The listed corner is 0's corner in the face across the arriving edge 4 -> 0.
    EXPECT_EQ(g.vertexCorner[0], across);
    EXPECT_EQ(g.twinOf(across), kNoIndex);
}

TEST(MeshBuilding, DetachingAnIsolatedTriangleUnlistsItsCorners) {
    MeshGeometry<float> g;
    addVertices(g, 5);
    addChecked(g, 0, 1, 2);
    addChecked(g, 0, 3, 4);
    g.detachFace(0);
    freeFace(g, 0);
    EXPECT_EQ(checkTopology(g), "");
    EXPECT_EQ(g.vertexCorner[1], kNoIndex);
    EXPECT_EQ(g.vertexCorner[2], kNoIndex);
    // Vertex 0 had two fans and loses the one in face 0. The fan through corner 4 ends up in
    // vertexCorner, so no node is left.
    EXPECT_EQ(g.vertexCorner[0], 4u);
    EXPECT_EQ(fanNodeCount(g), 0u);
}

TEST(MeshBuilding, CuttingAClosedFanNextToASecondFanKeepsBothReachable) {
    // A closed fan around vertex 0 plus a bow-tie triangle at 0; a face that
    // repeats one fan edge in the same direction cuts it, so the closed fan's
    // listed corner goes stale while a further-fan node exists.
    for (std::uint32_t w = 1; w <= 6; ++w) {
        SCOPED_TRACE(w);
        MeshGeometry<float> g;
        addVertices(g, 10);
        for (std::uint32_t i = 1; i <= 6; ++i)
            addChecked(g, 0, i, i % 6 + 1);
        addChecked(g, 0, 7, 8);
        ASSERT_EQ(listedCornerCount(g, 0), 2u);
        // The new edge 0 -> w repeats that of face w - 1, so the stitch there is cut. The opened
        // fan, the triangle (0, 7, 8) and the new face make three fans. Running w from 1 to 6 puts
        // the cut at every spoke, wherever the listed corner is.
        addChecked(g, 0, w, 9);
        EXPECT_EQ(listedCornerCount(g, 0), 3u);
    }
}

TEST(MeshBuilding, ReusesFreedFaceSlots) {
    MeshGeometry<float> g;
    ASSERT_TRUE(buildGeometry(makeGrid(5, 1), g));
    ASSERT_EQ(g.faceCount, 10u);
    g.detachFace(3);
    freeFace(g, 3);
    EXPECT_EQ(checkTopology(g), "");
    // The face goes into the freed slot 3 instead of a new slot 10, which leaves the slot count at
    // 10 and the free list empty.
    EXPECT_EQ(addChecked(g, 2, 3, 9), 3u);
    EXPECT_EQ(g.faceCount, 10u);
    EXPECT_EQ(g.faceSlotCount, 10u);
    EXPECT_EQ(g.freeFace, kNoIndex);
}

TEST(MeshBuilding, RefusesBadVertexIndicesAndTheFaceLimit) {
    MeshGeometry<float> g;
    addVertices(g, 3);
    // Vertices 0 to 2 exist, so index 3 is refused, and it is refused before anything is written:
    // no corner is stored.
    EXPECT_EQ(g.addFace(0, 1, 3), kNoIndex);
    EXPECT_EQ(g.faceCount, 0u);
    EXPECT_EQ(g.cornerVertex.count(), 0u);
    // The last face that still has corner ids is 0x3ffffffe.
    g.faceSlotCount = g.faceCount = kMaxFaces;
    EXPECT_EQ(g.addFace(0, 1, 2), kNoIndex);
    EXPECT_EQ(g.cornerVertex.count(), 0u);
    g.faceSlotCount = g.faceCount = 0;
}

TEST(MeshBuilding, RefusesTheVertexLimit) {
    MeshGeometry<float> g;
    // The next vertex would get kNoIndex as its index, which is also the answer for failure, so it
    // must be refused with both arrays left untouched.
    g.vertexCount = kNoIndex;
    EXPECT_EQ(g.addVertex(), kNoIndex);
    EXPECT_EQ(g.positions.count(), 0u);
    EXPECT_EQ(g.vertexCorner.count(), 0u);
    g.vertexCount = 0;
}

TEST(MeshBuilding, NewFacesTakeTheCurrentSmoothingGroupAndFaceSet) {
    MeshGeometry<float> g;
    addVertices(g, 4);
    ASSERT_TRUE(g.faceChannels.createDefaulted<std::uint32_t>(g.smoothingGroups, kTagSmoothingGroups, 0));
    ASSERT_TRUE(g.addFaceSets(2));
    g.currentSmoothingGroup = 5;
    g.faceSets->currentFaceSet = 1;
    addChecked(g, 0, 1, 2);
    // The current values are copied when a face is added, so changing them now must leave face 0
    // with group 5 and set 1.
    g.currentSmoothingGroup = 6;
    g.faceSets->currentFaceSet = 0;
    addChecked(g, 2, 1, 3);
    EXPECT_EQ(g.smoothingGroups.as<std::uint32_t>()[0], 5u);
    EXPECT_EQ(g.smoothingGroups.as<std::uint32_t>()[1], 6u);
    EXPECT_EQ(g.faceSets->faceSetIndex.as<std::uint32_t>()[0], 1u);
    EXPECT_EQ(g.faceSets->records[0].faceCount, 1u);
    EXPECT_EQ(g.faceSets->records[1].faceCount, 1u);
}

// Random soups over few vertices produce duplicate, flipped, triple and
// degenerate edges; faces are added, detached and re-placed or freed, and the
// invariants are checked after every step.
TEST(MeshBuilding, RandomSoupsKeepTheInvariants) {
    for (std::uint32_t seed = 1; seed <= 120; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        MeshGeometry<float> g;
        const std::uint32_t vertices = 4 + seed % 17;
        addVertices(g, vertices);
        std::vector<std::uint32_t> live;
        // Plain modulo on mt19937 gives the same sequence with every standard library, which the
        // distributions do not promise, so a failing seed can be run again.
        auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
        auto randomFace = [&](std::uint32_t out[3]) {
            if (!live.empty() && pick(3) == 0) {
                // Reuse an existing face's edge: same direction, flipped, or the whole face.
                const std::uint32_t f = live[pick(static_cast<std::uint32_t>(live.size()))];
                const std::uint32_t a = g.vertexOf(4 * f), b = g.vertexOf(4 * f + 1);
                switch (pick(3)) {
                    case 0:
                        out[0] = a, out[1] = b, out[2] = pick(vertices);
                        break;
                    case 1:
                        out[0] = b, out[1] = a, out[2] = pick(vertices);
                        break;
                    default:
                        out[0] = a, out[1] = b, out[2] = g.vertexOf(4 * f + 2);
                        break;
                }
                return;
            }
            // Draws again while two indices are equal, except that about one such draw in eight is
            // let through to give degenerate faces.
            do {
                for (int k = 0; k < 3; ++k)
                    out[k] = pick(vertices);
            } while (pick(8) != 0 && (out[0] == out[1] || out[1] == out[2] || out[0] == out[2]));
        };
        for (int step = 0; step < 160; ++step) {
            // Of ten actions, 0 to 5 add a face, 6 and 7 detach and free one, and 8 and 9 detach
            // one and place it anew in the same slot. With no live face the step always adds.
            const std::uint32_t action = pick(10);
            if (action < 6 || live.empty()) {
                std::uint32_t v[3];
                randomFace(v);
                const std::uint32_t f = g.addFace(v[0], v[1], v[2]);
                ASSERT_NE(f, kNoIndex);
                live.push_back(f);
            } else {
                const std::uint32_t i = pick(static_cast<std::uint32_t>(live.size()));
                const std::uint32_t f = live[i];
                g.detachFace(f);
                if (action < 8) {
                    freeFace(g, f);
                    live.erase(live.begin() + i);
                } else {
                    std::uint32_t v[3];
                    randomFace(v);
                    // All three vertices have to be in place before the first stitch, because a
                    // corner's edge also reads the vertex of the next corner. The array takes
                    // slots, 3 * f + k, while stitchCorner takes corner ids, 4 * f + k.
                    for (int k = 0; k < 3; ++k)
                        g.cornerVertex[3 * f + k] = v[k];
                    for (std::uint32_t k = 0; k < 3; ++k)
                        g.stitchCorner(4 * f + k);
                }
            }
            const std::string problems = checkTopology(g);
            ASSERT_EQ(problems, "") << "step " << step;
        }
    }
}

// Faces only added: an edge is stitched exactly when one face uses it in each
// direction and no other face uses it, whatever the order of the faces. Some
// faces repeat an index, as (a, b, a): their edges a -> b and b -> a belong to
// one face, which is never its own neighbour.
TEST(MeshBuilding, RandomSoupsStitchExactlyTheEdgesOfTwoOppositeFaces) {
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const std::uint32_t vertices = 4 + seed % 11;
        MeshGeometry<float> g;
        addVertices(g, vertices);
        // Both maps are keyed by directed edge. faceOfEdge keeps the last face that used an edge,
        // which is enough because it is consulted only where the count is 1.
        std::map<std::pair<std::uint32_t, std::uint32_t>, int> uses;
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> faceOfEdge;
        const int faces = 5 + static_cast<int>(random() % 40);
        for (int i = 0; i < faces; ++i) {
            std::uint32_t v[3];
            // About one face in five keeps its first draw, repeated indices included; the others
            // are drawn until all three differ.
            const bool repeated = random() % 5 == 0;
            do {
                for (auto& x : v)
                    x = random() % vertices;
            } while (!repeated && (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]));
            const std::uint32_t f = g.addFace(v[0], v[1], v[2]);
            ASSERT_NE(f, kNoIndex);
            for (int k = 0; k < 3; ++k) {
                ++uses[{v[k], v[(k + 1) % 3]}];
                faceOfEdge[{v[k], v[(k + 1) % 3]}] = f;
            }
        }
        ASSERT_EQ(checkTopology(g), "");
        for (std::uint32_t c = 0; c < 4 * g.faceSlotCount; ++c) {
            if ((c & 3) == 3)
                continue;
            const std::uint32_t a = g.vertexOf(c), b = g.vertexOf(nextCorner(c));
            // A face (a, b, a) uses a -> b and b -> a once each, so the counts alone would call
            // for a stitch; the comparison of faces rules it out. Its third edge a -> a is its own
            // reverse and falls to a != b. An unused direction counts as 0, since operator[]
            // creates missing entries.
            const bool expected =
                a != b && uses[{a, b}] == 1 && uses[{b, a}] == 1 && faceOfEdge[{a, b}] != faceOfEdge[{b, a}];
            EXPECT_EQ(g.twinOf(c) != kNoIndex, expected) << "edge " << a << "-" << b;
        }
    }
}
