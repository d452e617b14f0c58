// Pages for the object pools, and the aligned mappings every tier is built on.
#include "runtime/page_allocator.h"

#include <sys/mman.h>

#include <cassert>

#include "runtime/memory_poison.h"
#include "runtime/space_map.h"

namespace {

// Constant initialization makes the allocator usable by pools that run in static constructors,
// whatever their order.
constinit PageAllocator s_pageAllocator;

void* mapAnywhere(std::size_t bytes, void* hint) {
    void* p = mmap(hint, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool aligned(void* p, std::size_t alignment) {
    return (reinterpret_cast<std::uintptr_t>(p) & (alignment - 1)) == 0;
}

// Works for powers of two only: 0x12345 with alignment 0x1000 gives 0x13000, and an aligned
// address stays as it is.
void* alignUp(void* p, std::size_t alignment) {
    return reinterpret_cast<void*>((reinterpret_cast<std::uintptr_t>(p) + alignment - 1) &
                                   ~std::uintptr_t(alignment - 1));
}

}  // namespace

PageAllocator& PageAllocator::instance() {
    return s_pageAllocator;
}

// Mappings of a large page and more start on a boundary of one and ask for
// large pages: here the first touch of a 4 KB page costs about 15 us, and the
// big tables (a reader's lists, a mesh's corner tables) are touched page by
// page as they fill.
void* VirtualMemory::mapAligned(std::size_t bytes) {
    const std::size_t alignment = bytes >= kLargePageBytes ? kLargePageBytes : kChunkBytes;
    void* p = mapAnywhere(bytes, nullptr);
    if (!p)
        return nullptr;
    if (!aligned(p, alignment)) {
        // Over-map by the alignment and trim both ends. Unlike unmapping and mapping again at a
        // hint, no other thread's mapping can slip into the gap.
        munmap(p, bytes);
        char* wide = static_cast<char*>(mapAnywhere(bytes + alignment, nullptr));
        if (!wide)
            return nullptr;
        // For example, 0x10000 bytes at alignment 0x10000 map 0x20000; if that starts at 0x123000,
        // start is 0x130000, and 0xD000 bytes before it and 0x3000 after the end are unmapped.
        char* start = static_cast<char*>(alignUp(wide, alignment));
        if (start > wide)
            munmap(wide, static_cast<std::size_t>(start - wide));
        char* end = start + bytes;
        char* wideEnd = wide + bytes + alignment;
        if (wideEnd > end)
            munmap(end, static_cast<std::size_t>(wideEnd - end));
        p = start;
    }
    madvise(p, bytes, MADV_DONTNEED);
    // This is only advice: if the kernel refuses it, the mapping works with ordinary pages, so the
    // result is ignored.
    if (alignment == kLargePageBytes)
        madvise(p, bytes, MADV_HUGEPAGE);
    return p;
}

void VirtualMemory::unmap(void* address, std::size_t bytes) {
    unpoisonMemory(address, bytes);
    munmap(address, bytes);
}

// The range stays mapped, but until it is written again a read may find either the old bytes or
// zeros, so the next user must not rely on its contents.
void VirtualMemory::decommit(void* address, std::size_t bytes) {
    if (bytes)
        madvise(address, bytes, MADV_FREE);
}

// MREMAP_FIXED replaces whatever is mapped at the target, so the caller must own that range. After
// success the source addresses are no longer mapped.
bool VirtualMemory::movePages(void* from, std::size_t bytes, void* to) {
    unpoisonMemory(from, bytes);
    return mremap(from, bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, to) != MAP_FAILED;
}

bool PageAllocator::addChunk() {
    void* mem = VirtualMemory::mapAligned(kChunkBytes);
    if (!mem)
        return false;
    const std::uintptr_t chunk = reinterpret_cast<std::uintptr_t>(mem);
    if (!SpaceMap::registerOwner(chunk, chunk, SpaceMap::TagPageChunk)) {
        VirtualMemory::unmap(mem, kChunkBytes);
        return false;
    }
    PageDescriptor* d = PageChunk::header(chunk);
    // The mapping reads as zero: links, owners and counts start cleared.
    for (unsigned i = kFirstUsablePage; i < kPagesPerChunk; ++i) {
        // The free list links page indices within the chunk. Index 0 can serve as its end because
        // descriptor 0 is the chunk header and is not handed out.
        d[i].nextFreePage = static_cast<std::uint8_t>(i + 1 < kPagesPerChunk ? i + 1 : 0);
    }
    d[0].chunkPagesUsed = 0;
    d[0].chunkFirstFreePage = kFirstUsablePage;
    d[0].chunkFirstReservedPage = 0;
    d[0].chunkReservedPages = 0;
    m_chunksWithFreePages.pushBack(d);
    m_chunksMapped++;
    m_pagesFree += kPagesPerChunk - kFirstUsablePage;
    return true;
}

// ObjectPool::refill calls this with the pool's lock held, so the order is pool lock, then page
// lock; calling back into a pool from here could deadlock.
PageDescriptor* PageAllocator::allocatePage() {
    AllocGuard guard(m_lock);
    if (m_chunksWithFreePages.empty() && !addChunk())
        return nullptr;
    PageDescriptor* header = m_chunksWithFreePages.head;
    PageDescriptor* page;
    // Reserved pages were not decommitted when freed, so they are reused before pages that may
    // need a new page fault.
    if (header->chunkFirstReservedPage) {
        page = header + header->chunkFirstReservedPage;
        header->chunkFirstReservedPage = page->nextFreePage;
        header->chunkReservedPages--;
        m_reservePages--;
    } else {
        page = header + header->chunkFirstFreePage;
        header->chunkFirstFreePage = page->nextFreePage;
    }
    header->chunkPagesUsed++;
    // A chunk with a page in use must stop being the spare, or releaseSpareChunk would unmap live
    // memory.
    if (header == m_spareChunk)
        m_spareChunk = nullptr;
    // With both lists empty the chunk leaves this list, so the head of m_chunksWithFreePages can
    // always supply a page.
    if (header->chunkFirstFreePage == 0 && header->chunkFirstReservedPage == 0) {
        m_chunksWithFreePages.remove(header);
        m_fullChunks.pushBack(header);
    }
    unpoisonMemory(PageChunk::pageOf(page), kPageBytes);
    m_pagesFree--;
    m_pagesUsed++;
    if (m_pagesUsed > m_peakPagesUsed)
        m_peakPagesUsed = m_pagesUsed;
    return page;
}

void PageAllocator::unmapChunk(PageDescriptor* header, bool wasFull) {
    // The header lies inside the chunk, so unlinking it and reading its reserve count must come
    // before the unmap. The SpaceMap entry goes first as well: once unmapped, the address may be
    // mapped and registered again by another thread.
    const std::uintptr_t chunk = reinterpret_cast<std::uintptr_t>(header);
    (wasFull ? m_fullChunks : m_chunksWithFreePages).remove(header);
    m_reservePages -= header->chunkReservedPages;
    SpaceMap::clear(chunk);
    VirtualMemory::unmap(header, kChunkBytes);
    // Only empty chunks get here, so all their usable pages are counted as free.
    m_pagesFree -= kPagesPerChunk - kFirstUsablePage;
    m_chunksMapped--;
}

void PageAllocator::freePage(PageDescriptor* page) {
    AllocGuard guard(m_lock);
    PageDescriptor* header = PageChunk::header(PageChunk::chunkOf(page));
    const unsigned index = PageChunk::indexOf(page);
    assert(index >= kFirstUsablePage && header->chunkPagesUsed > 0);
    // Must be taken before the page joins a list below, as it tells which chunk list holds the
    // header now.
    const bool wasFull = header->chunkFirstFreePage == 0 && header->chunkFirstReservedPage == 0;
    page->owner = nullptr;
    page->next = page->prev = nullptr;
    if (header->chunkReservedPages < kReservePagesPerChunk) {
        page->nextFreePage = header->chunkFirstReservedPage;
        header->chunkFirstReservedPage = static_cast<std::uint8_t>(index);
        header->chunkReservedPages++;
        m_reservePages++;
    } else {
        // Once the chunk has its full reserve, further freed pages give their memory back to the
        // system but stay available through the free list.
        VirtualMemory::decommit(PageChunk::pageOf(page), kPageBytes);
        page->nextFreePage = header->chunkFirstFreePage;
        header->chunkFirstFreePage = static_cast<std::uint8_t>(index);
    }
    header->chunkPagesUsed--;
    poisonMemory(PageChunk::pageOf(page), kPageBytes);
    m_pagesFree++;
    m_pagesUsed--;
    if (header->chunkPagesUsed == 0) {
        // Of two empty chunks the one with more committed pages is worth keeping.
        PageDescriptor* release = header;
        // With no spare yet, release becomes null and the chunk is kept. A tie keeps the old spare
        // and releases this chunk, which is then still in the list that wasFull names; an old
        // spare is in m_chunksWithFreePages.
        if (!m_spareChunk || m_spareChunk->chunkReservedPages < header->chunkReservedPages) {
            release = m_spareChunk;
            m_spareChunk = header;
            if (wasFull) {
                m_fullChunks.remove(header);
                m_chunksWithFreePages.pushBack(header);
            }
        }
        if (release)
            unmapChunk(release, release == header && wasFull);
    } else if (wasFull) {
        // allocatePage looks only in m_chunksWithFreePages, so the chunk must return there to have
        // its page found.
        m_fullChunks.remove(header);
        m_chunksWithFreePages.pushBack(header);
    }
}

void PageAllocator::releaseSpareChunk() {
    AllocGuard guard(m_lock);
    if (m_spareChunk)
        unmapChunk(m_spareChunk, false);
    // A stale pointer would make the next freePage that empties a chunk read an unmapped header.
    m_spareChunk = nullptr;
}
