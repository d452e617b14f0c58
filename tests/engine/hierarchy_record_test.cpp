// Collapses and splits on the corner table and their replay by the record:
// random exact collapse sequences on grids, spheres, a torus, a sheet with a
// hole and a mesh with a texture seam ('#Dup' copies), split back step by
// step, must give back the same connectivity after every split.
#include "engine/hierarchy_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/corner_collapse.h"
#include "model/mesh_tags.h"
#include "runtime/parallel_work.h"
#include "support/canonical_form.h"
#include "support/hierarchy_encoder.h"
#include "support/mesh_fixtures.h"

using namespace decimora_test;

namespace {

// A texture seam down column seam of a grid: the faces right of it use copies
// of the seam's vertices, linked to the originals in '#Dup' rings of two.
TestMesh makeSeamGrid(std::uint32_t nx, std::uint32_t ny, std::uint32_t seam,
                      std::vector<std::uint32_t>& copyOf) {
    TestMesh m = makeGrid(nx, ny);
    const std::uint32_t row = nx + 1;
    copyOf.assign(m.vertexCount() + ny + 1, kNoIndex);
    for (std::uint32_t y = 0; y <= ny; ++y) {
        const std::uint32_t original = y * row + seam;
        const std::uint32_t copy = m.vertexCount();
        m.positions.push_back(m.positions[original]);
        copyOf[original] = copy;
        copyOf[copy] = original;
    }
    for (std::uint32_t f = 0; f < m.faceCount(); ++f) {
        double cx = 0;
        for (int k = 0; k < 3; ++k)
            cx += m.positions[m.triangles[3 * f + k]].x;
        if (cx / 3 < seam)
            continue;
        for (int k = 0; k < 3; ++k) {
            std::uint32_t& v = m.triangles[3 * f + k];
            if (v < row * (ny + 1) && v % row == seam)
                v = copyOf[v];
        }
    }
    return m;
}

void addDuplicateRings(MeshGeometry<float>& g, const std::vector<std::uint32_t>& copyOf) {
    ASSERT_TRUE(g.vertexChannels.create<std::int32_t>(g.duplicates, kTagDuplicates));
    std::int32_t* dup = g.duplicates.as<std::int32_t>();
    for (std::uint32_t v = 0; v < g.vertexCount; ++v)
        dup[v] = copyOf[v] == kNoIndex ? -1 : static_cast<std::int32_t>(copyOf[v]);
}

struct Recorded {
    std::vector<Canon> before;  // before step k
    Canon end;
};

// Records up to maxSteps random exact collapses (of v and its copies, each
// onto the matching copy of one neighbour); keys from keyOf(k).
template <class KeyOf>
Recorded recordRandom(HierarchyRecord& r, std::uint32_t seed, std::uint32_t maxSteps, KeyOf keyOf,
                      std::uint32_t pairEvery = 0) {
    MeshGeometryBase& g = *r.geometry;
    std::mt19937 rng(seed);
    Recorded out;
    const std::int32_t* dup = g.duplicates.as<std::int32_t>();
    for (std::uint32_t attempt = 0; attempt < 40 * maxSteps && r.stepCount < maxSteps; ++attempt) {
        const std::uint32_t v = rng() % g.vertexCount;
        if (g.vertexCorner[v] == kNoIndex)
            continue;
        const std::vector<std::uint32_t> ring = fanNeighbours(g, v);
        const std::uint32_t t = ring[rng() % ring.size()];
        std::uint32_t list[HierarchyRecord::kMaxRingMembers];
        const std::uint32_t count = r.removalList(v, list);
        std::uint32_t targets[HierarchyRecord::kMaxRingMembers];
        bool found = true;
        for (std::uint32_t i = 0; i < count && found; ++i) {
            // The target of a copy is the copy of t among its own neighbours.
            targets[i] = kNoIndex;
            for (std::uint32_t w : fanNeighbours(g, list[i])) {
                bool sameSpot = w == t;
                for (std::int32_t m = dup ? dup[t] : -1; m >= 0 && m != std::int32_t(t) && !sameSpot;
                     m = dup[m])
                    sameSpot = std::uint32_t(m) == w;
                if (sameSpot)
                    targets[i] = w;
            }
            found = targets[i] != kNoIndex;
        }
        if (!found)
            continue;
        const Canon before = canonical(g);
        const bool pairs = pairEvery && (r.stepCount % pairEvery) == 0;
        if (!recordStep(r, v, targets, keyOf(r.stepCount), pairs)) {
            EXPECT_EQ(canonical(g), before) << "a refused step changed the mesh";
            continue;
        }
        const std::string problems = checkTopology(g);
        EXPECT_EQ(problems, "") << "after recording step " << r.stepCount - 1;
        if (!problems.empty())
            break;
        out.before.push_back(before);
    }
    out.end = canonical(g);
    return out;
}

// Splits back to step 0 and collapses forward again, comparing at every step.
void checkRoundTrip(HierarchyRecord& r, const Recorded& rec) {
    MeshGeometryBase& g = *r.geometry;
    ASSERT_EQ(r.stepsApplied, r.stepCount);
    ASSERT_GT(r.stepCount, 0u);
    const std::uint32_t verticesAtEnd = r.vertexCount;
    for (std::uint32_t k = r.stepCount; k-- > 0;) {
        r.splitLast();
        ASSERT_EQ(r.currentStep(), k);
        ASSERT_EQ(checkTopology(g), "") << "after splitting step " << k;
        ASSERT_TRUE(canonical(g) == rec.before[k]) << "split of step " << k << " differs";
        ASSERT_EQ(g.faceSlotCount, g.faceCount);
    }
    EXPECT_EQ(r.splitPairCursor, 0u);
    EXPECT_EQ(r.vertexCount, r.fullVertexCount);
    for (std::uint32_t k = 0; k < r.stepCount; ++k) {
        ASSERT_TRUE(canonical(g) == rec.before[k]) << "collapse replay before step " << k;
        r.collapseNext();
        ASSERT_EQ(checkTopology(g), "") << "after replaying step " << k;
        ASSERT_EQ(g.faceSlotCount, g.faceCount) << "collapse leaves holes";
    }
    EXPECT_TRUE(canonical(g) == rec.end);
    EXPECT_EQ(r.vertexCount, verticesAtEnd);
    EXPECT_EQ(r.splitPairCursor, r.splitPairs.count());
}

struct RecordedMesh {
    MeshGeometry<float> geometry;
    MeshRecordRef<HierarchyRecord> record;

