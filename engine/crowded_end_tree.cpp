// The crowded end's k-d tree: building it, keeping its least keys as keys
// change, and the searches for the first passing candidate.
#include "engine/crowded_end_tree.h"

#include <algorithm>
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
        Node& leaf = m_nodes[id];
        std::uint64_t least = kNoStamp;
        for (std::uint32_t k = leaf.begin; k < leaf.end; ++k)
            least = std::min(least, m_entries[k].key);
        leaf.minKey = least;
        for (std::uint32_t child = id; m_nodes[child].parent != kNoIndex; child = id) {
            id = m_nodes[child].parent;
            Node& n = m_nodes[id];
            n.childKey[n.right == child] = m_nodes[child].minKey;
            const std::uint64_t below = std::min(n.childKey[0], n.childKey[1]);
            if (below == n.minKey)
                break;
            n.minKey = below;
        }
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
    m_entryOf.release();
    m_lines.release();
    m_passing.clear();
    m_inTree = 0;
    // Leaves hold at least kLeafSize / 2 entries, so there are fewer nodes than entries.
    // A search puts each node in its heap once at most.
    if (!m_entryOf.reserve(kept) || (kept && (!m_nodes.reserve(kept + 1) || !m_waiting.reserve(kept + 1))))
        return false;
    if (kept)
        buildNode(0, kept, 0, kNoIndex);
    for (std::uint32_t i = 0; i < kept; ++i)
        m_entryOf.insert(e[i].vertex, i);
    m_inTree = kept;
    return true;
}

template <class Real>
std::uint32_t CrowdedEndTree<Real>::buildNode(std::uint32_t begin, std::uint32_t end, std::uint32_t depth,
                                              std::uint32_t parent) {
    Entry* e = m_entries.data();
    Node n;
    n.lo = n.hi = e[begin].p;
    n.minKey = kNoStamp;
    for (std::uint32_t i = begin; i < end; ++i) {
        const Position& p = e[i].p;
        n.lo = Position{std::min(n.lo.x, p.x), std::min(n.lo.y, p.y), std::min(n.lo.z, p.z)};
        n.hi = Position{std::max(n.hi.x, p.x), std::max(n.hi.y, p.y), std::max(n.hi.z, p.z)};
        n.minKey = std::min(n.minKey, e[i].key);
    }
    {
        using W = Wide;
        const W hx = (W(n.hi.x) - W(n.lo.x)) / 2, hy = (W(n.hi.y) - W(n.lo.y)) / 2,
                hz = (W(n.hi.z) - W(n.lo.z)) / 2;
        const W half = std::sqrt(hx * hx + hy * hy + hz * hz);
        n.half = Real(half);
        if (W(n.half) < half)
            n.half = std::nextafter(n.half, std::numeric_limits<Real>::infinity());
    }
    n.begin = begin;
    n.end = end;
    n.left = n.right = kNoIndex;
    n.childKey[0] = n.childKey[1] = kNoStamp;
    n.parent = parent;
    const std::uint32_t id = m_nodes.count();
    m_nodes.append(n);
    // Coincident entries are split too, so that every leaf stays small.
    if (end - begin <= kLeafSize || depth >= 48) {
        for (std::uint32_t i = begin; i < end; ++i)
            e[i].leaf = id;
        return id;
    }
    const Real ex = n.hi.x - n.lo.x, ey = n.hi.y - n.lo.y, ez = n.hi.z - n.lo.z;
    const int axis = ex >= ey && ex >= ez ? 0 : ey >= ez ? 1 : 2;
    auto key = [axis](const Entry& x) { return axis == 0 ? x.p.x : axis == 1 ? x.p.y : x.p.z; };
    const std::uint32_t mid = begin + (end - begin) / 2;
    std::nth_element(e + begin, e + mid, e + end,
                     [&](const Entry& x, const Entry& y) { return key(x) < key(y); });
    const std::uint32_t left = buildNode(begin, mid, depth + 1, id);
    const std::uint32_t right = buildNode(mid, end, depth + 1, id);
    m_nodes[id].left = left;
    m_nodes[id].right = right;
    m_nodes[id].childKey[0] = m_nodes[left].minKey;
    m_nodes[id].childKey[1] = m_nodes[right].minKey;
    return id;
}

