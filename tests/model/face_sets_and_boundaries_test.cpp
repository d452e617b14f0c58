// Face-set bookkeeping of added faces and the boundary-edge buckets.
#include <gtest/gtest.h>

#include <vector>

#include "model/boundary_edge_buckets.h"
#include "model/mesh_geometry.h"
#include "model/mesh_tags.h"
#include "support/mesh_fixtures.h"

using namespace decimora_test;

namespace {

// The geometry of mesh with an edge-class channel, every byte 0.
void buildWithClasses(const TestMesh& mesh, MeshGeometry<float>& g) {
    // A failed ASSERT in this void helper returns from the helper alone; the calling test runs on
    // with whatever was built so far.
    ASSERT_TRUE(buildGeometry(mesh, g));
    ASSERT_TRUE(g.cornerChannels.createDefaulted<std::uint8_t>(g.edgeClasses, kTagEdgeClasses, 0));
}

// Reads n entries from e, so n must not exceed the length of the run. With n = 0 the pointer is
// not touched and may be null.
std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs(const BoundaryEdge* e, std::uint32_t n) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (std::uint32_t i = 0; i < n; ++i)
        out.emplace_back(e[i].from, e[i].to);
    return out;
}

using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

}  // namespace

TEST(FaceSetTable, AddingSetsHasLimitsAndPutsExistingFacesInSetZero) {
    MeshGeometry<float> g;
    EXPECT_FALSE(g.addFaceSets(0));
    EXPECT_FALSE(g.addFaceSets(0x40000000));
    EXPECT_EQ(g.faceSets, nullptr);
    ASSERT_TRUE(buildGeometry(makeGrid(2, 1), g));
    // The table arrives after the grid's four triangles, so these faces have to be given a set
    // afterwards; each reads back as set 0.
    ASSERT_TRUE(g.addFaceSets(2));
    EXPECT_EQ(g.faceSetCount(), 2u);
    for (std::uint32_t f = 0; f < 4; ++f)
        EXPECT_EQ(g.faceSets->faceSetIndex.as<std::uint32_t>()[f], 0u);
    // The count stays as recorded: the faces came before the table.
    EXPECT_EQ(g.faceSets->records[0].faceCount, 0u);
    EXPECT_EQ(g.faceSets->records[1].firstFace, kNoIndex);
    // The limit holds for the total: 2 sets plus kMaxFaceSets - 1 would be one too many. The
    // refused call leaves the count at 2, so one more set then makes 3.
    EXPECT_FALSE(g.addFaceSets(FaceSetTable::kMaxFaceSets - 1));
    EXPECT_TRUE(g.addFaceSets(1));
    EXPECT_EQ(g.faceSetCount(), 3u);
}

TEST(FaceSetTable, AddingAFaceToAGroupedMeshUngroupsIt) {
    MeshGeometry<float> g;
    // Here the table exists before the grid is built, so the grid's two faces are counted as they
    // come in; with the third face below, record 0 reaches 3.
    ASSERT_TRUE(g.addFaceSets(1));
    ASSERT_TRUE(buildGeometry(makeGrid(1, 1), g));
    // Marked as grouped by hand, with set 0's run starting at face 0; adding a face has to clear
    // the mark.
    g.faceSets->grouped = 1;
    g.faceSets->records[0].firstFace = 0;
    ASSERT_NE(g.addFace(0, 1, 3), kNoIndex);
    EXPECT_EQ(g.faceSets->grouped, 0);
    EXPECT_EQ(g.faceSets->records[0].faceCount, 3u);
}

