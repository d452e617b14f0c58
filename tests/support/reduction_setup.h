// Setting a mesh up for reduction the way the hierarchy builder does, without
// the builder's driver: a fresh '#SmH' record bound to the builder, the face
// valence of every vertex in its split-code byte, the split pairs reserved,
// and every candidate in the heap. Header-only, so that the benchmarks can
// reduce meshes too.
#pragma once

#include <cstdint>

#include "engine/build/builder_state.h"
#include "engine/corner_collapse.h"
#include "engine/hierarchy_record.h"
#include "model/mesh_geometry.h"
#include "model/mesh_tags.h"
#include "support/build_test_access.h"

namespace decimora_test {

// Faces around v over all its fans, saturating at 255.
inline std::uint8_t faceValenceOf(const MeshGeometryBase& g, std::uint32_t v) {
    std::uint32_t count = 0;
    auto walk = [&](std::uint32_t start) {
        g.walkForward(start, [&](std::uint32_t) { return ++count >= 255; });
    };
    if (g.vertexCorner[v] != kNoIndex)
        walk(g.vertexCorner[v]);
    for (const FanNode* node = g.vertexFans[v]; node && count < 255; node = node->next)
        walk(node->corner);
    return static_cast<std::uint8_t>(count < 255 ? count : 255);
}

// Creates and binds the record, fills the valences and reserves the split
// pairs; the heap stays empty. False when the record cannot be made.
template <class Real>
bool prepareReduction(HierarchyBuilder& builder, MeshGeometry<Real>& g, MeshRecordRef<HierarchyRecord>& ref) {
    if (!HierarchyBuilderTestAccess::reserveWorkArrays(builder))
        return false;
    HierarchyBuilderTestAccess::priority(builder).setMesh(&g);
    if (HierarchyBuilderTestAccess::priority(builder).scale() == 0.0)
        HierarchyBuilderTestAccess::priority(builder).adoptBoundingBoxScale(g);
    g.refreshHandles();
    if (!createHierarchyRecord(g.meshRecords, ref, kTagHierarchy) || !initHierarchyRecord(*ref, g))
        return false;
    HierarchyRecord& r = *ref;
    HierarchyBuilderTestAccess::useRecord(builder, &r);
    std::uint32_t uncodable = 0;
    for (std::uint32_t v = 0; v < g.vertexCount; ++v) {
        r.splitCode[v] = faceValenceOf(g, v);
        uncodable += r.splitCode[v] > 15 || g.vertexFans[v];
    }
    return uncodable == 0 || r.splitPairs.reserve(uncodable);
}

// Every vertex with corners that is a candidate enters the heap (a seam ring
// under its smallest member).
inline void fillHeap(HierarchyBuilder& builder) {
    const MeshGeometryBase& g = *HierarchyBuilderTestAccess::priority(builder).mesh();
    for (std::uint32_t v = 0; v < g.vertexCount; ++v) {
        double priority = 0.0;
        if (g.vertexCorner[v] != kNoIndex &&
            HierarchyBuilderTestAccess::priority(builder).evaluateCandidate(v, &priority, nullptr))
            HierarchyBuilderTestAccess::heapPush(builder, v, priority);
    }
}

// After the reduction: the heap emptied, the faces compacted and the record
// at its coarsest level, ready to be split back.
inline void finishReduction(HierarchyBuilder& builder) {
    HierarchyRecord& r = *HierarchyBuilderTestAccess::hierarchyRecord(builder);
    HierarchyBuilderTestAccess::heapClear(builder);
    compactFaces(*r.geometry);
    r.splitPairCursor = r.splitPairs.count();
}

}  // namespace decimora_test
