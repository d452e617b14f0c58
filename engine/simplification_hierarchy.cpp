// Moving every mesh of the model together along the global step order.
#include "engine/simplification_hierarchy.h"

#include <algorithm>

#include "model/mesh_tags.h"
#include "runtime/progress_record.h"

// Keeps a model's level of detail by applying and undoing recorded collapses across its meshes.
// After addMesh and finishBuild, single steps take the mesh at the top of one heap, change it
// through its record and move the step's key to the other heap. Longer moves go through moveTo,
// which drives a sole stepped mesh directly on its record and rebuilds its queue entries
// afterwards. Steps adjust the shared counters and clear the mesh's upToDate flag, and
// refreshChangedMeshes later handles the flagged meshes once per move.
bool MeshStepQueue::reset(std::uint32_t n) {
    length = 0;
    if (!heap.resize(n, 0) || !position.resize(n, kNoIndex) || !key.resize(n, 0))
        return false;
    // contains() looks only at this array, so an index left from earlier use would make put()
    // re-key a mesh that is not in the heap.
    for (std::uint32_t i = 0; i < n; ++i)
        position[i] = kNoIndex;
    return true;
}

void MeshStepQueue::release() {
    heap.release();
    position.release();
    key.release();
    length = 0;
}

SimplificationHierarchy::SimplificationHierarchy() = default;

SimplificationHierarchy::~SimplificationHierarchy() {
    // clear() walks geometries and touches each mesh, so it must run before the arrays go, and the
    // meshes must still be alive here.
    clear();
    geometries.release();
    records.release();
    upToDate.release();
    simplifyQueue.release();
    refineQueue.release();
}

bool SimplificationHierarchy::addMesh(MeshGeometryBase* geometry, HierarchyRecord* record) {
    // Reserving in all three arrays before the first append keeps them the same length when memory
    // runs out: mesh i is entry i in each of them.
    if (!geometries.reserve(geometries.count() + 1) || !records.reserve(records.count() + 1) ||
        !upToDate.reserve(upToDate.count() + 1))
        return false;
    geometries.append(geometry);
    records.append(record);
    upToDate.append(1);
    // The counters cover only meshes with a record. The geometry is not read otherwise, so it may
    // be null when the record is.
    if (record) {
        fullVertexCount += geometry->vertexCount;
        vertexCount += geometry->vertexCount;
        fullFaceCount += geometry->faceCount;
        faceCount += geometry->faceCount;
        stepCount += record->stepCount;
    }
    return true;
}

bool SimplificationHierarchy::finishBuild() {
    const std::uint32_t n = geometries.count();
    if (!simplifyQueue.reset(n) || !refineQueue.reset(n))
        return false;
    // No step has been applied yet, so refineQueue stays empty and each mesh waits with its first
    // step.
    for (std::uint32_t m = 0; m < n; ++m) {
        HierarchyRecord* r = records[m];
        if (r && r->stepCount)
            simplifyQueue.insert(m, r->nextStepKey());
    }
    return true;
}

void SimplificationHierarchy::simplifyStep() {
    if (simplifyQueue.isEmpty())
        return;
    const std::uint32_t m = simplifyQueue.top();
    // Read before the queue is re-keyed below, because this same key files the step in
    // refineQueue. With mesh A holding keys 0 and 2 and mesh B key 1, the steps run A, B, A, and
    // refining undoes them as 2, 1, 0.
    const std::uint32_t k = simplifyQueue.topKey();
    HierarchyRecord* r = records[m];
    const std::uint32_t f0 = r->geometry->faceCount;
    r->applyCollapse();
    upToDate[m] = 0;
    // The unsigned difference wraps when faces are removed, and the addition wraps it back: from
    // 10 to 8 faces it adds 2^32 - 2, which lowers faceCount by 2.
    faceCount += r->geometry->faceCount - f0;
    --vertexCount;
    ++currentStep;
    if (!r->canCollapse()) {
        simplifyQueue.remove(m);
    } else {
        simplifyQueue.setKey(m, r->nextStepKey());
    }
    // The mesh is already queued here if an earlier step of it is applied; put() then replaces
    // that key with the newer one.
    refineQueue.put(m, k);
}

