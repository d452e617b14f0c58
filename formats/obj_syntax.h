// The words and numbers of OBJ statements: blanks, reals, smoothing-group
// arguments, face corners and the 1-based indices they carry. Shared by the
// reader's line-by-line statements and its pieces read side by side.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "runtime/number_parser.h"

namespace obj_syntax {

inline bool isWhitespace(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

inline const char* skipBlanksAndTabs(const char* p) {
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

// Reads up to count reals into values; false when one could not be read (the
// values read before it stay, the rest keep their zero). A number too large
// for T, such as 1e400 or 1e39 in single precision, counts as unreadable: it
// has no value of T, and an infinite coordinate would spoil every
// computation that meets it.
template <class T>
bool readReals(const char* p, T* values, int count) {
    for (int i = 0; i < count; ++i) {
        const char* end = p;
        double value = parseReal(p, &end);
        if (end == p || !(std::fabs(value) <= double(std::numeric_limits<T>::max())))
            return false;
        values[i] = T(value);
        p = end;
    }
    return true;
}

// Smoothing group argument: "off", or an optional '+' and a decimal or "0x"
// hexadecimal number; characters after the number are ignored.
inline bool parseSmoothingGroup(const char* p, std::int32_t* group) {
    p = skipBlanksAndTabs(p);
    if (p[0] == 'o' && p[1] == 'f' && p[2] == 'f') {
        *group = 0;
        return true;
    }
    if (*p == '+')
        ++p;
    std::uint32_t value = 0;
    if (p[0] == '0' && p[1] == 'x') {
        p += 2;
        for (;; ++p) {
            char c = *p;
            std::uint32_t digit;
            if (c >= '0' && c <= '9') {
                digit = std::uint32_t(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = std::uint32_t(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = std::uint32_t(c - 'A' + 10);
            } else {
                break;
            }
            value = value * 16 + digit;
        }
        *group = std::int32_t(value);
        return true;
    }
    if (*p < '0' || *p > '9')
        return false;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = value * 10 + std::uint32_t(*p - '0');
    *group = std::int32_t(value);
    return true;
}

// A 1-based index counted against the statements read so far: negative ones
// count back from the latest. 0 when invalid.
inline std::int32_t resolveIndex(std::int32_t index, std::uint32_t count) {
    if (index > 0)
        return std::uint32_t(index) <= count ? index : 0;
    if (index < 0) {
        std::int64_t resolved = std::int64_t(count) + 1 + index;
        return resolved >= 1 ? std::int32_t(resolved) : 0;
    }
    return 0;
}

// One corner of a face statement: "v", "v/t", "v//n", "v/t/n" or "v/t/n/t2",
// with 0 for an index that is not given.
struct FaceCorner {
    std::int32_t vertex = 0, uv = 0, normal = 0, uv2 = 0;
    bool hasUV = false, hasNormal = false, hasUV2 = false;
    // Something after this corner's indices that no corner continues (an
    // unreadable index, "//" after the normal, a trailing '/'): the corner
    // still counts, the rest of the statement does not.
    bool endsList = false;
};

// Parses the corner at p; returns the end of what it read, or null when no
// vertex index stands at p.
inline const char* parseFaceCorner(const char* p, FaceCorner* corner) {
    *corner = FaceCorner{};
    const char* end = p;
    corner->vertex = parseInteger(p, &end);
    if (end == p)
        return nullptr;
    p = end;
    if (*p != '/')
        return p;
    ++p;
    if (*p == ' ')
        return p;
    if (*p != '/') {
        corner->uv = parseInteger(p, &end);
        if (end == p) {
            corner->endsList = true;
            return p;
        }
        corner->hasUV = true;
        p = end;
        if (*p != '/')
            return p;
    }
    ++p;  // the second '/'
    if (*p == ' ')
        return p;
    corner->normal = parseInteger(p, &end);
    if (end == p) {
        corner->endsList = true;
        return p;
    }
    corner->hasNormal = true;
    p = end;
    if (*p != '/')
        return p;
    if (p[1] == '/' || p[1] == ' ') {
        // "//" after the normal, or a trailing '/'
        corner->endsList = true;
        return p;
    }
    ++p;
    corner->uv2 = parseInteger(p, &end);
    if (end == p) {
        corner->endsList = true;
        return p;
    }
    corner->hasUV2 = true;
    p = end;
    if (*p == '/')
        corner->endsList = true;
    return p;
}

// The digits at p, up to eight of them, read together: how many there are
// (0 to 8) and their value. p must have eight bytes to read. The bytes are
// told apart and the digits combined in one 64-bit word, two digits, then
// four, then eight at a time (the eight-digit parse of Lemire, "Number
// parsing at a gigabyte per second", 2021).
inline unsigned leadingDigits(const char* p, std::uint32_t* value) {
    std::uint64_t chunk;
    std::memcpy(&chunk, p, 8);
    // A byte is a digit when its high nibble is 3 and its low one below 10.
    const std::uint64_t high = (chunk & 0xF0F0F0F0F0F0F0F0ull) ^ 0x3030303030303030ull;
    const std::uint64_t low =
        ((chunk & 0x0F0F0F0F0F0F0F0Full) + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull;
    const std::uint64_t other = high | low;
    const std::uint64_t others =
        (((other & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | other) & 0x8080808080808080ull;
    const unsigned n = others ? unsigned(__builtin_ctzll(others)) >> 3 : 8;
    if (n == 0) {
        *value = 0;
        return 0;
    }
    // The digits moved up to the word's end, so that the bytes before them
    // are leading zeros; the first byte is the most significant digit.
    std::uint64_t d = (chunk & 0x0F0F0F0F0F0F0F0Full) << (8 * (8 - n));
    d = (d * 2561) >> 8;
    d = ((d & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
    *value = std::uint32_t(((d & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32);
    return n;
}

// The corner of the common face, a vertex index of up to nine decimal
// digits followed by a blank, a tab or the line's end, read as
// parseFaceCorner reads it; null leaves every other form to parseFaceCorner.
// stop is the end of the line: where eight bytes of it are left, the first
// eight digits are read together.
inline const char* readPlainCorner(const char* p, const char* stop, std::int32_t* vertex) {
    while (*p == ' ' || *p == '\t')
        ++p;
    std::uint32_t value = 0;
    const char* digits = p;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (stop - p >= 8)
        p += leadingDigits(p, &value);
#else
    (void)stop;
#endif
    while (*p >= '0' && *p <= '9' && p - digits < 9)
        value = value * 10 + std::uint32_t(*p++ - '0');
    const char after = *p;
    if (p == digits || !(after == ' ' || after == '\t' || after == '\n' || after == '\r' || after == 0))
        return nullptr;
    *vertex = std::int32_t(value);
    return p;
}

}  // namespace obj_syntax
