// The three allocator tiers behind ArrayAllocator: pool elements, page-run
// slots and large reservations, and the page-map dispatch that frees and sizes
// any of them by address.
#include "runtime/array_allocator.h"

#include <time.h>

#include <cassert>
#include <new>

#include "runtime/memory_poison.h"
#include "runtime/space_map.h"

namespace {

using MedExp = ArrayAllocator::MedExp;

// Internal pools: descriptors of the lazily created pools, of the large blocks
// and of the page-run chunks.
constinit ObjectPool s_poolDescriptors{sizeof(ObjectPool), 8};
constinit ObjectPool s_largeBlocks{sizeof(LargeBlock), 8};
constinit ObjectPool s_medExpChunks{sizeof(MedExpChunk), 8};

constinit MedExp s_classes[9] = {
    {"ArrayAllocator::MedExp [0]", 4096, 1, 256, 8},    {"ArrayAllocator::MedExp [1]", 8192, 2, 128, 4},
    {"ArrayAllocator::MedExp [2]", 16384, 4, 64, 2},    {"ArrayAllocator::MedExp [3]", 32768, 8, 32, 1},
    {"ArrayAllocator::MedExp [4]", 65536, 16, 16, 1},   {"ArrayAllocator::MedExp [5]", 131072, 32, 8, 1},
    {"ArrayAllocator::MedExp [6]", 262144, 64, 4, 1},   {"ArrayAllocator::MedExp [7]", 524288, 128, 2, 1},
    {"ArrayAllocator::MedExp [8]", 1048576, 256, 1, 1},
};

constinit ArrayAllocator s_generic{16};
constinit std::atomic<std::int64_t> s_largeBlockCount{0};

// Anything larger is refused before the rounding arithmetic could overflow.
constexpr std::size_t kLargestRequest = std::size_t(1) << 46;

unsigned bitLength(std::size_t v) {
    return v == 0 ? 0 : 64 - static_cast<unsigned>(__builtin_clzll(v));
}

std::uintptr_t offsetInChunk(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p) & (kChunkBytes - 1);
}

MedExpChunk* medExpChunkOf(std::uintptr_t entry) {
    return reinterpret_cast<MedExpChunk*>(entry & ~SpaceMap::TagMask);
}

// The owning pool of a pool element, null when the address is not a live page's element.
ObjectPool* poolOfElement(const void* block, PageDescriptor** page) {
    PageDescriptor* d = PageChunk::descriptorOf(block);
    if (PageChunk::indexOf(d) < kFirstUsablePage || !d->owner)
        return nullptr;
    *page = d;
    return d->owner;
}

}  // namespace

// ---- front door

ArrayAllocator& ArrayAllocator::generic() {
    return s_generic;
}

void* ArrayAllocator::allocate(std::size_t minBytes, std::size_t wantBytes, std::size_t* usableBytes) {
    const std::size_t size = minBytes > wantBytes ? minBytes : wantBytes;
    std::size_t usable = 0;
    void* block = nullptr;
    if (size <= kSmallLimit) {
        // Size 0 and 1 land in the smallest pool like every request up to 16 bytes.
        const unsigned k = size <= 16 ? 4 : bitLength(size - 1);
        block = allocateSmall(k);
        if (block)
            usable = std::size_t(1) << k;
    } else if (size <= kMediumLimit) {
        const std::size_t pages = (size + kPageBytes - 1) / kPageBytes;
        block = MedExp::forClass(bitLength(pages - 1)).allocate(minBytes, &usable);
    } else if (size <= kLargestRequest) {
        block = LargeBlock::allocate(minBytes, size, &usable);
    }
    if (usableBytes)
        *usableBytes = block ? usable : 0;
    return block;
}

void* ArrayAllocator::allocateSmall(unsigned k) {
    if (k < 4)
        k = 4;
    if (k > 12)
        return nullptr;
    ObjectPool* pool = m_pools[k].load(std::memory_order_acquire);
    if (!pool) {
        AllocGuard guard(m_lock);
        pool = m_pools[k].load(std::memory_order_acquire);
        if (!pool) {
            void* mem = s_poolDescriptors.allocate();
            if (!mem)
                return nullptr;
            pool = new (mem) ObjectPool(std::size_t(1) << k, m_alignment, m_name);
            m_pools[k].store(pool, std::memory_order_release);
        }
    }
    return pool->allocate();
}

