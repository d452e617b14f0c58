// The lifetime of the hierarchy builder's work state.
#include "engine/build/builder_state.h"

bool HierarchyBuilder::reserveWorkArrays() {
    const bool ring = removalPriority.oneRing.reserve(16);
    const bool list = linkCondition.reserve();
    const bool removal = removalRing.ringVertices.reserve(16) && removalRing.ringFaces.reserve(16);
    return ring && list && removal;
}

bool HierarchyBuilder::prepareWorker(HierarchyBuilder& worker) const {
    worker.listener = listener;
    worker.removalPriority.fixBoundaries = removalPriority.fixBoundaries;
    worker.preventUVFoldovers = preventUVFoldovers;
    worker.preventXYFoldovers = preventXYFoldovers;
    worker.tuning() = tuning();
    worker.outOfMemory = !worker.reserveWorkArrays();
    return !worker.outOfMemory;
}

void HierarchyBuilder::reset() {
    record.unbind();
    hierarchyRecord = nullptr;
    removalPriority.valences = nullptr;
    removalPriority.collapseTargets = nullptr;
    removalPriority.fixedFlags.unbind();
    removalPriority.weights.unbind();
    testUV = 0;
    testUV2 = 0;
    removalPriority.memoryShort = false;
    removalPriority.ringIndex.clear();
    linkCondition.clear();
}

void HierarchyBuilder::releaseWorkRecord() {
    reset();
    errorMeter.release();
    removalPriority.oneRing.release();
    linkCondition.release();
    removalPriority.linkNeighbours.release();
    removalRing.ringVertices.release();
    removalRing.ringFaces.release();
    pendingMoves.release();
    removalPriority.fanWalks.release();
    removalPriority.walkedFans.release();
    removalPriority.targetLog.release();
    heapSlots.release();
    targetsAndPositions.release();
    removalPriority.logTargets = false;
    removalPriority.mesh = nullptr;
    removalPriority.floatPositions = nullptr;
    removalPriority.doublePositions = nullptr;
}
