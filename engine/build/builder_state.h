// The work state of one hierarchy build. The builder holds its parts: the
// removal priority (the mesh being reduced in the builder's units, see
// removal_priority.h), the link condition (link_condition.h) and the removal
// error meter (removal_error.h); beside them it keeps weak handles on the
// record being filled, the options and error limit in force, the candidate
// heap and the scratch of the reduction step. The state lives for one build
// and is reused from mesh to mesh. The reduction step is in
// reduction_step.cpp, the first evaluation of every vertex in
// candidate_analysis.cpp, the driver and the model-wide step order in
// hierarchy_builder.cpp and global_step_order.cpp.
#pragma once

#include <cmath>
#include <cstdint>

#include "engine/build/build_tuning.h"
#include "engine/build/candidate_heap.h"
#include "engine/build/link_condition.h"
#include "engine/build/removal_error.h"
#include "engine/build/removal_priority.h"
#include "engine/build/removal_ring.h"
#include "model/channel_registry.h"
#include "model/fan_index.h"
#include "model/mesh_geometry.h"
#include "model/mesh_record.h"
#include "model/vector_types.h"
#include "runtime/array.h"

struct ProgressRecord;
class EngineListener;
class FixedVertexSet;
class HierarchyRecord;
class SimplificationHierarchy;

// What one reduction step did.
enum class RemovalResult : std::uint8_t {
    Removed,
    Refused,
    OutOfMemory,
};

// The plane in which a removal must not fold a triangle over.
enum class FoldoverPlane {
    PositionXY,  // the x and y of the positions
    UV,          // the '#UV' coordinates
    UV2,         // the '#UV2' coordinates
};

class HierarchyBuilder {
public:
    HierarchyBuilder() = default;
    // A builder that runs its builds with tuning's switches and lanes.
    explicit HierarchyBuilder(const BuildTuning& tuning) { priority_.tuning() = tuning; }
    ~HierarchyBuilder() { releaseWorkRecord(); }
    HierarchyBuilder(const HierarchyBuilder&) = delete;
    HierarchyBuilder& operator=(const HierarchyBuilder&) = delete;

    // Build driver and global step order (see hierarchy_builder.cpp).
    // Builds the removal sequence of every mesh listed in hierarchy (a null
    // record per mesh), then orders all steps model-wide and queues them.
    // False when the hierarchy was left empty: the build was aborted or
    // memory ran out; every mesh is at full resolution either way.
    template <class Real>
    bool simplifyMeshes(SimplificationHierarchy& hierarchy);
    // One mesh's removal sequence into a new '#SmH' record, the mesh brought
    // back to full resolution; the record, or null when none could be made.
    template <class Real>
    HierarchyRecord* reduceMesh(MeshGeometry<Real>& geometry);
    // Undoes every collapse of the current record.
    void reconstructMesh();
    // Sets the locked-face-set bit on every vertex of a locked face set (and
    // on its co-located copies); false when the mesh has no face sets or no
    // face-set locks.
    static bool propagateFaceGroupLocks(FixedVertexSet& fixed);
    // Numbers every step of every record with its global key; the meshes end
    // at step 0. False, with nothing changed, when the work arrays cannot grow.
    bool orderSteps(SimplificationHierarchy& hierarchy);
    // Queues every mesh with steps by its records' current steps.
    static void initStepHeaps(SimplificationHierarchy& hierarchy);

    // Between meshes: releases the record, fixed-flag and weight handles and
    // clears the fold-over tests of the last mesh.
    void reset();
    // At the end of a build: gives back every work array and every handle.
    void releaseWorkRecord();

    // The priority's own queries under the builder's name.
    bool evaluateCandidate(std::uint32_t v, double* priority, std::uint32_t* representative) {
        return priority_.evaluateCandidate(v, priority, representative);
    }
    bool analyzeOneRing(std::uint32_t v, double* priority, BorderTargets* border) {
        return priority_.analyzeOneRing(v, priority, border);
    }
    static bool testLinkCondition(const MeshGeometryBase& geometry, std::uint32_t a,
                                  Array<std::uint32_t>& list, bool* memoryShort = nullptr) {
        return RemovalPriority::testLinkCondition(geometry, a, list, memoryShort);
    }

