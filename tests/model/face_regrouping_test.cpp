// Regrouping faces into face-set order: faces move with their corners,
// twins, fans and channel values.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "model/mesh_geometry.h"
#include "model/mesh_tags.h"
#include "support/mesh_fixtures.h"

using namespace decimora_test;

namespace {

using Geometry = MeshGeometry<float>;
using Triple = std::array<std::uint32_t, 3>;

// Labels every face and corner through channels, so that moved faces can be
// recognised by their values.
struct Labels {
    // Holds, per face slot, the slot the face had when label() ran, so after a move it leads back
    // to the face's old row.
    ChannelHandle face;
    // Holds 3 * f + k as of labelling. Faces take three dense values each here, with no gap for a
    // fourth.
    ChannelHandle corner;
};

// Must run before faces move and before stitching() is called, since stitching() reads these
// channels. A failed ASSERT leaves only this helper, not the calling test.
void label(Geometry& g, Labels& labels) {
    ASSERT_TRUE(g.faceChannels.createDefaulted<std::uint32_t>(labels.face, makeTag("tFc"), 0));
    ASSERT_TRUE(g.cornerChannels.createDefaulted<std::uint32_t>(labels.corner, makeTag("tCn"), 0));
    for (std::uint32_t f = 0; f < g.faceSlotCount; ++f) {
        labels.face.as<std::uint32_t>()[f] = f;
        for (std::uint32_t k = 0; k < 3; ++k)
            labels.corner.as<std::uint32_t>()[3 * f + k] = 3 * f + k;
    }
}

// One row per face slot, not per live face, so the result can be indexed by the labels.
std::vector<Triple> triples(const Geometry& g) {
    std::vector<Triple> t(g.faceSlotCount);
    for (std::uint32_t f = 0; f < g.faceSlotCount; ++f)
        t[f] = {g.cornerVertex[3 * f], g.cornerVertex[3 * f + 1], g.cornerVertex[3 * f + 2]};
    return t;
}

// Each stitched edge as (face label, k) -> (twin face label, twin k).
std::map<std::pair<std::uint32_t, std::uint32_t>, std::pair<std::uint32_t, std::uint32_t>> stitching(
    const Geometry& g, const Labels& labels) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::pair<std::uint32_t, std::uint32_t>> m;
    const std::uint32_t* face = labels.face.as<std::uint32_t>();
    for (std::uint32_t s = 0; s < g.cornerVertex.count(); ++s) {
        // Corner tables are dense, three entries per face, while corner ids step by four so that c
        // & 3 is the corner within the face. Slot s = 4 gives c = 5: face 1, corner 1.
        const std::uint32_t c = s + s / 3, t = g.twinOf(c);
        if (t != kNoIndex)
            m[{face[faceOfCorner(c)], c & 3}] = {face[faceOfCorner(t)], t & 3};
    }
    return m;
}

// Compares each face with the row its label names, so any order of faces passes as long as
// corners, twins and channel values moved together. Both snapshots must come from after label()
// and before the move.
void expectSameMeshRenumbered(const Geometry& g, const Labels& labels, const std::vector<Triple>& before,
                              const std::map<std::pair<std::uint32_t, std::uint32_t>,
                                             std::pair<std::uint32_t, std::uint32_t>>& stitchedBefore) {
    EXPECT_EQ(checkTopology(g), "");
    const std::uint32_t* face = labels.face.as<std::uint32_t>();
    const std::uint32_t* corner = labels.corner.as<std::uint32_t>();
    const std::vector<Triple> now = triples(g);
    std::set<std::uint32_t> seen;
    for (std::uint32_t f = 0; f < g.faceSlotCount; ++f) {
        const std::uint32_t was = face[f];
        seen.insert(was);
        EXPECT_EQ(now[f], before[was]) << "face " << f << " was " << was;
        for (std::uint32_t k = 0; k < 3; ++k)
            EXPECT_EQ(corner[3 * f + k], 3 * was + k);
    }
    // All labels must be distinct: a face copied over another would still match its own old row in
    // the loop above.
    EXPECT_EQ(seen.size(), g.faceSlotCount);
    EXPECT_EQ(stitching(g, labels), stitchedBefore);
}

