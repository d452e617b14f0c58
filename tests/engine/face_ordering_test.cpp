// Face ordering: the links between neighbouring faces, the chains they form,
// and the two orders written from them, on small hand-made cases and on
// whole meshes (closed, open, holed, non-manifold, degenerate).
#include "engine/face_ordering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/mesh_fixtures.h"

namespace {

using decimora_test::TestMesh;

// Plain copies of what an ordering holds once it has run, so a test can still compare them after
// the ordering and its geometry are gone.
struct Ordered {
    std::vector<std::uint32_t> order;
    std::vector<ChainEnds> ends;
    std::vector<std::uint32_t> lengths;
    std::vector<std::uint8_t> links;
};

template <class T>
std::vector<T> copyOf(const Array<T>& a) {
    return std::vector<T>(a.begin(), a.end());
}

// Orders the mesh's faces in a fresh ordering, as the engine does.
Ordered orderOf(const TestMesh& mesh, bool forStrips,
                std::uint32_t searchLimit = FaceOrdering::kDefaultSearchLimit) {
    // The ordering is handed a pointer to g, so both stay local to this call and only copies leave
    // it. Failures are recorded with EXPECT because a gtest ASSERT cannot be used in a function
    // that returns a value.
    MeshGeometry<double> g;
    EXPECT_TRUE(decimora_test::buildGeometry(mesh, g));
    FaceOrdering ordering(&g, nullptr);
    // Set before pairFaces, so that the pairing already runs under the caller's limit.
    ordering.searchLimit = searchLimit;
    Array<std::uint32_t> order;
    // The calls build on one another: faces are paired first, then the neighbours analysed, and
    // only then is one of the two orders written. The chains and links are read at the end, after
    // the order exists.
    EXPECT_TRUE(ordering.pairFaces());
    EXPECT_TRUE(ordering.analyzeNeighbors(true));
    EXPECT_TRUE(forStrips ? ordering.buildSequencesForStrips(order) : ordering.buildSequences(order));
    return {copyOf(order), copyOf(ordering.chainEnds), copyOf(ordering.chainLength), copyOf(ordering.links)};
}

// Empty when the order names each face from 0 to faces - 1 exactly once. With the length right, no
// entry out of range and none repeated, no face can be missing, so no separate search for gaps is
// needed.
std::string permutationProblem(const std::vector<std::uint32_t>& order, std::uint32_t faces) {
    if (order.size() != faces)
        return "the order has " + std::to_string(order.size()) + " entries for " + std::to_string(faces) +
               " faces";
    std::vector<bool> seen(faces, false);
    // The range test has to come first, since seen[f] may only be read for f below faces.
    for (std::uint32_t f : order) {
        if (f >= faces || seen[f])
            return "face " + std::to_string(f) + " is out of range or named twice";
        seen[f] = true;
    }
    return "";
}

// Empty when every link crosses an edge to another face that links back
// across the same edge, the first field fills before the second, the search
// left no way-back marks, and no edge between two faces with a free field
// stays unlinked (the greedy part of the pairing alone guarantees that).
std::string linkProblems(const MeshGeometryBase& g, const std::vector<std::uint8_t>& links) {
    std::ostringstream out;
    // Checked before the loop, which indexes links by face number, both for the face itself and
    // for its neighbours.
    if (links.size() != g.faceCount)
        return "one link byte per face expected";
    // The face on the other side of edge k, or kNoIndex when there is none. An edge whose twin
    // lies in the same face, as a degenerate face can have, counts as having none, so a link
    // across it is reported like one across a border.
    auto across = [&](std::uint32_t f, std::uint32_t k) {
        const std::uint32_t t = g.twinOf(cornerOf(f, k));
        return t == kNoIndex || faceOfCorner(t) == f ? kNoIndex : faceOfCorner(t);
    };
    auto linked = [&](std::uint32_t f, std::uint32_t k) {
        return FaceOrdering::firstLink(links[f]) == k || FaceOrdering::secondLink(links[f]) == k;
    };
    // The report stops growing once it has 400 characters, so a badly broken pairing on a mesh of
    // thousands of faces still gives a readable message.
    for (std::uint32_t f = 0; f < g.faceCount && out.tellp() < 400; ++f) {
        const std::uint8_t b = links[f];
        // All four high bits must be set again when the pairing is done: 0xF9 would pass here,
        // 0x39 would be reported.
        if ((b & 0xF0) != 0xF0)
            out << "face " << f << " keeps a way-back mark; ";
        if (FaceOrdering::firstLink(b) == FaceOrdering::kNone &&
            FaceOrdering::secondLink(b) != FaceOrdering::kNone)
            out << "face " << f << " fills its second field first; ";
        // Both fields naming one edge would count as two links although the face has only one
        // neighbour through them, and the chain would end early.
        if (FaceOrdering::firstLink(b) != FaceOrdering::kNone &&
            FaceOrdering::firstLink(b) == FaceOrdering::secondLink(b))
            out << "face " << f << " links one edge twice; ";
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t h = across(f, k);
            if (linked(f, k)) {
                // The low two bits of a twin corner are its edge number within face h, so the way
                // back is tested on that very edge. It is not enough that h links to f across some
                // other edge.
                if (h == kNoIndex)
                    out << "face " << f << " links across a border; ";
                else if (!linked(h, g.twinOf(cornerOf(f, k)) & 3))
                    out << "face " << f << " links " << h << " but not back; ";
            } else if (h != kNoIndex && FaceOrdering::linkCount(links[f]) < 2 &&
                       FaceOrdering::linkCount(links[h]) < 2) {
                out << "faces " << f << " and " << h << " both have room but stay apart; ";
            }
        }
    }
    return out.str();
}

