// Moving two meshes with interleaved step keys through one global order, by
// step and by face count, with progress, and the hierarchy's queries.
#include "engine/simplification_hierarchy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/hierarchy_refresh.h"
#include "model/mesh_tags.h"
#include "runtime/progress_record.h"
#include "support/hierarchy_encoder.h"
#include "support/mesh_fixtures.h"

using namespace decimora_test;

namespace {

// Records up to maxSteps random exact collapses of single-fan vertices.
std::uint32_t recordSteps(HierarchyRecord& r, std::uint32_t seed, std::uint32_t maxSteps) {
    MeshGeometryBase& g = *r.geometry;
    std::mt19937 rng(seed);
    for (std::uint32_t attempt = 0; attempt < 50 * maxSteps && r.stepCount < maxSteps; ++attempt) {
        const std::uint32_t v = rng() % g.vertexCount;
        if (g.vertexCorner[v] == kNoIndex)
            continue;
        const std::vector<std::uint32_t> ring = fanNeighbours(g, v);
        const std::uint32_t t = ring[rng() % ring.size()];
        recordStep(r, v, &t, 0);
    }
    return r.stepCount;
}

// A record of up to maxSteps random collapses of g, keyed in the order they
// were taken, back at full resolution and given to h as its one mesh: the
// number of steps, or 0 when the set-up failed.
std::uint32_t stepOneMesh(MeshGeometry<float>& g, MeshRecordRef<HierarchyRecord>& record,
                          SimplificationHierarchy& h, std::uint32_t seed, std::uint32_t maxSteps) {
    if (!createHierarchyRecord(g.meshRecords, record, kTagHierarchy) || !initHierarchyRecord(*record, g))
        return 0;
    const std::uint32_t steps = recordSteps(*record, seed, maxSteps);
    for (std::uint32_t k = 0; k < record->stepCount; ++k)
        record->stepKey[record->fullVertexCount - 1 - k] = k;
    record->goToStep(0);
    if (!h.addMesh(&g, record.get()) || !h.finishBuild())
        return 0;
    return steps;
}

struct TwoMeshes {
    MeshGeometry<float> geometry[2];
    MeshRecordRef<HierarchyRecord> record[2];
    SimplificationHierarchy hierarchy;
    // owner[k]: the mesh of global step k.
    std::vector<std::uint32_t> owner;
    std::uint32_t refreshCalls[2] = {0, 0};

