// Narrow (String, 8-bit) and wide (WString, char32_t) strings. Both keep their
// characters in one reference-counted buffer from their own ArrayAllocator,
// share a static empty buffer, copy on write, and grow in place like Array.
// Reference counts are atomic, so a copy handed to another thread (a path
// posted to the worker) may be released there.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "runtime/array_allocator.h"

template <class Char>
class BasicString {
public:
    // The shared empty string.
    BasicString() noexcept : m_buffer(emptyBuffer()) {}
    // A copy of the characters up to the terminating 0 (null gives the empty string). When the
    // allocator fails the string is empty.
    BasicString(const Char* text);  // NOLINT: strings convert from literals
    BasicString(const Char* text, std::int32_t length);
    BasicString(const BasicString& other) noexcept : m_buffer(other.m_buffer) { share(m_buffer); }
    BasicString(BasicString&& other) noexcept : m_buffer(other.m_buffer) { other.m_buffer = emptyBuffer(); }
    BasicString& operator=(const BasicString& other) noexcept {
        share(other.m_buffer);
        release(m_buffer);
        m_buffer = other.m_buffer;
        return *this;
    }
    BasicString& operator=(BasicString&& other) noexcept {
        if (this != &other) {
            release(m_buffer);
            m_buffer = other.m_buffer;
            other.m_buffer = emptyBuffer();
        }
        return *this;
    }
    ~BasicString() { release(m_buffer); }

    // The characters, always terminated by 0.
    const Char* chars() const { return m_buffer->chars; }
    std::int32_t length() const { return m_buffer->length; }
    std::int32_t capacity() const { return m_buffer->capacity; }
    bool isEmpty() const { return m_buffer->length == 0; }
    Char operator[](std::int32_t i) const { return m_buffer->chars[i]; }
    // Owners beyond the first (0 = this string alone); the shared empty buffer reports 0.
    std::int32_t extraReferences() const { return refs(m_buffer).load(std::memory_order_relaxed); }
    bool sharesBufferWith(const BasicString& other) const { return m_buffer == other.m_buffer; }

    // Room for n characters besides the terminating 0, on a buffer of this string's own.
    // False only when the allocator fails (the string is then unchanged).
    bool reserve(std::int32_t n);
    // Gives the string a buffer of its own before a write. False when the allocator fails.
    bool makeUnique();

    // Appends; when the allocator fails nothing is appended and false is returned.
    bool append(Char c) {
        Buffer* b = m_buffer;
        if (b->length < b->capacity && refs(b).load(std::memory_order_relaxed) == 0) {
            b->chars[b->length++] = c;
            b->chars[b->length] = 0;
            return true;
        }
        return appendSlow(&c, 1);
    }
    bool append(const Char* text, std::int32_t n) {
        Buffer* b = m_buffer;
        // Fast path: room on a buffer of its own and text outside it (appendSlow handles overlap).
        const auto at = reinterpret_cast<std::uintptr_t>(text);
        const auto own = reinterpret_cast<std::uintptr_t>(b->chars);
        if (n > 0 && n <= b->capacity - b->length && refs(b).load(std::memory_order_relaxed) == 0 &&
            (at + static_cast<std::size_t>(n) * sizeof(Char) <= own ||
             at > own + static_cast<std::size_t>(b->capacity) * sizeof(Char))) {
            std::memcpy(b->chars + b->length, text, static_cast<std::size_t>(n) * sizeof(Char));
            b->length += n;
            b->chars[b->length] = 0;
            return true;
        }
        return appendSlow(text, n);
    }
    bool append(const BasicString& other);
    // Replaces the contents; false (unchanged) when the allocator fails.
    bool assign(const Char* text, std::int32_t n);
    // Shortens to n characters (n below the length); false when a shared buffer cannot be copied.
    bool truncate(std::int32_t n);
    // Length 0 with the terminating 0 written, keeping a buffer this string owns alone, so that a
    // string refilled over and over (a line reader's line) is not freed and re-allocated each time.
    // A shared buffer is dropped for the shared empty one.
    void clearKeepingBuffer() {
        Buffer* b = m_buffer;
        if (b == emptyBuffer()) return;
        if (refs(b).load(std::memory_order_relaxed) != 0) {
            clear();
            return;
        }
        b->length = 0;
        b->chars[0] = 0;
    }
    // Room for at least n characters past the length on a buffer of this string's own: returns where
    // they go, null when the allocator fails. The caller writes there and then calls setLength; until
    // then the length is unchanged, and the terminating 0 may have been overwritten.
    Char* tailSpace(std::int32_t n) {
        Buffer* b = m_buffer;
        if (b != emptyBuffer() && n <= b->capacity - b->length && refs(b).load(std::memory_order_relaxed) == 0) {
            return b->chars + b->length;
        }
        if (n < 0 || n > INT32_MAX - length() || !makeUnique() || !reserve(length() + n)) return nullptr;
        return m_buffer->chars + m_buffer->length;
    }
    // Sets the length to n (at most the capacity) and writes the terminating 0; only on a buffer of
    // this string's own, as tailSpace leaves it. Does nothing on the shared empty buffer.
    void setLength(std::int32_t n) {
        Buffer* b = m_buffer;
        if (b == emptyBuffer()) return;
        b->length = n;
        b->chars[n] = 0;
    }
    // Back to the shared empty string.
    void clear() {
        release(m_buffer);
        m_buffer = emptyBuffer();
    }
    // Writable characters of a unique buffer; null when it cannot be made unique. Writes must stay
    // within the length.
    Char* data() { return makeUnique() && m_buffer != emptyBuffer() ? m_buffer->chars : nullptr; }

