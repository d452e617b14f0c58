// Walks over the corner table and the '#Dup' rings that several operations
// share: the fans of a vertex, its neighbours, its face valence, the
// co-located copies of a vertex and the copy across a seam.
#pragma once

#include <algorithm>
#include <cstdint>

#include "model/mesh_geometry.h"
#include "model/mesh_tags.h"

// Calls visit with the listed corner of every fan of v: its first corner,
// then one per further fan. A vertex without corners visits nothing.
template <class Visit>
void forEachFanCorner(const MeshGeometryBase& g, std::uint32_t v, Visit&& visit) {
    const std::uint32_t first = g.vertexCorner[v];
    if (first == kNoIndex)
        return;
    visit(first);
    for (const FanNode* node = g.vertexFans[v]; node; node = node->next)
        visit(node->corner);
}

// Calls visit with every corner of every fan of v, fan by fan.
template <class Visit>
void forEachVertexCorner(const MeshGeometryBase& g, std::uint32_t v, Visit&& visit) {
    forEachFanCorner(g, v, [&](std::uint32_t start) {
        g.walkForward(start, [&](std::uint32_t d) {
            visit(d);
            return false;
        });
    });
}

// Calls visit(w) for every neighbour of the fan listed at start: the vertex
// at each corner's next corner, then, for an open fan, the closing border
// neighbour (the vertex at the previous corner of its last face).
template <class Visit>
void forEachFanNeighbour(const MeshGeometryBase& g, std::uint32_t start, Visit&& visit) {
    const std::uint32_t* vertex = g.cornerVertex.data();
    const std::uint32_t* twin = g.cornerTwin.data();
    std::uint32_t d = start, last = start;
    do {
        visit(vertex[cornerSlot(nextCorner(d))]);
        last = d;
        d = twin[cornerSlot(prevCorner(d))];
    } while (d != kNoIndex && d != start);
    if (d == kNoIndex)
        visit(vertex[cornerSlot(prevCorner(last))]);
}

// Calls visit(w) for every neighbour of v over all its fans (the closing
// border neighbour of each open fan included) until visit returns true;
// true when it did.
template <class Visit>
bool anyNeighbour(const MeshGeometryBase& g, std::uint32_t v, Visit&& visit) {
    bool found = false;
    forEachFanCorner(g, v, [&](std::uint32_t start) {
        if (found)
            return;
        std::uint32_t d = start;
        std::uint32_t last = start;
        do {
            if (visit(g.vertexOf(nextCorner(d)))) {
                found = true;
                return;
            }
            last = d;
            d = g.twinOf(prevCorner(d));
        } while (d != kNoIndex && d != start);
        if (d == kNoIndex && visit(g.vertexOf(prevCorner(last))))
            found = true;
    });
    return found;
}

// Number of faces around v over all its fans, saturating at 255.
inline std::uint32_t faceValence(const MeshGeometryBase& g, std::uint32_t v) {
    std::uint32_t count = 0;
    forEachFanCorner(g, v, [&](std::uint32_t start) {
        if (count >= 255)
            return;
        std::uint32_t d = start;
        do {
            ++count;
            d = g.twinOf(prevCorner(d));
        } while (d != kNoIndex && d != start && count < 255);
    });
    return count < 255 ? count : 255;
}

// True once the mesh is prepared, that is has duplicate rings ('#Dup');
// binds nothing, so it serves const callers.
inline bool hasDuplicateRings(const MeshGeometryBase& g) {
    return g.vertexChannels.find(kTagDuplicates) != nullptr;
}

// The '#Dup' ring of a prepared mesh (each vertex's next co-located copy, -1
// for none); null on a raw mesh.
inline const std::int32_t* duplicateRing(const MeshGeometryBase& g) {
    if (g.duplicates.bound())
        return g.duplicates.as<std::int32_t>();
    const ChannelRecord* record = g.vertexChannels.find(kTagDuplicates);
    return record ? static_cast<const std::int32_t*>(record->data) : nullptr;
}

// Whether v has a co-located copy: a '#Dup' ring of more than v (ring null:
// no rings, no copies).
inline bool hasCopies(const std::int32_t* ring, std::uint32_t v) {
    return ring && ring[v] >= 0 && static_cast<std::uint32_t>(ring[v]) != v;
}

