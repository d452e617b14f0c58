// Vertex removal priority: whether a vertex may be collapsed onto one of its
// neighbours, onto which, and how urgently. The priority is a normal-agreement
// term divided by a cost built from the swept volume, the change of area and
// the loss of triangle shape quality; discouraged removals (folds, strong
// shape loss, sharp border corners) get a negative priority so that they go
// after every positive one. Vertices split into co-located copies along an
// attribute seam are removed together, all along the seam in one direction.
//
// The cost's volume and shape terms start from the memoryless costs of
// Lindstrom and Turk ("Fast and memory efficient polygonal simplification",
// 1998); see removal_cost_terms.inc.
#include "engine/build/removal_priority.h"

#include <cmath>

#include "engine/build/link_condition.h"
#include "engine/build/removal_priority_wide.h"
#include "engine/build/removal_tuning.h"
#include "engine/vector_math.h"
#include "model/corner_walks.h"
#include "model/mesh_tags.h"

namespace {

const RingLanes kWidestLanes = ringLanesAvailable();

// The lanes a build asked for, narrowed to the widest the processor has.
RingLanes usableLanes(RingLanes wanted) {
    return wanted < kWidestLanes ? wanted : kWidestLanes;
}

// Scales read without a change of units.
const double kUnscaledMin = std::ldexp(1.0, -60);
const double kUnscaledMax = std::ldexp(1.0, 60);

// A '#Dup' ring removed in one step holds at most eight members.
constexpr std::uint32_t kMaxOtherCopies = 7;
using vector_math::cross;
using vector_math::dot;
using vector_math::sub;
double l1(const Vec3d& a) {
    return std::fabs(a.x) + std::fabs(a.y) + std::fabs(a.z);
}

// The arithmetic of the cost terms for one target at a time, in plain
// doubles: the operations of the vector lanes (removal_priority_wide.cpp)
// with the same results, a mask being a bool.
struct ScalarLane {
    using V = double;
    using M = bool;
    static V set1(double a) { return a; }
    static V zero() { return 0.0; }
    static V add(V a, V b) { return a + b; }
    static V sub(V a, V b) { return a - b; }
    static V mul(V a, V b) { return a * b; }
    static V div(V a, V b) { return a / b; }
    // As the processor's min and max: the second operand when either is NaN.
    static V min(V a, V b) { return a < b ? a : b; }
    static V max(V a, V b) { return a > b ? a : b; }
    static V absolute(V a) { return std::fabs(a); }
    static V negate(V a) { return -a; }
    static M greater(V a, V b) { return a > b; }
    static M less(V a, V b) { return a < b; }
    static M equal(V a, V b) { return a == b; }
    static M notEqual(V a, V b) { return a != b; }
    // k ? b : a.
    static V blend(M k, V a, V b) { return k ? b : a; }
    static V maskzDiv(M k, V a, V b) { return k ? a / b : 0.0; }
    static V maskMul(V src, M k, V a, V b) { return k ? a * b : src; }
};

#include "engine/build/removal_cost_terms.inc"

double quality(double normalLen2, double denominator) {
    return shapeQuality<ScalarLane>(normalLen2, denominator);
}

RingQueries ringQueries(RemovalPriority& b) {
    const MeshGeometryBase& g = *b.mesh();
    const std::int32_t* dup = duplicateRing(g);
    const bool covered = dup && b.tuning().indexLongRings && b.ringIndex().covers(g, dup);
    return RingQueries{g, dup, covered ? &b.ringIndex() : nullptr};
}

// The ring questions of one of the builder's evaluations; on leaving it, a
// long walk indexes the mesh's rings (once per mesh).
struct ScopedRingQueries : RingQueries {
    RemovalPriority& builder;
    explicit ScopedRingQueries(RemovalPriority& b) : RingQueries(ringQueries(b)), builder(b) {}
    ScopedRingQueries(const ScopedRingQueries&) = delete;
    ScopedRingQueries& operator=(const ScopedRingQueries&) = delete;
    ~ScopedRingQueries() {
        if (longestWalk > kLongRing && builder.tuning().indexLongRings && !index &&
            !builder.ringIndex().tried(g, dup))
            builder.ringIndex().build(g, dup);
    }
};

bool joinedByEdge(const MeshGeometryBase& g, std::uint32_t a, std::uint32_t b) {
    return anyNeighbour(g, a, [b](std::uint32_t w) { return w == b; }) ||
           anyNeighbour(g, b, [a](std::uint32_t w) { return w == a; });
}

// Corners of v (over all fans) whose edge runs to w.
std::uint32_t cornersWithEdgeTo(const MeshGeometryBase& g, std::uint32_t v, std::uint32_t w) {
    std::uint32_t count = 0;
    forEachFanCorner(g, v, [&](std::uint32_t start) {
        std::uint32_t d = start;
        do {
            if (g.vertexOf(nextCorner(d)) == w)
                ++count;
            d = g.twinOf(prevCorner(d));
        } while (d != kNoIndex && d != start);
    });
    return count;
}

// First and last border neighbour of a border vertex with one fan.
void borderNeighbours(const MeshGeometryBase& g, std::uint32_t v, std::uint32_t* first, std::uint32_t* last,
                      std::uint32_t* lastCorner) {
    const std::uint32_t c = g.vertexCorner[v];
    *first = g.vertexOf(nextCorner(c));
    const std::uint32_t end = lastCornerOfFan(g, c);
    *lastCorner = end == kNoIndex ? kNoIndex : prevCorner(end);
    *last = end == kNoIndex ? kNoIndex : g.vertexOf(prevCorner(end));
}

}  // namespace

