// The lifetime of the hierarchy builder's work state.
#include "engine/build/builder_state.h"

bool HierarchyBuilder::reserveWorkArrays() {
    // All three results are computed before they are combined, so one failure does not skip the
    // others; only ringFaces goes untried when ringVertices fails.
    const bool ring = priority_.reserve();
    const bool list = linkCondition_.reserve();
    const bool removal = removalRing_.ringVertices.reserve(16) && removalRing_.ringFaces.reserve(16);
    return ring && list && removal;
}

// Copies settings only: progress_, the error limit and the record stay the worker's own.
bool HierarchyBuilder::prepareWorker(HierarchyBuilder& worker) const {
    worker.listener_ = listener_;
    worker.priority_.setFixBoundaries(priority_.fixBoundaries());
    worker.preventUVFoldovers_ = preventUVFoldovers_;
    worker.preventXYFoldovers_ = preventXYFoldovers_;
    worker.tuning() = tuning();
    // Written on success too, which clears a flag left by earlier use.
    worker.outOfMemory_ = !worker.reserveWorkArrays();
    return !worker.outOfMemory_;
}

// Keeps heapSlots_ and targetsAndPositions_ allocated, and outOfMemory_ as set, from mesh to mesh.
void HierarchyBuilder::reset() {
    record_.unbind();
    hierarchyRecord_ = nullptr;
    priority_.reset();
    testUV_ = 0;
    testUV2_ = 0;
    linkCondition_.clear();
}

// The destructor calls this too, so it must tolerate running twice.
void HierarchyBuilder::releaseWorkRecord() {
    reset();
    errorMeter_.release();
    priority_.release();
    linkCondition_.release();
    removalRing_.ringVertices.release();
    removalRing_.ringFaces.release();
    pendingMoves_.release();
    targetLog_.release();
    heapSlots_.release();
    targetsAndPositions_.release();
}