// Calls visit(w) for the other members of v's ring in ring order, until
// visit returns true (then true). The walk stops where the ring comes back
// to v or is broken: a link that is negative or leaves the vertex range, or a
// loop that never returns to v (at most vertexCount members are visited).
template <class Visit>
bool anyOtherCopy(const std::int32_t* ring, std::uint32_t vertexCount, std::uint32_t v, Visit&& visit) {
    std::uint32_t steps = 0;
    for (std::int32_t link = ring[v]; link >= 0 && static_cast<std::uint32_t>(link) < vertexCount &&
                                      static_cast<std::uint32_t>(link) != v && steps < vertexCount;
         link = ring[link], ++steps) {
        if (visit(static_cast<std::uint32_t>(link)))
            return true;
    }
    return false;
}

// The same walk, visiting every member it reaches.
template <class Visit>
void forEachOtherCopy(const std::int32_t* ring, std::uint32_t vertexCount, std::uint32_t v, Visit&& visit) {
    anyOtherCopy(ring, vertexCount, v, [&](std::uint32_t w) {
        visit(w);
        return false;
    });
}

// The lowest member of each '#Dup' ring that passes a test, found once per
// ring: numbering the k copies of a pole one by one walks its ring once
// instead of k times. A ring that does not come back to where its walk
// began (broken) is walked again for each member, as anyOtherCopy walks it.
class RingLowestMembers {
public:
    // Sizes the table for vertexCount vertices; false when memory runs out,
    // and lowestBelow then walks the ring for every vertex.
    bool reset(std::uint32_t vertexCount) {
        lowest_.clear();
        return lowest_.resize(vertexCount, kUnknown);
    }
    void release() { lowest_.release(); }

    // The lowest member x < v of v's ring (other than v) with test(x), or
    // kNoIndex. test must give each vertex the same answer throughout.
    template <class Test>
    std::uint32_t lowestBelow(const std::int32_t* ring, std::uint32_t vertexCount, std::uint32_t v,
                              Test&& test) {
        const bool kept = v < lowest_.count();
        if (kept && lowest_[v] != kUnknown)
            return lowest_[v] < v ? lowest_[v] : kNoIndex;
        std::uint32_t below = kNoIndex, all = test(v) ? v : kNoIndex, steps = 0;
        bool closed = false;
        for (std::int32_t link = ring[v];
             link >= 0 && static_cast<std::uint32_t>(link) < vertexCount && steps < vertexCount;
             link = ring[link], ++steps) {
            const std::uint32_t x = static_cast<std::uint32_t>(link);
            if (x == v) {
                closed = true;
                break;
            }
            if (test(x)) {
                all = std::min(all, x);
                if (x < v)
                    below = std::min(below, x);
            }
        }
        if (closed && kept) {
            std::uint32_t x = v;
            do {
                lowest_[x] = all;
                x = static_cast<std::uint32_t>(ring[x]);
            } while (x != v);
        }
        return below;
    }

private:
    static constexpr std::uint32_t kUnknown = 0xFFFFFFFEu;
    Array<std::uint32_t> lowest_;
};

// The last corner of the fan started at c when the fan is open, else kNoIndex.
inline std::uint32_t lastCornerOfFan(const MeshGeometryBase& g, std::uint32_t c) {
    std::uint32_t d = c;
    std::uint32_t last = c;
    do {
        last = d;
        d = g.twinOf(prevCorner(d));
    } while (d != kNoIndex && d != c);
    return d == kNoIndex ? last : kNoIndex;
}

// The ring questions of findSeamSibling answered by walking the '#Dup'
// rings. An index over the rings answers the same in constant time (see
// engine/build/duplicate_ring_index.h); it supplies the same members.
struct WalkedRings {
    const MeshGeometryBase& g;
    const std::int32_t* dup;

    // Calls visit(w) for every member of v's ring (v included) until it
    // returns true; bounded, so that a broken ring cannot hang.
    template <class Visit>
    bool any(std::uint32_t v, Visit&& visit) {
        return visit(v) || (dup && anyOtherCopy(dup, g.vertexCount, v, visit));
    }
    bool same(std::uint32_t a, std::uint32_t b) {
        return any(a, [b](std::uint32_t w) { return w == b; });
    }
    // A quicker answer for the sibling of a vertex of v's ring among the
    // copies of n; walking has none (false: ask the ring walk).
    template <class Qualifies>
    bool siblingAcrossLongRing(std::uint32_t, std::uint32_t, Qualifies&&, std::uint32_t*, std::uint32_t*) {
        return false;
    }
};