    // Vertex removal (see reduction_step.cpp).
    // One reduction step: takes the heap's root and removes it with its
    // co-located copies when that keeps the mesh valid, records the step and
    // re-evaluates the neighbours. Refused: the vertex is not removed (it has
    // left the heap and returns when a neighbour's removal re-evaluates it);
    // also for an empty heap. OutOfMemory: scratch memory ran out (the
    // priority's memoryShort is set) and the reduction cannot go on as it
    // should; the step may have been made.
    RemovalResult collapseCheapest();
    // Fills the removal ring for v and its co-located copies; false when the
    // copies are too many, a member has no single fan or its target is not a
    // neighbour.
    bool gatherRemovalRing(std::uint32_t v);
    // The link condition of collapsing removed onto target through corner,
    // across co-located copies of the vertices involved.
    bool validateCollapse(std::uint32_t removed, std::uint32_t target, std::uint32_t corner);
    // False when the removal folds a triangle over in the chosen plane.
    bool testFoldover(FoldoverPlane plane);
    // Face valences after removed was collapsed onto target; left and right
    // are the apexes of the removed faces (right kNoIndex when there was one).
    void updateValences(std::uint32_t removed, std::uint32_t target, std::uint32_t left, std::uint32_t right);
    // The split code that finds first and second (kNoIndex: none) around
    // target as it is now; 0 when the positions do not fit a code.
    static std::uint8_t ringPositionCode(HierarchyRecord& record, std::uint32_t target, std::uint32_t first,
                                         std::uint32_t second);

    // Removal error under an error limit (see removal_error.cpp).
    // The error, in model units, of removing every member of the removal
    // ring, which is gathered and not yet collapsed; kRefusedError when the
    // removal folds a face, ruins a face's shape or grows the area too much.
    float removalError();
    // After the members were collapsed: the error reached goes to '#Err' and
    // the record, and the removed faces' error volume to the faces that
    // replace them.
    void distributeFaceErrors();
    static constexpr float kRefusedError = RemovalErrorMeter::kRefusedError;

private:
    friend struct HierarchyBuilderTestAccess;
    struct MeshPlan;

    // Reserves the scratch arrays for their usual sizes; false when memory runs out.
    bool reserveWorkArrays();
    // Makes r the record being filled: the heap keeps its keys in r, r's split
    // codes hold the face valences, and the collapse targets the priority
    // writes (starting from r's) are kept beside the heap positions in
    // targetsAndPositions_ until heapClear copies them to r. Null clears all
    // three.
    void useRecord(HierarchyRecord* r);
    // The candidate heap (see candidate_heap.h): a max-heap of vertices keyed
    // by their removal priority, over the builder's slots and pairs and
    // arrays of the record being filled.
    // v must not be in the heap yet; its key becomes priority.
    void heapPush(std::uint32_t v, double priority);
    // Gives v, which is in the heap, the key priority and restores the order.
    void heapUpdate(std::uint32_t v, double priority);
    // Takes v, which is in the heap, out of it.
    void heapRemove(std::uint32_t v);
    // Takes the vertex with the largest key out; kNoIndex when the heap is empty.
    std::uint32_t heapPop();
    // Empties the heap, marking every remaining entry as out of it, and
    // copies the collapse targets to the record's collapseTarget.
    void heapClear();
    // Gives back the heap's slots and the per-vertex targets and positions
    // once the heap was cleared: the reconstruction that follows does not
    // read them, and its step entries can take their room.
    void releaseHeapArrays();
    // The heap over the slots and the record being filled.
    CandidateHeap candidateHeap();
    // The first evaluation of every vertex of the mesh, each candidate pushed
    // onto the heap in vertex order (see candidate_analysis.cpp). Publishes
    // progress and reads the abort request every 1024 vertices; an abort
    // leaves the heap as it stood at that vertex. With more than one thread
    // the evaluations run side by side and the pushes follow in order, so the
    // heap and the collapse targets are the same whatever the thread count.
    void analyzeCandidates();
    // Room for one more pair per member in the record's splitPairs.
    bool reserveSplitPairs(std::uint32_t members);
    // The parts of collapseCheapest: the tests a removal must pass (Removed
    // when it passes them all), the members' collapses with their records,
    // the neighbours' re-evaluation, batched when the scratch allows it
    // (false: nothing was done), and the batch's heap moves in order.
    RemovalResult checkRemoval();
    void collapseMembers(std::uint32_t b);
    void reevaluateNeighbours();
    bool reevaluateInBatch(std::uint32_t next);
    void replayPendingMoves();
    // Re-evaluates v and moves its representative into, within or out of the heap.
    void reconsider(std::uint32_t v);
    // Moves a representative into, within or out of the heap after its evaluation.
    void applyMove(bool candidate, std::uint32_t representative, double priority);
    // What the link condition reads of this builder.
    LinkScope linkScope() { return priority_.linkScope(); }
    // The switches between equivalent ways of the build (see build_tuning.h),
    // kept with the priority, which reads most of them.
    BuildTuning& tuning() { return priority_.tuning(); }
    const BuildTuning& tuning() const { return priority_.tuning(); }
    // Reduces the planned meshes on several threads, largest first (see
    // hierarchy_builder.cpp); results[p] receives the record of plan[p].
    template <class Real>
    void reduceSideBySide(SimplificationHierarchy& hierarchy, const Array<MeshPlan>& plan,
                          HierarchyRecord** results);
    // Gives worker the options, switches and listener of this builder and
    // reserves its scratch; false when memory runs out.
    bool prepareWorker(HierarchyBuilder& worker) const;