TEST(BoundaryEdgeBuckets, CategoryPriority) {
    struct Case {
        std::uint8_t bits;
        EdgeCategory category;
    };
    // The mixed values fix the priority: 0x01 wins over 0x08, 0x04 over 0x02, 0x20 over 0x10 and
    // 0x10 over 0x02, while 0x3E shows 0x08 winning over the other four.
    const Case cases[] = {
        {0x00, UnbucketedEdge},    {0x01, SurfaceBorderEdge}, {0x02, NormalSeamEdge},
        {0x04, TextureSeamEdge},   {0x08, FaceSetBorderEdge}, {0x10, SmoothingChangeEdge},
        {0x20, HardSmoothingEdge}, {0x09, SurfaceBorderEdge}, {0x06, TextureSeamEdge},
        {0x30, HardSmoothingEdge}, {0x3E, FaceSetBorderEdge}, {0x12, SmoothingChangeEdge},
    };
    BoundaryEdgeBuckets buckets;
    for (const Case& c : cases) {
        // The function and the table indexed by the same byte must agree. The cast to int prints
        // the bits as a number, not as a character.
        EXPECT_EQ(BoundaryEdgeBuckets::categoryOf(c.bits), c.category) << int(c.bits);
        EXPECT_EQ(buckets.categoryTable[c.bits], c.category) << int(c.bits);
    }
}

TEST(BoundaryEdgeBuckets, SingleTriangleListsItsBorderInCornerOrder) {
    MeshGeometry<float> g;
    buildWithClasses(makeGrid(1, 1), g);
    // Keep only face 0, (0, 1, 3), classified as surface border on all corners.
    g.detachFace(1);
    freeFace(g, 1);
    for (std::uint32_t k = 0; k < 3; ++k)
        g.edgeClasses.as<std::uint8_t>()[k] = 0x01;
    BoundaryEdgeBuckets buckets;
    EXPECT_EQ(buckets.classify(g, 0x3F), 3u);
    // Corner k's edge runs from its own vertex to that of the next corner, so the third one wraps
    // round to 3 -> 0.
    EXPECT_EQ(pairs(buckets.edgesOfCategory(SurfaceBorderEdge), 3), (Pairs{{0, 1}, {1, 3}, {3, 0}}));
    EXPECT_EQ(buckets.countOfCategory(SurfaceBorderEdge), 3u);
    for (std::uint32_t k = 1; k < 6; ++k) {
        EXPECT_EQ(buckets.countOfCategory(k), 0u);
        EXPECT_EQ(buckets.edgesOfCategory(k), nullptr);
    }
    EXPECT_EQ(buckets.edgesOfCategory(6), nullptr);
    EXPECT_EQ(buckets.countOfCategory(6), 0u);
}

TEST(BoundaryEdgeBuckets, MasksAndUnclassifiedMeshes) {
    MeshGeometry<float> g;
    ASSERT_TRUE(buildGeometry(makeCube(), g));
    BoundaryEdgeBuckets buckets;
    // No edge classes yet: nothing to bucket.
    EXPECT_EQ(buckets.classify(g, 0x3F), 0u);
    ASSERT_TRUE(g.cornerChannels.createDefaulted<std::uint8_t>(g.edgeClasses, kTagEdgeClasses, 0));
    std::uint8_t* classes = g.edgeClasses.as<std::uint8_t>();
    classes[0] = 0x02;  // normal seam
    classes[4] = 0x14;  // texture seam with a smoothing change
    classes[5] = 0xC0;  // bits without a category
    classes[6] = 0x41;  // a border with a stray bit
    // Mask 0x01 leaves slot 6 alone, whose 0x41 counts in spite of the stray 0x40. Slot 6 is
    // corner 8, the first of face 2, so the edge runs from corner 8's vertex to corner 9's.
    EXPECT_EQ(buckets.classify(g, 0x01), 1u);
    EXPECT_EQ(pairs(buckets.allEdges(), 1), (Pairs{{g.vertexOf(8), g.vertexOf(9)}}));
    // Slots 0, 4 and 6 count, and slot 5 has none of the six category bits. The 0x14 in slot 4 is
    // listed once, as a texture seam.
    EXPECT_EQ(buckets.classify(g, 0x3F), 3u);
    EXPECT_EQ(buckets.countOfCategory(NormalSeamEdge), 1u);
    EXPECT_EQ(buckets.countOfCategory(TextureSeamEdge), 1u);
    // The mask is applied before the priority: 0x14 & 0x10 leaves 0x10, so the edge that was a
    // texture seam above is now a smoothing change.
    EXPECT_EQ(buckets.classify(g, 0x10), 1u);
    EXPECT_EQ(buckets.countOfCategory(SmoothingChangeEdge), 1u);
    classes[6] = 0;
    EXPECT_EQ(buckets.classify(g, 0x01), 0u);
    EXPECT_EQ(buckets.allEdges(), nullptr);
}

