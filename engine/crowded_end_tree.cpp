// The crowded end's k-d tree: building it, keeping its least keys as keys
// change, and the searches for the first passing candidate.
#include "engine/crowded_end_tree.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "engine/crowded_end_tree_prefetch.h"
#include "runtime/debug_assert.h"

namespace tjunction {

template <class Real>
bool CrowdedEndTree<Real>::setKey(const MeshGeometry<Real>& g, std::uint32_t X, std::uint64_t key,
                                  bool mayRebuild) {
    if (const std::uint32_t* at = m_entryOf.find(X)) {
        const std::uint32_t i = *at;
        const std::uint64_t was = m_entries[i].key;
        if (was == key)
            return true;
        m_entries[i].key = key;
        m_dead += (key == kNoStamp) - (was == kNoStamp);
        // Entries without a key cost the searches that pass near them: once
        // they outnumber the others, the tree is built again without them.
        if (mayRebuild && key == kNoStamp && m_dead > 32 + (m_entries.count() - m_dead))
            return rebuild();
        if (i >= m_inTree)
            return true;
        // The least keys from the entry's leaf up, as far as they change.
        std::uint32_t id = m_entries[i].leaf;
        std::uint64_t least = kNoStamp;
        for (std::uint32_t k = m_nodes[id].begin; k < m_nodes[id].end; ++k)
            least = std::min(least, m_entries[k].key);
        for (std::uint32_t up = m_nodes[id].parent; up != kNoIndex; id = up, up = m_nodes[id].parent) {
            Node& n = m_nodes[up];
            std::uint64_t& mine = n.childKey[n.right == id];
            if (mine == least)
                return true;
            mine = least;
            least = std::min(n.childKey[0], n.childKey[1]);
        }
        m_rootKey = least;
        return true;
    }
    if (key == kNoStamp)
        return true;
    if (!m_entries.append(Entry{g.positions[X], X, kNoIndex, key}) ||
        !m_entryOf.insert(X, m_entries.count() - 1))
        return false;
    // The waiting list is searched entry by entry: it stays short beside the tree.
    if (mayRebuild && m_entries.count() - m_inTree > 32 + m_inTree / 16)
        return rebuild();
    return true;
}

template <class Real>
bool CrowdedEndTree<Real>::rebuild() {
    Entry* e = m_entries.data();
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < m_entries.count(); ++i)
        if (e[i].key != kNoStamp)
            e[kept++] = e[i];
    m_entries.resize(kept);
    m_dead = 0;
    m_nodes.clear();
    m_rootKey = kNoStamp;
    m_entryOf.release();
    m_lines.release();
    m_passing.clear();
    m_inTree = 0;
    // Leaves hold at least kLeafSize / 2 entries, so there are fewer nodes than entries.
    // A search puts each node among its waiting ones once at most.
    if (!m_entryOf.reserve(kept) || (kept && (!m_nodes.reserve(kept + 1) || !m_waiting.reserve(kept + 1))))
        return false;
    m_waiting.extendUnwritten(kept + 1);
    if (kept)
        m_rootKey = buildNode(0, kept, 0, kNoIndex);
    for (std::uint32_t i = 0; i < kept; ++i)
        m_entryOf.insert(e[i].vertex, i);
    m_inTree = kept;
    return true;
}

namespace {

float roundedDown(double v) {
    float f = static_cast<float>(v);
    if (double(f) > v)
        f = std::nextafter(f, -std::numeric_limits<float>::infinity());
    return f;
}

float roundedUp(double v) {
    float f = static_cast<float>(v);
    if (double(f) < v)
        f = std::nextafter(f, std::numeric_limits<float>::infinity());
    return f;
}

}  // namespace

