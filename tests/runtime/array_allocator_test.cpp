#include "runtime/array_allocator.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <atomic>
#include <thread>
#include <vector>

#include "runtime/space_map.h"

namespace {

ArrayAllocator testAllocator{8};

using Tier = ArrayAllocator::Tier;

bool isMapped(const void* p) {
    unsigned char vec;
    void* page = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t(4095));
    return mincore(page, 4096, &vec) == 0;
}

TEST(ArrayAllocator, TierTable) {
    struct Case {
        std::size_t minBytes, wantBytes;
        Tier tier;
        std::size_t total, usable;
    };
    const Case cases[] = {
        {0, 0, Tier::Pool, 16, 16},
        {1, 0, Tier::Pool, 16, 16},
        {16, 0, Tier::Pool, 16, 16},
        {17, 0, Tier::Pool, 32, 32},
        {4096, 0, Tier::Pool, 4096, 4096},
        {4097, 0, Tier::PageRun, 8192, 8192},
        {524288, 0, Tier::PageRun, 524288, 524288},
        {524289, 0, Tier::Large, 1 << 20, 528384},
        {100, 1000000, Tier::Large, 1 << 20, 4096},
        {0, 65536, Tier::PageRun, 65536, 0},
        {5000, 32768, Tier::PageRun, 32768, 8192},
        {10, 3000, Tier::Pool, 4096, 4096},
        // Over a chunk, whole large pages.
        {(1 << 20) + 1, 0, Tier::Large, 2 << 20, (1 << 20) + 4096},
        {3 << 20, 0, Tier::Large, 4 << 20, 3 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.minBytes << ", " << c.wantBytes);
        std::size_t usable = 1;
        void* p = testAllocator.allocate(c.minBytes, c.wantBytes, &usable);
        ASSERT_NE(p, nullptr);
        const ArrayAllocator::BlockInfo info = ArrayAllocator::blockInfo(p);
        EXPECT_EQ(info.tier, c.tier);
        EXPECT_EQ(info.totalBytes, c.total);
        EXPECT_EQ(usable, c.usable);
        if (info.totalBytes >= kLargePageBytes) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kLargePageBytes, 0u);
        }
        if (c.usable)
            std::memset(p, 0xAB, c.usable);
        ArrayAllocator::free(p);
    }
}

TEST(ArrayAllocator, PageRunSlotGrowsInPlaceAndIsReusedCommitted) {
    // A neighbour keeps the chunk mapped so the slot's pages can be inspected after the free.
    void* neighbour = testAllocator.allocate(5000, 32768);
    std::size_t usable = 0;
    void* p = testAllocator.allocate(5000, 32768, &usable);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(usable, 8192u);
    EXPECT_EQ(ArrayAllocator::MedExp::committedPages(p), 2u);
    EXPECT_TRUE(ArrayAllocator::MedExp::growInPlace(p, 20000, 8192, &usable));
    EXPECT_EQ(usable, 20480u);
    EXPECT_EQ(ArrayAllocator::MedExp::committedPages(p), 5u);
    std::memset(p, 1, usable);
    // A hint, or a size beyond the slot, is refused: the caller must move the block.
    EXPECT_FALSE(ArrayAllocator::growInPlace(p, 20000, 20480, 65536, &usable));
    EXPECT_FALSE(ArrayAllocator::growInPlace(p, 40000, 20480, 0, &usable));
    // The freed slot keeps its five pages for the next block, which gives back what it does not need.
    ArrayAllocator::free(p);
    EXPECT_EQ(ArrayAllocator::MedExp::committedPages(p), 5u);
    void* again = testAllocator.allocate(5000, 32768, &usable);
    EXPECT_EQ(again, p);
    EXPECT_EQ(usable, 8192u);
    EXPECT_EQ(ArrayAllocator::MedExp::committedPages(again), 2u);
    ArrayAllocator::free(again);
    ArrayAllocator::free(neighbour);
}