// Inlined into both walks: a call per box costs the pass 5-8 % more instructions.
template <class Real>
[[gnu::always_inline]] inline bool CrowdedEndTree<Real>::outside(const Node& n, const EdgeLine<Real>& line,
                                                                 const Bound* bound) const {
    // The box corners where the position along the edge is lowest and highest.
    const Position low{line.lx >= 0 ? n.lo.x : n.hi.x, line.ly >= 0 ? n.lo.y : n.hi.y,
                       line.lz >= 0 ? n.lo.z : n.hi.z};
    const Position high{line.lx >= 0 ? n.hi.x : n.lo.x, line.ly >= 0 ? n.hi.y : n.lo.y,
                        line.lz >= 0 ? n.hi.z : n.lo.z};
    if (line.along(high) < Real(0.01) || line.along(low) > Real(0.99))
        return true;
    if (!bound)
        return false;
    using W = Wide;
    const W cx = (W(n.lo.x) + W(n.hi.x)) / 2 - W(line.PA.x), cy = (W(n.lo.y) + W(n.hi.y)) / 2 - W(line.PA.y),
            cz = (W(n.lo.z) + W(n.hi.z)) / 2 - W(line.PA.z);
    const W half = n.half;
    const W qx = cy * bound->lz - cz * bound->ly, qy = cz * bound->lx - cx * bound->lz,
            qz = cx * bound->ly - cy * bound->lx;
    // The box lies farther from the line than the tolerance, by more than
    // the test's rounding moves its distance: a few units of the last place
    // of the farthest offset, relative to the edge's length. The sum of the
    // offset's coordinates stands in for its length (it is no less).
    const W farthest = std::fabs(cx) + std::fabs(cy) + std::fabs(cz) + half;
    const W unit = std::numeric_limits<Real>::epsilon();
    const W slack = 32 * unit * (farthest / bound->length + 1);
    // |q| / length - half > length (tolerance + slack), squared.
    const W reach = bound->length * (half + bound->length * (bound->reach + slack));
    return qx * qx + qy * qy + qz * qz > reach * reach;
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
        if (n.left != kNoIndex) {
            stack[depth++] = n.right;
            stack[depth++] = n.left;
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
    // The nodes in the order of their least keys, so that the search opens
    // none whose key is above the answer. A node's children's keys are in
    // the node: a child waits in the heap with its key and is read only
    // when taken. The child holding a node's least key comes next anyway,
    // so it is taken at once and only its sibling waits.
    auto later = [](const Waiting& x, const Waiting& y) { return x.key > y.key; };
    Array<Waiting>& heap = m_waiting;
    heap.clear();
    std::uint32_t next = m_nodes[0].minKey < best ? 0 : kNoIndex;
    for (;;) {
        if (next == kNoIndex) {
            if (heap.isEmpty() || heap[0].key >= best)
                break;
            next = heap[0].node;
            std::pop_heap(heap.begin(), heap.end(), later);
            heap.removeLast();
        }
        const Node& n = m_nodes[next];
        next = kNoIndex;
        if (outside(n, line, distance))
            continue;
        if (n.left == kNoIndex) {
            for (std::uint32_t i = n.begin; i < n.end; ++i)
                consider(m_entries[i]);
            continue;
        }
        const int nearSide = n.childKey[0] <= n.childKey[1] ? 0 : 1;
        const std::uint64_t nearKey = n.childKey[nearSide], farKey = n.childKey[1 - nearSide];
        if (farKey < best) {
            const std::uint32_t far = nearSide ? n.left : n.right;
            prefetchWaitingNode(&m_nodes[far]);
            heap.append(Waiting{farKey, far});
            std::push_heap(heap.begin(), heap.end(), later);
        }
        if (nearKey < best)
            next = nearSide ? n.right : n.left;
    }
    // Only an edge that found nothing is noted: one that found a vertex is
    // split, and noting every such edge (most of them, round a hub of loose
    // triangles) would cost a table entry each. Memory running short only
    // leaves the edge unkept.
    if (!kept && found == kNoIndex)
        m_lines.insert(other, KeptLine{0, kAskedOnce});
    return found;
}

template class CrowdedEndTree<float>;
template class CrowdedEndTree<double>;

}  // namespace tjunction
