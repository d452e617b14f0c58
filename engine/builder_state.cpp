// Scale, tolerances and the lifetime of the hierarchy builder's work state.
#include "engine/builder_state.h"

#include <cmath>

bool HierarchyBuilder::reserveWorkArrays() {
    const bool ring = oneRing.reserve(16);
    const bool list = neighbours.reserve(16);
    const bool removal = removalRing.ringVertices.reserve(16) && removalRing.ringFaces.reserve(16);
    return ring && list && removal;
}

void HierarchyBuilder::setScale(double s) {
    // An infinite or NaN model size (a double-precision model beyond the range
    // of the single-precision bounds) would make every tolerance infinite and
    // no vertex removable: such a size counts as unset too.
    if (!(s > 0.0) || !std::isfinite(s))
        s = 0.0;
    scale = s;
    if (s == 0.0) {
        // Unset: the first mesh reduced supplies the scale.
        areaTolerance = volumeTolerance = lengthTolerance = volumeScale = 0.0;
        return;
    }
    const double area = 1e-6 * s;
    const double length = 1e-7 * s;
    areaTolerance = area * area;
    volumeTolerance = length * length * length;
    lengthTolerance = volumeTolerance / (s * s);
    volumeScale = 1000.0 / (s * s * s);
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
}

void HierarchyBuilder::releaseWorkRecord() {
    reset();
    faceErrors.unbind();
    vertexErrors.unbind();
    oneRing.release();
    neighbours.release();
    linkNeighbours.release();
    removalRing.ringVertices.release();
    removalRing.ringFaces.release();
    pendingMoves.release();
    targetLog.release();
    logTargets = false;
    mesh = nullptr;
    floatPositions = nullptr;
    doublePositions = nullptr;
}