    explicit RecordedMesh(const TestMesh& mesh) {
        EXPECT_TRUE(buildGeometry(mesh, geometry));
        EXPECT_EQ(checkTopology(geometry), "");
    }
    HierarchyRecord& make() {
        EXPECT_TRUE(createHierarchyRecord(geometry.meshRecords, record, kTagHierarchy));
        EXPECT_TRUE(initHierarchyRecord(*record, geometry));
        return *record;
    }
};

std::uint32_t identityKey(std::uint32_t k) {
    return k;
}

struct Case {
    const char* name;
    TestMesh (*mesh)();
    std::uint32_t steps;
};

// The corner tables and the listed corners, for comparing two meshes.
std::vector<std::uint32_t> tables(const MeshGeometryBase& g) {
    std::vector<std::uint32_t> all(g.cornerVertex.data(), g.cornerVertex.data() + g.cornerVertex.count());
    all.insert(all.end(), g.cornerTwin.data(), g.cornerTwin.data() + g.cornerTwin.count());
    all.insert(all.end(), g.vertexCorner.data(), g.vertexCorner.data() + g.vertexCorner.count());
    return all;
}

}  // namespace

TEST(HierarchyRecord, RandomCollapsesSplitBackToTheSameConnectivity) {
    const Case cases[] = {
        {"grid", [] { return makeGrid(7, 6); }, 60},
        {"sphere", [] { return makeSphere(7, 10); }, 60},
        {"torus", [] { return makeTorus(10, 6); }, 50},
        {"sheet with hole", [] { return makeGridWithHole(); }, 8},
        {"shuffled grid", [] { return shuffledFaces(makeGrid(6, 6), 7); }, 40},
    };
    for (const Case& c : cases) {
        for (std::uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << c.name << " seed " << seed);
            RecordedMesh s(c.mesh());
            HierarchyRecord& r = s.make();
            const Recorded rec = recordRandom(r, seed, c.steps, identityKey, seed == 3 ? 3 : 0);
            EXPECT_GE(r.stepCount, c.steps / 2);
            checkRoundTrip(r, rec);
            // With step entries the first splits decode and the collapses
            // note their neighbours; the splits after that take the notes.
            ASSERT_TRUE(r.buildStepEntries());
            for (const char* pass : {"decoding", "from the notes"}) {
                SCOPED_TRACE(pass);
                checkRoundTrip(r, rec);
            }
        }
    }
}

TEST(HierarchyRecord, MeshesMarkedWithoutFurtherFansKeepTheTablesOfTheFullWalks) {
    // A mesh marked as having no further fans takes shortcuts in the listed
    // corner repair; the tables must be those the walks give, at every step.
    const Case cases[] = {
        {"grid", [] { return makeGrid(7, 6); }, 70},
        {"sheet with hole", [] { return makeGridWithHole(); }, 10},
        {"sphere", [] { return makeSphere(7, 10); }, 60},
        {"shuffled grid", [] { return shuffledFaces(makeGrid(6, 6), 7); }, 45},
    };
    for (const Case& c : cases) {
        for (std::uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << c.name << " seed " << seed);
            RecordedMesh plain(c.mesh()), marked(c.mesh());
            marked.geometry.noFurtherFans = true;
            HierarchyRecord& p = plain.make();
            HierarchyRecord& m = marked.make();
            recordRandom(p, seed, c.steps, identityKey);
            recordRandom(m, seed, c.steps, identityKey);
            ASSERT_EQ(p.stepCount, m.stepCount);
            ASSERT_EQ(tables(plain.geometry), tables(marked.geometry));
            for (std::uint32_t k = p.stepCount; k-- > 0;) {
                p.splitLast();
                m.splitLast();
                ASSERT_EQ(tables(plain.geometry), tables(marked.geometry)) << "split of step " << k;
            }
            for (std::uint32_t k = 0; k < p.stepCount; ++k) {
                p.collapseNext();
                m.collapseNext();
                ASSERT_EQ(tables(plain.geometry), tables(marked.geometry)) << "collapse of step " << k;
            }
        }
    }
}