    // withFans: mesh 0 also holds two closed fans of four faces that share
    // only their middle vertex, and its first steps collapse rim vertices of
    // both fans onto their rim neighbours, removing faces that hold the
    // middle's listed corners.
    // firstOnly: the second mesh takes no part (no record, as a locked mesh);
    // with secondStill it has a record without steps instead, so its faces
    // count in the model's but never change.
    explicit TwoMeshes(bool withFans = false, bool firstOnly = false, bool secondStill = false) {
        TestMesh first = makeGrid(8, 8);
        const std::uint32_t middle = first.vertexCount();
        if (withFans) {
            first.positions.push_back({20, 0, 0});
            for (int fan = 0; fan < 2; ++fan) {
                const std::uint32_t rim = first.vertexCount();
                for (int k = 0; k < 4; ++k) {
                    const double a = 1.5707963 * k;
                    first.positions.push_back(fan ? Vec3d{20 + std::cos(a), std::sin(a), 1}
                                                  : Vec3d{20 + std::cos(a), 1, std::sin(a)});
                }
                for (std::uint32_t k = 0; k < 4; ++k)
                    first.triangles.insert(first.triangles.end(), {middle, rim + k, rim + (k + 1) % 4});
            }
        }
        EXPECT_TRUE(buildGeometry(first, geometry[0]));
        EXPECT_TRUE(buildGeometry(makeSphere(8, 10), geometry[1]));
        std::uint32_t steps[2] = {0, 0};
        for (int m = 0; m < (firstOnly ? 1 : 2); ++m) {
            EXPECT_TRUE(createHierarchyRecord(geometry[m].meshRecords, record[m], kTagHierarchy));
            EXPECT_TRUE(initHierarchyRecord(*record[m], geometry[m]));
            if (m == 0 && withFans) {
                EXPECT_EQ(fanNodeCount(geometry[0]), 1u);
                std::uint32_t taken = 0;
                for (std::uint32_t rim : {middle + 1, middle + 5}) {
                    for (std::uint32_t k = 0; k < 4; ++k) {
                        const std::uint32_t t = rim + (k + 1) % 4;
                        taken += recordStep(*record[0], rim + k, &t, 0) ? 1 : 0;
                    }
                }
                EXPECT_GE(taken, 2u);
            }
            steps[m] = recordSteps(*record[m], 11 + m, 40);
            record[m]->goToStep(0);
        }
        if (firstOnly && secondStill) {
            EXPECT_TRUE(createHierarchyRecord(geometry[1].meshRecords, record[1], kTagHierarchy));
            EXPECT_TRUE(initHierarchyRecord(*record[1], geometry[1]));
        }
        owner.assign(steps[0], 0);
        if (!firstOnly)
            owner.insert(owner.end(), steps[1], 1);
        std::shuffle(owner.begin(), owner.end(), std::mt19937(5));
        std::uint32_t next[2] = {0, 0};
        for (std::uint32_t k = 0; k < owner.size(); ++k) {
            HierarchyRecord& r = *record[owner[k]];
            r.stepKey[r.fullVertexCount - 1 - next[owner[k]]++] = k;
        }
        for (int m = 0; m < 2; ++m)
            EXPECT_TRUE(hierarchy.addMesh(&geometry[m], record[m] ? record[m].get() : nullptr));
        EXPECT_TRUE(hierarchy.finishBuild());
    }

    // Steps of mesh m among the global steps 0 .. target - 1.
    std::uint32_t stepsBelow(std::uint32_t m, std::uint32_t target) const {
        return static_cast<std::uint32_t>(std::count(owner.begin(), owner.begin() + target, m));
    }

    void expectAt(std::uint32_t target) {
        SCOPED_TRACE(testing::Message() << "at step " << target);
        EXPECT_EQ(hierarchy.currentStep, target);
        for (std::uint32_t m = 0; m < 2; ++m) {
            EXPECT_EQ(record[m]->currentStep(), stepsBelow(m, target)) << "mesh " << m;
            EXPECT_EQ(checkTopology(geometry[m]), "");
        }
        EXPECT_EQ(hierarchy.faceCount, geometry[0].faceCount + geometry[1].faceCount);
        EXPECT_EQ(hierarchy.vertexCount, hierarchy.fullVertexCount - target);
        EXPECT_EQ(hierarchy.canSimplify(), target < hierarchy.stepCount);
        EXPECT_EQ(hierarchy.canRefine(), target > 0);
    }
};

}  // namespace

TEST(SimplificationHierarchy, GoToStepAppliesExactlyTheStepsWithSmallerKeys) {
    TwoMeshes t;
    const std::uint32_t n = t.hierarchy.stepCount;
    ASSERT_EQ(n, t.owner.size());
    ASSERT_GT(n, 40u);
    EXPECT_EQ(t.hierarchy.fullFaceCount, t.geometry[0].faceCount + t.geometry[1].faceCount);
    for (std::uint32_t target : {n / 3, n, 1u, n - 1, 0u, n / 2, n / 2 + 7, 3u})
        t.hierarchy.goToStep(target), t.expectAt(target);
    for (std::uint32_t i = 0; i < 5; ++i)
        t.hierarchy.simplify();
    t.expectAt(8);
    t.hierarchy.refine();
    t.expectAt(7);
}

