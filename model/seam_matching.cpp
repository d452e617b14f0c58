// The matching of duplicates across a seam: the twin candidates of an open
// corner among the '#Dup' rings, the choice between them, the seam rings that
// the normals and the OBJ writer share values over, and the seam bits '#VFB'
// that preparation gives border vertices.
#include <algorithm>

#include "model/mesh_geometry.h"
#include "model/preparation_common.h"
#include "model/twin_candidate_index.h"
#include "runtime/parallel_work.h"

using namespace preparation;

namespace {

bool contains(const Array<std::uint32_t>& list, std::uint32_t v) {
    for (const std::uint32_t x : list) {
        if (x == v)
            return true;
    }
    return false;
}

}  // namespace

// The index's candidates are defined here, beside the one caller that asks
// for them per corner, so that they are inlined into it.
namespace {

using Entry = TwinCandidateIndex::Entry;
using Group = TwinCandidateIndex::Group;

// The last group that this thread found. The border vertices beside a pole
// ask for the pole's ring with one target after the other, in the order of
// the sorted entries, where each hashed slot would cost a cache miss.
thread_local Group t_lastGroup{0, 0};

bool hasKey(const Entry& e, std::uint32_t ring, std::uint32_t target) {
    return e.ring == ring && e.target == target;
}

// The group of (ring, target) when it starts at begin and ends within a
// few entries; {kNoIndex, kNoIndex} otherwise. Checked against the entries
// alone, so a place left from another index does no harm.
Group nearGroup(const TwinCandidateIndex& index, std::uint32_t begin, std::uint32_t ring,
                std::uint32_t target) {
    constexpr std::uint32_t kNear = 8;
    const Entry* e = index.entries.begin();
    const std::uint32_t n = index.entries.count();
    if (begin >= n || !hasKey(e[begin], ring, target) || (begin > 0 && hasKey(e[begin - 1], ring, target)))
        return Group{kNoIndex, kNoIndex};
    for (std::uint32_t end = begin + 1; end - begin <= kNear; ++end) {
        if (end == n || !hasKey(e[end], ring, target))
            return Group{begin, end};
    }
    return Group{kNoIndex, kNoIndex};
}

// The same for the group that ends at end.
Group nearGroupBefore(const TwinCandidateIndex& index, std::uint32_t end, std::uint32_t ring,
                      std::uint32_t target) {
    constexpr std::uint32_t kNear = 8;
    const Entry* e = index.entries.begin();
    const std::uint32_t n = index.entries.count();
    if (end == 0 || end > n || !hasKey(e[end - 1], ring, target) || (end < n && hasKey(e[end], ring, target)))
        return Group{kNoIndex, kNoIndex};
    for (std::uint32_t begin = end - 1; end - begin <= kNear; --begin) {
        if (begin == 0 || !hasKey(e[begin - 1], ring, target))
            return Group{begin, end};
    }
    return Group{kNoIndex, kNoIndex};
}

// Next to the last group first (the groups after it, the same one, the one
// before), then by the hashed slots.
Group findGroup(const TwinCandidateIndex& index, std::uint32_t ring, std::uint32_t target) {
    Group group = nearGroup(index, t_lastGroup.end, ring, target);
    if (group.begin == kNoIndex)
        group = nearGroup(index, t_lastGroup.begin, ring, target);
    if (group.begin == kNoIndex)
        group = nearGroupBefore(index, t_lastGroup.begin, ring, target);
    if (group.begin == kNoIndex)
        group = index.group(ring, target);
    if (group.begin != kNoIndex)
        t_lastGroup = group;
    return group;
}

}  // namespace