    // The removal priority of the mesh being reduced, in the builder's units.
    RemovalPriority priority_;
    ProgressRecord* progress_ = nullptr;
    // The mesh's hierarchy record under construction.
    MeshRecordRefBase record_;
    HierarchyRecord* hierarchyRecord_ = nullptr;
    // The listener copied into every record.
    EngineListener* listener_ = nullptr;

    std::uint8_t preventUVFoldovers_ = 0;
    std::uint8_t preventXYFoldovers_ = 0;
    std::uint8_t errorLimitOn_ = 0;
    float errorLimit_ = 0.0f;
    std::uint8_t testUV_ = 0;
    std::uint8_t testUV2_ = 0;

    // The link condition with its scratch and counted ring reaches.
    LinkCondition linkCondition_;
    RemovalRing removalRing_;
    // The candidate heap's slots (one per vertex of the record being filled)
    // and the most it held; see candidate_heap.h.
    Array<CandidateSlot> heapSlots_;
    std::uint32_t heapHighWater_ = 0;
    // Per vertex of the record being filled, its collapse target and its
    // position in the heap (the priority's collapseTargets point at them
    // while a record is in use); the targets go to the record when the heap
    // is cleared.
    Array<TargetAndPosition> targetsAndPositions_;
    // The removal error under an error limit, with its channels and scratch.
    RemovalErrorMeter errorMeter_;
    // The re-evaluations of one reduction step, applied to the heap after all
    // of them ran; see collapseCheapest.
    struct PendingMove {
        double priority;
        std::uint32_t representative;
        // The end of this evaluation's collapse-target writes in targetLog_.
        std::uint32_t logEnd;
        bool candidate;
    };
    Array<PendingMove> pendingMoves_;
    // Their collapse-target writes, held back until the moves are replayed.
    Array<RemovalPriority::TargetWrite> targetLog_;

    // Set when an array of the build could not grow: the remaining meshes get
    // no steps and the hierarchy is discarded at the end.
    bool outOfMemory_ = false;

    // Meshes side by side (see hierarchy_builder.cpp): with more than one
    // thread, a model whose meshes to reduce are two or more and hold this
    // many vertices together has them reduced on several threads, each
    // thread with a builder of its own; smaller models go mesh after mesh.
    // The records are the same either way.
    std::uint32_t sideBySideVertices_ = 1u << 14;
    // Test hook: called on a side-by-side worker's builder, on its thread,
    // just before it reduces the mesh with this index in the hierarchy's
    // list. Null in the program.
    void (*sideBySideHook_)(HierarchyBuilder& worker, std::uint32_t mesh, void* context) = nullptr;
    void* sideBySideHookContext_ = nullptr;
};