void ArrayAllocator::free(void* block) {
    if (!block)
        return;
    const std::uintptr_t entry = SpaceMap::lookup(block);
    switch (entry & SpaceMap::TagMask) {
        case SpaceMap::TagPageChunk: {
            PageDescriptor* page = nullptr;
            ObjectPool* pool = entry ? poolOfElement(block, &page) : nullptr;
            assert(pool && "freeing an address that no allocator tier owns");
            if (pool)
                pool->freeInPage(page, block);
            return;
        }
        case SpaceMap::TagMedExpChunk: {
            MedExpChunk* chunk = medExpChunkOf(entry);
            chunk->owner->free(block);
            return;
        }
        case SpaceMap::TagLargeBlock:
            LargeBlock::free(block);
            return;
        default:
            assert(!"corrupt page-map entry");
    }
}

ArrayAllocator::BlockInfo ArrayAllocator::blockInfo(const void* block) {
    BlockInfo info;
    if (!block)
        return info;
    const std::uintptr_t entry = SpaceMap::lookup(block);
    switch (entry & SpaceMap::TagMask) {
        case SpaceMap::TagPageChunk: {
            PageDescriptor* page = nullptr;
            ObjectPool* pool = entry ? poolOfElement(block, &page) : nullptr;
            assert(pool && "sizing an address that no allocator tier owns");
            if (pool)
                info = {Tier::Pool, pool->elementSize()};
            break;
        }
        case SpaceMap::TagMedExpChunk:
            info = {Tier::PageRun, static_cast<std::size_t>(medExpChunkOf(entry)->owner->slotSize())};
            break;
        case SpaceMap::TagLargeBlock:
            if (LargeBlock* d = LargeBlock::descriptorOf(block))
                info = {Tier::Large, d->reserved};
            break;
        default:
            break;
    }
    return info;
}

bool ArrayAllocator::growInPlace(void* block, std::size_t newBytes, std::size_t oldBytes,
                                 std::size_t hintBytes, std::size_t* usableBytes) {
    const BlockInfo info = blockInfo(block);
    if (info.tier == Tier::PageRun && hintBytes == 0 && info.totalBytes >= newBytes) {
        return MedExp::growInPlace(block, newBytes, oldBytes, usableBytes);
    }
    if (info.tier == Tier::Large && hintBytes <= info.totalBytes) {
        return LargeBlock::growInPlace(block, newBytes, oldBytes, usableBytes);
    }
    return false;
}

// ---- page-run size classes

MedExp& MedExp::forClass(unsigned k) {
    return s_classes[k < 9 ? k : 8];
}

bool MedExp::addChunk() {
    void* mem = VirtualMemory::mapAligned(kChunkBytes);
    if (!mem)
        return false;
    auto* chunk = static_cast<MedExpChunk*>(s_medExpChunks.allocate());
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(mem);
    if (!chunk || !SpaceMap::registerOwner(address, reinterpret_cast<std::uintptr_t>(chunk),
                                           SpaceMap::TagMedExpChunk)) {
        s_medExpChunks.free(chunk);
        VirtualMemory::unmap(mem, kChunkBytes);
        return false;
    }
    *chunk = MedExpChunk{};
    chunk->address = address;
    chunk->owner = this;
    for (unsigned i = 0; i < m_slotsPerChunk; ++i)
        chunk->freeSlots[i / 32] |= 1u << (i % 32);
    m_partialChunks.pushBack(chunk);
    m_free += m_slotsPerChunk;
    return true;
}

// Only bookkeeping: the first write commits a page. The bits say which pages free must decommit.
void MedExp::commitPages(MedExpChunk* chunk, std::size_t firstPage, std::size_t endPage) {
    for (std::size_t p = firstPage; p < endPage; ++p)
        chunk->committedPages[p / 32] |= 1u << (p % 32);
}

