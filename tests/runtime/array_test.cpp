/*
 * Checks how the growable array obtains, grows, moves and gives back its storage, and what happens
 * to the elements meanwhile. The tests append or reserve, then compare data() and capacity() with
 * earlier values: a changed pointer means the buffer moved, while a larger capacity at the same
 * address means it grew in place. The expected numbers follow from the block sizes of
 * ArrayAllocator, so a change to its tiers or rounding changes them too. The last tests cover the
 * 32-bit count limit and the lifetime of elements with constructors and destructors.
 */
#include "runtime/array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct Vec3f {
    float x, y, z;
};

// Reserving nothing must not allocate. One 4-byte element then gets the smallest pool block, 16
// bytes, which gives a capacity of 4.
TEST(Array, ReserveOnEmptyArray) {
    Array<std::uint32_t> a;
    EXPECT_TRUE(a.reserve(0, 0));
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(a.capacity(), 0u);
    EXPECT_TRUE(a.reserve(1, 0));
    EXPECT_EQ(a.capacity(), 4u);
    EXPECT_EQ(ArrayAllocator::blockSize(a.data()), 16u);
}

// Where appends move the buffer, across the pool, page-run and large tiers.
TEST(Array, GrowthSequenceAcrossTiers) {
    Array<std::uint32_t> a;
    std::vector<std::uint32_t> movedAtCapacity;
    const std::uint32_t* last = nullptr;
    std::uint32_t lastCapacity = 0;
    // 300000 elements take 1.2 MB, enough to go past the 1 MB reservation and force one move
    // between large blocks.
    for (std::uint32_t i = 0; i < 300000; ++i) {
        ASSERT_TRUE(a.append(i));
        if (a.data() != last) {
            movedAtCapacity.push_back(a.capacity());
            last = a.data();
        } else if (a.capacity() != lastCapacity) {
            // In place: one page more, and only above the pool tier.
            EXPECT_GT(i, 2048u);
            // 1024 elements of 4 bytes are one 4 KB page. For example, capacity 3072 fills 12 KB
            // of a 16 KB slot and grows to 4096 before the next move.
            EXPECT_EQ(a.capacity() - lastCapacity, 1024u) << "at " << i;
        }
        lastCapacity = a.capacity();
    }
    // Pool blocks double up to 1024 elements (4 KB). From 3072 on, each move happens when a slot
    // is full and commits one page more than it held: 4096 + 1024 = 5120, 8192 + 1024 = 9216, and
    // so on up to 262144 + 1024 = 263168.
    const std::vector<std::uint32_t> expected = {4,    8,    16,   32,   64,    128,   256,   512,    1024,
                                                 2048, 3072, 5120, 9216, 17408, 33792, 66560, 132096, 263168};
    EXPECT_EQ(movedAtCapacity, expected);
    for (std::uint32_t i = 0; i < a.count(); i += 1111)
        ASSERT_EQ(a[i], i);
}

TEST(Array, HintReservesOnceAndAppendsNeverMove) {
    Array<std::uint32_t> a;
    ASSERT_TRUE(a.reserve(0, 100000));
    // The hint of 400000 bytes reserves a 512 KB slot, but only its first page is committed: 4096
    // / 4 = 1024.
    EXPECT_EQ(a.capacity(), 1024u);
    EXPECT_EQ(ArrayAllocator::blockInfo(a.data()).tier, ArrayAllocator::Tier::PageRun);
    EXPECT_EQ(ArrayAllocator::blockSize(a.data()), 524288u);
    const std::uint32_t* start = a.data();
    for (std::uint32_t i = 0; i < 100000; ++i)
        a.append(i);
    EXPECT_EQ(a.data(), start);
    // The same hint again returns at once.
    EXPECT_TRUE(a.reserve(0, 100000));
    EXPECT_EQ(a.data(), start);
}

TEST(Array, ReserveNeverLowersCapacity) {
    Array<std::uint32_t> a;
    for (std::uint32_t i = 0; i < 1000; ++i)
        a.append(i);
    const std::uint32_t capacity = a.capacity();
    const std::uint32_t* start = a.data();
    EXPECT_TRUE(a.reserve(1, 0));
    EXPECT_EQ(a.capacity(), capacity);
    EXPECT_EQ(a.data(), start);
    // A hint smaller than minCount is no hint.
    EXPECT_TRUE(a.reserve(10, 5));
    EXPECT_EQ(a.data(), start);

    // A hinted move from a page-run slot keeps at least the committed capacity.
    Array<std::uint32_t> b;
    for (std::uint32_t i = 0; i < 5000; ++i)
        b.append(i);
    // This is 5120, five pages of a 32 KB slot. Sizing the move by the minimum of 10 alone would
    // leave room for too few of the 5000 elements.
    const std::uint32_t before = b.capacity();
    ASSERT_TRUE(b.reserve(10, 200000));
    EXPECT_GE(b.capacity(), before);
    EXPECT_GE(ArrayAllocator::blockSize(b.data()), 800000u);
    for (std::uint32_t i = 0; i < 5000; ++i)
        ASSERT_EQ(b[i], i);
}

