// Slab pools of equal-size elements cut from 4 KB pages. Every fixed-size
// object of the program's own classes comes from the static pool of its type,
// and the small tier of the array allocators is a set of these pools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "runtime/alloc_lock.h"
#include "runtime/memory_poison.h"
#include "runtime/page_allocator.h"

class ObjectPool {
public:
    // elementSize up to 4096; the stored size is at least 16 and a multiple of the alignment.
    constexpr ObjectPool(std::size_t elementSize, std::size_t alignment, const char* name = nullptr)
        : m_name(name),
          m_alignment(static_cast<std::uint16_t>(alignment < 2 ? 2 : alignment)),
          m_elementSize(
              static_cast<std::uint16_t>(roundUp(elementSize < 16 ? 16 : elementSize, m_alignment))),
          m_elementsPerPage(static_cast<std::uint16_t>(kPageBytes / m_elementSize)) {}
    ObjectPool(const ObjectPool&) = delete;
    ObjectPool& operator=(const ObjectPool&) = delete;

    // An element, or null when no page can be had.
    void* allocate() {
        AllocGuard guard(m_lock);
        if (m_partialPages.empty() && !refill())
            return nullptr;
        PageDescriptor* page = m_partialPages.head;
        char* element = PageChunk::pageOf(page) + page->freeHead;
        unpoisonMemory(element, m_elementSize);
        std::uint16_t next;
        std::memcpy(&next, element, sizeof next);
        page->freeHead = next;
        page->used++;
        if (next == 0xFFFF) {
            m_partialPages.remove(page);
            m_fullPages.pushBack(page);
        }
        m_free--;
        if (++m_used > m_peak)
            m_peak = m_used;
        return element;
    }

    // Gives an element of this pool back; null does nothing.
    void free(void* element) {
        if (!element)
            return;
        freeInPage(PageChunk::descriptorOf(element), element);
    }

    // Pooled construction and destruction of objects of one type.
    template <class T, class... Args>
    T* create(Args&&... args) {
        static_assert(sizeof(T) <= kPageBytes);
        void* p = allocate();
        return p ? new (p) T(std::forward<Args>(args)...) : nullptr;
    }
    template <class T>
    void destroy(T* object) {
        if (!object)
            return;
        object->~T();
        free(object);
    }

    const char* name() const { return m_name; }
    std::uint16_t elementSize() const { return m_elementSize; }
    std::uint16_t alignment() const { return m_alignment; }
    std::uint16_t elementsPerPage() const { return m_elementsPerPage; }
    std::int32_t used() const { return m_used; }
    std::int32_t freeCount() const { return m_free; }
    std::int32_t peak() const { return m_peak; }

private:
    friend class ArrayAllocator;

    static constexpr std::size_t roundUp(std::size_t v, std::size_t a) { return (v + a - 1) / a * a; }

    bool refill();
    void freeInPage(PageDescriptor* page, void* element);

    NodeList<PageDescriptor> m_partialPages;
    NodeList<PageDescriptor> m_fullPages;
    const char* m_name;
    std::uint16_t m_alignment;
    std::uint16_t m_elementSize;
    std::uint16_t m_elementsPerPage;
    std::int32_t m_used = 0;
    std::int32_t m_free = 0;
    std::int32_t m_peak = 0;
    AllocLock m_lock;
};

// The static pool of one type, ready before main.
template <class T>
struct PoolOf {
    static_assert(sizeof(T) <= kPageBytes, "pooled objects fit in a page");
    static constinit inline ObjectPool pool{sizeof(T), alignof(T)};
};

// Pooled creation and destruction of T: null when the pool is exhausted.
template <class T, class... Args>
T* poolNew(Args&&... args) {
    return PoolOf<T>::pool.template create<T>(std::forward<Args>(args)...);
}
template <class T>
void poolDelete(T* object) {
    PoolOf<T>::pool.destroy(object);
}

// Gives a class its own pooled operator new and delete: `new T` yields null
// when memory is exhausted. A subclass of a different size that inherits these
// is served by the matching array-allocator tier, and delete finds the right
// owner from the address either way.
void* pooledOperatorNew(ObjectPool& pool, std::size_t size, std::size_t alignment) noexcept;
void pooledOperatorDelete(void* object) noexcept;

#define DECIMORA_POOLED(Type)                                                  \
    static void* operator new(std::size_t size) noexcept {                     \
        return ::pooledOperatorNew(::PoolOf<Type>::pool, size, alignof(Type)); \
    }                                                                          \
    static void operator delete(void* object) noexcept {                       \
        ::pooledOperatorDelete(object);                                        \
    }                                                                          \
    static void* operator new(std::size_t, void* place) noexcept {             \
        return place;                                                          \
    }                                                                          \
    static void operator delete(void*, void*) noexcept {}
