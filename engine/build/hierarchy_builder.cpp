// The hierarchy build, mesh by mesh: every vertex is judged for removal, the
// mesh is reduced greedily, highest removal priority first, down to its
// coarsest form while every removal is recorded, and then brought back to
// full resolution by undoing the record. After the last mesh the sequences
// are merged into the model-wide step order.
//
// The meshes are independent until that merge, so a model of several meshes
// has them reduced side by side on the job's threads. Everything a mesh's
// reduction reads besides the mesh (the scale, the error limit) is fixed for
// every mesh in list order before any starts, so each record is the one the
// mesh-after-mesh loop would make, on whichever thread it is made. Only the
// calling thread publishes progress: the stages of the mesh it reduces.
//
// The record of collapses that a split undoes is the progressive mesh of
// Hoppe ("Progressive meshes", 1996), built by half-edge collapses.
#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

#include "engine/build/builder_state.h"
#include "engine/corner_collapse.h"
#include "engine/hierarchy_record.h"
#include "engine/simplification_hierarchy.h"
#include "model/corner_walks.h"
#include "model/mesh_marks.h"
#include "model/mesh_tags.h"
#include "runtime/parallel_work.h"
#include "runtime/progress_record.h"

namespace {

const char* const kSimplifyingTitle = "Simplifying mesh %u of %u";
const char* const kAnalyzing = "Analyzing vertices";
const char* const kReducing = "Reducing vertices";
const char* const kReconstructing = "Reconstructing vertices";
const char* const kDoneFormat = "%s: %u of %u done";
constexpr Tag kStageValences = makeTag("SmA1");
constexpr Tag kStageCandidates = makeTag("SmA2");
constexpr Tag kStageReducing = makeTag("SmSm");
constexpr Tag kStageReconstructing = makeTag("SmRH");

// Vertices whose split is likely to need an explicit neighbour pair: a
// position code holds 15 places, and several fans cannot be coded at all.
constexpr std::uint8_t kCodedValence = 15;

const SimplifySettings* settingsOf(const MeshGeometryBase& g) {
    return static_cast<const SimplifySettings*>(g.meshRecords.find(kTagSimplifySettings));
}

void publishMeshLoop(ProgressRecord* progress, std::uint32_t meshes) {
    if (!progress)
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(progress->mutex);
        progress->titleFormat = kSimplifyingTitle;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(progress->mutex);
        progress->meshCount = meshes;
    }
    progress->setMeshIndex(0);
}

// The total of a stage over v vertices: the last index.
std::uint32_t lastIndex(std::uint32_t v) {
    return v ? v - 1 : 0;
}

// What the workers of a side-by-side build share.
struct SideBySide {
    ProgressRecord* progress = nullptr;  // the job's record, or null
    // Raised by a worker that aborted or ran out of memory: no further mesh starts.
    std::atomic<bool> stop{false};
    std::atomic<std::uint32_t> started{0};
    std::atomic<std::uint32_t> running{0};
};

// The observer of a helper's own progress record, called at every counter it
// publishes: the job's abort request and a stop raised by another worker
// reach the helper as an abort request of its own, which its reduction reads
// at the same checks as the caller's.
void relayStop(ProgressRecord& own, void* context) {
    const SideBySide& shared = *static_cast<const SideBySide*>(context);
    if (shared.stop.load(std::memory_order_relaxed) ||
        (shared.progress && shared.progress->isAbortRequested()))
        own.requestAbort();
}

}  // namespace

// A mesh to reduce with what its reduction reads from the build.
struct HierarchyBuilder::MeshPlan {
    std::uint32_t mesh;  // in the hierarchy's lists
    std::uint32_t vertices;
    double scale;  // the scale in force when it is reduced; 0 while unset
    float errorLimit;
    std::uint8_t errorLimitOn;
};

