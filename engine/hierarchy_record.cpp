// Replaying a mesh's removal sequence in both directions.
#include "engine/hierarchy_record.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "engine/corner_collapse.h"
#include "engine/record_prefetch.h"
#include "model/mesh_tags.h"
#include "runtime/parallel_work.h"

namespace {

// The fewest steps of a run one by one whose pace is noted.
constexpr std::uint32_t kPacedSteps = 4096;

// Shared by the records a thread replays: decoding runs one split at a time
// on each thread, and meshes may be built on several threads at once.
thread_local Array<std::uint32_t> s_ring;
std::atomic<std::uint32_t> s_liveRecords{0};

}  // namespace

HierarchyRecord::HierarchyRecord() {
    if (s_liveRecords++ == 0)
        s_ring.reserve(16);
}

HierarchyRecord::~HierarchyRecord() {
    if (--s_liveRecords == 0)
        s_ring.release();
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
    dependencies.release();
}

bool createHierarchyRecord(MeshRecordRegistry& registry, MeshRecordRef<HierarchyRecord>& out, Tag tag) {
    return registry.create(out, tag);
}

bool initHierarchyRecord(HierarchyRecord& record, MeshGeometryBase& geometry) {
    const std::uint32_t n = geometry.vertexCount;
    record.geometry = &geometry;
    record.vertexCount = record.fullVertexCount = n;
    record.stepsApplied = 0;
    record.splitPairCursor = 0;
    record.dependencies.release();
    // The faces' order is the new record's to vouch for.
    geometry.flags &= ~std::uint32_t(MeshGeometryBase::StepFaceOrder);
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
    auto* channel = static_cast<TypedChannel<float>*>(handle.channel);
    float* e = channel->elements();
    for (std::uint32_t i = 0, n = channel->size(); i < n; ++i)
        e[i] = value;
    return true;
}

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
    if (e == kNoIndex)
        ring.append(vertex[cornerSlot(prevCorner(last))]);
    if (twin[cornerSlot(c0)] == kNoIndex)
        return 0;
    std::uint32_t g0 = 0;
    for (std::uint32_t i = 1; i < ring.count(); ++i) {
        if (ring[i] < ring[g0])
            g0 = i;
    }
    return g0;
}

bool anyFurtherFans(const MeshGeometryBase& g) {
    const FanNode* const* fans = g.vertexFans.data();
    const std::uint32_t count = g.vertexFans.count();
    // Each long move reads the whole table (8 MB at a million vertices): a
    // block is or-ed together without a branch per vertex.
    constexpr std::uint32_t kBlock = 64;
    std::uint32_t v = 0;
    for (; v + kBlock <= count; v += kBlock) {
        const FanNode* const* block = fans + v;
        std::uintptr_t any = 0;
#pragma GCC unroll 16
        for (std::size_t k = 0; k < kBlock; ++k)
            any |= reinterpret_cast<std::uintptr_t>(block[k]);
        if (any)
            return true;
    }
    for (; v < count; ++v) {
        if (fans[v])
            return true;
    }
    return false;
}

IndexPair HierarchyRecord::decodeSplitNeighbors(std::uint8_t code, std::uint32_t t) const {
    const std::uint32_t g0 = splitRing(*geometry, t, s_ring);
    const std::uint32_t n = s_ring.count();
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
    if (!geometry || !stepEntries.reserve(stepCount)) {
        stepEntries.release();
        notedNeighbours.release();
        return false;
    }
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
    constexpr std::uint32_t kAhead = 16;
    parallelFor(stepCount, 1u << 14, [&](std::uint32_t begin, std::uint32_t end, std::uint32_t) {
        for (std::uint32_t k = begin; k < end; ++k) {
            if (k + kAhead < end) {
                const std::uint32_t ahead = order[n - 1 - k - kAhead];
                __builtin_prefetch(target + ahead);
                __builtin_prefetch(codes + ahead);
                if (ring)
                    __builtin_prefetch(ring + ahead);
                if (noted)
                    __builtin_prefetch(noted + ahead);
            }
            const std::uint32_t v = order[n - 1 - k];
            const bool alone = !ring || ring[v] < 0 || static_cast<std::uint32_t>(ring[v]) == v;
            const std::uint8_t code = codes[v];
            // An uncoded step takes its pair from the pair list, whose cursor
            // the splits keep.
            const SplitNeighbours pair = noted && code != 0 ? noted[v] : SplitNeighbours{};
            const std::uint8_t byItself = alone ? 1 : 0;
            entries[k] = StepEntry{target[v], pair.a,   pair.b,
                                   kNoIndex,  kNoIndex, kNoIndex,
                                   code,      byItself, SplitCorners::kUnknown,
                                   0};
        }
    });
    notedNeighbours.release();
    return true;
}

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

