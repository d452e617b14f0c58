// Building the simplification hierarchy end to end through the engine:
// what a build leaves in the meshes and the hierarchy, locked and empty
// meshes, the progress stages with their abort permission, aborts, rebuilds
// from a level of detail, the weighted order between meshes, the agreement
// of moves from either side, and meshes reduced side by side on several
// threads.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "engine/build/builder_state.h"
#include "engine/build/removal_priority_wide.h"
#include "engine/hierarchy_record.h"
#include "engine/mesh_engine.h"
#include "model/mesh_marks.h"
#include "model/mesh_tags.h"
#include "runtime/parallel_work.h"
#include "runtime/progress_record.h"
#include "support/build_test_access.h"
#include "support/memory_exhaustion.h"
#include "support/mesh_fixtures.h"
#include "support/seam_uvs.h"

using namespace decimora_test;

using BuilderAccess = HierarchyBuilderTestAccess;

namespace {

struct MeshReleaser {
    void operator()(Mesh* m) const { m->release(); }
};
using MeshPtr = std::unique_ptr<Mesh, MeshReleaser>;
using EnginePtr = std::unique_ptr<MeshEngine>;

// The closed regular octahedron: six vertices on the axes, eight outward faces.
TestMesh makeOctahedron() {
    TestMesh mesh;
    mesh.positions = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    mesh.triangles = {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5};
    return mesh;
}

TestMesh makeLooseVertices() {
    TestMesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    return mesh;
}

MeshPtr makeMesh(const TestMesh& shape, bool doublePrecision = false) {
    Mesh* m = Mesh::create(doublePrecision ? DoublePrecisionMesh : SinglePrecisionMesh);
    if (doublePrecision) {
        EXPECT_TRUE(buildGeometry(shape, static_cast<MeshOf<double>*>(m)->geometry));
    } else {
        EXPECT_TRUE(buildGeometry(shape, static_cast<MeshOf<float>*>(m)->geometry));
    }
    m->bounds.radius = 1.0f;
    return MeshPtr(m);
}

// An engine of the meshes' precision holding them, prepared.
EnginePtr engineFor(const std::vector<Mesh*>& meshes, bool doublePrecision = false) {
    EnginePtr engine(createMeshEngine(1, 1, doublePrecision ? 1 : 0));
    for (Mesh* m : meshes)
        EXPECT_TRUE(engine->addMesh(m));
    engine->computeModelSize();
    engine->prepareMeshes();
    return engine;
}

// Closes the model as the program does before the meshes go.
void closeModel(MeshEngine& engine) {
    engine.simplificationHierarchy().clear();
    engine.removeAllMeshes();
}

HierarchyRecord* recordOf(Mesh* m) {
    return static_cast<HierarchyRecord*>(m->baseGeometry().meshRecords.find(kTagHierarchy));
}

std::uint32_t usedVertexCount(const MeshGeometryBase& g) {
    std::set<std::uint32_t> used;
    for (std::uint32_t f = 0; f < g.faceSlotCount; ++f)
        for (std::uint32_t k = 0; k < 3 && !g.isFreeFace(f); ++k)
            used.insert(g.cornerVertex[3 * f + k]);
    return static_cast<std::uint32_t>(used.size());
}

// The stage state a producer left, noted whenever it changes.
struct StageNote {
    Tag code;
    std::uint8_t abortAllowed;
    std::string name;
    std::uint32_t meshIndex;
    std::uint32_t total;
    bool operator==(const StageNote& o) const {
        return code == o.code && abortAllowed == o.abortAllowed && name == o.name && meshIndex == o.meshIndex;
    }
};

std::ostream& operator<<(std::ostream& out, const StageNote& n) {
    char code[5] = {char(n.code >> 24), char(n.code >> 16), char(n.code >> 8), char(n.code), 0};
    return out << code << " abort " << int(n.abortAllowed) << " '" << n.name << "' mesh " << n.meshIndex;
}

struct StageRecorder {
    std::vector<StageNote> notes;
    // Asks for an abort once abortStage (the reduction unless set) has
    // published this count done (0: never).
    std::uint32_t abortAfterRemovals = 0;
    Tag abortStage = makeTag("SmSm");
    bool abortAsked = false;
    // The most abortStage published done.
    std::uint32_t abortStageDone = 0;
    // The per-mesh title in force while the vertices are reduced.
    std::string reducingTitle;

    void attach(ProgressRecord& progress) {
        progress.observer = &StageRecorder::observe;
        progress.observerContext = this;
    }
    static void observe(ProgressRecord& p, void* context) {
        auto& self = *static_cast<StageRecorder*>(context);
        const StageNote note{p.stageCode, p.abortAllowed, p.stepName ? p.stepName : "", p.meshIndex, p.total};
        if (self.notes.empty() || !(self.notes.back() == note)) {
            self.notes.push_back(note);
        } else {
            self.notes.back().total = p.total;
        }
        if (p.stageCode == makeTag("SmSm") && p.titleFormat)
            self.reducingTitle = p.titleFormat;
        if (p.stageCode == self.abortStage && p.done > self.abortStageDone)
            self.abortStageDone = p.done;
        if (self.abortAfterRemovals && !self.abortAsked && p.stageCode == self.abortStage &&
            p.done >= self.abortAfterRemovals) {
            self.abortAsked = true;
            p.requestAbort();
        }
    }
};

// Everything a build decided for one mesh: whole record arrays (the heap's
// leftovers in them included), the split pairs and the errors under a limit.
struct Snapshot {
    std::vector<std::uint32_t> order, keys, targets;
    std::vector<std::uint8_t> codes;
    std::vector<double> priorities;
    std::vector<std::uint32_t> pairs;
    std::vector<float> errors;
    float maxError;
    std::uint32_t steps;
};

// Null records give empty snapshots.
std::vector<Snapshot> snapshotRecords(const SimplificationHierarchy& h) {
    std::vector<Snapshot> out;
    for (std::uint32_t i = 0; i < h.records.count(); ++i) {
        Snapshot s{};
        if (const HierarchyRecord* r = h.records[i]) {
            const std::uint32_t n = r->fullVertexCount;
            s.order.assign(r->collapseOrder.data(), r->collapseOrder.data() + n);
            s.keys.assign(r->stepKey.data(), r->stepKey.data() + n);
            s.targets.assign(r->collapseTarget.data(), r->collapseTarget.data() + n);
            s.codes.assign(r->splitCode.data(), r->splitCode.data() + n);
            s.priorities.assign(r->removalError.data(), r->removalError.data() + n);
            for (const IndexPair& p : r->splitPairs)
                s.pairs.insert(s.pairs.end(), {p.first, p.second});
            if (r->errorChannel.bound())
                s.errors.assign(r->errorChannel.as<float>(), r->errorChannel.as<float>() + n);
            s.maxError = r->maxError;
            s.steps = r->stepCount;
        }
        out.push_back(std::move(s));
    }
    return out;
}

void expectSameRecords(const std::vector<Snapshot>& got, const std::vector<Snapshot>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "mesh " << i);
        const Snapshot &a = got[i], &b = want[i];
        EXPECT_EQ(a.steps, b.steps);
        EXPECT_EQ(a.order, b.order);
        EXPECT_EQ(a.keys, b.keys);
        EXPECT_EQ(a.targets, b.targets);
        EXPECT_EQ(a.codes, b.codes);
        EXPECT_EQ(a.pairs, b.pairs);
        // Bit for bit: none is NaN, so equality says it.
        EXPECT_EQ(a.priorities, b.priorities);
        EXPECT_EQ(a.errors, b.errors);
        EXPECT_EQ(a.maxError, b.maxError);
    }
}