    bool operator==(const BasicString& other) const;
    bool operator==(const Char* text) const;
    // <0, 0, >0 in the order of the character codes.
    int compare(const BasicString& other) const;

    static ArrayAllocator& allocator() { return s_allocator; }

protected:
    struct Buffer {
        std::int32_t extraRefs;
        std::int32_t capacity;
        std::int32_t length;
        Char chars[1];
    };
    // Header plus the terminating 0: 13 bytes for String, 16 for WString.
    static constexpr std::size_t kOverhead = offsetof(Buffer, chars) + sizeof(Char);

    static Buffer* emptyBuffer() { return &s_empty; }
    static std::atomic_ref<std::int32_t> refs(Buffer* b) {
        return std::atomic_ref<std::int32_t>(b->extraRefs);
    }
    // The shared empty buffer is never counted: it is never freed, and leaving it untouched keeps
    // threads that make empty strings from writing to one shared word.
    static void share(Buffer* b) {
        if (b != emptyBuffer())
            refs(b).fetch_add(1, std::memory_order_relaxed);
    }
    static void release(Buffer* b);
    static Buffer* allocateBuffer(std::int32_t n);

    bool appendSlow(const Char* text, std::int32_t n);

    Buffer* m_buffer;

    static constinit inline Buffer s_empty{0, 0, 0, {0}};
    static constinit inline ArrayAllocator s_allocator{sizeof(Char) == 4 ? 16 : 4};
};

extern template class BasicString<char>;
extern template class BasicString<char32_t>;

class String : public BasicString<char> {
public:
    using BasicString::BasicString;
    String() noexcept = default;
};

class WString : public BasicString<char32_t> {
public:
    using BasicString::BasicString;
    WString() noexcept = default;

    // From 32-bit code units as QString::toUcs4() yields them.
    static WString fromCodes(const std::uint32_t* codes, std::int32_t length);
    // Decodes UTF-8 (length < 0: up to the terminating 0). Malformed input (bad or truncated
    // sequences, overlong forms, surrogates, code points above 0x10FFFF) fails: out is empty.
    static bool fromUtf8(const char* text, std::int32_t length, WString& out);
    // Encodes as UTF-8 up to the first 0 character. Fails, with out empty, on a surrogate
    // (0xD800..0xDFFF) or a value above 0x10FFFF, as a UTF-8 wcstombs would.
    bool toUtf8(String& out) const;
};