void SimplificationHierarchy::refineStep() {
    if (refineQueue.isEmpty())
        return;
    const std::uint32_t m = refineQueue.top();
    const std::uint32_t k = refineQueue.topKey();
    HierarchyRecord* r = records[m];
    const std::uint32_t f0 = r->geometry->faceCount;
    r->applySplit();
    upToDate[m] = 0;
    faceCount += r->geometry->faceCount - f0;
    ++vertexCount;
    --currentStep;
    // After the split, the last applied step is the one before k, so the mesh either takes that
    // smaller key or leaves the queue.
    if (r->canSplit()) {
        refineQueue.setKey(m, r->lastStepKey());
    } else {
        refineQueue.remove(m);
    }
    simplifyQueue.put(m, k);
}

std::uint32_t SimplificationHierarchy::soleSteppedMesh() const {
    std::uint32_t sole = kNoIndex;
    for (std::uint32_t i = 0, n = records.count(); i < n; ++i) {
        if (!records[i] || records[i]->stepCount == 0)
            continue;
        // A second stepped mesh gives the same answer as none at all: kNoIndex, which sends the
        // move through the queues.
        if (sole != kNoIndex)
            return kNoIndex;
        sole = i;
    }
    return sole;
}

bool SimplificationHierarchy::canSimplifyIn(std::uint32_t sole) const {
    // During a sole mesh's move the queues are stale until settleQueues, so the record itself is
    // asked.
    return sole == kNoIndex ? !simplifyQueue.isEmpty() : records[sole]->canCollapse();
}

bool SimplificationHierarchy::canRefineIn(std::uint32_t sole) const {
    return sole == kNoIndex ? !refineQueue.isEmpty() : records[sole]->canSplit();
}

std::uint32_t SimplificationHierarchy::stepsIn(std::uint32_t sole, bool collapse, std::uint32_t steps,
                                               std::uint32_t faceTarget) {
    if (sole == kNoIndex) {
        // One step per call, because the next one may belong to another mesh; steps and faceTarget
        // are not used. The caller must have checked that the queue is not empty, since 1 is
        // returned regardless.
        collapse ? simplifyStep() : refineStep();
        return 1;
    }
    HierarchyRecord* r = records[sole];
    MeshGeometryBase& g = *r->geometry;
    // The model's face count passes faceTarget when the mesh's passes the
    // target less the other meshes' faces.
    const std::int64_t others = std::int64_t(faceCount) - g.faceCount;
    std::uint32_t done;
    // With 100 faces in the model and 60 in this mesh, others is 40, so a target of 70 becomes a
    // limit of 30 for the mesh. A target of 30 becomes -10, which is why the limit is signed.
    if (collapse) {
        done =
            r->collapseSteps(steps, faceTarget == kNoIndex ? INT64_MIN : std::int64_t(faceTarget) - others);
        vertexCount -= done;
        currentStep += done;
    } else {
        done = r->splitSteps(steps, faceTarget == kNoIndex ? INT64_MAX : std::int64_t(faceTarget) - others);
        vertexCount += done;
        currentStep -= done;
    }
    if (done)
        upToDate[sole] = 0;
    // g refers to the live geometry, so this reads the count after the steps, while others was
    // taken before them.
    faceCount = std::uint32_t(others + g.faceCount);
    return done;
}

void SimplificationHierarchy::settleQueues(std::uint32_t sole) {
    if (sole == kNoIndex)
        return;
    const HierarchyRecord* r = records[sole];
    // Both queues still hold the mesh's keys from before the move. Each entry is re-keyed,
    // inserted or removed to match the record, so that later single steps start from the right
    // place.
    if (r->canCollapse())
        simplifyQueue.put(sole, r->nextStepKey());
    else if (simplifyQueue.contains(sole))
        simplifyQueue.remove(sole);
    if (r->canSplit())
        refineQueue.put(sole, r->lastStepKey());
    else if (refineQueue.contains(sole))
        refineQueue.remove(sole);
}

void SimplificationHierarchy::simplify() {
    simplifyStep();
    refreshChangedMeshes();
}

void SimplificationHierarchy::refine() {
    refineStep();
    refreshChangedMeshes();
}

void SimplificationHierarchy::startStage(const char* name, Tag code, const char* format,
                                         std::uint32_t total) {
    if (progress)
        progress->startStage(name, code, format, total);
}

std::uint32_t SimplificationHierarchy::stepsToPublish(bool collapsing) const {
    const std::uint32_t stride = ProgressRecord::WideStrideMask + 1;
    const std::uint32_t into = currentStep & ProgressRecord::WideStrideMask;
    // The result is never 0, which would stall the move. If the stride were 8, step 13 would give
    // 3 when collapsing (to 16) and 5 when refining (to 8), and step 16 would give 8 either way.
    return collapsing ? stride - into : (into == 0 ? stride : into);
}