// The corner tables, listed corners and further fans of both meshes.
std::vector<std::uint32_t> tables(const TwoMeshes& t) {
    std::vector<std::uint32_t> all;
    for (const MeshGeometryBase& g : t.geometry) {
        all.push_back(g.faceCount);
        all.insert(all.end(), g.cornerVertex.data(), g.cornerVertex.data() + g.cornerVertex.count());
        all.insert(all.end(), g.cornerTwin.data(), g.cornerTwin.data() + g.cornerTwin.count());
        all.insert(all.end(), g.vertexCorner.data(), g.vertexCorner.data() + g.vertexCorner.count());
        for (std::uint32_t v = 0; v < g.vertexCount; ++v) {
            for (const FanNode* node = g.vertexFans[v]; node; node = node->next) {
                all.push_back(v);
                all.push_back(node->corner);
            }
        }
    }
    return all;
}

TEST(SimplificationHierarchy, LongMovesReachTheTablesOfSingleSteps) {
    // A long move checks the meshes for further fans once and then skips
    // those lists; moves of one step never do. Face numbers and listed corners
    // depend on the history, so both histories are the same sequence of steps.
    for (bool withFans : {false, true}) {
        SCOPED_TRACE(withFans ? "with a vertex of two fans" : "every vertex one fan");
        TwoMeshes byMove(withFans), bySteps(withFans);
        SimplificationHierarchy& h = byMove.hierarchy;
        const std::uint32_t n = h.stepCount;
        ASSERT_EQ(n, bySteps.hierarchy.stepCount);
        ASSERT_GT(n * 16, h.vertexCount) << "the long moves must be long enough to check";
        h.goToStep(n);
        for (std::uint32_t i = 0; i < n; ++i)
            bySteps.hierarchy.simplify();
        EXPECT_EQ(tables(byMove), tables(bySteps));
        h.goToStep(n / 3);
        while (bySteps.hierarchy.currentStep > n / 3)
            bySteps.hierarchy.refine();
        EXPECT_EQ(tables(byMove), tables(bySteps));
        const std::uint32_t half = h.fullFaceCount / 2;
        h.goToFaceCount(half);
        while (bySteps.hierarchy.faceCount > half)
            bySteps.hierarchy.simplify();
        EXPECT_EQ(tables(byMove), tables(bySteps));
        byMove.expectAt(h.currentStep);
        for (const MeshGeometryBase& g : byMove.geometry)
            EXPECT_FALSE(g.noFurtherFans) << "the mark ends with the move";
        // The splits of a second way up take the corners the collapses noted
        // where the first found them still right.
        for (int round = 0; round < 2; ++round) {
            h.goToStep(n);
            while (bySteps.hierarchy.currentStep < n)
                bySteps.hierarchy.simplify();
            EXPECT_EQ(tables(byMove), tables(bySteps)) << "round " << round;
            h.goToStep(0);
            while (bySteps.hierarchy.currentStep > 0)
                bySteps.hierarchy.refine();
            EXPECT_EQ(tables(byMove), tables(bySteps)) << "round " << round;
        }
    }
}