void* MedExp::allocate(std::size_t minBytes, std::size_t* usableBytes) {
    if (usableBytes)
        *usableBytes = 0;
    if (minBytes > m_slotSize)
        return nullptr;
    AllocGuard guard(m_lock);
    if (m_partialChunks.empty() && !addChunk())
        return nullptr;
    MedExpChunk* chunk = m_partialChunks.head;
    unsigned slot = 0;
    for (unsigned w = 0; w < m_bitmapWords; ++w) {
        if (chunk->freeSlots[w]) {
            slot = w * 32 + static_cast<unsigned>(__builtin_ctz(chunk->freeSlots[w]));
            break;
        }
    }
    chunk->freeSlots[slot / 32] &= ~(1u << (slot % 32));
    if (chunk == m_spareChunk)
        m_spareChunk = nullptr;
    if (++chunk->usedSlots == m_slotsPerChunk) {
        m_partialChunks.remove(chunk);
        m_fullChunks.pushBack(chunk);
    }
    m_free--;
    if (++m_used > m_peak)
        m_peak = m_used;
    const std::size_t firstPage = std::size_t(slot) * m_pagesPerSlot;
    const std::size_t committed = roundUpToPage(minBytes);
    const std::size_t wanted = firstPage + committed / kPageBytes;
    std::size_t retainedEnd = firstPage;
    while (retainedEnd < firstPage + m_pagesPerSlot &&
           (chunk->committedPages[retainedEnd / 32] >> (retainedEnd % 32) & 1u))
        ++retainedEnd;
    chunk->retainedPages = static_cast<std::uint16_t>(chunk->retainedPages - (retainedEnd - firstPage));
    if (retainedEnd > wanted) {
        for (std::size_t p = wanted; p < retainedEnd; ++p)
            chunk->committedPages[p / 32] &= ~(1u << (p % 32));
        VirtualMemory::decommit(reinterpret_cast<void*>(chunk->address + wanted * kPageBytes),
                                (retainedEnd - wanted) * kPageBytes);
    }
    commitPages(chunk, firstPage, wanted);
    if (usableBytes)
        *usableBytes = committed;
    char* block = reinterpret_cast<char*>(chunk->address + slot * m_slotSize);
    // The uncommitted rest of the slot is out of bounds until the block grows into it.
    unpoisonMemory(block, committed);
    poisonMemory(block + committed, m_slotSize - committed);
    return block;
}

bool MedExp::growInPlace(void* block, std::size_t newBytes, std::size_t oldBytes, std::size_t* usableBytes) {
    (void)oldBytes;  // the committed prefix is read from the chunk, which cannot disagree with it
    const std::uintptr_t entry = SpaceMap::lookup(block);
    if ((entry & SpaceMap::TagMask) != SpaceMap::TagMedExpChunk)
        return false;
    MedExpChunk* chunk = medExpChunkOf(entry);
    MedExp& cls = *chunk->owner;
    if (newBytes > cls.m_slotSize)
        return false;
    AllocGuard guard(cls.m_lock);
    const std::size_t firstPage = offsetInChunk(block) / kPageBytes;
    std::size_t end = firstPage;
    while (end < firstPage + cls.m_pagesPerSlot && (chunk->committedPages[end / 32] >> (end % 32) & 1u))
        ++end;
    const std::size_t wanted = firstPage + roundUpToPage(newBytes) / kPageBytes;
    cls.commitPages(chunk, end, wanted);
    unpoisonMemory(block, ((wanted > end ? wanted : end) - firstPage) * kPageBytes);
    if (usableBytes)
        *usableBytes = ((wanted > end ? wanted : end) - firstPage) * kPageBytes;
    return true;
}

unsigned MedExp::committedPages(const void* block) {
    const std::uintptr_t entry = SpaceMap::lookup(block);
    if ((entry & SpaceMap::TagMask) != SpaceMap::TagMedExpChunk)
        return 0;
    MedExpChunk* chunk = medExpChunkOf(entry);
    AllocGuard guard(chunk->owner->m_lock);
    const std::size_t firstPage = offsetInChunk(block) / kPageBytes;
    unsigned count = 0;
    for (std::size_t p = firstPage; p < firstPage + chunk->owner->m_pagesPerSlot; ++p) {
        count += chunk->committedPages[p / 32] >> (p % 32) & 1u;
    }
    return count;
}

