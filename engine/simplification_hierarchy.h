// The model-wide level of detail: every mesh's removal sequence placed in one
// global step order by its keys, moved one step at a time in either
// direction through two indexed heaps over the meshes (the next step of each
// mesh, smallest key first, and its last applied step, largest key first).
#pragma once

#include <cstdint>

#include "engine/hierarchy_record.h"
#include "engine/indexed_heap.h"
#include "model/mesh_geometry.h"
#include "runtime/array.h"

class EngineListener;
struct ProgressRecord;

// An indexed binary heap of mesh indices keyed by 32-bit step keys, in arrays
// of its own.
class MeshStepQueue {
public:
    explicit MeshStepQueue(bool largestFirst) : m_max(largestFirst) {}
    ~MeshStepQueue() { release(); }
    MeshStepQueue(const MeshStepQueue&) = delete;
    MeshStepQueue& operator=(const MeshStepQueue&) = delete;

    // Room for meshes 0 .. n - 1, none of them queued.
    bool reset(std::uint32_t n);
    bool contains(std::uint32_t mesh) const { return mesh < position.count() && position[mesh] != kNoIndex; }
    bool isEmpty() const { return length == 0; }
    std::uint32_t top() const { return heap[0]; }
    std::uint32_t topKey() const { return key[heap[0]]; }
    void insert(std::uint32_t mesh, std::uint32_t k) { view().push(mesh, k); }
    void setKey(std::uint32_t mesh, std::uint32_t k) {
        DECIMORA_ASSERT(contains(mesh));
        view().update(mesh, k);
    }
    // Inserts or re-keys.
    void put(std::uint32_t mesh, std::uint32_t k) { contains(mesh) ? setKey(mesh, k) : insert(mesh, k); }
    void remove(std::uint32_t mesh) {
        DECIMORA_ASSERT(contains(mesh));
        view().remove(mesh);
    }
    void clear() { view().clear(); }
    void release();

    Array<std::uint32_t> heap;
    Array<std::uint32_t> position;
    Array<std::uint32_t> key;
    std::uint32_t length = 0;

private:
    IndexedHeapView<std::uint32_t, ChosenOrder> view() {
        return {heap.data(), position.data(), key.data(), &length, ChosenOrder{m_max}};
    }

    bool m_max;
};

class SimplificationOptions {
public:
    virtual bool fixBoundaries() const = 0;
    virtual bool setFixBoundaries(bool on) = 0;
    virtual bool preventUVFoldovers() const = 0;
    virtual bool setPreventUVFoldovers(bool on) = 0;
    virtual bool preventXYFoldovers() const = 0;
    virtual bool setPreventXYFoldovers(bool on) = 0;
    virtual void setErrorLimit(bool enabled, float limit) = 0;
    virtual bool errorLimitEnabled() const = 0;
    virtual float errorLimit() const = 0;
    virtual bool fixedOption0() const = 0;
    virtual float fixedOption1() const = 0;
    virtual std::uint32_t fixedOption2() const = 0;
    virtual std::uint32_t fixedOption3() const = 0;
    virtual ~SimplificationOptions() = default;
};

class SimplificationHierarchy : public SimplificationOptions {
public:
    // Brings a changed mesh's face grouping and normals up to date after a move.
    using RefreshFunction = void (*)(MeshGeometryBase& geometry, bool autoUpdateNormals);

    SimplificationHierarchy();
    ~SimplificationHierarchy() override;
    SimplificationHierarchy(const SimplificationHierarchy&) = delete;
    SimplificationHierarchy& operator=(const SimplificationHierarchy&) = delete;

    virtual void simplify();
    virtual void refine();
    virtual void goToStep(std::uint32_t target);
    virtual void goToFaceCount(std::uint32_t target);
    virtual std::uint32_t currentVertexCount() const { return vertexCount; }
    virtual std::uint32_t currentFaceCount() const { return faceCount; }
    virtual std::uint32_t fullVertices() const { return fullVertexCount; }
    virtual std::uint32_t fullFaces() const { return fullFaceCount; }
    virtual std::uint32_t steps() const { return stepCount; }
    virtual std::uint32_t step() const { return currentStep; }
    virtual bool canSimplify() const { return !simplifyQueue.isEmpty(); }
    virtual bool canRefine() const { return !refineQueue.isEmpty(); }
    virtual double nextSimplificationError() const;
    virtual double nextRefinementError() const;
    virtual void recomputeNormals();
    virtual bool autoUpdatesNormals() const { return autoUpdateNormals; }
    virtual void setAutoUpdateNormals(bool on) { autoUpdateNormals = on; }
    virtual float maxError() const;