bool RemovalPriority::walkFansAhead(const std::uint32_t* entries, std::uint32_t count) {
    // Every walk and list entry read is written below first, so the scratch
    // is only grown, never cut back to count: cut back, the next longer
    // group filled its entries anew, at every step.
    if (!tuning_.walkFans || count > 0xffffffffu / FanWalk::kMaxNeighbours ||
        (fanWalks_.count() < count && !fanWalks_.resize(count)) ||
        (walkedFans_.count() < count * FanWalk::kMaxNeighbours &&
         !walkedFans_.resize(count * FanWalk::kMaxNeighbours)))
        return false;
    const MeshGeometryBase& g = *mesh_;
    FanWalk* walks = fanWalks_.data();
    std::uint32_t* lists = walkedFans_.data();
    std::uint32_t walking = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        FanWalk& f = walks[k];
        const std::uint32_t w = entries[k];
        f.start = f.corner = w < g.vertexCount ? g.vertexCorner[w] : kNoIndex;
        f.count = 0;
        f.state = f.start == kNoIndex ? FanWalk::GivenUp : FanWalk::Walking;
        if (f.state == FanWalk::Walking) {
            prefetchFace(g, f.start);
            ++walking;
        }
    }
    // A member of a ring longer than one step removes is turned down before
    // its fan is read (see evaluateSeamRing), and the copies of a crowded
    // point have long fans: walking one would fetch faces nobody reads.
    // The index is only asked for a hint here, so that it was built for the
    // geometry is enough: a walk skipped or taken for nothing changes no
    // result.
    if (ringIndex_.longestRing() > kMaxOtherCopies + 1 && ringIndex_.builtFor(g)) {
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint32_t w = entries[k];
            if (walks[k].state == FanWalk::Walking && ringIndex_.sizeOf(w) > kMaxOtherCopies + 1 &&
                ringIndex_.ringOf(w) != kNoIndex) {
                walks[k].state = FanWalk::GivenUp;
                --walking;
            }
        }
    }
    // One face of every fan per round: the fans' misses overlap, where
    // walking fan after fan would take them one by one.
    const bool fanLists = !g.noFurtherFans;
    auto list = [&](FanWalk& f, std::uint32_t* out, std::uint32_t w) {
        if (f.count == FanWalk::kMaxNeighbours) {
            f.state = FanWalk::GivenUp;
            return false;
        }
        out[f.count++] = w;
        prefetchNeighbourReads(g, floatPositions_, doublePositions_, valences_, fanLists, w);
        return true;
    };
    while (walking) {
        for (std::uint32_t k = 0; k < count; ++k) {
            FanWalk& f = walks[k];
            if (f.state != FanWalk::Walking)
                continue;
            std::uint32_t* out = lists + k * FanWalk::kMaxNeighbours;
            const std::uint32_t d = f.corner;
            if (!list(f, out, g.vertexOf(nextCorner(d)))) {
                --walking;
                continue;
            }
            const std::uint32_t e = g.twinOf(prevCorner(d));
            if (e == kNoIndex) {
                if (list(f, out, g.vertexOf(prevCorner(d))))
                    f.state = FanWalk::Open;
                --walking;
            } else if (e == f.start) {
                f.state = FanWalk::Closed;
                --walking;
            } else {
                f.corner = e;
                prefetchFace(g, e);
            }
        }
    }
    return true;
}