void MedExp::free(void* block) {
    const std::uintptr_t entry = SpaceMap::lookup(block);
    if ((entry & SpaceMap::TagMask) != SpaceMap::TagMedExpChunk)
        return;
    MedExpChunk* chunk = medExpChunkOf(entry);
    assert(chunk->owner == this);
    const std::uintptr_t offset = offsetInChunk(block);
    if (offset % m_slotSize != 0) {
        assert(!"freeing an address inside a page-run slot");
        return;
    }
    AllocGuard guard(m_lock);
    const unsigned slot = static_cast<unsigned>(offset / m_slotSize);
    if (chunk->freeSlots[slot / 32] >> (slot % 32) & 1u) {
        assert(!"freeing a page-run slot twice");
        return;
    }
    const bool wasFull = chunk->usedSlots == m_slotsPerChunk;
    chunk->usedSlots--;
    chunk->freeSlots[slot / 32] |= 1u << (slot % 32);
    const std::size_t firstPage = std::size_t(slot) * m_pagesPerSlot;
    std::size_t end = firstPage;
    while (end < firstPage + m_pagesPerSlot && (chunk->committedPages[end / 32] >> (end % 32) & 1u))
        ++end;
    if (chunk->retainedPages + (end - firstPage) <= retainedPagesPerChunk()) {
        chunk->retainedPages = static_cast<std::uint16_t>(chunk->retainedPages + (end - firstPage));
    } else {
        for (std::size_t p = firstPage; p < end; ++p)
            chunk->committedPages[p / 32] &= ~(1u << (p % 32));
        VirtualMemory::decommit(block, (end - firstPage) * kPageBytes);
    }
    poisonMemory(block, m_slotSize);
    if (chunk->usedSlots == 0 && !m_spareChunk) {
        // Kept mapped so that a class whose only block comes and goes does not map a chunk each time.
        m_spareChunk = chunk;
        if (wasFull) {
            m_fullChunks.remove(chunk);
            m_partialChunks.pushBack(chunk);
        }
    } else if (chunk->usedSlots == 0) {
        (wasFull ? m_fullChunks : m_partialChunks).remove(chunk);
        SpaceMap::clear(chunk->address);
        VirtualMemory::unmap(reinterpret_cast<void*>(chunk->address), kChunkBytes);
        s_medExpChunks.free(chunk);
        m_free -= m_slotsPerChunk;
    } else if (wasFull) {
        m_fullChunks.remove(chunk);
        m_partialChunks.pushBack(chunk);
    }
    m_free++;
    m_used--;
}

void MedExp::releaseSpareChunk() {
    AllocGuard guard(m_lock);
    MedExpChunk* chunk = m_spareChunk;
    if (!chunk)
        return;
    m_spareChunk = nullptr;
    m_partialChunks.remove(chunk);
    SpaceMap::clear(chunk->address);
    VirtualMemory::unmap(reinterpret_cast<void*>(chunk->address), kChunkBytes);
    s_medExpChunks.free(chunk);
    m_free -= m_slotsPerChunk;
}

void ArrayAllocator::releaseSpareChunks() {
    for (MedExp& cls : s_classes)
        cls.releaseSpareChunk();
    PageAllocator::instance().releaseSpareChunk();
    releaseFreedMappings();
}

// ---- freed large mappings kept for reuse
//
// A large block's pages come from the system zeroed, one fault per page as
// they are first written, and a mesh's tables, a reader's stores and any big
// scratch are large blocks: mapping and zeroing them again for each table
// was a good part of an import. A freed large block's mapping therefore stays
// for a while, pages and all, to serve the next large block of about its
// size. What is kept is bounded: at most kFreedMappings mappings holding at
// most kFreedBytes of committed pages between them, none freed more than
// kFreedMillis before the allocator's next large-block call, and none after
// releaseSpareChunks or releaseFreedMappings, or once a mapping fails.