// Reduces the planned meshes on several threads, largest first; results[p]
// receives the record of plan[p] (null when none was made). The caller's
// builder is worker 0.
template <class Real>
void HierarchyBuilder::reduceSideBySide(SimplificationHierarchy& hierarchy, const Array<MeshPlan>& plan,
                                        HierarchyRecord** results) {
    HierarchyBuilder& caller = *this;
    const std::uint32_t count = plan.count();
    Array<std::uint32_t> order;
    if (!order.resize(count)) {
        caller.outOfMemory_ = true;
        return;
    }
    for (std::uint32_t p = 0; p < count; ++p)
        order[p] = p;
    std::sort(order.data(), order.data() + count, [&](std::uint32_t a, std::uint32_t b) {
        return plan[a].vertices != plan[b].vertices ? plan[a].vertices > plan[b].vertices : a < b;
    });

    const std::uint32_t threads = jobThreadCount();
    const std::uint32_t workers = parallelWorkers(count, 1);
    SideBySide shared;
    shared.progress = caller.progress_;
    std::unique_ptr<HierarchyBuilder[]> helpers(new (std::nothrow) HierarchyBuilder[workers - 1]);
    std::unique_ptr<ProgressRecord[]> ownProgress(new (std::nothrow) ProgressRecord[workers - 1]);
    if (!helpers || !ownProgress) {
        caller.outOfMemory_ = true;
        return;
    }
    for (std::uint32_t w = 1; w < workers; ++w) {
        HierarchyBuilder& helper = helpers[w - 1];
        ProgressRecord& own = ownProgress[w - 1];
        own.observer = &relayStop;
        own.observerContext = &shared;
        helper.progress_ = &own;
        if (!caller.prepareWorker(helper)) {
            caller.outOfMemory_ = true;
            return;
        }
    }

    parallelFor(count, 1, [&](std::uint32_t begin, std::uint32_t end, std::uint32_t w) {
        HierarchyBuilder& builder = w == 0 ? caller : helpers[w - 1];
        for (std::uint32_t k = begin; k < end; ++k) {
            if (shared.stop.load(std::memory_order_relaxed))
                return;
            const std::uint32_t p = order[k];
            const MeshPlan& entry = plan[p];
            const std::uint32_t ordinal = shared.started.fetch_add(1) + 1;
            const std::uint32_t running = shared.running.fetch_add(1) + 1;
            // The analysis inside the mesh may use the threads that the
            // meshes running now, or soon, leave over.
            const std::uint32_t left = count - ordinal + 1;
            const std::uint32_t sharing = std::max(running, std::min(workers, left));
            ThreadShare share(std::max(1u, threads / sharing));
            if (w == 0 && caller.progress_)
                caller.progress_->setMeshIndex(ordinal);
            builder.reset();
            builder.priority_.setScale(entry.scale);
            builder.errorLimitOn_ = entry.errorLimitOn;
            builder.errorLimit_ = entry.errorLimit;
            if (caller.sideBySideHook_)
                caller.sideBySideHook_(builder, entry.mesh, caller.sideBySideHookContext_);
            auto* g = static_cast<MeshGeometry<Real>*>(hierarchy.geometries[entry.mesh]);
            results[p] = builder.reduceMesh(*g);
            builder.reset();
            if (builder.outOfMemory_ || (builder.progress_ && builder.progress_->wasAborted()))
                shared.stop.store(true, std::memory_order_relaxed);
            shared.running.fetch_sub(1);
        }
    });

    bool helperAborted = false;
    for (std::uint32_t w = 1; w < workers; ++w) {
        caller.outOfMemory_ = caller.outOfMemory_ || helpers[w - 1].outOfMemory_;
        helperAborted = helperAborted || ownProgress[w - 1].aborted;
    }
    // A helper also stops when another worker ran out of memory; only the
    // user's request makes the build an aborted one.
    if (helperAborted && caller.progress_ && caller.progress_->isAbortRequested())
        caller.progress_->markAborted();
}