TEST(Array, LargeBlockHonoursHintBeyondItsReservation) {
    Array<std::uint32_t> a;
    ASSERT_TRUE(a.reserve(0, 300000));  // 1.2 MB: a 2 MB reservation
    EXPECT_EQ(ArrayAllocator::blockSize(a.data()), std::size_t(2) << 20);
    for (std::uint32_t i = 0; i < 300000; ++i)
        a.append(i);
    // Page by page this has reached 293 pages, or 300032 elements, so the minimum of 300001 below
    // already fits and only the hint can cause the move.
    const std::uint32_t capacity = a.capacity();
    // The hint no longer fits: the array moves to a reservation that holds it instead of
    // growing in place and forgetting the hint.
    ASSERT_TRUE(a.reserve(300001, 1000000));
    EXPECT_GE(ArrayAllocator::blockSize(a.data()), 4000000u);
    EXPECT_GE(a.capacity(), capacity);
    const std::uint32_t* start = a.data();
    for (std::uint32_t i = 300000; i < 1000000; ++i)
        a.append(i);
    EXPECT_EQ(a.data(), start);
    for (std::uint32_t i = 0; i < 1000000; i += 9999)
        ASSERT_EQ(a[i], i);
}

TEST(Array, CapacityOfTwelveByteElements) {
    Array<Vec3f> a;
    std::vector<std::uint32_t> capacities;
    for (int i = 0; i < 400; ++i) {
        a.append({float(i), 0, 0});
        if (capacities.empty() || capacities.back() != a.capacity())
            capacities.push_back(a.capacity());
    }
    // Each capacity is the block size divided by 12, rounded down: 16 / 12 = 1, 64 / 12 = 5, 4096
    // / 12 = 341. The last is two pages, 8192 / 12 = 682, with 8 bytes left over.
    const std::vector<std::uint32_t> expected = {1, 2, 5, 10, 21, 42, 85, 170, 341, 682};
    EXPECT_EQ(capacities, expected);
    EXPECT_EQ(a[399].x, 399.0f);
}

TEST(Array, ClearKeepsBufferAndReleaseGivesItBack) {
    Array<std::uint32_t> a;
    for (std::uint32_t i = 0; i < 100; ++i)
        a.append(i);
    const std::uint32_t* start = a.data();
    a.clear();
    EXPECT_EQ(a.count(), 0u);
    EXPECT_EQ(a.data(), start);
    EXPECT_EQ(a.capacity(), 128u);
    a.release();
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(a.capacity(), 0u);
}

TEST(Array, AppendOfOwnElementSurvivesTheMove) {
    Array<std::uint64_t> a;
    for (std::uint64_t i = 0; i < 4; ++i)
        a.append(i + 100);
    // The array must be full here, or the next append would not have to replace the buffer that
    // a[0] lives in.
    ASSERT_EQ(a.count(), a.capacity());
    a.append(a[0]);
    EXPECT_EQ(a[4], 100u);
}

TEST(Array, BulkAppendBeyondCountLimitFails) {
    Array<std::uint8_t> a;
    const std::uint8_t byte = 1;
    a.append(byte);
    volatile std::uint32_t huge = UINT32_MAX;  // not a constant: the copy is never reached
    // In 32 bits 1 + 0xFFFFFFFF wraps to 0, which would seem to fit, so the limit has to be tested
    // without relying on the wrapped sum.
    EXPECT_FALSE(a.append(&byte, huge));
    EXPECT_EQ(a.count(), 1u);
}

TEST(Array, AppendAtTheCountLimitFails) {
    // Empty elements occupy no storage that an append would touch, so a small buffer can stand in
    // for one of 0xFFFFFFFF elements.
    struct Empty {};
    Array<Empty> a;
    // The buffer comes from the array's own allocator because release() hands it back there.
    auto* buffer = static_cast<Empty*>(Array<Empty>::allocator().allocate(16));
    ASSERT_NE(buffer, nullptr);
    // Count equals capacity, so the append has to ask for growth, and one more element would wrap
    // the count to 0. The refusal must leave count and buffer as they were.
    a.adopt(buffer, UINT32_MAX, UINT32_MAX);
    EXPECT_FALSE(a.append(Empty{}));
    EXPECT_EQ(a.count(), UINT32_MAX);
    EXPECT_EQ(a.data(), buffer);
    a.release();
}

// Counts live objects: each constructor adds one, the moved-from source still counts until it is
// destroyed. Declaring the move constructor also removes assignment, so the array can only
// construct and destroy these elements.
struct Counted {
    static inline int alive = 0;
    int value;
    explicit Counted(int v = 0) : value(v) { ++alive; }
    Counted(const Counted& o) : value(o.value) { ++alive; }
    Counted(Counted&& o) noexcept : value(o.value) { ++alive; }
    ~Counted() { --alive; }
};

TEST(Array, ObjectElementsAreCopiedAndDestroyed) {
    {
        Array<Counted> a;
        // 3000 elements of 4 bytes outgrow the pool tier, so they are relocated several times; a
        // source left undestroyed or destroyed twice would upset the total.
        for (int i = 0; i < 3000; ++i)
            a.append(Counted(i));
        EXPECT_EQ(Counted::alive, 3000);
        EXPECT_EQ(a[2999].value, 2999);
        a.resize(10);
        EXPECT_EQ(Counted::alive, 10);
        // The copy must hold objects of its own, 10 + 10 = 20, so that both arrays can destroy
        // theirs at the end of the scope.
        Array<Counted> b;
        ASSERT_TRUE(b.copyFrom(a));
        EXPECT_EQ(Counted::alive, 20);
        EXPECT_EQ(b[9].value, 9);
    }
    EXPECT_EQ(Counted::alive, 0);
}

}  // namespace
