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
struct StepEntry {
    std::uint32_t target;
    std::uint32_t a;
    std::uint32_t b;
    std::uint32_t A;
    std::uint32_t B;
    std::uint32_t acrossA;
    std::uint8_t code;
    std::uint8_t alone;
    std::uint8_t single;
    // The record's faceOrderEpoch when the collapse noted A, B and acrossA
    // with the faces in step order (0: not so): within one epoch the faces
    // of a level are in the same slots whatever the history, so the notes
    // still name the corners the split looks for.
    std::uint8_t epoch;
};

// What a collapse step did, member by member, for the record of its part:
// the removed vertex, its target and the third vertices of the removed faces.
struct StepNote {
    std::uint32_t count = 0;
    bool refused = false;
    std::uint32_t facesBefore = 0;
    std::uint32_t pairsBefore = 0;
    // Up to HierarchyRecord::kMaxRingMembers members.
    std::uint32_t u[8], t[8], w[8], x[8];
};

// The order among a record's steps that a move must keep, and no more: a
// step's part of the mesh is its removed vertex, the third vertices of the
// removed faces and the closed ring of its target after the collapse (and
// the rings of the third vertices where a fan is open). Every face and
// listed corner a step reads or writes, in either direction, lies in that
// part, and which faces the mesh has at each level does not depend on the
// history, so two steps whose parts are apart may run in either order or
// side by side whenever the mesh is at a level of its hierarchy, and reach
// the state of the steps one by one. A step's wave is one more than the
// largest wave of the earlier steps whose parts meet its own; the steps are
// put into regions by the place of their removed vertex, and each region
// runs its steps by wave (and in step order within one), so that steps
// near each other run on one thread and share their lines; a step waits
// only for the earlier steps of other regions whose parts meet its own
// (collapses), or the later ones (splits). The face counts of the levels
// and the split pairs used below each follow from the step index too.
// Recorded by the simplifying moves from full resolution on, as they run
// one step after the other; about 30 bytes per step and, until every step
// is recorded, 5 per vertex.
struct StepDependencies {
    static constexpr std::uint32_t kRegions = 16, kBand = 16;
    // Steps 0 .. recorded - 1 are recorded.
    std::uint32_t recorded = 0;
    // Per level j <= recorded: the mesh's face count, and the split pairs the
    // collapses below it took (the pair cursor there).
    Array<std::uint32_t> levels;
    Array<std::uint32_t> pairsBefore;
    // Per vertex: its region.
    Array<std::uint8_t> vertexRegion;
    // Per step: its wave and region, and its place in the region's steps.
    Array<std::uint32_t> stepWave;
    Array<std::uint8_t> stepRegion;
    Array<std::uint32_t> stepPlace;
    // Per step, from after[afterBegin[k]] to after[afterBegin[k + 1]]: the
    // earlier steps of other regions whose parts share a vertex with its
    // own, each the last to hold that vertex before it.
    Array<std::uint32_t> afterBegin;
    Array<std::uint32_t> after;
    // Sorted up to step sorted: the steps of each region by wave and then
    // step, and per step the later steps of other regions that wait for it
    // (from the pairs noted while recording: the earlier step above 32 bits,
    // the later one below).
    std::uint32_t sorted = 0;
    // A region's steps come by band of waves (band waves each), and in step
    // order within one.
    std::uint32_t band = kBand;
    // The largest wave of the steps sorted.
    std::uint32_t waves = 0;
    Array<std::uint32_t> regionSteps[kRegions];
    Array<std::uint32_t> beforeBegin;
    Array<std::uint32_t> before;
    Array<std::uint64_t> noted;
    // Per vertex while recording: the last step whose part holds it
    // (kNoIndex for none).
    Array<std::uint32_t> lastStep;
    // The parts of the last steps recorded, whose last steps are read a few
    // steps later (the reads are started when the part is known).
    static constexpr std::uint32_t kPending = 4;
    Array<std::uint32_t> parts[kPending];
    std::uint32_t pendingFrom = 0;
    // Memory ran out or the record met a step it cannot vouch for.
    bool stopped = false;
    void release();
};

