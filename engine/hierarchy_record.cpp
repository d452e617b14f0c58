// Replaying a mesh's removal sequence in both directions.
#include "engine/hierarchy_record.h"

#include <algorithm>
#include <atomic>

#include "engine/corner_collapse.h"
#include "model/corner_walks.h"
#include "model/mesh_tags.h"
#include "runtime/parallel_work.h"

namespace {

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
        if (any)
            return true;
    }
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
            entries[k] = StepEntry{target[v], pair.a,   pair.b,   kNoIndex, kNoIndex, kNoIndex,
                                   code,      byItself, SplitCorners::kUnknown};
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

inline void HierarchyRecord::prefetchSteps(bool collapsing) const {
    constexpr std::uint32_t kRecordAhead = 16, kVertexAhead = 8, kFanAhead = 4, kNotedAhead = 3;
    constexpr std::uint32_t kSplitVertexAhead = 12, kSplitFanAhead = 8, kSplitHops = 3;
    const MeshGeometryBase& g = *geometry;
    const std::uint32_t n = fullVertexCount;
    // Step j ahead removes or re-inserts order(j); the vertex whose fan it walks
    // is the removed vertex for a collapse and its target for a split.
    const std::uint32_t left = collapsing ? stepCount - stepsApplied : stepsApplied;
    auto order = [&](std::uint32_t j) {
        return collapseOrder[collapsing ? n - 1 - stepsApplied - j : n - stepsApplied + j];
    };
    const bool entries = hasStepEntries();
    // The step index of the step j ahead, for its entry.
    auto step = [&](std::uint32_t j) { return collapsing ? stepsApplied + j : stepsApplied - 1 - j; };
    auto walked = [&](std::uint32_t j) {
        if (collapsing)
            return order(j);
        return entries ? stepEntries[step(j)].target : collapseTarget[order(j)];
    };
    if (!entries && left > kRecordAhead) {
        const std::uint32_t v = order(kRecordAhead);
        __builtin_prefetch(&collapseTarget[v]);
        __builtin_prefetch(&splitCode[v]);
    }
    // A split searches its target's fan without notes on the first replay:
    // the fan's first face is fetched kSplitFanAhead steps ahead and each
    // hop round it two steps after the one before, so that a hop's load
    // finds the face it starts from in the cache (a step is shorter than a
    // miss). The listed corners come before that, with the one of the vertex
    // the split re-inserts, which it writes.
    if (!collapsing && left > kSplitVertexAhead) {
        const std::uint32_t w = walked(kSplitVertexAhead);
        if (w < g.vertexCount)
            __builtin_prefetch(&g.vertexCorner[w]);
        const std::uint32_t u = order(kSplitVertexAhead);
        if (u < g.vertexCount)
            __builtin_prefetch(&g.vertexCorner[u], 1);
    }
    if (collapsing && left > kVertexAhead) {
        const std::uint32_t w = walked(kVertexAhead);
        if (w < g.vertexCount)
            __builtin_prefetch(&g.vertexCorner[w]);
        // A collapse also reads its target's listed corner and that face.
        if (collapsing && entries) {
            const std::uint32_t t = stepEntries[step(kVertexAhead)].target;
            if (t < g.vertexCount)
                __builtin_prefetch(&g.vertexCorner[t]);
        }
    }
    if (collapsing && entries && left > kFanAhead) {
        const std::uint32_t t = stepEntries[step(kFanAhead)].target;
        const std::uint32_t c = t < g.vertexCount ? g.vertexCorner[t] : kNoIndex;
        if (c != kNoIndex)
            __builtin_prefetch(&g.cornerTwin[cornerSlot(c)]);
    }
    if (collapsing && entries && left > kNotedAhead) {
        // What the step's collapse noted the time before: the outer faces
        // across t's two edges, whose twins it stitches, and the listed
        // corners of the two third vertices, which it repairs. They are off
        // the walk round u, and the notes give their addresses without a
        // load; stale notes only fetch a line for nothing.
        const StepEntry& e = stepEntries[step(kNotedAhead)];
        const std::uint32_t corners = 4 * g.faceSlotCount;
        if (e.acrossA < corners)
            __builtin_prefetch(&g.cornerTwin[cornerSlot(e.acrossA)]);
        if (e.B < corners)
            __builtin_prefetch(&g.cornerTwin[cornerSlot(e.B)]);
        if (e.a < g.vertexCount)
            __builtin_prefetch(&g.vertexCorner[e.a]);
        if (e.b < g.vertexCount)
            __builtin_prefetch(&g.vertexCorner[e.b]);
        // The face of u's corner A, usually the second one the walk round u
        // reaches from the listed corner: the hops below start from it.
        if (e.A < corners) {
            __builtin_prefetch(&g.cornerVertex[cornerSlot(e.A)]);
            __builtin_prefetch(&g.cornerTwin[cornerSlot(e.A)]);
        }
    }
    // A split that takes the corners its collapse noted reads their faces,
    // the faces across them and those from A round to B, and nothing round
    // the listed corner: its fetches start from A and B.
    const std::uint32_t* vertex = g.cornerVertex.data();
    const std::uint32_t* twin = g.cornerTwin.data();
    auto noted = [&](std::uint32_t j) -> const StepEntry* {
        if (collapsing || !entries || !g.noFurtherFans)
            return nullptr;
        const StepEntry& e = stepEntries[step(j)];
        // Both corners in face slots that exist, in one comparison (an
        // unnoted corner, kNoIndex, is past them all).
        return e.single == SplitCorners::kSingle && std::max(e.A, e.B) < 4 * g.faceSlotCount ? &e : nullptr;
    };
    const StepEntry* notedAhead[4] = {nullptr, nullptr, nullptr, nullptr};
#pragma GCC unroll 3
    for (std::uint32_t j = 1; j <= 3; ++j)
        notedAhead[j] = left > j ? noted(j) : nullptr;
    if (!collapsing && left > kSplitFanAhead && !noted(kSplitFanAhead)) {
        const std::uint32_t w = walked(kSplitFanAhead);
        const std::uint32_t c = w < g.vertexCount ? g.vertexCorner[w] : kNoIndex;
        if (c != kNoIndex) {
            __builtin_prefetch(&vertex[cornerSlot(c)]);
            __builtin_prefetch(&twin[cornerSlot(c)]);
        }
    }
    if (left > kFanAhead) {
        if (const StepEntry* e = noted(kFanAhead)) {
            __builtin_prefetch(&vertex[cornerSlot(e->A)]);
            __builtin_prefetch(&twin[cornerSlot(e->A)]);
            __builtin_prefetch(&vertex[cornerSlot(e->B)]);
            __builtin_prefetch(&twin[cornerSlot(e->B)]);
        } else if (collapsing) {
            const std::uint32_t w = walked(kFanAhead);
            const std::uint32_t c = w < g.vertexCount ? g.vertexCorner[w] : kNoIndex;
            if (c != kNoIndex) {
                __builtin_prefetch(&g.cornerVertex[cornerSlot(c)]);
                __builtin_prefetch(&g.cornerTwin[cornerSlot(c)]);
            }
        }
    }
    // Two steps ahead the faces across A and B and the face after A's; one
    // step ahead the face after that.
    if (const StepEntry* e = notedAhead[2]) {
        const std::uint32_t pa = twin[cornerSlot(e->A)], pb = twin[cornerSlot(e->B)];
        if (pa != kNoIndex)
            __builtin_prefetch(&twin[cornerSlot(pa)]);
        if (pb != kNoIndex)
            __builtin_prefetch(&twin[cornerSlot(pb)]);
        const std::uint32_t f = twin[cornerSlot(prevCorner(e->A))];
        if (f != kNoIndex) {
            __builtin_prefetch(&vertex[cornerSlot(f)]);
            __builtin_prefetch(&twin[cornerSlot(f)]);
        }
    }
    if (const StepEntry* e = notedAhead[1]) {
        std::uint32_t f = twin[cornerSlot(prevCorner(e->A))];
        if (f != kNoIndex && f != e->B)
            f = twin[cornerSlot(prevCorner(f))];
        if (f != kNoIndex) {
            __builtin_prefetch(&vertex[cornerSlot(f)]);
            __builtin_prefetch(&twin[cornerSlot(f)]);
        }
    }
    if (!collapsing) {
        // The unnoted splits: h hops each way, kSplitFanAhead - 2h steps ahead.
#pragma GCC unroll 3
        for (std::uint32_t h = 1; h <= kSplitHops; ++h) {
            const std::uint32_t j = kSplitFanAhead - 2 * h;
            if (left <= j || noted(j))
                continue;
            const std::uint32_t w = walked(j);
            const std::uint32_t c = w < g.vertexCount ? g.vertexCorner[w] : kNoIndex;
            if (c == kNoIndex)
                continue;
            std::uint32_t f = c, b = c;
#pragma GCC unroll 3
            for (std::uint32_t k = 0; k < h; ++k) {
                if (f != kNoIndex)
                    f = twin[cornerSlot(prevCorner(f))];
                if (b != kNoIndex) {
                    b = twin[cornerSlot(b)];
                    b = b == kNoIndex ? kNoIndex : nextCorner(b);
                }
            }
            if (f != kNoIndex) {
                __builtin_prefetch(&vertex[cornerSlot(f)]);
                __builtin_prefetch(&twin[cornerSlot(f)]);
            }
            if (b != kNoIndex) {
                __builtin_prefetch(&vertex[cornerSlot(b)]);
                __builtin_prefetch(&twin[cornerSlot(b)]);
            }
        }
        return;
    }
    // For the other collapses, the next faces round the fan, one hop further
    // for each step closer (from reach steps ahead one hop each way to one
    // step ahead reach hops): the face before was fetched a step or two ago,
    // so reading its twin seldom waits. The hops are written out; as inner
    // loops they took about a third of the fetch's instructions. Backward are
    // the faces behind the listed corner, where the collapse's walk round u's
    // whole fan ends.
    // Unrolled, so that the hops each distance takes are fixed.
    constexpr std::uint32_t reach = 2;
#pragma GCC unroll 3
    for (std::uint32_t j = reach; j > 0; --j) {
        if (left <= j || notedAhead[j])
            continue;
        const std::uint32_t w = walked(j);
        const std::uint32_t c = w < g.vertexCount ? g.vertexCorner[w] : kNoIndex;
        if (c == kNoIndex)
            continue;
        // A collapse whose step noted A fetched that face above: its hops
        // forward start one face further round u.
        const std::uint32_t notedA = collapsing && entries ? stepEntries[step(j)].A : kNoIndex;
        std::uint32_t f = twin[cornerSlot(prevCorner(notedA < 4 * g.faceSlotCount ? notedA : c))];
        if (j < reach && f != kNoIndex)
            f = twin[cornerSlot(prevCorner(f))];
        if (j + 1 < reach && f != kNoIndex)
            f = twin[cornerSlot(prevCorner(f))];
        if (f != kNoIndex) {
            __builtin_prefetch(&vertex[cornerSlot(f)]);
            __builtin_prefetch(&twin[cornerSlot(f)]);
        }
        std::uint32_t b = twin[cornerSlot(c)];
        b = b == kNoIndex ? kNoIndex : nextCorner(b);
        if (j < reach && b != kNoIndex) {
            b = twin[cornerSlot(b)];
            b = b == kNoIndex ? kNoIndex : nextCorner(b);
        }
        if (j + 1 < reach && b != kNoIndex) {
            b = twin[cornerSlot(b)];
            b = b == kNoIndex ? kNoIndex : nextCorner(b);
        }
        if (b != kNoIndex) {
            __builtin_prefetch(&vertex[cornerSlot(b)]);
            __builtin_prefetch(&twin[cornerSlot(b)]);
        }
    }
}