namespace {

struct FreedMapping {
    std::uintptr_t address;
    std::size_t reserved;
    std::size_t committed;
    std::int64_t freedAt;  // milliseconds of the monotonic clock
    std::uint64_t serial;  // order of the frees
};

constexpr unsigned kFreedMappings = 16;
constexpr std::size_t kFreedBytes = std::size_t(128) << 20;
constexpr std::int64_t kFreedMillis = 1000;

struct FreedMappings {
    FreedMapping entries[kFreedMappings] = {};
    unsigned count = 0;
    std::size_t committed = 0;
    std::uint64_t serial = 0;
    AllocLock lock;

    void remove(unsigned i) {
        committed -= entries[i].committed;
        entries[i] = entries[--count];
    }
    // Moves the entries freed before limit into out.
    void takeOlder(std::int64_t limit, FreedMapping* out, unsigned* n) {
        for (unsigned i = 0; i < count;) {
            if (entries[i].freedAt < limit) {
                out[(*n)++] = entries[i];
                remove(i);
            } else {
                ++i;
            }
        }
    }
};

constinit FreedMappings s_freed;

std::int64_t nowMillis() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return std::int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The system calls go after the lock is given up.
void unmapAll(const FreedMapping* mappings, unsigned n) {
    for (unsigned i = 0; i < n; ++i)
        VirtualMemory::unmap(reinterpret_cast<void*>(mappings[i].address), mappings[i].reserved);
}

// Keeps the mapping of a freed large block; false when it is not kept (the caller unmaps it).
bool keepFreedMapping(void* block, std::size_t reserved, std::size_t committed) {
    if (committed > kFreedBytes || committed == 0)
        return false;
    poisonMemory(block, reserved);
    FreedMapping gone[kFreedMappings + 1];
    unsigned n = 0;
    const std::int64_t now = nowMillis();
    {
        AllocGuard guard(s_freed.lock);
        s_freed.takeOlder(now - kFreedMillis, gone, &n);
        // Room by giving up the oldest.
        while (s_freed.count == kFreedMappings || s_freed.committed + committed > kFreedBytes) {
            unsigned oldest = 0;
            for (unsigned i = 1; i < s_freed.count; ++i) {
                if (s_freed.entries[i].serial < s_freed.entries[oldest].serial)
                    oldest = i;
            }
            gone[n++] = s_freed.entries[oldest];
            s_freed.remove(oldest);
        }
        s_freed.entries[s_freed.count++] = {reinterpret_cast<std::uintptr_t>(block), reserved, committed, now,
                                            ++s_freed.serial};
        s_freed.committed += committed;
    }
    unmapAll(gone, n);
    return true;
}

// Whether the pages of a kept mapping of `from` bytes may start a fresh one
// of `to` bytes: a mapping under a large page has 4 KB pages, and moved to
// the start of a large-page mapping they would leave the rest of that large
// page to fill in 4 KB faults (a table that grows there, page by page),
// where a fresh one takes a single fault.
bool lendsWholeLargePages(std::size_t from, std::size_t to) {
    return to < kLargePageBytes || from % kLargePageBytes == 0;
}

// A mapping of exactly reserved bytes made of a kept one, or null. A kept
// mapping up to about twice the size is cut down to it; only those serve, so
// that a small block does not take the pages that a big one would use. When
// none is big enough, the biggest smaller one with at least a quarter of the
// bytes committed lends its pages: they are moved to the start of a fresh
// mapping (page tables moved, nothing copied). The content is whatever the
// last blocks left there.
void* takeFreedMapping(std::size_t reserved) {
    FreedMapping gone[kFreedMappings];
    unsigned n = 0;
    FreedMapping taken{};
    {
        AllocGuard guard(s_freed.lock);
        if (s_freed.count == 0)
            return nullptr;
        s_freed.takeOlder(nowMillis() - kFreedMillis, gone, &n);
        unsigned best = kFreedMappings, part = kFreedMappings;
        for (unsigned i = 0; i < s_freed.count; ++i) {
            const FreedMapping& e = s_freed.entries[i];
            if (e.reserved >= reserved) {
                if (e.reserved <= 2 * reserved + 2 * kChunkBytes &&
                    (best == kFreedMappings || e.reserved < s_freed.entries[best].reserved))
                    best = i;
            } else if (e.committed >= reserved / 4 && lendsWholeLargePages(e.reserved, reserved) &&
                       (part == kFreedMappings || e.reserved > s_freed.entries[part].reserved)) {
                part = i;
            }
        }
        if (best == kFreedMappings)
            best = part;
        if (best < kFreedMappings) {
            taken = s_freed.entries[best];
            s_freed.remove(best);
        }
    }
    unmapAll(gone, n);
    if (!taken.address)
        return nullptr;
    void* const at = reinterpret_cast<void*>(taken.address);
    if (taken.reserved >= reserved) {
        if (taken.reserved > reserved)
            VirtualMemory::unmap(static_cast<char*>(at) + reserved, taken.reserved - reserved);
        return at;
    }
    void* mem = VirtualMemory::mapAligned(reserved);
    if (!mem) {
        VirtualMemory::unmap(at, taken.reserved);
        return nullptr;
    }
    // Whole large pages, so that none is split on the way.
    std::size_t moved = (taken.committed + 2 * kChunkBytes - 1) & ~(2 * kChunkBytes - 1);
    if (moved > taken.reserved)
        moved = taken.reserved;
    if (!VirtualMemory::movePages(at, moved, mem))
        moved = 0;
    if (taken.reserved > moved)
        VirtualMemory::unmap(static_cast<char*>(at) + moved, taken.reserved - moved);
    return mem;
}

}  // namespace