TEST(SimplificationHierarchy, MovesOfOneSteppedMeshLeaveTheQueuesOfSingleSteps) {
    // With one mesh that has steps (the other takes no part, or has a record
    // without steps whose faces count towards the model's) a move steps its
    // record directly and sets the queues at its end: they, the counters and
    // the tables must be those of the same steps taken one at a time, and a
    // move by faces must stop where the single steps pass the model's target.
    for (const bool secondStill : {false, true}) {
        SCOPED_TRACE(secondStill ? "the other mesh still" : "the other mesh out");
        TwoMeshes byMove(false, true, secondStill), bySteps(false, true, secondStill);
        SimplificationHierarchy& h = byMove.hierarchy;
        SimplificationHierarchy& s = bySteps.hierarchy;
        const std::uint32_t n = h.stepCount;
        ASSERT_GT(n, 20u);
        ASSERT_EQ(h.fullFaceCount,
                  byMove.geometry[0].faceCount + (secondStill ? byMove.geometry[1].faceCount : 0));
        auto queue = [](const MeshStepQueue& q) {
            std::vector<std::uint32_t> state{q.isEmpty() ? 1u : 0u};
            if (!q.isEmpty())
                state.insert(state.end(), {q.top(), q.topKey()});
            for (std::uint32_t m = 0; m < 2; ++m)
                state.push_back(q.contains(m) ? 1u : 0u);
            return state;
        };
        auto expectSame = [&](const char* move) {
            SCOPED_TRACE(move);
            EXPECT_EQ(h.currentStep, s.currentStep);
            EXPECT_EQ(h.faceCount, s.faceCount);
            EXPECT_EQ(h.vertexCount, s.vertexCount);
            EXPECT_EQ(queue(h.simplifyQueue), queue(s.simplifyQueue));
            EXPECT_EQ(queue(h.refineQueue), queue(s.refineQueue));
            EXPECT_EQ(h.canSimplify(), s.canSimplify());
            EXPECT_EQ(h.canRefine(), s.canRefine());
            EXPECT_EQ(h.nextSimplificationError(), s.nextSimplificationError());
            EXPECT_EQ(h.nextRefinementError(), s.nextRefinementError());
            EXPECT_EQ(tables(byMove), tables(bySteps));
        };
        auto stepsTo = [&](std::uint32_t target) {
            while (s.currentStep < target)
                s.simplify();
            while (s.currentStep > target)
                s.refine();
        };
        for (std::uint32_t target : {n, 0u, n / 2, n / 2 + 1, n - 1, 1u, n / 3}) {
            h.goToStep(target);
            stepsTo(target);
            expectSame("goToStep");
        }
        for (std::uint32_t faces :
             {0u, h.fullFaceCount, h.fullFaceCount / 2, h.fullFaceCount - 1, h.fullFaceCount / 3}) {
            const bool down = faces < s.faceCount;
            h.goToFaceCount(faces);
            while (down && s.faceCount > faces && s.canSimplify())
                s.simplify();
            while (!down && s.faceCount < faces && s.canRefine())
                s.refine();
            expectSame("goToFaceCount");
        }
        h.simplify();
        s.simplify();
        expectSame("a single step after the moves");
    }
}

TEST(SimplificationHierarchy, MovesReportTheirStages) {
    TwoMeshes t;
    ProgressRecord progress;
    t.hierarchy.progress = &progress;
    const std::uint32_t n = t.hierarchy.stepCount;

    progress.reset();
    t.hierarchy.goToStep(n + 1);
    EXPECT_EQ(progress.title, nullptr) << "a target beyond the hierarchy writes nothing";
    t.hierarchy.goToFaceCount(t.hierarchy.fullFaceCount + 1);
    EXPECT_EQ(progress.title, nullptr);
    EXPECT_EQ(t.hierarchy.currentStep, 0u);

    progress.reset();
    t.hierarchy.goToStep(0);
    EXPECT_STREQ(progress.title, "Traversing simplification hierarchy...");
    EXPECT_EQ(progress.stageCode, 0u) << "no stage without a move";

    struct Move {
        bool byFaces;
        std::uint32_t target;
        const char* name;
        Tag code;
        const char* format;
    };
    const std::uint32_t f = t.hierarchy.fullFaceCount;
    const Move moves[] = {
        {false, n - 2, "Performing simplification steps", makeTag("SmGt"), "%s: %u of %u done"},
        {false, 4, "Performing refinement steps", makeTag("SmGT"), "%s: %u of %u done"},
        {true, f / 2, "Performing simplification steps", makeTag("SmGf"), "%s: %u of %u faces removed"},
        {true, f - 3, "Performing refinement steps", makeTag("SmGF"), "%s: %u of %u faces added"},
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(m.name);
        progress.reset();
        const std::uint32_t from = m.byFaces ? t.hierarchy.faceCount : t.hierarchy.currentStep;
        m.byFaces ? t.hierarchy.goToFaceCount(m.target) : t.hierarchy.goToStep(m.target);
        EXPECT_STREQ(progress.title, "Traversing simplification hierarchy...");
        EXPECT_EQ(progress.titleFormat, nullptr);
        EXPECT_EQ(progress.meshCount, 0u);
        EXPECT_STREQ(progress.stepName, m.name);
        EXPECT_EQ(progress.stageCode, m.code);
        EXPECT_STREQ(progress.stepFormat, m.format);
        EXPECT_EQ(progress.total, from > m.target ? from - m.target : m.target - from);
        EXPECT_EQ(progress.abortAllowed, 0);
    }
}

