// String and WString buffers: allocation, copy on write, growth, and the
// UTF-8 conversions of wide paths.
#include "runtime/string.h"

#include <cstring>

// Asks for n characters plus kOverhead and returns a buffer with one owner and length 0, or null.
// Callers keep n positive and set m_buffer themselves.
template <class Char>
typename BasicString<Char>::Buffer* BasicString<Char>::allocateBuffer(std::int32_t n) {
    std::size_t usable = 0;
    auto* b = static_cast<Buffer*>(
        s_allocator.allocate(static_cast<std::size_t>(n) * sizeof(Char) + kOverhead, 0, &usable));
    if (!b)
        return nullptr;
    // Capacity comes from the usable bytes, not from n: if a String asks for 10 characters (23
    // bytes) and gets 32, it can hold 19 before growing again.
    const std::size_t cap = (usable - kOverhead) / sizeof(Char);
    b->extraRefs = 0;
    b->capacity = cap > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(cap);
    b->length = 0;
    b->chars[0] = 0;
    return b;
}

template <class Char>
void BasicString<Char>::release(Buffer* b) {
    // The empty buffer is static, so it must never reach the allocator.
    if (b == emptyBuffer())
        return;
    // fetch_sub yields the count before: 0 means this was the last owner.
    if (refs(b).fetch_sub(1, std::memory_order_acq_rel) == 0)
        ArrayAllocator::free(b);
}

template <class Char>
BasicString<Char>::BasicString(const Char* text) : m_buffer(emptyBuffer()) {
    if (!text)
        return;
    std::size_t n = 0;
    while (text[n])
        ++n;
    // A text too long for a 32-bit length leaves the string empty.
    if (n <= INT32_MAX)
        assign(text, static_cast<std::int32_t>(n));
}

template <class Char>
BasicString<Char>::BasicString(const Char* text, std::int32_t length) : m_buffer(emptyBuffer()) {
    if (text && length > 0)
        assign(text, length);
}

// Grows in place when the allocator can, else moves to a new buffer. It does not look at the
// reference count, so appendSlow and tailSpace call makeUnique first.
template <class Char>
bool BasicString<Char>::reserve(std::int32_t n) {
    if (n <= 0)
        return true;
    // Keeps the byte size, overhead included, within INT32_MAX: at most 536870907 characters for a
    // WString.
    if (static_cast<std::size_t>(n) > (INT32_MAX - kOverhead) / sizeof(Char))
        return false;
    Buffer* b = m_buffer;
    if (b == emptyBuffer()) {
        Buffer* fresh = allocateBuffer(n);
        if (!fresh)
            return false;
        m_buffer = fresh;
        return true;
    }
    if (b->capacity >= n)
        return true;
    const std::size_t newBytes = static_cast<std::size_t>(n) * sizeof(Char) + kOverhead;
    const std::size_t oldBytes = static_cast<std::size_t>(b->capacity) * sizeof(Char) + kOverhead;
    std::size_t usable = 0;
    if (ArrayAllocator::growInPlace(b, newBytes, oldBytes, 0, &usable)) {
        const std::size_t cap = (usable - kOverhead) / sizeof(Char);
        b->capacity = cap > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(cap);
        return true;
    }
    // The old buffer is freed only once the new one is filled, so a failed allocation leaves the
    // string as it was.
    Buffer* fresh = allocateBuffer(n);
    if (!fresh)
        return false;
    fresh->extraRefs = b->extraRefs;
    fresh->length = b->length;
    std::memcpy(fresh->chars, b->chars, (static_cast<std::size_t>(b->length) + 1) * sizeof(Char));
    ArrayAllocator::free(b);
    m_buffer = fresh;
    return true;
}

// Returns true on the shared empty buffer without replacing it, so a caller that goes on to write
// must still reserve or test for it.
template <class Char>
bool BasicString<Char>::makeUnique() {
    Buffer* b = m_buffer;
    // The acquire pairs with the decrement in release: once the count reads 0, former owners on
    // other threads have finished with the characters.
    if (b == emptyBuffer() || refs(b).load(std::memory_order_acquire) == 0)
        return true;
    // A shared buffer can have length 0, after clearKeepingBuffer and a copy; asking for 1 keeps
    // the request positive.
    Buffer* fresh = allocateBuffer(b->length > 0 ? b->length : 1);
    if (!fresh)
        return false;
    fresh->length = b->length;
    std::memcpy(fresh->chars, b->chars, (static_cast<std::size_t>(b->length) + 1) * sizeof(Char));
    // Released only after the copy, because the other owners may let go meanwhile and this call
    // then frees the buffer.
    release(b);
    m_buffer = fresh;
    return true;
}

