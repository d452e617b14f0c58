// An indexed binary heap over items 0 .. n - 1 that lives in arrays its owner
// keeps: the builder's candidate heap borrows arrays of the hierarchy record
// while the record is being filled, and the model-wide step order and the
// hierarchy's step queues keep arrays of their own over the meshes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/hierarchy_record.h"
#include "model/mesh_geometry.h"
#include "runtime/debug_assert.h"

// The order of the heap: before(a, b) when a key a belongs nearer the top
// than a key b. Only strict comparisons move an entry, so equal keys keep
// their places, and a key that compares false both ways (NaN) stays put.
struct LargestFirst {
    template <class Key>
    bool operator()(Key a, Key b) const {
        return a > b;
    }
};

// The direction chosen when the heap is made (the step queues: the next steps
// smallest key first, the applied ones largest first).
struct ChosenOrder {
    bool largestFirst = true;
    template <class Key>
    bool operator()(Key a, Key b) const {
        return largestFirst ? a > b : a < b;
    }
};

// A non-owning view of one indexed heap:
//   order[0 .. *size - 1]  the items in heap order;
//   positions[item]        the item's slot, kNoIndex while it is out of the heap;
//   keys[item]             the item's key, left in place when it leaves;
//   *size                  the number of items in the heap, kept by the owner.
// The arrays must hold every item; the view never allocates.
template <class Key, class Before = LargestFirst>
class IndexedHeapView {
public:
    IndexedHeapView(std::uint32_t* order, std::uint32_t* positions, Key* keys, std::uint32_t* size,
                    Before before = {})
        : m_order(order), m_positions(positions), m_keys(keys), m_size(size), m_before(before) {}

    std::uint32_t size() const { return *m_size; }
    bool isEmpty() const { return *m_size == 0; }
    bool contains(std::uint32_t item) const { return m_positions[item] != kNoIndex; }
    std::uint32_t top() const { return m_order[0]; }
    Key topKey() const { return m_keys[m_order[0]]; }

    // item must not be in the heap yet.
    void push(std::uint32_t item, Key key) {
        DECIMORA_ASSERT(m_positions[item] == kNoIndex);
        m_keys[item] = key;
        const std::uint32_t slot = (*m_size)++;
        m_order[slot] = item;
        m_positions[item] = slot;
        siftUp(slot);
    }

    // Gives item, which is in the heap, a new key and restores the order.
    void update(std::uint32_t item, Key key) {
        assertInHeap(item);
        const Key old = m_keys[item];
        m_keys[item] = key;
        if (m_before(old, key))
            siftDown(m_positions[item]);
        else
            siftUp(m_positions[item]);
    }

    // Takes item, which is in the heap, out of it.
    void remove(std::uint32_t item) {
        assertInHeap(item);
        const std::uint32_t slot = m_positions[item];
        m_positions[item] = kNoIndex;
        const std::uint32_t last = m_order[--*m_size];
        if (slot == *m_size)
            return;
        m_order[slot] = last;
        m_positions[last] = slot;
        // The entry moved in belongs below the slot only when it ranks after
        // the one it replaces; otherwise it can only rise.
        if (m_before(m_keys[item], m_keys[last]))
            siftDown(slot);
        else
            siftUp(slot);
    }

    // Takes the top item out; kNoIndex when the heap is empty.
    std::uint32_t pop() {
        if (*m_size == 0)
            return kNoIndex;
        const std::uint32_t root = m_order[0];
        m_positions[root] = kNoIndex;
        const std::uint32_t last = m_order[--*m_size];
        if (*m_size > 0) {
            m_order[0] = last;
            m_positions[last] = 0;
            siftDown(0);
        }
        return root;
    }

    // Empties the heap, marking every remaining item as out of it.
    void clear() {
        for (std::uint32_t i = 0; i < *m_size; ++i)
            m_positions[m_order[i]] = kNoIndex;
        *m_size = 0;
    }

private:
    void assertInHeap([[maybe_unused]] std::uint32_t item) const {
        DECIMORA_ASSERT(m_positions[item] < *m_size && m_order[m_positions[item]] == item);
    }

    void siftUp(std::uint32_t i) {
        std::uint32_t* order = m_order;
        std::uint32_t* positions = m_positions;
        const Key* keys = m_keys;
        const std::uint32_t item = order[i];
        const Key k = keys[item];
        while (i > 0) {
            const std::uint32_t parent = (i - 1) / 2;
            const std::uint32_t p = order[parent];
            if (!m_before(k, keys[p]))
                break;
            order[i] = p;
            positions[p] = i;
            i = parent;
        }
        order[i] = item;
        positions[item] = i;
    }