TEST(SimplificationHierarchy, GoToFaceCountStopsAtTheFirstLevelPastTheTarget) {
    TwoMeshes t;
    SimplificationHierarchy& h = t.hierarchy;
    // Face counts of every level, walked step by step.
    std::vector<std::uint32_t> faces{h.faceCount};
    while (h.canSimplify())
        h.simplifyStep(), faces.push_back(h.faceCount);
    h.goToStep(0);
    for (std::uint32_t k = 5; k + 1 < faces.size(); k += 9) {
        const std::uint32_t between = faces[k] - 1;
        h.goToFaceCount(between);
        // Simplifying: the first level with at most the target.
        const auto below =
            std::find_if(faces.begin(), faces.end(), [&](std::uint32_t c) { return c <= between; });
        EXPECT_EQ(h.currentStep, std::uint32_t(below - faces.begin()));
        EXPECT_LE(h.faceCount, between);
        // Refining from the end: the first level with at least the target.
        h.goToStep(h.stepCount);
        h.goToFaceCount(between);
        EXPECT_GE(h.faceCount, between);
        EXPECT_LT(h.faceCount, h.fullFaceCount + 1);
        h.refineStep();
        EXPECT_GT(h.faceCount, between) << "one step further would pass it";
        h.simplifyStep();
        h.goToStep(0);
    }
    h.goToFaceCount(0);
    EXPECT_EQ(h.currentStep, h.stepCount);
    EXPECT_EQ(h.faceCount, faces.back());
    EXPECT_EQ(h.nextSimplificationError(), 0.0);
    h.goToFaceCount(h.fullFaceCount);
    EXPECT_EQ(h.currentStep, 0u);
    EXPECT_EQ(h.nextRefinementError(), 0.0);
}

TEST(SimplificationHierarchy, MovesEndWhenTheQueuesRunDry) {
    TwoMeshes t;
    SimplificationHierarchy& h = t.hierarchy;
    const std::uint32_t real = h.stepCount;
    // Counters that promise more steps than the records hold.
    h.stepCount += 5;
    h.goToStep(h.stepCount);
    EXPECT_EQ(h.currentStep, real);
    EXPECT_FALSE(h.canSimplify());
    h.currentStep += 3;
    h.goToStep(0);
    EXPECT_EQ(h.currentStep, 3u);
    EXPECT_FALSE(h.canRefine());
}

TEST(SimplificationHierarchy, RefreshesOnlyChangedMeshesOncePerMove) {
    TwoMeshes t;
    SimplificationHierarchy& h = t.hierarchy;
    static std::vector<MeshGeometryBase*> calls;
    static bool lastAuto;
    calls.clear();
    h.refreshMesh = [](MeshGeometryBase& g, bool autoNormals) {
        calls.push_back(&g);
        lastAuto = autoNormals;
    };
    h.goToStep(0);
    EXPECT_TRUE(calls.empty());
    // The first global step belongs to one mesh only.
    h.setAutoUpdateNormals(true);
    h.goToStep(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], &t.geometry[t.owner[0]]);
    EXPECT_TRUE(lastAuto);
    calls.clear();
    h.goToStep(h.stepCount);
    EXPECT_EQ(calls.size(), 2u) << "each changed mesh once per move";
}

