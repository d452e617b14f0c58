// Slow paths of the object pools: refilling from the page allocator and giving
// pages back.
#include "runtime/object_pool.h"

#include <cassert>

#include "runtime/array_allocator.h"

bool ObjectPool::refill() {
    if (m_elementsPerPage == 0)
        return false;  // an element larger than a page cannot be pooled
    PageDescriptor* page = PageAllocator::instance().allocatePage();
    if (!page)
        return false;
    page->owner = this;
    page->used = 0;
    page->freeHead = 0;
    // Thread the free list in address order so that a fresh page hands out ascending addresses.
    char* base = PageChunk::pageOf(page);
    for (unsigned j = 0; j < m_elementsPerPage; ++j) {
        const std::uint16_t next =
            j + 1 < m_elementsPerPage ? static_cast<std::uint16_t>((j + 1) * m_elementSize) : 0xFFFF;
        std::memcpy(base + j * m_elementSize, &next, sizeof next);
    }
    poisonMemory(base, std::size_t(m_elementsPerPage) * m_elementSize);
    m_partialPages.pushBack(page);
    m_free += m_elementsPerPage;
    return true;
}

void ObjectPool::freeInPage(PageDescriptor* page, void* element) {
    AllocGuard guard(m_lock);
    assert(page->owner == this);
    char* base = PageChunk::pageOf(page);
    const std::uint16_t oldHead = page->freeHead;
    std::memcpy(element, &oldHead, sizeof oldHead);
    poisonMemory(element, m_elementSize);
    page->freeHead = static_cast<std::uint16_t>(static_cast<char*>(element) - base);
    page->used--;
    if (page->used == 0) {
        // The 8-bit count wraps on a full page of 256 sixteen-byte elements, but a free brings it to 0
        // only from 1, so 0 here always means the page is empty.
        (oldHead == 0xFFFF ? m_fullPages : m_partialPages).remove(page);
        PageAllocator::instance().freePage(page);
        m_free -= m_elementsPerPage;
    } else if (oldHead == 0xFFFF) {
        m_fullPages.remove(page);
        m_partialPages.pushBack(page);
    }
    m_free++;
    m_used--;
}

void* pooledOperatorNew(ObjectPool& pool, std::size_t size, std::size_t alignment) noexcept {
    if (size <= pool.elementSize() && alignment <= pool.alignment())
        return pool.allocate();
    return ArrayAllocator::generic().allocate(size);
}

void pooledOperatorDelete(void* object) noexcept {
    ArrayAllocator::free(object);
}
