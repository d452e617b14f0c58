// The cache schedule of the indexed heap's sift down. Only hints.
#pragma once

#include <cstdint>

// The keys are scattered over the items: fetching those of the four
// grandchildren of slot i while its children are compared hides most of the
// misses of a deep heap.
template <class Key>
inline void prefetchGrandchildKeys(const Key* keys, const std::uint32_t* order, std::uint32_t i,
                                   std::uint32_t size) {
    const std::uint32_t grandchild = 4 * i + 3;
    if (grandchild + 3 < size) {
        __builtin_prefetch(keys + order[grandchild]);
        __builtin_prefetch(keys + order[grandchild + 1]);
        __builtin_prefetch(keys + order[grandchild + 2]);
        __builtin_prefetch(keys + order[grandchild + 3]);
    }
}