TEST(SimplificationHierarchy, QueriesWithoutRecordsAndClear) {
    TwoMeshes t;
    SimplificationHierarchy& h = t.hierarchy;
    EXPECT_EQ(h.maxError(), -1.0f) << "records without '#Err'";
    EXPECT_TRUE(h.canSimplify());
    EXPECT_FALSE(h.canRefine());
    const std::uint32_t m = h.simplifyQueue.top();
    EXPECT_EQ(h.nextSimplificationError(), t.record[m]->removalError[t.record[m]->nextCollapse().vertex]);
    h.goToStep(10);
    h.clear();
    EXPECT_FALSE(h.canSimplify());
    EXPECT_FALSE(h.canRefine());
    EXPECT_EQ(h.stepCount, 0u);
    EXPECT_EQ(h.fullFaceCount, 0u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(t.geometry[i].meshRecords.find(kTagHierarchy), nullptr);
        EXPECT_FALSE(t.record[i]);
    }
    EXPECT_EQ(h.maxError(), -1e38f);
    h.goToStep(0);

    // A mesh without a record counts nowhere.
    MeshGeometry<float> locked;
    ASSERT_TRUE(buildGeometry(makeCube(), locked));
    ASSERT_TRUE(h.addMesh(&locked, nullptr));
    ASSERT_TRUE(h.finishBuild());
    EXPECT_EQ(h.fullFaceCount, 0u);
    EXPECT_FALSE(h.canSimplify());
    EXPECT_EQ(h.maxError(), -1e38f);
}

TEST(SimplificationHierarchy, OptionsAndFixedAnswers) {
    SimplificationHierarchy h;
    SimplificationOptions& o = h;
    EXPECT_FALSE(o.fixBoundaries());
    EXPECT_TRUE(o.preventUVFoldovers());
    EXPECT_FALSE(o.preventXYFoldovers());
    EXPECT_TRUE(o.setFixBoundaries(true));
    EXPECT_TRUE(o.setPreventUVFoldovers(false));
    EXPECT_TRUE(o.setPreventXYFoldovers(true));
    EXPECT_TRUE(h.fixBoundaries());
    EXPECT_FALSE(h.preventUVFoldovers());
    EXPECT_TRUE(h.preventXYFoldovers());
    o.setErrorLimit(true, 0.25f);
    EXPECT_TRUE(h.errorLimitEnabled());
    EXPECT_EQ(h.errorLimit(), 0.25f);
    EXPECT_FALSE(o.fixedOption0());
    EXPECT_EQ(o.fixedOption1(), 1.0f);
    EXPECT_EQ(o.fixedOption2(), 0u);
    EXPECT_EQ(o.fixedOption3(), 0u);
    EXPECT_FALSE(h.autoUpdatesNormals());
}

TEST(SimplificationHierarchy, MovesRegroupFaceSetsAndRefreshFaceNormals) {
    MeshGeometry<float> g;
    ASSERT_TRUE(g.addFaceSets(2));
    const TestMesh grid = makeGrid(6, 6);
    for (const Vec3d& p : grid.positions)
        g.positions[g.addVertex()] = {float(p.x), float(p.y), float(p.z)};
    for (std::uint32_t f = 0; f < grid.faceCount(); ++f) {
        g.faceSets->currentFaceSet = f % 2;
        ASSERT_NE(g.addFace(grid.triangles[3 * f], grid.triangles[3 * f + 1], grid.triangles[3 * f + 2]),
                  kNoIndex);
    }
    MeshRecordRef<HierarchyRecord> record;
    SimplificationHierarchy h;
    useMeshRefresh<float>(h);
    ASSERT_GT(stepOneMesh(g, record, h, 3, 20), 5u);
    h.goToStep(h.stepCount);
    ASSERT_EQ(checkTopology(g), "");
    EXPECT_EQ(g.faceSets->grouped, 1);
    const std::uint32_t* set = g.faceSets->faceSetIndex.as<std::uint32_t>();
    std::uint32_t counted[2] = {0, 0};
    for (std::uint32_t f = 0; f < g.faceCount; ++f) {
        ASSERT_LT(set[f], 2u);
        ++counted[set[f]];
        if (f) {
            EXPECT_LE(set[f - 1], set[f]) << "face sets contiguous after the move";
        }
    }
    EXPECT_EQ(counted[0], g.faceSets->records[0].faceCount);
    EXPECT_EQ(counted[1], g.faceSets->records[1].faceCount);
    h.goToStep(0);
    EXPECT_EQ(g.faceCount, grid.faceCount());
    EXPECT_EQ(checkTopology(g), "");
}