template <class Char>
bool BasicString<Char>::appendSlow(const Char* text, std::int32_t n) {
    if (n <= 0)
        return true;
    // Written as a subtraction so that the check itself cannot overflow.
    if (n > INT32_MAX - length())
        return false;
    // text may point into this very buffer, which makeUnique or reserve may move.
    const Char* own = m_buffer->chars;
    const auto at = reinterpret_cast<std::uintptr_t>(text);
    const bool inside = at >= reinterpret_cast<std::uintptr_t>(own) &&
                        at <= reinterpret_cast<std::uintptr_t>(own + m_buffer->length);
    // Remembered as an offset because the pointer goes stale when the buffer moves: appending 2
    // characters from index 1 of "abcd" rereads them at index 1 of the new buffer and gives
    // "abcdbc".
    const std::ptrdiff_t offset = text - own;
    if (!makeUnique() || !reserve(length() + n))
        return false;
    Buffer* b = m_buffer;
    if (inside)
        text = b->chars + offset;
    std::memmove(b->chars + b->length, text, static_cast<std::size_t>(n) * sizeof(Char));
    b->length += n;
    b->chars[b->length] = 0;
    return true;
}

// Appending a string to itself works through the overlap handling in appendSlow: "ab" becomes
// "abab".
template <class Char>
bool BasicString<Char>::append(const BasicString& other) {
    return appendSlow(other.chars(), other.length());
}

template <class Char>
bool BasicString<Char>::assign(const Char* text, std::int32_t n) {
    if (n <= 0) {
        clear();
        return true;
    }
    // Built aside and then moved in, so text may point into this string's own buffer, which lives
    // until the move. Other owners of the old buffer keep their contents.
    BasicString fresh;
    if (!fresh.reserve(n))
        return false;
    std::memcpy(fresh.m_buffer->chars, text, static_cast<std::size_t>(n) * sizeof(Char));
    fresh.m_buffer->length = n;
    fresh.m_buffer->chars[n] = 0;
    *this = static_cast<BasicString&&>(fresh);
    return true;
}

template <class Char>
bool BasicString<Char>::truncate(std::int32_t n) {
    if (n < 0)
        n = 0;
    if (n >= length())
        return true;
    // Cutting to nothing drops the buffer, so it needs no allocation and cannot fail, even when
    // the buffer is shared.
    if (n == 0) {
        clear();
        return true;
    }
    if (!makeUnique())
        return false;
    m_buffer->length = n;
    m_buffer->chars[n] = 0;
    return true;
}

template <class Char>
bool BasicString<Char>::operator==(const BasicString& other) const {
    if (m_buffer == other.m_buffer)
        return true;
    return length() == other.length() &&
           std::memcmp(chars(), other.chars(), static_cast<std::size_t>(length()) * sizeof(Char)) == 0;
}

template <class Char>
bool BasicString<Char>::operator==(const Char* text) const {
    // Null compares equal to the empty string, matching the constructor.
    if (!text)
        return isEmpty();
    const Char* c = chars();
    std::int32_t i = 0;
    for (; i < length(); ++i) {
        if (text[i] != c[i])
            return false;
    }
    // Rejects a longer text: "ab" against "abc" passes the loop, then finds 'c' here.
    return text[i] == 0;
}

// Compares as unsigned so that bytes from 0x80 up sort after ASCII even where char is signed. When
// one string is a prefix of the other, the shorter comes first.
template <class Char>
int BasicString<Char>::compare(const BasicString& other) const {
    using Unsigned = std::make_unsigned_t<Char>;
    const std::int32_t n = length() < other.length() ? length() : other.length();
    for (std::int32_t i = 0; i < n; ++i) {
        const Unsigned a = static_cast<Unsigned>(chars()[i]);
        const Unsigned b = static_cast<Unsigned>(other.chars()[i]);
        if (a != b)
            return a < b ? -1 : 1;
    }
    return length() == other.length() ? 0 : (length() < other.length() ? -1 : 1);
}