// Builds with progress watched by recorder; an abort is requested before the
// build, or once abortStage has published abortAfterRemovals done.
void buildRecorded(MeshEngine& engine, ProgressRecord& progress, StageRecorder& recorder, bool abortBefore,
                   std::uint32_t abortAfterRemovals, Tag abortStage = makeTag("SmSm")) {
    engine.setProgressRecord(&progress);
    progress.reset();
    recorder.attach(progress);
    recorder.abortAfterRemovals = abortAfterRemovals;
    recorder.abortStage = abortStage;
    if (abortBefore)
        progress.requestAbort();
    engine.buildHierarchy();
}

}  // namespace

TEST(HierarchyBuilder, OctahedronBuildsTwoStepsDownToATetrahedronAndBack) {
    for (bool doublePrecision : {false, true}) {
        SCOPED_TRACE(doublePrecision ? "double precision" : "single precision");
        MeshPtr mesh = makeMesh(makeOctahedron(), doublePrecision);
        EnginePtr engine = engineFor({mesh.get()}, doublePrecision);
        MeshGeometryBase& g = mesh->baseGeometry();
        const std::vector<std::uint32_t> original = faceTriples(g);
        engine->buildHierarchy();

        SimplificationHierarchy& h = engine->simplificationHierarchy();
        ASSERT_EQ(h.steps(), 2u);
        EXPECT_EQ(h.step(), 0u);
        EXPECT_EQ(h.fullVertexCount, 6u);
        EXPECT_EQ(h.fullFaceCount, 8u);
        EXPECT_EQ(h.faceCount, 8u);
        ASSERT_EQ(h.records.count(), 1u);
        EXPECT_EQ(h.records[0], recordOf(mesh.get()));
        EXPECT_EQ(h.upToDate[0], 1);
        EXPECT_EQ(faceTriples(g), original) << "the build leaves the mesh as it was";
        const HierarchyRecord& r = *h.records[0];
        EXPECT_EQ(r.stepsApplied, 0u);
        EXPECT_EQ(r.splitPairCursor, 0u);
        EXPECT_EQ(r.vertexCount, 6u);
        EXPECT_EQ(r.heapSize, 0u);

        h.goToStep(2);
        EXPECT_EQ(g.faceCount, 4u);
        EXPECT_EQ(r.vertexCount, 4u);
        EXPECT_EQ(h.vertexCount, 4u);
        EXPECT_EQ(usedVertexCount(g), 4u);
        EXPECT_EQ(borderCornerCount(g), 0u) << "a closed tetrahedron";
        EXPECT_EQ(checkTopology(g), "");

        h.goToStep(0);
        EXPECT_EQ(faceTriples(g), original);
        EXPECT_EQ(checkTopology(g), "");
        closeModel(*engine);
    }
}

TEST(HierarchyBuilder, RemovingAllMeshesLetsGoOfTheHierarchy) {
    // The window closes a model by removing the meshes, then deleting the scene
    // that owns them: nothing of the engine may point into them afterwards.
    MeshPtr mesh = makeMesh(makeOctahedron());
    EnginePtr engine = engineFor({mesh.get()});
    engine->buildHierarchy();
    SimplificationHierarchy& h = engine->simplificationHierarchy();
    ASSERT_EQ(h.steps(), 2u);
    h.goToStep(1);
    engine->removeAllMeshes();
    EXPECT_EQ(h.steps(), 0u);
    EXPECT_EQ(h.step(), 0u);
    EXPECT_EQ(h.fullFaces(), 0u);
    EXPECT_EQ(h.records.count(), 0u);
    EXPECT_EQ(h.geometries.count(), 0u);
    EXPECT_EQ(recordOf(mesh.get()), nullptr);
    mesh.reset();
    engine.reset();
}

