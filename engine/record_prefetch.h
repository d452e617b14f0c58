// What the level-of-detail moves fetch ahead of the steps they run.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/hierarchy_record.h"

// Fetches what the steps a few ahead in either direction will read (see
// HierarchyRecord::prefetchSteps): step(j) is the index of the step j ahead
// (0: the one about to run) and left the steps there are from it on. With
// epoch, notes of other epochs are not followed (a move whose steps run side
// by side reads only the faces of steps that may run). Noted corners name
// face slots below slots (the most the move has).
template <class StepOf>
[[gnu::always_inline]] inline void prefetchRecordSteps(const HierarchyRecord& record, bool collapsing,
                                                       std::uint32_t left, std::uint8_t epoch,
                                                       std::uint32_t slots, StepOf step) {
    constexpr std::uint32_t kRecordAhead = 16, kVertexAhead = 8, kFanAhead = 4, kNotedAhead = 3;
    const MeshGeometryBase& g = *record.geometry;
    const std::uint32_t n = record.fullVertexCount;
    const Array<std::uint32_t>& collapseOrder = record.collapseOrder;
    const Array<std::uint32_t>& collapseTarget = record.collapseTarget;
    const Array<std::uint8_t>& splitCode = record.splitCode;
    const Array<StepEntry>& stepEntries = record.stepEntries;
    // Step j ahead removes or re-inserts order(j); the vertex whose fan it walks
    // is the removed vertex for a collapse and its target for a split.
    auto order = [&](std::uint32_t j) { return collapseOrder[n - 1 - step(j)]; };
    const bool entries = record.hasStepEntries();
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
    if (left > kVertexAhead) {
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
        const std::uint32_t corners = epoch && e.epoch != epoch ? 0 : 4 * slots;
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
        return e.single == SplitCorners::kSingle && std::max(e.A, e.B) < 4 * slots &&
                       (!epoch || e.epoch == epoch)
                   ? &e
                   : nullptr;
    };
    const StepEntry* notedAhead[4] = {nullptr, nullptr, nullptr, nullptr};
#pragma GCC unroll 3
    for (std::uint32_t j = 1; j <= 3; ++j)
        notedAhead[j] = left > j ? noted(j) : nullptr;
    if (left > kFanAhead) {
        if (const StepEntry* e = noted(kFanAhead)) {
            __builtin_prefetch(&vertex[cornerSlot(e->A)]);
            __builtin_prefetch(&twin[cornerSlot(e->A)]);
            __builtin_prefetch(&vertex[cornerSlot(e->B)]);
            __builtin_prefetch(&twin[cornerSlot(e->B)]);
        } else {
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
    // For the other steps, the next faces round the fan, one hop further for
    // each step closer (from reach steps ahead one hop each way to one step
    // ahead reach hops):
    // the face before was fetched a step or two ago, so reading its twin
    // seldom waits. A split's search goes further round t's fan than a
    // collapse's walk needs fetched: splits reach three steps ahead,
    // collapses two. The hops are written out; as inner loops they took
    // about a third of the fetch's instructions. Backward are the faces
    // behind the listed corner: a split's search walks back over them, and a
    // collapse's walk round u's whole fan ends there.
    // Unrolled, so that the hops each distance takes are fixed.
    const std::uint32_t reach = collapsing ? 2 : 3;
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
        const StepEntry* e = collapsing && entries ? &stepEntries[step(j)] : nullptr;
        const std::uint32_t notedA = e && (!epoch || e->epoch == epoch) ? e->A : kNoIndex;
        std::uint32_t f = twin[cornerSlot(prevCorner(notedA < 4 * slots ? notedA : c))];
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

inline void HierarchyRecord::prefetchSteps(bool collapsing) const {
    const std::uint32_t at = stepsApplied;
    prefetchRecordSteps(*this, collapsing, collapsing ? stepCount - at : at, 0, geometry->faceSlotCount,
                        [=](std::uint32_t j) { return collapsing ? at + j : at - 1 - j; });
}
