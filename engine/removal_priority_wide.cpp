// The removal priority of an interior vertex of three to eight neighbours,
// with the faces of its ring side by side in the lanes of 512-bit vectors:
// lane k holds the face from neighbour k to neighbour k + 1 (round the
// ring), old and, for each target tried, new. Every lane computes what the
// one-face-at-a-time loop of analyzeOneRing computes for its face, with the
// same operations in the same order (no fused multiply-add: the file is
// compiled with contraction off, like every other), and the sums over the
// faces are added up lane after lane in ring order, so the priority is the
// same to the bit. Only for processors with AVX-512; analyzeOneRing asks
// wideRingAvailable first.
#include "engine/removal_priority_wide.h"

// GCC 12's AVX-512 headers fill the unused lanes of some operations from a
// deliberately undefined vector, which -Wuninitialized reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <cmath>

#include "model/mesh_geometry.h"

namespace {

constexpr double kNoValue = 1e200;
constexpr double kPriorityStart = -1e200;
constexpr double kQualityFloor = 5e-12;
constexpr double kAgreementOffset = 0.04;
constexpr double kDiscourageQuality = 0.04;
constexpr double kQualityDropRatio = 4.5;
constexpr double kAreaGrowthRatio = 1.2;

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

#define WIDE __attribute__((target("avx512f,avx512dq,avx512vl"), always_inline)) inline

// Lane k of a becomes lane k of the result's predecessor: lane k takes a's lane next[k].
WIDE __m512d rotate(__m512i next, __m512d a) {
    return _mm512_maskz_permutexvar_pd(0xff, next, a);
}

WIDE __m512d absolute(__m512d a) {
    return _mm512_andnot_pd(_mm512_set1_pd(-0.0), a);
}

// a.x * b.x + a.y * b.y + a.z * b.z, left to right.
WIDE __m512d dot3(__m512d ax, __m512d ay, __m512d az, __m512d bx, __m512d by, __m512d bz) {
    return _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(ax, bx), _mm512_mul_pd(ay, by)), _mm512_mul_pd(az, bz));
}

// |x| + |y| + |z|, left to right.
WIDE __m512d l1(__m512d x, __m512d y, __m512d z) {
    return _mm512_add_pd(_mm512_add_pd(absolute(x), absolute(y)), absolute(z));
}

// The eight lanes added up one after the other from 0: lanes that hold 0
// change nothing (a sum started at +0 is never -0), so a ring's sum over
// its faces is the face-by-face loop's.
WIDE double sumInOrder(const double* lanes) {
    double s = 0.0;
    s += lanes[0];
    s += lanes[1];
    s += lanes[2];
    s += lanes[3];
    s += lanes[4];
    s += lanes[5];
    s += lanes[6];
    s += lanes[7];
    return s;
}

// denominator > 0 ? len2 / denominator : 0.
WIDE __m512d quality(__m512d len2, __m512d denominator) {
    const __mmask8 positive = _mm512_cmp_pd_mask(denominator, _mm512_setzero_pd(), _CMP_GT_OQ);
    return _mm512_maskz_div_pd(positive, len2, denominator);
}

}  // namespace

bool wideRingAvailable() {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vl");
}