bool RemovalPriority::gatherOneRing(std::uint32_t v, bool* border) {
    const MeshGeometryBase& g = *mesh_;
    oneRingCount_ = 0;
    const std::uint32_t start = g.vertexCorner[v];
    // The entries are written in place and only the fields read before being
    // computed are set: the list keeps its size between calls, so no entry
    // is cleared or copied. The fan is walked first and the positions read
    // after, so that the walk does not wait for each neighbour's position:
    // their misses overlap instead of following one another.
    auto add = [&](std::uint32_t w) {
        // Every neighbour may be tried as a target, which reads its fan list
        // and face valence: fetching them now overlaps those misses with
        // the walk instead of taking them one by one later.
        prefetchNeighbourReads(g, floatPositions_, doublePositions_, valences_, !g.noFurtherFans, w);
        if (oneRingCount_ == oneRing_.count() && !oneRing_.resize(oneRingCount_ < 8 ? 16 : 2 * oneRingCount_))
            return !(memoryShort_ = true);
        oneRing_[oneRingCount_++].vertex = w;
        return true;
    };
    // A ring for the vector lanes is only listed: they read the neighbours'
    // positions themselves (by indices, three per vertex, that must fit in
    // 31 bits).
    wideList_ = nullptr;
    const bool wide = tuning_.wideRings && usableLanes(tuning_.lanes) != RingLanes::None && valences_ &&
                      g.vertexCount <= 0x2aaaaaaau;
    auto wideRing = [](bool border, std::uint32_t count) { return !border && count >= 3 && count <= 8; };
    if (v == walkedVertex_ && wide && wideRing(walkedBorder_, walkedCount_)) {
        *border = false;
        if (oneRing_.count() < walkedCount_ && !oneRing_.resize(16))
            return !(memoryShort_ = true);
        OneRingFace* entries = oneRing_.data();
        for (std::uint32_t k = 0; k < walkedCount_; ++k)
            entries[k].vertex = walkedNeighbours_[k];
        oneRingCount_ = walkedCount_;
        wideList_ = walkedNeighbours_;
        return true;
    }
    const Vec3d p = position(v);
    if (v == walkedVertex_) {
        // The walk fetched what the evaluation reads of every neighbour, so
        // each is read as it is listed.
        *border = walkedBorder_;
        if (oneRing_.count() < walkedCount_ && !oneRing_.resize(walkedCount_ < 16 ? 16 : walkedCount_))
            return !(memoryShort_ = true);
        OneRingFace* entries = oneRing_.data();
        for (std::uint32_t k = 0; k < walkedCount_; ++k) {
            OneRingFace& entry = entries[k];
            const std::uint32_t w = walkedNeighbours_[k];
            entry.vertex = w;
            entry.offset = sub(position(w), p);
            entry.len2 = dot(entry.offset, entry.offset);
        }
        oneRingCount_ = walkedCount_;
    } else {
        std::uint32_t d = start;
        std::uint32_t last = start;
        do {
            if (!add(g.vertexOf(nextCorner(d))))
                return false;
            last = d;
            d = g.twinOf(prevCorner(d));
        } while (d != kNoIndex && d != start);
        *border = d == kNoIndex;
        if (*border && !add(g.vertexOf(prevCorner(last))))
            return false;
        OneRingFace* ring = oneRing_.data();
        if (wide && wideRing(*border, oneRingCount_)) {
            for (std::uint32_t k = 0; k < oneRingCount_; ++k)
                wideNeighbours_[k] = ring[k].vertex;
            wideList_ = wideNeighbours_;
            return true;
        }
        for (std::uint32_t k = 0; k < oneRingCount_; ++k) {
            OneRingFace& entry = ring[k];
            entry.offset = sub(position(entry.vertex), p);
            entry.len2 = dot(entry.offset, entry.offset);
        }
    }
    if (*border) {
        // The closing entry starts no face.
        OneRingFace& closing = oneRing_[oneRingCount_ - 1];
        closing.normal = {0, 0, 0};
        closing.normalSum = 0.0;
        closing.normalLen2 = 0.0;
        closing.opp2 = 0.0;
        closing.align = 0.0;
    }
    return true;
}

