// The hierarchy build, mesh by mesh: every vertex is judged for removal, the
// mesh is reduced greedily, highest removal priority first, down to its
// coarsest form while every removal is recorded, and then brought back to
// full resolution by undoing the record. After the last mesh the sequences
// are merged into the model-wide step order.
#include "engine/builder_state.h"
#include "engine/corner_collapse.h"
#include "engine/hierarchy_record.h"
#include "engine/simplification_hierarchy.h"
#include "model/mesh_marks.h"
#include "model/mesh_tags.h"
#include "runtime/progress_record.h"

void mergeDuplicateFlags(const MeshGeometryBase& g, std::uint8_t* flags) {
    const ChannelRecord* dupRecord = g.vertexChannels.find(kTagDuplicates);
    if (!dupRecord || !flags)
        return;
    const std::int32_t* dup = static_cast<const std::int32_t*>(dupRecord->data);
    const std::uint32_t n = g.vertexCount;
    for (std::uint32_t v = 0; v < n; ++v) {
        if (dup[v] < 0)
            continue;
        // Each member ORs the whole ring; a broken ring is walked at most n steps.
        std::uint8_t merged = flags[v];
        std::uint32_t steps = 0;
        for (std::int32_t w = dup[v];
             w >= 0 && static_cast<std::uint32_t>(w) != v && static_cast<std::uint32_t>(w) < n && steps < n;
             w = dup[w], ++steps)
            merged |= flags[w];
        flags[v] = merged;
    }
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