void SimplificationHierarchy::publish(std::uint32_t done) {
    if (progress)
        progress->setDone(done);
}

// At 16000 vertices a move of 1000 steps is prepared and one of 999 is not. The product is 64-bit
// so that a large step count cannot wrap. endLongMove must follow in either case.
void SimplificationHierarchy::prepareLongMove(std::uint32_t steps, std::uint32_t sole, bool refining,
                                              std::uint32_t faceTarget) {
    // The passes read a few bytes per vertex and step; a step saves several
    // scattered reads.
    if (std::uint64_t(steps) * 16 < vertexCount)
        return;
    for (std::uint32_t i = 0, n = geometries.count(); i < n; ++i) {
        MeshGeometryBase* g = geometries[i];
        if (!g || !records[i])
            continue;
        records[i]->buildStepEntries();
        g->noFurtherFans = !anyFurtherFans(*g);
        // The faces a simplifying move removes are cut from the tables and
        // channels once, at its end.
        records[i]->cutLater = !refining && channelsShrinkInPlace(*g);
    }
    // The other meshes keep their faces, so the sole mesh ends at most at
    // its full face count (its tables usually still have that capacity), or
    // a step past the face target.
    if (refining && sole != kNoIndex) {
        MeshGeometryBase& g = *geometries[sole];
        const std::uint32_t others = faceCount - g.faceCount;
        // The other meshes have no steps and so stand at full count; what remains is this mesh's
        // own full face count.
        std::uint64_t wanted = std::uint64_t(fullFaceCount) - others;
        // The last split may overshoot the target, hence the margin. With 1000 full faces, 200 in
        // other meshes and a target of 600, the mesh needs 400 plus the margin, or 800 if that is
        // less.
        if (faceTarget != kNoIndex && faceTarget >= faceCount)
            wanted = std::min<std::uint64_t>(
                wanted, std::uint64_t(faceTarget) - others + 2 * HierarchyRecord::kMaxRingMembers);
        reserveSplitRoom(g, std::uint32_t(wanted), records[sole]->splitRoom);
    }
}

void SimplificationHierarchy::endLongMove() {
    for (std::uint32_t i = 0, n = geometries.count(); i < n; ++i) {
        if (geometries[i])
            geometries[i]->noFurtherFans = false;
        // Room and cutLater are set only by a prepared move, so after a short move these tests
        // skip the work.
        if (records[i] && records[i]->splitRoom.faceSlots)
            commitSplitRoom(*geometries[i], records[i]->splitRoom);
        if (records[i] && records[i]->cutLater) {
            cutToFaceCount(*geometries[i]);
            records[i]->cutLater = false;
        }
    }
}

namespace {

const char* const kTitle = "Traversing simplification hierarchy...";
const char* const kRefining = "Performing refinement steps";
const char* const kSimplifying = "Performing simplification steps";

}  // namespace

void SimplificationHierarchy::goToStep(std::uint32_t target) {
    moveTo(MoveGoal{target, false});
}

void SimplificationHierarchy::goToFaceCount(std::uint32_t target) {
    moveTo(MoveGoal{target, true});
}

std::int64_t SimplificationHierarchy::leftToGo(MoveGoal goal, bool refining) const {
    // Widened to signed 64 bits so that an overshoot turns negative: simplifying to 90 faces gives
    // 10 at 100 faces and -1 at 89, which ends the loop in moveTo.
    const std::int64_t at = goal.byFaces ? faceCount : currentStep;
    const std::int64_t to = goal.target;
    // Refining moves the step down and the face count up.
    return (refining != goal.byFaces) ? at - to : to - at;
}