TEST(HierarchyRecord, SeamCopiesGoAndComeBackTogether) {
    std::vector<std::uint32_t> copyOf;
    const TestMesh mesh = makeSeamGrid(6, 6, 3, copyOf);
    for (std::uint32_t seed : {4u, 5u}) {
        RecordedMesh s(mesh);
        addDuplicateRings(s.geometry, copyOf);
        HierarchyRecord& r = s.make();
        const Recorded rec = recordRandom(r, seed, 25, identityKey);
        checkRoundTrip(r, rec);
        // Removing a seam vertex takes its copy along.
        std::uint32_t seamSteps = 0;
        for (std::uint32_t k = 0; k < r.stepCount; ++k)
            seamSteps += copyOf[r.collapseOrder[r.fullVertexCount - 1 - k]] != kNoIndex;
        EXPECT_EQ(r.vertexCount, r.fullVertexCount - r.stepCount - seamSteps);
    }
}

TEST(HierarchyRecord, RingOfFourCopiesLosesFourVerticesInOneStep) {
    // Four quadrants of a 4 x 4 grid, each with its own copy of the centre.
    TestMesh m = makeGrid(4, 4);
    const std::uint32_t centre = 12;
    std::vector<std::uint32_t> ringOf(m.vertexCount(), kNoIndex);
    std::uint32_t copies[4] = {centre, 0, 0, 0};
    for (int i = 1; i < 4; ++i) {
        copies[i] = m.vertexCount();
        m.positions.push_back(m.positions[centre]);
        // Also split the centre's column and row neighbours so quadrants stay apart.
    }
    for (std::uint32_t f = 0; f < m.faceCount(); ++f) {
        double cx = 0, cy = 0;
        for (int k = 0; k < 3; ++k) {
            cx += m.positions[m.triangles[3 * f + k]].x / 3;
            cy += m.positions[m.triangles[3 * f + k]].y / 3;
        }
        const int quadrant = (cx > 2 ? 1 : 0) + (cy > 2 ? 2 : 0);
        for (int k = 0; k < 3; ++k) {
            if (m.triangles[3 * f + k] == centre)
                m.triangles[3 * f + k] = copies[quadrant];
        }
    }
    RecordedMesh s(m);
    ASSERT_TRUE(s.geometry.vertexChannels.create<std::int32_t>(s.geometry.duplicates, kTagDuplicates));
    std::int32_t* dup = s.geometry.duplicates.as<std::int32_t>();
    for (int i = 0; i < 4; ++i)
        dup[copies[i]] = static_cast<std::int32_t>(copies[(i + 1) % 4]);
    HierarchyRecord& r = s.make();
    // Each copy collapses onto the vertex left of (or right of) the centre in its quadrant.
    std::uint32_t list[HierarchyRecord::kMaxRingMembers];
    ASSERT_EQ(r.removalList(centre, list), 4u);
    std::uint32_t targets[4];
    for (int i = 0; i < 4; ++i) {
        targets[i] = kNoIndex;
        for (std::uint32_t w : fanNeighbours(s.geometry, list[i])) {
            if (canCollapseExactly(s.geometry, list[i], w))
                targets[i] = w;
        }
        ASSERT_NE(targets[i], kNoIndex) << "copy " << i;
    }
    const Canon before = canonical(s.geometry);
    ASSERT_TRUE(recordStep(r, centre, targets, 0));
    EXPECT_EQ(r.vertexCount, r.fullVertexCount - 4);
    EXPECT_EQ(checkTopology(s.geometry), "");
    r.splitLast();
    EXPECT_EQ(r.vertexCount, r.fullVertexCount);
    EXPECT_TRUE(canonical(s.geometry) == before);
    EXPECT_EQ(checkTopology(s.geometry), "");
}

TEST(HierarchyRecord, BorderCollapsesUseTheirCodesAndPairs) {
    // Grid 0-1-2 / 3-4-5 / 6-7-8. Vertex 1 onto 0 runs along the bottom border
    // with its face on one side; the reverse direction exists only as 0 -> 1.
    struct BorderCase {
        std::uint32_t u, t;
        bool pairs;
    };
    const BorderCase cases[] = {{1, 0, false}, {1, 2, false}, {1, 0, true}, {3, 0, false}, {3, 6, true}};
    for (const BorderCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.u << " onto " << c.t << (c.pairs ? " with pairs" : ""));
        RecordedMesh s(makeGrid(2, 2));
        HierarchyRecord& r = s.make();
        const Canon before = canonical(s.geometry);
        const std::uint32_t f0 = s.geometry.faceCount;
        SplitNeighbours n;
        ASSERT_TRUE(canCollapseExactly(s.geometry, c.u, c.t, &n));
        EXPECT_TRUE(n.b == kNoIndex || n.b == n.a) << "a border edge has one face";
        ASSERT_TRUE(recordStep(r, c.u, &c.t, 0, c.pairs));
        EXPECT_EQ(s.geometry.faceCount, f0 - 1);
        const std::uint8_t code = r.splitCode[c.u];
        if (c.pairs) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(r.splitPairCursor, 1u);
        } else if (n.a == n.b) {
            EXPECT_EQ(code & 15, code >> 4) << "equal positions name the face t -> u";
        } else {
            EXPECT_EQ(code >> 4, HierarchyRecord::kNoSecond);
        }
        r.splitLast();
        EXPECT_EQ(r.splitPairCursor, 0u);
        EXPECT_TRUE(canonical(s.geometry) == before);
        EXPECT_EQ(checkTopology(s.geometry), "");
    }
}