inline void HierarchyRecord::collapseStep(StepNote* note) {
    prefetchSteps(true);
    MeshGeometryBase& g = *geometry;
    g.flags &= MeshGeometryBase::KeptBySteps;
    const bool faceSetUpdate = g.faceSets && errorChannel.data && faceSetError.count() == g.faceSetCount();
    StepEntry* entry = hasStepEntries() && stepEntries[stepsApplied].alone ? &stepEntries[stepsApplied] : nullptr;
    ++stepsApplied;
    const std::uint32_t v = collapseOrder[fullVertexCount - stepsApplied];
    std::uint32_t list[kMaxRingMembers];
    const std::uint32_t count = entry ? (list[0] = v, 1) : removalList(v, list);
    const float* err = errorChannel.as<float>();
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t u = list[i];
        const std::uint32_t t = entry ? entry->target : collapseTarget[u];
        if ((entry ? entry->code : splitCode[u]) == 0)
            ++splitPairCursor;
        // The corner of u whose edge runs to t; a border edge t -> u is named by t's first corner.
        auto runsToT = [&](std::uint32_t d) { return g.cornerVertex[cornerSlot(nextCorner(d))] == t; };
        std::uint32_t a = kNoIndex;
        if (g.vertexCorner[u] != kNoIndex)
            a = g.walkForward(g.vertexCorner[u], runsToT);
        for (const FanNode* node = g.noFurtherFans ? nullptr : g.vertexFans[u]; node && a == kNoIndex;
             node = node->next)
            a = g.walkForward(node->corner, runsToT);
        if (a == kNoIndex)
            a = g.vertexCorner[t];
        SplitNeighbours undo;
        SplitCorners corners;
        const bool collapsed = collapseHalfedge(g, a, u, t, !cutLater, entry || note ? &undo : nullptr,
                                                entry ? &corners : nullptr);
        if (cutLater)
            fillFaceHoles(g);
        // A refused collapse leaves the mesh off the levels its splits come back to.
        if (!collapsed)
            g.flags &= ~std::uint32_t(MeshGeometryBase::StepFaceOrder);
        if (note) {
            note->refused |= !collapsed;
            note->u[note->count] = u;
            note->t[note->count] = t;
            note->w[note->count] = undo.a;
            note->x[note->count] = undo.b;
            ++note->count;
        }
        if (entry) {
            // A refused collapse changed nothing; its split decodes as before.
            entry->a = collapsed && entry->code != 0 ? undo.a : kNoIndex;
            entry->b = undo.b;
            entry->A = corners.A;
            entry->B = corners.B;
            entry->acrossA = corners.acrossA;
            entry->epoch = g.flags & MeshGeometryBase::StepFaceOrder ? faceOrderEpoch : 0;
        }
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
    if (err)
        maxError = err[v];
}

