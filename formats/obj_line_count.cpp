// Counting a piece's coordinate lines and face triangles, byte after byte
// and in blocks of 64 bytes whose kinds are bit masks (the way simdjson
// finds its structure, Langdale and Lemire, "Parsing gigabytes of JSON per
// second", 2019).
#include "formats/obj_line_count.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// What the count tells apart: the bytes that end a line (or stop it, as a
// NUL does), the blanks between words, and the rest.
enum : std::uint8_t { kWordByte, kBlankByte, kLineEndByte };
constexpr auto kByteKinds = [] {
    std::array<std::uint8_t, 256> kinds{};
    for (int c = 9; c <= 13; ++c)
        kinds[c] = kBlankByte;
    kinds[' '] = kBlankByte;
    kinds['\n'] = kinds['\r'] = kinds[0] = kLineEndByte;
    return kinds;
}();

}  // namespace

ObjLineCounts countObjLinesByByte(const char* begin, const char* end) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(begin);
    const auto* stop = reinterpret_cast<const std::uint8_t*>(end);
    ObjLineCounts counts;
    while (p < stop) {
        if (kByteKinds[*p] == kLineEndByte) {
            ++p;
            continue;
        }
        const std::uint8_t first = *p++;
        const bool blankAfter = p < stop && kByteKinds[*p] == kBlankByte;
        if (first == 'f' && blankAfter) {
            // Each corner is at least one word of its own.
            std::uint32_t words = 0;
            std::uint8_t before = kBlankByte;
            for (; p < stop; ++p) {
                const std::uint8_t kind = kByteKinds[*p];
                if (kind == kLineEndByte)
                    break;
                words += kind == kWordByte && before == kBlankByte;
                before = kind;
            }
            if (words > 2)
                counts.triangles += words - 2;
            continue;
        }
        counts.positions += first == 'v' && blankAfter;
        while (p < stop && kByteKinds[*p] != kLineEndByte)
            ++p;
    }
    return counts;
}

#if defined(__SSE2__)

namespace {

// The kinds of 64 bytes, bit i for byte i.
struct BlockKinds {
    std::uint64_t lineEnd;
    std::uint64_t blank;
    std::uint64_t f;
    std::uint64_t v;
};

inline std::uint64_t bits(__m128i m, int group) {
    return std::uint64_t(std::uint32_t(_mm_movemask_epi8(m)) & 0xFFFFu) << (16 * group);
}

inline __m128i blankBytes(__m128i x) {
    return _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(x, _mm_set1_epi8(9))),
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(11)), _mm_cmpeq_epi8(x, _mm_set1_epi8(12))));
}

inline BlockKinds classify(const std::uint8_t* p) {
    BlockKinds k{0, 0, 0, 0};
    for (int g = 0; g < 4; ++g) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g));
        const __m128i ends = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(x, _mm_setzero_si128()), _mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))),
            _mm_cmpeq_epi8(x, _mm_set1_epi8('\r')));
        k.lineEnd |= bits(ends, g);
        k.blank |= bits(blankBytes(x), g);
        k.f |= bits(_mm_cmpeq_epi8(x, _mm_set1_epi8('f')), g);
        k.v |= bits(_mm_cmpeq_epi8(x, _mm_set1_epi8('v')), g);
    }
    return k;
}

inline std::uint64_t below(unsigned i) {
    return i >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << i) - 1;
}

// The count carried from block to block: the last byte's kinds, and a face
// line that goes on into the next block with its words so far.
struct CountState {
    ObjLineCounts counts;
    bool lastEndsLine = true;  // the text starts a line
    bool lastBlank = false;
    bool faceOpen = false;
    std::uint64_t faceWords = 0;

    void closeFace(std::uint64_t words) {
        if (words > 2)
            counts.triangles += words - 2;
    }

    // The block of 64 bytes at p; p[64] must be readable (it is only looked
    // at for the blank after byte 63).
    void block(const std::uint8_t* p) {
        const BlockKinds k = classify(p);
        // Bit i for a blank byte i + 1.
        const std::uint64_t after = (k.blank >> 1) | (std::uint64_t(kByteKinds[p[64]] == kBlankByte) << 63);
        const std::uint64_t word = ~(k.lineEnd | k.blank);
        // Lines start after a line end; a word starts after a blank.
        const std::uint64_t starts = ~k.lineEnd & ((k.lineEnd << 1) | std::uint64_t(lastEndsLine));
        const std::uint64_t wordStarts = word & ((k.blank << 1) | std::uint64_t(lastBlank));
        lastEndsLine = (k.lineEnd >> 63) != 0;
        lastBlank = (k.blank >> 63) != 0;
        counts.positions += unsigned(__builtin_popcountll(starts & k.v & after));
        if (faceOpen) {
            const unsigned e = k.lineEnd ? unsigned(__builtin_ctzll(k.lineEnd)) : 64;
            faceWords += unsigned(__builtin_popcountll(wordStarts & below(e)));
            if (e < 64) {
                closeFace(faceWords);
                faceOpen = false;
            }
        }
        for (std::uint64_t faces = starts & k.f & after; faces; faces &= faces - 1) {
            const unsigned s = unsigned(__builtin_ctzll(faces));
            const std::uint64_t rest = k.lineEnd & ~below(s + 1);
            const unsigned e = rest ? unsigned(__builtin_ctzll(rest)) : 64;
            const std::uint64_t words = unsigned(__builtin_popcountll(wordStarts & below(e) & ~below(s)));
            if (e < 64) {
                closeFace(words);
            } else {
                faceOpen = true;
                faceWords = words;
            }
        }
    }
};

}  // namespace

ObjLineCounts countObjLines(const char* begin, const char* end) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(begin);
    const auto* stop = reinterpret_cast<const std::uint8_t*>(end);
    CountState state;
    for (; stop - p >= 65; p += 64)
        state.block(p);
    // The rest, in a copy that ends in NULs: a NUL ends a line and is no
    // blank, as the end of the text is to the count byte after byte.
    alignas(16) std::uint8_t tail[2 * 64 + 16] = {};
    const std::size_t left = std::size_t(stop - p);
    if (left)
        std::memcpy(tail, p, left);
    for (std::size_t at = 0; at < left; at += 64)
        state.block(tail + at);
    if (state.faceOpen)
        state.closeFace(state.faceWords);
    return state.counts;
}

#else

ObjLineCounts countObjLines(const char* begin, const char* end) {
    return countObjLinesByByte(begin, end);
}

#endif