bool HierarchyBuilder::propagateFaceGroupLocks(FixedVertexSet& fixed) {
    MeshGeometryBase* g = fixed.geometry;
    if (!g || !g->faceSets)
        return false;
    if (!fixed.record && !g->meshRecords.bind(fixed.record, kTagFixedVertices))
        return false;
    const std::uint32_t sets = g->faceSetCount();
    Array<std::uint8_t>& locks = fixed.record->faceSetLocks;
    // A lock list that cannot grow leaves the sets beyond it unlocked.
    if (locks.count() != sets)
        locks.resize(sets, 0);
    if (!fixed.flagHandle.bound() && !g->vertexChannels.bind(fixed.flagHandle, kTagFixedVertices) &&
        !g->vertexChannels.createDefaulted<std::uint8_t>(fixed.flagHandle, kTagFixedVertices, 0))
        return false;
    std::uint8_t* flags = fixed.flagHandle.as<std::uint8_t>();
    const std::uint32_t* setOf = g->faceSets->faceSetIndex.as<std::uint32_t>();
    const std::uint32_t lockCount = locks.count();
    for (std::uint32_t f = 0; f < g->faceSlotCount; ++f) {
        if (g->isFreeFace(f))
            continue;
        const std::uint32_t s = setOf[f];
        if (s >= lockCount || !locks[s])
            continue;
        for (std::uint32_t k = 0; k < 3; ++k)
            flags[g->cornerVertex[3 * f + k]] |= VertexInLockedFaceSet;
    }
    mergeDuplicateFlags(*g, flags);
    fixed.invalidateList();
    return true;
}

void HierarchyBuilder::reconstructMesh() {
    HierarchyRecord& r = *hierarchyRecord_;
    if (progress_)
        progress_->startStage(kReconstructing, kStageReconstructing, kDoneFormat, r.stepCount);
    // The splits read their steps front to back from the step entries (which
    // the level-of-detail moves use afterwards), and skip the further-fan
    // lists of a mesh that has none: the steps never add fans.
    r.buildStepEntries();
    MeshGeometryBase& g = *r.geometry;
    g.noFurtherFans = !anyFurtherFans(g);
    // The splits append their faces into room reserved once, where each
    // would check and grow the tables and channels: two faces at most per
    // vertex, and no more than the tables hold (they usually still have the
    // capacity of the full mesh). Without the room they grow as they go.
    const std::uint64_t added = 2 * std::uint64_t(r.fullVertexCount - r.vertexCount);
    const std::uint32_t held = std::min(g.cornerVertex.capacity(), g.cornerTwin.capacity()) / 3;
    reserveSplitRoom(g, std::uint32_t(std::min<std::uint64_t>(g.faceSlotCount + added, held)), r.splitRoom);
    while (r.stepsApplied != 0) {
        if (progress_ && (r.stepsApplied & ProgressRecord::StrideMask) == 0)
            progress_->setDone(r.stepCount - r.stepsApplied);
        r.applySplit();
    }
    if (r.splitRoom.faceSlots)
        commitSplitRoom(g, r.splitRoom);
    g.noFurtherFans = false;
}