// The co-located copy across a seam that closes back onto the vertex v of
// corner c: its corner (kNoIndex when none) and, in *sibling, the copy.
// With n the first border neighbour (the vertex at c's next corner): when n
// has no copies, the copy of v met at the end of n's border; otherwise the
// first copy u of n, in ring order, whose first corner is a border corner
// leading into v's ring.
template <class Rings>
std::uint32_t findSeamSiblingThrough(const MeshGeometryBase& g, std::uint32_t c, std::uint32_t* sibling,
                                     Rings& rings) {
    const std::int32_t* dup = rings.dup;
    const std::uint32_t v = g.vertexOf(c);
    const std::uint32_t n = g.vertexOf(nextCorner(c));
    *sibling = kNoIndex;
    if (!hasCopies(dup, n)) {
        if (!hasCopies(dup, v))
            return kNoIndex;
        // Around n to the end of its border; a closed fan has none.
        std::uint32_t x = nextCorner(c);
        for (std::uint32_t steps = 0; g.twinOf(x) != kNoIndex; ++steps) {
            x = nextCorner(g.twinOf(x));
            if (x == nextCorner(c) || steps > 3 * g.faceSlotCount)
                return kNoIndex;
        }
        const std::uint32_t corner = nextCorner(x);
        const std::uint32_t w = g.vertexOf(corner);
        if (w != v && rings.same(v, w)) {
            *sibling = w;
            return corner;
        }
        return kNoIndex;
    }
    auto qualifies = [&](std::uint32_t u) {
        if (u == n || g.vertexCorner[u] == kNoIndex || g.twinOf(g.vertexCorner[u]) != kNoIndex)
            return false;
        return rings.same(v, g.vertexOf(nextCorner(g.vertexCorner[u])));
    };
    std::uint32_t found = kNoIndex;
    if (rings.siblingAcrossLongRing(v, n, qualifies, &found, sibling))
        return found;
    rings.any(n, [&](std::uint32_t u) {
        if (!qualifies(u))
            return false;
        found = g.vertexCorner[u];
        *sibling = u;
        return true;
    });
    return found;
}

// The same, walking the mesh's own rings.
inline std::uint32_t findSeamSibling(const MeshGeometryBase& g, std::uint32_t c, std::uint32_t* sibling) {
    WalkedRings rings{g, duplicateRing(g)};
    return findSeamSiblingThrough(g, c, sibling, rings);
}

// ORs the per-vertex flags over every '#Dup' ring, so that co-located copies
// carry the same flags; nothing on a raw mesh or without flags.
inline void mergeDuplicateFlags(const MeshGeometryBase& g, std::uint8_t* flags) {
    const ChannelRecord* dupRecord = g.vertexChannels.find(kTagDuplicates);
    if (!dupRecord || !flags)
        return;
    const std::int32_t* dup = static_cast<const std::int32_t*>(dupRecord->data);
    const std::uint32_t n = g.vertexCount;
    for (std::uint32_t v = 0; v < n; ++v) {
        if (dup[v] < 0)
            continue;
        // Each member ORs the whole ring.
        std::uint8_t merged = flags[v];
        forEachOtherCopy(dup, n, v, [&](std::uint32_t w) { merged |= flags[w]; });
        flags[v] = merged;
    }
}

// The first half of the link condition of collapsing the edge of corner a:
// *x receives the apex of a's face and *y that of its twin's (kNoIndex at a
// border). False when the two faces share their apex (the edge's two sides
// would fold into one) or when both faces beyond a's other edges have y as
// apex too (the collapse would leave a doubled face).
inline bool edgeFacesAllowCollapse(const MeshGeometryBase& g, std::uint32_t a, std::uint32_t* x,
                                   std::uint32_t* y) {
    *x = g.vertexOf(prevCorner(a));
    const std::uint32_t twin = g.twinOf(a);
    *y = twin == kNoIndex ? kNoIndex : g.vertexOf(prevCorner(twin));
    if (*x == *y)
        return false;
    const std::uint32_t before = g.twinOf(prevCorner(a));
    const std::uint32_t beyond = g.twinOf(nextCorner(a));
    return !(before != kNoIndex && beyond != kNoIndex && g.vertexOf(prevCorner(before)) == *y &&
             g.vertexOf(prevCorner(beyond)) == *y);
}
