// Recording removal sequences without the hierarchy builder: for a collapse
// that the caller chooses, the encoder checks that a split can undo it, runs
// it on the geometry and stores in a HierarchyRecord how the split finds its
// neighbours (a code into the target's ring, or an explicit pair). Header-only,
// so that the benchmarks can record a hierarchy too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/corner_collapse.h"
#include "engine/hierarchy_record.h"

namespace decimora_test {

// One ring buffer kept for every query: freeing a small array can hand its
// pool page back to the system each time.
inline Array<std::uint32_t>& encoderRing() {
    static Array<std::uint32_t> ring;
    return ring;
}

// The neighbours of v along its first fan (the border neighbour last).
inline std::vector<std::uint32_t> fanNeighbours(const MeshGeometryBase& g, std::uint32_t v) {
    Array<std::uint32_t>& ring = encoderRing();
    splitRing(g, v, ring);
    return std::vector<std::uint32_t>(ring.begin(), ring.end());
}

inline bool isOpenVertex(const MeshGeometryBase& g, std::uint32_t v) {
    return g.twinOf(g.vertexCorner[v]) == kNoIndex;
}

// The corner that collapseHalfedge takes for u onto t, found as the record finds it.
inline std::uint32_t collapseCorner(const MeshGeometryBase& g, std::uint32_t u, std::uint32_t t) {
    auto runsToT = [&](std::uint32_t d) { return g.vertexOf(nextCorner(d)) == t; };
    std::uint32_t a = g.vertexCorner[u] == kNoIndex ? kNoIndex : g.walkForward(g.vertexCorner[u], runsToT);
    return a == kNoIndex ? g.vertexCorner[t] : a;
}

// True when collapsing u onto t keeps a manifold table that a split restores:
// single fans, the edge present, the link condition, no interior edge between
// two border vertices, and every vertex of the removed faces keeps a face.
inline bool canCollapseExactly(const MeshGeometryBase& g, std::uint32_t u, std::uint32_t t,
                               SplitNeighbours* neighbours = nullptr) {
    if (u == t || g.vertexCorner[u] == kNoIndex || g.vertexCorner[t] == kNoIndex || g.vertexFans[u] ||
        g.vertexFans[t])
        return false;
    const std::uint32_t a = collapseCorner(g, u, t);
    SplitNeighbours n;
    std::uint32_t expectCommon = 0;
    if (g.vertexOf(a) == u && g.vertexOf(nextCorner(a)) == t) {
        n.a = g.vertexOf(prevCorner(a));
        const std::uint32_t a2 = g.twinOf(a);
        if (a2 != kNoIndex) {
            n.b = g.vertexOf(prevCorner(a2));
            if (isOpenVertex(g, u) && isOpenVertex(g, t))
                return false;
        }
    } else if (g.vertexOf(a) == t && g.vertexOf(nextCorner(a)) == u && g.twinOf(a) == kNoIndex) {
        n.a = n.b = g.vertexOf(prevCorner(a));
    } else {
        return false;
    }
    expectCommon = (n.b == kNoIndex || n.b == n.a) ? 1 : 2;
    std::vector<std::uint32_t> ru = fanNeighbours(g, u), rt = fanNeighbours(g, t);
    std::sort(ru.begin(), ru.end());
    std::sort(rt.begin(), rt.end());
    std::vector<std::uint32_t> common;
    std::set_intersection(ru.begin(), ru.end(), rt.begin(), rt.end(), std::back_inserter(common));
    if (common.size() != expectCommon)
        return false;
    // Two closed fans of three faces each would fold onto each other.
    if (!isOpenVertex(g, u) && !isOpenVertex(g, t) && ru.size() == 3 && rt.size() == 3)
        return false;
    for (std::uint32_t v : {n.a, n.b}) {
        if (v == kNoIndex)
            continue;
        const std::vector<std::uint32_t> rv = fanNeighbours(g, v);
        if (rv.size() < 3)
            return false;
    }
    if (g.faceCount < 4)
        return false;
    if (neighbours)
        *neighbours = n;
    return true;
}

// The split code for neighbours n around t as the geometry stands now (right
// after the collapse); 0 when the positions do not fit the code.
inline std::uint8_t encodeSplit(const MeshGeometryBase& g, std::uint32_t t, SplitNeighbours n) {
    Array<std::uint32_t>& ring = encoderRing();
    const std::uint32_t g0 = splitRing(g, t, ring);
    const std::uint32_t len = ring.count();
    auto position = [&](std::uint32_t v) {
        for (std::uint32_t i = 0; i < len; ++i) {
            if (ring[i] == v)
                return (i + len - g0) % len;
        }
        return 0xFFu;
    };
    const std::uint32_t pa = position(n.a);
    std::uint32_t pb = n.b == kNoIndex ? HierarchyRecord::kNoSecond : position(n.b);
    if (pa > 15 || (n.b != kNoIndex && pb >= HierarchyRecord::kNoSecond))
        return 0;
    return static_cast<std::uint8_t>(pa | (pb << 4));
}

// Records into r (sized by initHierarchyRecord) one step that removes v and
// its '#Dup' copies, each onto its target in targets (ring order). Runs the
// collapses; false, with the geometry as before, when one is not exact.
// usePairs stores explicit pairs in place of codes.
inline bool recordStep(HierarchyRecord& r, std::uint32_t v, const std::uint32_t* targets, std::uint32_t key,
                       bool usePairs = false) {
    MeshGeometryBase& g = *r.geometry;
    std::uint32_t list[HierarchyRecord::kMaxRingMembers];
    const std::uint32_t count = r.removalList(v, list);
    SplitNeighbours done[HierarchyRecord::kMaxRingMembers];
    std::uint8_t codes[HierarchyRecord::kMaxRingMembers];
    for (std::uint32_t i = 0; i < count; ++i) {
        SplitNeighbours n;
        const std::uint32_t u = list[i], t = targets[i];
        if (!canCollapseExactly(g, u, t, &n) || !collapseHalfedge(g, collapseCorner(g, u, t), u, t, true)) {
            while (i-- > 0)
                splitVertex(g, targets[i], list[i], done[i].a, done[i].b);
            return false;
        }
        done[i] = n;
        // The split of this member sees the table as it is now: the splits of
        // the later members restore it first.
        codes[i] = usePairs ? 0 : encodeSplit(g, t, n);
    }
    const std::uint32_t n = r.fullVertexCount;
    const std::uint32_t k = r.stepCount;
    r.collapseOrder[n - 1 - k] = v;
    r.stepKey[n - 1 - k] = key;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t u = list[i];
        r.collapseTarget[u] = targets[i];
        r.splitCode[u] = codes[i];
        if (codes[i] == 0) {
            r.splitPairs.append(IndexPair{done[i].a, done[i].b});
            ++r.splitPairCursor;
        }
        --r.vertexCount;
    }
    ++r.stepCount;
    ++r.stepsApplied;
    return true;
}

}  // namespace decimora_test