bool RemovalPriority::analyzeOneRing(std::uint32_t v, double* priority, BorderTargets* borderOut) {
    if (borderOut)
        *borderOut = BorderTargets{};
    const MeshGeometryBase& g = *mesh_;
    if (v >= g.vertexCount || g.vertexCorner[v] == kNoIndex)
        return false;
    bool border = false;
    if (!gatherOneRing(v, &border))
        return false;
    OneRingFace* ring = oneRing_.data();
    const std::uint32_t m = oneRingCount_;
    const std::uint32_t f = border ? m - 1 : m;
    auto after = [m](std::uint32_t k) { return k + 1 == m ? 0 : k + 1; };

    // Whether neighbour i may be tried as a target, asked before anything is
    // computed: a vertex without one is no candidate. NoMore ends the trial
    // of the neighbours after i as well.
    enum class TargetCheck { Try, Skip, NoMore };
    auto checkTarget = [&](std::uint32_t i) {
        if (border && i != 0 && i != f)
            return TargetCheck::Skip;
        const std::uint32_t target = ring[i].vertex;
        if (border) {
            // A collapse onto a neighbour with several fans could not be
            // replayed, since the replay takes the target's first corner.
            if (g.vertexFans[target])
                return TargetCheck::NoMore;
            if (i == f && g.twinOf(prevCorner(g.vertexCorner[target])) == kNoIndex)
                return TargetCheck::Skip;
        } else if (g.vertexFans[target] && cornersWithEdgeTo(g, target, ring[after(i)].vertex) > 1) {
            return TargetCheck::NoMore;
        }
        const std::uint32_t targetValence = valences_ ? valences_[target] : faceValence(g, target);
        return f + targetValence > kValenceSumLimit ? TargetCheck::Skip : TargetCheck::Try;
    };
    // Up to 64 neighbours the checks run once, here, and their answers are kept.
    const bool listed = m <= 64;
    std::uint64_t allowed = 0;
    if (listed && !border && valences_) {
        // The same checks for every neighbour of an interior vertex, inline:
        // they run for every neighbour of every vertex evaluated.
        // Without further fans in the mesh, no fan list is read.
        const FanNode* const* fans = g.noFurtherFans ? nullptr : g.vertexFans.data();
        for (std::uint32_t i = 0; i < m; ++i) {
            const std::uint32_t target = ring[i].vertex;
            if (fans && fans[target] && cornersWithEdgeTo(g, target, ring[after(i)].vertex) > 1)
                break;
            if (f + valences_[target] <= kValenceSumLimit)
                allowed |= std::uint64_t(1) << i;
        }
        if (!allowed)
            return false;
        if (wideList_) {
            const Vec3d p = position(v);
            const double wt = weights_.bound() ? weights_.as<float>()[v] : 1.0;
            const WideRing wide{wideList_,
                                floatPositions_ ? &floatPositions_[0].x : nullptr,
                                doublePositions_ ? &doublePositions_[0].x : nullptr,
                                positionScale_,
                                p.x,
                                p.y,
                                p.z,
                                m,
                                allowed,
                                areaTolerance_,
                                volumeTolerance_,
                                volumeScale_,
                                lengthTolerance_,
                                wt * wt * wt};
            double best;
            const std::uint32_t bi = wideInteriorBest(wide, &best, usableLanes(tuning_.lanes));
            if (bi == kNoIndex)
                return false;
            setCollapseTarget(v, ring[bi].vertex);
            *priority = best;
            return true;
        }
    } else if (listed) {
        for (std::uint32_t i = 0; i < m; ++i) {
            const TargetCheck check = checkTarget(i);
            if (check == TargetCheck::NoMore)
                break;
            if (check == TargetCheck::Try)
                allowed |= std::uint64_t(1) << i;
        }
        if (!allowed)
            return false;
    }

    Vec3d sum{0, 0, 0};
    double oldArea = 0.0;
    double oldQuality = kNoValue;
    for (std::uint32_t k = 0; k < f; ++k) {
        OneRingFace& e = ring[k];
        const OneRingFace& e1 = ring[after(k)];
        e.normal = cross(e.offset, e1.offset);
        e.normalSum = l1(e.normal);
        e.normalLen2 = dot(e.normal, e.normal);
        const Vec3d edge = sub(e1.offset, e.offset);
        e.opp2 = dot(edge, edge);
        const double shortSide = e.len2 < e1.len2 ? e.len2 : e1.len2;
        const double longSide = e.len2 > e1.len2 ? e.len2 : e1.len2;
        const double q = quality(e.normalLen2, (e.opp2 > shortSide ? e.opp2 : shortSide) * longSide);
        if (q < oldQuality)
            oldQuality = q;
        sum.x += e.normal.x;
        sum.y += e.normal.y;
        sum.z += e.normal.z;
        oldArea += e.normalSum;
    }
    oldArea += areaTolerance_;
    const double sum2 = dot(sum, sum);
    for (std::uint32_t k = 0; k < f; ++k) {
        OneRingFace& e = ring[k];
        if (e.normalLen2 == 0.0 || sum2 == 0.0) {
            e.align = 0.0;
            continue;
        }
        const double ns = dot(e.normal, sum);
        e.align = (ns < 0 ? -1.0 : 1.0) * ns * ns / (e.normalLen2 * sum2);
    }

    double penalty = 1.0;
    double turning = 0.0;
    if (border) {
        if (f == 1)
            return false;
        // Only a border vertex asks about co-located copies here.
        ScopedRingQueries rings(*this);
        const std::int32_t* dup = rings.dup;
        const std::uint32_t first = ring[0].vertex;
        const std::uint32_t last = ring[f].vertex;
        if (g.vertexOf(nextCorner(g.vertexCorner[first])) == last)
            return false;
        if ((g.vertexFans[first] || g.vertexFans[last]) && joinedByEdge(g, first, last))
            return false;
        if (hasCopies(dup, first) || hasCopies(dup, last)) {
            bool joined;
            if (rings.indexed(first) && rings.indexed(last) &&
                (rings.indexedLong(first) || rings.indexedLong(last))) {
                // An edge joins its two ends both ways round, so the
                // neighbours of the smaller ring's members tell it.
                const bool firstSmaller = ringIndex_.sizeOf(first) <= ringIndex_.sizeOf(last);
                const std::uint32_t small = firstSmaller ? first : last;
                const std::uint32_t other = ringIndex_.ringOf(firstSmaller ? last : first);
                if (!knownJoin(ringIndex_.ringOf(small), other, &joined)) {
                    joined = rings.any(small, [&](std::uint32_t a) {
                        return anyNeighbour(g, a, [&](std::uint32_t w) { return ringIndex_.ringOf(w) == other; });
                    });
                    rememberJoin(ringIndex_.ringOf(small), other, joined);
                }
            } else if (tuning_.scannedShortJoins && rings.indexed(first) && rings.indexed(last)) {
                // Some member of one ring has a member of the other among
                // its neighbours, seen from either side: each member's fan
                // is walked once, not once per member of the other ring,
                // and each neighbour is looked for among the other ring's
                // members, listed here (neither ring is long).
                std::uint32_t members[2][kLongRing];
                std::uint32_t counts[2] = {0, 0};
                for (std::uint32_t side = 0; side < 2; ++side) {
                    rings.any(side ? last : first, [&](std::uint32_t a) {
                        members[side][counts[side]++] = a;
                        return counts[side] == kLongRing;
                    });
                }
                auto reaches = [&](std::uint32_t from) {
                    const std::uint32_t* others = members[1 - from];
                    const std::uint32_t count = counts[1 - from];
                    for (std::uint32_t k = 0; k < counts[from]; ++k) {
                        if (anyNeighbour(g, members[from][k], [&](std::uint32_t w) {
                                for (std::uint32_t j = 0; j < count; ++j)
                                    if (others[j] == w)
                                        return true;
                                return false;
                            }))
                            return true;
                    }
                    return false;
                };
                joined = reaches(0) || reaches(1);
            } else {
                joined = rings.any(first, [&](std::uint32_t a) {
                    return rings.any(last, [&](std::uint32_t b) { return joinedByEdge(g, a, b); });
                });
            }
            if (joined)
                return false;
        }
        bool coincident = false;
        for (std::uint32_t k = 0; k < m; ++k)
            coincident |= ring[k].len2 == 0.0;
        if (!coincident) {
            for (std::uint32_t k = 0; k < f; ++k) {
                double c =
                    dot(ring[k].offset, ring[k + 1].offset) / std::sqrt(ring[k].len2 * ring[k + 1].len2);
                c = c < -1.0 ? -1.0 : (c > 1.0 ? 1.0 : c);
                turning += std::acos(c);
            }
            const double x = kBorderAngleScale * std::fabs(kPi - turning);
            penalty = 1.0 + x * x;
        }
    }

    const double wt = weights_.bound() ? weights_.as<float>()[v] : 1.0;
    const double weightCube = wt * wt * wt;

    double best = kPriorityStart;
    std::uint32_t bestTarget = kNoIndex;
    for (std::uint32_t i = 0; i < m; ++i) {
        if (listed) {
            if (!(allowed >> i & 1))
                continue;
        } else {
            const TargetCheck check = checkTarget(i);
            if (check == TargetCheck::NoMore)
                break;
            if (check == TargetCheck::Skip)
                continue;
        }
        const std::uint32_t target = ring[i].vertex;

        const Vec3d di = ring[i].offset;
        for (std::uint32_t k = 0; k < m; ++k) {
            ring[k].targetOffset = sub(ring[k].offset, di);
            ring[k].tdist2 = dot(ring[k].targetOffset, ring[k].targetOffset);
        }
        // The removed faces hold entry i: face i (to entry i + 1) and face
        // i - 1 (from entry i - 1); a border vertex lacks one of them.
        const bool hasFaceAfter = !border || i < f;
        const bool hasFaceBefore = !border || i > 0;
        const std::uint32_t removedAfter = i;
        const std::uint32_t removedBefore = i == 0 ? m - 1 : i - 1;
        const std::uint32_t faceAfter = hasFaceAfter ? after(i) : kNoIndex;
        const std::uint32_t faceBefore = hasFaceBefore && (!border || i >= 2)
                                             ? (removedBefore == 0 ? m - 1 : removedBefore - 1)
                                             : kNoIndex;

        double newArea = 0.0;
        double swept = 0.0;
        double newQuality = kNoValue;
        double agreement = kNoValue;
        bool flipped = false;
        // The new face from entry k to entry k1, which replaces old face k.
        // Called from four places but kept inline: out of line, the sums it
        // adds to would live in memory.
        auto newFace = [&](std::uint32_t k, std::uint32_t k1) __attribute__((always_inline)) {
            const Vec3d M = cross(ring[k].targetOffset, ring[k1].targetOffset);
            newArea += l1(M);
            const double M2 = dot(M, M);
            const double t0 = ring[k].tdist2, t1 = ring[k1].tdist2;
            const double tMax = t0 > t1 ? t0 : t1;
            const double tMin = t0 < t1 ? t0 : t1;
            const double q = quality(M2, tMax * (ring[k].opp2 > tMin ? ring[k].opp2 : tMin));
            if (q < newQuality)
                newQuality = q;
            swept += std::fabs(dot(ring[k].normal, di));
            if (sum2 != 0.0 && M2 != 0.0) {
                // The new face's signed agreement with the sum only decides a
                // fold, so it is computed once an old face points away and
                // no fold has been found yet.
                bool haveAlign = false;
                double a = 0.0;
                auto compare = [&](const OneRingFace& old) {
                    if (old.normalLen2 == 0.0)
                        return;
                    const double nm = dot(old.normal, M);
                    const double c2 = nm * nm / (old.normalLen2 * M2);
                    if (c2 < agreement)
                        agreement = c2;
                    if (nm < 0.0 && !flipped) {
                        if (!haveAlign) {
                            const double ms = dot(M, sum);
                            a = (ms < 0 ? -1.0 : 1.0) * ms * ms / (sum2 * M2);
                            haveAlign = true;
                        }
                        if (a < old.align)
                            flipped = true;
                    }
                };
                compare(ring[k]);
                if (k == faceAfter && ring[removedAfter].normalSum != 0.0)
                    compare(ring[removedAfter]);
                if (k == faceBefore && ring[removedBefore].normalSum != 0.0)
                    compare(ring[removedBefore]);
            }
        };
        // Every old face but the two at entry i (face i - 1 and face i), in
        // the order of the ring, so that the sums add up as they always have:
        // two runs of faces whose next entry follows them, then, around a
        // closed ring, the face that wraps from the last entry to the first.
        if (i == 0) {
            for (std::uint32_t k = 1; k + 1 < m; ++k)
                newFace(k, k + 1);
        } else {
            for (std::uint32_t k = 0; k + 1 < i; ++k)
                newFace(k, k + 1);
            const std::uint32_t straight = f < m ? f : m - 1;
            for (std::uint32_t k = i + 1; k < straight; ++k)
                newFace(k, k + 1);
            if (f == m && i + 1 < m)
                newFace(m - 1, 0);
        }
        newArea += areaTolerance_;
        const double ratio = areaChangeRatio<ScalarLane>(newArea, oldArea);
        double cost = sweptVolumeCost<ScalarLane>(swept, newArea, oldArea, ratio, volumeTolerance_,
                                                  volumeScale_, lengthTolerance_, weightCube);
        const double gain = normalAgreementGain<ScalarLane>(agreement);
        bool discouraged = flipped;
        if (oldQuality != kNoValue && newQuality != kNoValue) {
            bool sliver = false;
            cost *= shapeLoss<ScalarLane>(oldQuality, newQuality, &sliver);
            discouraged |= sliver;
        }
        if (border) {
            const double angle = std::fabs(kPi - turning);
            if ((angle < kBorderAngleCap ? angle : kBorderAngleCap) * ratio * ratio > kSharpBorderLimit)
                discouraged = true;
        }
        double p = removalPriority<ScalarLane>(gain, cost, discouraged);
        if (border)
            p = p > 0.0 ? p / penalty : p * penalty;
        if (border && borderOut) {
            if (i == 0) {
                borderOut->firstTarget = target;
                borderOut->firstPriority = p;
            } else {
                borderOut->lastTarget = target;
                borderOut->lastPriority = p;
            }
        }
        if (p > best) {
            best = p;
            bestTarget = target;
        }
    }
    if (bestTarget == kNoIndex)
        return false;
    setCollapseTarget(v, bestTarget);
    *priority = best;
    return true;
}

