// The cache schedule of the candidate heap's sift down. Only hints.
#pragma once

#include <cstddef>
#include <cstdint>

// The slots below slot i that the sift reads next. Two levels down:
// fetching them while this one is compared hides most of the misses of a
// deep heap. A pop (toBottom) sinks the last entry from the root to near
// the bottom, level after level: fetching a third level too keeps three
// levels' misses in flight instead of two. A sift that stops after a level
// or two (an update) would only waste them.
template <class Slot>
inline void prefetchSlotsBelow(const Slot* entries, std::uint32_t i, std::uint32_t size, bool toBottom) {
    const std::uint32_t grandchild = 4 * i + 3;
    if (grandchild + 3 < size) {
        __builtin_prefetch(entries + grandchild);
        __builtin_prefetch(entries + grandchild + 3);
    }
    if (toBottom) {
        const std::size_t below = 8 * std::size_t(i) + 7;
        if (below + 7 < size) {
            __builtin_prefetch(entries + below);
            __builtin_prefetch(entries + below + 4);
            __builtin_prefetch(entries + below + 7);
        }
    }
}