TEST(ArrayAllocator, FreedPageRunSlotsKeepABoundedReserve) {
    // Sixteen written 32 KB blocks of one chunk (128 pages) are freed: the chunk keeps at most 32 of
    // those pages committed and gives the rest back.
    ArrayAllocator::MedExp& cls = ArrayAllocator::MedExp::forClass(3);
    void* keep = testAllocator.allocate(32768);
    std::vector<void*> blocks;
    for (int i = 0; i < 16; ++i) {
        void* b = testAllocator.allocate(32768);
        ASSERT_NE(b, nullptr);
        std::memset(b, 7, 32768);
        if ((reinterpret_cast<std::uintptr_t>(b) >> 20) == (reinterpret_cast<std::uintptr_t>(keep) >> 20))
            blocks.push_back(b);
        else
            ArrayAllocator::free(b);
    }
    ASSERT_GE(blocks.size(), 8u);
    for (void* b : blocks)
        ArrayAllocator::free(b);
    unsigned stillCommitted = 0;
    for (void* b : blocks)
        stillCommitted += ArrayAllocator::MedExp::committedPages(b);
    EXPECT_GT(stillCommitted, 0u);
    EXPECT_LE(stillCommitted, cls.retainedPagesPerChunk());
    ArrayAllocator::free(keep);
}

TEST(ArrayAllocator, LargeBlockGrowsUpToItsReservation) {
    std::size_t usable = 0;
    char* p = static_cast<char*>(testAllocator.allocate(100, 1000000, &usable));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(usable, 4096u);
    EXPECT_TRUE(LargeBlock::growInPlace(p, 500000, 4096, &usable));
    EXPECT_EQ(usable, 503808u);
    std::memset(p, 2, usable);
    EXPECT_TRUE(LargeBlock::growInPlace(p, 1 << 20, usable, &usable));
    EXPECT_EQ(usable, std::size_t(1) << 20);
    p[(1 << 20) - 1] = 3;
    EXPECT_FALSE(LargeBlock::growInPlace(p, (1 << 20) + 1, usable, &usable));
    // Growing to less than is committed keeps what is committed.
    EXPECT_TRUE(LargeBlock::growInPlace(p, 10, 0, &usable));
    EXPECT_EQ(usable, std::size_t(1) << 20);
    ArrayAllocator::free(p);
    ArrayAllocator::releaseFreedMappings();
    EXPECT_FALSE(isMapped(p));
}