template <class Real>
HierarchyRecord* HierarchyBuilder::reduceMesh(MeshGeometry<Real>& g) {
    const std::uint32_t n = g.vertexCount;
    g.refreshHandles();
    priority_.setMesh(&g);
    priority_.adoptBoundingBoxScale(g);

    // A mesh whose record cannot be made or sized takes no part, as if locked.
    MeshRecordRef<HierarchyRecord> made;
    if (!createHierarchyRecord(g.meshRecords, made, kTagHierarchy))
        return nullptr;
    if (!initHierarchyRecord(*made, g)) {
        made.unbind();
        g.meshRecords.remove(kTagHierarchy);
        return nullptr;
    }
    HierarchyRecord* r = made.get();
    r->listener = listener_;
    record_.bind(r);
    useRecord(r);

    priority_.bindVertexChannels(g);
    testUV_ = preventUVFoldovers_ && g.vertexChannels.find(kTagUVs);
    testUV2_ = preventUVFoldovers_ && g.vertexChannels.find(kTagUV2s);

    // The error channels; ones that cannot be made count as memory run out.
    if (errorLimitOn_ && !outOfMemory_) {
        const bool made = errorMeter_.bindChannels(g) &&
                          addErrorChannel(g.vertexChannels, r->errorChannel, kTagRemovalErrors, 0.0f) &&
                          (!g.faceSets || r->faceSetError.resize(g.faceSetCount(), 0.0f));
        if (!made)
            outOfMemory_ = true;
    }

    // Face valences: every corner adds one face to its vertex.
    if (progress_) {
        progress_->startStage(kAnalyzing, kStageValences, kDoneFormat, lastIndex(n));
        progress_->allowAbort();
    }
    std::uint8_t* valence = r->splitCode.data();
    for (std::uint32_t v = 0; v < n; ++v)
        valence[v] = 0;
    const std::uint32_t* corner = g.cornerVertex.data();
    for (std::uint32_t f = 0; f < g.faceSlotCount; ++f) {
        if (corner[3 * f] == kNoIndex)
            continue;
        for (std::uint32_t k = 0; k < 3; ++k) {
            std::uint8_t& c = valence[corner[3 * f + k]];
            if (c != 255)
                ++c;
        }
    }
    std::uint32_t uncoded = 0;
    for (std::uint32_t v = 0; v < n; ++v) {
        if (progress_ && (v & ProgressRecord::StrideMask) == 0)
            progress_->setDone(v);
        if (valence[v] > kCodedValence || g.vertexFans[v])
            ++uncoded;
    }
    if (uncoded && !r->splitPairs.reserve(uncoded))
        outOfMemory_ = true;

    if (progress_)
        progress_->restartStage(kStageCandidates);
    bool stop = outOfMemory_;
    if (!stop) {
        // The mesh stands still while every vertex is evaluated.
        priority_.rememberJoins(true);
        analyzeCandidates();
        priority_.rememberJoins(false);
        stop = priority_.memoryShort() || outOfMemory_;
    }

    if (progress_) {
        progress_->startStage(kReducing, kStageReducing, kDoneFormat, lastIndex(n));
        progress_->allowAbort();
    }
    // A collapse adds no fan and no co-located copy: a mesh without further
    // fans or copies keeps none through the reduction, and its steps then
    // read neither the fan lists nor the '#Dup' rings.
    g.noFurtherFans = tuning().skipEmptyTables && !anyFurtherFans(g);
    priority_.setNoCopies(tuning().skipEmptyTables && !anyCopies(g));
    priority_.askReachesOf(&linkCondition_);
    while (r->heapSize != 0 && !stop) {
        const std::uint32_t removed = n - r->heapSize;
        if (progress_ && (removed & ProgressRecord::FineStrideMask) == 0) {
            progress_->setDone(removed);
            if (progress_->isAbortRequested()) {
                progress_->markAborted();
                break;
            }
        }
        stop = collapseCheapest() == RemovalResult::OutOfMemory;
    }
    g.noFurtherFans = false;
    priority_.setNoCopies(false);
    priority_.askReachesOf(nullptr);
    // A vertex judged without the memory to judge it may have been left out,
    // so the sequence is not the one this mesh should get: the build is given up.
    if (priority_.memoryShort())
        outOfMemory_ = true;
    heapClear();
    releaseHeapArrays();
    // The heap compared priorities in the builder's units; the record keeps model units.
    if (priority_.rescaled()) {
        for (std::uint32_t v = 0; v < n; ++v)
            r->removalError[v] = priority_.priorityInModelUnits(r->removalError[v]);
    }

    errorMeter_.removeChannels(g);
    compactFaces(g);
    r->splitPairCursor = r->splitPairs.count();
    reconstructMesh();
    if (g.faceSets)
        g.regroupFaces();
    return r;
}

