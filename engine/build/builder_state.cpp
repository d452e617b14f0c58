// The lifetime of the hierarchy builder's work state.
#include "engine/build/builder_state.h"

bool HierarchyBuilder::reserveWorkArrays() {
    const bool ring = oneRing.reserve(16);
    const bool list = linkCondition.reserve();
    const bool removal = removalRing.ringVertices.reserve(16) && removalRing.ringFaces.reserve(16);
    return ring && list && removal;
}

bool HierarchyBuilder::prepareWorker(HierarchyBuilder& worker) const {
    worker.listener = listener;
    worker.fixBoundaries = fixBoundaries;
    worker.preventUVFoldovers = preventUVFoldovers;
    worker.preventXYFoldovers = preventXYFoldovers;
    worker.batchReevaluation = batchReevaluation;
    worker.skipEmptyTables = skipEmptyTables;
    worker.walkFans = walkFans;
    worker.wideRings = wideRings;
    worker.indexLongRings = indexLongRings;
    worker.outOfMemory = !worker.reserveWorkArrays();
    return !worker.outOfMemory;
}

void HierarchyBuilder::reset() {
    record.unbind();
    hierarchyRecord = nullptr;
    valences = nullptr;
    collapseTargets = nullptr;
    fixedFlags.unbind();
    weights.unbind();
    testUV = 0;
    testUV2 = 0;
    memoryShort = false;
    ringIndex.clear();
    linkCondition.clear();
}

void HierarchyBuilder::releaseWorkRecord() {
    reset();
    errorMeter.release();
    oneRing.release();
    linkCondition.release();
    linkNeighbours.release();
    removalRing.ringVertices.release();
    removalRing.ringFaces.release();
    pendingMoves.release();
    fanWalks.release();
    walkedFans.release();
    targetLog.release();
    heapSlots.release();
    targetsAndPositions.release();
    logTargets = false;
    mesh = nullptr;
    floatPositions = nullptr;
    doublePositions = nullptr;
}