std::uint32_t TwinCandidateIndex::candidatesAfter(std::uint32_t u, std::uint32_t w,
                                                  std::uint32_t candidates[4]) const {
    const TwinCandidateIndex& index = *this;
    const Group group = findGroup(index, index.members[w].ring, index.members[u].ring);
    if (group.begin == kNoIndex)
        return 0;
    const std::uint32_t from = index.members[w].position;
    const Entry* lo = index.entries.begin() + group.begin;
    const Entry* hi = index.entries.begin() + group.end;
    // Most groups hold a member or two: a scan finds the place after w.
    const Entry* after = lo;
    if (hi - lo <= 8) {
        while (after != hi && after->position <= from)
            ++after;
    } else {
        after =
            std::upper_bound(lo, hi, from, [](std::uint32_t p, const Entry& e) { return p < e.position; });
    }
    std::uint32_t count = 0;
    for (const Entry* e = after; e != hi && count < 4; ++e)
        candidates[count++] = e->corner;
    for (const Entry* e = lo; e != after && count < 4; ++e)
        if (e->position != from)
            candidates[count++] = e->corner;
    return count;
}

bool MeshGeometryBase::inRing(std::uint32_t ringStart, std::uint32_t v, RingWalk walk) const {
    const std::int32_t* dup = duplicates.as<std::int32_t>();
    if (!dup)
        return ringStart == v;
    if (walk.index)
        return walk.index->members[ringStart].ring == walk.index->members[v].ring;
    std::uint32_t x = ringStart;
    for (std::uint32_t steps = 0; steps <= ringWalkLimit(walk); ++steps) {
        if (x == v)
            return true;
        const std::int32_t next = dup[x];
        if (next < 0 || static_cast<std::uint32_t>(next) >= vertexCount)
            return false;
        x = static_cast<std::uint32_t>(next);
        if (x == ringStart)
            return false;
    }
    return false;
}

namespace {

// The seam bits of v, whose first corner `first` is open, from the twin
// chosen for it (p, kNoIndex when there was no candidate) and the twin
// chosen in turn for p (`back`).
std::uint8_t seamBits(const MeshGeometryBase& g, std::uint32_t v, std::uint32_t first, std::uint32_t p,
                      std::uint32_t back, bool preventUVFoldovers) {
    const std::uint8_t* b = g.edgeClasses.as<std::uint8_t>();
    std::uint8_t bits = b ? b[cornerSlot(first)] : 0;
    if (p == kNoIndex || back != first) {
        if (p != kNoIndex) {
            if (g.normals.bound())
                bits |= kNormalSeam;
            if (g.uvs.bound() || g.uv2s.bound())
                bits |= kUVSeam;
            if (g.faceSets)
                bits |= kFaceSetBorder;
        } else {
            bits |= kBorder;
        }
    } else {
        const std::uint32_t vd = g.vertexOf(nextCorner(p));
        const std::uint32_t x = g.vertexOf(nextCorner(first));
        const std::uint32_t xd = g.vertexOf(p);
        if (!(bits & kNormalSeam) && g.normals.data) {
            const Vec3f* nv = g.normals.as<Vec3f>();
            if (!sameVec(nv[v], nv[vd]) || !sameVec(nv[x], nv[xd]))
                bits |= kNormalSeam;
        }
        for (const ChannelHandle* channel : {&g.uvs, &g.uv2s}) {
            if ((bits & kUVSeam) || !channel->data)
                continue;
            const Vec2f* uv = channel->as<Vec2f>();
            if (!sameVec(uv[v], uv[vd]) || !sameVec(uv[x], uv[xd])) {
                bits |= kUVSeam;
            } else if (preventUVFoldovers && isTextureFold(uv[v], uv[x], uv[g.vertexOf(prevCorner(first))],
                                                           uv[g.vertexOf(prevCorner(p))])) {
                bits |= kUVSeam;
            }
        }
        if (!(bits & kFaceSetBorder) && g.faceSets && g.faceSets->faceSetIndex.data) {
            const std::uint32_t* sets = g.faceSets->faceSetIndex.as<std::uint32_t>();
            if (sets[faceOfCorner(first)] != sets[faceOfCorner(p)])
                bits |= kFaceSetBorder;
        }
        if (g.smoothingGroups.data && !b) {
            const std::uint32_t* groups = g.smoothingGroups.as<std::uint32_t>();
            const std::uint32_t A = groups[faceOfCorner(first)];
            const std::uint32_t B = groups[faceOfCorner(p)];
            if (A != B)
                bits |= kGroupsDiffer;
            if ((A & B) == 0 && !(A == 0 && B == 0))
                bits |= kHardGroups;
        }
    }
    if ((bits & kBorder) && (bits & ~kBorder))
        bits &= ~kBorder;
    return bits;
}

// The open first corner of v, or kNoIndex when v has none (no seam bits then).
std::uint32_t openFirstCorner(const MeshGeometryBase& g, std::uint32_t v) {
    const std::uint32_t first = v < g.vertexCount ? g.vertexCorner[v] : kNoIndex;
    return first != kNoIndex && g.twinOf(first) == kNoIndex ? first : kNoIndex;
}

}  // namespace

