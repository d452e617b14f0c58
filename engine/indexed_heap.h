// An indexed binary heap over items 0 .. n - 1 that lives in arrays its owner
// keeps: the model-wide step order and the hierarchy's step queues keep
// arrays of their own over the meshes. The builder's candidate heap
// (engine/build/candidate_heap.h) makes the same moves over its own slots.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/indexed_heap_prefetch.h"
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
        : order_(order), positions_(positions), keys_(keys), size_(size), before_(before) {}

    std::uint32_t size() const { return *size_; }
    bool isEmpty() const { return *size_ == 0; }
    bool contains(std::uint32_t item) const { return positions_[item] != kNoIndex; }
    std::uint32_t top() const { return order_[0]; }
    Key topKey() const { return keys_[order_[0]]; }

    // item must not be in the heap yet.
    void push(std::uint32_t item, Key key) {
        DECIMORA_ASSERT(positions_[item] == kNoIndex);
        keys_[item] = key;
        const std::uint32_t slot = (*size_)++;
        order_[slot] = item;
        positions_[item] = slot;
        siftUp(slot);
    }

    // Gives item, which is in the heap, a new key and restores the order.
    void update(std::uint32_t item, Key key) {
        assertInHeap(item);
        const Key old = keys_[item];
        keys_[item] = key;
        if (before_(old, key))
            siftDown(positions_[item]);
        else
            siftUp(positions_[item]);
    }

    // Takes item, which is in the heap, out of it.
    void remove(std::uint32_t item) {
        assertInHeap(item);
        const std::uint32_t slot = positions_[item];
        positions_[item] = kNoIndex;
        const std::uint32_t last = order_[--*size_];
        if (slot == *size_)
            return;
        order_[slot] = last;
        positions_[last] = slot;
        // The entry moved in belongs below the slot only when it ranks after
        // the one it replaces; otherwise it can only rise.
        if (before_(keys_[item], keys_[last]))
            siftDown(slot);
        else
            siftUp(slot);
    }

    // Takes the top item out; kNoIndex when the heap is empty.
    std::uint32_t pop() {
        if (*size_ == 0)
            return kNoIndex;
        const std::uint32_t root = order_[0];
        positions_[root] = kNoIndex;
        const std::uint32_t last = order_[--*size_];
        if (*size_ > 0) {
            order_[0] = last;
            positions_[last] = 0;
            siftDown(0);
        }
        return root;
    }

    // Empties the heap, marking every remaining item as out of it.
    void clear() {
        for (std::uint32_t i = 0; i < *size_; ++i)
            positions_[order_[i]] = kNoIndex;
        *size_ = 0;
    }

private:
    void assertInHeap([[maybe_unused]] std::uint32_t item) const {
        DECIMORA_ASSERT(positions_[item] < *size_ && order_[positions_[item]] == item);
    }

    void siftUp(std::uint32_t i) {
        std::uint32_t* order = order_;
        std::uint32_t* positions = positions_;
        const Key* keys = keys_;
        const std::uint32_t item = order[i];
        const Key k = keys[item];
        while (i > 0) {
            const std::uint32_t parent = (i - 1) / 2;
            const std::uint32_t p = order[parent];
            if (!before_(k, keys[p]))
                break;
            order[i] = p;
            positions[p] = i;
            i = parent;
        }
        order[i] = item;
        positions[item] = i;
    }

    void siftDown(std::uint32_t i) {
        std::uint32_t* order = order_;
        std::uint32_t* positions = positions_;
        const Key* keys = keys_;
        const std::uint32_t size = *size_;
        const std::uint32_t item = order[i];
        const Key k = keys[item];
        for (;;) {
            std::uint32_t child = 2 * i + 1;
            if (child >= size)
                break;
            prefetchGrandchildKeys(keys, order, i, size);
            if (child + 1 < size && before_(keys[order[child + 1]], keys[order[child]]))
                ++child;
            const std::uint32_t c = order[child];
            if (!before_(keys[c], k))
                break;
            order[i] = c;
            positions[c] = i;
            i = child;
        }
        order[i] = item;
        positions[item] = i;
    }

    std::uint32_t* order_;
    std::uint32_t* positions_;
    Key* keys_;
    std::uint32_t* size_;
    [[no_unique_address]] Before before_;
};
