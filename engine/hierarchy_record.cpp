// Replaying a mesh's removal sequence in both directions.
// The record is a progressive mesh (Hoppe, "Progressive meshes", 1996): a
// coarse mesh and the vertex splits that refine it, with each split's
// neighbours coded by their places around the target.
#include "engine/hierarchy_record.h"

#include <algorithm>
#include <atomic>

#include "engine/corner_collapse.h"
#include "engine/hierarchy_record_prefetch.h"
#include "model/corner_walks.h"
#include "model/mesh_tags.h"
#include "runtime/parallel_work.h"

namespace {

// Shared by the records a thread replays: decoding runs one split at a time
// on each thread, and meshes may be built on several threads at once.
thread_local Array<std::uint32_t> s_ring;
// Counts the records alive on all threads, while the ring above exists once per thread: the
// reserve and the release act on the ring of the thread that runs them, and any other thread's
// ring grows as it is appended to.
std::atomic<std::uint32_t> s_liveRecords{0};

}  // namespace

HierarchyRecord::HierarchyRecord() {
    // The increment returns the old count in one atomic step, so of several records constructed at
    // once exactly one sees 0.
    if (s_liveRecords++ == 0)
        s_ring.reserve(16);
}

HierarchyRecord::~HierarchyRecord() {
    if (--s_liveRecords == 0)
        s_ring.release();
    // The error channel lives in the geometry's registry, not in the record, so it has to be
    // removed there before the handle is unbound. A record that was never initialised has no
    // geometry and skips this.
    if (geometry && errorChannel.bound())
        geometry->vertexChannels.remove(errorChannel, kTagRemovalErrors);
    errorChannel.unbind();
    collapseOrder.release();
    stepKey.release();
    removalError.release();
    collapseTarget.release();
    splitCode.release();
    splitPairs.release();
    faceSetError.release();
    stepEntries.release();
    notedNeighbours.release();
}

bool createHierarchyRecord(MeshRecordRegistry& registry, MeshRecordRef<HierarchyRecord>& out, Tag tag) {
    return registry.create(out, tag);
}

bool initHierarchyRecord(HierarchyRecord& record, MeshGeometryBase& geometry) {
    const std::uint32_t n = geometry.vertexCount;
    record.geometry = &geometry;
    // vertexCount follows the steps, while fullVertexCount stays put: every index into
    // collapseOrder and stepKey is counted back from it.
    record.vertexCount = record.fullVertexCount = n;
    record.stepsApplied = 0;
    record.splitPairCursor = 0;
    // The chain stops at the first array that cannot grow, so after a false return the arrays
    // before it are sized and the later ones are not.
    if (!record.collapseOrder.resize(n, 0) || !record.removalError.resize(n, 0.0) ||
        !record.splitCode.resize(n, 0) || !record.stepKey.resize(n, kNoIndex) ||
        !record.collapseTarget.resize(n, kNoIndex))
        return false;
    // Without room for the notes the splits decode their neighbours.
    if (!record.notedNeighbours.resize(n, SplitNeighbours{}))
        record.notedNeighbours.release();
    return true;
}

bool addErrorChannel(ChannelRegistry& registry, ChannelHandle& handle, Tag tag, float value) {
    if (!registry.bind(handle, tag) && !registry.create<float>(handle, tag))
        return false;
    // A channel already bound under tag is reused and overwritten; it must hold floats, as the
    // cast does not check its type.
    auto* channel = static_cast<TypedChannel<float>*>(handle.channel);
    float* e = channel->elements();
    for (std::uint32_t i = 0, n = channel->size(); i < n; ++i)
        e[i] = value;
    return true;
}

