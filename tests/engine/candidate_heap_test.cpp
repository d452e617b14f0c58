// The indexed heap in both directions against a plain reference: random
// pushes, re-keys, removals and pops with many tied keys. The candidate heap's
// own arrays are covered in vertex_removal_test.cpp.
#include "engine/build/candidate_heap.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/indexed_heap.h"

namespace {

// Drives the heap with random operations and keeps one membership flag per item as the reference.
// The seed is fixed for each direction, so a failing round repeats; 9 key values over 64 items
// force many ties.
void runAgainstReference(bool largestFirst) {
    constexpr std::uint32_t n = 64;
    std::vector<std::uint32_t> order(n, 0), position(n, kNoIndex), key(n, 0);
    std::uint32_t size = 0;
    IndexedHeapView<std::uint32_t, ChosenOrder> heap(order.data(), position.data(), key.data(), &size,
                                                     ChosenOrder{largestFirst});
    const auto before = [&](std::uint32_t a, std::uint32_t b) { return largestFirst ? a > b : a < b; };
    std::vector<bool> inHeap(n, false);
    std::mt19937 rng(largestFirst ? 3 : 4);
    auto check = [&]() {
        std::uint32_t members = 0;
        for (std::uint32_t v = 0; v < n; ++v) {
            if (!inHeap[v]) {
                ASSERT_EQ(position[v], kNoIndex) << "item " << v;
                continue;
            }
            ++members;
            const std::uint32_t i = position[v];
            ASSERT_LT(i, size);
            ASSERT_EQ(order[i], v);
            // The parent of slot i is (i - 1) / 2, so slots 1 and 2 both hang under slot 0. Only a
            // key that ranks strictly before its parent's fails; ties may stand either way round.
            if (i > 0) {
                ASSERT_FALSE(before(key[v], key[order[(i - 1) / 2]])) << "item " << v << " above its parent";
            }
        }
        // Each member was found in its own slot below size, so equal counts mean that no slot is
        // left over or stale.
        ASSERT_EQ(members, size);
        ASSERT_EQ(heap.size(), size);
    };
    for (std::uint32_t round = 0; round < 3000; ++round) {
        const std::uint32_t v = rng() % n;
        const std::uint32_t k = rng() % 9;
        switch (rng() % 4) {
            case 0:
                if (!inHeap[v]) {
                    heap.push(v, k);
                    inHeap[v] = true;
                }
                break;
            case 1:
                if (inHeap[v])
                    heap.update(v, k);
                break;
            case 2:
                if (inHeap[v]) {
                    heap.remove(v);
                    inHeap[v] = false;
                }
                break;
            default: {
                bool any = false;
                std::uint32_t best = 0;
                // The scan yields the best key, not the best item: among ties the heap may pop
                // whichever item it likes.
                for (std::uint32_t w = 0; w < n; ++w) {
                    if (inHeap[w] && (!any || before(key[w], best))) {
                        best = key[w];
                        any = true;
                    }
                }
                const std::uint32_t top = heap.pop();
                if (!any) {
                    ASSERT_EQ(top, kNoIndex);
                    // Leaves only the switch, so the empty heap still goes through check() below.
                    break;
                }
                ASSERT_NE(top, kNoIndex);
                ASSERT_TRUE(inHeap[top]);
                ASSERT_EQ(key[top], best) << "round " << round;
                inHeap[top] = false;
            }
        }
        check();
        // A failed ASSERT inside check() returns from the lambda alone; without this test the
        // rounds would run on over a broken heap.
        if (::testing::Test::HasFatalFailure())
            return;
    }
    heap.clear();
    std::fill(inHeap.begin(), inHeap.end(), false);
    // With all flags false, this demands that clear() has put all 64 positions back to kNoIndex
    // and the size to 0.
    check();
}

TEST(IndexedHeap, EitherDirectionKeepsTheOrderOfAPlainReference) {
    for (bool largestFirst : {true, false}) {
        SCOPED_TRACE(largestFirst ? "largest first" : "smallest first");
        runAgainstReference(largestFirst);
        if (HasFatalFailure())
            return;
    }
}

// Equal keys keep their places: an entry rises or sinks only past a key that
// ranks strictly before or after it, so the first of several equal keys pushed
// stays at the top.
TEST(IndexedHeap, EqualKeysKeepTheirPlaces) {
    std::vector<std::uint32_t> order(4), position(4, kNoIndex);
    std::vector<double> key(4);
    std::uint32_t size = 0;
    IndexedHeapView<double> heap(order.data(), position.data(), key.data(), &size);
    for (std::uint32_t v = 0; v < 4; ++v)
        heap.push(v, 1.0);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{0, 1, 2, 3}));
    heap.update(2, 1.0);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{0, 1, 2, 3}));
    // The pop takes out 0 and moves 3 into its slot, leaving 3, 1, 2. Equal keys therefore do not
    // promise that entries leave in the order they were pushed.
    EXPECT_EQ(heap.pop(), 0u);
    EXPECT_EQ(heap.top(), 3u) << "the last entry moved to the top and no equal key displaced it";
}

}  // namespace