void ArrayAllocator::releaseFreedMappings() {
    FreedMapping gone[kFreedMappings];
    unsigned n = 0;
    {
        AllocGuard guard(s_freed.lock);
        s_freed.takeOlder(INT64_MAX, gone, &n);
    }
    unmapAll(gone, n);
}

std::size_t ArrayAllocator::freedMappingBytes() {
    AllocGuard guard(s_freed.lock);
    return s_freed.committed;
}

// ---- large blocks

namespace {

// A block of more than a chunk is reserved in whole large pages, so that all
// of it can sit on them: here the first write to a 4 KB page costs about 10
// us against 0.3 us for each 4 KB of a large page, and a table of a few MB
// (a mesh's corner or vertex tables) is written page by page as it fills.
// What that costs is resident memory, less than a chunk per block and less
// than half of its reservation; a block of up to a chunk keeps 4 KB pages,
// so that a table of 600 KB does not hold a whole large page.
std::size_t reservationFor(std::size_t size) {
    return size > kChunkBytes ? roundUpToLargePage(size) : roundUpToChunk(size);
}

}  // namespace

LargeBlock* LargeBlock::descriptorOf(const void* block) {
    const std::uintptr_t entry = SpaceMap::lookup(block);
    if ((entry & SpaceMap::TagMask) != SpaceMap::TagLargeBlock)
        return nullptr;
    auto* d = reinterpret_cast<LargeBlock*>(entry & ~SpaceMap::TagMask);
    return d->address == reinterpret_cast<std::uintptr_t>(block) ? d : nullptr;
}

void* LargeBlock::allocate(std::size_t minBytes, std::size_t size, std::size_t* usableBytes) {
    if (usableBytes)
        *usableBytes = 0;
    if (size < minBytes)
        size = minBytes;
    if (size > kLargestRequest)
        return nullptr;
    const std::size_t reserved = reservationFor(size);
    void* mem = takeFreedMapping(reserved);
    if (!mem)
        mem = VirtualMemory::mapAligned(reserved);
    if (!mem) {
        // The kept mappings may be what stands in the way.
        ArrayAllocator::releaseFreedMappings();
        mem = VirtualMemory::mapAligned(reserved);
    }
    if (!mem)
        return nullptr;
    auto* d = static_cast<LargeBlock*>(s_largeBlocks.allocate());
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(mem);
    if (!d ||
        !SpaceMap::registerOwner(address, reinterpret_cast<std::uintptr_t>(d), SpaceMap::TagLargeBlock)) {
        s_largeBlocks.free(d);
        VirtualMemory::unmap(mem, reserved);
        return nullptr;
    }
    d->address = address;
    d->reserved = reserved;
    d->committed = roundUpToPage(minBytes);
    // A kept mapping was poisoned whole when its block was freed.
    unpoisonMemory(mem, d->committed);
    poisonMemory(static_cast<char*>(mem) + d->committed, reserved - d->committed);
    s_largeBlockCount.fetch_add(1, std::memory_order_relaxed);
    if (usableBytes)
        *usableBytes = d->committed;
    return mem;
}

