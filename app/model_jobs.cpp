/*
 * Runs the model operations as jobs: each run() takes the document's model lock, calls the engine
 * or the import and export pipeline, and leaves the outcome in the job's own fields. Jobs that
 * work on the engine return with their fields untouched when there is none. The join jobs look up
 * their thresholds in the options when they run, not when they are created.
 */
#include "app/model_jobs.h"

#include <mutex>

#include "app/document.h"
#include "engine/mesh_engine.h"
#include "model/mesh_geometry.h"

namespace {

// How far a vertex may move onto another edge, as a fraction of the edge.
constexpr float kTJunctionTolerance = 0.1f;

// Returns a reference into the document's options, not a copy, so a later change of the options
// shows through it.
const JoinOptions& thresholdsOf(const Document& d) {
    return joinThresholds(d.options, d.usePostImportOptions != 0);
}

// The vertices that faces use, over all meshes: the join leaves the merged
// ones in the tables without corners.
std::uint32_t usedVertexCount(const MeshEngine& engine) {
    // Each comparison adds 0 or 1: a mesh with 8 vertices, 3 of them without a corner, adds 5.
    std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < engine.meshCount(); ++i) {
        const MeshGeometryBase& g = engine.mesh(i)->baseGeometry();
        for (std::uint32_t v = 0; v < g.vertexCount; ++v)
            n += g.vertexCorner[v] != kNoIndex;
    }
    return n;
}

}  // namespace

void TestWatertightnessJob::run() {
    std::lock_guard<std::recursive_mutex> lock(document->modelLock);
    if (document->engine)
        document->engine->testWatertightness(&boundaryEdges, &touchingEdges);
}

// The log keeps a pointer into the document, so the document must outlive the job's use of the
// log.
LoadModelJob::LoadModelJob(Document* document, const WString& path) : DocumentJob(document), path(path) {
    log.initForImport();
    log.progress = &document->progress;
}

void LoadModelJob::run() {
    std::lock_guard<std::recursive_mutex> lock(document->modelLock);
    if (!document->engine)
        return;
    // The root node comes back through the last argument; without an engine it stays null and the
    // outcome stays Failed.
    outcome = importModel(log, path.chars(), document->engineFlags[1], document->doublePrecision,
                          document->scene, *document->engine, &root);
}

void OrderFacesJob::run() {
    std::lock_guard<std::recursive_mutex> lock(document->modelLock);
    if (document->engine)
        result = orderModelFaces(*document->engine, document->options.exportOptions.vCacheForTriStrips);
}

ExportModelJob::ExportModelJob(Document* document, const WString& path) : DocumentJob(document), path(path) {
    log.initForExport();
    log.progress = &document->progress;
}

// The export works from the scene, so there is no engine test here, unlike in the other jobs.
void ExportModelJob::run() {
    std::lock_guard<std::recursive_mutex> lock(document->modelLock);
    result = exportModel(log, document->scene, path.chars());
}

void AnalyzeBoundariesJob::run() {
    std::lock_guard<std::recursive_mutex> lock(document->modelLock);
    if (document->engine)
        document->engine->analyzeBoundaries(&edges, &normalEdges, &uvEdges, &smoothingEdges);
}

// Shared by all jobs of this class: a replaced step stays in force for later builds until it is
// put back.
BuildHierarchyJob::BuildStep BuildHierarchyJob::buildStep = buildModelHierarchy;

void BuildHierarchyJob::run() {
    std::lock_guard<std::recursive_mutex> lock(document->modelLock);
    if (document->engine)
        outcome = buildStep(*document->engine, &document->progress);
}

void JoinVerticesJob::run() {
    std::lock_guard<std::recursive_mutex> lock(document->modelLock);
    if (!document->engine)
        return;
    const JoinOptions& set = thresholdsOf(*document);
    // Copied into the job so that the log line gives the value this join used, even if the options
    // change afterwards.
    threshold = set.joinVerticesThreshold;
    result = std::int32_t(document->engine->joinVertices(true, threshold, joinNormalAngleLimit(set)));
    // Counted after the join and under the same lock, so no other holder of the lock can change
    // the meshes in between.
    resultingVertices = usedVertexCount(*document->engine);
}

// A result still at -1 means that no join ran, which differs from a join that found nothing to do.
void JoinNormalsJob::run() {
    std::lock_guard<std::recursive_mutex> lock(document->modelLock);
    if (document->engine)
        result = std::int32_t(document->engine->joinNormals(thresholdsOf(*document).joinNormalsThreshold));
}

void JoinUVsJob::run() {
    std::lock_guard<std::recursive_mutex> lock(document->modelLock);
    if (document->engine)
        result = std::int32_t(document->engine->joinUVs(thresholdsOf(*document).joinUVsThreshold));
}

void EliminateTJunctionsJob::run() {
    std::lock_guard<std::recursive_mutex> lock(document->modelLock);
    if (document->engine)
        result = std::int32_t(document->engine->eliminateTJunctions(kTJunctionTolerance));
}

void ComputeNormalsJob::run() {
    std::lock_guard<std::recursive_mutex> lock(document->modelLock);
    if (!document->engine)
        return;
    // Face normals are recomputed only if the engine already has them; a model without them does
    // not gain them here.
    if (document->engine->hasFaceNormals())
        document->engine->computeFaceNormals();
    document->engine->computeNormals(true);
    // Set last, so an early return for want of an engine leaves it false.
    done = true;
}
