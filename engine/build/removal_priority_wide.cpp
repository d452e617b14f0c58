// The removal priority of an interior vertex of three to eight neighbours,
// with the faces of its ring side by side in eight vector lanes: lane k
// holds the face from neighbour k to neighbour k + 1 (round the ring), old
// and, for each target tried, new. Every lane computes what the
// one-face-at-a-time loop of analyzeOneRing computes for its face, with the
// same operations in the same order (no fused multiply-add: the file is
// compiled with contraction off, like every other), and the sums over the
// faces are added up lane after lane in ring order, so the priority is the
// same to the bit. The lanes are one 512-bit register where the processor
// has AVX-512, two 256-bit ones where it has AVX2 (the same body,
// removal_priority_lanes.inc, compiled for each); analyzeOneRing asks
// ringLanesAvailable first.
#include "engine/build/removal_priority_wide.h"

// GCC 12's AVX-512 headers fill the unused lanes of some operations from a
// deliberately undefined vector, which -Wuninitialized reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <array>
#include <cmath>
#include <cstddef>

#include "engine/build/removal_tuning.h"
#include "model/mesh_geometry.h"

namespace {

// For a ring of m neighbours, the lane of each lane's previous neighbour.
alignas(64) constexpr std::int64_t kPreviousLane[9][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0},
    {2, 0, 1, 0, 0, 0, 0, 0}, {3, 0, 1, 2, 0, 0, 0, 0}, {4, 0, 1, 2, 3, 0, 0, 0},
    {5, 0, 1, 2, 3, 4, 0, 0}, {6, 0, 1, 2, 3, 4, 5, 0}, {7, 0, 1, 2, 3, 4, 5, 6}};

// For a ring of m neighbours, the lane of each lane's next neighbour.
alignas(64) constexpr std::int64_t kNextLane[9][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0},
    {1, 2, 0, 0, 0, 0, 0, 0}, {1, 2, 3, 0, 0, 0, 0, 0}, {1, 2, 3, 4, 0, 0, 0, 0},
    {1, 2, 3, 4, 5, 0, 0, 0}, {1, 2, 3, 4, 5, 6, 0, 0}, {1, 2, 3, 4, 5, 6, 7, 0}};

