// Constant-time answers about the '#Dup' rings of a mesh whose rings do not
// change while it is asked (the reduction of one mesh): which ring a vertex
// is in, the ring's smallest member and size, and where the vertex stands in
// the ring's order. Walking the ring answers the same questions in time
// proportional to its length, which at a position holding thousands of
// texture copies makes every question about a neighbour of it as long as
// the ring.
#pragma once

#include <cstdint>

#include "model/corner_walks.h"
#include "model/mesh_geometry.h"
#include "runtime/array.h"

class DuplicateRingIndex {
public:
    // Indexes the rings of dup over geometry's vertices. False, with nothing
    // indexed, when memory runs out or the links are too tangled to index
    // in a few passes (the walks then answer).
    bool build(const MeshGeometryBase& geometry, const std::int32_t* dup);
    // Forgets the index and gives its memory back.
    void clear();
    // Follows a new vertex x (the geometry's last) that has just been linked
    // into dup right after `after`: x joins after's ring (after's ring of
    // one when it had no copies). False, with nothing indexed, when the index
    // did not cover the geometry before x came or memory runs out.
    bool addCopy(const MeshGeometryBase& geometry, const std::int32_t* dup, std::uint32_t x,
                 std::uint32_t after);
    // Whether the index was built for these links of this geometry.
    bool covers(const MeshGeometryBase& geometry, const std::int32_t* dup) const {
        return built_ && indexed_ == &geometry && links_ == dup && count_ == geometry.vertexCount;
    }
    // Whether the index was built for geometry as it is, whatever its links:
    // cheaper than covers, which needs the links looked up first.
    bool builtFor(const MeshGeometryBase& geometry) const {
        return built_ && indexed_ == &geometry && count_ == geometry.vertexCount;
    }
    // The most members of an indexed ring.
    std::uint32_t longestRing() const { return longest_; }
    // Whether a build was tried for these links (it may have failed).
    bool tried(const MeshGeometryBase& geometry, const std::int32_t* dup) const {
        return attempted_ && indexed_ == &geometry && links_ == dup && count_ == geometry.vertexCount;
    }

    // The smallest member of v's ring when following the links from v comes
    // back to v; v itself when v has no copies; kNoIndex when the links from
    // v lead elsewhere (a broken ring, which only a walk can answer for).
    std::uint32_t ringOf(std::uint32_t v) const { return ring_[v]; }
    // The number of members of v's ring (1 without copies); only for a v whose ringOf is not kNoIndex.
    std::uint32_t sizeOf(std::uint32_t v) const { return size_[v]; }
    // Links followed from the ring's smallest member to v.
    std::uint32_t positionOf(std::uint32_t v) const { return position_[v]; }
    // How far after from a walk along the ring meets v (1 to size - 1 for
    // another member, 0 for from itself); both in one indexed ring.
    std::uint32_t stepsFrom(std::uint32_t from, std::uint32_t v) const {
        const std::uint32_t p = position_[v], q = position_[from];
        return p >= q ? p - q : p + size_[v] - q;
    }

private:
    // Gives the members of the closed ring that starts at smallest their
    // ring, size and place along the links.
    void numberRing(const std::int32_t* dup, std::uint32_t smallest, std::uint32_t members);

    const MeshGeometryBase* indexed_ = nullptr;
    const std::int32_t* links_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t longest_ = 0;
    bool built_ = false;
    bool attempted_ = false;
    Array<std::uint32_t> ring_;
    Array<std::uint32_t> size_;
    Array<std::uint32_t> position_;
};

// A ring walk longer than this has the builder index the rings of the mesh,
// and the questions about rings longer than this go through the index.
constexpr std::uint32_t kLongRing = 32;

// The ring questions of one evaluation: through a ring index when it covers
// the mesh, by walking the ring otherwise, with the same answers. It notes
// the longest walk, so that long rings get indexed.
struct RingQueries {
    const MeshGeometryBase& g;
    const std::int32_t* dup;
    const DuplicateRingIndex* index;
    std::uint32_t longestWalk = 0;

    // v is in a ring the index answers for (or has no copies).
    bool indexed(std::uint32_t v) const { return index && index->ringOf(v) != kNoIndex; }
    bool indexedLong(std::uint32_t v) const { return indexed(v) && index->sizeOf(v) > kLongRing; }

    template <class Visit>
    bool any(std::uint32_t v, Visit&& visit) {
        std::uint32_t walked = 0;
        WalkedRings walk{g, dup};
        const bool found = walk.any(v, [&](std::uint32_t w) {
            ++walked;
            return visit(w);
        });
        if (walked > longestWalk)
            longestWalk = walked;
        return found;
    }
    bool same(std::uint32_t a, std::uint32_t b) {
        if (indexed(a))
            return index->ringOf(a) == index->ringOf(b);
        return any(a, [b](std::uint32_t w) { return w == b; });
    }
    std::uint32_t smallest(std::uint32_t v) {
        if (indexed(v))
            return index->ringOf(v);
        std::uint32_t least = v;
        any(v, [&](std::uint32_t w) {
            if (w < least)
                least = w;
            return false;
        });
        return least;
    }
    // findSeamSibling's question when n's ring is long and v's short: the
    // sibling then reaches a member of v's ring over a border edge, so it
    // closes an open fan of that member, and those few fans are searched
    // instead of n's ring. False when the rings are not such.
    template <class Qualifies>
    bool siblingAcrossLongRing(std::uint32_t v, std::uint32_t n, Qualifies&& qualifies, std::uint32_t* corner,
                               std::uint32_t* sibling) {
        if (!(indexedLong(n) && indexed(v) && index->sizeOf(v) * kLongRing <= index->sizeOf(n)))
            return false;
        const std::uint32_t ringOfN = index->ringOf(n);
        std::uint32_t best = kNoIndex, bestSteps = kNoIndex;
        any(v, [&](std::uint32_t x) {
            forEachFanCorner(g, x, [&](std::uint32_t start) {
                const std::uint32_t end = lastCornerOfFan(g, start);
                if (end == kNoIndex)
                    return;
                const std::uint32_t u = g.vertexOf(prevCorner(end));
                if (index->ringOf(u) != ringOfN || !qualifies(u))
                    return;
                const std::uint32_t steps = index->stepsFrom(n, u);
                if (steps < bestSteps) {
                    bestSteps = steps;
                    best = u;
                }
            });
            return false;
        });
        *corner = best == kNoIndex ? kNoIndex : g.vertexCorner[best];
        if (best != kNoIndex)
            *sibling = best;
        return true;
    }
};

// findSeamSibling answering the ring questions through index when it covers
// the geometry's rings, by walking them otherwise.
inline std::uint32_t findSeamSibling(const MeshGeometryBase& g, std::uint32_t c, std::uint32_t* sibling,
                                     const DuplicateRingIndex* index) {
    const std::int32_t* dup = duplicateRing(g);
    RingQueries rings{g, dup, index && dup && index->covers(g, dup) ? index : nullptr};
    return findSeamSiblingThrough(g, c, sibling, rings);
}
