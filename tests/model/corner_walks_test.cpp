// The shared corner-table walks against what the face list says, and the
// '#Dup' ring walk on sound and broken rings.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "model/corner_walks.h"
#include "support/mesh_fixtures.h"

using decimora_test::buildGeometry;
using decimora_test::TestMesh;

namespace {

// A hub with count triangles around it in a closed fan.
constexpr double kTurn = 6.283185307179586;

// Vertex 0 is the hub and 1 to count are the rim, so the hub has count faces and a rim vertex has
// two.
TestMesh wheel(std::uint32_t count) {
    TestMesh m;
    m.positions.push_back({0, 0, 0});
    for (std::uint32_t i = 0; i < count; ++i)
        m.positions.push_back({std::cos(i * kTurn / count), std::sin(i * kTurn / count), 0});
    for (std::uint32_t i = 0; i < count; ++i)
        m.triangles.insert(m.triangles.end(), {0, 1 + i, 1 + (i + 1) % count});
    return m;
}

}  // namespace

TEST(CornerWalks, NeighboursValenceAndCornersMatchTheFaceList) {
    const struct {
        const char* name;
        TestMesh mesh;
    } cases[] = {
        {"grid", decimora_test::makeGrid(3, 2)},
        {"grid with a hole", decimora_test::makeGridWithHole()},
        {"bow tie", decimora_test::makeBowTie()},
        {"edge of three faces", decimora_test::makeNonManifoldFan()},
        {"sphere", decimora_test::makeSphere(4, 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MeshGeometry<double> g;
        ASSERT_TRUE(buildGeometry(c.mesh, g));
        const std::uint32_t n = c.mesh.vertexCount();
        std::vector<std::set<std::uint32_t>> expected(n);
        std::vector<std::uint32_t> faces(n, 0);
        // The expected values come from the triangles alone. A vertex counts one face for each
        // corner it has, and the other two corners are its neighbours; the set drops the repeats
        // from edges shared by several faces.
        for (std::size_t i = 0; i < c.mesh.triangles.size(); i += 3) {
            for (std::uint32_t k = 0; k < 3; ++k) {
                const std::uint32_t v = c.mesh.triangles[i + k];
                ++faces[v];
                expected[v].insert(c.mesh.triangles[i + (k + 1) % 3]);
                expected[v].insert(c.mesh.triangles[i + (k + 2) % 3]);
            }
        }
        for (std::uint32_t v = 0; v < n; ++v) {
            std::set<std::uint32_t> found;
            // A visit that never says stop makes the walk run to its end and return false. The set
            // hides a neighbour visited twice.
            EXPECT_FALSE(anyNeighbour(g, v, [&](std::uint32_t w) {
                found.insert(w);
                return false;
            }));
            EXPECT_EQ(found, expected[v]) << "vertex " << v;
            EXPECT_EQ(faceValence(g, v), faces[v]) << "vertex " << v;
            // Corners are counted and not collected, so one that is visited twice or left out
            // shows up here.
            std::uint32_t corners = 0;
            forEachVertexCorner(g, v, [&](std::uint32_t d) {
                EXPECT_EQ(g.vertexOf(d), v);
                ++corners;
            });
            EXPECT_EQ(corners, faces[v]) << "vertex " << v;
            // A visit that says stop ends the walk at once.
            std::uint32_t visits = 0;
            EXPECT_EQ(anyNeighbour(g, v, [&](std::uint32_t) { return ++visits == 1; }), !expected[v].empty());
            // The count is 0 for a vertex without neighbours and 1 otherwise; a walk that went on
            // after the stop would reach 2.
            EXPECT_LE(visits, 1u);
        }
    }
}

TEST(CornerWalks, FaceValenceSaturatesAt255) {
    // The counts lie on both sides of the limit: 254 and 255 are exact, and 300 comes back as 255,
    // so a result of 255 means 255 or more.
    for (std::uint32_t count : {254u, 255u, 300u}) {
        MeshGeometry<float> g;
        ASSERT_TRUE(buildGeometry(wheel(count), g));
        EXPECT_EQ(faceValence(g, 0), count < 255 ? count : 255u) << count;
        // Rim vertex 1 is in the first triangle and in the last one, which closes the fan.
        EXPECT_EQ(faceValence(g, 1), 2u);
    }
}

TEST(CornerWalks, CopyWalkFollowsTheRingAndStopsAtABrokenLink) {
    const struct {
        const char* name;
        // An entry is the next copy of its vertex. From 0 in {1, 2, 0} the walk visits 1 and 2 and
        // ends at the link back to 0; the start itself is not visited.
        std::vector<std::int32_t> ring;
        std::uint32_t start;
        std::vector<std::uint32_t> visited;
    } cases[] = {
        {"ring of three", {1, 2, 0}, 0, {1, 2}},
        {"ring of three from its middle", {1, 2, 0}, 1, {2, 0}},
        {"no copies", {-1, 2, 1}, 0, {}},
        {"a vertex linked to itself", {0, 2, 1}, 0, {}},
        {"negative link", {1, -1, 0}, 0, {1}},
        {"link out of range", {1, 7, 0}, 0, {1}},
        {"a loop that never comes back", {1, 2, 1}, 0, {1, 2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t n = static_cast<std::uint32_t>(c.ring.size());
        std::vector<std::uint32_t> visited;
        // In {1, 2, 1} the links run 0, 1, 2, 1, 2 and never return to 0. The walk ends after
        // three visits, as many as there are vertices, so a visitor must accept the same copy
        // twice on a broken ring.
        forEachOtherCopy(c.ring.data(), n, c.start, [&](std::uint32_t w) { visited.push_back(w); });
        EXPECT_EQ(visited, c.visited);
        // A visit that says stop ends the walk at once; nothing to visit is no stop.
        std::uint32_t visits = 0;
        EXPECT_EQ(anyOtherCopy(c.ring.data(), n, c.start, [&](std::uint32_t) { return ++visits == 1; }),
                  !c.visited.empty());
        EXPECT_EQ(visits, c.visited.empty() ? 0u : 1u);
    }
}

TEST(CornerWalks, RingLowestMembersAnswerAsTheWalkOfEachMember) {
    // The writers' numbering of copies: the lowest member below v that
    // passes, found once per ring, must be the walk's answer for every
    // vertex, broken rings included, whether or not the table could be had.
    const struct {
        const char* name;
        std::vector<std::int32_t> ring;
        std::vector<bool> passes;
    } cases[] = {
        {"two rings", {3, 4, -1, 5, 1, 0}, {true, true, true, true, true, true}},
        {"lowest member fails", {1, 2, 0, -1}, {false, true, true, true}},
        {"none passes", {1, 2, 0}, {false, false, false}},
        {"a tail into a loop", {1, 2, 3, 1, -1}, {true, true, true, true, true}},
        {"a loop below a tail", {2, 0, 1, 0, 3}, {false, true, true, true, true}},
        {"a link out of range", {1, 9, 0, 2}, {true, true, true, true}},
        {"linked to itself", {0, 2, 1}, {true, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t n = static_cast<std::uint32_t>(c.ring.size());
        // Indexing a vector of bool gives a proxy object; the conversion makes the lambda return a
        // plain bool.
        auto test = [&](std::uint32_t x) { return bool(c.passes[x]); };
        for (const bool table : {true, false}) {
            // Without the reset there is no table, and the answers must be the same.
            RingLowestMembers lowest;
            if (table) {
                ASSERT_TRUE(lowest.reset(n));
            }
            // Every vertex twice, the second time from the table where it is kept.
            for (std::uint32_t round = 0; round < 2; ++round) {
                for (std::uint32_t v = 0; v < n; ++v) {
                    // kNoIndex is both the answer for none and the starting bound, which works
                    // because it is above any vertex index.
                    std::uint32_t walked = kNoIndex;
                    // In {1, 2, 0, -1}, where 0 fails, vertex 2 walks over 0 and 1 and gets 1,
                    // while vertex 1 walks over 2 and 0 and gets none. In "a loop below a tail"
                    // vertex 3 is outside the loop 0, 2, 1 but leads into it and gets 1, so an
                    // answer can come from a loop the vertex is not part of.
                    forEachOtherCopy(c.ring.data(), n, v, [&](std::uint32_t x) {
                        if (x < v && x < walked && test(x))
                            walked = x;
                    });
                    // One object answers for all vertices in turn, so what it kept for an earlier
                    // vertex of a ring must also hold for the later ones, whose bound v is
                    // different.
                    EXPECT_EQ(lowest.lowestBelow(c.ring.data(), n, v, test), walked) << "vertex " << v;
                }
            }
        }
    }
}