TEST(HierarchyBuilder, LockedEmptyAndRecordlessMeshesTakeNoSteps) {
    struct Case {
        const char* name;
        std::vector<TestMesh> shapes;
        std::vector<bool> locked;
        bool staleRecord;  // mesh 0 already carries a '#SmH' record, so none can be made
        std::vector<bool> hasRecord;
        std::uint32_t fullVertices, fullFaces;
    };
    const Case cases[] = {
        {"the only mesh locked", {makeOctahedron()}, {true}, false, {false}, 0, 0},
        {"a locked mesh beside a free one",
         {makeSphere(5, 6), makeOctahedron()},
         {true, false},
         false,
         {false, true},
         6,
         8},
        {"a mesh without faces", {makeLooseVertices()}, {false}, false, {true}, 3, 0},
        {"a mesh whose record cannot be made",
         {makeOctahedron(), makeOctahedron()},
         {false, false},
         true,
         {false, true},
         6,
         8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<MeshPtr> meshes;
        std::vector<Mesh*> list;
        for (const TestMesh& shape : c.shapes) {
            meshes.push_back(makeMesh(shape));
            list.push_back(meshes.back().get());
        }
        EnginePtr engine = engineFor(list);
        std::vector<std::vector<std::uint32_t>> original;
        for (std::uint32_t i = 0; i < list.size(); ++i) {
            original.push_back(faceTriples(list[i]->baseGeometry()));
            if (c.locked[i]) {
                EXPECT_TRUE(engine->simplifyAttributes(i)->setLocked(true));
            }
        }
        MeshRecordRef<HierarchyRecord> stale;
        if (c.staleRecord) {
            ASSERT_TRUE(createHierarchyRecord(list[0]->baseGeometry().meshRecords, stale, kTagHierarchy));
        }
        engine->buildHierarchy();

        SimplificationHierarchy& h = engine->simplificationHierarchy();
        ASSERT_EQ(h.records.count(), list.size());
        std::uint32_t steps = 0;
        for (std::uint32_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(h.records[i] != nullptr, c.hasRecord[i]) << "mesh " << i;
            EXPECT_EQ(faceTriples(list[i]->baseGeometry()), original[i]) << "mesh " << i;
            if (h.records[i])
                steps += h.records[i]->stepCount;
            if (c.locked[i]) {
                EXPECT_EQ(recordOf(list[i]), nullptr);
                EXPECT_FALSE(h.simplifyQueue.contains(i));
            }
        }
        EXPECT_EQ(h.stepCount, steps);
        EXPECT_EQ(h.fullVertexCount, c.fullVertices);
        EXPECT_EQ(h.fullFaceCount, c.fullFaces);
        EXPECT_EQ(h.vertexCount, c.fullVertices);
        EXPECT_EQ(h.faceCount, c.fullFaces);
        if (c.fullFaces == 0) {
            EXPECT_EQ(h.steps(), 0u);
        }
        h.goToStep(h.steps());
        h.goToStep(0);
        closeModel(*engine);
    }
}

TEST(HierarchyBuilder, StagesFollowEachOtherWithAbortAllowedOnlyFromAnalysisToReduction) {
    MeshPtr a = makeMesh(makeOctahedron()), b = makeMesh(makeSphere(6, 8));
    EnginePtr engine = engineFor({a.get(), b.get()});
    ProgressRecord progress;
    engine->setProgressRecord(&progress);
    progress.reset();
    StageRecorder recorder;
    recorder.attach(progress);
    engine->buildHierarchy();

    const Tag a1 = makeTag("SmA1"), a2 = makeTag("SmA2"), sm = makeTag("SmSm"), rh = makeTag("SmRH");
    const char *analyzing = "Analyzing vertices", *reducing = "Reducing vertices",
               *reconstructing = "Reconstructing vertices", *ordering = "Ordering vertices";
    std::vector<StageNote> expected;
    for (std::uint32_t mesh = 1; mesh <= 2; ++mesh) {
        expected.push_back({a1, 0, analyzing, mesh, 0});
        expected.push_back({a1, 1, analyzing, mesh, 0});
        expected.push_back({a2, 1, analyzing, mesh, 0});
        expected.push_back({sm, 0, reducing, mesh, 0});
        expected.push_back({sm, 1, reducing, mesh, 0});
        expected.push_back({rh, 0, reconstructing, mesh, 0});
    }
    expected.push_back({makeTag("SmHB"), 0, ordering, 0, 0});
    expected.push_back({makeTag("SmHR"), 0, ordering, 0, 0});
    EXPECT_EQ(recorder.notes, expected);
    ASSERT_EQ(recorder.notes.size(), expected.size());
    // Totals: vertices - 1 while analysing and reducing, the steps while reconstructing and ordering.
    const SimplificationHierarchy& h = engine->simplificationHierarchy();
    EXPECT_EQ(recorder.notes[1].total, 5u);
    EXPECT_EQ(recorder.notes[4].total, 5u);
    EXPECT_EQ(recorder.notes[5].total, h.records[0]->stepCount);
    EXPECT_EQ(recorder.notes[11].total, h.records[1]->stepCount);
    EXPECT_EQ(recorder.notes[12].total, h.stepCount);
    EXPECT_STREQ(progress.title, "Building hierarchy...");
    EXPECT_EQ(recorder.reducingTitle, "Simplifying mesh %u of %u");
    EXPECT_EQ(progress.aborted, 0);
    engine->setProgressRecord(nullptr);
    closeModel(*engine);
}

TEST(HierarchyBuilder, AbortBeforeOrDuringTheAnalysisOrTheReductionLeavesAnEmptyHierarchyAtFullResolution) {
    struct Case {
        const char* name;
        bool before;
        std::uint32_t abortAfter;
        Tag stage;
    };
    const Case cases[] = {
        {"requested before the build", true, 0, makeTag("SmSm")},
        // The first mesh's vertices are judged in pieces on the threads, and
        // its analysis publishes progress as it takes the pieces in order.
        {"requested while the first mesh's vertices are judged", false, 1024, makeTag("SmA2")},
        {"requested while the first mesh is reduced", false, 1024, makeTag("SmSm")},
    };
    for (const std::uint32_t threads : {1u, 4u}) {
        setJobThreadCount(threads);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << threads << " threads");
            MeshPtr a = makeMesh(makeSphere(60, 64)), b = makeMesh(makeOctahedron());
            EnginePtr engine = engineFor({a.get(), b.get()});
            const std::vector<std::uint32_t> originalA = faceTriples(a->baseGeometry()),
                                             originalB = faceTriples(b->baseGeometry());
            ProgressRecord progress;
            StageRecorder recorder;
            buildRecorded(*engine, progress, recorder, c.before, c.abortAfter, c.stage);

            const SimplificationHierarchy& h = engine->simplificationHierarchy();
            EXPECT_EQ(progress.aborted, 1);
            EXPECT_EQ(h.steps(), 0u);
            EXPECT_EQ(h.fullFaceCount, 0u);
            EXPECT_EQ(h.geometries.count(), 0u);
            EXPECT_FALSE(h.canSimplify());
            EXPECT_EQ(recordOf(a.get()), nullptr);
            EXPECT_EQ(recordOf(b.get()), nullptr);
            EXPECT_EQ(faceTriples(a->baseGeometry()), originalA);
            EXPECT_EQ(faceTriples(b->baseGeometry()), originalB);
            EXPECT_EQ(checkTopology(a->baseGeometry()), "");
            // Each mesh's reconstruction undid what its reduction did before the stop.
            std::vector<std::uint32_t> undone;
            for (const StageNote& n : recorder.notes)
                if (n.code == makeTag("SmRH"))
                    undone.push_back(n.total);
            ASSERT_EQ(undone.size(), 2u);
            if (c.before) {
                EXPECT_EQ(undone[0], 0u);
            } else if (c.stage == makeTag("SmA2")) {
                EXPECT_TRUE(recorder.abortAsked);
                EXPECT_EQ(recorder.abortStageDone, c.abortAfter)
                    << "the analysis stopped where it was asked to";
            } else {
                EXPECT_TRUE(recorder.abortAsked);
                EXPECT_GE(undone[0], 1000u) << "the first mesh stopped during its reduction";
            }
            EXPECT_EQ(undone[1], 0u) << "the mesh after the abort gets no steps";
            EXPECT_EQ(recorder.notes.back().code, makeTag("SmRH")) << "no step ordering after an abort";
            engine->setProgressRecord(nullptr);
            closeModel(*engine);
        }
    }
    setJobThreadCount(0);
}

TEST(HierarchyBuilder, RebuildReturnsToTheFirstLevelWithAtMostThePreviousFaceCount) {
    MeshPtr mesh = makeMesh(makeSphere(30, 40));
    EnginePtr engine = engineFor({mesh.get()});
    SimplificationHierarchy& h = engine->simplificationHierarchy();
    engine->buildHierarchy();
    ASSERT_GT(h.fullFaceCount, 2000u);
    h.goToFaceCount(1000);
    const std::uint32_t previous = h.faceCount;
    EXPECT_LE(previous, 1000u);

    engine->buildHierarchy();
    EXPECT_GT(h.step(), 0u);
    EXPECT_LE(h.faceCount, previous);
    EXPECT_EQ(h.faceCount, mesh->baseGeometry().faceCount);
    h.refine();
    EXPECT_GT(h.faceCount, previous) << "one step less is above the previous face count";
    closeModel(*engine);
}

TEST(HierarchyBuilder, WeightedMeshesTakeTheirStepsByScaledPriority) {
    // Two copies of one shape: the same removals with the same priorities,
    // the second weighted 2, so it competes with a quarter of each priority.
    MeshPtr a = makeMesh(makeSphere(8, 10)), b = makeMesh(makeSphere(8, 10));
    EnginePtr engine = engineFor({a.get(), b.get()});
    ASSERT_TRUE(engine->simplifyAttributes(1)->setWeight(2.0f));
    engine->buildHierarchy();
    SimplificationHierarchy& h = engine->simplificationHierarchy();
    const HierarchyRecord* r[2] = {h.records[0], h.records[1]};
    ASSERT_EQ(r[0]->stepCount, r[1]->stepCount);
    ASSERT_GT(r[0]->stepCount, 20u);
    const std::uint32_t n = r[0]->fullVertexCount;
    auto priority = [&](std::uint32_t m, std::uint32_t k) {
        return r[m]->removalError[r[m]->collapseOrder[n - 1 - k]] * (m ? 0.25 : 1.0);
    };
    for (std::uint32_t k = 0; k < r[0]->stepCount; ++k)
        EXPECT_EQ(r[0]->collapseOrder[n - 1 - k], r[1]->collapseOrder[n - 1 - k]);

    // Walking the keys in order, each goes to the mesh with the larger scaled next priority.
    std::uint32_t next[2] = {0, 0};
    std::uint32_t interleavings = 0, last = 0;
    for (std::uint32_t key = 0; key < h.stepCount; ++key) {
        std::uint32_t m = 0;
        if (next[0] < r[0]->stepCount && r[0]->stepKey[n - 1 - next[0]] == key) {
            m = 0;
        } else {
            ASSERT_LT(next[1], r[1]->stepCount);
            ASSERT_EQ(r[1]->stepKey[n - 1 - next[1]], key) << "keys are dense and follow each mesh's order";
            m = 1;
        }
        const std::uint32_t o = 1 - m;
        if (next[o] < r[o]->stepCount) {
            EXPECT_GE(priority(m, next[m]), priority(o, next[o])) << "key " << key;
        }
        interleavings += key > 0 && m != last;
        last = m;
        ++next[m];
    }
    EXPECT_GT(interleavings, 2u) << "the meshes take turns";
    if (priority(0, 0) > 0) {
        h.goToStep(1);
        EXPECT_EQ(r[0]->currentStep(), 1u);
        EXPECT_EQ(r[1]->currentStep(), 0u);
    }
    closeModel(*engine);
}