TEST(HierarchyRecord, DecodingStartsAtTheSmallestNeighbourOfAClosedFan) {
    RecordedMesh s(makeSphere(5, 8));
    HierarchyRecord& r = s.make();
    MeshGeometryBase& g = s.geometry;
    const std::uint32_t t = 9;
    const std::vector<std::uint32_t> ring = fanNeighbours(g, t);
    std::vector<IndexPair> decoded;
    for (std::uint32_t turn = 0; turn < ring.size(); ++turn) {
        // Move t's listed corner once around its fan.
        g.vertexCorner[t] = g.twinOf(prevCorner(g.vertexCorner[t]));
        const IndexPair p = r.decodeSplitNeighbors(0x21, t);
        decoded.push_back(p);
        EXPECT_EQ(p.first, decoded[0].first);
        EXPECT_EQ(p.second, decoded[0].second);
    }
    const std::uint32_t smallest = *std::min_element(ring.begin(), ring.end());
    const IndexPair zero = r.decodeSplitNeighbors(0xF0, t);
    EXPECT_EQ(zero.first, smallest);
    EXPECT_EQ(zero.second, kNoIndex);
}

TEST(HierarchyRecord, StepLimitsAndErrors) {
    RecordedMesh s(makeGrid(5, 5));
    HierarchyRecord& r = s.make();
    recordRandom(r, 9, 10, identityKey);
    const std::uint32_t steps = r.stepCount;
    ASSERT_GT(steps, 2u);
    r.goToStep(0);
    EXPECT_EQ(r.currentStep(), 0u);
    EXPECT_FALSE(r.canSplit());
    r.splitLast();  // nothing at step 0
    EXPECT_EQ(r.currentStep(), 0u);
    r.goToStep(steps + 1);
    EXPECT_EQ(r.currentStep(), 0u);
    r.goToStep(steps);
    EXPECT_FALSE(r.canCollapse());
    r.collapseNext();  // nothing with every step applied
    EXPECT_EQ(r.currentStep(), steps);
    EXPECT_EQ(r.currentMaxError(), -1.0f) << "no '#Err' channel";
    r.goToStep(1);
    EXPECT_EQ(r.currentMaxError(), -1.0f);

    // With the error channel, the error of the last applied step; 0 back at step 0.
    ASSERT_TRUE(addErrorChannel(s.geometry.vertexChannels, r.errorChannel, kTagRemovalErrors, 0.0f));
    for (std::uint32_t k = 0; k < steps; ++k)
        r.errorChannel.as<float>()[r.collapseOrder[r.fullVertexCount - 1 - k]] = float(k + 1);
    r.goToStep(3);
    EXPECT_EQ(r.currentMaxError(), 3.0f);
    r.goToStep(2);
    EXPECT_EQ(r.currentMaxError(), 2.0f);
    r.goToStep(0);
    EXPECT_EQ(r.currentMaxError(), 0.0f);
    s.geometry.meshRecords.remove(kTagHierarchy);
    EXPECT_EQ(s.geometry.vertexChannels.find(kTagRemovalErrors), nullptr) << "'#Err' goes with the record";
}

TEST(HierarchyRecord, TargetThatLosesItsLastFaceSkipsTheFaceSetError) {
    // One lone triangle: collapsing a corner onto the next leaves t without faces.
    TestMesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.triangles = {0, 1, 2};
    RecordedMesh s(m);
    ASSERT_TRUE(s.geometry.addFaceSets(1));
    s.geometry.faceSets->records[0].faceCount = 1;
    HierarchyRecord& r = s.make();
    ASSERT_TRUE(addErrorChannel(s.geometry.vertexChannels, r.errorChannel, kTagRemovalErrors, 0.5f));
    ASSERT_TRUE(r.faceSetError.resize(1, -1.0f));
    r.collapseOrder[2] = 0;
    r.collapseTarget[0] = 1;
    r.splitCode[0] = 0x0F;
    r.stepCount = 1;
    r.collapseNext();
    EXPECT_EQ(s.geometry.faceCount, 0u);
    EXPECT_EQ(s.geometry.vertexCorner[1], kNoIndex);
    EXPECT_EQ(r.faceSetError[0], -1.0f);
    EXPECT_EQ(r.currentMaxError(), 0.5f);
    EXPECT_EQ(checkTopology(s.geometry), "");
}