inline void HierarchyRecord::splitStep() {
    prefetchSteps(false);
    MeshGeometryBase& g = *geometry;
    g.flags &= MeshGeometryBase::KeptBySteps;
    const std::uint32_t v = collapseOrder[fullVertexCount - stepsApplied];
    --stepsApplied;
    StepEntry* entry =
        hasStepEntries() && stepEntries[stepsApplied].alone ? &stepEntries[stepsApplied] : nullptr;
    std::uint32_t list[kMaxRingMembers];
    const std::uint32_t count = entry ? (list[0] = v, 1) : removalList(v, list);
    for (std::uint32_t i = count; i-- > 0;) {
        const std::uint32_t u = list[i];
        const std::uint32_t t = entry ? entry->target : collapseTarget[u];
        const std::uint8_t code = entry ? entry->code : splitCode[u];
        IndexPair pair;
        SplitCorners corners;
        const bool noted = code != 0 && entry && entry->a != kNoIndex;
        if (noted) {
            pair = {entry->a, entry->b};
            corners = SplitCorners{entry->A, entry->B, entry->single};
        } else if (code != 0) {
            pair = decodeSplitNeighbors(code, t);
        } else {
            pair = splitPairs[--splitPairCursor];
        }
        if (!splitVertex(g, t, u, pair.first, pair.second, splitRoom.faceSlots ? &splitRoom : nullptr,
                         noted ? &corners : nullptr))
            g.flags &= ~std::uint32_t(MeshGeometryBase::StepFaceOrder);
        if (noted)
            entry->single = corners.single;
        ++vertexCount;
    }
    if (const float* err = errorChannel.as<float>())
        maxError = stepsApplied ? err[collapseOrder[fullVertexCount - stepsApplied]] : 0.0f;
}

void HierarchyRecord::applyCollapse() {
    if (stepsApplied != stepCount) {
        collapseStep();
        noteStepFaceOrder();
    }
}

void HierarchyRecord::applySplit() {
    if (stepsApplied != 0) {
        noteStepFaceOrder();
        splitStep();
    }
}

std::uint32_t HierarchyRecord::collapseSteps(std::uint32_t steps, std::int64_t faceLimit) {
    std::uint32_t done = 0;
    // Recorded while the steps run one by one, from where the record of the
    // steps' dependencies ends.
    const auto recording = std::chrono::steady_clock::now();
    while (done < steps && stepsApplied != stepCount && std::int64_t(geometry->faceCount) > faceLimit &&
           recordsDependencies()) {
        StepNote note;
        note.facesBefore = geometry->faceCount;
        note.pairsBefore = splitPairCursor;
        collapseStep(&note);
        recordDependencies(note);
        ++done;
    }
    const std::uint32_t recorded = done;
    if (recorded >= kPacedSteps)
        notePace(
            recordPace,
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - recording).count(),
            recorded);
    const auto start = std::chrono::steady_clock::now();
    while (done < steps && stepsApplied != stepCount && std::int64_t(geometry->faceCount) > faceLimit) {
        collapseStep();
        ++done;
    }
    // The pace of a long move's steps one by one.
    if (geometry->noFurtherFans && done - recorded >= kPacedSteps)
        notePace(onePace[0],
                 std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count(),
                 done - recorded);
    settleDependencies();
    noteStepFaceOrder();
    return done;
}

std::uint32_t HierarchyRecord::splitSteps(std::uint32_t steps, std::int64_t faceLimit) {
    noteStepFaceOrder();
    std::uint32_t done = 0;
    const auto start = std::chrono::steady_clock::now();
    while (done < steps && stepsApplied != 0 && std::int64_t(geometry->faceCount) < faceLimit) {
        splitStep();
        ++done;
    }
    if (geometry->noFurtherFans && done >= kPacedSteps)
        notePace(onePace[1],
                 std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count(),
                 done);
    return done;
}

void HierarchyRecord::goToStep(std::uint32_t target) {
    if (target > stepCount)
        return;
    while (stepsApplied > target)
        applySplit();
    while (stepsApplied < target)
        applyCollapse();
}

CollapseInfo HierarchyRecord::nextCollapse() const {
    const std::uint32_t v = collapseOrder[fullVertexCount - 1 - stepsApplied];
    return {v, removalError[v]};
}

CollapseInfo HierarchyRecord::lastCollapse() const {
    const std::uint32_t v = collapseOrder[fullVertexCount - stepsApplied];
    return {v, removalError[v]};
}
