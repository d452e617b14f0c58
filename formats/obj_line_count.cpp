// Counting a piece's coordinate lines and face triangles, byte after byte
// and in blocks of 64 bytes whose kinds are bit masks (the way simdjson
// finds its structure, Langdale and Lemire, "Parsing gigabytes of JSON per
// second", 2019), in SSE2 lanes and, where the processor has them, AVX2.
#include "formats/obj_line_count.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define DECIMORA_OBJ_COUNT_AVX2 1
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

// Each width of lanes supplies the byte compares that classify (in
// obj_line_count_blocks.inc) is written over: kWidth bytes to a compare.
namespace lanes128 {

constexpr int kWidth = 16;
using Bytes = __m128i;

inline Bytes load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline Bytes equal(Bytes x, char c) {
    return _mm_cmpeq_epi8(x, _mm_set1_epi8(c));
}
inline Bytes either(Bytes a, Bytes b) {
    return _mm_or_si128(a, b);
}
inline std::uint64_t mask(Bytes m) {
    return std::uint64_t(std::uint32_t(_mm_movemask_epi8(m)) & 0xFFFFu);
}

#include "formats/obj_line_count_blocks.inc"

}  // namespace lanes128

#if defined(DECIMORA_OBJ_COUNT_AVX2)
// Two 32-byte halves to a block, and the bit counts and scans in single
// instructions (without POPCNT, each count of the SSE2 build is a call).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,popcnt,bmi"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,popcnt,bmi")
#endif
namespace lanes256 {

constexpr int kWidth = 32;
using Bytes = __m256i;

inline Bytes load(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline Bytes equal(Bytes x, char c) {
    return _mm256_cmpeq_epi8(x, _mm256_set1_epi8(c));
}
inline Bytes either(Bytes a, Bytes b) {
    return _mm256_or_si256(a, b);
}
inline std::uint64_t mask(Bytes m) {
    return std::uint64_t(std::uint32_t(_mm256_movemask_epi8(m)));
}

#include "formats/obj_line_count_blocks.inc"

}  // namespace lanes256
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

ObjCountLanes widestCountLanes() {
#if defined(DECIMORA_OBJ_COUNT_AVX2)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi"))
        return ObjCountLanes::Avx2;
#endif
    return ObjCountLanes::Sse2;
}

}  // namespace

ObjCountLanes objCountLanesAvailable() {
    // Asked once: the answer is the processor's and never changes.
    static const ObjCountLanes widest = widestCountLanes();
    return widest;
}

ObjLineCounts countObjLinesIn(ObjCountLanes lanes, const char* begin, const char* end) {
#if defined(DECIMORA_OBJ_COUNT_AVX2)
    if (lanes == ObjCountLanes::Avx2 && objCountLanesAvailable() == ObjCountLanes::Avx2)
        return lanes256::countInBlocks(begin, end);
#endif
    (void)lanes;
    return lanes128::countInBlocks(begin, end);
}

ObjLineCounts countObjLines(const char* begin, const char* end) {
    return countObjLinesIn(objCountLanesAvailable(), begin, end);
}

#else

ObjCountLanes objCountLanesAvailable() {
    return ObjCountLanes::Sse2;
}

ObjLineCounts countObjLinesIn(ObjCountLanes, const char* begin, const char* end) {
    return countObjLinesByByte(begin, end);
}

ObjLineCounts countObjLines(const char* begin, const char* end) {
    return countObjLinesByByte(begin, end);
}

#endif