namespace {

// Shuffles the face slots of g (channels, twins and listed corners with
// them) through one spare slot. The steps' splits append their faces, so
// after them each collapse would remove the last faces; shuffled, the
// collapses leave holes that the last faces fill.
void shuffleFaces(MeshGeometryBase& g, std::uint32_t seed) {
    const std::uint32_t n = g.faceSlotCount, spare = n;
    for (int k = 0; k < 3; ++k) {
        g.cornerVertex.append(kNoIndex);
        g.cornerTwin.append(kNoIndex);
    }
    g.faceSlotCount = n + 1;
    EXPECT_TRUE(g.faceChannels.prepareResize(n + 1) && g.cornerChannels.prepareResize(3 * (n + 1)));
    g.faceChannels.commitResize(n + 1);
    g.cornerChannels.commitResize(3 * (n + 1));
    std::mt19937 rng(seed);
    for (std::uint32_t f = n; f > 1; --f) {
        const std::uint32_t other = std::uint32_t(rng() % f);
        if (other == f - 1)
            continue;
        moveFace(g, f - 1, spare);
        moveFace(g, other, f - 1);
        moveFace(g, spare, other);
    }
    g.faceSlotCount = n;
    g.cornerVertex.resize(3 * n);
    g.cornerTwin.resize(3 * n);
    g.faceChannels.commitResize(n);
    g.cornerChannels.commitResize(3 * n);
}

// One stepped grid with three face sets, smoothing groups, a plain face
// channel and a plain corner channel, and the steps of random collapses, its
// faces shuffled.
struct GridWithChannels {
    MeshGeometry<float> g;
    MeshRecordRef<HierarchyRecord> record;
    SimplificationHierarchy h;
    ChannelHandle plain;
    ChannelHandle plainCorners;

    explicit GridWithChannels(bool plainShrinksInPlace) {
        EXPECT_TRUE(g.addFaceSets(3));
        EXPECT_TRUE(g.faceChannels.createDefaulted<std::uint32_t>(g.smoothingGroups, kTagSmoothingGroups, 0));
        EXPECT_TRUE(g.faceChannels.create<float>(plain, makeTag("#Tst")));
        EXPECT_TRUE(g.cornerChannels.create<Vec2f>(plainCorners, makeTag("#TsC")));
        if (!plainShrinksInPlace)
            g.faceChannels.find(makeTag("#Tst"))->shrinkInPlace = 0;
        const TestMesh grid = makeGrid(12, 12);
        for (const Vec3d& p : grid.positions)
            g.positions[g.addVertex()] = {float(p.x), float(p.y), float(p.z)};
        for (std::uint32_t f = 0; f < grid.faceCount(); ++f) {
            g.faceSets->currentFaceSet = f % 3;
            const std::uint32_t face =
                g.addFace(grid.triangles[3 * f], grid.triangles[3 * f + 1], grid.triangles[3 * f + 2]);
            EXPECT_NE(face, kNoIndex);
            g.smoothingGroups.as<std::uint32_t>()[face] = 1u << (f % 5);
            plain.as<float>()[face] = float(f);
            for (std::uint32_t k = 0; k < 3; ++k)
                plainCorners.as<Vec2f>()[3 * face + k] = Vec2f{float(f), float(k)};
        }
        EXPECT_GT(stepOneMesh(g, record, h, 11, 60), 40u);
        shuffleFaces(g, 5);
        EXPECT_EQ(checkTopology(g), "");
    }