void MeshGeometryBase::classifyAllVertexSeams(bool preventUVFoldovers, TwinCandidateIndex* built) {
    // Classifying changes no ring and no corner: one index serves every vertex.
    TwinCandidateIndex own;
    TwinCandidateIndex& index = built ? *built : own;
    RingWalk walk;
    if (built || index.build(*this) || index.buildRingIds(*this))
        walk.index = &index;
    else
        walk.bounded = true;
    // Each vertex writes its own byte from tables that stay as they are, so
    // the vertices go to the cores in fixed pieces with the same result.
    constexpr std::uint32_t kGrain = 8192;
    // The twin chosen for each vertex's open first corner, worked out once
    // and kept in the index's word per vertex: a seam's two sides each ask
    // for the other's choice, which is the other side's own first question
    // wherever its corner is listed first. Vertices without an open first
    // corner are marked in the same pass.
    constexpr std::uint32_t kNotOpen = kNoIndex - 1;
    static_assert(4 * (kMaxFaces - 1) + 2 < kNotOpen, "no corner reads as the mark");
    if (vertexFeatures.data && walk.index) {
        TwinCandidateIndex::Member* members = index.members.data();
        parallelFor(vertexCount, kGrain, [&](std::uint32_t begin, std::uint32_t end, std::uint32_t) {
            for (std::uint32_t v = begin; v < end; ++v) {
                const std::uint32_t first = openFirstCorner(*this, v);
                members[v].chosen = first != kNoIndex ? chooseTwinCorner(first, nullptr, walk) : kNotOpen;
            }
        });
        std::uint8_t* features = vertexFeatures.as<std::uint8_t>();
        parallelFor(vertexCount, kGrain, [&](std::uint32_t begin, std::uint32_t end, std::uint32_t) {
            for (std::uint32_t v = begin; v < end; ++v) {
                const std::uint32_t p = members[v].chosen;
                if (p == kNotOpen)
                    continue;
                const std::uint32_t first = vertexCorner[v];
                std::uint32_t back = kNoIndex;
                if (p != kNoIndex) {
                    const std::uint32_t w = vertexOf(p);
                    back = vertexCorner[w] == p && members[w].chosen != kNotOpen
                               ? members[w].chosen
                               : chooseTwinCorner(p, nullptr, walk);
                }
                features[v] = seamBits(*this, v, first, p, back, preventUVFoldovers);
            }
        });
    } else {
        parallelFor(vertexCount, kGrain, [&](std::uint32_t begin, std::uint32_t end, std::uint32_t) {
            for (std::uint32_t v = begin; v < end; ++v)
                classifyVertexSeams(v, preventUVFoldovers, walk);
        });
    }
}