TEST(HierarchyRecord, RemovalListStopsAtTheRingLimit) {
    RecordedMesh s(makeGrid(4, 4));
    HierarchyRecord& r = s.make();
    ASSERT_TRUE(s.geometry.vertexChannels.create<std::int32_t>(s.geometry.duplicates, kTagDuplicates));
    std::int32_t* dup = s.geometry.duplicates.as<std::int32_t>();
    // A broken ring that never comes back to vertex 0, and one of twelve members.
    dup[0] = 1;
    dup[1] = 2;
    dup[2] = 1;
    for (std::uint32_t v = 10; v < 22; ++v)
        dup[v] = static_cast<std::int32_t>(v == 21 ? 10 : v + 1);
    std::uint32_t list[HierarchyRecord::kMaxRingMembers];
    EXPECT_EQ(r.removalList(0, list), HierarchyRecord::kMaxRingMembers);
    EXPECT_EQ(r.removalList(10, list), HierarchyRecord::kMaxRingMembers);
    EXPECT_EQ(r.removalList(5, list), 1u) << "-1: a vertex without copies";
    dup[5] = 5;
    EXPECT_EQ(r.removalList(5, list), 1u);
}

TEST(HierarchyRecord, StepEntriesOnSeveralThreadsDescribeTheirOwnSteps) {
    // More steps than one piece of the parallel fill, in a scattered removal
    // order, with seam rings of two, self-rings and plain vertices, coded and
    // uncoded steps and without notes: every entry must be its own step's,
    // at every thread count (a piece that starts or ends at the wrong step
    // shifts or leaves entries).
    RecordedMesh s(makeGrid(250, 200));
    HierarchyRecord& r = s.make();
    const std::uint32_t n = r.fullVertexCount;
    ASSERT_GT(n, 2u * (1u << 14));
    ASSERT_TRUE(s.geometry.vertexChannels.create<std::int32_t>(s.geometry.duplicates, kTagDuplicates));
    std::int32_t* dup = s.geometry.duplicates.as<std::int32_t>();
    std::vector<std::uint32_t> order(n);
    for (std::uint32_t v = 0; v < n; ++v) {
        order[v] = v;
        dup[v] = v % 7 == 0 && v + 1 < n ? std::int32_t(v + 1)
                 : v % 7 == 1            ? std::int32_t(v - 1)
                 : v % 7 == 2            ? std::int32_t(v)
                                         : -1;
        r.collapseTarget[v] = (v * 7919u + 13u) % n;
        r.splitCode[v] = std::uint8_t(v % 5 == 0 ? 0 : 16 * (v % 3) + v % 11);
    }
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    for (std::uint32_t v = 0; v < n; ++v)
        r.collapseOrder[v] = order[v];
    // Some vertices are never removed: the steps end before the first ones.
    r.stepCount = n - 40;
    auto note = [&] {
        EXPECT_TRUE(r.notedNeighbours.resize(n, SplitNeighbours{}));
        for (std::uint32_t v = 0; v < n; ++v)
            r.notedNeighbours[v] = SplitNeighbours{v ^ 1u, v % 4 == 0 ? kNoIndex : (v + 3) % n};
    };
    for (const bool noted : {true, false}) {
        for (const std::uint32_t threads : {1u, 3u, 8u}) {
            SCOPED_TRACE(testing::Message() << threads << " threads" << (noted ? "" : ", no notes"));
            setJobThreadCount(threads);
            r.stepEntries.release();
            if (noted)
                note();
            else
                r.notedNeighbours.release();
            ASSERT_TRUE(r.buildStepEntries());
            setJobThreadCount(0);
            ASSERT_EQ(r.stepEntries.count(), r.stepCount);
            EXPECT_EQ(r.notedNeighbours.count(), 0u);
            std::uint32_t wrong = 0, first = kNoIndex;
            for (std::uint32_t k = 0; k < r.stepCount; ++k) {
                const std::uint32_t v = r.collapseOrder[n - 1 - k];
                const StepEntry& e = r.stepEntries[k];
                const bool alone = dup[v] < 0 || std::uint32_t(dup[v]) == v;
                const bool withNote = noted && r.splitCode[v] != 0;
                const bool ok = e.target == r.collapseTarget[v] && e.code == r.splitCode[v] &&
                                e.alone == (alone ? 1 : 0) && e.a == (withNote ? (v ^ 1u) : kNoIndex) &&
                                e.b == (withNote ? (v % 4 == 0 ? kNoIndex : (v + 3) % n) : kNoIndex) &&
                                e.corners.A == kNoIndex && e.corners.B == kNoIndex &&
                                e.corners.acrossA == kNoIndex && e.corners.single == SplitCorners::kUnknown;
                if (!ok && wrong++ == 0)
                    first = k;
            }
            EXPECT_EQ(wrong, 0u) << "first wrong entry at step " << first;
        }
    }
}