// Walks the sets with a running start: each must begin where the previous one ended. Counts 2, 0,
// 2 give starts 0, 2, 2, so an empty set shares its start with the next one.
void expectGrouped(const Geometry& g) {
    const FaceSetTable& table = *g.faceSets;
    EXPECT_EQ(table.grouped, 1);
    std::uint32_t first = 0;
    for (std::uint32_t i = 0; i < table.count(); ++i) {
        EXPECT_EQ(table.records[i].firstFace, first) << "set " << i;
        for (std::uint32_t f = first; f < first + table.records[i].faceCount; ++f)
            EXPECT_EQ(table.faceSetIndex.as<std::uint32_t>()[f], i) << "face " << f;
        first += table.records[i].faceCount;
    }
    // The counts must add up to all faces, or faces behind the last set would go unnoticed.
    EXPECT_EQ(first, g.faceCount);
}

// Builds mesh with face f in set sets[f].
void buildWithSets(const TestMesh& mesh, const std::vector<std::uint32_t>& sets, std::uint32_t setCount,
                   Geometry& g) {
    for (const Vec3d& p : mesh.positions) {
        const std::uint32_t v = g.addVertex();
        g.positions[v] = {float(p.x), float(p.y), float(p.z)};
    }
    // The sets have to exist before the first face, because the loop writes currentFaceSet through
    // g.faceSets ahead of each addFace.
    ASSERT_TRUE(g.addFaceSets(setCount));
    for (std::uint32_t f = 0; f < mesh.faceCount(); ++f) {
        g.faceSets->currentFaceSet = sets[f];
        ASSERT_NE(g.addFace(mesh.triangles[3 * f], mesh.triangles[3 * f + 1], mesh.triangles[3 * f + 2]),
                  kNoIndex);
    }
}

}  // namespace

// Four faces in sets 1, 0, 1, 0 must end as 0, 0, 1, 1, so at least the first and last slots get a
// different face.
TEST(FaceRegrouping, InterleavedSetsBecomeContiguous) {
    Geometry g;
    buildWithSets(makeGrid(2, 1), {1, 0, 1, 0}, 2, g);
    Labels labels;
    label(g, labels);
    const auto before = triples(g);
    const auto stitched = stitching(g, labels);
    g.regroupFaces();
    expectGrouped(g);
    expectSameMeshRenumbered(g, labels, before, stitched);
    EXPECT_EQ(g.faceSets->records[0].faceCount, 2u);
}

TEST(FaceRegrouping, ShuffledSphereWithANonManifoldVertexKeepsEverything) {
    TestMesh mesh = shuffledFaces(makeSphere(12, 16), 7);
    const TestMesh bow = makeBowTie();
    const std::uint32_t base = mesh.vertexCount();
    mesh.positions.insert(mesh.positions.end(), bow.positions.begin(), bow.positions.end());
    // Shifting by base keeps the bow tie apart from the sphere, so its shared vertex brings its
    // own separate fans.
    for (std::uint32_t v : bow.triangles)
        mesh.triangles.push_back(base + v);
    std::mt19937 random(3);
    std::vector<std::uint32_t> sets(mesh.faceCount());
    for (auto& s : sets)
        s = random() % 5;
    Geometry g;
    buildWithSets(mesh, sets, 6, g);  // set 5 stays empty
    // Makes sure the mesh really has further fans, otherwise the test would pass without moving
    // any fan node.
    ASSERT_GT(fanNodeCount(g), 0u);
    Labels labels;
    label(g, labels);
    const auto before = triples(g);
    const auto stitched = stitching(g, labels);
    g.regroupFaces();
    expectGrouped(g);
    expectSameMeshRenumbered(g, labels, before, stitched);
    // An empty last set starts one past the last face.
    EXPECT_EQ(g.faceSets->records[5].firstFace, g.faceCount);
}

