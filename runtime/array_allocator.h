// The allocator front door: one static ArrayAllocator per element type serves
// blocks of any size from three tiers, the power-of-two object pools (up to
// 4096 bytes), the page-run size classes (up to 512 KB) and direct mappings
// reserved in 1 MB steps, kept a short while after free to serve the next.
// Any block is freed by its address alone, and blocks of the two upper tiers
// grow in place by committing further pages.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "runtime/alloc_lock.h"
#include "runtime/object_pool.h"
#include "runtime/page_allocator.h"

struct MedExpChunk;

class ArrayAllocator {
public:
    class MedExp;

    enum class Tier { None, Pool, PageRun, Large };
    struct BlockInfo {
        Tier tier = Tier::None;
        std::size_t totalBytes = 0;  // pool element size, slot size or reserved bytes
    };

    static constexpr std::size_t kSmallLimit = 4096;
    static constexpr std::size_t kMediumLimit = 0x80000;

    constexpr explicit ArrayAllocator(std::size_t alignment, const char* name = nullptr)
        : m_alignment(alignment), m_name(name) {}
    ArrayAllocator(const ArrayAllocator&) = delete;
    ArrayAllocator& operator=(const ArrayAllocator&) = delete;

    // A block of at least minBytes usable bytes, or null. wantBytes is a size hint that only
    // picks the tier and size class. usableBytes receives the pool element size for small
    // blocks and the committed bytes (minBytes rounded up to 4096) for the others.
    void* allocate(std::size_t minBytes, std::size_t wantBytes = 0, std::size_t* usableBytes = nullptr);
    // An element of the pool of 2^k bytes (k = 4..12), created on first use.
    void* allocateSmall(unsigned k);

    // Frees a block of any tier of any allocator. Null, or an address no tier owns, does nothing.
    static void free(void* block);
    // Tier and total size of a block; Tier::None for an address no tier owns.
    static BlockInfo blockInfo(const void* block);
    static std::size_t blockSize(const void* block) { return blockInfo(block).totalBytes; }
    // Grows a page-run or large block in place to at least newBytes, never lowering what is
    // committed. A page-run slot grows only without a hint and while its slot holds newBytes;
    // a large block only while its reservation holds newBytes and hintBytes. Pool elements
    // never grow. On success usableBytes receives the committed bytes.
    static bool growInPlace(void* block, std::size_t newBytes, std::size_t oldBytes, std::size_t hintBytes,
                            std::size_t* usableBytes);

    // Moves a large block whose content may move bytewise to a reservation of at least
    // max(minBytes, wantBytes), keeping its committed pages by remapping them instead of copying.
    // Returns the new address (the old one is gone), or null when block is not a large block or
    // the move failed (block is then unchanged).
    static void* moveLarge(void* block, std::size_t minBytes, std::size_t wantBytes,
                           std::size_t* usableBytes);

    // The allocator of untyped blocks (pooled objects of a subclass size, scratch).
    static ArrayAllocator& generic();

    // Unmaps the empty chunks that the page allocator and the size classes keep for reuse; they
    // come back on demand. For tests that count pages, or after freeing a large model.
    // The freed large mappings kept for reuse go back to the system as well.
    static void releaseSpareChunks();
    // Unmaps only the freed large mappings kept for reuse (bounded in count, bytes and age);
    // the worker calls it whenever it goes idle, so that nothing is kept between jobs.
    static void releaseFreedMappings();
    // Committed bytes of the freed large mappings kept now.
    static std::size_t freedMappingBytes();

    std::size_t alignment() const { return m_alignment; }
    const char* name() const { return m_name; }
    // The pool of 2^k bytes, null until first used.
    ObjectPool* pool(unsigned k) const {
        return k < 13 ? m_pools[k].load(std::memory_order_acquire) : nullptr;
    }

private:
    std::size_t m_alignment;
    const char* m_name;
    std::atomic<ObjectPool*> m_pools[13] = {};
    AllocLock m_lock;
};