namespace {

// The schedule of prefetchCollapses, in steps ahead: the listed corners of
// the step's vertices, then the first faces round the removed vertex, then
// one more face each way round its fan every kFanStride steps, each hop
// reading the face the hop before fetched. A hop a step after the fetch
// before it waited for it, and a third hop cost more than it saved. The
// fetches are written out: GCC 12 dropped every fetch of a helper lambda
// holding nothing but them (the move took half as long again).
constexpr std::uint32_t kListedAhead = 16, kFanAhead = 10, kFanStride = 4;
static_assert(kFanAhead < HierarchyRecord::kFanCursors && kListedAhead > kFanAhead);

}  // namespace

void HierarchyRecord::startFanCursors(std::uint32_t* cursors) const {
    const MeshGeometryBase& g = *geometry;
    const std::uint32_t corners = 4 * g.faceSlotCount;
    for (std::uint32_t j = 1; j <= kFanAhead; ++j) {
        const std::uint32_t s = stepsApplied + j;
        std::uint32_t* cursor = cursors + 2 * (s % kFanCursors);
        cursor[0] = cursor[1] = kNoIndex;
        if (s >= stepCount)
            continue;
        const std::uint32_t u = collapseOrder[fullVertexCount - 1 - s];
        const std::uint32_t c = u < g.vertexCount ? g.vertexCorner[u] : kNoIndex;
        const std::uint32_t A = stepEntries[s].A;
        cursor[0] = A < corners ? A : c;
        cursor[1] = c;
    }
}

