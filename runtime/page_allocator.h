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
constexpr unsigned kPagesPerChunk = 256;
// Pages 0 and 1 of a chunk hold its 256 descriptors.
constexpr unsigned kFirstUsablePage = 2;

constexpr std::size_t roundUpToPage(std::size_t bytes) {
    return (bytes + kPageBytes - 1) & ~(kPageBytes - 1);
}
constexpr std::size_t roundUpToChunk(std::size_t bytes) {
    return (bytes + kChunkBytes - 1) & ~(kChunkBytes - 1);
}

// One per page of a PageChunk. Descriptor 0 doubles as the chunk header.
struct PageDescriptor {
    PageDescriptor* next;
    PageDescriptor* prev;
    ObjectPool* owner;       // null while the page is free
    std::uint16_t freeHead;  // in-page offset of the first free element, 0xFFFF = none
    std::uint8_t used;       // elements in use, modulo 256
    std::uint8_t nextFreePage;
    // Meaningful in descriptor 0 only.
    std::uint8_t chunkPagesUsed;
    std::uint8_t chunkFirstFreePage;  // 0 = none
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
    static void commit(void* address, std::size_t bytes);
    static void decommit(void* address, std::size_t bytes);
    // Moves the pages of [from, from + bytes) over the start of the mapping at to, contents and
    // all; the source range is unmapped. False when the system refuses.
    static bool movePages(void* from, std::size_t bytes, void* to);
};

class PageAllocator {
public:
    constexpr PageAllocator() = default;

    // A page and its descriptor, or null when no chunk can be mapped.
    PageDescriptor* allocatePage();
    void freePage(PageDescriptor* page);

    std::int64_t pagesUsed() const { return m_pagesUsed; }
    std::int64_t pagesFree() const { return m_pagesFree; }
    std::int64_t peakPagesUsed() const { return m_peakPagesUsed; }

    static PageAllocator& instance();

private:
    bool addChunk();

    NodeList<PageDescriptor> m_chunksWithFreePages;
    NodeList<PageDescriptor> m_fullChunks;
    std::int64_t m_pagesUsed = 0;
    std::int64_t m_pagesFree = 0;
    std::int64_t m_peakPagesUsed = 0;
    AllocLock m_lock;
};
