// The cache schedule of the hierarchy record's steps: what a collapse or a
// split a few steps ahead will read, fetched while the steps before it run,
// and how far ahead each fetch is issued. Only hints: nothing here changes
// what a step does. Included by hierarchy_record.cpp alone.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/hierarchy_record.h"
#include "model/mesh_geometry.h"

// Filling the step entries reads four per-vertex arrays in removal order,
// scattered over the mesh: each piece fetches this many vertices ahead.
constexpr std::uint32_t kEntrySourcesAhead = 16;

inline void prefetchEntrySources(std::uint32_t v, const std::uint32_t* target, const std::uint8_t* codes,
                                 const std::int32_t* ring, const SplitNeighbours* noted) {
    __builtin_prefetch(target + v);
    __builtin_prefetch(codes + v);
    if (ring)
        __builtin_prefetch(ring + v);
    if (noted)
        __builtin_prefetch(noted + v);
}

// The step order and the step entries, read front to back (a split reads
// them back to front): their lines are fetched this many steps ahead, as the
// scattered misses of the steps leave the hardware's own fetch behind.
constexpr std::uint32_t kSequenceAhead = 64;

// The distances of prefetchSteps, in steps ahead:
// the record's entries of a step's vertex, while no step entries exist;
constexpr std::uint32_t kRecordAhead = 16;
// the listed corner of the vertex whose fan a collapse walks (and its target's);
constexpr std::uint32_t kVertexAhead = 8;
// the first face of that fan;
constexpr std::uint32_t kStepFanAhead = 4;
// the outer faces and third vertices a collapse noted the time before;
constexpr std::uint32_t kNotedAhead = 3;
// a split's listed corners (its target's, and the re-inserted vertex's, which it writes);
constexpr std::uint32_t kSplitVertexAhead = 12;
// the faces of a noted split's corners A and B, the faces across them and the
// face after A's (a hop from A's line), and the face after that; each hop
// reads a line fetched two or three steps before, as a miss takes more than
// a step;
constexpr std::uint32_t kNotedFacesAhead = 7;
constexpr std::uint32_t kNotedHopAhead = 4;
constexpr std::uint32_t kNotedSecondHopAhead = 2;
// the first face of the fan an unnoted split searches, and the hops round it
// (kSplitHops of them, each two steps after the one before).
constexpr std::uint32_t kSplitFanAhead = 8;
constexpr std::uint32_t kSplitHops = 3;

