// The engine's joins of coincident vertices: the find that counts what a
// join would merge, and the welds with their follow-ups on every mesh.
#include <cmath>
#include <limits>

#include "engine/attribute_join.h"
#include "engine/mesh_engine.h"
#include "engine/vertex_weld.h"

namespace {

constexpr float kWeldNormalAngle = 45.0f;

}  // namespace

// A percentage of a model size that is no finite number names no distance:
// the analysis then joins nothing (rather than everything).
static float joinTolerance(const MeshEngine& engine, bool inPercent, float tolerance) {
    const float t = engine.absoluteTolerance(inPercent, tolerance);
    if (inPercent && !std::isfinite(t))
        return std::numeric_limits<float>::quiet_NaN();
    return t;
}

std::uint32_t MeshEngine::findVerticesToJoin(bool inPercent, float tolerance, float normalAngle) {
    const float t = joinTolerance(*this, inPercent, tolerance);
    std::uint32_t found = 0;
    for (Mesh* m : meshes)
        found += findJoinableIn(m, t, normalAngle);
    return found;
}

std::uint32_t MeshEngine::weldEveryMesh(const JoinAttributeLimits* limits, float tolerance, float normalAngle) {
    beginMeshLoop(kJoinVerticesTitle);
    std::uint32_t merged = 0;
    for (std::uint32_t i = 0; i < meshes.count(); ++i) {
        beginMesh(i);
        merged += weldIn(meshes[i], limits, tolerance, normalAngle);
        MeshGeometryBase& g = meshes[i]->baseGeometry();
        applyJoin(*fixedVertexSets[i]);
        mergeJoinedWeights(g);
        discardJoinAnalysis(g);
        // The weld with attribute limits also joins the raw normals and
        // texture coordinates within those limits.
        if (limits) {
            std::uint32_t normalsJoined, uvsJoined;
            joinMeshAttributes(g, limits->normalAngle, limits->uvTolerance, &normalsJoined, &uvsJoined);
        }
    }
    return merged;
}

std::uint32_t MeshEngine::joinVertices(bool inPercent, float tolerance, float normalAngle) {
    return weldEveryMesh(nullptr, joinTolerance(*this, inPercent, tolerance), normalAngle);
}

std::uint32_t MeshEngine::joinVerticesNormalsAndUVs(bool inPercent, const JoinAttributeLimits* limits,
                                                    float tolerance) {
    const JoinAttributeLimits& split = limits ? *limits : kDefaultJoinAttributeLimits;
    return weldEveryMesh(&split, joinTolerance(*this, inPercent, tolerance), kWeldNormalAngle);
}