// Goes round t from its listed corner: each face gives the neighbour after t, and the twin of the
// edge before t leads to the next face. A closed fan may be entered at any face, so places are
// counted from the smallest neighbour. Walked as 7, 3, 9 it returns 1; walked as 9, 7, 3 it
// returns 2; both times place 0 is 3, place 1 is 9 and place 2 is 7. A vertex without a corner
// leaves the ring empty.
std::uint32_t splitRing(const MeshGeometryBase& g, std::uint32_t t, Array<std::uint32_t>& ring) {
    ring.clear();
    const std::uint32_t c0 = g.vertexCorner[t];
    if (c0 == kNoIndex)
        return 0;
    const std::uint32_t* vertex = g.cornerVertex.data();
    const std::uint32_t* twin = g.cornerTwin.data();
    std::uint32_t e = c0, last = c0;
    do {
        ring.append(vertex[cornerSlot(nextCorner(e))]);
        last = e;
        e = twin[cornerSlot(prevCorner(e))];
    } while (e != kNoIndex && e != c0);
    // An open fan has one neighbour more than it has faces; the last one is reached only through
    // the final face's other edge.
    if (e == kNoIndex)
        ring.append(vertex[cornerSlot(prevCorner(last))]);
    // No face lies across the listed corner's own edge, so the walk began at the border and its
    // first neighbour already is a fixed start.
    if (twin[cornerSlot(c0)] == kNoIndex)
        return 0;
    std::uint32_t g0 = 0;
    for (std::uint32_t i = 1; i < ring.count(); ++i) {
        if (ring[i] < ring[g0])
            g0 = i;
    }
    return g0;
}

namespace {

// Whether test(v) holds for some v < count. Each long move and each
// reduction reads a whole per-vertex table this way (8 MB of fan lists at a
// million vertices): a block is or-ed together without a branch per vertex.
template <class Test>
bool anyVertex(std::uint32_t count, Test test) {
    constexpr std::uint32_t kBlock = 64;
    std::uint32_t v = 0;
    for (; v + kBlock <= count; v += kBlock) {
        bool any = false;
#pragma GCC unroll 16
        for (std::uint32_t k = 0; k < kBlock; ++k)
            any |= test(v + k);
        // The result is looked at once per block, so test also runs for vertices after the first
        // hit and must have no side effects.
        if (any)
            return true;
    }
    // Takes what does not fill a block: for a count of 150 the blocks cover 0 to 127 and this loop
    // covers 128 to 149.
    for (; v < count; ++v) {
        if (test(v))
            return true;
    }
    return false;
}

}  // namespace

bool anyFurtherFans(const MeshGeometryBase& g) {
    const FanNode* const* fans = g.vertexFans.data();
    return anyVertex(g.vertexFans.count(), [fans](std::uint32_t v) { return fans[v] != nullptr; });
}

bool anyCopies(const MeshGeometryBase& g) {
    const std::int32_t* dup = duplicateRing(g);
    return dup && anyVertex(g.vertexCount, [dup](std::uint32_t v) { return hasCopies(dup, v); });
}

// The low nibble is the place of the first neighbour, the high nibble that of the second, both
// counted from splitRing's start and wrapped. With code 0x31, five neighbours and a start of 4, a
// is ring[(4 + 1) % 5] = ring[0] and b is ring[(4 + 3) % 5] = ring[2]. The places hold only for
// the fan as the collapse left it, so a split must decode before it edits the mesh.
IndexPair HierarchyRecord::decodeSplitNeighbors(std::uint8_t code, std::uint32_t t) const {
    const std::uint32_t g0 = splitRing(*geometry, t, s_ring);
    const std::uint32_t n = s_ring.count();
    // An empty ring would make the remainders below divide by zero.
    if (n == 0)
        return {kNoIndex, kNoIndex};
    const std::uint32_t a = s_ring[(g0 + (code & 15u)) % n];
    const std::uint32_t b = (code >> 4) == kNoSecond ? kNoIndex : s_ring[(g0 + (code >> 4)) % n];
    return {a, b};
}

