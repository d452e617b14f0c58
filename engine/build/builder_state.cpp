// The lifetime of the hierarchy builder's work state.
#include "engine/build/builder_state.h"

bool HierarchyBuilder::reserveWorkArrays() {
    const bool ring = removalPriority.reserve();
    const bool list = linkCondition.reserve();
    const bool removal = removalRing.ringVertices.reserve(16) && removalRing.ringFaces.reserve(16);
    return ring && list && removal;
}

bool HierarchyBuilder::prepareWorker(HierarchyBuilder& worker) const {
    worker.listener = listener;
    worker.removalPriority.setFixBoundaries(removalPriority.fixBoundaries());
    worker.preventUVFoldovers = preventUVFoldovers;
    worker.preventXYFoldovers = preventXYFoldovers;
    worker.tuning() = tuning();
    worker.outOfMemory = !worker.reserveWorkArrays();
    return !worker.outOfMemory;
}

void HierarchyBuilder::reset() {
    record.unbind();
    hierarchyRecord = nullptr;
    removalPriority.reset();
    testUV = 0;
    testUV2 = 0;
    linkCondition.clear();
}

void HierarchyBuilder::releaseWorkRecord() {
    reset();
    errorMeter.release();
    removalPriority.release();
    linkCondition.release();
    removalRing.ringVertices.release();
    removalRing.ringFaces.release();
    pendingMoves.release();
    targetLog.release();
    heapSlots.release();
    targetsAndPositions.release();
}
