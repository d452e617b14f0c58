// A mesh's vertex-removal sequence ('#SmH'): per step the vertex removed, the
// vertex it collapses onto, how a split finds the neighbours that re-create
// its faces, its error and its global step key. Applying a step edits the
// mesh's corner table in place, removing or re-inserting the vertex together
// with the co-located copies of its '#Dup' ring.
#pragma once

#include <cstdint>

#include "engine/corner_collapse.h"
#include "model/channel_registry.h"
#include "model/mesh_geometry.h"
#include "model/mesh_record.h"
#include "runtime/array.h"
#include "runtime/object_pool.h"

class EngineListener;

struct IndexPair {
    std::uint32_t first;
    std::uint32_t second;
};

// What a step reads of its removed vertex, kept in step order so that a long
// move reads it front to back: the target, the split code, whether the vertex
// is removed alone (no '#Dup' copies go with it), and the neighbours its split
// re-creates the faces with, noted by the step's collapse (a is kNoIndex until
// then). The mesh a step starts from has the same faces whatever the history,
// so the neighbours a split decodes are the ones its collapse removed; noting
// them spares the split the decode walk around t.
// The corners A and B of t the split looks for, as the collapse left them,
// and what the splits found out about them (SplitCorners: kNoIndex until a
// collapse notes them) spare it the search round t when they still hold;
// with the corner across A they tell the next jump's collapse which lines
// off the walk round u to fetch ahead.
// The split writes its corners straight into the entry: copied out of a
// record of its own, the two corners were stored one by one and read back
// as one word, and that read waited for the split's every store to land.
struct StepEntry {
    std::uint32_t target;
    std::uint32_t a;
    std::uint32_t b;
    SplitCorners corners;
    std::uint8_t code;
    std::uint8_t alone;
};
static_assert(sizeof(StepEntry) == 28, "a step entry is 28 bytes: one per vertex of every mesh");

struct CollapseInfo {
    std::uint32_t vertex;
    double error;
};

class HierarchyRecord : public MeshRecord {
public:
    DECIMORA_POOLED(HierarchyRecord)

    // The most members a '#Dup' ring of a removed vertex may have.
    static constexpr std::uint32_t kMaxRingMembers = 8;
    // Split code high nibble: no second neighbour.
    static constexpr std::uint8_t kNoSecond = 15;

    HierarchyRecord();
    ~HierarchyRecord() override;

    virtual void collapseNext() { applyCollapse(); }
    virtual void splitLast() { applySplit(); }
    // Splits or collapses one step at a time until target steps are applied;
    // nothing for a target above the step count.
    virtual void goToStep(std::uint32_t target);
    virtual std::uint32_t currentVertexCount() const { return vertexCount; }
    virtual std::uint32_t faceCount() const { return geometry ? geometry->faceCount : 0; }
    virtual std::uint32_t geometryVertexCount() const { return geometry ? geometry->vertexCount : 0; }
    virtual std::uint32_t fullVertices() const { return fullVertexCount; }
    virtual std::uint32_t steps() const { return stepCount; }
    virtual std::uint32_t currentStep() const { return stepsApplied; }
    virtual bool canCollapse() const { return stepsApplied != stepCount; }
    virtual bool canSplit() const { return stepsApplied != 0; }
    // Only meaningful while a step is left, respectively applied.
    virtual CollapseInfo nextCollapse() const;
    virtual CollapseInfo lastCollapse() const;
    virtual std::uint32_t constantQuery() const { return 0; }
    virtual float currentMaxError() const { return maxError; }

