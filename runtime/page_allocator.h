// 4 KB pages cut from 1 MB chunks aligned to 1 MB (PageChunk), the descriptors
// that the chunk keeps of its own pages, and the virtual-memory calls that
// every allocator tier shares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/alloc_lock.h"

class ObjectPool;

constexpr std::size_t kPageBytes = 4096;
constexpr std::size_t kChunkBytes = std::size_t(1) << 20;
// Mappings of this size and more start on a boundary of it and ask for large
// pages (VirtualMemory::mapAligned).
constexpr std::size_t kLargePageBytes = 2 * kChunkBytes;
constexpr unsigned kPagesPerChunk = 256;
// Pages 0 and 1 of a chunk hold its 256 descriptors.
constexpr unsigned kFirstUsablePage = 2;

constexpr std::size_t roundUpToPage(std::size_t bytes) {
    return (bytes + kPageBytes - 1) & ~(kPageBytes - 1);
}
constexpr std::size_t roundUpToChunk(std::size_t bytes) {
    return (bytes + kChunkBytes - 1) & ~(kChunkBytes - 1);
}
constexpr std::size_t roundUpToLargePage(std::size_t bytes) {
    return (bytes + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
}

// One per page of a PageChunk. Descriptor 0 doubles as the chunk header.
struct PageDescriptor {
    PageDescriptor* next;
    PageDescriptor* prev;
    ObjectPool* owner;       // null while the page is free
    std::uint16_t freeHead;  // in-page offset of the first free element, 0xFFFF = none
    std::uint8_t used;       // elements in use, modulo 256
    std::uint8_t nextFreePage;
    // Meaningful in descriptor 0 only. A chunk keeps two free-page lists: pages freed into the
    // reserve (still committed, handed out first) and the others (decommitted or never touched).
    std::uint8_t chunkPagesUsed;
    std::uint8_t chunkFirstFreePage;      // 0 = none
    std::uint8_t chunkFirstReservedPage;  // 0 = none
    std::uint8_t chunkReservedPages;
};
static_assert(sizeof(PageDescriptor) * kPagesPerChunk == kFirstUsablePage * kPageBytes);

// Address arithmetic of a chunk of pages.
struct PageChunk {
    static std::uintptr_t chunkOf(const void* address) {
        return reinterpret_cast<std::uintptr_t>(address) & ~(kChunkBytes - 1);
    }
    static PageDescriptor* header(std::uintptr_t chunk) { return reinterpret_cast<PageDescriptor*>(chunk); }
    static PageDescriptor* descriptorOf(const void* address) {
        const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(address);
        return header(chunkOf(address)) + ((a >> 12) & 0xFF);
    }
    static unsigned indexOf(const PageDescriptor* descriptor) {
        return static_cast<unsigned>((reinterpret_cast<std::uintptr_t>(descriptor) & (kChunkBytes - 1)) /
                                     sizeof(PageDescriptor));
    }
    static char* pageOf(const PageDescriptor* descriptor) {
        return reinterpret_cast<char*>(chunkOf(descriptor) + kPageBytes * indexOf(descriptor));
    }
};

// Intrusive doubly linked list over any node with next and prev links.
template <class Node>
struct NodeList {
    Node* head = nullptr;
    Node* tail = nullptr;

    bool empty() const { return head == nullptr; }
    void pushBack(Node* node) {
        node->next = nullptr;
        node->prev = tail;
        if (tail) {
            tail->next = node;
        } else {
            head = node;
        }
        tail = node;
    }
    void remove(Node* node) {
        if (node->prev) {
            node->prev->next = node->next;
        } else {
            head = node->next;
        }
        if (node->next) {
            node->next->prev = node->prev;
        } else {
            tail = node->prev;
        }
        node->next = node->prev = nullptr;
    }
};

// Thin wrappers over mmap, munmap and madvise.
struct VirtualMemory {
    // n bytes (a multiple of 1 MB) at an address that is a multiple of 1 MB; null on failure.
    static void* mapAligned(std::size_t bytes);
    static void unmap(void* address, std::size_t bytes);
    // There is no commit call: anonymous memory is committed by the first write to it, and
    // MADV_WILLNEED would only start swap read-ahead, at the price of a system call per page.
    static void decommit(void* address, std::size_t bytes);
    // Moves the pages of [from, from + bytes) over the start of the mapping at to, contents and
    // all; the source range is unmapped. False when the system refuses.
    static bool movePages(void* from, std::size_t bytes, void* to);
};

// Each chunk keeps up to kReservePagesPerChunk freed pages committed, and one chunk that becomes
// empty stays mapped as a spare, so that freeing and reusing a page, or the last page of a chunk,
// does not go to the system: here giving a page back and touching it again costs tens of
// microseconds. Further freed pages are decommitted at once and further empty chunks unmapped, so
// at most 1/8 of the free pages of mapped chunks stay committed.
class PageAllocator {
public:
    static constexpr unsigned kReservePagesPerChunk = 32;

    constexpr PageAllocator() = default;

    // A page and its descriptor, or null when no chunk can be mapped.
    PageDescriptor* allocatePage();
    void freePage(PageDescriptor* page);
    void releaseSpareChunk();

    std::int64_t pagesUsed() const { return m_pagesUsed; }
    std::int64_t pagesFree() const { return m_pagesFree; }
    std::int64_t peakPagesUsed() const { return m_peakPagesUsed; }
    // Free pages that are still committed, at most kReservePagesPerChunk per mapped chunk.
    std::int64_t reservePages() const { return m_reservePages; }
    std::int64_t chunksMapped() const { return m_chunksMapped; }
    // The empty chunk kept mapped, 0 when there is none.
    std::uintptr_t spareChunk() const { return reinterpret_cast<std::uintptr_t>(m_spareChunk); }

    static PageAllocator& instance();

private:
    bool addChunk();
    void unmapChunk(PageDescriptor* header, bool wasFull);

    NodeList<PageDescriptor> m_chunksWithFreePages;
    NodeList<PageDescriptor> m_fullChunks;
    std::int64_t m_pagesUsed = 0;
    std::int64_t m_pagesFree = 0;
    std::int64_t m_peakPagesUsed = 0;
    std::int64_t m_reservePages = 0;
    std::int64_t m_chunksMapped = 0;
    PageDescriptor* m_spareChunk = nullptr;  // header of the empty chunk kept mapped
    AllocLock m_lock;
};