bool RemovalPriority::evaluateCandidate(std::uint32_t v, double* priority, std::uint32_t* representative) {
    const MeshGeometryBase& g = *mesh_;
    if (v >= g.vertexCount || g.vertexCorner[v] == kNoIndex || g.furtherFans(v))
        return false;
    if (fixedFlags_.bound() && fixedFlags_.as<std::uint8_t>()[v] != 0)
        return false;
    const bool border = g.twinOf(g.vertexCorner[v]) == kNoIndex;
    if (!border) {
        // An interior vertex asks nothing about rings but whether it has copies.
        if (representative)
            *representative = v;
        if (hasCopies(copyRings(), v))
            return false;
        return analyzeOneRing(v, priority, nullptr);
    }
    ScopedRingQueries rings(*this);
    const std::int32_t* dup = rings.dup;
    const bool copies = hasCopies(dup, v);
    if (fixBoundaries_ && !copies)
        return false;
    if (representative)
        *representative = v;
    if (dup) {
        if (copies)
            return evaluateSeamRing(v, priority, representative);
        std::uint32_t sibling = kNoIndex;
        if (findSeamSiblingThrough(g, g.vertexCorner[v], &sibling, rings) != kNoIndex)
            return false;
    }
    return analyzeOneRing(v, priority, nullptr);
}