TEST(HierarchyBuilder, EveryStepReachedFromAboveOrBelowHasTheSameFaces) {
    // A closed sphere, a grid with its border, a torus, and a sphere whose
    // texture seam makes co-located copies that go and come back together.
    MeshPtr a = makeMesh(makeSphere(6, 9)), b = makeMesh(makeGrid(6, 5)), c = makeMesh(makeTorus(9, 6)),
            d = makeMesh(makeSphere(7, 10));
    addSeamUVs(static_cast<MeshOf<float>*>(d.get())->geometry);
    EnginePtr engine = engineFor({a.get(), b.get(), c.get(), d.get()});
    ASSERT_NE(d->baseGeometry().vertexChannels.find(kTagUVs), nullptr);
    engine->buildHierarchy();
    SimplificationHierarchy& h = engine->simplificationHierarchy();
    const std::uint32_t steps = h.steps();
    ASSERT_GT(steps, 80u);
    Mesh* meshes[] = {a.get(), b.get(), c.get(), d.get()};
    auto faces = [&] {
        std::vector<std::vector<std::uint32_t>> all;
        std::uint32_t total = 0;
        for (Mesh* m : meshes) {
            EXPECT_EQ(checkTopology(m->baseGeometry()), "");
            all.push_back(faceTriples(m->baseGeometry()));
            total += m->baseGeometry().faceCount;
        }
        EXPECT_EQ(h.faceCount, total);
        return all;
    };
    const auto full = faces();
    for (std::uint32_t k = 0; k <= steps; ++k) {
        SCOPED_TRACE(testing::Message() << "step " << k);
        h.goToStep(steps);
        h.goToStep(k);
        const auto fromAbove = faces();
        h.goToStep(0);
        EXPECT_EQ(faces(), full);
        h.goToStep(k);
        EXPECT_EQ(faces(), fromAbove);
    }
    const HierarchyRecord& seam = *h.records[3];
    EXPECT_LT(seam.vertexCount + seam.stepCount, seam.fullVertexCount)
        << "some steps removed seam copies together";
    closeModel(*engine);
}

TEST(HierarchyBuilder, TheFirstJumpsAfterTheBuildReachTheTablesOfPlainSteps) {
    // The reconstruction's splits leave in each step's entry the corners its
    // collapse will note and whether its split may take them, so the first
    // jumps after the build fetch ahead and split as the later ones do. Every
    // level the jumps reach, the first ones included, must have the tables
    // (faces, twins, listed corners) of the same steps applied one at a time
    // without any entries, on a closed sphere, a shuffled torus and a
    // shuffled grid with its border.
    struct Case {
        const char* name;
        TestMesh mesh;
    };
    const Case cases[] = {{"sphere", makeSphere(16, 24)},
                          {"shuffled torus", shuffledFaces(makeTorus(24, 12), 3)},
                          {"shuffled grid", shuffledFaces(makeGrid(20, 16), 5)}};
    auto tables = [](const MeshGeometryBase& g) {
        std::vector<std::uint32_t> all{g.faceCount};
        all.insert(all.end(), g.cornerVertex.data(), g.cornerVertex.data() + g.cornerVertex.count());
        all.insert(all.end(), g.cornerTwin.data(), g.cornerTwin.data() + g.cornerTwin.count());
        all.insert(all.end(), g.vertexCorner.data(), g.vertexCorner.data() + g.vertexCorner.count());
        return all;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshPtr jumping = makeMesh(c.mesh), stepping = makeMesh(c.mesh);
        EnginePtr byJumps = engineFor({jumping.get()}), bySteps = engineFor({stepping.get()});
        byJumps->buildHierarchy();
        bySteps->buildHierarchy();
        SimplificationHierarchy& h = byJumps->simplificationHierarchy();
        HierarchyRecord& jumps = *h.records[0];
        HierarchyRecord& steps = *bySteps->simplificationHierarchy().records[0];
        ASSERT_TRUE(jumps.hasStepEntries());
        ASSERT_EQ(tables(*jumps.geometry), tables(*steps.geometry));
        const auto taken =
            std::count_if(jumps.stepEntries.begin(), jumps.stepEntries.end(),
                          [](const StepEntry& e) { return e.corners.single == SplitCorners::kSingle; });
        EXPECT_GT(taken * 2, std::int64_t(jumps.stepCount)) << "most splits may take their notes at once";
        steps.stepEntries.release();
        const std::uint32_t full = h.fullFaceCount;
        for (const std::uint32_t faces : {full / 100, full, full / 2, full / 100, full / 3, full}) {
            SCOPED_TRACE(testing::Message() << "to " << faces << " faces");
            h.goToFaceCount(faces);
            while (steps.currentStep() < jumps.currentStep())
                steps.applyCollapse();
            while (steps.currentStep() > jumps.currentStep())
                steps.applySplit();
            EXPECT_EQ(tables(*jumps.geometry), tables(*steps.geometry));
        }
        EXPECT_FALSE(steps.hasStepEntries());
        closeModel(*byJumps);
        closeModel(*bySteps);
    }
}

TEST(HierarchyBuilder, TheReductionNotesTheNeighboursEachSplitWouldDecode) {
    // The reconstruction's splits take the neighbours the reduction noted
    // instead of decoding them round t: each note must be what the decode
    // finds on the mesh right after the step's collapse. A closed sphere, a
    // grid whose border gives one-sided and reversed border steps, a torus.
    MeshPtr a = makeMesh(makeSphere(6, 9)), b = makeMesh(makeGrid(7, 6)), c = makeMesh(makeTorus(9, 6));
    EnginePtr engine = engineFor({a.get(), b.get(), c.get()});
    engine->buildHierarchy();
    SimplificationHierarchy& h = engine->simplificationHierarchy();
    std::uint32_t checked = 0, oneSided = 0;
    for (std::uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(testing::Message() << "mesh " << i);
        HierarchyRecord& r = *h.records[i];
        ASSERT_TRUE(r.hasStepEntries());
        EXPECT_EQ(r.notedNeighbours.count(), 0u) << "the notes are let go once the entries hold them";
        const std::vector<StepEntry> noted(r.stepEntries.begin(), r.stepEntries.end());
        for (std::uint32_t k = 0; k < r.stepCount; ++k) {
            r.applyCollapse();
            const StepEntry& e = noted[k];
            if (!e.alone || e.code == 0) {
                EXPECT_EQ(e.a, kNoIndex) << "step " << k;
                continue;
            }
            const IndexPair decoded = r.decodeSplitNeighbors(e.code, e.target);
            EXPECT_EQ(e.a, decoded.first) << "step " << k;
            EXPECT_EQ(e.b, decoded.second) << "step " << k;
            ++checked;
            oneSided += e.b == kNoIndex || e.a == e.b;
        }
        r.goToStep(0);
    }
    EXPECT_GT(checked, 60u);
    EXPECT_GT(oneSided, 0u) << "some steps on the grid's border";
    closeModel(*engine);
}