// A move side by side publishes its progress through this: the steps and
// the faces it has changed so far.
struct MoveProgress {
    void (*publish)(void* context, std::uint32_t steps, std::uint32_t faces) = nullptr;
    void* context = nullptr;
};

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
    // One step, which must be left (collapse) or applied (split); note, when
    // given, receives what the collapse did.
    [[gnu::always_inline]] inline void collapseStep(StepNote* note = nullptr);
    [[gnu::always_inline]] inline void splitStep();
    // Fetches what the steps a few ahead in either direction will read: each
    // step is a chain of dependent loads scattered over the mesh, and moves
    // usually take several steps of one record in a row.
    [[gnu::always_inline]] inline void prefetchSteps(bool collapsing) const;
    // The neighbours (a, b) of t that a split with this code re-creates its faces with.
    IndexPair decodeSplitNeighbors(std::uint8_t code, std::uint32_t t) const;
    // v followed by the other members of its '#Dup' ring (at most kMaxRingMembers); the count.
    std::uint32_t removalList(std::uint32_t v, std::uint32_t* list) const;
    // Fills stepEntries from the finished record (once; the record does not
    // change after the build). False, leaving none, when memory runs out.
    bool buildStepEntries();
    bool hasStepEntries() const { return stepEntries.count() == stepCount && stepCount != 0; }

    // Marks the faces as in step order when the mesh is at its coarsest
    // level without free slots: the splits from there append their faces
    // in turn, and the collapses then remove the last ones.
    void noteStepFaceOrder();
    // True when the next collapse is to be recorded (StepDependencies).
    bool recordsDependencies() const;
    void recordDependencies(const StepNote& note);
    // Takes in the parts still pending (see StepDependencies::parts).
    void settleDependencies();
    // Sorts the recorded steps into their regions' orders, when steps were
    // recorded since.
    void sortDependencies();
    // True when a move from full resolution would record its steps, which
    // then need their vertices placed in regions (dependencies.vertexRegion).
    bool wantsVertexRegions() const;
    // The level a move side by side can reach towards target from the
    // current one: target, or the nearest recorded level towards it; the
    // current level when no such move can start (see moveSideBySide).
    std::uint32_t sideBySideReach(std::uint32_t target) const;
    // The level at which a move towards faceLimit faces ends (the first level
    // in the move's direction with at most, respectively at least, that many
    // faces), when the record knows it; else the last recorded level.
    std::uint32_t levelForFaces(bool collapsing, std::int64_t faceLimit) const;
    // Moves to level target (which sideBySideReach must allow) running the
    // steps region by region on the job's threads, each step once the steps
    // it waits for have run, and sets the counters from the step index: the
    // state of the steps one by one.
    void moveSideBySide(std::uint32_t target, const MoveProgress& progress);
    // The steps the moves side by side have taken: for tests and figures.
    std::uint64_t stepsSideBySide = 0;
    // The fewest steps a move runs side by side, and the fewest steps per
    // wave, on average, of a record whose moves do (tests lower them).
    std::uint32_t sideBySideSteps = 1u << 16;
    std::uint32_t sideBySideWidth = 64;
    // Whether the next long move in that direction should run its steps side
    // by side: by the time per step each way took lately (the threads may
    // be busy with other programs, and some meshes step faster one by one),
    // trying the slower way again now and then. Either way reaches the same
    // level; only the time differs.
    bool prefersSideBySide(bool collapsing);
    // Without, every move that can runs side by side (for tests).
    bool pacesChoose = true;
    // Time per step in nanoseconds, one by one and side by side, per direction
    // (collapses first); 0 until measured.
    double onePace[2] = {0, 0};
    double sidePace[2] = {0, 0};
    // The pace of collapses one by one while they were recorded: slower than
    // without, so a move side by side well under it needs no trial of the
    // steps one by one.
    double recordPace = 0;
    std::uint32_t sinceOtherWay[2] = {0, 0};
    static void notePace(double& pace, double nanoseconds, std::uint32_t steps);
    // One step of a move side by side.
    struct SideBySideWorker;
    void collapseAlongsideStep(std::uint32_t k, SideBySideWorker& worker);
    void splitAlongsideStep(std::uint32_t k, SideBySideWorker& worker);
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
    StepDependencies dependencies;
    // Counts (from 1, wrapping past 255) the times the faces were found in
    // step order anew (noteStepFaceOrder); the notes of another epoch may
    // name other slots.
    std::uint8_t faceOrderEpoch = 0;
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

// The walk a split decodes against: t's neighbours along its first fan, the
// border neighbour last when the fan is open. Returns the start index from
// which positions count (the smallest neighbour of a closed fan, else 0).
std::uint32_t splitRing(const MeshGeometryBase& geometry, std::uint32_t t, Array<std::uint32_t>& ring);