// A freed large block's mapping serves a later block of about its size, as a
// fresh one would, and what is kept stays bounded and goes back on release.
TEST(ArrayAllocator, FreedLargeMappingsServeLaterBlocksWithinBounds) {
    constexpr std::size_t MB = std::size_t(1) << 20;
    ArrayAllocator::releaseFreedMappings();
    std::size_t usable = 0;
    char* p = static_cast<char*>(testAllocator.allocate(20 * MB, 0, &usable));
    ASSERT_NE(p, nullptr);
    std::memset(p, 1, usable);
    ArrayAllocator::free(p);
    EXPECT_EQ(SpaceMap::lookup(p), 0u);
    EXPECT_EQ(ArrayAllocator::freedMappingBytes(), 20 * MB);

    // Far too big for a small block, which gets a mapping of its own.
    char* small = static_cast<char*>(testAllocator.allocate(MB, 0, &usable));
    ASSERT_NE(small, nullptr);
    EXPECT_NE(small, p);
    EXPECT_EQ(ArrayAllocator::freedMappingBytes(), 20 * MB);

    // A block of 12 MB takes it, cut down to its own reservation.
    char* q = static_cast<char*>(testAllocator.allocate(100, 12 * MB, &usable));
    ASSERT_EQ(q, p);
    EXPECT_EQ(usable, 4096u);
    EXPECT_EQ(ArrayAllocator::blockInfo(q).tier, Tier::Large);
    EXPECT_EQ(ArrayAllocator::blockSize(q), 12 * MB);
    EXPECT_FALSE(isMapped(q + 12 * MB));
    EXPECT_EQ(ArrayAllocator::freedMappingBytes(), 0u);
    EXPECT_TRUE(ArrayAllocator::growInPlace(q, 12 * MB, usable, 0, &usable));
    EXPECT_FALSE(ArrayAllocator::growInPlace(q, 12 * MB + 1, usable, 0, &usable));
    q[12 * MB - 1] = 2;
    ArrayAllocator::free(small);

    // Nothing kept is big enough for 40 MB: the 12 MB lend their pages to a fresh mapping.
    ArrayAllocator::free(q);
    char* big = static_cast<char*>(testAllocator.allocate(40 * MB, 0, &usable));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(usable, 40 * MB);
    EXPECT_FALSE(isMapped(q));
    EXPECT_LE(ArrayAllocator::freedMappingBytes(), MB);
    std::memset(big, 4, usable);
    ArrayAllocator::free(big);
    ArrayAllocator::releaseFreedMappings();

    // At most sixteen mappings are kept; the oldest go first.
    std::vector<char*> blocks;
    for (int i = 0; i < 18; ++i) {
        blocks.push_back(static_cast<char*>(testAllocator.allocate(MB + i * 4096, 0, &usable)));
        ASSERT_NE(blocks.back(), nullptr);
        std::memset(blocks.back(), 3, usable);
    }
    for (char* b : blocks)
        ArrayAllocator::free(b);
    EXPECT_LE(ArrayAllocator::freedMappingBytes(), 16 * (MB + 17 * 4096));
    EXPECT_FALSE(isMapped(blocks[0]));
    EXPECT_TRUE(isMapped(blocks[17]));
    // A block with more committed pages than the whole allowance is not kept.
    char* huge = static_cast<char*>(testAllocator.allocate(129 * MB, 0, &usable));
    ASSERT_NE(huge, nullptr);
    ArrayAllocator::free(huge);
    EXPECT_FALSE(isMapped(huge));

    ArrayAllocator::releaseSpareChunks();
    EXPECT_EQ(ArrayAllocator::freedMappingBytes(), 0u);
    for (char* b : blocks)
        EXPECT_FALSE(isMapped(b));
}

// A kept mapping smaller than a large page has 4 KB pages: moved to the start
// of a block of a large page or more it would leave the rest of that large
// page to fault in 4 KB at a time, so such a block maps afresh and the kept
// mapping waits for a block of its own size.
TEST(ArrayAllocator, KeptMappingsUnderALargePageLendNoPagesToBiggerBlocks) {
    constexpr std::size_t MB = std::size_t(1) << 20;
    ArrayAllocator::releaseFreedMappings();
    std::size_t usable = 0;
    char* p = static_cast<char*>(testAllocator.allocate(MB, 0, &usable));
    ASSERT_NE(p, nullptr);
    std::memset(p, 1, usable);
    ArrayAllocator::free(p);
    ASSERT_EQ(ArrayAllocator::freedMappingBytes(), MB);
    char* big = static_cast<char*>(testAllocator.allocate(3 * MB, 0, &usable));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(ArrayAllocator::freedMappingBytes(), MB);
    EXPECT_TRUE(isMapped(p));
    char* again = static_cast<char*>(testAllocator.allocate(MB, 0, &usable));
    EXPECT_EQ(again, p);
    EXPECT_EQ(ArrayAllocator::freedMappingBytes(), 0u);
    ArrayAllocator::free(again);
    ArrayAllocator::free(big);
    ArrayAllocator::releaseFreedMappings();
    EXPECT_FALSE(isMapped(p));
}