bool LargeBlock::growInPlace(void* block, std::size_t newBytes, std::size_t oldBytes,
                             std::size_t* usableBytes) {
    (void)oldBytes;  // the descriptor knows what is committed
    LargeBlock* d = descriptorOf(block);
    if (!d)
        return false;
    const std::size_t wanted = roundUpToPage(newBytes);
    if (newBytes > d->reserved || wanted > d->reserved)
        return false;
    if (wanted > d->committed) {
        unpoisonMemory(static_cast<char*>(block) + d->committed, wanted - d->committed);
        d->committed = wanted;
    }
    if (usableBytes)
        *usableBytes = d->committed;
    return true;
}

void* LargeBlock::relocate(void* block, std::size_t minBytes, std::size_t size, std::size_t* usableBytes) {
    LargeBlock* d = descriptorOf(block);
    if (!d || d->committed == 0)
        return nullptr;
    if (size < minBytes)
        size = minBytes;
    if (size > kLargestRequest)
        return nullptr;
    const std::size_t reserved = reservationFor(size);
    if (reserved < d->committed)
        return nullptr;
    void* mem = VirtualMemory::mapAligned(reserved);
    if (!mem)
        return nullptr;
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(mem);
    // Register first: until the descriptor's address changes, a lookup there finds no block.
    if (!SpaceMap::registerOwner(address, reinterpret_cast<std::uintptr_t>(d), SpaceMap::TagLargeBlock)) {
        VirtualMemory::unmap(mem, reserved);
        return nullptr;
    }
    // The old region's entry goes before its pages do: once they are moved
    // away another thread may map that region and register it, and clearing
    // the entry afterwards would erase that thread's block.
    const std::uintptr_t oldAddress = d->address;
    SpaceMap::clear(oldAddress);
    if (!VirtualMemory::movePages(block, d->committed, mem)) {
        SpaceMap::registerOwner(oldAddress, reinterpret_cast<std::uintptr_t>(d), SpaceMap::TagLargeBlock);
        SpaceMap::clear(address);
        VirtualMemory::unmap(mem, reserved);
        return nullptr;
    }
    if (d->reserved > d->committed) {
        VirtualMemory::unmap(static_cast<char*>(block) + d->committed, d->reserved - d->committed);
    }
    d->address = address;
    d->reserved = reserved;
    const std::size_t wanted = roundUpToPage(minBytes);
    if (wanted > d->committed)
        d->committed = wanted;
    poisonMemory(static_cast<char*>(mem) + d->committed, reserved - d->committed);
    if (usableBytes)
        *usableBytes = d->committed;
    return mem;
}

void* ArrayAllocator::moveLarge(void* block, std::size_t minBytes, std::size_t wantBytes,
                                std::size_t* usableBytes) {
    const std::size_t size = minBytes > wantBytes ? minBytes : wantBytes;
    if (size <= kMediumLimit)
        return nullptr;
    return LargeBlock::relocate(block, minBytes, size, usableBytes);
}

void LargeBlock::free(void* block) {
    LargeBlock* d = descriptorOf(block);
    assert(d && "freeing an address inside a large block");
    if (!d)
        return;
    const std::size_t reserved = d->reserved, committed = d->committed;
    SpaceMap::clear(d->address);
    s_largeBlocks.free(d);
    if (!keepFreedMapping(block, reserved, committed))
        VirtualMemory::unmap(block, reserved);
    s_largeBlockCount.fetch_sub(1, std::memory_order_relaxed);
}

AllocatorCounters allocatorCounters() {
    AllocatorCounters c{};
    c.pagesUsed = PageAllocator::instance().pagesUsed();
    for (const MedExp& cls : s_classes)
        c.mediumSlotsUsed += cls.used();
    c.largeBlocks = s_largeBlockCount.load(std::memory_order_relaxed);
    return c;
}