bool HierarchyRecord::buildStepEntries() {
    if (hasStepEntries())
        return true;
    stepEntries.clear();
    // Without entries the steps fall back to the per-vertex arrays and to decoding, so the notes
    // have no reader left and go too.
    if (!geometry || !stepEntries.reserve(stepCount)) {
        stepEntries.release();
        notedNeighbours.release();
        return false;
    }
    // From here on the count equals stepCount and hasStepEntries() holds, though the entries are
    // still unwritten; no step may run until the loop below has filled them all.
    stepEntries.extendUnwritten(stepCount);
    const std::int32_t* ring = geometry->duplicates.as<std::int32_t>();
    const std::uint32_t n = fullVertexCount;
    const SplitNeighbours* noted = notedNeighbours.count() == n ? notedNeighbours.data() : nullptr;
    const std::uint32_t* order = collapseOrder.data();
    const std::uint32_t* target = collapseTarget.data();
    const std::uint8_t* codes = splitCode.data();
    StepEntry* entries = stepEntries.data();
    // Each entry reads its vertex's lines of four per-vertex arrays in removal
    // order, which is scattered over the mesh: once the arrays outgrow the
    // cache every read is a miss, so the entries are filled on several
    // threads, each piece fetching a few vertices ahead of its own.
    parallelFor(stepCount, 1u << 14, [&](std::uint32_t begin, std::uint32_t end, std::uint32_t) {
        for (std::uint32_t k = begin; k < end; ++k) {
            // The bound is the piece's own end, which also keeps the index from running below the
            // start of the order. With n = 100, k = 0 fills from order[99] and fetches for
            // order[83].
            if (k + kEntrySourcesAhead < end)
                prefetchEntrySources(order[n - 1 - k - kEntrySourcesAhead], target, codes, ring, noted);
            const std::uint32_t v = order[n - 1 - k];
            // No ring table, a negative link and a link to itself all mean that the vertex has no
            // copies.
            const bool alone = !ring || ring[v] < 0 || static_cast<std::uint32_t>(ring[v]) == v;
            const std::uint8_t code = codes[v];
            // An uncoded step takes its pair from the pair list, whose cursor
            // the splits keep.
            const SplitNeighbours pair = noted && code != 0 ? noted[v] : SplitNeighbours{};
            const std::uint8_t byItself = alone ? 1 : 0;
            entries[k] = StepEntry{target[v], pair.a, pair.b, SplitCorners{}, code, byItself};
        }
    });
    notedNeighbours.release();
    return true;
}

// list needs room for kMaxRingMembers indices. A ring 4, 9, 12 asked for from 4 gives {4, 9, 12}
// and 3. The limit also ends the walk on a ring that never comes back to v. Collapses take the
// list front to back and splits back to front, so both must get the same order.
std::uint32_t HierarchyRecord::removalList(std::uint32_t v, std::uint32_t* list) const {
    std::uint32_t n = 0;
    list[n++] = v;
    const ChannelHandle& dup = geometry->duplicates;
    if (!dup.data)
        return n;
    const std::int32_t* ring = dup.as<std::int32_t>();
    // Rings longer than the limit are cut there; the builder never removes such vertices.
    for (std::int32_t m = ring[v]; m >= 0 && static_cast<std::uint32_t>(m) != v && n < kMaxRingMembers;
         m = ring[m])
        list[n++] = static_cast<std::uint32_t>(m);
    return n;
}

// prefetchCollapses sets a step's cursor pair when the step is kCursorFanAhead ahead, a distance
// the first steps of a run never pass through; their pairs are set here instead. Reads
// stepEntries, so the entries must exist.
void HierarchyRecord::startFanCursors(std::uint32_t* cursors) const {
    const MeshGeometryBase& g = *geometry;
    const std::uint32_t corners = 4 * g.faceSlotCount;
    for (std::uint32_t j = 1; j <= kCursorFanAhead; ++j) {
        const std::uint32_t s = stepsApplied + j;
        // The pairs are reused in turn. The steps in flight span fewer than kFanCursors, so no two
        // of them share a pair: from step 5, steps 6 to 15 take pairs 6 to 15 and step 16 then
        // takes pair 0.
        std::uint32_t* cursor = cursors + 2 * (s % kFanCursors);
        cursor[0] = cursor[1] = kNoIndex;
        if (s >= stepCount)
            continue;
        const std::uint32_t u = collapseOrder[fullVertexCount - 1 - s];
        const std::uint32_t c = u < g.vertexCount ? g.vertexCorner[u] : kNoIndex;
        // A corner not noted yet is kNoIndex, which fails the range test, and the forward cursor
        // then starts from the listed corner like the backward one.
        const std::uint32_t A = stepEntries[s].corners.A;
        cursor[0] = A < corners ? A : c;
        cursor[1] = c;
    }
}

