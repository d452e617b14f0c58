// The growable array of all model code: {buffer, 32-bit capacity, 32-bit count}
// over the static ArrayAllocator of its element type. A buffer in a page-run
// slot or a large reservation grows in place by committing pages, so a table
// reserved with a size hint fills without being copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "runtime/array_allocator.h"

template <class T>
class Array {
public:
    Array() = default;
    ~Array() { release(); }
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;
    Array(Array&& other) noexcept
        : m_data(other.m_data), m_capacity(other.m_capacity), m_count(other.m_count) {
        other.m_data = nullptr;
        other.m_capacity = other.m_count = 0;
    }
    Array& operator=(Array&& other) noexcept {
        if (this != &other) {
            release();
            m_data = other.m_data;
            m_capacity = other.m_capacity;
            m_count = other.m_count;
            other.m_data = nullptr;
            other.m_capacity = other.m_count = 0;
        }
        return *this;
    }

    // The allocator of this element type, one per type for the whole process.
    static ArrayAllocator& allocator() { return s_allocator; }

    // Makes room for minCount elements. hintCount, when above minCount, is the size the caller
    // expects to reach: the first allocation is sized for it so that later growth stays in place.
    // Never shrinks, never lowers the capacity, never changes count. False only when the allocator
    // failed; the array is then unchanged, except that an empty array may have given its buffer back.
    bool reserve(std::uint32_t minCount, std::uint32_t hintCount = 0);

    // Appends one element. When memory runs out (or count is at its 32-bit limit) the element is
    // dropped and false is returned; callers that must not lose data reserve first.
    bool append(const T& value) {
        if (m_count < m_capacity) {
            new (m_data + m_count) T(value);
            ++m_count;
            return true;
        }
        return appendSlow(value);
    }
    // Appends n elements copied from values (which must not point into this array); all or none.
    bool append(const T* values, std::uint32_t n);

    // Sets count to n: new elements are copies of fill, removed ones are destroyed. False (and
    // unchanged) when the allocator fails.
    bool resize(std::uint32_t n, const T& fill = T());
    // Sets count to n (from count up to capacity) without writing the new elements, which the
    // caller writes before anything reads them. Only for trivially copyable elements.
    void extendUnwritten(std::uint32_t n) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (n > m_count && n <= m_capacity)
            m_count = n;
    }
    // Sets count to n as resize does, but leaves the new elements unwritten for the caller to
    // write before anything reads them (a buffer that a read fills, say). Only for trivially
    // copyable elements. False (and unchanged) when the allocator fails.
    bool resizeUnwritten(std::uint32_t n) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (n > m_capacity && !reserve(n))
            return false;
        m_count = n;
        return true;
    }
    // Replaces the contents with a copy of other's; false (and unchanged) when the allocator fails.
    bool copyFrom(const Array& other);

    void removeLast() {
        --m_count;
        if constexpr (!std::is_trivially_destructible_v<T>)
            m_data[m_count].~T();
    }
    // count = 0; the buffer and the capacity are kept for refilling.
    void clear() {
        if constexpr (!std::is_trivially_destructible_v<T>)
            std::destroy_n(m_data, m_count);
        m_count = 0;
    }
    // Gives the buffer back: count and capacity 0, buffer null.
    void release() {
        if (m_data && m_capacity) {
            clear();
            ArrayAllocator::free(m_data);
            m_data = nullptr;
            m_capacity = 0;
        }
    }

    // Takes over storage that an owner kept untyped (a buffer of this element type's allocator, or
    // null with capacity 0), releasing the array's own first; the array owns it afterwards.
    void adopt(T* data, std::uint32_t capacity, std::uint32_t count) {
        release();
        m_data = data;
        m_capacity = capacity;
        m_count = count;
    }
    // Gives the buffer up without freeing it (the caller keeps it); the array is empty afterwards.
    T* disown() {
        T* data = m_data;
        m_data = nullptr;
        m_capacity = m_count = 0;
        return data;
    }

    T& operator[](std::uint32_t i) { return m_data[i]; }
    const T& operator[](std::uint32_t i) const { return m_data[i]; }
    T* data() { return m_data; }
    const T* data() const { return m_data; }
    T& last() { return m_data[m_count - 1]; }
    const T& last() const { return m_data[m_count - 1]; }
    std::uint32_t count() const { return m_count; }
    std::uint32_t capacity() const { return m_capacity; }
    bool isEmpty() const { return m_count == 0; }
    T* begin() { return m_data; }
    T* end() { return m_data + m_count; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_count; }