#define FORCED __attribute__((always_inline)) inline

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl")
namespace lanes512 {

// Eight lanes in one register; masks are the processor's own.
struct L {
    using V = __m512d;
    using M = __mmask8;
    using Table = __m512i;
    static constexpr std::uint32_t kLanes = 8;
    // Eight targets fit in the one register.
    using Narrow = L;
    static constexpr bool kCheapRotation = true;
    static FORCED V set1(double a) { return _mm512_set1_pd(a); }
    static FORCED V zero() { return _mm512_setzero_pd(); }
    static FORCED V add(V a, V b) { return _mm512_add_pd(a, b); }
    static FORCED V sub(V a, V b) { return _mm512_sub_pd(a, b); }
    static FORCED V mul(V a, V b) { return _mm512_mul_pd(a, b); }
    static FORCED V div(V a, V b) { return _mm512_div_pd(a, b); }
    static FORCED V min(V a, V b) { return _mm512_min_pd(a, b); }
    static FORCED V max(V a, V b) { return _mm512_max_pd(a, b); }
    static FORCED V absolute(V a) { return _mm512_andnot_pd(_mm512_set1_pd(-0.0), a); }
    static FORCED V negate(V a) { return _mm512_xor_pd(a, _mm512_set1_pd(-0.0)); }
    static FORCED M greater(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
    static FORCED M less(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    static FORCED M equal(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
    static FORCED M notEqual(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_NEQ_UQ); }
    // k ? b : a, lane by lane.
    static FORCED V blend(M k, V a, V b) { return _mm512_mask_blend_pd(k, a, b); }
    static FORCED V maskMov(V src, M k, V a) { return _mm512_mask_mov_pd(src, k, a); }
    static FORCED V maskzMov(M k, V a) { return _mm512_maskz_mov_pd(k, a); }
    static FORCED V maskzDiv(M k, V a, V b) { return _mm512_maskz_div_pd(k, a, b); }
    // a / b in the lanes of k; the others are not read.
    static FORCED V divWhere(M, V a, V b) { return _mm512_div_pd(a, b); }
    static FORCED V maskMin(V src, M k, V a, V b) { return _mm512_mask_min_pd(src, k, a, b); }
    // maskMin(a, the bit of lane, v in every lane, a).
    static FORCED V minInLane(V a, std::uint32_t lane, double v) {
        return maskMin(a, static_cast<M>(1u << lane), set1(v), a);
    }
    static FORCED V maskMul(V src, M k, V a, V b) { return _mm512_mask_mul_pd(src, k, a, b); }
    static FORCED Table nextTable(std::uint32_t m) { return _mm512_load_si512(kNextLane[m]); }
    static FORCED Table previousTable(std::uint32_t m) { return _mm512_load_si512(kPreviousLane[m]); }
    // Lane k takes a's lane t[k].
    static FORCED V rotate(Table t, V a) { return _mm512_maskz_permutexvar_pd(0xff, t, a); }
    static FORCED double reduceMin(V a) { return _mm512_reduce_min_pd(a); }
    static FORCED double reduceMax(V a) { return _mm512_reduce_max_pd(a); }
    static FORCED void store(double* to, V a) { _mm512_store_pd(to, a); }
    static FORCED V maskzLoad(M k, const double* from) { return _mm512_maskz_load_pd(k, from); }
    // The neighbours' coordinates in double precision, 0 past the ring.
    static FORCED void positions(const WideRing& r, M live, V& px, V& py, V& pz) {
        const __m256i ids = _mm256_maskz_loadu_epi32(live, r.neighbours);
        const __m256i at = _mm256_add_epi32(ids, _mm256_add_epi32(ids, ids));
        if (r.floatPositions) {
            const __m256 zero8 = _mm256_setzero_ps();
            px = _mm512_cvtps_pd(_mm256_mmask_i32gather_ps(zero8, live, at, r.floatPositions, 4));
            py = _mm512_cvtps_pd(_mm256_mmask_i32gather_ps(zero8, live, at, r.floatPositions + 1, 4));
            pz = _mm512_cvtps_pd(_mm256_mmask_i32gather_ps(zero8, live, at, r.floatPositions + 2, 4));
        } else {
            const __m512d zero8 = _mm512_setzero_pd();
            px = _mm512_mask_i32gather_pd(zero8, live, at, r.doublePositions, 8);
            py = _mm512_mask_i32gather_pd(zero8, live, at, r.doublePositions + 1, 8);
            pz = _mm512_mask_i32gather_pd(zero8, live, at, r.doublePositions + 2, 8);
        }
    }
};

#include "engine/build/removal_priority_lanes.inc"

}  // namespace lanes512
#pragma GCC pop_options

// A rotation's table for a pair of 256-bit registers: for each half of the
// result, the 32-bit element pairs each lane takes from its source register
// and whether that register is the high half.
struct PairTable {
    alignas(32) std::int32_t index[16];
    alignas(32) std::int64_t high[8];
};

constexpr std::array<PairTable, 9> pairTables(const std::int64_t (&lanes)[9][8]) {
    std::array<PairTable, 9> out{};
    for (std::size_t m = 0; m < 9; ++m)
        for (std::size_t k = 0; k < 8; ++k) {
            const std::int64_t from = lanes[m][k];
            out[m].index[2 * k] = static_cast<std::int32_t>(2 * (from & 3));
            out[m].index[2 * k + 1] = static_cast<std::int32_t>(2 * (from & 3) + 1);
            out[m].high[k] = from >= 4 ? -1 : 0;
        }
    return out;
}

constexpr std::array<PairTable, 9> kNextPairs = pairTables(kNextLane);
constexpr std::array<PairTable, 9> kPreviousPairs = pairTables(kPreviousLane);

// For each four bits of a mask, the lanes of a 256-bit register they select.
alignas(32) constexpr std::int64_t kMaskLanes[16][4] = {
    {0, 0, 0, 0},   {-1, 0, 0, 0},   {0, -1, 0, 0},   {-1, -1, 0, 0},  {0, 0, -1, 0},  {-1, 0, -1, 0},
    {0, -1, -1, 0}, {-1, -1, -1, 0}, {0, 0, 0, -1},   {-1, 0, 0, -1},  {0, -1, 0, -1}, {-1, -1, 0, -1},
    {0, 0, -1, -1}, {-1, 0, -1, -1}, {0, -1, -1, -1}, {-1, -1, -1, -1}};

#pragma GCC push_options
#pragma GCC target("avx2")
namespace lanes256 {

// Four lanes in one register, a mask's bit k for lane k (the low four bits
// of a byte): the eight lanes below are two of these, and up to four
// targets are weighed in one alone.
struct Quad {
    using V = __m256d;
    using M = std::uint8_t;
    static constexpr std::uint32_t kLanes = 4;
    static FORCED V lanes(unsigned bits) {
        return _mm256_castsi256_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(kMaskLanes[bits & 15])));
    }
    static FORCED V set1(double a) { return _mm256_set1_pd(a); }
    static FORCED V zero() { return _mm256_setzero_pd(); }
    static FORCED V add(V a, V b) { return _mm256_add_pd(a, b); }
    static FORCED V sub(V a, V b) { return _mm256_sub_pd(a, b); }
    static FORCED V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static FORCED V div(V a, V b) { return _mm256_div_pd(a, b); }
    static FORCED V min(V a, V b) { return _mm256_min_pd(a, b); }
    static FORCED V max(V a, V b) { return _mm256_max_pd(a, b); }
    static FORCED V absolute(V a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
    static FORCED V negate(V a) { return _mm256_xor_pd(a, _mm256_set1_pd(-0.0)); }
    template <int Predicate>
    static FORCED M compare(V a, V b) {
        return static_cast<M>(_mm256_movemask_pd(_mm256_cmp_pd(a, b, Predicate)));
    }
    static FORCED M greater(V a, V b) { return compare<_CMP_GT_OQ>(a, b); }
    static FORCED M less(V a, V b) { return compare<_CMP_LT_OQ>(a, b); }
    static FORCED M equal(V a, V b) { return compare<_CMP_EQ_OQ>(a, b); }
    static FORCED M notEqual(V a, V b) { return compare<_CMP_NEQ_UQ>(a, b); }
    // k ? b : a, lane by lane.
    static FORCED V blend(M k, V a, V b) { return _mm256_blendv_pd(a, b, lanes(k)); }
    static FORCED V maskMov(V src, M k, V a) { return blend(k, src, a); }
    static FORCED V maskzMov(M k, V a) { return _mm256_and_pd(lanes(k), a); }
    static FORCED V maskzDiv(M k, V a, V b) { return maskzMov(k, div(a, b)); }
    static FORCED V maskMul(V src, M k, V a, V b) { return blend(k, src, mul(a, b)); }
    // The eight lanes' reduction after their halves, which gives the low
    // half where the high one holds only values that lose to it (as a
    // search's start value does): the quarters, the high one first, then
    // the pair.
    static FORCED double reduceMax(V a) {
        const __m128d quarter = _mm_max_pd(_mm256_extractf128_pd(a, 1), _mm256_castpd256_pd128(a));
        return _mm_cvtsd_f64(_mm_max_pd(quarter, _mm_shuffle_pd(quarter, quarter, 1)));
    }
    static FORCED void store(double* to, V a) { _mm256_store_pd(to, a); }
    static FORCED V maskzLoad(M k, const double* from) {
        return _mm256_maskload_pd(from, _mm256_castpd_si256(lanes(k)));
    }
};

// Eight lanes in two registers, lanes 0 to 3 and 4 to 7; a mask is a byte,
// bit k for lane k, as in the wider lanes, and every operation is the wider
// one's, half by half (the reductions in the same order of pairs).
struct L {
    struct V {
        __m256d lo, hi;
    };
    using M = std::uint8_t;
    struct Table {
        __m256i indexLo, indexHi;
        __m256d highLo, highHi;
    };
    static constexpr std::uint32_t kLanes = 8;
    // Up to four targets are weighed in the low register alone.
    using Narrow = Quad;
    // A rotation takes four permutations and two blends.
    static constexpr bool kCheapRotation = false;
    using Q = Quad;
    static FORCED V set1(double a) { return {Q::set1(a), Q::set1(a)}; }
    static FORCED V zero() { return {Q::zero(), Q::zero()}; }
    static FORCED V add(V a, V b) { return {Q::add(a.lo, b.lo), Q::add(a.hi, b.hi)}; }
    static FORCED V sub(V a, V b) { return {Q::sub(a.lo, b.lo), Q::sub(a.hi, b.hi)}; }
    static FORCED V mul(V a, V b) { return {Q::mul(a.lo, b.lo), Q::mul(a.hi, b.hi)}; }
    static FORCED V div(V a, V b) { return {Q::div(a.lo, b.lo), Q::div(a.hi, b.hi)}; }
    static FORCED V min(V a, V b) { return {Q::min(a.lo, b.lo), Q::min(a.hi, b.hi)}; }
    static FORCED V max(V a, V b) { return {Q::max(a.lo, b.lo), Q::max(a.hi, b.hi)}; }
    static FORCED V absolute(V a) { return {Q::absolute(a.lo), Q::absolute(a.hi)}; }
    static FORCED V negate(V a) { return {Q::negate(a.lo), Q::negate(a.hi)}; }
    template <int Predicate>
    static FORCED M compare(V a, V b) {
        return static_cast<M>(Q::compare<Predicate>(a.lo, b.lo) | (Q::compare<Predicate>(a.hi, b.hi) << 4));
    }
    static FORCED M greater(V a, V b) { return compare<_CMP_GT_OQ>(a, b); }
    static FORCED M less(V a, V b) { return compare<_CMP_LT_OQ>(a, b); }
    static FORCED M equal(V a, V b) { return compare<_CMP_EQ_OQ>(a, b); }
    static FORCED M notEqual(V a, V b) { return compare<_CMP_NEQ_UQ>(a, b); }
    // k ? b : a, lane by lane.
    static FORCED V blend(M k, V a, V b) { return {Q::blend(k, a.lo, b.lo), Q::blend(k >> 4, a.hi, b.hi)}; }
    static FORCED V maskMov(V src, M k, V a) { return blend(k, src, a); }
    static FORCED V maskzMov(M k, V a) { return {Q::maskzMov(k, a.lo), Q::maskzMov(k >> 4, a.hi)}; }
    static FORCED V maskzDiv(M k, V a, V b) { return maskzMov(k, div(a, b)); }
    // a / b in the lanes of k, divided only in the registers that hold
    // them; the others are not read.
    static FORCED V divWhere(M k, V a, V b) {
        V out = zero();
        if (k & 15)
            out.lo = _mm256_div_pd(a.lo, b.lo);
        if (k >> 4)
            out.hi = _mm256_div_pd(a.hi, b.hi);
        return out;
    }
    static FORCED V maskMin(V src, M k, V a, V b) { return blend(k, src, min(a, b)); }
    static FORCED V maskMul(V src, M k, V a, V b) { return blend(k, src, mul(a, b)); }
    // maskMin(a, the bit of lane, v in every lane, a), in the one register
    // that holds the lane.
    static FORCED V minInLane(V a, std::uint32_t lane, double v) {
        if (lane < 4)
            a.lo = Q::blend(static_cast<M>(1u << lane), a.lo, Q::min(Q::set1(v), a.lo));
        else
            a.hi = Q::blend(static_cast<M>(1u << (lane - 4)), a.hi, Q::min(Q::set1(v), a.hi));
        return a;
    }
    static FORCED Table table(const PairTable& t) {
        return {_mm256_load_si256(reinterpret_cast<const __m256i*>(t.index)),
                _mm256_load_si256(reinterpret_cast<const __m256i*>(t.index + 8)),
                _mm256_castsi256_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(t.high))),
                _mm256_castsi256_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(t.high + 4)))};
    }
    static FORCED Table nextTable(std::uint32_t m) { return table(kNextPairs[m]); }
    static FORCED Table previousTable(std::uint32_t m) { return table(kPreviousPairs[m]); }
    // Lane k takes a's lane t[k]: both registers permuted alike, each lane
    // then taken from the one that holds its source.
    static FORCED V rotate(const Table& t, V a) {
        const __m256i lo = _mm256_castpd_si256(a.lo), hi = _mm256_castpd_si256(a.hi);
        return {_mm256_blendv_pd(_mm256_castsi256_pd(_mm256_permutevar8x32_epi32(lo, t.indexLo)),
                                 _mm256_castsi256_pd(_mm256_permutevar8x32_epi32(hi, t.indexLo)), t.highLo),
                _mm256_blendv_pd(_mm256_castsi256_pd(_mm256_permutevar8x32_epi32(lo, t.indexHi)),
                                 _mm256_castsi256_pd(_mm256_permutevar8x32_epi32(hi, t.indexHi)), t.highHi)};
    }
    // The wider lanes' reduction: the halves, then the quarters, then the
    // pair, each time the high part first.
    static FORCED double reduceMin(V a) {
        const __m256d half = _mm256_min_pd(a.hi, a.lo);
        const __m128d quarter = _mm_min_pd(_mm256_extractf128_pd(half, 1), _mm256_castpd256_pd128(half));
        return _mm_cvtsd_f64(_mm_min_pd(quarter, _mm_shuffle_pd(quarter, quarter, 1)));
    }
    static FORCED double reduceMax(V a) {
        const __m256d half = _mm256_max_pd(a.hi, a.lo);
        const __m128d quarter = _mm_max_pd(_mm256_extractf128_pd(half, 1), _mm256_castpd256_pd128(half));
        return _mm_cvtsd_f64(_mm_max_pd(quarter, _mm_shuffle_pd(quarter, quarter, 1)));
    }
    static FORCED void store(double* to, V a) {
        Q::store(to, a.lo);
        Q::store(to + 4, a.hi);
    }
    static FORCED V maskzLoad(M k, const double* from) {
        return {Q::maskzLoad(k, from), Q::maskzLoad(k >> 4, from + 4)};
    }
    // Neighbour k's coordinates in double precision in lanes 0 to 2, 0 in
    // lane 3 (and in all four past the ring).
    static FORCED __m256d neighbour(const WideRing& r, std::uint32_t k) {
        if (k >= r.m)
            return _mm256_setzero_pd();
        const std::size_t at = 3 * std::size_t(r.neighbours[k]);
        if (r.floatPositions) {
            const float* p = r.floatPositions + at;
            const __m128 xy = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
            return _mm256_cvtps_pd(_mm_movelh_ps(xy, _mm_load_ss(p + 2)));
        }
        const double* p = r.doublePositions + at;
        return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p)), _mm_load_sd(p + 2), 1);
    }
    // Four neighbours' coordinates turned into one register of each.
    static FORCED void transposed(__m256d p0, __m256d p1, __m256d p2, __m256d p3, __m256d& x, __m256d& y,
                                  __m256d& z) {
        const __m256d xz01 = _mm256_unpacklo_pd(p0, p1), xz23 = _mm256_unpacklo_pd(p2, p3);
        const __m256d y01 = _mm256_unpackhi_pd(p0, p1), y23 = _mm256_unpackhi_pd(p2, p3);
        x = _mm256_permute2f128_pd(xz01, xz23, 0x20);
        y = _mm256_permute2f128_pd(y01, y23, 0x20);
        z = _mm256_permute2f128_pd(xz01, xz23, 0x31);
    }
    // The neighbours' coordinates in double precision, 0 past the ring,
    // put together in the registers (a ring has at least three).
    static FORCED void positions(const WideRing& r, M, V& px, V& py, V& pz) {
        transposed(neighbour(r, 0), neighbour(r, 1), neighbour(r, 2), neighbour(r, 3), px.lo, py.lo, pz.lo);
        if (r.m > 4) {
            transposed(neighbour(r, 4), neighbour(r, 5), neighbour(r, 6), neighbour(r, 7), px.hi, py.hi, pz.hi);
        } else {
            px.hi = py.hi = pz.hi = _mm256_setzero_pd();
        }
    }
};

#include "engine/build/removal_priority_lanes.inc"

}  // namespace lanes256
#pragma GCC pop_options

#undef FORCED

RingLanes widestLanes() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vl"))
        return RingLanes::Avx512;
    if (__builtin_cpu_supports("avx2"))
        return RingLanes::Avx2;
    return RingLanes::None;
}

}  // namespace

RingLanes ringLanesAvailable() {
    // Asked once: the answer is the processor's and never changes.
    static const RingLanes widest = widestLanes();
    return widest;
}

std::uint32_t wideInteriorBest(const WideRing& r, double* priority, RingLanes lanes) {
    return lanes == RingLanes::Avx512 ? lanes512::interiorBest(r, priority)
                                      : lanes256::interiorBest(r, priority);
}