// Large blocks that come and go on several threads at once, each filled and
// checked by its owner: a kept mapping never serves two blocks.
TEST(ArrayAllocator, FreedLargeMappingsServeOneBlockAtATime) {
    auto churn = [](unsigned seed, std::atomic<int>* bad) {
        std::uint32_t r = seed;
        for (int round = 0; round < 60; ++round) {
            r = r * 1103515245u + 12345u;
            const std::size_t bytes = (std::size_t(1) << 20) + ((r >> 8) % 6) * 0x80000;
            std::size_t usable = 0;
            auto* p = static_cast<std::uint32_t*>(testAllocator.allocate(bytes, 0, &usable));
            if (!p)
                continue;
            const std::size_t words = usable / 4;
            for (std::size_t i = 0; i < words; i += 1024)
                p[i] = seed + std::uint32_t(i);
            std::this_thread::yield();
            for (std::size_t i = 0; i < words; i += 1024) {
                if (p[i] != seed + std::uint32_t(i))
                    bad->fetch_add(1);
            }
            ArrayAllocator::free(p);
        }
    };
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 6; ++t)
        threads.emplace_back(churn, 1000u * (t + 1), &bad);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    ArrayAllocator::releaseFreedMappings();
    EXPECT_EQ(ArrayAllocator::freedMappingBytes(), 0u);
}

// The chunks that hold only blocks of the list (one-element pages fill all 254 usable pages).
std::vector<std::uintptr_t> chunksHoldingOnly(const std::vector<void*>& blocks) {
    std::vector<std::uintptr_t> chunks;
    for (void* b : blocks)
        chunks.push_back(reinterpret_cast<std::uintptr_t>(b) & ~std::uintptr_t(0xFFFFF));
    std::vector<std::uintptr_t> ours;
    for (std::uintptr_t c : chunks) {
        if (std::count(chunks.begin(), chunks.end(), c) == 254 &&
            std::count(ours.begin(), ours.end(), c) == 0)
            ours.push_back(c);
    }
    return ours;
}

TEST(ArrayAllocator, FreeingTheLastPageOfAChunkUnmapsIt) {
    // After 800 one-element pages at least two chunks are ours alone. One empty chunk may stay
    // mapped as the page allocator's spare; every other one is unmapped and has no owner.
    std::vector<void*> blocks;
    for (int i = 0; i < 800; ++i)
        blocks.push_back(testAllocator.allocate(4096));
    const std::vector<std::uintptr_t> ours = chunksHoldingOnly(blocks);
    ASSERT_GE(ours.size(), 2u);
    for (std::uintptr_t c : ours)
        EXPECT_EQ(SpaceMap::lookup(reinterpret_cast<void*>(c)), c | SpaceMap::TagPageChunk);
    for (void* b : blocks)
        ArrayAllocator::free(b);
    const std::uintptr_t spare = PageAllocator::instance().spareChunk();
    int unmapped = 0;
    for (std::uintptr_t c : ours) {
        if (c == spare) {
            EXPECT_EQ(SpaceMap::lookup(reinterpret_cast<void*>(c)), c | SpaceMap::TagPageChunk);
            continue;
        }
        EXPECT_EQ(SpaceMap::lookup(reinterpret_cast<void*>(c)), 0u);
        EXPECT_FALSE(isMapped(reinterpret_cast<void*>(c)));
        ++unmapped;
    }
    EXPECT_GE(unmapped, 1);
}