    void siftDown(std::uint32_t i) {
        std::uint32_t* order = m_order;
        std::uint32_t* positions = m_positions;
        const Key* keys = m_keys;
        const std::uint32_t size = *m_size;
        const std::uint32_t item = order[i];
        const Key k = keys[item];
        for (;;) {
            std::uint32_t child = 2 * i + 1;
            if (child >= size)
                break;
            // The keys are scattered over the items: fetching the next level's
            // while this one is compared hides most of the misses of a deep heap.
            const std::uint32_t grandchild = 4 * i + 3;
            if (grandchild + 3 < size) {
                __builtin_prefetch(keys + order[grandchild]);
                __builtin_prefetch(keys + order[grandchild + 1]);
                __builtin_prefetch(keys + order[grandchild + 2]);
                __builtin_prefetch(keys + order[grandchild + 3]);
            }
            if (child + 1 < size && m_before(keys[order[child + 1]], keys[order[child]]))
                ++child;
            const std::uint32_t c = order[child];
            if (!m_before(keys[c], k))
                break;
            order[i] = c;
            positions[c] = i;
            i = child;
        }
        order[i] = item;
        positions[item] = i;
    }

    std::uint32_t* m_order;
    std::uint32_t* m_positions;
    Key* m_keys;
    std::uint32_t* m_size;
    [[no_unique_address]] Before m_before;
};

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
        : m_slots(entries),
          m_vertices(vertices),
          m_keys(r.removalError.data()),
          m_size(&r.heapSize),
          m_highWater(highWater),
          m_record(r) {}

    std::uint32_t size() const { return *m_size; }
    bool contains(std::uint32_t item) const { return m_vertices[item].position != kNoIndex; }

    void push(std::uint32_t item, double key) {
        DECIMORA_ASSERT(m_vertices[item].position == kNoIndex);
        m_keys[item] = key;
        const std::uint32_t slot = (*m_size)++;
        if (*m_size > *m_highWater)
            *m_highWater = *m_size;
        siftUp(slot, item, key);
    }

    void update(std::uint32_t item, double key) {
        const std::uint32_t slot = slotOf(item);
        DECIMORA_ASSERT(slot < *m_size && m_slots[slot].vertex == item);
        const double old = m_slots[slot].key;
        m_keys[item] = key;
        if (old > key)
            siftDown(slot, item, key);
        else
            siftUp(slot, item, key);
    }

    void remove(std::uint32_t item) {
        const std::uint32_t slot = slotOf(item);
        DECIMORA_ASSERT(slot < *m_size && m_slots[slot].vertex == item);
        m_vertices[item].position = kNoIndex;
        const CandidateSlot last = m_slots[--*m_size];
        if (slot == *m_size)
            return;
        if (m_slots[slot].key > last.key)
            siftDown(slot, last.vertex, last.key);
        else
            siftUp(slot, last.vertex, last.key);
    }

    std::uint32_t pop() {
        if (*m_size == 0)
            return kNoIndex;
        const std::uint32_t root = m_slots[0].vertex;
        m_vertices[root].position = kNoIndex;
        const CandidateSlot last = m_slots[--*m_size];
        if (*m_size > 0)
            siftDown(0, last.vertex, last.key, true);
        return root;
    }

    // The vertex that pop would return next; kNoIndex when empty.
    std::uint32_t top() const { return *m_size ? m_slots[0].vertex : kNoIndex; }

    void clear() {
        for (std::uint32_t i = 0; i < *m_size; ++i)
            m_vertices[m_slots[i].vertex].position = kNoIndex;
        *m_size = 0;
        const std::uint32_t free = m_record.fullVertexCount - m_record.stepsApplied;
        const std::uint32_t written = *m_highWater < free ? *m_highWater : free;
        std::uint32_t* order = m_record.collapseOrder.data();
        for (std::uint32_t i = 0; i < written; ++i)
            order[i] = m_slots[i].vertex;
    }

    // The slot of item, which is in the heap: its position names that slot
    // or one below it (see siftDown).
    std::uint32_t slotOf(std::uint32_t item) const {
        std::uint32_t s = m_vertices[item].position;
        while (m_slots[s].vertex != item) {
            DECIMORA_ASSERT(s > 0);
            s = (s - 1) / 2;
        }
        return s;
    }

private:
    // Puts item with key k into slot i or above it.
    void siftUp(std::uint32_t i, std::uint32_t item, double k) {
        CandidateSlot* entries = m_slots;
        TargetAndPosition* vertices = m_vertices;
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
        CandidateSlot* entries = m_slots;
        TargetAndPosition* vertices = m_vertices;
        const std::uint32_t size = *m_size;
        for (;;) {
            std::uint32_t child = 2 * i + 1;
            if (child >= size)
                break;
            // Two levels down are read next: fetching them while this one is
            // compared hides most of the misses of a deep heap.
            const std::uint32_t grandchild = 4 * i + 3;
            if (grandchild + 3 < size) {
                __builtin_prefetch(entries + grandchild);
                __builtin_prefetch(entries + grandchild + 3);
            }
            // A pop sinks the last entry from the root to near the bottom,
            // level after level: fetching a third level too keeps three
            // levels' misses in flight instead of two. A sift that stops
            // after a level or two (an update) would only waste them.
            if (toBottom) {
                const std::size_t below = 8 * std::size_t(i) + 7;
                if (below + 7 < size) {
                    __builtin_prefetch(entries + below);
                    __builtin_prefetch(entries + below + 4);
                    __builtin_prefetch(entries + below + 7);
                }
            }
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

    CandidateSlot* m_slots;
    TargetAndPosition* m_vertices;
    double* m_keys;
    std::uint32_t* m_size;
    std::uint32_t* m_highWater;
    HierarchyRecord& m_record;
};