// Faces are given as a flat list, three vertex indices each. The positions are taken by value, so
// the shared kRow can be passed again and again, and points that no face uses may stay in it.
TestMesh triangles(std::vector<Vec3d> positions, std::vector<std::uint32_t> faces) {
    TestMesh m;
    m.positions = std::move(positions);
    m.triangles = std::move(faces);
    return m;
}

// Vertex 0 in the middle, six triangles around it, each sharing an edge with
// the next and the last with the first.
TestMesh closedFan() {
    TestMesh m;
    m.positions.push_back({0, 0, 0});
    for (int i = 0; i < 6; ++i)
        m.positions.push_back({std::cos(i * 1.047), std::sin(i * 1.047), 0});
    // The last triangle closes the ring by index, not by position: i = 6 gives 6 % 6 + 1 = 1, so
    // it is {0, 6, 1} and shares edge 0-1 with the first. The rounded angle step therefore does
    // not matter.
    for (std::uint32_t i = 1; i <= 6; ++i)
        m.triangles.insert(m.triangles.end(), {0, i, i % 6 + 1});
    return m;
}

// The nx x ny grid without `holes` of its faces, picked with a fixed seed.
TestMesh holedGrid(std::uint32_t nx, std::uint32_t ny, std::uint32_t holes, std::uint32_t seed) {
    TestMesh grid = decimora_test::makeGrid(nx, ny);
    std::vector<bool> dropped(grid.faceCount(), false);
    std::mt19937 random(seed);
    // Counts only faces newly dropped, so a number drawn twice costs another draw and exactly
    // `holes` faces go. Asking for more holes than the grid has faces would never end.
    for (std::uint32_t made = 0; made < holes;) {
        const std::uint32_t f = random() % grid.faceCount();
        if (!dropped[f]) {
            dropped[f] = true;
            ++made;
        }
    }
    TestMesh m;
    m.positions = grid.positions;
    // The remaining faces keep their relative order but are renumbered without gaps, while all
    // positions stay, even those no face uses any more.
    for (std::uint32_t f = 0; f < grid.faceCount(); ++f)
        if (!dropped[f])
            m.triangles.insert(m.triangles.end(), grid.triangles.begin() + 3 * f,
                               grid.triangles.begin() + 3 * f + 3);
    return m;
}

// Points 0 to 5 form a zigzag for strips of up to four triangles. Points 6 to 9 are for a separate
// piece that shares no vertex with it.
const std::vector<Vec3d> kRow = {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {1.5, 1, 0}, {1, 2, 0},
                                 {2, 2, 0}, {3, 3, 0}, {4, 3, 0},   {3, 4, 0},   {2, 3, 0}};

}  // namespace