private:
    bool appendSlow(const T& value);
    static std::uint32_t capacityFor(std::size_t usableBytes) {
        const std::size_t n = usableBytes / sizeof(T);
        return n > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(n);
    }
    static void moveElements(T* to, T* from, std::uint32_t n) {
        if constexpr (std::is_trivially_copyable_v<T>) {
            if (n)
                std::memcpy(static_cast<void*>(to), static_cast<const void*>(from), n * sizeof(T));
        } else {
            for (std::uint32_t i = 0; i < n; ++i) {
                new (to + i) T(std::move(from[i]));
                from[i].~T();
            }
        }
    }

    static constexpr std::size_t kAlignment = alignof(T) < 16 ? alignof(T) : 16;
    static constinit inline ArrayAllocator s_allocator{kAlignment};

    T* m_data = nullptr;
    std::uint32_t m_capacity = 0;
    std::uint32_t m_count = 0;
};

template <class T>
bool Array<T>::reserve(std::uint32_t minCount, std::uint32_t hintCount) {
    const std::uint32_t hint = hintCount > minCount ? hintCount : 0;
    if (m_capacity >= minCount) {
        if (!hint)
            return true;
        if (m_data && ArrayAllocator::blockSize(m_data) / sizeof(T) >= hint)
            return true;
    }
    // Sizing from the current capacity, not only the count, keeps a hinted move from committing
    // less than the old buffer held.
    std::uint64_t elements = minCount > m_capacity ? minCount : m_capacity;
    if (elements == 0)
        elements = 1;
    const std::size_t bytes = static_cast<std::size_t>(elements) * sizeof(T);
    const std::size_t hintBytes = static_cast<std::size_t>(hint) * sizeof(T);
    std::size_t usable = 0;
    if (m_data &&
        ArrayAllocator::growInPlace(m_data, bytes, std::size_t(m_capacity) * sizeof(T), hintBytes, &usable)) {
        m_capacity = capacityFor(usable);
        return true;
    }
    if (m_count == 0)
        release();
    if constexpr (std::is_trivially_copyable_v<T>) {
        // A large buffer moves by remapping its pages, not by copying them;
        // but one of less than 1 MB that moves to a reservation of large
        // pages is copied: remapped, its 4 KB pages would take the first
        // large page's place, and the rest of those 2 MB would then be
        // touched in 4 KB pages too, some 15 us each.
        constexpr std::size_t kCopiedBelow = std::size_t(1) << 20;
        const std::size_t target = bytes > hintBytes ? bytes : hintBytes;
        if (m_data && !(std::size_t(m_capacity) * sizeof(T) < kCopiedBelow && target > kCopiedBelow)) {
            if (void* moved = ArrayAllocator::moveLarge(m_data, bytes, hintBytes, &usable)) {
                m_data = static_cast<T*>(moved);
                m_capacity = capacityFor(usable);
                return true;
            }
        }
    }
    T* block = static_cast<T*>(s_allocator.allocate(bytes, hintBytes, &usable));
    if (!block)
        return false;
    if (m_data) {
        moveElements(block, m_data, m_count);
        ArrayAllocator::free(m_data);
    }
    m_data = block;
    m_capacity = capacityFor(usable);
    return true;
}

template <class T>
bool Array<T>::appendSlow(const T& value) {
    if (m_count == UINT32_MAX)
        return false;
    // value may live in the buffer that is about to move.
    T copy(value);
    if (!reserve(m_count + 1, 0))
        return false;
    new (m_data + m_count) T(std::move(copy));
    ++m_count;
    return true;
}

template <class T>
bool Array<T>::append(const T* values, std::uint32_t n) {
    if (n > UINT32_MAX - m_count)
        return false;
    if (m_count + n > m_capacity && !reserve(m_count + n, 0))
        return false;
    if constexpr (std::is_trivially_copyable_v<T>) {
        if (n)
            std::memcpy(static_cast<void*>(m_data + m_count), static_cast<const void*>(values),
                        n * sizeof(T));
    } else {
        for (std::uint32_t i = 0; i < n; ++i)
            new (m_data + m_count + i) T(values[i]);
    }
    m_count += n;
    return true;
}

template <class T>
bool Array<T>::resize(std::uint32_t n, const T& fill) {
    if (n <= m_count) {
        if constexpr (!std::is_trivially_destructible_v<T>)
            std::destroy(m_data + n, m_data + m_count);
        m_count = n;
        return true;
    }
    T copy(fill);
    if (n > m_capacity && !reserve(n, 0))
        return false;
    for (std::uint32_t i = m_count; i < n; ++i)
        new (m_data + i) T(copy);
    m_count = n;
    return true;
}

template <class T>
bool Array<T>::copyFrom(const Array& other) {
    if (this == &other)
        return true;
    if (other.m_count > m_capacity) {
        Array fresh;
        if (!fresh.reserve(other.m_count, 0))
            return false;
        fresh.append(other.m_data, other.m_count);
        *this = std::move(fresh);
        return true;
    }
    clear();
    return append(other.m_data, other.m_count);
}