inline void HierarchyRecord::collapseStep(std::uint32_t* fanCursors) {
    if (fanCursors)
        prefetchCollapses(fanCursors);
    else
        prefetchSteps(true);
    MeshGeometryBase& g = *geometry;
    g.flags &= MeshGeometryBase::KeptByEdits;
    const bool faceSetUpdate = g.faceSets && errorChannel.data && faceSetError.count() == g.faceSetCount();
    // An entry describes a single vertex. When copies go along, each member has its own target and
    // code, which are read from the per-vertex arrays.
    StepEntry* entry =
        hasStepEntries() && stepEntries[stepsApplied].alone ? &stepEntries[stepsApplied] : nullptr;
    // Counted up first, so that the index below is right: with 100 vertices the first step reads
    // collapseOrder[99].
    ++stepsApplied;
    const std::uint32_t v = collapseOrder[fullVertexCount - stepsApplied];
    std::uint32_t list[kMaxRingMembers];
    const std::uint32_t count = entry ? (list[0] = v, 1) : removalList(v, list);
    const float* err = errorChannel.as<float>();
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t u = list[i];
        const std::uint32_t t = entry ? entry->target : collapseTarget[u];
        // The pair of an uncoded removal already lies in splitPairs. The collapse only moves the
        // cursor past it, from 0 to 1 say, so that the split's decrement lands on pair 0 again.
        if ((entry ? entry->code : splitCode[u]) == 0)
            ++splitPairCursor;
        // The corner of u whose edge runs to t; a border edge t -> u is named by t's first corner.
        auto runsToT = [&](std::uint32_t d) { return g.cornerVertex[cornerSlot(nextCorner(d))] == t; };
        // The edge to t may lie in any fan of u, so the listed fan is searched first and the
        // further ones only until it is found.
        std::uint32_t a = kNoIndex;
        if (g.vertexCorner[u] != kNoIndex)
            a = g.walkForward(g.vertexCorner[u], runsToT);
        for (const FanNode* node = g.furtherFans(u); node && a == kNoIndex; node = node->next)
            a = g.walkForward(node->corner, runsToT);
        if (a == kNoIndex)
            a = g.vertexCorner[t];
        SplitNeighbours undo;
        SplitCorners corners;
        const bool collapsed =
            collapseHalfedge(g, a, u, t, !cutLater, entry ? &undo : nullptr, entry ? &corners : nullptr);
        if (cutLater)
            fillFaceHoles(g);
        // b and the corners are stored in every case, but the split uses them only when a is set,
        // so a alone marks the notes as valid.
        if (entry) {
            // A refused collapse changed nothing; its split decodes as before.
            entry->a = collapsed && entry->code != 0 ? undo.a : kNoIndex;
            entry->b = undo.b;
            entry->corners.A = corners.A;
            entry->corners.B = corners.B;
            entry->corners.acrossA = corners.acrossA;
        }
        // Counted for each member even when its collapse was refused; the split adds one for each
        // member too, so the count comes back to where it started.
        --vertexCount;
        if (faceSetUpdate) {
            // t loses its last face when the collapse leaves nothing around it.
            const std::uint32_t c = g.vertexCorner[t];
            if (c != kNoIndex) {
                const std::uint32_t set = g.faceSets->faceSetIndex.as<std::uint32_t>()[faceOfCorner(c)];
                if (set < faceSetError.count())
                    faceSetError[set] = err[u];
            }
        }
    }
}