template <class Real>
std::uint64_t CrowdedEndTree<Real>::buildNode(std::uint32_t begin, std::uint32_t end, std::uint32_t depth,
                                              std::uint32_t parent) {
    Entry* e = m_entries.data();
    Position lo = e[begin].p, hi = e[begin].p;
    std::uint64_t least = kNoStamp;
    for (std::uint32_t i = begin; i < end; ++i) {
        const Position& p = e[i].p;
        lo = Position{std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = Position{std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        least = std::min(least, e[i].key);
    }
    Node n;
    n.lo[0] = roundedDown(lo.x);
    n.lo[1] = roundedDown(lo.y);
    n.lo[2] = roundedDown(lo.z);
    n.hi[0] = roundedUp(hi.x);
    n.hi[1] = roundedUp(hi.y);
    n.hi[2] = roundedUp(hi.z);
    {
        using W = Wide;
        const W hx = (W(n.hi[0]) - W(n.lo[0])) / 2, hy = (W(n.hi[1]) - W(n.lo[1])) / 2,
                hz = (W(n.hi[2]) - W(n.lo[2])) / 2;
        const W half = std::sqrt(hx * hx + hy * hy + hz * hz);
        n.half = static_cast<float>(half);
        if (W(n.half) < half)
            n.half = std::nextafter(n.half, std::numeric_limits<float>::infinity());
    }
    n.begin = begin;
    n.end = end;
    n.right = kNoIndex;
    n.childKey[0] = n.childKey[1] = kNoStamp;
    n.parent = parent;
    n.unused = 0;
    const std::uint32_t id = m_nodes.count();
    m_nodes.append(n);
    // Coincident entries are split too, so that every leaf stays small.
    if (end - begin <= kLeafSize || depth >= 48) {
        for (std::uint32_t i = begin; i < end; ++i)
            e[i].leaf = id;
        return least;
    }
    const Real ex = hi.x - lo.x, ey = hi.y - lo.y, ez = hi.z - lo.z;
    const int axis = ex >= ey && ex >= ez ? 0 : ey >= ez ? 1 : 2;
    auto key = [axis](const Entry& x) { return axis == 0 ? x.p.x : axis == 1 ? x.p.y : x.p.z; };
    const std::uint32_t mid = begin + (end - begin) / 2;
    std::nth_element(e + begin, e + mid, e + end,
                     [&](const Entry& x, const Entry& y) { return key(x) < key(y); });
    const std::uint64_t leftKey = buildNode(begin, mid, depth + 1, id);
    const std::uint32_t right = m_nodes.count();
    const std::uint64_t rightKey = buildNode(mid, end, depth + 1, id);
    m_nodes[id].right = right;
    m_nodes[id].childKey[0] = leftKey;
    m_nodes[id].childKey[1] = rightKey;
    return least;
}

// Inlined into both walks: a call per box costs the pass 5-8 % more instructions.
template <class Real>
[[gnu::always_inline]] inline bool CrowdedEndTree<Real>::outside(const Node& n, const EdgeLine<Real>& line,
                                                                 const Bound* bound) const {
    // The box corners where the position along the edge is lowest and highest.
    const Position low{Real(line.lx >= 0 ? n.lo[0] : n.hi[0]), Real(line.ly >= 0 ? n.lo[1] : n.hi[1]),
                       Real(line.lz >= 0 ? n.lo[2] : n.hi[2])};
    const Position high{Real(line.lx >= 0 ? n.hi[0] : n.lo[0]), Real(line.ly >= 0 ? n.hi[1] : n.lo[1]),
                        Real(line.lz >= 0 ? n.hi[2] : n.lo[2])};
    if (line.along(high) < Real(0.01) || line.along(low) > Real(0.99))
        return true;
    if (!bound)
        return false;
    using W = Wide;
    const W cx = (W(n.lo[0]) + W(n.hi[0])) / 2 - W(line.PA.x), cy = (W(n.lo[1]) + W(n.hi[1])) / 2 - W(line.PA.y),
            cz = (W(n.lo[2]) + W(n.hi[2])) / 2 - W(line.PA.z);
    const W half = n.half;
    const W qx = cy * bound->lz - cz * bound->ly, qy = cz * bound->lx - cx * bound->lz,
            qz = cx * bound->ly - cy * bound->lx;
    // The box lies farther from the line than the tolerance, by more than
    // the test's rounding moves its distance: a few units of the last place
    // of the farthest offset, relative to the edge's length. The sum of the
    // offset's coordinates stands in for its length (it is no less). In
    // double precision this bound rounds as finely as the test, so its
    // slack is 2^-30 of the same: the test's rounding and the bound's own
    // (a few tens of units of 2^-53 of the farthest offset and the edge's
    // length, from the centre, the half diagonal, the cross product, the
    // reach and the squares) both stay far below it. An overflow to an
    // infinity, or a product of one with 0, gives no prune or a true one.
    const W farthest = std::fabs(cx) + std::fabs(cy) + std::fabs(cz) + half;
    const W unit = sizeof(Real) == 4 ? W(std::numeric_limits<Real>::epsilon()) : W(0x1p-35);
    const W slack = 32 * unit * (farthest / bound->length + 1);
    // |q| / length - half > length (tolerance + slack), squared.
    const W reach = bound->length * (half + bound->length * (bound->reach + slack));
    return qx * qx + qy * qy + qz * qz > reach * reach;
}

template <class Real>
template <class Consider>
[[gnu::always_inline]] inline int CrowdedEndTree<Real>::open(const Node& n, const EdgeLine<Real>& line,
                                                             const Bound* bound, Consider& consider) const {
    if (outside(n, line, bound))
        return -1;
    if (n.right == kNoIndex) {
        for (std::uint32_t i = n.begin; i < n.end; ++i)
            consider(m_entries[i]);
        return -1;
    }
    return n.childKey[0] <= n.childKey[1] ? 0 : 1;
}

template <class Real>
std::uint32_t CrowdedEndTree<Real>::collect(const EdgeLine<Real>& line, const Bound* bound) {
    const std::uint32_t begin = m_passing.count();
    std::uint32_t stack[2 * 48 + 4];
    std::uint32_t depth = 0;
    stack[depth++] = 0;
    Real t;
    while (depth) {
        DECIMORA_ASSERT(depth <= sizeof stack / sizeof stack[0] - 2);
        const Node& n = m_nodes[stack[--depth]];
        if (outside(n, line, bound))
            continue;
        if (n.right != kNoIndex) {
            stack[depth++] = n.right;
            stack[depth++] = static_cast<std::uint32_t>(&n - m_nodes.data()) + 1;
            continue;
        }
        for (std::uint32_t i = n.begin; i < n.end; ++i) {
            if (!line.passes(m_entries[i].p, &t))
                continue;
            if (m_passing.count() - begin == kKeptEntries || !m_passing.append(i)) {
                m_passing.resize(begin);
                return kTooMany;
            }
        }
    }
    return m_passing.count() - begin;
}

template <class Real>
std::uint32_t CrowdedEndTree<Real>::first(const MeshGeometry<Real>& g, const EdgeLine<Real>& line,
                                          std::uint32_t other) {
    const std::int32_t* dup = ringOf(g);
    std::uint64_t best = kNoStamp;
    std::uint32_t found = kNoIndex;
    Real t;
    auto consider = [&](const Entry& e) {
        // The test first: it reads the entry alone, the plain check the mesh.
        if (e.key >= best || !line.passes(e.p, &t) || g.vertexFans[e.vertex] || inSomeRing(dup, e.vertex))
            return;
        best = e.key;
        found = e.vertex;
    };
    for (std::uint32_t i = m_inTree; i < m_entries.count(); ++i)
        consider(m_entries[i]);
    if (m_inTree == 0)
        return found;
    // Below these the squares in the test may underflow and the distance
    // bound would not hold; the window alone still prunes.
    const Real smallestSquare = sizeof(Real) == 4 ? Real(0x1p-40) : Real(0x1p-400);
    const bool byDistance = line.m >= smallestSquare && line.toleranceSquared >= Real(0x1p-40) &&
                            line.toleranceSquared <= Real(1);
    Bound bound{};
    if (byDistance) {
        bound.lx = line.lx;
        bound.ly = line.ly;
        bound.lz = line.lz;
        bound.length = std::sqrt(bound.lx * bound.lx + bound.ly * bound.ly + bound.lz * bound.lz);
        bound.reach = std::sqrt(Wide(line.toleranceSquared));
    }
    const Bound* const distance = byDistance ? &bound : nullptr;
    // Entries keep their place until the tree is built again, and the
    // least key among those passing is the same whatever order they are
    // tried in (a tree's keys are distinct), so the kept ones answer alone.
    KeptLine* kept = m_lines.find(other);
    if (kept && kept->count == kAskedOnce) {
        kept->begin = m_passing.count();
        kept->count = collect(line, distance);
    }
    if (kept && kept->count != kTooMany) {
        for (std::uint32_t k = kept->begin; k < kept->begin + kept->count; ++k)
            consider(m_entries[m_passing[k]]);
        return found;
    }
    // A walk that finds nothing opens every node its line's region meets,
    // in whatever order: there a stack costs less than the heap. The answer
    // is the same either way (the least key that passes), so the walk is
    // chosen by how the last walks of this tree went.
    if (m_misses >= kDepthFirstAfter) {
        depthFirst(line, distance, consider, best);
        noteWalk(kept, other, found);
        return found;
    }
    // The nodes in the order of their least keys, so that the search opens
    // none whose key is above the answer. A node's children's keys are in
    // the node: a child waits with its key and is read only when taken.
    // The child holding a node's least key comes next anyway, so it is
    // taken at once and only its sibling waits. The keys taken never
    // decrease (a child's is no less than its parent's), so the waiting
    // nodes sit in buckets by the highest bit where their key differs from
    // the last one taken: the lowest bucket holds the least key, and a
    // bucket is sorted out into lower ones only when it is the lowest.
    Waiting* const pool = m_waiting.data();
    std::uint32_t used = 0;
    std::uint32_t head[65];
    std::uint64_t filled = 0;  // buckets 1 to 64, bit i - 1
    std::uint32_t atLast = kNoIndex;  // bucket 0: the key of the last taken, a list too
    std::uint64_t last = m_rootKey;
    auto bucketOf = [&](std::uint64_t key) { return key == last ? 0 : 64 - std::countl_zero(key ^ last); };
    auto place = [&](std::uint32_t w) {
        const int b = bucketOf(pool[w].key);
        if (b == 0) {
            pool[w].link = atLast;
            atLast = w;
            return;
        }
        pool[w].link = filled >> (b - 1) & 1 ? head[b] : kNoIndex;
        head[b] = w;
        filled |= std::uint64_t(1) << (b - 1);
    };
    std::uint32_t next = m_rootKey < best ? 0 : kNoIndex;
    for (;;) {
        if (next == kNoIndex) {
            if (atLast == kNoIndex) {
                if (!filled)
                    break;
                const int b = std::countr_zero(filled) + 1;
                filled &= filled - 1;
                std::uint32_t w = head[b];
                std::uint64_t least = pool[w].key;
                for (std::uint32_t k = pool[w].link; k != kNoIndex; k = pool[k].link)
                    least = std::min(least, pool[k].key);
                last = least;
                while (w != kNoIndex) {
                    const std::uint32_t following = pool[w].link;
                    place(w);
                    w = following;
                }
            }
            if (pool[atLast].key >= best)
                break;
            next = pool[atLast].node;
            atLast = pool[atLast].link;
        }
        const std::uint32_t id = next;
        const Node& n = m_nodes[id];
        next = kNoIndex;
        const int nearSide = open(n, line, distance, consider);
        if (nearSide < 0)
            continue;
        const std::uint64_t nearKey = n.childKey[nearSide], farKey = n.childKey[1 - nearSide];
        if (farKey < best) {
            const std::uint32_t far = nearSide ? id + 1 : n.right;
            prefetchWaitingNode(&m_nodes[far]);
            DECIMORA_ASSERT(used < m_waiting.count());
            pool[used] = Waiting{farKey, far, kNoIndex};
            place(used++);
        }
        if (nearKey < best)
            next = nearSide ? n.right : id + 1;
    }
    noteWalk(kept, other, found);
    return found;
}

template <class Real>
template <class Consider>
void CrowdedEndTree<Real>::depthFirst(const EdgeLine<Real>& line, const Bound* bound, Consider& consider,
                                      const std::uint64_t& best) {
    Waiting stack[2 * 48 + 4];
    std::uint32_t depth = 0;
    if (m_rootKey < best)
        stack[depth++] = Waiting{m_rootKey, 0, kNoIndex};
    while (depth) {
        DECIMORA_ASSERT(depth <= sizeof stack / sizeof stack[0] - 2);
        const Waiting w = stack[--depth];
        if (w.key >= best)
            continue;
        const Node& n = m_nodes[w.node];
        const int nearSide = open(n, line, bound, consider);
        if (nearSide < 0)
            continue;
        // The child of the lower key on top, so that it is opened first.
        const std::uint32_t children[2] = {w.node + 1, n.right};
        if (n.childKey[1 - nearSide] < best)
            stack[depth++] = Waiting{n.childKey[1 - nearSide], children[1 - nearSide], kNoIndex};
        if (n.childKey[nearSide] < best)
            stack[depth++] = Waiting{n.childKey[nearSide], children[nearSide], kNoIndex};
    }
}

template <class Real>
void CrowdedEndTree<Real>::noteWalk(KeptLine* kept, std::uint32_t other, std::uint32_t found) {
    m_misses = found == kNoIndex ? std::min(m_misses + 1, kDepthFirstAfter + 1) : m_misses / 2;
    // Only an edge that found nothing is noted: one that found a vertex is
    // split, and noting every such edge (most of them, round a hub of loose
    // triangles) would cost a table entry each. Memory running short only
    // leaves the edge unkept.
    if (!kept && found == kNoIndex)
        m_lines.insert(other, KeptLine{0, kAskedOnce});
}

template class CrowdedEndTree<float>;
template class CrowdedEndTree<double>;

}  // namespace tjunction