// The member bodies above are visible only here, so another character type needs its own line here
// and an extern one in the header.
template class BasicString<char>;
template class BasicString<char32_t>;

// ---- UTF-8

WString WString::fromCodes(const std::uint32_t* codes, std::int32_t length) {
    // Codes are stored unchecked; surrogates and values above 0x10FFFF are refused only later, by
    // toUtf8.
    WString s;
    if (!codes || length <= 0 || !s.reserve(length))
        return s;
    for (std::int32_t i = 0; i < length; ++i)
        s.m_buffer->chars[i] = static_cast<char32_t>(codes[i]);
    s.m_buffer->length = length;
    s.m_buffer->chars[length] = 0;
    return s;
}

// The first pass validates and counts bytes, the second encodes into a buffer reserved once. out
// is assigned only at the end.
bool WString::toUtf8(String& out) const {
    out.clear();
    std::size_t bytes = 0;
    std::int32_t n = 0;
    for (; n < length(); ++n) {
        const char32_t c = chars()[n];
        if (c == 0)
            break;
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            return false;
        bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    // Leaves room for the buffer overhead and makes the narrowing cast below lossless.
    if (bytes > INT32_MAX - 16)
        return false;
    String result;
    if (!result.reserve(static_cast<std::int32_t>(bytes)))
        return false;
    for (std::int32_t i = 0; i < n; ++i) {
        const char32_t c = chars()[i];
        char unit[4];
        int k = 0;
        if (c < 0x80) {
            unit[k++] = static_cast<char>(c);
        } else if (c < 0x800) {
            // For example 0xE9 gives 0xC3 0xA9: the top bits 3, then the low six bits 0x29.
            unit[k++] = static_cast<char>(0xC0 | (c >> 6));
            unit[k++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // For example 0x20AC gives 0xE2 0x82 0xAC.
            unit[k++] = static_cast<char>(0xE0 | (c >> 12));
            unit[k++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            unit[k++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            unit[k++] = static_cast<char>(0xF0 | (c >> 18));
            unit[k++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            unit[k++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            unit[k++] = static_cast<char>(0x80 | (c & 0x3F));
        }
        result.append(unit, k);  // cannot fail: reserved above
    }
    out = static_cast<String&&>(result);
    return true;
}

bool WString::fromUtf8(const char* text, std::int32_t length, WString& out) {
    out.clear();
    if (!text)
        return true;
    std::size_t n = length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
    if (n > INT32_MAX)
        return false;
    WString result;
    // Each character takes at least one byte, so n characters of room suffice and the loop can
    // store without checking capacity.
    if (n && !result.reserve(static_cast<std::int32_t>(n)))
        return false;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    std::int32_t count = 0;
    while (i < n) {
        const unsigned char lead = s[i];
        char32_t c;
        std::size_t extra;
        char32_t minimum;
        if (lead < 0x80) {
            c = lead;
            extra = 0;
            // minimum is the smallest value that needs this sequence length; it exposes overlong
            // forms after decoding.
            minimum = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            c = lead & 0x1F;
            extra = 1;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            c = lead & 0x0F;
            extra = 2;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            c = lead & 0x07;
            extra = 3;
            minimum = 0x10000;
        } else {
            // A continuation byte in lead position, or 0xF8 and above.
            return false;
        }
        // i < n holds here, so the subtraction cannot wrap. It also keeps the loop below from
        // reading past the input.
        if (extra > n - i - 1)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const unsigned char u = s[i + k];
            if ((u & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (u & 0x3F);
        }
        // For example 0xC0 0x80 decodes to 0, below the minimum 0x80, and is refused.
        if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        result.m_buffer->chars[count++] = c;
        i += extra + 1;
    }
    // With no input, result still holds the shared empty buffer, which must not be written to.
    if (count) {
        result.m_buffer->length = count;
        result.m_buffer->chars[count] = 0;
        out = static_cast<WString&&>(result);
    }
    return true;
}