TEST(HierarchyBuilder, BatchedReevaluationThreadsRingIndexAndMeshesSideBySideGiveTheRecordsOfOneByOne) {
    // Noisy spheres with a texture seam (whose rings write several collapse
    // targets per evaluation; the larger one is analysed in several pieces
    // when threads are given), a grid with its border, a regular torus
    // (whose equal priorities make the heap order depend on every move) and
    // a sphere with a texture copy of its poles per face around them (rings
    // of 90 copies, long enough for the builder to index the rings).
    auto noisySphere = [](std::uint32_t rings, std::uint32_t segments) {
        TestMesh sphere = makeSphere(rings, segments);
        for (std::size_t v = 0; v < sphere.positions.size(); ++v) {
            const double s = 1.0 + 0.03 * std::sin(7.3 * double(v) + 1.1);
            sphere.positions[v] = {sphere.positions[v].x * s, sphere.positions[v].y * s,
                                   sphere.positions[v].z * s};
        }
        return sphere;
    };
    const TestMesh sphere = noisySphere(12, 17), largeSphere = noisySphere(70, 101),
                   poles = noisySphere(5, 90);
    TestMesh grid = makeGrid(9, 7);
    for (std::size_t v = 0; v < grid.positions.size(); ++v)
        grid.positions[v].z = 0.05 * std::sin(3.7 * double(v));
    const TestMesh torus = makeTorus(14, 8);

    // Each build takes fresh meshes: a rebuild starts from the corner order
    // that the last reconstruction left.
    auto build = [&](bool batched, std::uint32_t threads, bool indexed, bool sideBySide, bool walk = true,
                     bool wide = true, bool skipEmpty = true, RingLanes lanes = ringLanesAvailable()) {
        setJobThreadCount(threads);
        MeshPtr meshes[] = {makeMesh(sphere), makeMesh(grid), makeMesh(torus), makeMesh(largeSphere),
                            makeMesh(poles)};
        addSeamUVs(static_cast<MeshOf<float>*>(meshes[0].get())->geometry);
        addSeamUVs(static_cast<MeshOf<float>*>(meshes[3].get())->geometry);
        addSeamUVs(static_cast<MeshOf<float>*>(meshes[4].get())->geometry, true);
        EnginePtr engine = engineFor({meshes[0].get(), meshes[1].get(), meshes[2].get(), meshes[3].get()});
        SimplificationHierarchy& h = engine->simplificationHierarchy();
        for (const MeshPtr& m : meshes)
            EXPECT_TRUE(h.addMesh(&m->baseGeometry(), nullptr));
        h.modelSize = engine->modelSize;
        HierarchyBuilder builder;
        BuilderAccess::tuning(builder).batchReevaluation = batched;
        BuilderAccess::tuning(builder).walkFans = walk;
        BuilderAccess::tuning(builder).wideRings = wide;
        BuilderAccess::tuning(builder).skipEmptyTables = skipEmpty;
        BuilderAccess::tuning(builder).indexLongRings = indexed;
        BuilderAccess::tuning(builder).lanes = lanes;
        BuilderAccess::sideBySideVertices(builder) =
            sideBySide ? 0 : std::numeric_limits<std::uint32_t>::max();
        EXPECT_TRUE(builder.simplifyMeshes<float>(h));
        for (const MeshPtr& m : meshes)
            EXPECT_FALSE(m->baseGeometry().noFurtherFans) << "no mark outlives the build";
        std::vector<Snapshot> out = snapshotRecords(h);
        closeModel(*engine);
        setJobThreadCount(0);
        return out;
    };
    // One by one on one thread, every ring walked, every fan walked by its
    // own evaluation and evaluated face by face (the first evaluations too),
    // the fan lists and '#Dup' rings read also where all are empty: the plain
    // reference.
    const std::vector<Snapshot> oneByOne = build(false, 1, false, false, false, false, false);
    ASSERT_EQ(oneByOne.size(), 5u);
    struct Run {
        bool batched;
        std::uint32_t threads;
        bool indexed;
        bool sideBySide;
        // The neighbours' fans walked side by side ahead of their evaluations.
        bool walk = true;
    };
    // Side by side, every mesh is reduced by a builder of its own, largest
    // first, while the others run: the records and the global keys must not
    // notice.
    for (const Run run :
         {Run{true, 1, true, false}, Run{true, 2, true, false}, Run{true, 8, true, false},
          Run{false, 3, true, false}, Run{true, 1, false, false}, Run{true, 2, true, true},
          Run{true, 8, true, true}, Run{false, 3, true, true}, Run{true, 2, true, false, false}}) {
        const std::vector<Snapshot> batched =
            build(run.batched, run.threads, run.indexed, run.sideBySide, run.walk);
        ASSERT_EQ(batched.size(), 5u);
        SCOPED_TRACE(testing::Message() << (run.batched ? "batched, " : "one by one, ") << run.threads
                                        << " threads, " << (run.indexed ? "ring index" : "ring walks")
                                        << (run.sideBySide ? ", meshes side by side" : "")
                                        << (run.walk ? "" : ", fans walked one by one"));
        for (const Snapshot& a : batched)
            EXPECT_GT(a.steps, 20u);
        expectSameRecords(batched, oneByOne);
    }
    // Where the processor has wider lanes too, the records once more with
    // the rings evaluated in AVX2's pair of registers.
    if (ringLanesAvailable() == RingLanes::Avx512) {
        SCOPED_TRACE("AVX2 lanes");
        const std::vector<Snapshot> narrow = build(true, 8, true, true, true, true, true, RingLanes::Avx2);
        expectSameRecords(narrow, oneByOne);
    }
}

