// The builder's candidate heap: an indexed max-heap of the vertices that may
// be removed, over slots the builder keeps and arrays of the hierarchy record
// being filled. The generic heap it follows is engine/indexed_heap.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/build/candidate_heap_prefetch.h"
#include "engine/hierarchy_record.h"
#include "model/mesh_geometry.h"
#include "runtime/debug_assert.h"

// What the builder keeps per vertex of the record being filled, side by
// side so that a step reaching a vertex touches one line for both: the
// vertex's collapse target (copied to the record's collapseTarget when the
// builder clears the heap) and its position in the candidate heap (kNoIndex while
// it is out of the heap).
struct TargetAndPosition {
    std::uint32_t target;
    std::uint32_t position;
};

// One slot of the builder's candidate heap: the key is kept beside the
// vertex, so that a sift compares the keys of the slots it reads instead of
// fetching each from the vertex's entry in a second array.
struct CandidateSlot {
    double key;
    std::uint32_t vertex;
};

// The builder's candidate heap: a max-heap of the vertices that may be removed,
// keyed by their removal priority. The slots and the positions are the
// builder's own (the positions in its per-vertex pairs, each naming its
// entry's slot or a slot below it, see slotOf); the rest lives in arrays of
// the record being filled, none of which holds its own content until a
// vertex leaves the heap:
//   removalError   every key as it is set: a removed vertex's last key is the
//                  priority its step records;
//   collapseOrder  steps are written from its end, and the heap shrinks by at
//                  least one vertex per step, so its first heapSize entries are
//                  free: clear() leaves there what the slots last held, as if
//                  the heap had kept its order in them.
// The moves are those of an indexed binary heap in one order array (see
// IndexedHeapView): the same comparisons on the same keys, so the same order.
class CandidateHeap {
public:
    CandidateHeap(CandidateSlot* entries, TargetAndPosition* vertices, std::uint32_t* highWater,
                  HierarchyRecord& r)
        : slots_(entries),
          vertices_(vertices),
          keys_(r.removalError.data()),
          size_(&r.heapSize),
          highWater_(highWater),
          record_(r) {}

    std::uint32_t size() const { return *size_; }
    bool contains(std::uint32_t item) const { return vertices_[item].position != kNoIndex; }

    void push(std::uint32_t item, double key) {
        DECIMORA_ASSERT(vertices_[item].position == kNoIndex);
        keys_[item] = key;
        const std::uint32_t slot = (*size_)++;
        if (*size_ > *highWater_)
            *highWater_ = *size_;
        siftUp(slot, item, key);
    }

    void update(std::uint32_t item, double key) {
        const std::uint32_t slot = slotOf(item);
        DECIMORA_ASSERT(slot < *size_ && slots_[slot].vertex == item);
        const double old = slots_[slot].key;
        keys_[item] = key;
        if (old > key)
            siftDown(slot, item, key);
        else
            siftUp(slot, item, key);
    }

    void remove(std::uint32_t item) {
        const std::uint32_t slot = slotOf(item);
        DECIMORA_ASSERT(slot < *size_ && slots_[slot].vertex == item);
        vertices_[item].position = kNoIndex;
        const CandidateSlot last = slots_[--*size_];
        if (slot == *size_)
            return;
        if (slots_[slot].key > last.key)
            siftDown(slot, last.vertex, last.key);
        else
            siftUp(slot, last.vertex, last.key);
    }

    std::uint32_t pop() {
        if (*size_ == 0)
            return kNoIndex;
        const std::uint32_t root = slots_[0].vertex;
        vertices_[root].position = kNoIndex;
        const CandidateSlot last = slots_[--*size_];
        if (*size_ > 0)
            siftDown(0, last.vertex, last.key, true);
        return root;
    }

    // The vertex that pop would return next; kNoIndex when empty.
    std::uint32_t top() const { return *size_ ? slots_[0].vertex : kNoIndex; }

    void clear() {
        for (std::uint32_t i = 0; i < *size_; ++i)
            vertices_[slots_[i].vertex].position = kNoIndex;
        *size_ = 0;
        const std::uint32_t free = record_.fullVertexCount - record_.stepsApplied;
        const std::uint32_t written = *highWater_ < free ? *highWater_ : free;
        std::uint32_t* order = record_.collapseOrder.data();
        for (std::uint32_t i = 0; i < written; ++i)
            order[i] = slots_[i].vertex;
    }

    // The slot of item, which is in the heap: its position names that slot
    // or one below it (see siftDown).
    std::uint32_t slotOf(std::uint32_t item) const {
        std::uint32_t s = vertices_[item].position;
        while (slots_[s].vertex != item) {
            DECIMORA_ASSERT(s > 0);
            s = (s - 1) / 2;
        }
        return s;
    }

private:
    // Puts item with key k into slot i or above it.
    void siftUp(std::uint32_t i, std::uint32_t item, double k) {
        CandidateSlot* entries = slots_;
        TargetAndPosition* vertices = vertices_;
        while (i > 0) {
            const std::uint32_t parent = (i - 1) / 2;
            if (!(k > entries[parent].key))
                break;
            entries[i] = entries[parent];
            vertices[entries[i].vertex].position = i;
            i = parent;
        }
        entries[i] = CandidateSlot{k, item};
        vertices[item].position = i;
    }

    // Puts item with key k into slot i or below it; toBottom when it is
    // likely to sink far (a pop). Only item's position is written: an entry
    // moved up keeps its position, which then names a slot below its own.
    // The entries a sift moves are far apart, a page each below the upper
    // levels, and their positions are read only for the few re-evaluated
    // vertices of a step, which slotOf finds by climbing from there: every
    // move down writes its entry's position, so the slot a position names
    // has the entry's own slot among its ancestors, or is it.
    void siftDown(std::uint32_t i, std::uint32_t item, double k, bool toBottom = false) {
        CandidateSlot* entries = slots_;
        TargetAndPosition* vertices = vertices_;
        const std::uint32_t size = *size_;
        for (;;) {
            std::uint32_t child = 2 * i + 1;
            if (child >= size)
                break;
            prefetchSlotsBelow(entries, i, size, toBottom);
            if (child + 1 < size && entries[child + 1].key > entries[child].key)
                ++child;
            if (!(entries[child].key > k))
                break;
            entries[i] = entries[child];
            i = child;
        }
        entries[i] = CandidateSlot{k, item};
        vertices[item].position = i;
    }

    CandidateSlot* slots_;
    TargetAndPosition* vertices_;
    double* keys_;
    std::uint32_t* size_;
    std::uint32_t* highWater_;
    HierarchyRecord& record_;
};