void MeshGeometryBase::classifyVertexSeams(std::uint32_t v, bool preventUVFoldovers, RingWalk walk) {
    std::uint8_t* features = vertexFeatures.as<std::uint8_t>();
    if (!features || v >= vertexCount)
        return;
    const std::uint32_t first = openFirstCorner(*this, v);
    if (first == kNoIndex)
        return;
    const std::uint32_t p = chooseTwinCorner(first, nullptr, walk);
    features[v] = seamBits(*this, v, first, p, p == kNoIndex ? kNoIndex : chooseTwinCorner(p, nullptr, walk),
                           preventUVFoldovers);
}

std::uint32_t MeshGeometryBase::gatherTwinCandidates(std::uint32_t c, std::uint32_t candidates[4],
                                                     RingWalk walk) const {
    const std::int32_t* dup = duplicates.as<std::int32_t>();
    if (!dup)
        return 0;
    const std::uint32_t u = vertexOf(c);
    const std::uint32_t w = vertexOf(nextCorner(c));
    std::uint32_t count = 0;
    if (dup[w] < 0) {
        if (dup[u] < 0 || static_cast<std::uint32_t>(dup[u]) == u)
            return 0;
        // w itself sits on both sides of the seam (the end of a slit): its
        // other border edge is the only candidate.
        const std::uint32_t start = nextCorner(c);
        std::uint32_t a = start;
        for (std::uint32_t steps = 0;; ++steps) {
            const std::uint32_t t = twinOf(a);
            if (t == kNoIndex)
                break;
            a = nextCorner(t);
            if (a == start || steps > faceSlotCount)
                return 0;
        }
        const std::uint32_t y = vertexOf(nextCorner(a));
        if (y != u && inRing(u, y, walk))
            candidates[count++] = a;
        return count;
    }
    if (walk.index && !walk.index->ringIdsOnly)
        return walk.index->candidatesAfter(u, w, candidates);
    std::uint32_t b = static_cast<std::uint32_t>(dup[w]);
    for (std::uint32_t steps = 0; b != w && b < vertexCount && steps <= ringWalkLimit(walk) && count < 4;
         ++steps) {
        const std::uint32_t first = vertexCorner[b];
        // A ring member without corners (left by a collapse) offers nothing.
        if (first != kNoIndex && twinOf(first) == kNoIndex) {
            const std::uint32_t d = vertexOf(nextCorner(first));
            if (d == u || inRing(u, d, walk))
                candidates[count++] = first;
        }
        const std::int32_t next = dup[b];
        if (next < 0)
            break;
        b = static_cast<std::uint32_t>(next);
    }
    return count;
}

std::uint32_t MeshGeometryBase::chooseTwinCorner(std::uint32_t c, std::uint32_t* candidateCount,
                                                 RingWalk walk) const {
    std::uint32_t candidates[4];
    const std::uint32_t n = gatherTwinCandidates(c, candidates, walk);
    if (candidateCount)
        *candidateCount = n;
    if (n == 0)
        return kNoIndex;
    if (n == 1)
        return candidates[0];
    bool pass[4];
    auto single = [&]() -> std::uint32_t {
        std::uint32_t found = kNoIndex, passed = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            if (pass[i]) {
                found = candidates[i];
                ++passed;
            }
        }
        return passed == 1 ? found : kNoIndex;
    };
    const std::uint32_t u = vertexOf(c);
    const std::uint32_t w = vertexOf(nextCorner(c));
    if (faceSets && faceSets->faceSetIndex.data) {
        const std::uint32_t* sets = faceSets->faceSetIndex.as<std::uint32_t>();
        for (std::uint32_t i = 0; i < n; ++i)
            pass[i] = sets[faceOfCorner(candidates[i])] == sets[faceOfCorner(c)];
        if (const std::uint32_t found = single(); found != kNoIndex)
            return found;
    }
    auto rawTest = [&](const auto& table) {
        const std::uint32_t ic = table.valueIndex(cornerSlot(c));
        const std::uint32_t inc = table.valueIndex(cornerSlot(nextCorner(c)));
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t d = candidates[i];
            pass[i] =
                ic == table.valueIndex(cornerSlot(nextCorner(d))) || inc == table.valueIndex(cornerSlot(d));
        }
        return single();
    };
    auto valueTest = [&](const auto* value) {
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t d = candidates[i];
            pass[i] =
                sameVec(value[u], value[vertexOf(nextCorner(d))]) || sameVec(value[w], value[vertexOf(d)]);
        }
        return single();
    };
    std::uint32_t found = kNoIndex;
    if (rawUVs) {
        found = rawTest(*rawUVs);
    } else if (uvs.data) {
        found = valueTest(uvs.as<Vec2f>());
    }
    if (found != kNoIndex)
        return found;
    if (rawUV2s) {
        found = rawTest(*rawUV2s);
    } else if (uv2s.data) {
        found = valueTest(uv2s.as<Vec2f>());
    }
    if (found != kNoIndex)
        return found;
    if (rawNormals) {
        found = rawTest(*rawNormals);
    } else if (normals.data) {
        found = valueTest(normals.as<Vec3f>());
    }
    if (found != kNoIndex)
        return found;
    return candidates[0];
}