TEST(HierarchyBuilder, CountedRingsTellBorderVerticesWhatTheWalkTells) {
    // Border vertices between two long '#Dup' rings ask whether the rings
    // are joined: answers remembered during the first evaluation and
    // counted during the reduction, the counts following every collapse
    // through the corners it changes. Spheres with a texture copy of each
    // pole per face round it: a vertex next to a pole lies between two
    // copies of it (never joined). Books of pages on one edge, turning
    // either way, each page five faces round a middle vertex, so that
    // preparation gives each page its own copies of the edge's ends: the
    // page's inner vertex lies between a copy of each end (and, once the
    // middle vertex is gone, so do others); loose triangles on the edge,
    // beside every seventh page, beside one or beside none, join the two
    // rings. A book of few pages beside one of many has short rings, whose
    // joins are scanned ring by ring once the long ones are indexed. Each
    // switch off, and the rings walked instead of indexed, must give the
    // same records, on one thread and on several.
    auto noisy = [](std::uint32_t rings, std::uint32_t segments, double amplitude) {
        TestMesh sphere = makeSphere(rings, segments);
        for (std::size_t v = 0; v < sphere.positions.size(); ++v) {
            const double s = 1.0 + amplitude * std::sin(5.7 * double(v) + 0.3);
            sphere.positions[v] = {sphere.positions[v].x * s, sphere.positions[v].y * s, sphere.positions[v].z};
        }
        return sphere;
    };
    auto book = [](std::uint32_t pages, std::uint32_t spineEvery) {
        TestMesh m;
        m.positions = {{0, 0, 0}, {1, 0, 0}};
        auto point = [&](double x, double r, double a) {
            m.positions.push_back({x, r * std::cos(a), r * std::sin(a)});
            return m.vertexCount() - 1;
        };
        for (std::uint32_t j = 0; j < pages; ++j) {
            const double a = 6.283185307179586 * double(j) / double(pages);
            const double r = 1.0 + 0.3 * std::sin(3.1 * double(j));
            const double t = 0.02 * std::sin(1.3 * double(j));
            const std::uint32_t d = point(0.5 + 0.1 * std::cos(1.7 * double(j)), 0.3 * r, a);
            const std::uint32_t c = point(0.5 + 0.1 * std::sin(2.3 * double(j)), 0.7 * r, a + t);
            const std::uint32_t e1 = point(0.1, 1.2 * r, a - t);
            const std::uint32_t e2 = point(0.9, 1.3 * r, a + t);
            const std::uint32_t faces[5][3] = {{0, d, c}, {d, 1, c}, {1, e2, c}, {c, e2, e1}, {0, c, e1}};
            for (const auto& f : faces) {
                if (j % 3 == 1)
                    m.triangles.insert(m.triangles.end(), {f[0], f[2], f[1]});
                else
                    m.triangles.insert(m.triangles.end(), {f[0], f[1], f[2]});
            }
            if (spineEvery && j % spineEvery == 0) {
                const std::uint32_t s = point(0.5, 0.2, a + 0.5);
                m.triangles.insert(m.triangles.end(), {0, 1, s});
            }
        }
        return m;
    };
    // Two meshes in one, the second moved aside: a book of few pages beside
    // one of many, whose long rings have the rings indexed.
    auto beside = [](TestMesh a, const TestMesh& b) {
        const std::uint32_t base = a.vertexCount();
        for (const Vec3d& p : b.positions)
            a.positions.push_back({p.x + 3.0, p.y, p.z});
        for (const std::uint32_t v : b.triangles)
            a.triangles.push_back(v + base);
        return a;
    };
    const TestMesh shapes[] = {noisy(6, 70, 0.03), noisy(5, 90, 0.0), noisy(4, 100, 0.04),
                               book(40, 0),        book(90, 7),       book(60, 59),
                               beside(book(20, 3), book(40, 0)), beside(book(12, 2), book(36, 5))};
    const std::size_t spheres = 3;
    struct Switches {
        bool indexed, counted, fromCorners;
        std::uint32_t threads;
        bool scanned = true;
        bool lonesByRing = true;
        bool shortSides = true;
    };
    auto build = [&](Switches run) {
        setJobThreadCount(run.threads);
        std::vector<MeshPtr> meshes;
        std::vector<Mesh*> raw;
        for (std::size_t i = 0; i < std::size(shapes); ++i) {
            meshes.push_back(makeMesh(shapes[i]));
            if (i < spheres)
                addSeamUVs(static_cast<MeshOf<float>*>(meshes.back().get())->geometry, true);
            raw.push_back(meshes.back().get());
        }
        EnginePtr engine = engineFor(raw);
        SimplificationHierarchy& h = engine->simplificationHierarchy();
        for (const MeshPtr& m : meshes)
            EXPECT_TRUE(h.addMesh(&m->baseGeometry(), nullptr));
        h.modelSize = engine->modelSize;
        HierarchyBuilder builder;
        BuilderAccess::tuning(builder).indexLongRings = run.indexed;
        BuilderAccess::tuning(builder).countedBorderJoins = run.counted;
        BuilderAccess::tuning(builder).recountFromCorners = run.fromCorners;
        BuilderAccess::tuning(builder).scannedShortJoins = run.scanned;
        BuilderAccess::tuning(builder).lonesCountedByRing = run.lonesByRing;
        BuilderAccess::tuning(builder).countedShortSides = run.shortSides;
        EXPECT_TRUE(builder.simplifyMeshes<float>(h));
        std::vector<Snapshot> out = snapshotRecords(h);
        closeModel(*engine);
        setJobThreadCount(0);
        return out;
    };
    const std::vector<Snapshot> walked = build(Switches{false, false, false, 1, false, false, false});
    ASSERT_EQ(walked.size(), std::size(shapes));
    for (std::size_t i = 0; i < walked.size(); ++i)
        EXPECT_GT(walked[i].steps, 30u) << "shape " << i;
    for (const Switches run : {Switches{true, true, true, 1}, Switches{true, true, true, 8},
                               Switches{true, false, true, 1}, Switches{true, true, false, 1},
                               Switches{true, false, false, 2}, Switches{true, true, true, 1, false},
                               Switches{true, true, true, 8, false}, Switches{true, true, true, 1, true, false},
                               Switches{true, true, false, 2, true, false},
                               Switches{true, true, true, 1, true, true, false}}) {
        SCOPED_TRACE(testing::Message() << "joins " << (run.counted ? "counted" : "walked") << ", counts "
                                        << (run.fromCorners ? "from corners" : "from walks") << ", "
                                        << (run.scanned ? "short joins scanned" : "short joins by pairs")
                                        << (run.lonesByRing ? "" : ", lone vertices counted twice")
                                        << (run.shortSides ? "" : ", short sides walked") << ", "
                                        << run.threads << " threads");
        expectSameRecords(build(run), walked);
    }
}