bool RemovalPriority::evaluateSeamRing(std::uint32_t v, double* priority, std::uint32_t* representative) {
    const MeshGeometryBase& g = *mesh_;
    ScopedRingQueries rings(*this);
    const std::int32_t* dup = rings.dup;
    const std::uint32_t smallest = rings.smallest(v);
    if (representative)
        *representative = smallest;
    else if (smallest != v)
        return false;

    // A ring of more members than one step removes is no candidate. Asked
    // first, from a bounded walk: the copies of a crowded point are many and
    // their fans long, and each fan walked below would cost its length.
    std::uint32_t size = 0;
    WalkedRings{g, dup}.any(v, [&](std::uint32_t) { return ++size > kMaxOtherCopies + 1; });
    if (size > kMaxOtherCopies + 1)
        return false;

    std::uint32_t c, d, lastCorner;
    borderNeighbours(g, v, &c, &d, &lastCorner);
    if (d == kNoIndex)
        return false;
    bool forward = testLinkCondition(g, g.vertexCorner[v], linkNeighbours_, &memoryShort_);
    bool backward = testLinkCondition(g, lastCorner, linkNeighbours_, &memoryShort_);

    // The other members, each with whether it runs against v along the seam.
    struct Member {
        std::uint32_t vertex;
        bool reversed;
        BorderTargets targets;
    };
    Member members[kMaxOtherCopies + 1];
    std::uint32_t count = 0;
    bool fits = true;
    WalkedRings{g, dup}.any(v, [&](std::uint32_t u) {
        if (u == v)
            return false;
        if (count == kMaxOtherCopies || g.vertexFans[u] || g.vertexCorner[u] == kNoIndex ||
            g.twinOf(g.vertexCorner[u]) != kNoIndex) {
            fits = false;
            return true;
        }
        std::uint32_t first, last, uLastCorner;
        borderNeighbours(g, u, &first, &last, &uLastCorner);
        bool reversed;
        if (rings.same(d, first) && last != kNoIndex && rings.same(c, last)) {
            reversed = true;
        } else if (rings.same(c, first) && last != kNoIndex && rings.same(d, last)) {
            reversed = false;
        } else {
            fits = false;
            return true;
        }
        if (!testLinkCondition(g, g.vertexCorner[u], linkNeighbours_, &memoryShort_))
            (reversed ? backward : forward) = false;
        if (!testLinkCondition(g, uLastCorner, linkNeighbours_, &memoryShort_))
            (reversed ? forward : backward) = false;
        members[count++] = Member{u, reversed, {}};
        return false;
    });
    if (!fits || (!forward && !backward))
        return false;
    members[count++] = Member{v, false, {}};

    for (std::uint32_t k = 0; k < count; ++k) {
        double unused;
        if (!analyzeOneRing(members[k].vertex, &unused, &members[k].targets))
            return false;
    }

    // Reciprocal sum while every value is positive; once one is negative the
    // combination is the most negative value met.
    auto combine = [&](bool isForward, bool* allowed) {
        double reciprocals = 0.0;
        double negative = 0.0;
        for (std::uint32_t k = 0; k < count && *allowed; ++k) {
            const BorderTargets& t = members[k].targets;
            const bool first = isForward != members[k].reversed;
            const std::uint32_t target = first ? t.firstTarget : t.lastTarget;
            const double p = first ? t.firstPriority : t.lastPriority;
            if (target == kNoIndex) {
                *allowed = false;
                break;
            }
            if (p < 0.0) {
                if (p < negative)
                    negative = p;
            } else if (negative == 0.0) {
                reciprocals += 1.0 / p;
            }
        }
        return negative < 0.0 ? negative : 1.0 / reciprocals;
    };
    const double forwardPriority = forward ? combine(true, &forward) : 0.0;
    const double backwardPriority = backward ? combine(false, &backward) : 0.0;
    if (!forward && !backward)
        return false;
    const bool chooseForward = forward && (!backward || backwardPriority < forwardPriority);

    for (std::uint32_t k = 0; k < count; ++k) {
        const BorderTargets& t = members[k].targets;
        const bool first = chooseForward != members[k].reversed;
        setCollapseTarget(members[k].vertex, first ? t.firstTarget : t.lastTarget);
    }
    *priority = chooseForward ? forwardPriority : backwardPriority;
    return true;
}