TEST(HierarchyRecord, FurtherFansAreFoundWhereverTheirVertexLies) {
    // The check reads the fan lists in blocks; a list at either end of a
    // block or in the part after the last whole block must be found. 150
    // vertices: two blocks of 64 and 22 after them.
    MeshGeometry<float> g;
    ASSERT_TRUE(buildGeometry(makeGrid(14, 9), g));
    ASSERT_EQ(g.vertexFans.count(), 150u);
    EXPECT_FALSE(anyFurtherFans(g));
    FanNode node{nullptr, 0};
    for (const std::uint32_t v : {0u, 63u, 64u, 127u, 128u, 149u}) {
        SCOPED_TRACE(testing::Message() << "fans at vertex " << v);
        g.vertexFans[v] = &node;
        EXPECT_TRUE(anyFurtherFans(g));
        g.vertexFans[v] = nullptr;
    }
}

TEST(HierarchyRecord, CreationRefusesTagZeroAndASecondRecord) {
    MeshGeometry<float> g;
    MeshRecordRef<HierarchyRecord> a, b, c;
    EXPECT_FALSE(createHierarchyRecord(g.meshRecords, a, 0));
    EXPECT_TRUE(createHierarchyRecord(g.meshRecords, b, kTagHierarchy));
    EXPECT_EQ(b->maxError, -1.0f);
    EXPECT_FALSE(createHierarchyRecord(g.meshRecords, c, kTagHierarchy));
    g.meshRecords.remove(kTagHierarchy);
    EXPECT_FALSE(b) << "removal clears the references";
}

TEST(CornerCollapse, SplitsInMarkedClosedFansTakeTheCornersOfTheFullWalk) {
    // In a mesh marked without further fans the split's search walks t's
    // closed fan forward and backward from the listed corner at once and stops
    // once it has both neighbours; the corners it takes must be those of the
    // full forward walk of an unmarked mesh. t = 0 with faces (0, v[i], v[i + 1])
    // round a closed fan listed at face 0: a wheel of 80 spokes (longer than
    // the backward walk keeps), and a fan that meets vertex 1 twice (a surface
    // touching itself), split at the pairs that put both corners to 1 before
    // the other neighbour, where the full walk keeps the second. Corners a
    // collapse noted for the split must give the same tables, whether they
    // are still right, lead elsewhere or name one of two corners to 1.
    struct Fan {
        const char* name;
        std::vector<std::uint32_t> ring;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> splits;
    };
    Fan wheel{"wheel of 80", {}, {{1, kNoIndex}, {40, kNoIndex}, {80, kNoIndex}}};
    for (std::uint32_t k = 1; k <= 80; ++k)
        wheel.ring.push_back(k);
    for (std::uint32_t i = 1; i <= 80; i += 3) {
        for (std::uint32_t j = 1; j <= 80; j += 7) {
            if (i != j)
                wheel.splits.push_back({i, j});
        }
    }
    const Fan fans[] = {wheel, {"neighbour met twice", {1, 2, 3, 1, 4}, {{1, 4}, {4, 1}}}};
    for (const Fan& fan : fans) {
        const std::uint32_t n = std::uint32_t(fan.ring.size());
        TestMesh mesh;
        const std::uint32_t vertices = *std::max_element(fan.ring.begin(), fan.ring.end()) + 2;
        for (std::uint32_t v = 0; v < vertices; ++v)
            mesh.positions.push_back({std::cos(0.1 * v), std::sin(0.1 * v), v == 0 ? 1.0 : 0.0});
        for (std::uint32_t i = 0; i < n; ++i)
            mesh.triangles.insert(mesh.triangles.end(), {0, fan.ring[i], fan.ring[(i + 1) % n]});
        // The closed fan round 0, whatever the stitching made of the edges
        // that meet a neighbour twice; the outer edges are borders.
        auto closedFan = [&](MeshGeometry<float>& g, bool marked) {
            ASSERT_TRUE(buildGeometry(mesh, g));
            ASSERT_EQ(g.faceCount, n);
            for (std::uint32_t i = 0; i < n; ++i) {
                g.cornerTwin[3 * i + 1] = kNoIndex;
                g.cornerTwin[3 * i + 2] = 4 * ((i + 1) % n);
                g.cornerTwin[3 * ((i + 1) % n)] = 4 * i + 2;
            }
            g.vertexCorner[0] = 0;
            g.noFurtherFans = marked;
        };
        for (const auto& [a, b] : fan.splits) {
            SCOPED_TRACE(testing::Message() << fan.name << ": a " << a << " b " << b);
            MeshGeometry<float> plain, marked;
            closedFan(plain, false);
            closedFan(marked, true);
            const std::uint32_t u = vertices - 1;
            EXPECT_TRUE(splitVertex(plain, 0, u, a, b));
            EXPECT_TRUE(splitVertex(marked, 0, u, a, b));
            EXPECT_EQ(tables(plain), tables(marked));
            if (b == kNoIndex)
                continue;
            // A collapse's corners handed to the split: every corner of 0 to a
            // and to b (face i's corner of 0 leads to ring[i]), and corner 8,
            // which leads to 3, neither a nor b here. The split may take them
            // only where each is the one corner to its neighbour.
            std::vector<std::uint32_t> toA{8}, toB{8};
            for (std::uint32_t i = 0; i < n; ++i) {
                if (fan.ring[i] == a)
                    toA.push_back(4 * i);
                if (fan.ring[i] == b)
                    toB.push_back(4 * i);
            }
            const std::uint8_t single =
                toA.size() == 2 && toB.size() == 2 ? SplitCorners::kSingle : SplitCorners::kNotSingle;
            for (const std::uint32_t cA : toA) {
                for (const std::uint32_t cB : toB) {
                    SCOPED_TRACE(testing::Message() << "noted corners " << cA << ", " << cB);
                    MeshGeometry<float> noted;
                    closedFan(noted, true);
                    SplitCorners corners{cA, cB, SplitCorners::kUnknown};
                    EXPECT_TRUE(splitVertex(noted, 0, u, a, b, nullptr, &corners));
                    EXPECT_EQ(tables(plain), tables(noted));
                    EXPECT_EQ(corners.single, cA == 8 || cB == 8 ? SplitCorners::kUnknown : single)
                        << "found out only from corners that lead to the neighbours";
                }
            }
            // A step no collapse has noted corners for yet finds out single
            // with its search, and a split leaves the corners that the
            // collapse undoing it notes.
            MeshGeometry<float> unnoted;
            closedFan(unnoted, true);
            SplitCorners found;
            EXPECT_TRUE(splitVertex(unnoted, 0, u, a, b, nullptr, &found));
            EXPECT_EQ(tables(plain), tables(unnoted));
            EXPECT_EQ(found.single, single);
            std::uint32_t toZero = kNoIndex;
            for (std::uint32_t c = 0; c < 4 * unnoted.faceSlotCount && toZero == kNoIndex; ++c) {
                if ((c & 3) != 3 && unnoted.cornerVertex[cornerSlot(c)] == u &&
                    unnoted.cornerVertex[cornerSlot(nextCorner(c))] == 0)
                    toZero = c;
            }
            SplitCorners noted;
            ASSERT_TRUE(collapseHalfedge(unnoted, toZero, u, 0, true, nullptr, &noted));
            EXPECT_EQ(noted.A, found.A);
            EXPECT_EQ(noted.B, found.B);
            EXPECT_EQ(noted.acrossA, found.acrossA);
        }
    }
}