inline void HierarchyRecord::splitStep() {
    prefetchSteps(false);
    MeshGeometryBase& g = *geometry;
    g.flags &= MeshGeometryBase::KeptByEdits;
    // Read before the count goes down, which gives the same slot the step's collapse used; the
    // step's entry is indexed by the lowered count.
    const std::uint32_t v = collapseOrder[fullVertexCount - stepsApplied];
    --stepsApplied;
    StepEntry* entry =
        hasStepEntries() && stepEntries[stepsApplied].alone ? &stepEntries[stepsApplied] : nullptr;
    std::uint32_t list[kMaxRingMembers];
    const std::uint32_t count = entry ? (list[0] = v, 1) : removalList(v, list);
    // Undoes the members in the reverse of their removal order: each split then finds the mesh its
    // collapse left, and the uncoded pairs come off splitPairs last in, first out.
    for (std::uint32_t i = count; i-- > 0;) {
        const std::uint32_t u = list[i];
        const std::uint32_t t = entry ? entry->target : collapseTarget[u];
        const std::uint8_t code = entry ? entry->code : splitCode[u];
        IndexPair pair;
        // The pair comes from the collapse's notes if there are any, else from decoding the code
        // round t, else from the pair list. Only a noted pair comes with corners for splitVertex
        // to try.
        const bool noted = code != 0 && entry && entry->a != kNoIndex;
        if (noted) {
            pair = {entry->a, entry->b};
        } else if (code != 0) {
            pair = decodeSplitNeighbors(code, t);
        } else {
            pair = splitPairs[--splitPairCursor];
        }
        splitVertex(g, t, u, pair.first, pair.second, splitRoom.faceSlots ? &splitRoom : nullptr,
                    noted ? &entry->corners : nullptr);
        ++vertexCount;
    }
}

// Takes the error of the last step applied, not a maximum searched over the steps, and 0 at full
// resolution. Without an error channel maxError keeps its value.
void HierarchyRecord::settleMaxError() {
    if (const float* err = errorChannel.as<float>())
        maxError = stepsApplied ? err[collapseOrder[fullVertexCount - stepsApplied]] : 0.0f;
}

void HierarchyRecord::applyCollapse() {
    if (stepsApplied != stepCount) {
        collapseStep();
        settleMaxError();
    }
}

void HierarchyRecord::applySplit() {
    if (stepsApplied != 0) {
        splitStep();
        settleMaxError();
    }
}

// The limit is tested before each step, so the last one may pass it: at 101 faces and a limit of
// 100, a collapse that removes two faces leaves 99. The comparison is signed, so a negative limit
// never stops the run.
std::uint32_t HierarchyRecord::collapseSteps(std::uint32_t steps, std::int64_t faceLimit) {
    std::uint32_t done = 0;
    if (!hasStepEntries()) {
        while (done < steps && stepsApplied != stepCount && std::int64_t(geometry->faceCount) > faceLimit) {
            collapseStep();
            ++done;
        }
    } else {
        done = collapseWithCursors(steps, faceLimit);
    }
    // A call that applied nothing leaves maxError untouched.
    if (done)
        settleMaxError();
    return done;
}

std::uint32_t HierarchyRecord::collapseWithCursors(std::uint32_t steps, std::int64_t faceLimit) {
    std::uint32_t done = 0;
    std::uint32_t cursors[2 * kFanCursors];
    // Must come before the first step, whose fetches already read the pairs of steps a few ahead.
    startFanCursors(cursors);
    while (done < steps && stepsApplied != stepCount && std::int64_t(geometry->faceCount) > faceLimit) {
        collapseStep(cursors);
        ++done;
    }
    return done;
}

// Mirrors collapseSteps: it stops once the mesh has at least faceLimit faces, and the last split
// may go past that.
std::uint32_t HierarchyRecord::splitSteps(std::uint32_t steps, std::int64_t faceLimit) {
    std::uint32_t done = 0;
    while (done < steps && stepsApplied != 0 && std::int64_t(geometry->faceCount) < faceLimit) {
        splitStep();
        ++done;
    }
    if (done)
        settleMaxError();
    return done;
}

void HierarchyRecord::goToStep(std::uint32_t target) {
    if (target > stepCount)
        return;
    // At most one of the two loops runs. Each step settles maxError, so it is right after every
    // single step and not just at the end.
    while (stepsApplied > target)
        applySplit();
    while (stepsApplied < target)
        applyCollapse();
}

// The order is stored back to front. With 100 vertices and 3 steps applied, the next removal is at
// index 96 and the last one at 97. The error is the double of removalError, not the float channel
// that settleMaxError reads.
CollapseInfo HierarchyRecord::nextCollapse() const {
    const std::uint32_t v = collapseOrder[fullVertexCount - 1 - stepsApplied];
    return {v, removalError[v]};
}

CollapseInfo HierarchyRecord::lastCollapse() const {
    const std::uint32_t v = collapseOrder[fullVertexCount - stepsApplied];
    return {v, removalError[v]};
}