bool RemovalPriority::testLinkCondition(const MeshGeometryBase& g, std::uint32_t a,
                                        Array<std::uint32_t>& list, bool* memoryShort) {
    if (a == kNoIndex)
        return false;
    const std::uint32_t v = g.vertexOf(a);
    const std::uint32_t w = g.vertexOf(nextCorner(a));
    std::uint32_t x, y;
    if (!edgeFacesAllowCollapse(g, a, &x, &y))
        return false;

    list.clear();
    bool complete = true;
    anyNeighbour(g, v, [&](std::uint32_t u) {
        if (u != w && u != x && u != y && !list.append(u))
            complete = false;
        return false;
    });
    if (!complete) {
        if (memoryShort)
            *memoryShort = true;
        return false;
    }
    return !anyNeighbour(g, w, [&](std::uint32_t u) {
        if (u == v || u == x || u == y)
            return false;
        for (std::uint32_t k = 0; k < list.count(); ++k)
            if (list[k] == u)
                return true;
        return false;
    });
}

void RemovalPriority::bindVertexChannels(MeshGeometryBase& g) {
    g.vertexChannels.bind(fixedFlags_, kTagFixedVertices);
    g.vertexChannels.bind(weights_, kTagVertexWeights);
}

void RemovalPriority::reset() {
    valences_ = nullptr;
    collapseTargets_ = nullptr;
    fixedFlags_.unbind();
    weights_.unbind();
    memoryShort_ = false;
    ringIndex_.clear();
    rememberJoins(false);
}