    // The tables, the per-face set and group of every face, the sets' face
    // counts and every channel's count.
    std::vector<std::uint32_t> state() const {
        std::vector<std::uint32_t> all{g.faceCount, g.faceSlotCount, g.faceChannels.elementCount,
                                       g.cornerChannels.elementCount};
        all.insert(all.end(), g.cornerVertex.data(), g.cornerVertex.data() + g.cornerVertex.count());
        all.insert(all.end(), g.cornerTwin.data(), g.cornerTwin.data() + g.cornerTwin.count());
        all.insert(all.end(), g.vertexCorner.data(), g.vertexCorner.data() + g.vertexCorner.count());
        const std::uint32_t* set = g.faceSets->faceSetIndex.as<std::uint32_t>();
        const std::uint32_t* group = g.smoothingGroups.as<std::uint32_t>();
        const float* value = plain.as<float>();
        const Vec2f* corners = plainCorners.as<Vec2f>();
        for (std::uint32_t f = 0; f < g.faceCount; ++f) {
            all.insert(all.end(), {set[f], group[f], std::uint32_t(value[f])});
            for (std::uint32_t c = 3 * f; c < 3 * f + 3; ++c)
                all.insert(all.end(), {std::uint32_t(corners[c].x), std::uint32_t(corners[c].y)});
        }
        for (std::uint32_t s = 0; s < 3; ++s)
            all.push_back(g.faceSets->records[s].faceCount);
        for (const ChannelRegistry* registry : {&g.faceChannels, &g.cornerChannels}) {
            for (const ChannelRecord* rec : registry->records) {
                if (rec && rec->channel)
                    all.push_back(rec->count);
            }
        }
        return all;
    }
};

}  // namespace

TEST(SimplificationHierarchy, LongMovesFillTheFacesAndChannelsOfSingleSteps) {
    // A long refining move of one stepped mesh reserves room for the faces
    // its splits append and sets the channels' counts for the whole room at
    // once, cutting them back at its end; a long simplifying move fills the
    // holes its collapses leave (the faces are shuffled, so that there are
    // holes) and cuts the tables and channels once at its end. The plain
    // channels show the values single steps leave past the face count when a
    // refining move grows them again. The faces, their sets, groups and
    // channel values and every channel's count must be those the single
    // steps leave, with channels that fill new elements (sets, groups) and
    // one that does not, and with a channel that cannot shrink in place
    // (counts then per step).
    for (bool plainShrinksInPlace : {true, false}) {
        SCOPED_TRACE(plainShrinksInPlace ? "every channel shrinks in place" : "one channel does not");
        GridWithChannels byMove(plainShrinksInPlace), bySteps(plainShrinksInPlace);
        SimplificationHierarchy& h = byMove.h;
        SimplificationHierarchy& s = bySteps.h;
        const std::uint32_t n = h.stepCount;
        ASSERT_EQ(n, s.stepCount);
        ASSERT_EQ(byMove.state(), bySteps.state());
        auto stepsTo = [&](std::uint32_t target) {
            while (s.currentStep < target)
                s.simplify();
            while (s.currentStep > target)
                s.refine();
        };
        for (std::uint32_t target : {n, 0u, n, n / 3, n - 1, 0u}) {
            h.goToStep(target);
            stepsTo(target);
            EXPECT_EQ(byMove.state(), bySteps.state()) << "goToStep " << target;
            EXPECT_EQ(byMove.record->splitRoom.faceSlots, 0u) << "the room ends with the move";
            EXPECT_FALSE(byMove.record->cutLater) << "the cut ends with the move";
        }
        h.goToStep(n);
        stepsTo(n);
        for (std::uint32_t faces : {h.fullFaceCount * 2 / 3, h.fullFaceCount - 3, h.fullFaceCount}) {
            h.goToFaceCount(faces);
            while (s.faceCount < faces && s.canRefine())
                s.refine();
            EXPECT_EQ(byMove.state(), bySteps.state()) << "goToFaceCount " << faces;
        }
        for (std::uint32_t faces : {h.fullFaceCount / 3, h.fullFaceCount / 4, h.fullFaceCount / 2}) {
            h.goToFaceCount(faces);
            while (s.faceCount > faces && s.canSimplify())
                s.simplify();
            while (s.faceCount < faces && s.canRefine())
                s.refine();
            EXPECT_EQ(byMove.state(), bySteps.state()) << "goToFaceCount " << faces;
        }
        EXPECT_EQ(checkTopology(byMove.g), "");
    }
}