void MeshGeometryBase::collectRing(std::uint32_t v, Array<std::uint32_t>& list, std::uint8_t m,
                                   RingWalk walk) const {
    list.clear();
    list.append(v);
    const std::int32_t* dup = duplicates.as<std::int32_t>();
    const std::uint8_t* features = vertexFeatures.as<std::uint8_t>();
    if (!dup || v >= vertexCount || dup[v] < 0)
        return;
    const std::uint32_t first = vertexCorner[v];
    // A ring member without corners (left by a collapse) has no seam to cross.
    if (first == kNoIndex || twinOf(first) != kNoIndex)
        return;
    auto feature = [&](std::uint32_t x) -> std::uint8_t { return features ? features[x] : 0; };
    if (!(feature(v) & m)) {
        std::uint32_t corner = first;
        for (;;) {
            const std::uint32_t p = chooseTwinCorner(corner, nullptr, walk);
            if (p == kNoIndex || chooseTwinCorner(p, nullptr, walk) != corner)
                break;
            const std::uint32_t y = vertexOf(nextCorner(p));
            if (contains(list, y))
                break;
            list.append(y);
            if (feature(y) & m)
                break;
            corner = vertexCorner[y];
            if (corner == kNoIndex || twinOf(corner) != kNoIndex)
                break;
        }
    }
    std::uint32_t pos = v;
    for (std::uint32_t steps = 0; steps <= vertexCount; ++steps) {
        const std::uint32_t start = vertexCorner[pos];
        if (start == kNoIndex || twinOf(start) != kNoIndex)
            break;
        std::uint32_t last = start;
        bool closed = false;
        for (std::uint32_t walk = 0;; ++walk) {
            const std::uint32_t next = twinOf(prevCorner(last));
            if (next == kNoIndex)
                break;
            if (next == start || walk > faceSlotCount) {
                closed = true;
                break;
            }
            last = next;
        }
        if (closed)
            break;
        const std::uint32_t z = prevCorner(last);
        if (feature(vertexOf(z)) & m)
            break;
        const std::uint32_t p = chooseTwinCorner(z, nullptr, walk);
        if (p == kNoIndex || chooseTwinCorner(p, nullptr, walk) != z)
            break;
        const std::uint32_t y = vertexOf(p);
        if (contains(list, y))
            break;
        list.append(y);
        pos = y;
    }
}

void MeshGeometryBase::collectSeamRing(std::uint32_t v, Array<std::uint32_t>& list, RingWalk walk) const {
    collectRing(v, list, kNormalSeam | kHardGroups, walk);
}

void MeshGeometryBase::collectUVSeamRing(std::uint32_t v, Array<std::uint32_t>& list, RingWalk walk) const {
    collectRing(v, list, kUVSeam, walk);
}
