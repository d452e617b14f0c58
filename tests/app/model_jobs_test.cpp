/*
 * Runs the model jobs on a Document without a window: loading, building the hierarchy, exporting
 * and the joins. Most tests create a job on the stack and give it to runJob(), whose answer tells
 * only whether the worker accepted it; what came of the work is read afterwards from the job's own
 * fields, the scene and the engine. The fixture supplies a small sphere as a file and a document
 * with an engine. The join tests put a recording engine in the document's place for one, so that
 * the thresholds handed over can be compared directly.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "app/document.h"
#include "app/model_jobs.h"
#include "app/progress_wait.h"
#include "engine/mesh_engine.h"
#include "formats/format_registry.h"
#include "model/mesh.h"
#include "model/scene_node.h"
#include "support/memory_exhaustion.h"
#include "support/sphere_obj.h"
#include "support/support.h"

namespace {

using decimora_test::sphereFaceCount;
using decimora_test::writeSphereObj;

WString wide(const std::string& path) {
    WString out;
    WString::fromUtf8(path.c_str(), std::int32_t(path.size()), out);
    return out;
}

// Follows the sibling links, so only direct children count, and a group without a first child
// gives 0.
std::uint32_t childCount(const SceneNode* group) {
    std::uint32_t n = 0;
    for (const SceneNode* c = group->firstChild(); c; c = c->nextSibling())
        ++n;
    return n;
}

// An importer whose file is a bare mesh node, not a group.
class MeshRootImporter final : public FormatHandler {
public:
    const char* name() const override { return "meshroot"; }
    std::uint16_t messageCount() const override { return 1; }
    const char* messageText(std::uint16_t) const override { return "none"; }
    // Ignores the path, so the file named in the test need not exist. It writes no message either,
    // which is why the log must stay empty for this case.
    SceneNode* importFile(const char32_t*, std::uint8_t, std::uint8_t, MessageSink*) override {
        return new MeshNode(Mesh::create(5));
    }
};

class ModelJobs : public ::testing::Test {
protected:
    void SetUp() override {
        dir = decimora_test::makeTempDir();
        ASSERT_FALSE(dir.empty());
        sphere = dir + "/sphere.obj";
        std::FILE* f = std::fopen(sphere.c_str(), "w");
        ASSERT_TRUE(f);
        ASSERT_TRUE(writeSphereObj(f, 8, 12));
        std::fclose(f);
        // Has to be set before createEngine(), which picks the engine by it; a document left as
        // constructed gets the double precision one.
        doc.doublePrecision = 0;
        ASSERT_TRUE(doc.createEngine());
    }
    void TearDown() override {
        // Held while the model is taken apart, because the document's worker shares it. The engine
        // lets go of its meshes before the scene is cleared.
        std::lock_guard<std::recursive_mutex> lock(doc.modelLock);
        doc.engine->removeAllMeshes();
        doc.scene.clear();
        (void)std::system(("rm -rf '" + dir + "'").c_str());
    }
    // True means that the worker took the job, not that the work succeeded: a failed import is
    // accepted too.
    bool run(Job& job) { return runJob(nullptr, &doc, job).accepted; }
    // Stricter than run(): the import must also have succeeded and left a root. The job ends with
    // this call, while the model stays in the document.
    bool load(const std::string& path) {
        LoadModelJob job(&doc, wide(path));
        return run(job) && job.outcome == ImportOutcome::Loaded && job.root;
    }

    std::string dir, sphere;
    Document doc;
};

const std::uint32_t kSphereFaces = std::uint32_t(sphereFaceCount(8, 12));

TEST_F(ModelJobs, LoadFillsTheSceneAndTheEngine) {
    LoadModelJob job(&doc, wide(sphere));
    ASSERT_TRUE(run(job));
    EXPECT_EQ(job.outcome, ImportOutcome::Loaded);
    ASSERT_NE(job.root, nullptr);
    EXPECT_EQ(childCount(doc.scene.models), 1u);
    // The root that the job reports is the node in the scene itself, not a second copy.
    EXPECT_EQ(doc.scene.models->firstChild(), job.root);
    EXPECT_GT(doc.engine->meshCount(), 0u);
    EXPECT_EQ(doc.engine->faceCount(), kSphereFaces);
}

TEST_F(ModelJobs, AFailedOrNonGroupImportChangesNothing) {
    // Static because the registry keeps the pointer after this test has ended.
    static MeshRootImporter meshRoot;
    {
        MessageLog setup;
        setup.initForImport();
    }
    // The registry outlasts the test, so a repeated run in the same process finds the importer
    // there and must not add it again.
    bool registered = false;
    for (FormatHandler* h : FormatRegistry::importers)
        registered = registered || h == &meshRoot;
    if (!registered) {
        ASSERT_TRUE(FormatRegistry::addImporter(&meshRoot));
    }
    const struct {
        std::string file;
        ImportOutcome outcome;
        bool messages;
    } cases[] = {
        {dir + "/model.meshroot", ImportOutcome::NotAGroup, false},
        {dir + "/missing.obj", ImportOutcome::Failed, true},
    };
    for (const auto& c : cases) {
        LoadModelJob job(&doc, wide(c.file));
        ASSERT_TRUE(run(job));
        EXPECT_EQ(job.outcome, c.outcome) << c.file;
        EXPECT_EQ(job.root, nullptr);
        EXPECT_EQ(job.log.isEmpty(), !c.messages) << c.file;
        EXPECT_EQ(childCount(doc.scene.models), 0u);
        EXPECT_TRUE(doc.engine->isEmpty());
    }
}

TEST_F(ModelJobs, BuildGivesStepsAndAnAbortGivesNone) {
    ASSERT_TRUE(load(sphere));
    BuildHierarchyJob build(&doc);
    ASSERT_TRUE(run(build));
    EXPECT_EQ(build.outcome, BuildOutcome::Built);
    EXPECT_GT(doc.engine->simplificationHierarchy().steps(), 0u);

    // The user presses Abort as soon as the reduction allows it.
    std::atomic<int> requests{0};
    doc.progress.observerContext = &requests;
    BuildHierarchyJob again(&doc);
    doc.progress.reset();
    // The lambda captures nothing and reaches the counter through observerContext, which is set
    // before the job is posted.
    doc.progress.observer = [](ProgressRecord& r, void* context) {
        std::lock_guard<std::recursive_mutex> lock(r.mutex);
        // Waits until the job permits an abort, and asks once: after that abortRequested keeps the
        // condition false.
        if (r.abortAllowed && !r.abortRequested) {
            r.abortRequested = 1;
            ++*static_cast<std::atomic<int>*>(context);
        }
    };
    ASSERT_TRUE(doc.worker.post(&again));
    runWithProgress(nullptr, &doc.worker, &doc.progress, 0.3);
    // Removed before the test ends, since the context points to a local variable.
    doc.progress.observer = nullptr;
    EXPECT_GT(requests.load(), 0);
    EXPECT_EQ(again.outcome, BuildOutcome::Aborted);
    EXPECT_EQ(doc.progress.aborted, 1);
    // The first build had left steps, so zero shows that an aborted build does not fall back to
    // the earlier hierarchy.
    EXPECT_EQ(doc.engine->simplificationHierarchy().steps(), 0u);
}

TEST_F(ModelJobs, ABuildOutOfMemoryIsReportedAsSuch) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory cannot live under an address-space limit";
#else
    ASSERT_TRUE(load(sphere));
    std::vector<Array<std::uint8_t>> large;
    // Room for the list is made before memory runs short, so that growing it does not itself fail
    // in the child.
    large.reserve(1u << 12);
    // The limit on memory then holds for the child alone, and the verdict comes back as its exit
    // code.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // No worker thread in the child: the job runs here.
        BuildHierarchyJob build(&doc);
        if (!decimora_test::limitAddressSpace(48u << 20))
            _exit(10);
        // Uses up what is left with blocks of 1 MiB, then 64 KiB, then 4 KiB, so that the small
        // gaps are filled as well.
        if (!decimora_test::takeBlocks(large, {1u << 20, 1u << 16, 1u << 12}))
            _exit(11);
        build.run();
        // _exit() skips the destructors and the test framework's own ending, which belong to the
        // parent. Code 0 is the expected outcome, 10 and 11 mean that the setup failed, and 20 or
        // more names another outcome.
        _exit(build.outcome == BuildOutcome::OutOfMemory ? 0 : 20 + int(build.outcome));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so that is ruled out first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

TEST_F(ModelJobs, ExportWritesWhatReadsBack) {
    ASSERT_TRUE(load(sphere));
    const std::string out = dir + "/out.obj";
    ExportModelJob job(&doc, wide(out));
    ASSERT_TRUE(run(job));
    EXPECT_EQ(job.result, 1);
    {
        std::lock_guard<std::recursive_mutex> lock(doc.modelLock);
        // Empties the document, so the faces counted after the next load come from the written
        // file.
        doc.engine->removeAllMeshes();
        doc.scene.clear();
    }
    ASSERT_TRUE(load(out));
    EXPECT_EQ(doc.engine->faceCount(), kSphereFaces);

    // A folder that does not exist: the job is accepted and runs, and reports the failure through
    // result and its log.
    ExportModelJob bad(&doc, wide(dir + "/no/such/dir/out.obj"));
    ASSERT_TRUE(run(bad));
    EXPECT_EQ(bad.result, 0);
    EXPECT_FALSE(bad.log.isEmpty());
}

// Holds the worker until the test opens the gate.
struct GateJob final : Job {
    // Atomic, since the test sets it while the worker is reading it.
    std::atomic<bool> open{false};
    void run() override {
        while (!open.load())
            usleep(1000);
    }
};

TEST_F(ModelJobs, AJobPostedWhileAnotherRunsIsRefusedAndKeepsItsFailureValues) {
    GateJob gate;
    ASSERT_TRUE(doc.worker.post(&gate));
    JoinVerticesJob join(&doc);
    AnalyzeBoundariesJob boundaries(&doc);
    LoadModelJob load(&doc, wide(sphere));
    // The casts give the list one common type.
    for (Job* job : {static_cast<Job*>(&join), static_cast<Job*>(&boundaries), static_cast<Job*>(&load)}) {
        const JobRun r = runJob(nullptr, &doc, *job);
        EXPECT_FALSE(r.accepted);
        EXPECT_EQ(r.seconds, 0.0);
    }
    // These are the values the jobs were constructed with; as run() was not called, a caller sees
    // failure and not a count of zero.
    EXPECT_EQ(join.result, -1);
    EXPECT_EQ(boundaries.edges, kNoCount);
    EXPECT_EQ(load.root, nullptr);
    gate.open = true;
    // Waits for the worker to finish with the gate, which lives on this stack and must not go
    // before that.
    runWithProgress(nullptr, &doc.worker, &doc.progress, 1.0);
    EXPECT_TRUE(doc.worker.isIdle());
}

// Records what the join jobs hand to the engine.
class RecordingEngine final : public MeshEngine {
public:
    std::uint32_t kind() const override { return 5; }
    std::uint32_t joinVertices(bool inPercent, float tolerance, float angle) override {
        percent = inPercent;
        vertexTolerance = tolerance;
        normalAngle = angle;
        // The four joins return 3, 4, 5 and 6, so each job's result shows which call it came from.
        return 3;
    }
    std::uint32_t joinNormals(float angle) override {
        normalsAngle = angle;
        return 4;
    }
    std::uint32_t joinUVs(float tolerance) override {
        uvTolerance = tolerance;
        return 5;
    }
    std::uint32_t eliminateTJunctions(float tolerance) override {
        tJunctionTolerance = tolerance;
        return 6;
    }
    bool percent = false;
    float vertexTolerance = 0, normalAngle = 0, normalsAngle = 0, uvTolerance = 0, tJunctionTolerance = 0;

protected:
    void convertGeometry(Mesh*, bool) override {}
    void computeFaceNormalsOf(Mesh*) override {}
    void prepareGeometry(Mesh*) override {}
    void computeNormalsOf(Mesh*, bool) override {}
    bool buildSimplificationHierarchy() override { return true; }
};

TEST(JoinJobs, UseTheThresholdSetThatTheDocumentNames) {
    Document doc;
    auto* engine = new RecordingEngine;
    doc.engine = engine;
    // Two sets that differ in every value, so a threshold taken from the wrong one is noticed. The
    // cast below assigns just the join part and leaves the other import options alone.
    doc.options.joining = {0.5f, 20.0f, 40.0f, 0.002f, true};
    static_cast<JoinOptions&>(doc.options.postImport) = {0.25f, 10.0f, 60.0f, 0.004f, false};
    // With the flag set, the post-import set applies. Its last value is false, so the angle handed
    // over is -1 instead of its 10, while the first set, with true, passes its 20 on.
    const struct {
        std::uint8_t postImport;
        float tolerance, angle, normals, uvs;
    } cases[] = {
        {0, 0.5f, 20.0f, 40.0f, 0.002f},
        {1, 0.25f, -1.0f, 60.0f, 0.004f},
    };
    for (const auto& c : cases) {
        doc.usePostImportOptions = c.postImport;
        JoinVerticesJob vertices(&doc);
        JoinNormalsJob normals(&doc);
        JoinUVsJob uvs(&doc);
        EliminateTJunctionsJob tJunctions(&doc);
        for (Job* job : {static_cast<Job*>(&vertices), static_cast<Job*>(&normals), static_cast<Job*>(&uvs),
                         static_cast<Job*>(&tJunctions)})
            ASSERT_TRUE(runJob(nullptr, &doc, *job).accepted);
        EXPECT_TRUE(engine->percent);
        EXPECT_EQ(engine->vertexTolerance, c.tolerance);
        EXPECT_EQ(vertices.threshold, c.tolerance);
        EXPECT_EQ(engine->normalAngle, c.angle);
        EXPECT_EQ(engine->normalsAngle, c.normals);
        EXPECT_EQ(engine->uvTolerance, c.uvs);
        // The same in both cases: this tolerance does not come from either set.
        EXPECT_EQ(engine->tJunctionTolerance, 0.1f);
        EXPECT_EQ(vertices.result, 3);
        EXPECT_EQ(normals.result, 4);
        EXPECT_EQ(uvs.result, 5);
        EXPECT_EQ(tJunctions.result, 6);
    }
}

TEST(JoinJobs, AnEngineWithoutJoinsReportsFailure) {
    Document doc;
    doc.doublePrecision = 0;
    ASSERT_TRUE(doc.createEngine());
    JoinVerticesJob vertices(&doc);
    TestWatertightnessJob watertight(&doc);
    OrderFacesJob order(&doc);
    for (Job* job : {static_cast<Job*>(&vertices), static_cast<Job*>(&watertight), static_cast<Job*>(&order)})
        ASSERT_TRUE(runJob(nullptr, &doc, *job).accepted);
    // The failure value is expected only where the engine does not provide the operation; for one
    // that does, nothing is claimed here.
    if (!doc.engine->provides(MeshEngine::Operation::JoinVertices)) {
        EXPECT_EQ(vertices.result, -1);
    }
    if (!doc.engine->provides(MeshEngine::Operation::TestWatertightness)) {
        EXPECT_EQ(watertight.boundaryEdges, kNoCount);
    }
    EXPECT_EQ(order.result != 0, doc.engine->provides(MeshEngine::Operation::OrderFaces));
}

TEST(DocumentLifetime, EmptyAndLoadedDocumentsGoCleanly) {
    { Document empty; }
    const std::string dir = decimora_test::makeTempDir();
    const std::string path = dir + "/s.obj";
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f && writeSphereObj(f, 4, 6));
    std::fclose(f);
    {
        // The inner block destroys the document with its model still loaded and without the
        // clearing that the fixture does, so the destructor has to manage alone.
        Document doc;
        ASSERT_TRUE(doc.createEngine());
        LoadModelJob job(&doc, wide(path));
        ASSERT_TRUE(runJob(nullptr, &doc, job).accepted);
        ASSERT_NE(job.root, nullptr);
        EXPECT_EQ(doc.engine->kind(), 7u);  // double precision after construction
    }
    (void)std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