void SimplificationHierarchy::moveTo(MoveGoal goal) {
    // A target out of range leaves everything as it was, before any progress is reported.
    if (goal.target > (goal.byFaces ? fullFaceCount : stepCount))
        return;
    if (progress)
        progress->startOperation(kTitle, nullptr, 0);
    const std::uint32_t start = goal.byFaces ? faceCount : currentStep;
    const std::uint32_t sole = soleSteppedMesh();
    if (start != goal.target) {
        const bool refining = goal.byFaces ? start < goal.target : goal.target < start;
        // Subtracts in the direction the counter moves, as leftToGo does, so the unsigned total
        // cannot wrap.
        const std::uint32_t total = refining != goal.byFaces ? start - goal.target : goal.target - start;
        const char* format = !goal.byFaces ? "%s: %u of %u done"
                             : refining    ? "%s: %u of %u faces added"
                                           : "%s: %u of %u faces removed";
        const Tag code = goal.byFaces ? (refining ? makeTag("SmGF") : makeTag("SmGf"))
                                      : (refining ? makeTag("SmGT") : makeTag("SmGt"));
        startStage(refining ? kRefining : kSimplifying, code, format, total);
        const std::uint32_t faceTarget = goal.byFaces ? goal.target : kNoIndex;
        // A step adds or removes about two faces.
        prepareLongMove(goal.byFaces ? total / 2 : total, refining ? sole : kNoIndex, refining,
                        refining ? faceTarget : kNoIndex);
        // A queue that runs dry before the target (a record out of step with
        // the counters) ends the move rather than spinning.
        for (std::int64_t left; (left = leftToGo(goal, refining)) > 0;) {
            // The counter test keeps currentStep from passing either end, and the second test
            // keeps stepsIn from being asked for a step that is not there.
            if (refining ? currentStep == 0 || !canRefineIn(sole)
                         : currentStep == stepCount || !canSimplifyIn(sole))
                break;
            // Batches for a sole mesh end on these multiples through stepsToPublish, so they do
            // not jump over a publishing point.
            if ((currentStep & ProgressRecord::WideStrideMask) == 0)
                publish(std::uint32_t(total - left));
            std::uint32_t steps = stepsToPublish(!refining);
            // left counts steps only in a move by steps. In a move by faces the limit inside
            // stepsIn, or the loop condition, does the stopping.
            if (!goal.byFaces)
                steps = std::uint32_t(std::min<std::int64_t>(left, steps));
            // With no step applied, left would stay the same and the loop would not end.
            if (!stepsIn(sole, !refining, steps, faceTarget))
                break;
        }
    }
    settleQueues(sole);
    // Reserved room and postponed cuts are settled first, so refreshMesh gets geometry that is no
    // longer in its mid-move state.
    endLongMove();
    refreshChangedMeshes();
}

void SimplificationHierarchy::refreshChangedMeshes() {
    for (std::uint32_t i = 0, n = upToDate.count(); i < n; ++i) {
        if (upToDate[i])
            continue;
        // The flag is set even when there is no refreshMesh to call, so a callback installed later
        // does not hear of earlier changes.
        upToDate[i] = 1;
        if (refreshMesh && geometries[i])
            refreshMesh(*geometries[i], autoUpdateNormals);
    }
}

void SimplificationHierarchy::recomputeNormals() {
    if (!computeNormals)
        return;
    for (std::uint32_t i = 0, n = geometries.count(); i < n; ++i) {
        // Passes true whatever autoUpdateNormals says, as this is an explicit request.
        if (geometries[i] && records[i])
            computeNormals(*geometries[i], true);
    }
}

double SimplificationHierarchy::nextSimplificationError() const {
    // 0.0 can also be a real error, so canSimplify() is what tells an exhausted hierarchy apart.
    if (simplifyQueue.isEmpty())
        return 0.0;
    return records[simplifyQueue.top()]->nextCollapse().error;
}

double SimplificationHierarchy::nextRefinementError() const {
    if (refineQueue.isEmpty())
        return 0.0;
    // The error of the step that refineStep would undo next, not of the one before it.
    return records[refineQueue.top()]->lastCollapse().error;
}

float SimplificationHierarchy::maxError() const {
    // This start value is also the result when no mesh has a record.
    float best = -1e38f;
    for (std::uint32_t i = 0, n = records.count(); i < n; ++i) {
        if (records[i] && records[i]->maxError > best)
            best = records[i]->maxError;
    }
    return best;
}

void SimplificationHierarchy::clear() {
    vertexCount = fullVertexCount = faceCount = fullFaceCount = stepCount = currentStep = 0;
    for (std::uint32_t i = 0, n = geometries.count(); i < n; ++i) {
        // Must come before geometries.clear(), which forgets which meshes carry a hierarchy entry.
        if (geometries[i])
            geometries[i]->meshRecords.remove(kTagHierarchy);
    }
    geometries.clear();
    records.clear();
    upToDate.clear();
    simplifyQueue.clear();
    refineQueue.clear();
}