TEST(FaceOrdering, SmallCasesGiveTheirChainsAndOrders) {
    struct Case {
        const char* name;
        TestMesh mesh;
        std::vector<ChainEnds> ends;
        std::vector<std::uint32_t> lengths;
        std::vector<std::uint32_t> stripOrder;
        std::vector<std::uint32_t> cacheOrder;  // empty: the same as the strip order
    };
    // Chains are listed by their lowest face, but each is written from its `first` end, which may
    // be another face. In the last case faces 1 and 3 share edge 7-8: their chain comes second
    // because of face 1, has ends {3, 1} and length 2, and appears in the order as 3, 1. A lone
    // face is both ends of its chain.
    const Case cases[] = {
        {"one triangle", triangles(kRow, {0, 1, 2}), {{0, 0}}, {1}, {0}, {}},
        {"two triangles on an edge", triangles(kRow, {0, 1, 2, 2, 1, 3}), {{1, 0}}, {2}, {1, 0}, {}},
        {"a strip of four",
         triangles(kRow, {0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5}),
         {{3, 0}},
         {4},
         {3, 2, 1, 0},
         {}},
        // A pair split by a lone face: each chain starts at its lowest face.
        {"chains by lowest face",
         triangles(kRow, {0, 1, 2, 6, 7, 8, 3, 4, 5, 8, 7, 9}),
         {{0, 0}, {3, 1}, {2, 2}},
         {1, 2, 1},
         {0, 3, 1, 2},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool forStrips : {true, false}) {
            SCOPED_TRACE(forStrips ? "for strips" : "for the cache");
            const Ordered o = orderOf(c.mesh, forStrips);
            ASSERT_EQ(o.ends.size(), c.ends.size());
            for (std::size_t j = 0; j < c.ends.size(); ++j) {
                EXPECT_EQ(o.ends[j].first, c.ends[j].first) << "chain " << j;
                EXPECT_EQ(o.ends[j].second, c.ends[j].second) << "chain " << j;
            }
            EXPECT_EQ(o.lengths, c.lengths);
            // The condition groups as (forStrips or no cache order given), so an empty cacheOrder
            // falls back to the strip order instead of expecting an empty result.
            EXPECT_EQ(o.order, forStrips || c.cacheOrder.empty() ? c.stripOrder : c.cacheOrder);
        }
    }
}

// A cycle has no far end, so its second end is kNoIndex, which tells it from a lone face, whose
// two ends are equal. In the neighbour check the step from face 5 to face 0 counts as well, since
// (0 + 6 - 5) % 6 is 1.
TEST(FaceOrdering, AClosedFanBecomesOneCycleWalkedFromItsFirstLink) {
    const TestMesh fan = closedFan();
    MeshGeometry<double> g;
    ASSERT_TRUE(decimora_test::buildGeometry(fan, g));
    for (bool forStrips : {true, false}) {
        SCOPED_TRACE(forStrips ? "for strips" : "for the cache");
        const Ordered o = orderOf(fan, forStrips);
        ASSERT_EQ(o.ends.size(), 1u);
        EXPECT_EQ(o.ends[0].first, 0u);
        EXPECT_EQ(o.ends[0].second, kNoIndex);
        EXPECT_EQ(o.lengths, std::vector<std::uint32_t>{6});
        ASSERT_EQ(permutationProblem(o.order, 6), "");
        EXPECT_EQ(o.order[0], 0u);
        // The geometry built here serves to look up the twin. It comes from the same fan as the
        // one inside orderOf, so edge numbers in the links mean the same in both.
        EXPECT_EQ(o.order[1], faceOfCorner(g.twinOf(cornerOf(0, FaceOrdering::firstLink(o.links[0])))));
        // Round the fan: each face follows a neighbour.
        for (std::size_t p = 1; p < o.order.size(); ++p)
            EXPECT_EQ(
                (o.order[p] + 6 - o.order[p - 1]) % 6 == 1 || (o.order[p - 1] + 6 - o.order[p]) % 6 == 1,
                true)
                << p;
    }
}