__attribute__((target("avx512f,avx512dq,avx512vl"))) std::uint32_t wideInteriorBest(const WideRing& r,
                                                                                    double* priority) {
    const std::uint32_t m = r.m;
    const __mmask8 live = static_cast<__mmask8>((1u << m) - 1);
    const __m512i next = _mm512_load_si512(kNextLane[m]);

    // Each neighbour's offset from the vertex, as position() reads it: the
    // coordinate (in double precision) times the scale, less the vertex's.
    const __m256i ids = _mm256_maskz_loadu_epi32(live, r.neighbours);
    const __m256i at = _mm256_add_epi32(ids, _mm256_add_epi32(ids, ids));
    const __m512d scale = _mm512_set1_pd(r.scale);
    __m512d px, py, pz;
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
    const __m512d dx = _mm512_sub_pd(_mm512_mul_pd(px, scale), _mm512_set1_pd(r.px));
    const __m512d dy = _mm512_sub_pd(_mm512_mul_pd(py, scale), _mm512_set1_pd(r.py));
    const __m512d dz = _mm512_sub_pd(_mm512_mul_pd(pz, scale), _mm512_set1_pd(r.pz));
    const __m512d len2 = dot3(dx, dy, dz, dx, dy, dz);
    alignas(64) double offsets[3][8];
    _mm512_store_pd(offsets[0], dx);
    _mm512_store_pd(offsets[1], dy);
    _mm512_store_pd(offsets[2], dz);
    const __m512d nxd = rotate(next, dx);
    const __m512d nyd = rotate(next, dy);
    const __m512d nzd = rotate(next, dz);
    const __m512d nlen2 = rotate(next, len2);

    // The old faces: normal d x d(next), its l1 and squared length, the
    // opposite edge and the shape quality.
    const __m512d nx = _mm512_sub_pd(_mm512_mul_pd(dy, nzd), _mm512_mul_pd(dz, nyd));
    const __m512d ny = _mm512_sub_pd(_mm512_mul_pd(dz, nxd), _mm512_mul_pd(dx, nzd));
    const __m512d nz = _mm512_sub_pd(_mm512_mul_pd(dx, nyd), _mm512_mul_pd(dy, nxd));
    const __m512d normalSum = l1(nx, ny, nz);
    const __m512d normalLen2 = dot3(nx, ny, nz, nx, ny, nz);
    const __m512d ex = _mm512_sub_pd(nxd, dx), ey = _mm512_sub_pd(nyd, dy), ez = _mm512_sub_pd(nzd, dz);
    const __m512d opp2 = dot3(ex, ey, ez, ex, ey, ez);
    const __m512d shortSide = _mm512_min_pd(len2, nlen2);
    const __m512d longSide = _mm512_max_pd(len2, nlen2);
    const __m512d oldQ = quality(normalLen2, _mm512_mul_pd(_mm512_max_pd(opp2, shortSide), longSide));
    const __m512d noValue = _mm512_set1_pd(kNoValue);
    const double oldQuality = _mm512_reduce_min_pd(_mm512_mask_min_pd(noValue, live, oldQ, noValue));

    alignas(64) double oldNormals[4][8];
    _mm512_store_pd(oldNormals[0], _mm512_maskz_mov_pd(live, nx));
    _mm512_store_pd(oldNormals[1], _mm512_maskz_mov_pd(live, ny));
    _mm512_store_pd(oldNormals[2], _mm512_maskz_mov_pd(live, nz));
    _mm512_store_pd(oldNormals[3], _mm512_maskz_mov_pd(live, normalSum));
    const double sx = sumInOrder(oldNormals[0]), sy = sumInOrder(oldNormals[1]),
                 sz = sumInOrder(oldNormals[2]);
    const double oldArea = sumInOrder(oldNormals[3]) + r.areaTolerance;
    const double sum2 = sx * sx + sy * sy + sz * sz;
    const __m512d sumX = _mm512_set1_pd(sx), sumY = _mm512_set1_pd(sy), sumZ = _mm512_set1_pd(sz);
    const __m512d sum2v = _mm512_set1_pd(sum2);

    // Each old face's signed squared cosine with the normal sum.
    const __m512d zero = _mm512_setzero_pd();
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d minusOne = _mm512_set1_pd(-1.0);
    __m512d align = zero;
    if (sum2 != 0.0) {
        const __mmask8 faced = _mm512_cmp_pd_mask(normalLen2, zero, _CMP_NEQ_UQ);
        const __m512d ns = dot3(nx, ny, nz, sumX, sumY, sumZ);
        const __m512d sign = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(ns, zero, _CMP_LT_OQ), one, minusOne);
        align = _mm512_maskz_div_pd(faced, _mm512_mul_pd(_mm512_mul_pd(sign, ns), ns),
                                    _mm512_mul_pd(normalLen2, sum2v));
    }
    const __mmask8 oldFaced = _mm512_cmp_pd_mask(normalLen2, zero, _CMP_NEQ_UQ);
    // The face before each lane's face and the face after it, lane-aligned:
    // the new face beside a removed one is also judged against that removed
    // face, which is the old face before it (after entry i) or after it
    // (before entry i - 1). Such a face is judged when it has an area.
    const __m512i previous = _mm512_load_si512(kPreviousLane[m]);
    const __m512d pnx = rotate(previous, nx), pny = rotate(previous, ny), pnz = rotate(previous, nz);
    const __m512d pLen2 = rotate(previous, normalLen2), pAlign = rotate(previous, align);
    const __m512d qnx = rotate(next, nx), qny = rotate(next, ny), qnz = rotate(next, nz);
    const __m512d qLen2 = rotate(next, normalLen2), qAlign = rotate(next, align);
    const __mmask8 usable = oldFaced & _mm512_cmp_pd_mask(normalSum, zero, _CMP_NEQ_UQ) & live;
    const __mmask8 previousUsable = static_cast<__mmask8>(((usable << 1) | (usable >> (m - 1))) & live);
    const __mmask8 nextUsable = static_cast<__mmask8>(((usable >> 1) | (usable << (m - 1))) & live);

    // What each target tried leaves for its priority, target after target.
    alignas(64) double tried[4][8];
    std::uint32_t triedIndex[8];
    std::uint32_t triedCount = 0;
    __mmask8 triedFlipped = 0;
    alignas(64) double newLanes[2][8];
    for (std::uint64_t allowed = r.allowed; allowed; allowed &= allowed - 1) {
        const std::uint32_t i = static_cast<std::uint32_t>(__builtin_ctzll(allowed));
        const std::uint32_t removedBefore = i == 0 ? m - 1 : i - 1;
        const std::uint32_t faceAfter = i + 1 == m ? 0 : i + 1;
        const std::uint32_t faceBefore = removedBefore == 0 ? m - 1 : removedBefore - 1;
        const double dix = offsets[0][i], diy = offsets[1][i], diz = offsets[2][i];
        const __m512d vix = _mm512_set1_pd(dix), viy = _mm512_set1_pd(diy), viz = _mm512_set1_pd(diz);
        const __m512d tx = _mm512_sub_pd(dx, vix), ty = _mm512_sub_pd(dy, viy), tz = _mm512_sub_pd(dz, viz);
        const __m512d t2 = dot3(tx, ty, tz, tx, ty, tz);
        const __m512d ntx = rotate(next, tx);
        const __m512d nty = rotate(next, ty);
        const __m512d ntz = rotate(next, tz);
        const __m512d nt2 = rotate(next, t2);
        const __mmask8 fresh = live & static_cast<__mmask8>(~((1u << i) | (1u << removedBefore)));
        const __m512d Mx = _mm512_sub_pd(_mm512_mul_pd(ty, ntz), _mm512_mul_pd(tz, nty));
        const __m512d My = _mm512_sub_pd(_mm512_mul_pd(tz, ntx), _mm512_mul_pd(tx, ntz));
        const __m512d Mz = _mm512_sub_pd(_mm512_mul_pd(tx, nty), _mm512_mul_pd(ty, ntx));
        const __m512d area = _mm512_maskz_mov_pd(fresh, l1(Mx, My, Mz));
        const __m512d M2 = dot3(Mx, My, Mz, Mx, My, Mz);
        const __m512d tMax = _mm512_max_pd(t2, nt2);
        const __m512d tMin = _mm512_min_pd(t2, nt2);
        const __m512d q = quality(M2, _mm512_mul_pd(tMax, _mm512_max_pd(opp2, tMin)));
        const double newQuality = _mm512_reduce_min_pd(_mm512_mask_min_pd(noValue, fresh, q, noValue));
        const __m512d swept = _mm512_maskz_mov_pd(fresh, absolute(dot3(nx, ny, nz, vix, viy, viz)));

        // Each new face against the old face in its place, and the two
        // beside the removed faces against those.
        double agreement = kNoValue;
        bool flipped = false;
        const __mmask8 judged = sum2 != 0.0 ? fresh & _mm512_cmp_pd_mask(M2, zero, _CMP_NEQ_UQ) : 0;
        if (judged) {
            const __mmask8 compared = judged & oldFaced;
            const __mmask8 besideAfter = judged & previousUsable & static_cast<__mmask8>(1u << faceAfter);
            const __mmask8 besideBefore = judged & nextUsable & static_cast<__mmask8>(1u << faceBefore);
            const __m512d nm = dot3(nx, ny, nz, Mx, My, Mz);
            const __m512d pm = dot3(pnx, pny, pnz, Mx, My, Mz);
            const __m512d qm = dot3(qnx, qny, qnz, Mx, My, Mz);
            const __m512d c2 = _mm512_div_pd(_mm512_mul_pd(nm, nm), _mm512_mul_pd(normalLen2, M2));
            const __m512d pc2 = _mm512_div_pd(_mm512_mul_pd(pm, pm), _mm512_mul_pd(pLen2, M2));
            const __m512d qc2 = _mm512_div_pd(_mm512_mul_pd(qm, qm), _mm512_mul_pd(qLen2, M2));
            __m512d least = _mm512_mask_min_pd(noValue, compared, c2, noValue);
            least = _mm512_mask_min_pd(least, besideAfter, pc2, least);
            least = _mm512_mask_min_pd(least, besideBefore, qc2, least);
            agreement = _mm512_reduce_min_pd(least);
            const __mmask8 away = compared & _mm512_cmp_pd_mask(nm, zero, _CMP_LT_OQ);
            const __mmask8 awayAfter = besideAfter & _mm512_cmp_pd_mask(pm, zero, _CMP_LT_OQ);
            const __mmask8 awayBefore = besideBefore & _mm512_cmp_pd_mask(qm, zero, _CMP_LT_OQ);
            if (away | awayAfter | awayBefore) {
                const __m512d ms = dot3(Mx, My, Mz, sumX, sumY, sumZ);
                const __m512d sign =
                    _mm512_mask_blend_pd(_mm512_cmp_pd_mask(ms, zero, _CMP_LT_OQ), one, minusOne);
                const __m512d a =
                    _mm512_div_pd(_mm512_mul_pd(_mm512_mul_pd(sign, ms), ms), _mm512_mul_pd(sum2v, M2));
                flipped = ((away & _mm512_cmp_pd_mask(a, align, _CMP_LT_OQ)) |
                           (awayAfter & _mm512_cmp_pd_mask(a, pAlign, _CMP_LT_OQ)) |
                           (awayBefore & _mm512_cmp_pd_mask(a, qAlign, _CMP_LT_OQ))) != 0;
            }
        }
        _mm512_store_pd(newLanes[0], area);
        _mm512_store_pd(newLanes[1], swept);
        const std::uint32_t j = triedCount++;
        tried[0][j] = sumInOrder(newLanes[0]);
        tried[1][j] = sumInOrder(newLanes[1]);
        tried[2][j] = newQuality;
        tried[3][j] = agreement;
        triedIndex[j] = i;
        triedFlipped |= static_cast<__mmask8>(flipped) << j;
    }

    // The priorities of all targets tried at once, lane j for target j.
    const __mmask8 lanesTried = static_cast<__mmask8>((1u << triedCount) - 1);
    const __m512d newArea =
        _mm512_add_pd(_mm512_maskz_load_pd(lanesTried, tried[0]), _mm512_set1_pd(r.areaTolerance));
    const __m512d sweptSum = _mm512_maskz_load_pd(lanesTried, tried[1]);
    const __m512d newQuality = _mm512_maskz_load_pd(lanesTried, tried[2]);
    const __m512d agreement = _mm512_maskz_load_pd(lanesTried, tried[3]);
    const __m512d oldAreaV = _mm512_set1_pd(oldArea);
    const __m512d smaller = _mm512_min_pd(newArea, oldAreaV);
    const __m512d diff = absolute(_mm512_sub_pd(newArea, oldAreaV));
    // smaller > 0 ? diff / smaller + 1 : (diff == 0 ? 1 : kNoValue)
    const __m512d ratio =
        _mm512_mask_blend_pd(_mm512_cmp_pd_mask(smaller, zero, _CMP_GT_OQ),
                             _mm512_mask_blend_pd(_mm512_cmp_pd_mask(diff, zero, _CMP_EQ_OQ), noValue, one),
                             _mm512_add_pd(_mm512_div_pd(diff, smaller), one));
    const __m512d relative =
        _mm512_maskz_div_pd(_mm512_cmp_pd_mask(newArea, zero, _CMP_GT_OQ), sweptSum, newArea);
    __m512d cost = _mm512_mul_pd(_mm512_add_pd(sweptSum, _mm512_set1_pd(r.volumeTolerance)),
                                 _mm512_set1_pd(r.volumeScale));
    cost = _mm512_mul_pd(cost, _mm512_add_pd(relative, _mm512_set1_pd(r.lengthTolerance)));
    cost = _mm512_mul_pd(_mm512_mul_pd(cost, _mm512_set1_pd(r.weightCube)), ratio);
    const __mmask8 grown = _mm512_cmp_pd_mask(newArea, oldAreaV, _CMP_GT_OQ) &
                           _mm512_cmp_pd_mask(ratio, _mm512_set1_pd(kAreaGrowthRatio), _CMP_GT_OQ);
    cost = _mm512_mask_mul_pd(cost, grown, cost, _mm512_mul_pd(ratio, ratio));
    const __m512d offset = _mm512_add_pd(agreement, _mm512_set1_pd(kAgreementOffset));
    const __m512d gain = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(agreement, noValue, _CMP_NEQ_UQ), one,
                                              _mm512_mul_pd(offset, offset));
    __mmask8 discouraged = triedFlipped;
    if (oldQuality != kNoValue) {
        const __mmask8 rated = _mm512_cmp_pd_mask(newQuality, noValue, _CMP_NEQ_UQ);
        const __m512d floor = _mm512_set1_pd(kQualityFloor);
        const __m512d qOld = _mm512_max_pd(_mm512_set1_pd(oldQuality), floor);
        const __m512d qNew = _mm512_max_pd(newQuality, floor);
        const __m512d drop = _mm512_div_pd(qOld, qNew);
        cost = _mm512_mask_mul_pd(cost, rated, cost, drop);
        discouraged |= rated & _mm512_cmp_pd_mask(qNew, _mm512_set1_pd(kDiscourageQuality), _CMP_LT_OQ) &
                       _mm512_cmp_pd_mask(drop, _mm512_set1_pd(kQualityDropRatio), _CMP_GT_OQ);
    }
    // discouraged ? -cost / gain : gain / cost
    const __m512d p = _mm512_mask_blend_pd(discouraged, _mm512_div_pd(gain, cost),
                                           _mm512_div_pd(_mm512_xor_pd(cost, _mm512_set1_pd(-0.0)), gain));
    // The first target, in ring order, whose priority beats every refused
    // one and every target before it: the first lane holding the largest of
    // the priorities above the start (a NaN beats nothing).
    const __m512d start = _mm512_set1_pd(kPriorityStart);
    const __mmask8 rising = lanesTried & _mm512_cmp_pd_mask(p, start, _CMP_GT_OQ);
    if (!rising)
        return kNoIndex;
    const double largest = _mm512_reduce_max_pd(_mm512_mask_mov_pd(start, rising, p));
    const __mmask8 first = rising & _mm512_cmp_pd_mask(p, _mm512_set1_pd(largest), _CMP_EQ_OQ);
    const std::uint32_t j = static_cast<std::uint32_t>(__builtin_ctz(first));
    alignas(64) double priorities[8];
    _mm512_store_pd(priorities, p);
    *priority = priorities[j];
    return triedIndex[j];
}