// A page-run size class: 1 MB chunks cut into slots of 2^k pages, of which only
// the pages asked for are committed. A freed slot keeps its pages committed while its chunk holds
// fewer than retainedPagesPerChunk() such pages, so that a block freed and allocated again does not
// go to the system (decommitting and touching a page again costs tens of microseconds here); the
// next block of the slot gives back what it does not ask for.
class ArrayAllocator::MedExp {
public:
    // 128 KB, or one slot where slots are larger.
    std::uint32_t retainedPagesPerChunk() const { return m_pagesPerSlot > 32 ? m_pagesPerSlot : 32; }
    constexpr MedExp(const char* name, std::uint64_t slotSize, std::uint32_t pagesPerSlot,
                     std::uint16_t slotsPerChunk, std::uint8_t bitmapWords)
        : m_name(name),
          m_slotSize(slotSize),
          m_pagesPerSlot(pagesPerSlot),
          m_slotsPerChunk(slotsPerChunk),
          m_bitmapWords(bitmapWords) {}
    MedExp(const MedExp&) = delete;
    MedExp& operator=(const MedExp&) = delete;

    // The class of 2^k pages, k = 0..8.
    static MedExp& forClass(unsigned k);
    void releaseSpareChunk();

    // The lowest free slot of the first chunk with room; commits minBytes rounded up to 4096.
    void* allocate(std::size_t minBytes, std::size_t* usableBytes);
    void free(void* block);
    // Commits the block up to newBytes rounded up to 4096; false only when the slot is smaller.
    static bool growInPlace(void* block, std::size_t newBytes, std::size_t oldBytes,
                            std::size_t* usableBytes);

    const char* name() const { return m_name; }
    std::uint64_t slotSize() const { return m_slotSize; }
    std::uint32_t pagesPerSlot() const { return m_pagesPerSlot; }
    std::uint16_t slotsPerChunk() const { return m_slotsPerChunk; }
    std::int32_t used() const { return m_used; }
    std::int32_t freeCount() const { return m_free; }
    std::int32_t peak() const { return m_peak; }
    // Committed pages of the slot holding block, free or not (for inspection and tests).
    static unsigned committedPages(const void* block);

private:
    friend class ArrayAllocator;
    bool addChunk();
    void commitPages(MedExpChunk* chunk, std::size_t firstPage, std::size_t endPage);

    NodeList<MedExpChunk> m_partialChunks;
    NodeList<MedExpChunk> m_fullChunks;
    MedExpChunk* m_spareChunk = nullptr;  // an empty chunk kept mapped, at most one per class
    const char* m_name;
    std::uint64_t m_slotSize;
    std::uint32_t m_pagesPerSlot;
    std::uint16_t m_slotsPerChunk;
    std::uint8_t m_bitmapWords;
    std::int32_t m_used = 0;
    std::int32_t m_free = 0;
    std::int32_t m_peak = 0;
    AllocLock m_lock;
};

// Descriptor of one chunk of a page-run class. The chunk address comes first:
// the page map reads it from any tagged descriptor.
struct MedExpChunk {
    std::uintptr_t address;
    MedExpChunk* next;
    MedExpChunk* prev;
    ArrayAllocator::MedExp* owner;
    std::uint32_t freeSlots[8];       // bit i set = slot i free
    std::uint32_t committedPages[8];  // bit p set = page p committed
    std::uint16_t usedSlots;
    std::uint16_t retainedPages;  // committed pages of free slots
};

// Descriptor of a direct mapping above 512 KB.
struct LargeBlock {
    std::uintptr_t address;
    std::size_t reserved;   // a multiple of 1 MB
    std::size_t committed;  // a multiple of 4 KB

    // Reserves size rounded up to 1 MB and commits minBytes rounded up to 4096.
    static void* allocate(std::size_t minBytes, std::size_t size, std::size_t* usableBytes);
    // Commits up to newBytes rounded up to 4096; false when that exceeds the reservation.
    static bool growInPlace(void* block, std::size_t newBytes, std::size_t oldBytes,
                            std::size_t* usableBytes);
    static void free(void* block);
    // Remaps the block's committed pages into a new reservation of size rounded up to 1 MB.
    static void* relocate(void* block, std::size_t minBytes, std::size_t size, std::size_t* usableBytes);
    // The descriptor of a large block, null for any other address.
    static LargeBlock* descriptorOf(const void* block);
};

// Allocation statistics of the page allocator and all size classes, for tests and inspection.
struct AllocatorCounters {
    std::int64_t pagesUsed;
    std::int64_t mediumSlotsUsed;
    std::int64_t largeBlocks;
};
AllocatorCounters allocatorCounters();
