// Scale, tolerances and the lifetime of the hierarchy builder's work state.
#include "engine/builder_state.h"

#include <cmath>

namespace {

// Scales read without a change of units.
const double kUnscaledMin = std::ldexp(1.0, -60);
const double kUnscaledMax = std::ldexp(1.0, 60);

}  // namespace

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
    scaleExponent = 0;
    positionScale = 1.0;
    if (s == 0.0) {
        // Unset: the first mesh reduced supplies the scale.
        areaTolerance = volumeTolerance = lengthTolerance = volumeScale = segmentTolerance = 0.0;
        return;
    }
    // Volumes and squared areas of a model far from unit size leave the
    // range of doubles (a scale of 1e150 cubed overflows, 1e-7 x 1e-150
    // cubed underflows), and every priority with them. Such a model is read
    // at a power-of-two scale instead; ordinary models are read as they are.
    if (s < kUnscaledMin || s > kUnscaledMax) {
        scaleExponent = std::ilogb(s);
        positionScale = std::ldexp(1.0, -scaleExponent);
        s = std::ldexp(s, -scaleExponent);
    }
    const double area = 1e-6 * s;
    const double length = 1e-7 * s;
    areaTolerance = area * area;
    volumeTolerance = length * length * length;
    lengthTolerance = volumeTolerance / (s * s);
    volumeScale = 1000.0 / (s * s * s);
    segmentTolerance = 5e-12 * s * s;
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
    ringIndex.clear();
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
    errorFaces.release();
    errorResult.sideA.release();
    errorResult.sideB.release();
    pendingMoves.release();
    targetLog.release();
    logTargets = false;
    mesh = nullptr;
    floatPositions = nullptr;
    doublePositions = nullptr;
}

double scaledDiagonal(double loX, double loY, double loZ, double hiX, double hiY, double hiZ) {
    const double dx = std::fabs(hiX - loX), dy = std::fabs(hiY - loY), dz = std::fabs(hiZ - loZ);
    // An empty geometry leaves the box inverted; that is no size.
    if (!(hiX >= loX) || !(hiY >= loY) || !(hiZ >= loZ))
        return 0.0;
    const double largest = std::fmax(dx, std::fmax(dy, dz));
    if (!(largest > 0.0) || !std::isfinite(largest))
        return largest;
    const double x = dx / largest, y = dy / largest, z = dz / largest;
    return largest * std::sqrt(x * x + y * y + z * z);
}
