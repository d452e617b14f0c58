// The model-wide step order: every mesh's removal sequence merged into one
// sequence of global keys. At each point the mesh whose next removal has the
// highest priority, scaled down by the square of the mesh's density weight,
// takes the next key: a merge of the sequences through a heap of meshes.

#include "engine/build/builder_state.h"
#include "engine/hierarchy_record.h"
#include "engine/indexed_heap.h"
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

// The meshes still to be numbered, largest priority of their next step first.
// Ties keep the order the strict comparisons give; there is no second key.
struct MeshPriorityHeap {
    Array<std::uint32_t> heap;
    Array<std::uint32_t> position;
    Array<double> key;
    std::uint32_t length = 0;

    bool reset(std::uint32_t n) {
        return heap.resize(n, 0) && position.resize(n, kNoIndex) && key.resize(n, 0.0);
    }
    IndexedHeapView<double> view() { return {heap.data(), position.data(), key.data(), &length}; }
};

// The weighted priority of step k of the record.
double stepPriority(const HierarchyRecord& r, std::uint32_t k, double factor) {
    return r.removalError[r.collapseOrder[r.fullVertexCount - 1 - k]] * factor;
}

}  // namespace

bool HierarchyBuilder::orderSteps(SimplificationHierarchy& hierarchy) {
    const std::uint32_t m = hierarchy.geometries.count();
    Array<double> factor;
    // The next step of each mesh still to be numbered.
    Array<std::uint32_t> next;
    MeshPriorityHeap meshes;
    if (!factor.resize(m, 1.0) || !next.resize(m, 0) || !meshes.reset(m))
        return false;
    for (std::uint32_t i = 0; i < m; ++i) {
        const MeshGeometryBase* g = hierarchy.geometries[i];
        const auto* settings =
            g ? static_cast<const SimplifySettings*>(g->meshRecords.find(kTagSimplifySettings)) : nullptr;
        if (settings) {
            const float w = buildWeight(settings);
            const float w2 = w * w;
            factor[i] = 1.0 / static_cast<double>(w2);
        }
    }
    std::uint32_t total = 0;
    for (std::uint32_t j = 0; j < m; ++j) {
        const HierarchyRecord* r = hierarchy.records[j];
        if (!r || r->stepCount == 0)
            continue;
        next[j] = r->stepsApplied;
        meshes.view().push(j, stepPriority(*r, next[j], factor[j]));
        total += r->stepCount;
    }

    ProgressRecord* progress_ = hierarchy.progress;
    if (progress_) {
        progress_->startOperation(kBuildingTitle, nullptr, 0);
        progress_->startStage(kOrdering, kStageOrdering, kDoneFormat, total);
    }
    // A mesh's next key depends only on the priorities its record stores, so
    // the merge walks the records without applying their steps: the meshes
    // stay at full resolution, and the keys are those of a replay in order.
    std::uint32_t count = 0;
    IndexedHeapView<double> heap = meshes.view();
    while (!heap.isEmpty()) {
        const std::uint32_t j = heap.top();
        HierarchyRecord& r = *hierarchy.records[j];
        if (heap.size() == 1) {
            // The last mesh left (the only one, for a model of one mesh)
            // takes the keys of its remaining steps in their order: there is
            // no other mesh whose priorities they would be compared with.
            for (; next[j] != r.stepCount; ++next[j]) {
                r.stepKey[r.fullVertexCount - 1 - next[j]] = count;
                ++count;
                if (progress_ && (count & ProgressRecord::WideStrideMask) == 0)
                    progress_->setDone(count);
            }
            heap.pop();
            break;
        }
        r.stepKey[r.fullVertexCount - 1 - next[j]] = count;
        if (++next[j] == r.stepCount) {
            heap.pop();
        } else {
            heap.update(j, stepPriority(r, next[j], factor[j]));
        }
        ++count;
        if (progress_ && (count & ProgressRecord::WideStrideMask) == 0)
            progress_->setDone(count);
    }

    if (progress_)
        progress_->restartStage(kStageRestoring);
    std::uint32_t restored = 0;
    for (std::uint32_t i = 0; i < m; ++i) {
        HierarchyRecord* r = hierarchy.records[i];
        if (!r || r->stepCount == 0)
            continue;
        while (r->stepsApplied != 0) {
            r->applySplit();
            ++restored;
            if (progress_ && (restored & ProgressRecord::WideStrideMask) == 0)
                progress_->setDone(restored);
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