TEST(FaceOrdering, EveryMeshGetsValidLinksAndAPermutation) {
    TestMesh degenerate = decimora_test::makeGrid(2, 2);
    // Three faces without area on existing grid vertices: {0, 1, 1} and {3, 4, 3} repeat one
    // vertex, {4, 4, 4} is a single point.
    degenerate.triangles.insert(degenerate.triangles.end(), {0, 1, 1, 4, 4, 4, 3, 4, 3});
    struct Case {
        const char* name;
        TestMesh mesh;
    } cases[] = {
        {"no faces", TestMesh{}},
        {"one face", triangles(kRow, {0, 1, 2})},
        {"sphere", decimora_test::makeSphere(8, 12)},
        {"sphere, faces shuffled", decimora_test::shuffledFaces(decimora_test::makeSphere(10, 16), 7)},
        {"torus", decimora_test::makeTorus(12, 8)},
        {"grid with a hole", decimora_test::makeGridWithHole()},
        {"non-manifold fan", decimora_test::makeNonManifoldFan()},
        {"bow tie", decimora_test::makeBowTie()},
        {"degenerate faces", degenerate},
        {"grid with 2000 one-face holes", holedGrid(200, 200, 2000, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshGeometry<double> g;
        ASSERT_TRUE(decimora_test::buildGeometry(c.mesh, g));
        // The link rules must hold however little searching is allowed, so the smaller limits may
        // cost chain length but never validity.
        for (std::uint32_t limit : {FaceOrdering::kDefaultSearchLimit, 0u, 64u}) {
            for (bool forStrips : {true, false}) {
                SCOPED_TRACE(std::string(forStrips ? "for strips" : "for the cache") + ", search limit " +
                             std::to_string(limit));
                const Ordered o = orderOf(c.mesh, forStrips, limit);
                EXPECT_EQ(linkProblems(g, o.links), "");
                EXPECT_EQ(permutationProblem(o.order, g.faceCount), "");
                // The order alone could be right while the recorded chain lengths are not, so
                // their sum must also account for every face once.
                std::uint32_t total = 0;
                for (std::uint32_t n : o.lengths)
                    total += n;
                EXPECT_EQ(total, g.faceCount);
            }
        }
    }
}

TEST(FaceOrdering, ClosedMeshesPairAlmostEveryFaceTwice) {
    // On a closed manifold the augmenting paths leave hardly a face with a
    // free field, so that the chains are long.
    for (const TestMesh& mesh : {decimora_test::makeTorus(24, 12),
                                 decimora_test::shuffledFaces(decimora_test::makeSphere(16, 24), 3)}) {
        const Ordered o = orderOf(mesh, false);
        // An open chain leaves two free fields, one at each end or both on a lone face, and a
        // cycle leaves none. At most 4 free fields thus means at most two open chains. The second
        // bound asks for 20 faces per chain on average: 576 faces would allow 28 chains.
        std::uint32_t free = 0;
        for (std::uint8_t b : o.links)
            free += 2 - FaceOrdering::linkCount(b);
        EXPECT_LE(free, 4u);
        EXPECT_LE(o.lengths.size(), o.links.size() / 20);
    }
}

TEST(FaceOrdering, GroupingByFaceSetKeepsTheOrderWithinEachSet) {
    MeshGeometry<double> g;
    ASSERT_TRUE(decimora_test::buildGeometry(decimora_test::makeGrid(3, 1), g));
    ASSERT_TRUE(g.addFaceSets(2));
    // The set numbers are written straight into the channel, which lets the test store 7 although
    // only sets 0 and 1 exist. The six entries match the six faces of the grid.
    std::uint32_t* setOf = g.faceSets->faceSetIndex.as<std::uint32_t>();
    const std::uint32_t sets[] = {1, 0, 1, 0, 1, 7};  // 7: no such set
    std::copy(std::begin(sets), std::end(sets), setOf);
    Array<std::uint32_t> order;
    // Set 0 holds faces 1 and 3, met here as 3, 1; set 1 holds 0, 2 and 4, met as 4, 0, 2. Face 5
    // belongs to no existing set and must move from the front to the very end.
    for (std::uint32_t f : {5u, 4u, 0u, 3u, 1u, 2u})
        order.append(f);
    ASSERT_TRUE(groupOrderByFaceSet(g, order));
    EXPECT_EQ(copyOf(order), (std::vector<std::uint32_t>{3, 1, 4, 0, 2, 5}));
}