TEST(HierarchyBuilder, MeshesSideBySideTakeTheScaleAndErrorLimitsOfTheMeshAfterMeshBuild) {
    // Model size 0 and an error limit: the first mesh has no vertices and so
    // no scale, the second one's bounding box sets the scale of all that
    // follow; each mesh's weight divides the limit; a locked mesh between.
    TestMesh sphere = makeSphere(18, 25), grid = makeGrid(16, 11);
    for (std::size_t v = 0; v < sphere.positions.size(); ++v)
        sphere.positions[v].x *= 1.0 + 0.02 * std::sin(5.1 * double(v));
    for (std::size_t v = 0; v < grid.positions.size(); ++v)
        grid.positions[v].z = 0.04 * std::sin(2.3 * double(v));
    const TestMesh shapes[] = {TestMesh{}, sphere, grid, makeSphere(6, 8), makeTorus(16, 9)};
    const float weights[] = {1.0f, 1.0f, 2.0f, 1.0f, 0.5f};

    struct Result {
        std::vector<Snapshot> records;
        double scale;
        float limit;
        std::uint32_t steps, fullVertices;
    };
    auto build = [&](std::uint32_t threads, bool sideBySide) {
        setJobThreadCount(threads);
        std::vector<MeshGeometry<float>> meshes(std::size(shapes));
        SimplificationHierarchy h;
        for (std::size_t i = 0; i < meshes.size(); ++i) {
            EXPECT_TRUE(buildGeometry(shapes[i], meshes[i]));
            EXPECT_TRUE(SimplifyAttributes(&meshes[i]).setWeight(weights[i]));
            EXPECT_TRUE(h.addMesh(&meshes[i], nullptr));
        }
        EXPECT_TRUE(SimplifyAttributes(&meshes[3]).setLocked(true));
        h.setErrorLimit(true, 0.05f);
        HierarchyBuilder builder;
        BuilderAccess::sideBySideVertices(builder) =
            sideBySide ? 0 : std::numeric_limits<std::uint32_t>::max();
        EXPECT_TRUE(builder.simplifyMeshes<float>(h));
        Result r{snapshotRecords(h), BuilderAccess::priority(builder).scale(),
                 BuilderAccess::errorLimit(builder), h.stepCount, h.fullVertexCount};
        h.clear();
        setJobThreadCount(0);
        return r;
    };
    const Result oneByOne = build(1, false);
    ASSERT_EQ(oneByOne.records.size(), 5u);
    EXPECT_TRUE(oneByOne.records[3].order.empty()) << "the locked mesh";
    EXPECT_GT(oneByOne.records[1].steps, 50u);
    EXPECT_GT(oneByOne.records[4].steps, 50u);
    EXPECT_FALSE(oneByOne.records[2].errors.empty());
    for (std::uint32_t threads : {2u, 8u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, meshes side by side");
        const Result sideBySide = build(threads, true);
        expectSameRecords(sideBySide.records, oneByOne.records);
        EXPECT_EQ(sideBySide.scale, oneByOne.scale);
        EXPECT_EQ(sideBySide.limit, oneByOne.limit) << "the last mesh's limit, as one by one";
        EXPECT_EQ(sideBySide.steps, oneByOne.steps);
        EXPECT_EQ(sideBySide.fullVertices, oneByOne.fullVertices);
    }
}

TEST(HierarchyBuilder, MeshesSideBySidePublishTheCallersStagesAndAllStopOnAbort) {
    // Enough vertices together to go side by side in the program.
    struct Case {
        const char* name;
        bool before;
        std::uint32_t abortAfterRemovals;  // 0: no abort while reducing
    };
    const Case cases[] = {
        {"a whole build", false, 0},
        {"abort requested before the build", true, 0},
        {"abort requested while the calling thread reduces", false, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setJobThreadCount(4);
        MeshPtr meshes[] = {makeMesh(makeSphere(50, 60)), makeMesh(makeSphere(90, 90)),
                            makeMesh(makeSphere(40, 50)), makeMesh(makeSphere(60, 70))};
        std::vector<Mesh*> list;
        std::vector<std::vector<std::uint32_t>> original;
        std::uint32_t vertices = 0;
        for (const MeshPtr& m : meshes) {
            list.push_back(m.get());
            original.push_back(faceTriples(m->baseGeometry()));
            vertices += m->baseGeometry().vertexCount;
        }
        HierarchyBuilder defaults;
        ASSERT_GE(vertices, BuilderAccess::sideBySideVertices(defaults));
        EnginePtr engine = engineFor(list);
        ProgressRecord progress;
        StageRecorder recorder;
        buildRecorded(*engine, progress, recorder, c.before, c.abortAfterRemovals);
        setJobThreadCount(0);

        const SimplificationHierarchy& h = engine->simplificationHierarchy();
        const bool aborted = c.before || c.abortAfterRemovals;
        EXPECT_EQ(progress.aborted, aborted ? 1 : 0);
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(recordOf(list[i]) != nullptr, !aborted) << "mesh " << i;
            EXPECT_EQ(faceTriples(list[i]->baseGeometry()), original[i]) << "mesh " << i;
            EXPECT_EQ(checkTopology(list[i]->baseGeometry()), "") << "mesh " << i;
        }
        EXPECT_EQ(h.steps() == 0, aborted);

        // The stages of the meshes the calling thread reduced, whole and one
        // mesh after the other, with the title counting the meshes started;
        // the largest mesh is its first.
        const Tag a1 = makeTag("SmA1"), a2 = makeTag("SmA2"), sm = makeTag("SmSm"), rh = makeTag("SmRH");
        const std::vector<Tag> perMesh = {a1, a1, a2, sm, sm, rh};
        const std::size_t meshNotes = recorder.notes.size() - (aborted ? 0 : 2);
        ASSERT_EQ(meshNotes % perMesh.size(), 0u);
        auto checkNotes = [&]() {
            ASSERT_GE(meshNotes, perMesh.size());
            std::uint32_t lastIndex = 0;
            for (std::size_t k = 0; k < meshNotes; ++k) {
                const StageNote& n = recorder.notes[k];
                EXPECT_EQ(n.code, perMesh[k % perMesh.size()]) << "note " << k;
                if (k % perMesh.size() == 0) {
                    EXPECT_GT(n.meshIndex, lastIndex) << "note " << k;
                    EXPECT_LE(n.meshIndex, 4u) << "note " << k;
                    lastIndex = n.meshIndex;
                }
                EXPECT_EQ(n.meshIndex, lastIndex) << "note " << k;
            }
            EXPECT_EQ(recorder.notes[1].total, meshes[1]->baseGeometry().vertexCount - 1);
            if (c.abortAfterRemovals) {
                EXPECT_TRUE(recorder.abortAsked);
                EXPECT_EQ(meshNotes, perMesh.size()) << "no mesh starts after the abort";
                EXPECT_GE(recorder.notes[5].total, 1000u) << "the largest mesh stopped during its reduction";
            }
            if (!aborted) {
                EXPECT_EQ(recorder.notes[meshNotes].code, makeTag("SmHB"));
                EXPECT_EQ(recorder.notes[meshNotes + 1].code, makeTag("SmHR"));
            }
        };
        // Requested before, the abort may stop a helper, and so the build,
        // before the calling thread starts its first mesh.
        if (!c.before || meshNotes != 0)
            checkNotes();
        engine->setProgressRecord(nullptr);
        closeModel(*engine);
    }
}

TEST(HierarchyBuilder, AWorkerOutOfMemoryGivesTheBuildUpWithEveryMeshWhole) {
    // Whichever worker meets the failure, and on whichever mesh: the build
    // is given up as on one thread, and nothing of it stays behind.
    for (const std::uint32_t failing : {0u, 2u}) {
        SCOPED_TRACE(testing::Message() << "mesh " << failing << " runs out of memory");
        setJobThreadCount(3);
        MeshPtr meshes[] = {makeMesh(makeSphere(30, 40)), makeMesh(makeSphere(20, 30)),
                            makeMesh(makeSphere(25, 30))};
        std::vector<std::vector<std::uint32_t>> original;
        for (const MeshPtr& m : meshes)
            original.push_back(faceTriples(m->baseGeometry()));
        EnginePtr engine = engineFor({meshes[0].get(), meshes[1].get(), meshes[2].get()});
        SimplificationHierarchy& h = engine->simplificationHierarchy();
        for (const MeshPtr& m : meshes)
            ASSERT_TRUE(h.addMesh(&m->baseGeometry(), nullptr));
        h.modelSize = engine->modelSize;
        struct Failure {
            std::uint32_t mesh;
            std::atomic<bool> met{false};
        } failure{failing};
        HierarchyBuilder builder;
        BuilderAccess::sideBySideVertices(builder) = 0;
        BuilderAccess::setSideBySideHook(
            builder,
            [](HierarchyBuilder& worker, std::uint32_t mesh, void* context) {
                auto& f = *static_cast<Failure*>(context);
                if (mesh == f.mesh) {
                    // What a scratch array that cannot grow leaves behind.
                    BuilderAccess::outOfMemory(worker) = true;
                    f.met = true;
                }
            },
            &failure);
        EXPECT_FALSE(builder.simplifyMeshes<float>(h));
        setJobThreadCount(0);
        EXPECT_TRUE(failure.met);
        EXPECT_TRUE(BuilderAccess::outOfMemory(builder));
        EXPECT_EQ(h.steps(), 0u);
        EXPECT_EQ(h.fullFaceCount, 0u);
        EXPECT_EQ(h.geometries.count(), 0u);
        for (std::size_t i = 0; i < std::size(meshes); ++i) {
            EXPECT_EQ(recordOf(meshes[i].get()), nullptr) << "mesh " << i;
            EXPECT_EQ(faceTriples(meshes[i]->baseGeometry()), original[i]) << "mesh " << i;
            EXPECT_EQ(checkTopology(meshes[i]->baseGeometry()), "") << "mesh " << i;
        }
        closeModel(*engine);
    }
}

TEST(HierarchyBuilder, LockedFaceSetsKeepTheirVerticesForTheBuildOnly) {
    // A grid whose left half is face set 1, locked.
    const TestMesh grid = makeGrid(6, 6);
    Mesh* raw = Mesh::create(SinglePrecisionMesh);
    MeshPtr mesh(raw);
    MeshGeometry<float>& g = static_cast<MeshOf<float>*>(raw)->geometry;
    ASSERT_TRUE(g.addFaceSets(2));
    for (const Vec3d& p : grid.positions)
        g.positions[g.addVertex()] = {float(p.x), float(p.y), float(p.z)};
    std::set<std::uint32_t> lockedVertices;
    for (std::uint32_t f = 0; f < grid.faceCount(); ++f) {
        const std::uint32_t* t = &grid.triangles[3 * f];
        const bool left = grid.positions[t[0]].x + grid.positions[t[1]].x + grid.positions[t[2]].x < 9.0;
        g.faceSets->currentFaceSet = left ? 1 : 0;
        ASSERT_NE(g.addFace(t[0], t[1], t[2]), kNoIndex);
        if (left)
            lockedVertices.insert(t, t + 3);
    }
    g.regroupFaces();
    raw->bounds.radius = 5.0f;
    EnginePtr engine = engineFor({raw});
    FixedVertexSet* fixed = engine->fixedVertices(0);
    ASSERT_TRUE(fixed->setFaceSetLocked(1, true));
    engine->buildHierarchy();

    SimplificationHierarchy& h = engine->simplificationHierarchy();
    const HierarchyRecord& r = *h.records[0];
    ASSERT_GT(r.stepCount, 5u);
    for (std::uint32_t k = 0; k < r.stepCount; ++k)
        EXPECT_EQ(lockedVertices.count(r.collapseOrder[r.fullVertexCount - 1 - k]), 0u) << "step " << k;
    const std::uint8_t* flags = fixed->flags();
    ASSERT_NE(flags, nullptr);
    for (std::uint32_t v = 0; v < g.vertexCount; ++v)
        EXPECT_EQ(flags[v] & VertexInLockedFaceSet, 0) << "vertex " << v;
    EXPECT_EQ(fixed->fixedVertexCount(), 0u);

    h.goToStep(h.steps());
    // The faces of each set are contiguous at every level.
    const std::uint32_t* setOf = g.faceSets->faceSetIndex.as<std::uint32_t>();
    EXPECT_TRUE(std::is_sorted(setOf, setOf + g.faceCount));
    closeModel(*engine);
}

TEST(HierarchyBuilder, FaceGroupLocksReachEveryCopyOfTheirVertices) {
    MeshGeometry<float> g;
    ASSERT_TRUE(buildGeometry(makeGrid(2, 1), g));
    FixedVertexSet fixed(&g);
    EXPECT_FALSE(HierarchyBuilder::propagateFaceGroupLocks(fixed)) << "no face sets";
    ASSERT_TRUE(g.addFaceSets(2));
    EXPECT_FALSE(HierarchyBuilder::propagateFaceGroupLocks(fixed)) << "no face-set locks";
    EXPECT_EQ(fixed.flags(), nullptr);

    // Faces 0 and 1 (the left quad, vertices 0 1 3 4) in set 1; vertex 5
    // (right edge) shares a '#Dup' ring with vertex 0.
    auto* setOf = g.faceSets->faceSetIndex.as<std::uint32_t>();
    setOf[0] = setOf[1] = 1;
    ASSERT_TRUE(g.vertexChannels.create<std::int32_t>(g.duplicates, kTagDuplicates));
    auto* dup = g.duplicates.as<std::int32_t>();
    dup[0] = 5;
    dup[5] = 0;
    ASSERT_TRUE(fixed.setFaceSetLocked(1, true));
    ASSERT_TRUE(HierarchyBuilder::propagateFaceGroupLocks(fixed));
    const std::uint8_t* flags = fixed.flags();
    ASSERT_NE(flags, nullptr);
    const std::uint8_t expected[] = {4, 4, 0, 4, 4, 4};
    for (std::uint32_t v = 0; v < 6; ++v)
        EXPECT_EQ(flags[v], expected[v]) << "vertex " << v;
    EXPECT_EQ(fixed.record->faceSetLocks.count(), 2u);
}

TEST(HierarchyBuilder, ABuildOutOfMemoryLeavesTheMeshesWhole) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory cannot live under an address-space limit";
#else
    // A child process builds with the allocator exhausted, then again once
    // the memory is back. On the first build the builder's own work arrays
    // cannot be had, and the whole build is discarded; after a build has left
    // their small blocks free for reuse, the mesh's record is what cannot be
    // had, and the mesh takes no part.
    MeshPtr mesh = makeMesh(makeSphere(150, 200));
    EnginePtr engine = engineFor({mesh.get()});
    const std::vector<std::uint32_t> original = faceTriples(mesh->baseGeometry());
    enum Outcome { Discarded = 20, LeftOut = 21 };
    auto buildInChild = [&]() -> int {
        std::vector<Array<std::uint8_t>> large;
        large.reserve(1u << 12);
        const pid_t child = fork();
        if (child < 0)
            return -1;
        if (child == 0) {
            // Under an address-space limit every helper thread's stack counts
            // against the limit, so helpers still parked from one loop would
            // decide which of the build's own allocations fails. The child
            // builds on its own thread.
            setJobThreadCount(1);
            endParkedHelpers();
            if (!decimora_test::limitAddressSpace(48u << 20))
                _exit(10);
            if (!decimora_test::takeBlocks(large, {1u << 20, 1u << 16, 1u << 12}))
                _exit(11);
            SimplificationHierarchy& h = engine->simplificationHierarchy();
            engine->buildHierarchy();
            if (h.steps() != 0 || h.fullFaceCount != 0 || recordOf(mesh.get()) != nullptr)
                _exit(1);
            const int outcome = h.geometries.count() == 0 ? Discarded : LeftOut;
            // The checks themselves need memory.
            for (Array<std::uint8_t>& block : large)
                block.release();
            if (faceTriples(mesh->baseGeometry()) != original || !checkTopology(mesh->baseGeometry()).empty())
                _exit(2);
            engine->buildHierarchy();
            if (h.steps() == 0 || recordOf(mesh.get()) == nullptr)
                _exit(3);
            h.goToStep(h.steps());
            h.goToStep(0);
            if (faceTriples(mesh->baseGeometry()) != original)
                _exit(4);
            _exit(outcome);
        }
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    };
    const char* failures =
        "1: steps or a record without memory; 2: the mesh changed; 3, 4: no build once memory is back";
    const int first = buildInChild();
    if (first == 10 || first == 11)
        GTEST_SKIP() << "could not exhaust the allocator under an address-space limit";
    EXPECT_EQ(first, Discarded) << failures;
    engine->buildHierarchy();
    ASSERT_GT(engine->simplificationHierarchy().steps(), 0u);
    EXPECT_EQ(buildInChild(), LeftOut) << failures;
    closeModel(*engine);
#endif
}