TEST(ArrayAllocator, FreedPagesAreReusedFromABoundedReserve) {
    PageAllocator& pages = PageAllocator::instance();
    // Freeing the only element of a page and allocating again gets the same, still mapped page.
    void* only = testAllocator.allocate(4096);
    ASSERT_NE(only, nullptr);
    std::memset(only, 5, 4096);
    ArrayAllocator::free(only);
    void* again = testAllocator.allocate(4096);
    EXPECT_EQ(again, only);
    ArrayAllocator::free(again);

    // Freeing many written pages keeps only a few committed: the rest go back to the system.
    std::vector<void*> blocks;
    for (int i = 0; i < 1500; ++i) {
        blocks.push_back(testAllocator.allocate(4096));
        ASSERT_NE(blocks.back(), nullptr);
        std::memset(blocks.back(), 6, 4096);
    }
    const std::size_t ourChunks = chunksHoldingOnly(blocks).size();
    ASSERT_GE(ourChunks, 4u);
    const std::int64_t mappedBefore = pages.chunksMapped();
    for (void* b : blocks)
        ArrayAllocator::free(b);
    EXPECT_LE(pages.reservePages(), pages.chunksMapped() * PageAllocator::kReservePagesPerChunk);
    EXPECT_LE(pages.reservePages(), 1500 / 8);
    // All but one of the emptied chunks are unmapped.
    EXPECT_LE(pages.chunksMapped(), mappedBefore - static_cast<std::int64_t>(ourChunks) + 1);
    if (const std::uintptr_t spare = pages.spareChunk()) {
        EXPECT_LE(PageChunk::header(spare)->chunkReservedPages, PageAllocator::kReservePagesPerChunk);
    }
}

TEST(ArrayAllocator, FullPageOfSixteenByteElementsRefills) {
    ObjectPool pool{16, 8};
    EXPECT_EQ(pool.elementsPerPage(), 256);
    for (int round = 0; round < 3; ++round) {
        std::vector<void*> elements;
        for (int i = 0; i < 256; ++i)
            elements.push_back(pool.allocate());
        const std::uintptr_t page = reinterpret_cast<std::uintptr_t>(elements[0]) & ~std::uintptr_t(4095);
        for (void* e : elements)
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(e) & ~std::uintptr_t(4095), page);
        EXPECT_EQ(pool.used(), 256);
        EXPECT_EQ(pool.freeCount(), 0);
        for (void* e : elements)
            pool.free(e);
        EXPECT_EQ(pool.used(), 0);
        EXPECT_EQ(pool.freeCount(), 0);  // the empty page went back
    }
    EXPECT_EQ(pool.peak(), 256);
}

TEST(ArrayAllocator, FreeingNullOrForeignAddressesDoesNothing) {
    ArrayAllocator::free(nullptr);
    EXPECT_EQ(ArrayAllocator::blockInfo(nullptr).tier, Tier::None);
    // Addresses in regions no tier registered: the stack (most likely no leaf at all) and a C
    // library mapping (a leaf shared with our chunks, but a zero entry).
    int local = 0;
    void* foreign = std::malloc(1 << 20);
    for (void* p : {static_cast<void*>(&local), foreign}) {
        EXPECT_EQ(SpaceMap::lookup(p), 0u);
        EXPECT_DEBUG_DEATH(ArrayAllocator::free(p), "");
        EXPECT_DEBUG_DEATH(ArrayAllocator::blockInfo(p), "");
#ifdef NDEBUG
        EXPECT_EQ(ArrayAllocator::blockInfo(p).tier, Tier::None);
#endif
    }
    std::memset(foreign, 0, 1 << 20);  // untouched by the frees above
    std::free(foreign);

    // A page-run slot freed twice is not counted twice.
    void* keep = testAllocator.allocate(10000);
    void* twice = testAllocator.allocate(10000);
    const std::int32_t used = ArrayAllocator::MedExp::forClass(2).used();
    ArrayAllocator::free(twice);
    EXPECT_DEBUG_DEATH(ArrayAllocator::free(twice), "");
    EXPECT_EQ(ArrayAllocator::MedExp::forClass(2).used(), used - 1);
    ArrayAllocator::free(keep);
}