TEST(CornerCollapse, CompactionByListDepthFillsTheHolesAsTheListWalkDoes) {
    // A reduction removes most faces before one compaction; ordering the holes
    // by their depth in the free list must give the faces, twins, listed
    // corners and face channels that the walk along the list gives.
    struct Edit {
        const char* name;
        std::uint32_t removals;    // random live faces removed
        std::uint32_t reuseEvery;  // every so many removals a face is taken back (0: never)
    };
    const Edit edits[] = {
        {"a few holes", 12, 0},
        {"most faces", 1000, 0},
        {"most faces, slots taken back in between", 1000, 7},
        {"all but one face", 1151, 0},
    };
    auto tablesAndGroups = [](const MeshGeometryBase& g) {
        std::vector<std::uint32_t> all = tables(g);
        const std::uint32_t* group = g.smoothingGroups.as<std::uint32_t>();
        all.insert(all.end(), group, group + g.faceCount);
        all.push_back(g.faceCount);
        all.push_back(g.faceSlotCount);
        all.push_back(g.freeFace);
        return all;
    };
    for (const Edit& e : edits) {
        for (std::uint32_t seed : {1u, 2u}) {
            SCOPED_TRACE(testing::Message() << e.name << " seed " << seed);
            MeshGeometry<float> walked, ordered;
            for (MeshGeometry<float>* g : {&walked, &ordered}) {
                ASSERT_TRUE(buildGeometry(makeGrid(24, 24), *g));
                ASSERT_TRUE(g->faceChannels.createDefaulted<std::uint32_t>(g->smoothingGroups,
                                                                           kTagSmoothingGroups, 0));
                for (std::uint32_t f = 0; f < g->faceCount; ++f)
                    g->smoothingGroups.as<std::uint32_t>()[f] = 100 + f;
                std::mt19937 rng(seed);
                for (std::uint32_t k = 0; k < e.removals;) {
                    const std::uint32_t f = rng() % g->faceSlotCount;
                    if (g->isFreeFace(f))
                        continue;
                    removeFace(*g, f);
                    ++k;
                    if (e.reuseEvery && k % e.reuseEvery == 0) {
                        const std::uint32_t back = addSplitFace(*g, 0, 1, 2, kNoIndex, 7);
                        ASSERT_NE(back, kNoIndex);
                        removeFace(*g, back);
                        removeFace(*g, addSplitFace(*g, 3, 4, 5, kNoIndex, 8));
                        ASSERT_NE(addSplitFace(*g, 0, 1, 2, kNoIndex, 9), kNoIndex);
                        ++k;
                    }
                }
                ASSERT_TRUE(freeListDepthsHold(*g));
            }
            ASSERT_EQ(tablesAndGroups(walked), tablesAndGroups(ordered));
            compactFacesAlongTheList(walked);
            ASSERT_TRUE(compactFacesByDepth(ordered));
            EXPECT_EQ(tablesAndGroups(walked), tablesAndGroups(ordered));
            EXPECT_EQ(walked.faceSlotCount, walked.faceCount);
        }
    }

    // A face freed without its depth (as the model's own edits may) makes the
    // depths unusable: the ordering declines and the walk is taken.
    MeshGeometry<float> g, reference;
    for (MeshGeometry<float>* m : {&g, &reference}) {
        ASSERT_TRUE(buildGeometry(makeGrid(24, 24), *m));
        for (std::uint32_t f = 0; f < 600; f += 2)
            removeFace(*m, f);
        freeFace(*m, 1);
        removeFace(*m, 3);
    }
    EXPECT_FALSE(freeListDepthsHold(g));
    const std::vector<std::uint32_t> before = faceTriples(g);
    EXPECT_FALSE(compactFacesByDepth(g));
    EXPECT_EQ(faceTriples(g), before) << "a declined ordering changed the mesh";
    compactFaces(g);
    compactFacesAlongTheList(reference);
    EXPECT_EQ(faceTriples(g), faceTriples(reference));
    EXPECT_EQ(g.faceSlotCount, g.faceCount);
}

