// The '#Dup' ring index: one pass over the vertices, each closed ring walked
// twice (once to find it closes and its smallest member, once to number it).
#include "engine/build/duplicate_ring_index.h"

#include "model/corner_walks.h"

void DuplicateRingIndex::clear() {
    ring_.release();
    size_.release();
    position_.release();
    indexed_ = nullptr;
    links_ = nullptr;
    count_ = 0;
    longest_ = 0;
    built_ = false;
    attempted_ = false;
}

bool DuplicateRingIndex::build(const MeshGeometryBase& g, const std::int32_t* dup) {
    clear();
    indexed_ = &g;
    links_ = dup;
    count_ = g.vertexCount;
    attempted_ = true;
    const std::uint32_t n = g.vertexCount;
    auto fail = [&] {
        clear();
        attempted_ = true;
        indexed_ = &g;
        links_ = dup;
        count_ = n;
        return false;
    };
    if (!dup || n == kNoIndex || !ring_.resize(n, kNoIndex) || !size_.resize(n, 0) || !position_.resize(n, 0))
        return fail();
    // A walk from a vertex of a broken ring may run along a long chain before
    // it fails; past this much walking in all, the walks answer instead.
    const std::uint64_t budget = 8ull * n + 64;
    std::uint64_t walked = 0;
    for (std::uint32_t v = 0; v < n; ++v) {
        if (ring_[v] != kNoIndex)
            continue;
        if (!hasCopies(dup, v)) {
            ring_[v] = v;
            size_[v] = 1;
            continue;
        }
        // Does following the links from v come back to v, as the ring walks
        // see it (in range, at most n steps)?
        std::uint32_t smallest = v, members = 1;
        std::uint32_t w = static_cast<std::uint32_t>(dup[v]);
        bool closed = false;
        for (std::uint32_t steps = 0; w < n && steps < n; ++steps) {
            if (w == v) {
                closed = true;
                break;
            }
            // A member of an indexed ring, or one this walk met before: the
            // links run into a ring that v is not part of.
            if (ring_[w] != kNoIndex || size_[w] == v + 1)
                break;
            size_[w] = v + 1;
            if (++walked > budget)
                return fail();
            if (w < smallest)
                smallest = w;
            ++members;
            const std::int32_t next = dup[w];
            if (next < 0)
                break;
            w = static_cast<std::uint32_t>(next);
        }
        if (!closed)
            continue;
        numberRing(dup, smallest, members);
        walked += members;
    }
    built_ = true;
    return true;
}

bool DuplicateRingIndex::addCopy(const MeshGeometryBase& g, const std::int32_t* dup, std::uint32_t x,
                                 std::uint32_t after) {
    if (!built_ || indexed_ != &g || !dup || x != count_ || x + 1 != g.vertexCount || after >= x ||
        !ring_.resize(x + 1, kNoIndex) || !size_.resize(x + 1, 0) || !position_.resize(x + 1, 0)) {
        clear();
        return false;
    }
    links_ = dup;
    count_ = x + 1;
    // On a chain that does not close, x does not close either: the walks
    // answer for both.
    const std::uint32_t smallest = ring_[after];
    if (smallest == kNoIndex)
        return true;
    // x, the newest vertex, leaves the smallest member as it was; the members
    // past after move one place along, and every member's size grows by one,
    // so the whole ring is numbered again.
    numberRing(dup, smallest, size_[after] + 1);
    return true;
}

void DuplicateRingIndex::numberRing(const std::int32_t* dup, std::uint32_t smallest, std::uint32_t members) {
    std::uint32_t u = smallest;
    for (std::uint32_t k = 0; k < members; ++k) {
        ring_[u] = smallest;
        size_[u] = members;
        position_[u] = k;
        u = static_cast<std::uint32_t>(dup[u]);
    }
    if (members > longest_)
        longest_ = members;
}