void RemovalPriority::release() {
    reset();
    oneRing_.release();
    linkNeighbours_.release();
    fanWalks_.release();
    walkedFans_.release();
    targetLog_ = nullptr;
    mesh_ = nullptr;
    floatPositions_ = nullptr;
    doublePositions_ = nullptr;
}

LinkScope RemovalPriority::linkScope() {
    return LinkScope{*mesh_, copyRings(), ringIndex_, tuning_.indexLongRings, tuning_.lonesCountedByRing};
}

bool RemovalPriority::knownJoin(std::uint32_t ring, std::uint32_t other, bool* joined) {
    if (!tuning_.countedBorderJoins)
        return false;
    if (ringIndex_.sizeOf(ring) <= kLongRing) {
        // A short ring beside a long one: during a reduction the long ring's
        // counts tell it from the other side (an edge is met in the fan
        // walks of both its ends). Otherwise short rings are walked at once.
        if (!tuning_.countedShortSides || !reaches_ || ringIndex_.sizeOf(other) <= kLongRing)
            return false;
        return reaches_->countedReach(linkScope(), other, ring, joined);
    }
    if (reaches_)
        return reaches_->countedReach(linkScope(), ring, other, joined);
    if (!rememberJoins_)
        return false;
    const std::uint8_t* known = joinedRings_.find(std::uint64_t(ring) << 32 | other);
    if (known)
        *joined = *known != 0;
    return known != nullptr;
}

void RemovalPriority::rememberJoin(std::uint32_t ring, std::uint32_t other, bool joined) {
    // Without the room the next vertex between these rings walks again.
    if (rememberJoins_ && !reaches_ && tuning_.countedBorderJoins && ringIndex_.sizeOf(ring) > kLongRing)
        joinedRings_.insert(std::uint64_t(ring) << 32 | other, joined ? 1 : 0);
}

void RemovalPriority::rememberJoins(bool on) {
    rememberJoins_ = on;
    joinedRings_.release();
}

bool RemovalPriority::shareEvaluation(RemovalPriority& helper) const {
    if (!helper.reserve())
        return false;
    helper.mesh_ = mesh_;
    helper.floatPositions_ = floatPositions_;
    helper.doublePositions_ = doublePositions_;
    helper.valences_ = valences_;
    helper.fixedFlags_ = fixedFlags_;
    helper.weights_ = weights_;
    helper.scale_ = scale_;
    helper.scaleExponent_ = scaleExponent_;
    helper.positionScale_ = positionScale_;
    helper.areaTolerance_ = areaTolerance_;
    helper.volumeTolerance_ = volumeTolerance_;
    helper.lengthTolerance_ = lengthTolerance_;
    helper.volumeScale_ = volumeScale_;
    helper.segmentTolerance_ = segmentTolerance_;
    helper.fixBoundaries_ = fixBoundaries_;
    helper.tuning_ = tuning_;
    helper.rememberJoins(rememberJoins_);
    return true;
}

void RemovalPriority::setScale(double s) {
    // An infinite or NaN model size (a double-precision model beyond the range
    // of the single-precision bounds) would make every tolerance infinite and
    // no vertex removable: such a size counts as unset too.
    if (!(s > 0.0) || !std::isfinite(s))
        s = 0.0;
    scale_ = s;
    scaleExponent_ = 0;
    positionScale_ = 1.0;
    if (s == 0.0) {
        // Unset: the first mesh reduced supplies the scale.
        areaTolerance_ = volumeTolerance_ = lengthTolerance_ = volumeScale_ = segmentTolerance_ = 0.0;
        return;
    }
    // Volumes and squared areas of a model far from unit size leave the
    // range of doubles (a scale of 1e150 cubed overflows, 1e-7 x 1e-150
    // cubed underflows), and every priority with them. Such a model is read
    // at a power-of-two scale instead; ordinary models are read as they are.
    if (s < kUnscaledMin || s > kUnscaledMax) {
        scaleExponent_ = std::ilogb(s);
        positionScale_ = std::ldexp(1.0, -scaleExponent_);
        s = std::ldexp(s, -scaleExponent_);
    }
    const double area = 1e-6 * s;
    const double length = 1e-7 * s;
    areaTolerance_ = area * area;
    volumeTolerance_ = length * length * length;
    lengthTolerance_ = volumeTolerance_ / (s * s);
    volumeScale_ = 1000.0 / (s * s * s);
    segmentTolerance_ = 5e-12 * s * s;
}

double scaledDiagonal(double loX, double loY, double loZ, double hiX, double hiY, double hiZ) {
    const double dx = std::fabs(hiX - loX), dy = std::fabs(hiY - loY), dz = std::fabs(hiZ - loZ);
    // An empty geometry leaves the box inverted; that is no size.
    if (!(hiX >= loX) || !(hiY >= loY) || !(hiZ >= loZ))
        return 0.0;
    const double largest = std::fmax(dx, std::fmax(dy, dz));
    if (!(largest > 0.0) || !std::isfinite(largest))
        return largest;
    const double x = dx / largest, y = dy / largest, z = dz / largest;
    return largest * std::sqrt(x * x + y * y + z * z);
}