// Random allocations of every tier, checked for overlap and intact contents, then freed.
void stress(unsigned seed, int operations, std::vector<void*>* handOff, std::mutex* handOffLock) {
    struct Live {
        unsigned char* p;
        std::size_t bytes;
        unsigned char fill;
    };
    std::mt19937 rng(seed);
    std::vector<Live> live;
    auto check = [](const Live& b) {
        for (std::size_t i = 0; i < b.bytes; i += 97) {
            if (b.p[i] != b.fill)
                return false;
        }
        return b.bytes == 0 || b.p[b.bytes - 1] == b.fill;
    };
    for (int op = 0; op < operations; ++op) {
        if (live.empty() || rng() % 100 < 55) {
            const unsigned r = rng() % 1000;
            std::size_t bytes = r < 700 ? rng() % 4097 : r < 990 ? rng() % 524289 : rng() % (3 << 20);
            const std::size_t want = rng() % 8 == 0 ? bytes * 2 : 0;
            std::size_t usable = 0;
            auto* p = static_cast<unsigned char*>(testAllocator.allocate(bytes, want, &usable));
            ASSERT_NE(p, nullptr);
            ASSERT_GE(usable, bytes);
            const auto fill = static_cast<unsigned char>(rng());
            std::memset(p, fill, bytes);
            live.push_back({p, bytes, fill});
        } else {
            const std::size_t i = rng() % live.size();
            ASSERT_TRUE(check(live[i]));
            if (handOff && rng() % 4 == 0) {
                std::lock_guard<std::mutex> guard(*handOffLock);
                handOff->push_back(live[i].p);
            } else {
                ArrayAllocator::free(live[i].p);
            }
            live[i] = live.back();
            live.pop_back();
        }
        if (handOff && op % 64 == 0) {
            std::vector<void*> mine;
            {
                std::lock_guard<std::mutex> guard(*handOffLock);
                mine.swap(*handOff);
            }
            for (void* p : mine)
                ArrayAllocator::free(p);
        }
    }
    std::vector<Live> sorted = live;
    std::sort(sorted.begin(), sorted.end(), [](const Live& a, const Live& b) { return a.p < b.p; });
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        ASSERT_LE(sorted[i - 1].p + sorted[i - 1].bytes, sorted[i].p);
    }
    for (const Live& b : live) {
        ASSERT_TRUE(check(b));
        ArrayAllocator::free(b.p);
    }
}

// The empty chunks kept for reuse hold descriptors, so they are released before counting.
AllocatorCounters countersWithoutSpares() {
    ArrayAllocator::releaseSpareChunks();
    return allocatorCounters();
}

void expectAllGiveBack(const AllocatorCounters& before) {
    const AllocatorCounters after = countersWithoutSpares();
    for (unsigned k = 4; k <= 12; ++k) {
        if (ObjectPool* pool = testAllocator.pool(k)) {
            EXPECT_EQ(pool->used(), 0) << "pool " << k;
        }
    }
    EXPECT_EQ(after.pagesUsed, before.pagesUsed);
    EXPECT_EQ(after.mediumSlotsUsed, before.mediumSlotsUsed);
    EXPECT_EQ(after.largeBlocks, before.largeBlocks);
}

TEST(ArrayAllocator, RandomisedStress) {
    // Create the lazily made pools first: their descriptors stay for the process.
    for (unsigned k = 4; k <= 12; ++k)
        ArrayAllocator::free(testAllocator.allocateSmall(k));
    const AllocatorCounters before = countersWithoutSpares();
    stress(7, 6000, nullptr, nullptr);
    expectAllGiveBack(before);
}

TEST(ArrayAllocator, RandomisedStressFromTwoThreads) {
    for (unsigned k = 4; k <= 12; ++k)
        ArrayAllocator::free(testAllocator.allocateSmall(k));
    const AllocatorCounters before = countersWithoutSpares();
    // Blocks are also freed by the thread that did not allocate them.
    std::vector<void*> handOff;
    std::mutex handOffLock;
    std::thread a(stress, 11u, 6000, &handOff, &handOffLock);
    std::thread b(stress, 12u, 6000, &handOff, &handOffLock);
    a.join();
    b.join();
    for (void* p : handOff)
        ArrayAllocator::free(p);
    expectAllGiveBack(before);
}

}  // namespace

