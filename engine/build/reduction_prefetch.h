// The cache schedule of the reduction step: what a step, and the step after
// it, will read of the vertices around the removal, fetched while other work
// runs. Only hints: nothing here changes a result. Included by
// reduction_step.cpp alone.
#pragma once

#include <cstdint>

#include "engine/build/candidate_heap.h"
#include "engine/build/removal_priority.h"
#include "engine/build/removal_priority_prefetch.h"
#include "engine/build/removal_ring.h"
#include "model/mesh_geometry.h"

// What the schedule reads of the builder: its priority (the mesh, the
// positions and the record's arrays) and the candidate heap's slots.
struct ReductionReads {
    const RemovalPriority& priority;
    const Array<CandidateSlot>& heapSlots;
};

// Prefetches for a vertex that is about to be evaluated or removed, in two
// stages, each issued once the one before it has had time to arrive: first
// what is indexed by the vertex itself, then its first face, which is found
// through the first stage's corner. Only hints: they change no result.
inline void prefetchVertex(const ReductionReads& b, std::uint32_t v) {
    b.priority.prefetchVertex(v);
}

// The heap slot of a vertex whose position the first stage fetched.
inline void prefetchHeapSlot(const ReductionReads& b, std::uint32_t v) {
    const std::uint32_t slot = b.priority.collapseTargets()[v].position;
    if (slot != kNoIndex && slot < b.heapSlots.capacity())
        __builtin_prefetch(b.heapSlots.data() + slot);
}

// The same and its parent slot, which a rising key reads next (and which
// holds the vertex when its position names the slot below).
inline void prefetchHeapSlotAndParent(const ReductionReads& b, std::uint32_t v) {
    const std::uint32_t slot = b.priority.collapseTargets()[v].position;
    if (slot == kNoIndex || slot >= b.heapSlots.capacity())
        return;
    __builtin_prefetch(b.heapSlots.data() + slot);
    if (slot != 0)
        __builtin_prefetch(b.heapSlots.data() + (slot - 1) / 2);
}

// Fetches the fan of a vertex one face per call, each call reading only
// what the one before fetched, so that a walk spread over other work waits
// for nothing: the faces and the neighbours of the vertex the next step is
// likely to take are in the cache when it starts. With nextRing, each call
// also fetches what that step reads first of the neighbour listed by the
// call before (whose listed corner and heap position have arrived by then):
// its first face, where the step's walk of its fan starts, and its heap
// slot with the parent, which the step's move of it reads.
struct FanPrefetch {
    ReductionReads reads;
    std::uint32_t start = kNoIndex;
    std::uint32_t corner = kNoIndex;
    bool nextRing = false;
    std::uint32_t listed = kNoIndex;

    // Call once the vertex's first-face prefetch has had time to arrive.
    void begin(std::uint32_t v) {
        if (v != kNoIndex)
            start = corner = reads.priority.mesh()->vertexCorner[v];
    }
    void advance() {
        if (corner == kNoIndex)
            return;
        const MeshGeometryBase& g = *reads.priority.mesh();
        const std::uint32_t w = g.vertexOf(nextCorner(corner));
        prefetchVertex(reads, w);
        if (nextRing) {
            if (listed != kNoIndex) {
                prefetchFirstFace(g, listed);
                prefetchHeapSlotAndParent(reads, listed);
            }
            listed = w;
        }
        const std::uint32_t d = g.twinOf(prevCorner(corner));
        corner = d == start ? kNoIndex : d;
        if (corner != kNoIndex)
            prefetchFace(g, corner);
    }
};

// A FanPrefetch whose vertex's first corner is itself fetched first: begin
// only asks for it, and the walk starts at the next advance.
struct LazyFanPrefetch {
    FanPrefetch fan;
    std::uint32_t vertex = kNoIndex;

    void begin(std::uint32_t v) {
        if (v >= fan.reads.priority.mesh()->vertexCount)
            return;
        __builtin_prefetch(&fan.reads.priority.mesh()->vertexCorner[v]);
        vertex = v;
    }
    void advance() {
        if (vertex != kNoIndex) {
            fan.begin(vertex);
            if (fan.corner != kNoIndex)
                prefetchFace(*fan.reads.priority.mesh(), fan.corner);
            vertex = kNoIndex;
            return;
        }
        fan.advance();
    }
};

// The neighbours re-evaluated after a collapse start their fan walks at
// their listed corners: fetched once the ring is gathered, those arrive
// while the link test and the collapse run (a listed corner the collapse
// rewrites is in the cache then anyway).
inline void prefetchListedCorners(const MeshGeometryBase& g, const RemovalRing& ring) {
    for (std::uint32_t k = 0, count = ring.ringVertices.count(); k < count; ++k)
        __builtin_prefetch(&g.vertexCorner[ring.ringVertices[k]]);
}

// The schedule of a batched re-evaluation (see reevaluateInBatch): every
// neighbour's own entries first; then, one face per evaluation, the fan of
// the heap's top, which the next step likely removes, with what that step
// reads first of its neighbours, and its target's fan, which that step's
// link test walks; and before each evaluation the next neighbour's first
// face (unless its fan was walked ahead) and heap slot.
struct ReevaluationPrefetch {
    ReductionReads reads;
    const std::uint32_t* entries;
    std::uint32_t count;
    FanPrefetch ahead{reads};
    LazyFanPrefetch aheadTarget{FanPrefetch{reads}};

    void fetchEntries() {
        for (std::uint32_t k = 0; k < count; ++k)
            prefetchVertex(reads, entries[k]);
    }
    void startAhead(std::uint32_t next) {
        ahead.nextRing = true;
        ahead.begin(next);
        if (next != kNoIndex)
            aheadTarget.begin(reads.priority.collapseTargets()[next].target);
    }
    void beforeEvaluation(std::uint32_t k, bool walked) {
        if (k + 1 < count) {
            if (!walked)
                prefetchFirstFace(*reads.priority.mesh(), entries[k + 1]);
            prefetchHeapSlot(reads, entries[k + 1]);
        }
        ahead.advance();
        aheadTarget.advance();
    }
};