// The two faces are each other's neighbours, so both ends of the shared edge change their ids in
// the same swap.
TEST(FaceRegrouping, SwappingNeighboursKeepsTheirSharedEdge) {
    Geometry g;
    ASSERT_TRUE(buildGeometry(makeGrid(1, 1), g));
    Labels labels;
    label(g, labels);
    const auto before = triples(g);
    const auto stitched = stitching(g, labels);
    g.swapFaces(0, 1);
    expectSameMeshRenumbered(g, labels, before, stitched);
    // Id 6 is 4 * 1 + 2.
    EXPECT_EQ(g.twinOf(0), 6u) << "face 0 corner 0 (vertex 0, edge 0-3) meets face 1 corner 2";
}

// Faces already in set order must keep their exact slots, so plain triples are compared and no
// labels are needed.
TEST(FaceRegrouping, GroupedMeshAndEmptySet) {
    Geometry g;
    buildWithSets(makeGrid(2, 1), {0, 0, 2, 2}, 3, g);
    const auto before = triples(g);
    g.regroupFaces();
    EXPECT_EQ(triples(g), before);
    expectGrouped(g);
    EXPECT_EQ(g.faceSets->records[1].firstFace, 2u);
    EXPECT_EQ(g.faceSets->records[2].firstFace, 2u);
}

TEST(FaceRegrouping, SetsAddedAfterTheFacesAreRecounted) {
    Geometry g;
    ASSERT_TRUE(buildGeometry(makeGrid(2, 2), g));
    ASSERT_TRUE(g.addFaceSets(3));  // every face falls into set 0, whose count stays 0
    std::uint32_t* setOf = g.faceSets->faceSetIndex.as<std::uint32_t>();
    const std::uint32_t wanted[8] = {2, 0, 1, 2, 0, 2, 1, 0};
    // Writing the channel directly leaves the record counts untouched, so regrouping has to count
    // from the indices: sets 0, 1 and 2 get 3, 2 and 3 faces, starting at 0, 3 and 5.
    for (std::uint32_t f = 0; f < 8; ++f)
        setOf[f] = wanted[f];
    Labels labels;
    label(g, labels);
    const auto before = triples(g);
    const auto stitched = stitching(g, labels);
    g.regroupFaces();
    expectGrouped(g);
    expectSameMeshRenumbered(g, labels, before, stitched);
    EXPECT_EQ(g.faceSets->records[0].faceCount, 3u);
    EXPECT_EQ(g.faceSets->records[1].faceCount, 2u);
    EXPECT_EQ(g.faceSets->records[2].faceCount, 3u);
}

// A refusal shows only in its effects: the face order stays as it was and grouped stays 0.
TEST(FaceRegrouping, RefusesFreeSlotsAndUnknownSets) {
    for (const bool freeSlot : {true, false}) {
        SCOPED_TRACE(freeSlot ? "free face slot" : "set index out of range");
        Geometry g;
        buildWithSets(makeGrid(2, 1), {1, 0, 1, 0}, 2, g);
        if (freeSlot) {
            g.detachFace(1);
            freeFace(g, 1);
        } else {
            // Only sets 0 and 1 exist, so 9 has no record to be counted in.
            g.faceSets->faceSetIndex.as<std::uint32_t>()[2] = 9;
        }
        // Taken after the mesh was altered, so the comparison covers regroupFaces alone.
        const auto before = triples(g);
        g.regroupFaces();
        EXPECT_EQ(triples(g), before);
        EXPECT_EQ(g.faceSets->grouped, 0);
        EXPECT_EQ(checkTopology(g), "");
    }
}