namespace {

TEST(ArrayAllocator, LargeBlockMovesByRemappingItsPages) {
    std::size_t usable = 0;
    auto* p = static_cast<std::uint32_t*>(testAllocator.allocate(600000, 0, &usable));
    ASSERT_NE(p, nullptr);
    for (std::size_t i = 0; i < usable / 4; ++i)
        p[i] = static_cast<std::uint32_t>(i * 3);
    const std::size_t before = usable;
    auto* q = static_cast<std::uint32_t*>(ArrayAllocator::moveLarge(p, 3000000, 0, &usable));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(ArrayAllocator::blockSize(q), std::size_t(4) << 20);
    EXPECT_EQ(usable, 3002368u);
    EXPECT_EQ(SpaceMap::lookup(p), 0u);
    EXPECT_FALSE(isMapped(p));
    for (std::size_t i = 0; i < before / 4; ++i)
        ASSERT_EQ(q[i], i * 3);
    q[usable / 4 - 1] = 1;
    // Only large blocks move this way.
    void* small = testAllocator.allocate(100);
    EXPECT_EQ(ArrayAllocator::moveLarge(small, 3000000, 0, &usable), nullptr);
    ArrayAllocator::free(small);
    ArrayAllocator::free(q);
}

#if defined(__SANITIZE_ADDRESS__)
// Freed blocks and the uncommitted rest of a block are unaddressable under AddressSanitizer.
TEST(ArrayAllocator, SanitizerSeesFreedAndUncommittedMemory) {
    const std::size_t sizes[] = {16, 4096, 5000, 700000};
    for (std::size_t bytes : sizes) {
        auto* p = static_cast<volatile char*>(testAllocator.allocate(bytes));
        p[bytes - 1] = 1;
        ArrayAllocator::free(const_cast<char*>(p));
        // Poisoned, or unmapped with its chunk.
        EXPECT_DEATH(p[0] = 1, "AddressSanitizer") << bytes;
    }
    std::size_t usable = 0;
    auto* p = static_cast<volatile char*>(testAllocator.allocate(5000, 32768, &usable));
    EXPECT_DEATH(p[usable] = 1, "use-after-poison");
    ArrayAllocator::free(const_cast<char*>(p));
    // A kept large mapping that serves again is addressable up to what is committed.
    auto* big = static_cast<char*>(testAllocator.allocate(3 << 20));
    ArrayAllocator::free(big);
    auto* again = static_cast<volatile char*>(testAllocator.allocate(100, 3 << 20, &usable));
    ASSERT_EQ(const_cast<char*>(again), big);
    again[usable - 1] = 1;
    EXPECT_DEATH(again[usable] = 1, "use-after-poison");
    ArrayAllocator::free(const_cast<char*>(again));
}
#endif

}  // namespace

namespace {

// A large block that moves gives up its old region while other threads map
// regions of their own: each thread's blocks stay known to the map (sizing
// and growing them never meets a region that nobody owns).
TEST(ArrayAllocator, LargeBlocksMovingOnSeveralThreadsKeepEveryOwnerKnown) {
    auto churn = [](unsigned seed, std::atomic<int>* lost) {
        std::uint32_t r = seed;
        for (int round = 0; round < 150; ++round) {
            std::size_t usable = 0;
            void* p = testAllocator.allocate(0x100000 + 4096, 0, &usable);
            if (!p)
                continue;
            for (int move = 0; move < 4 && p; ++move) {
                r = r * 1103515245u + 12345u;
                void* moved = ArrayAllocator::moveLarge(p, usable + 0x100000 * (1 + (r >> 28) % 3), 0, &usable);
                if (moved)
                    p = moved;
                if (ArrayAllocator::blockInfo(p).tier != ArrayAllocator::Tier::Large)
                    lost->fetch_add(1);
            }
            ArrayAllocator::free(p);
        }
    };
    std::atomic<int> lost{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t)
        threads.emplace_back(churn, 100u + t, &lost);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(lost.load(), 0);
}

}  // namespace
