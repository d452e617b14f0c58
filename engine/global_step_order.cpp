// The model-wide step order: every mesh's removal sequence merged into one
// sequence of global keys. At each point the mesh whose next removal has the
// highest priority, scaled down by the square of the mesh's density weight,
// takes the next key, as a merge of sorted lists through a heap of meshes.

#include "engine/builder_state.h"
#include "engine/hierarchy_record.h"
#include "engine/simplification_hierarchy.h"
#include "model/mesh_marks.h"
#include "model/mesh_tags.h"
#include "runtime/progress_record.h"

namespace {

const char* const kBuildingTitle = "Building hierarchy...";
const char* const kOrdering = "Ordering vertices";
const char* const kDoneFormat = "%s: %u of %u done";
constexpr Tag kStageOrdering = makeTag("SmHB");
constexpr Tag kStageRestoring = makeTag("SmHR");

// An indexed binary max-heap of mesh indices keyed by doubles. Ties keep the
// order the strict comparisons give; there is no second key.
struct MeshPriorityHeap {
    Array<std::uint32_t> heap;
    Array<std::uint32_t> position;
    Array<double> key;
    std::uint32_t length = 0;

    bool reset(std::uint32_t n) {
        return heap.resize(n, 0) && position.resize(n, kNoIndex) && key.resize(n, 0.0);
    }
    void place(std::uint32_t slot, std::uint32_t mesh) {
        heap[slot] = mesh;
        position[mesh] = slot;
    }
    void siftUp(std::uint32_t slot) {
        const std::uint32_t mesh = heap[slot];
        while (slot > 0) {
            const std::uint32_t parent = (slot - 1) / 2;
            if (!(key[mesh] > key[heap[parent]]))
                break;
            place(slot, heap[parent]);
            slot = parent;
        }
        place(slot, mesh);
    }
    void siftDown(std::uint32_t slot) {
        const std::uint32_t mesh = heap[slot];
        for (;;) {
            std::uint32_t child = 2 * slot + 1;
            if (child >= length)
                break;
            if (child + 1 < length && key[heap[child + 1]] > key[heap[child]])
                ++child;
            if (!(key[mesh] < key[heap[child]]))
                break;
            place(slot, heap[child]);
            slot = child;
        }
        place(slot, mesh);
    }
    void push(std::uint32_t mesh, double k) {
        key[mesh] = k;
        place(length, mesh);
        siftUp(length++);
    }
    void popRoot() {
        position[heap[0]] = kNoIndex;
        if (--length == 0)
            return;
        place(0, heap[length]);
        siftDown(0);
    }
    void rekey(std::uint32_t mesh, double k) {
        const double old = key[mesh];
        key[mesh] = k;
        if (k < old) {
            siftDown(position[mesh]);
        } else {
            siftUp(position[mesh]);
        }
    }
};

// The weighted priority of the record's next step.
double nextStepKey(const HierarchyRecord& r, double factor) {
    const std::uint32_t v = r.collapseOrder[r.fullVertexCount - 1 - r.stepsApplied];
    return r.removalError[v] * factor;
}

}  // namespace

bool HierarchyBuilder::orderSteps(SimplificationHierarchy& hierarchy) {
    const std::uint32_t m = hierarchy.geometries.count();
    Array<double> factor;
    MeshPriorityHeap heap;
    if (!factor.resize(m, 1.0) || !heap.reset(m))
        return false;
    for (std::uint32_t i = 0; i < m; ++i) {
        const MeshGeometryBase* g = hierarchy.geometries[i];
        const auto* settings =
            g ? static_cast<const SimplifySettings*>(g->meshRecords.find(kTagSimplifySettings)) : nullptr;
        if (settings) {
            const float w2 = settings->weight * settings->weight;
            factor[i] = 1.0 / static_cast<double>(w2);
        }
    }
    std::uint32_t total = 0;
    for (std::uint32_t j = 0; j < m; ++j) {
        const HierarchyRecord* r = hierarchy.records[j];
        if (!r || r->stepCount == 0)
            continue;
        heap.push(j, nextStepKey(*r, factor[j]));
        total += r->stepCount;
    }

    ProgressRecord* progress = hierarchy.progress;
    if (progress) {
        progress->startOperation(kBuildingTitle, nullptr, 0);
        progress->startStage(kOrdering, kStageOrdering, kDoneFormat, total);
    }
    // Replaying the collapses in global order drives every mesh to its
    // coarsest form one step at a time; the splits below bring them back.
    std::uint32_t count = 0;
    while (heap.length != 0) {
        const std::uint32_t j = heap.heap[0];
        HierarchyRecord& r = *hierarchy.records[j];
        r.stepKey[r.fullVertexCount - 1 - r.stepsApplied] = count;
        r.applyCollapse();
        if (!r.canCollapse()) {
            heap.popRoot();
        } else {
            heap.rekey(j, nextStepKey(r, factor[j]));
        }
        ++count;
        if (progress && (count & ProgressRecord::WideStrideMask) == 0)
            progress->setDone(count);
    }

    if (progress)
        progress->restartStage(kStageRestoring);
    std::uint32_t splits = 0;
    for (std::uint32_t i = 0; i < m; ++i) {
        HierarchyRecord* r = hierarchy.records[i];
        if (!r || r->stepCount == 0)
            continue;
        while (r->stepsApplied != 0) {
            r->applySplit();
            ++splits;
            if (progress && (splits & ProgressRecord::WideStrideMask) == 0)
                progress->setDone(splits);
        }
        if (r->geometry->faceSets)
            r->geometry->regroupFaces();
        hierarchy.upToDate[i] = 1;
    }
    return true;
}

void HierarchyBuilder::initStepHeaps(SimplificationHierarchy& hierarchy) {
    hierarchy.simplifyQueue.clear();
    hierarchy.refineQueue.clear();
    for (std::uint32_t i = 0, m = hierarchy.records.count(); i < m; ++i) {
        const HierarchyRecord* r = hierarchy.records[i];
        if (!r || r->stepCount == 0)
            continue;
        const std::uint32_t s = r->stepsApplied, n = r->fullVertexCount;
        if (s != r->stepCount)
            hierarchy.simplifyQueue.insert(i, r->stepKey[n - 1 - s]);
        if (s != 0)
            hierarchy.refineQueue.insert(i, r->stepKey[n - s]);
    }
}