TEST(CornerCollapse, CompactionWalkingEachListOnceMovesAsFaceByFace) {
    // Two hubs with hundreds of fans each (loose triangles, either way round,
    // some sharing an edge with the hub's grid faces), many faces removed
    // from anywhere, slots taken back for faces elsewhere (the removed faces'
    // nodes stay behind, naming slots that other faces then fill). Setting
    // the nodes of the moved faces right in one walk per vertex list must give
    // the tables, every vertex's nodes in order and the channels that moving
    // face by face gives.
    auto crowded = [](std::uint32_t seed) {
        TestMesh mesh = makeGrid(10, 10);
        std::mt19937 rng(seed);
        const std::uint32_t hubs[2] = {0, 60};
        for (std::uint32_t i = 0; i < 600; ++i) {
            const std::uint32_t a = mesh.vertexCount();
            const double angle = 0.01 * i;
            mesh.positions.push_back({std::cos(angle), std::sin(angle), 1.0 + 0.001 * i});
            const std::uint32_t hub = hubs[i % 2];
            const std::uint32_t b = i % 5 == 0 ? hub + 1 : a - 1 > hub ? a - 1 : hub + 2;
            if (rng() % 2)
                mesh.triangles.insert(mesh.triangles.end(), {hub, a, b});
            else
                mesh.triangles.insert(mesh.triangles.end(), {hub, b, a});
        }
        return mesh;
    };
    auto everything = [](const MeshGeometryBase& g) {
        std::vector<std::uint32_t> all = tables(g);
        for (std::uint32_t v = 0; v < g.vertexCount; ++v) {
            all.push_back(kNoIndex);
            for (const FanNode* node = g.vertexFans[v]; node; node = node->next)
                all.push_back(node->corner);
        }
        const std::uint32_t* group = g.smoothingGroups.as<std::uint32_t>();
        all.insert(all.end(), group, group + g.faceCount);
        all.push_back(g.faceCount);
        all.push_back(g.faceSlotCount);
        return all;
    };
    struct Edit {
        const char* name;
        std::uint32_t removals;
        std::uint32_t reuseEvery;  // 0: no slot is taken back
    };
    const Edit edits[] = {{"a few holes", 10, 0},
                          {"half the faces", 400, 0},
                          {"most faces", 700, 0},
                          {"half, slots taken back", 400, 3},
                          {"most, slots taken back", 700, 2}};
    for (const Edit& e : edits) {
        for (std::uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << e.name << " seed " << seed);
            MeshGeometry<float> byFace, byList;
            for (MeshGeometry<float>* g : {&byFace, &byList}) {
                ASSERT_TRUE(buildGeometry(crowded(seed), *g));
                ASSERT_TRUE(g->faceChannels.createDefaulted<std::uint32_t>(g->smoothingGroups,
                                                                           kTagSmoothingGroups, 0));
                for (std::uint32_t f = 0; f < g->faceCount; ++f)
                    g->smoothingGroups.as<std::uint32_t>()[f] = 100 + f;
                std::mt19937 rng(seed);
                for (std::uint32_t k = 0; k < e.removals; ++k) {
                    std::uint32_t f;
                    do {
                        f = rng() % g->faceSlotCount;
                    } while (g->isFreeFace(f));
                    if (rng() % 2)
                        g->detachFace(f);
                    removeFace(*g, f);
                    if (e.reuseEvery && k % e.reuseEvery == 0) {
                        const std::uint32_t v = 2 + rng() % 90;
                        ASSERT_NE(g->addFace(v, v + 1, v + 11), kNoIndex);
                    }
                }
            }
            std::uint32_t nodes = 0;
            for (const FanNode* node = byFace.vertexFans[0]; node; node = node->next)
                ++nodes;
            ASSERT_GT(nodes, 100u);
            ASSERT_EQ(everything(byFace), everything(byList));
            compactFaces(byFace);
            compactFacesWalkingListsOnce(byList);
            EXPECT_EQ(everything(byFace), everything(byList));
            EXPECT_EQ(byList.faceSlotCount, byList.faceCount);
        }
    }
}