template <class Real>
bool HierarchyBuilder::simplifyMeshes(SimplificationHierarchy& hierarchy) {
    const std::uint32_t meshes = hierarchy.geometries.count();
    if (meshes == 0)
        return true;
    progress_ = hierarchy.progress;
    listener_ = hierarchy.listener;
    outOfMemory_ = !reserveWorkArrays();
    priority_.setScale(static_cast<double>(hierarchy.modelSize));
    priority_.setFixBoundaries(hierarchy.fixBoundaries());
    preventUVFoldovers_ = hierarchy.preventUVFoldovers();
    preventXYFoldovers_ = hierarchy.preventXYFoldovers();
    const bool limitEnabled = hierarchy.errorLimitEnabled();
    const float hierarchyLimit = hierarchy.errorLimit();
    errorLimitOn_ = limitEnabled && hierarchyLimit > 0.0f;
    errorLimit_ = errorLimitOn_ ? hierarchyLimit : 0.0f;
    publishMeshLoop(progress_, meshes);

    // The meshes to reduce, their error limits and, once the loop below is
    // known to run side by side, the scale each is reduced with: the first
    // mesh with a usable bounding box sets a scale that is still unset, as
    // that loop's reduceMesh does.
    Array<MeshPlan> plan;
    std::uint64_t planVertices = 0;
    bool sideBySide = !outOfMemory_ && parallelWorkers(meshes, 1) > 1 && plan.reserve(meshes);
    for (std::uint32_t i = 0; i < meshes && sideBySide; ++i) {
        auto* g = static_cast<MeshGeometry<Real>*>(hierarchy.geometries[i]);
        const SimplifySettings* settings = settingsOf(*g);
        if (settings && settings->locked)
            continue;
        MeshPlan entry{i, g->vertexCount, 0.0, errorLimit_, errorLimitOn_};
        if (limitEnabled) {
            const float limit = hierarchyLimit / buildWeight(settings);
            entry.errorLimitOn = limit > 0.0f;
            entry.errorLimit = entry.errorLimitOn ? limit : 0.0f;
        }
        plan.append(entry);
        planVertices += g->vertexCount;
    }
    sideBySide = sideBySide && plan.count() >= 2 && planVertices >= sideBySideVertices_;
    if (sideBySide) {
        for (MeshPlan& entry : plan) {
            priority_.adoptBoundingBoxScale(
                *static_cast<MeshGeometry<Real>*>(hierarchy.geometries[entry.mesh]));
            entry.scale = priority_.scale();
        }
        const double plannedScale = priority_.scale();
        Array<HierarchyRecord*> results;
        if (results.resize(plan.count(), nullptr))
            reduceSideBySide<Real>(hierarchy, plan, results.data());
        else
            outOfMemory_ = true;
        for (std::uint32_t p = 0; p < results.count(); ++p) {
            HierarchyRecord* r = results[p];
            if (!r)
                continue;
            const MeshGeometryBase* g = hierarchy.geometries[plan[p].mesh];
            hierarchy.records[plan[p].mesh] = r;
            hierarchy.fullVertexCount += g->vertexCount;
            hierarchy.fullFaceCount += g->faceCount;
            hierarchy.stepCount += r->stepCount;
        }
        // The state the mesh-after-mesh loop leaves: the last mesh's limit and the scale.
        priority_.setScale(plannedScale);
        errorLimitOn_ = plan[plan.count() - 1].errorLimitOn;
        errorLimit_ = plan[plan.count() - 1].errorLimit;
    }

    for (std::uint32_t i = 0; i < meshes && !sideBySide; ++i) {
        if (progress_)
            progress_->setMeshIndex(i + 1);
        auto* g = static_cast<MeshGeometry<Real>*>(hierarchy.geometries[i]);
        const SimplifySettings* settings = settingsOf(*g);
        if (outOfMemory_ || (settings && settings->locked))
            continue;
        if (limitEnabled) {
            const float limit = hierarchyLimit / buildWeight(settings);
            errorLimitOn_ = limit > 0.0f;
            errorLimit_ = errorLimitOn_ ? limit : 0.0f;
        }
        reset();
        HierarchyRecord* r = reduceMesh(*g);
        if (!r)
            continue;
        hierarchy.records[i] = r;
        hierarchy.fullVertexCount += g->vertexCount;
        hierarchy.fullFaceCount += g->faceCount;
        hierarchy.stepCount += r->stepCount;
    }
    reset();

    bool built = !(progress_ && progress_->wasAborted()) && !outOfMemory_;
    if (built) {
        hierarchy.vertexCount = hierarchy.fullVertexCount;
        hierarchy.faceCount = hierarchy.fullFaceCount;
        hierarchy.currentStep = 0;
        built = hierarchy.simplifyQueue.reset(meshes) && hierarchy.refineQueue.reset(meshes) &&
                orderSteps(hierarchy);
        if (built)
            initStepHeaps(hierarchy);
    }
    if (!built)
        hierarchy.clear();
    releaseWorkRecord();
    return built;
}

template bool HierarchyBuilder::simplifyMeshes<float>(SimplificationHierarchy&);
template bool HierarchyBuilder::simplifyMeshes<double>(SimplificationHierarchy&);
template HierarchyRecord* HierarchyBuilder::reduceMesh<float>(MeshGeometry<float>&);
template HierarchyRecord* HierarchyBuilder::reduceMesh<double>(MeshGeometry<double>&);