TEST(HierarchyBuilder, ErrorLimitAndScaleOfEachMeshFollowTheHierarchyAndTheMeshSettings) {
    struct Case {
        const char* name;
        bool enabled;
        float limit;
        float weight;  // 0 < weight: a settings record with it; -1: no settings record
        bool on;
        float expected;
    };
    const Case cases[] = {
        {"a weight of 2 halves the limit", true, 1.0f, 2.0f, true, 0.5f},
        {"a mesh without settings takes the limit itself", true, 1.0f, -1.0f, true, 1.0f},
        {"a stored weight of 0 counts as the smallest weight", true, 1.0f, 0.0f, true, 100.0f},
        {"a stored weight above the range counts as the largest", true, 1.0f, 1000.0f, true, 0.01f},
        {"a limit of 0 is off", true, 0.0f, 1.0f, false, 0.0f},
        {"a negative limit is off", true, -2.0f, 1.0f, false, 0.0f},
        {"a disabled limit is off", false, 1.0f, 2.0f, false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first mesh is locked: the scale comes from the second one.
        MeshGeometry<float> locked, free;
        ASSERT_TRUE(buildGeometry(makeGrid(10, 10), locked));
        ASSERT_TRUE(buildGeometry(makeOctahedron(), free));
        ASSERT_TRUE(SimplifyAttributes(&locked).setLocked(true));
        if (c.weight >= 0) {
            // Stored directly: the settings refuse a weight of 0, but a
            // record may hold anything.
            ASSERT_TRUE(SimplifyAttributes(&free).setWeight(1.0f));
            static_cast<SimplifySettings*>(free.meshRecords.find(kTagSimplifySettings))->weight = c.weight;
        }
        SimplificationHierarchy h;
        ASSERT_TRUE(h.addMesh(&locked, nullptr));
        ASSERT_TRUE(h.addMesh(&free, nullptr));
        h.setErrorLimit(c.enabled, c.limit);
        HierarchyBuilder builder;
        EXPECT_TRUE(builder.simplifyMeshes<float>(h));
        EXPECT_EQ(BuilderAccess::errorLimitOn(builder) != 0, c.on);
        EXPECT_EQ(BuilderAccess::errorLimit(builder), c.expected);
        EXPECT_FLOAT_EQ(float(BuilderAccess::priority(builder).scale()), std::sqrt(12.0f))
            << "the octahedron's bounding-box diagonal";
        EXPECT_EQ(h.records[0], nullptr);
        EXPECT_NE(h.records[1], nullptr);
        h.clear();
    }
}
