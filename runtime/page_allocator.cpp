// Pages for the object pools, and the aligned mappings every tier is built on.
#include "runtime/page_allocator.h"

#include <sys/mman.h>

#include <cassert>

#include "runtime/memory_poison.h"
#include "runtime/space_map.h"

namespace {

constinit PageAllocator s_pageAllocator;

void* mapAnywhere(std::size_t bytes, void* hint) {
    void* p = mmap(hint, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool aligned(void* p) {
    return (reinterpret_cast<std::uintptr_t>(p) & (kChunkBytes - 1)) == 0;
}

void* alignUp(void* p) {
    return reinterpret_cast<void*>(roundUpToChunk(reinterpret_cast<std::uintptr_t>(p)));
}

}  // namespace

PageAllocator& PageAllocator::instance() {
    return s_pageAllocator;
}

void* VirtualMemory::mapAligned(std::size_t bytes) {
    void* p = mapAnywhere(bytes, nullptr);
    if (!p)
        return nullptr;
    if (!aligned(p)) {
        // Over-map by one chunk and trim both ends. Unlike unmapping and mapping again at a hint,
        // no other thread's mapping can slip into the gap.
        munmap(p, bytes);
        char* wide = static_cast<char*>(mapAnywhere(bytes + kChunkBytes, nullptr));
        if (!wide)
            return nullptr;
        char* start = static_cast<char*>(alignUp(wide));
        if (start > wide)
            munmap(wide, static_cast<std::size_t>(start - wide));
        char* end = start + bytes;
        char* wideEnd = wide + bytes + kChunkBytes;
        if (wideEnd > end)
            munmap(end, static_cast<std::size_t>(wideEnd - end));
        p = start;
    }
    madvise(p, bytes, MADV_DONTNEED);
    return p;
}

void VirtualMemory::unmap(void* address, std::size_t bytes) {
    unpoisonMemory(address, bytes);
    munmap(address, bytes);
}

void VirtualMemory::commit(void* address, std::size_t bytes) {
    if (bytes)
        madvise(address, bytes, MADV_WILLNEED);
}

void VirtualMemory::decommit(void* address, std::size_t bytes) {
    if (bytes)
        madvise(address, bytes, MADV_FREE);
}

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
    VirtualMemory::commit(mem, kFirstUsablePage * kPageBytes);
    PageDescriptor* d = PageChunk::header(chunk);
    // The mapping reads as zero: links, owners and counts start cleared.
    for (unsigned i = kFirstUsablePage; i < kPagesPerChunk; ++i) {
        d[i].nextFreePage = static_cast<std::uint8_t>(i + 1 < kPagesPerChunk ? i + 1 : 0);
    }
    d[0].chunkPagesUsed = 0;
    d[0].chunkFirstFreePage = kFirstUsablePage;
    m_chunksWithFreePages.pushBack(d);
    m_pagesFree += kPagesPerChunk - kFirstUsablePage;
    return true;
}

PageDescriptor* PageAllocator::allocatePage() {
    AllocGuard guard(m_lock);
    if (m_chunksWithFreePages.empty() && !addChunk())
        return nullptr;
    PageDescriptor* header = m_chunksWithFreePages.head;
    PageDescriptor* page = header + header->chunkFirstFreePage;
    header->chunkFirstFreePage = page->nextFreePage;
    header->chunkPagesUsed++;
    if (header->chunkFirstFreePage == 0) {
        m_chunksWithFreePages.remove(header);
        m_fullChunks.pushBack(header);
    }
    VirtualMemory::commit(PageChunk::pageOf(page), kPageBytes);
    unpoisonMemory(PageChunk::pageOf(page), kPageBytes);
    m_pagesFree--;
    m_pagesUsed++;
    if (m_pagesUsed > m_peakPagesUsed)
        m_peakPagesUsed = m_pagesUsed;
    return page;
}

void PageAllocator::freePage(PageDescriptor* page) {
    AllocGuard guard(m_lock);
    const std::uintptr_t chunk = PageChunk::chunkOf(page);
    PageDescriptor* header = PageChunk::header(chunk);
    const unsigned index = PageChunk::indexOf(page);
    assert(index >= kFirstUsablePage && header->chunkPagesUsed > 0);
    const bool wasFull = header->chunkFirstFreePage == 0;
    page->owner = nullptr;
    page->next = page->prev = nullptr;
    page->nextFreePage = header->chunkFirstFreePage;
    header->chunkFirstFreePage = static_cast<std::uint8_t>(index);
    header->chunkPagesUsed--;
    VirtualMemory::decommit(PageChunk::pageOf(page), kPageBytes);
    poisonMemory(PageChunk::pageOf(page), kPageBytes);
    m_pagesFree++;
    m_pagesUsed--;
    if (header->chunkPagesUsed == 0) {
        (wasFull ? m_fullChunks : m_chunksWithFreePages).remove(header);
        SpaceMap::clear(chunk);
        VirtualMemory::unmap(reinterpret_cast<void*>(chunk), kChunkBytes);
        m_pagesFree -= kPagesPerChunk - kFirstUsablePage;
    } else if (wasFull) {
        m_fullChunks.remove(header);
        m_chunksWithFreePages.pushBack(header);
    }
}