inline void HierarchyRecord::prefetchCollapses(std::uint32_t* cursors) const {
    const MeshGeometryBase& g = *geometry;
    const std::uint32_t left = stepCount - stepsApplied;
    const std::uint32_t* vertex = g.cornerVertex.data();
    const std::uint32_t* twin = g.cornerTwin.data();
    const std::uint32_t* listed = g.vertexCorner.data();
    const std::uint32_t vertices = g.vertexCount;
    const std::uint32_t corners = 4 * g.faceSlotCount;
    const StepEntry* entries = stepEntries.data();
    // Step j ahead removes order[-j].
    const std::uint32_t* order = collapseOrder.data() + (fullVertexCount - 1 - stepsApplied);
    // The listed corners the step reads: the removed vertex's, which its
    // walk starts from, the target's, and those of the two third vertices
    // its collapse noted the time before, which the repair reads.
    if (left > kListedAhead) {
        const std::uint32_t u = order[-std::int32_t(kListedAhead)];
        const StepEntry& e = entries[stepsApplied + kListedAhead];
        if (u < vertices)
            __builtin_prefetch(&listed[u]);
        if (e.target < vertices)
            __builtin_prefetch(&listed[e.target]);
        if (e.a < vertices)
            __builtin_prefetch(&listed[e.a]);
        if (e.b < vertices)
            __builtin_prefetch(&listed[e.b]);
    }
    // The removed vertex's listed face and the face of its corner A (the
    // second one round the fan, as the collapse noted it the time before);
    // the twin lines of the target's listed face and of the outer faces
    // across the target's two edges, off the walk round u; stale notes only
    // fetch a line for nothing.
    if (left > kFanAhead) {
        const std::uint32_t s = stepsApplied + kFanAhead;
        const StepEntry& e = entries[s];
        const std::uint32_t u = order[-std::int32_t(kFanAhead)];
        const std::uint32_t c = u < vertices ? listed[u] : kNoIndex;
        const std::uint32_t t = e.target < vertices ? listed[e.target] : kNoIndex;
        if (t < corners)
            __builtin_prefetch(&twin[cornerSlot(t)]);
        if (e.acrossA < corners)
            __builtin_prefetch(&twin[cornerSlot(e.acrossA)]);
        if (e.B < corners)
            __builtin_prefetch(&twin[cornerSlot(e.B)]);
        if (c < corners) {
            __builtin_prefetch(&vertex[cornerSlot(c)]);
            __builtin_prefetch(&twin[cornerSlot(c)]);
        }
        if (e.A < corners) {
            __builtin_prefetch(&vertex[cornerSlot(e.A)]);
            __builtin_prefetch(&twin[cornerSlot(e.A)]);
        }
        std::uint32_t* cursor = cursors + 2 * (s % kFanCursors);
        cursor[0] = e.A < corners ? e.A : c;
        cursor[1] = c;
    }
    // Forward from A, backward from the listed corner (where the collapse's
    // walk round the whole fan ends).
#pragma GCC unroll 4
    for (std::uint32_t j = kFanAhead - kFanStride; j > 0 && j < kFanAhead; j -= kFanStride) {
        if (left <= j)
            continue;
        std::uint32_t* cursor = cursors + 2 * ((stepsApplied + j) % kFanCursors);
        std::uint32_t f = cursor[0], b = cursor[1];
        if (f < corners) {
            f = twin[cornerSlot(prevCorner(f))];
            if (f < corners) {
                __builtin_prefetch(&vertex[cornerSlot(f)]);
                __builtin_prefetch(&twin[cornerSlot(f)]);
            }
        }
        if (b < corners) {
            b = twin[cornerSlot(b)];
            b = b == kNoIndex ? kNoIndex : nextCorner(b);
            if (b < corners) {
                __builtin_prefetch(&vertex[cornerSlot(b)]);
                __builtin_prefetch(&twin[cornerSlot(b)]);
            }
        }
        cursor[0] = f;
        cursor[1] = b;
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
        for (const FanNode* node = g.furtherFans(u); node && a == kNoIndex;
             node = node->next)
            a = g.walkForward(node->corner, runsToT);
        if (a == kNoIndex)
            a = g.vertexCorner[t];
        SplitNeighbours undo;
        SplitCorners corners;
        const bool collapsed =
            collapseHalfedge(g, a, u, t, !cutLater, entry ? &undo : nullptr, entry ? &corners : nullptr);
        if (cutLater)
            fillFaceHoles(g);
        if (entry) {
            // A refused collapse changed nothing; its split decodes as before.
            entry->a = collapsed && entry->code != 0 ? undo.a : kNoIndex;
            entry->b = undo.b;
            entry->A = corners.A;
            entry->B = corners.B;
            entry->acrossA = corners.acrossA;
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
    g.flags &= MeshGeometryBase::KeptByEdits;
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
        splitVertex(g, t, u, pair.first, pair.second, splitRoom.faceSlots ? &splitRoom : nullptr,
                    noted ? &corners : nullptr);
        if (noted)
            entry->single = corners.single;
        ++vertexCount;
    }
    if (const float* err = errorChannel.as<float>())
        maxError = stepsApplied ? err[collapseOrder[fullVertexCount - stepsApplied]] : 0.0f;
}

void HierarchyRecord::applyCollapse() {
    if (stepsApplied != stepCount)
        collapseStep();
}

void HierarchyRecord::applySplit() {
    if (stepsApplied != 0)
        splitStep();
}

std::uint32_t HierarchyRecord::collapseSteps(std::uint32_t steps, std::int64_t faceLimit) {
    std::uint32_t done = 0;
    if (!hasStepEntries()) {
        while (done < steps && stepsApplied != stepCount && std::int64_t(geometry->faceCount) > faceLimit) {
            collapseStep();
            ++done;
        }
        return done;
    }
    return collapseWithCursors(steps, faceLimit);
}

std::uint32_t HierarchyRecord::collapseWithCursors(std::uint32_t steps, std::int64_t faceLimit) {
    std::uint32_t done = 0;
    std::uint32_t cursors[2 * kFanCursors];
    startFanCursors(cursors);
    while (done < steps && stepsApplied != stepCount && std::int64_t(geometry->faceCount) > faceLimit) {
        collapseStep(cursors);
        ++done;
    }
    return done;
}

std::uint32_t HierarchyRecord::splitSteps(std::uint32_t steps, std::int64_t faceLimit) {
    std::uint32_t done = 0;
    while (done < steps && stepsApplied != 0 && std::int64_t(geometry->faceCount) < faceLimit) {
        splitStep();
        ++done;
    }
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