TEST(BoundaryEdgeBuckets, FaceSetsGetTheirOwnRows) {
    // Two triangles sharing the edge 1-3, each in its own set; the shared
    // edge is a face-set border on both of its corners.
    MeshGeometry<float> g;
    ASSERT_TRUE(g.addFaceSets(2));
    for (int i = 0; i < 4; ++i)
        g.addVertex();
    g.faceSets->currentFaceSet = 0;
    ASSERT_EQ(g.addFace(0, 1, 3), 0u);
    g.faceSets->currentFaceSet = 1;
    ASSERT_EQ(g.addFace(1, 2, 3), 1u);
    ASSERT_TRUE(g.cornerChannels.createDefaulted<std::uint8_t>(g.edgeClasses, kTagEdgeClasses, 0));
    // Corner 1 is the edge 1 -> 3 of face 0 and corner 6 the edge 3 -> 1 of face 1. The class
    // channel is indexed by slot, so corner 6 has its byte at 3 * 1 + 2 = 5.
    ASSERT_EQ(g.twinOf(1), 6u);
    g.edgeClasses.as<std::uint8_t>()[cornerSlot(1)] = 0x08;
    g.edgeClasses.as<std::uint8_t>()[cornerSlot(6)] = 0x08;
    BoundaryEdgeBuckets buckets;
    EXPECT_EQ(buckets.classify(g, 0x08), 2u);
    // Both edges were bucketed, yet the accessors without a set answer 0 and null here: the edges
    // are found under their sets.
    EXPECT_EQ(buckets.countOfCategory(FaceSetBorderEdge), 0u);
    EXPECT_EQ(buckets.edgesOfCategory(FaceSetBorderEdge), nullptr);
    EXPECT_EQ(pairs(buckets.faceSetEdgesOfCategory(0, FaceSetBorderEdge), 1), (Pairs{{1, 3}}));
    EXPECT_EQ(pairs(buckets.faceSetEdgesOfCategory(1, FaceSetBorderEdge), 1), (Pairs{{3, 1}}));
    EXPECT_EQ(buckets.faceSetCountOfCategory(1, FaceSetBorderEdge), 1u);
    EXPECT_EQ(buckets.faceSetCountOfCategory(2, FaceSetBorderEdge), 0u);
    EXPECT_EQ(buckets.faceSetEdgesOfCategory(0, 7), nullptr);
}

TEST(BoundaryEdgeBuckets, UngroupedAndNonCompactFacesAreBucketedBySet) {
    // Faces alternate between two sets and one slot is free: every live
    // border still lands in its own set's run, set 0's run first.
    MeshGeometry<float> g;
    ASSERT_TRUE(g.addFaceSets(2));
    for (int i = 0; i < 12; ++i)
        g.addVertex();
    for (std::uint32_t f = 0; f < 4; ++f) {
        g.faceSets->currentFaceSet = f % 2;
        ASSERT_EQ(g.addFace(3 * f, 3 * f + 1, 3 * f + 2), f);
    }
    g.detachFace(2);
    freeFace(g, 2);
    ASSERT_TRUE(g.cornerChannels.createDefaulted<std::uint8_t>(g.edgeClasses, kTagEdgeClasses, 0));
    // The freed face 2 is marked as well; its byte must not bring it back, so three edges are
    // expected from four marks.
    for (std::uint32_t f = 0; f < 4; ++f)
        g.edgeClasses.as<std::uint8_t>()[3 * f] = 0x01;
    BoundaryEdgeBuckets buckets;
    EXPECT_EQ(buckets.classify(g, 0x01), 3u);
    // Set 0 keeps face 0 with 0 -> 1; set 1 has faces 1 and 3 with 3 -> 4 and 9 -> 10.
    EXPECT_EQ(pairs(buckets.allEdges(), 3), (Pairs{{0, 1}, {3, 4}, {9, 10}}));
    EXPECT_EQ(buckets.faceSetCountOfCategory(0, SurfaceBorderEdge), 1u);
    EXPECT_EQ(buckets.faceSetCountOfCategory(1, SurfaceBorderEdge), 2u);
}