inline void HierarchyRecord::prefetchSteps(bool collapsing) const {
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
    if (left > kSequenceAhead) {
        __builtin_prefetch(&collapseOrder[collapsing ? n - 1 - stepsApplied - kSequenceAhead
                                                     : n - stepsApplied + kSequenceAhead]);
        if (entries)
            __builtin_prefetch(&stepEntries[step(kSequenceAhead)]);
    }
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
    if (collapsing && entries && left > kStepFanAhead) {
        const std::uint32_t t = stepEntries[step(kStepFanAhead)].target;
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
        if (e.corners.acrossA < corners)
            __builtin_prefetch(&g.cornerTwin[cornerSlot(e.corners.acrossA)]);
        if (e.corners.B < corners)
            __builtin_prefetch(&g.cornerTwin[cornerSlot(e.corners.B)]);
        if (e.a < g.vertexCount)
            __builtin_prefetch(&g.vertexCorner[e.a]);
        if (e.b < g.vertexCount)
            __builtin_prefetch(&g.vertexCorner[e.b]);
        // The face of u's corner A, usually the second one the walk round u
        // reaches from the listed corner: the hops below start from it.
        if (e.corners.A < corners) {
            __builtin_prefetch(&g.cornerVertex[cornerSlot(e.corners.A)]);
            __builtin_prefetch(&g.cornerTwin[cornerSlot(e.corners.A)]);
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
        return e.corners.single == SplitCorners::kSingle &&
                       std::max(e.corners.A, e.corners.B) < 4 * g.faceSlotCount
                   ? &e
                   : nullptr;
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
    if (!collapsing && left > kNotedFacesAhead) {
        if (const StepEntry* e = noted(kNotedFacesAhead)) {
            __builtin_prefetch(&vertex[cornerSlot(e->corners.A)]);
            __builtin_prefetch(&twin[cornerSlot(e->corners.A)]);
            __builtin_prefetch(&vertex[cornerSlot(e->corners.B)]);
            __builtin_prefetch(&twin[cornerSlot(e->corners.B)]);
        }
    }
    if (collapsing && left > kStepFanAhead) {
        const std::uint32_t w = walked(kStepFanAhead);
        const std::uint32_t c = w < g.vertexCount ? g.vertexCorner[w] : kNoIndex;
        if (c != kNoIndex) {
            __builtin_prefetch(&g.cornerVertex[cornerSlot(c)]);
            __builtin_prefetch(&g.cornerTwin[cornerSlot(c)]);
        }
    }
    // Then the faces across A and B and the face after A's, and after that
    // the next face round.
    if (const StepEntry* e = left > kNotedHopAhead ? noted(kNotedHopAhead) : nullptr) {
        const std::uint32_t pa = twin[cornerSlot(e->corners.A)], pb = twin[cornerSlot(e->corners.B)];
        if (pa != kNoIndex)
            __builtin_prefetch(&twin[cornerSlot(pa)]);
        if (pb != kNoIndex)
            __builtin_prefetch(&twin[cornerSlot(pb)]);
        const std::uint32_t f = twin[cornerSlot(prevCorner(e->corners.A))];
        if (f != kNoIndex) {
            __builtin_prefetch(&vertex[cornerSlot(f)]);
            __builtin_prefetch(&twin[cornerSlot(f)]);
        }
    }
    if (const StepEntry* e = left > kNotedSecondHopAhead ? noted(kNotedSecondHopAhead) : nullptr) {
        std::uint32_t f = twin[cornerSlot(prevCorner(e->corners.A))];
        if (f != kNoIndex && f != e->corners.B)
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
        const std::uint32_t notedA = collapsing && entries ? stepEntries[step(j)].corners.A : kNoIndex;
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

// The schedule of prefetchCollapses, in steps ahead: the listed corners of
// the step's vertices, then the first faces round the removed vertex, then
// one more face each way round its fan every kFanStride steps, each hop
// reading the face the hop before fetched. A hop a step after the fetch
// before it waited for it, and a third hop cost more than it saved. The
// fetches are written out: GCC 12 dropped every fetch of a helper lambda
// holding nothing but them (the move took half as long again).
constexpr std::uint32_t kListedAhead = 16;
constexpr std::uint32_t kCursorFanAhead = 10;
constexpr std::uint32_t kFanStride = 4;
static_assert(kCursorFanAhead < HierarchyRecord::kFanCursors && kListedAhead > kCursorFanAhead);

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
    if (left > kSequenceAhead) {
        __builtin_prefetch(order - kSequenceAhead);
        __builtin_prefetch(entries + stepsApplied + kSequenceAhead);
    }
    // With face sets the step also reads its vertex's removal error, and the
    // face set of the target's listed face.
    const float* err = g.faceSets ? errorChannel.as<float>() : nullptr;
    const std::uint32_t* faceSet =
        err && g.faceSets->faceSetIndex.data ? g.faceSets->faceSetIndex.as<std::uint32_t>() : nullptr;
    if (left > kListedAhead) {
        const std::uint32_t u = order[-std::int32_t(kListedAhead)];
        const StepEntry& e = entries[stepsApplied + kListedAhead];
        if (u < vertices) {
            __builtin_prefetch(&listed[u]);
            if (err)
                __builtin_prefetch(&err[u]);
        }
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
    if (left > kCursorFanAhead) {
        const std::uint32_t s = stepsApplied + kCursorFanAhead;
        const StepEntry& e = entries[s];
        const std::uint32_t u = order[-std::int32_t(kCursorFanAhead)];
        const std::uint32_t c = u < vertices ? listed[u] : kNoIndex;
        const std::uint32_t t = e.target < vertices ? listed[e.target] : kNoIndex;
        if (t < corners) {
            __builtin_prefetch(&twin[cornerSlot(t)]);
            if (faceSet)
                __builtin_prefetch(&faceSet[faceOfCorner(t)]);
        }
        if (e.corners.acrossA < corners)
            __builtin_prefetch(&twin[cornerSlot(e.corners.acrossA)]);
        if (e.corners.B < corners)
            __builtin_prefetch(&twin[cornerSlot(e.corners.B)]);
        if (c < corners) {
            __builtin_prefetch(&vertex[cornerSlot(c)]);
            __builtin_prefetch(&twin[cornerSlot(c)]);
        }
        if (e.corners.A < corners) {
            __builtin_prefetch(&vertex[cornerSlot(e.corners.A)]);
            __builtin_prefetch(&twin[cornerSlot(e.corners.A)]);
        }
        std::uint32_t* cursor = cursors + 2 * (s % kFanCursors);
        cursor[0] = e.corners.A < corners ? e.corners.A : c;
        cursor[1] = c;
    }
    // Forward from A, backward from the listed corner (where the collapse's
    // walk round the whole fan ends).
#pragma GCC unroll 4
    for (std::uint32_t j = kCursorFanAhead - kFanStride; j > 0 && j < kCursorFanAhead; j -= kFanStride) {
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