    bool fixBoundaries() const override { return fixBoundariesOn; }
    bool setFixBoundaries(bool on) override {
        fixBoundariesOn = on;
        return true;
    }
    bool preventUVFoldovers() const override { return preventUVFoldoversOn; }
    bool setPreventUVFoldovers(bool on) override {
        preventUVFoldoversOn = on;
        return true;
    }
    bool preventXYFoldovers() const override { return preventXYFoldoversOn; }
    bool setPreventXYFoldovers(bool on) override {
        preventXYFoldoversOn = on;
        return true;
    }
    void setErrorLimit(bool enabled, float limit) override {
        errorLimitOn = enabled;
        errorLimitValue = limit;
    }
    bool errorLimitEnabled() const override { return errorLimitOn; }
    float errorLimit() const override { return errorLimitValue; }
    bool fixedOption0() const override { return false; }
    float fixedOption1() const override { return 1.0f; }
    std::uint32_t fixedOption2() const override { return 0; }
    std::uint32_t fixedOption3() const override { return 0; }

    void simplifyStep();
    void refineStep();
    void refreshChangedMeshes();
    void clear();

    // Adds mesh geometry with its record (null: the mesh takes no part) and
    // counts it at full resolution; used by the builder, and by tests that
    // record a hierarchy themselves. Call finishBuild once every mesh is in.
    bool addMesh(MeshGeometryBase* geometry, HierarchyRecord* record);
    // Queues every mesh that has steps, at full resolution.
    bool finishBuild();

    std::uint32_t vertexCount = 0;
    std::uint32_t fullVertexCount = 0;
    std::uint32_t faceCount = 0;
    std::uint32_t fullFaceCount = 0;
    std::uint32_t stepCount = 0;
    std::uint32_t currentStep = 0;
    ProgressRecord* progress = nullptr;
    MeshStepQueue simplifyQueue{false};
    MeshStepQueue refineQueue{true};
    Array<MeshGeometryBase*> geometries;
    Array<HierarchyRecord*> records;
    Array<std::uint8_t> upToDate;
    float modelSize = 0.0f;
    bool autoUpdateNormals = false;
    bool fixBoundariesOn = false;
    bool preventUVFoldoversOn = true;
    bool preventXYFoldoversOn = false;
    float errorLimitValue = 0.0f;
    bool errorLimitOn = false;
    EngineListener* listener = nullptr;
    // Face regrouping and normals of a changed mesh; null refreshes nothing.
    RefreshFunction refreshMesh = nullptr;
    // Vertex normals of every geometry, as the engine computes them; null does nothing.
    RefreshFunction computeNormals = nullptr;

private:
    // Where a move goes: a step (goToStep) or a face count (goToFaceCount).
    // Both run one body, moveTo; a face count between two levels stops at
    // the first level past it.
    struct MoveGoal {
        std::uint32_t target;
        bool byFaces;
    };
    void moveTo(MoveGoal goal);
    // How far the move still has to go, in steps or faces; 0 or less once
    // the goal is reached or passed.
    std::int64_t leftToGo(MoveGoal goal, bool refining) const;
    void startStage(const char* name, Tag code, const char* format, std::uint32_t total);
    // Before a move of about steps steps, when it is long enough to repay a
    // pass over the vertices: gives each record its steps in step order
    // (once) and marks the meshes that have no further fans. The end of the
    // move clears the marks.
    // A refining move of a sole stepped mesh also reserves room for the faces
    // its splits append: up to the mesh's full resolution, or to a step past
    // faceTarget faces of the model.
    void prepareLongMove(std::uint32_t steps, std::uint32_t sole = kNoIndex, bool refining = false,
                         std::uint32_t faceTarget = kNoIndex);
    void endLongMove();
    void publish(std::uint32_t done);
    // A model with one stepped mesh moves on that mesh's record alone, and
    // its queues are set once at the end of the move (settleQueues): sole is
    // that mesh, or kNoIndex for the steps through the queues.
    std::uint32_t soleSteppedMesh() const;
    bool canSimplifyIn(std::uint32_t sole) const;
    bool canRefineIn(std::uint32_t sole) const;
    // Up to steps collapses or splits of the sole stepped mesh, while the
    // model has more (collapses) or fewer (splits) faces than faceTarget
    // (kNoIndex: no limit), with the counters kept; the steps applied. With
    // no sole stepped mesh (sole kNoIndex), one step through the queues. The
    // moves check the same conditions before asking, and end rather than
    // spin should it apply none (a record out of step with the counters).
    std::uint32_t stepsIn(std::uint32_t sole, bool collapse, std::uint32_t steps,
                          std::uint32_t faceTarget = kNoIndex);
    // The steps from the current one to the next at which a move publishes
    // its progress, in the move's direction.
    std::uint32_t stepsToPublish(bool collapsing) const;
    void settleQueues(std::uint32_t sole);
};