    void applyCollapse();
    void applySplit();
    // Long moves: up to steps collapses while the mesh has more faces than
    // faceLimit, or splits while it has fewer; the steps applied. The same
    // steps as that many applyCollapse or applySplit calls, in one loop.
    std::uint32_t collapseSteps(std::uint32_t steps, std::int64_t faceLimit);
    std::uint32_t splitSteps(std::uint32_t steps, std::int64_t faceLimit);
    // One step, which must be left (collapse) or applied (split). A
    // collapse given fan cursors fetches ahead by prefetchCollapses.
    // Neither sets maxError: a run of steps reads the removal error of its
    // last step only, with settleMaxError (a scattered read a step spared).
    [[gnu::always_inline]] inline void collapseStep(std::uint32_t* fanCursors = nullptr);
    [[gnu::always_inline]] inline void splitStep();
    void settleMaxError();
    // Fetches what the steps a few ahead in either direction will read: each
    // step is a chain of dependent loads scattered over the mesh, and moves
    // usually take several steps of one record in a row.
    [[gnu::always_inline]] inline void prefetchSteps(bool collapsing) const;
    // The fetch ahead of a run of collapses with step entries: each step's
    // fetch round the fan of a later step's removed vertex goes on from
    // where an earlier step's left it, in fanCursors (kFanCursors pairs,
    // set up by startFanCursors for the run's first steps).
    static constexpr std::uint32_t kFanCursors = 16;
    [[gnu::always_inline]] inline void prefetchCollapses(std::uint32_t* fanCursors) const;
    void startFanCursors(std::uint32_t* fanCursors) const;
    [[gnu::noinline]] std::uint32_t collapseWithCursors(std::uint32_t steps, std::int64_t faceLimit);
    // The neighbours (a, b) of t that a split with this code re-creates its faces with.
    IndexPair decodeSplitNeighbors(std::uint8_t code, std::uint32_t t) const;
    // v followed by the other members of its '#Dup' ring (at most kMaxRingMembers); the count.
    std::uint32_t removalList(std::uint32_t v, std::uint32_t* list) const;
    // Fills stepEntries from the finished record (once; the record does not
    // change after the build). False, leaving none, when memory runs out.
    bool buildStepEntries();
    bool hasStepEntries() const { return stepEntries.count() == stepCount && stepCount != 0; }
    // The global key of the next step to apply, and of the last one applied.
    std::uint32_t nextStepKey() const { return stepKey[fullVertexCount - 1 - stepsApplied]; }
    std::uint32_t lastStepKey() const { return stepKey[fullVertexCount - stepsApplied]; }

    MeshGeometryBase* geometry = nullptr;
    std::uint32_t vertexCount = 0;
    std::uint32_t fullVertexCount = 0;
    std::uint32_t stepCount = 0;
    std::uint32_t stepsApplied = 0;
    Array<std::uint32_t> collapseOrder;
    Array<std::uint32_t> stepKey;
    Array<double> removalError;
    std::uint32_t heapSize = 0;
    Array<std::uint32_t> collapseTarget;
    Array<std::uint8_t> splitCode;
    Array<IndexPair> splitPairs;
    std::uint32_t splitPairCursor = 0;
    ChannelHandle errorChannel;
    float maxError = -1.0f;
    Array<float> faceSetError;
    EngineListener* listener = nullptr;
    // Room for the faces of a long refining move, reserved by the hierarchy
    // for its move and given to the splits.
    SplitRoom splitRoom;
    // Set by the hierarchy for a long simplifying move: the collapses fill
    // the faces' holes and leave the counts for the move's end to cut.
    bool cutLater = false;
    // Per step (k from 0 in removal order), when built: see StepEntry.
    Array<StepEntry> stepEntries;
    // Per vertex, while the builder reduces the mesh: the neighbours (a, b)
    // the split of the vertex re-creates its faces with, as its collapse saw
    // them; the step entries take them, and the reconstruction's splits need
    // no decode walk. Released once the entries are built.
    Array<SplitNeighbours> notedNeighbours;
    void noteNeighbours(std::uint32_t u, std::uint32_t a, std::uint32_t b) {
        if (u < notedNeighbours.count())
            notedNeighbours[u] = SplitNeighbours{a, b};
    }
};

// Creates an empty record under tag in registry and binds out to it. False
// for tag 0 or a tag that already names a record.
bool createHierarchyRecord(MeshRecordRegistry& registry, MeshRecordRef<HierarchyRecord>& out, Tag tag);
// Binds the geometry and sizes the per-vertex arrays for its n vertices;
// false when an array cannot grow.
bool initHierarchyRecord(HierarchyRecord& record, MeshGeometryBase& geometry);
// Binds handle to the float channel tag of registry, creating it when missing,
// and sets every element to value.
bool addErrorChannel(ChannelRegistry& registry, ChannelHandle& handle, Tag tag, float value);

// True when a vertex of the geometry has more than one fan. The steps never
// add fans, so a mesh without any may be marked noFurtherFans for a run of steps.
bool anyFurtherFans(const MeshGeometryBase& geometry);
// True when a vertex of the geometry has a co-located copy ('#Dup'). The
// steps never add copies either.
bool anyCopies(const MeshGeometryBase& geometry);

// The walk a split decodes against: t's neighbours along its first fan, the
// border neighbour last when the fan is open. Returns the start index from
// which positions count (the smallest neighbour of a closed fan, else 0).
std::uint32_t splitRing(const MeshGeometryBase& geometry, std::uint32_t t, Array<std::uint32_t>& ring);
