// T-junction elimination and the engine operation that runs it on every mesh.
//
// Candidates come from the open boundaries next to the edge's two ends (the
// vertex after the far end, the one before the near end, the other open fans
// of both ends and, on a prepared mesh, the copies in their duplicate
// rings), so no spatial search is needed. Every split reserves what it will
// need before the face goes, so a failed growth leaves the mesh as it was.
#include "engine/t_junctions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "engine/build/duplicate_ring_index.h"
#include "engine/corner_collapse.h"
#include "engine/mesh_engine.h"
#include "engine/vertex_weld.h"
#include "model/fan_index.h"
#include "model/mesh_tags.h"
#include "runtime/progress_record.h"

namespace {

constexpr const char* kFacesStage = "Processing mesh faces";
constexpr const char* kDoneFormat = "%s: %u of %u done";
constexpr Tag kFacesCode = makeTag("TJPF");
// Splits allowed per starting face slot (see eliminateTJunctions).
constexpr std::uint32_t kSplitsPerFace = 4;

const std::int32_t* ringOf(const MeshGeometryBase& g) {
    return g.duplicates.as<std::int32_t>();
}

bool inSomeRing(const std::int32_t* dup, std::uint32_t v) {
    return dup && dup[v] >= 0;
}

// Calls visit on every member of v's ring after v, in ring order, until it
// returns true; a broken ring ends the walk.
template <class Visit>
bool anyOtherMember(const MeshGeometryBase& g, std::uint32_t v, Visit&& visit) {
    const std::int32_t* dup = ringOf(g);
    if (!inSomeRing(dup, v))
        return false;
    std::uint32_t x = static_cast<std::uint32_t>(dup[v]);
    for (std::uint32_t steps = 0; x != v && x < g.vertexCount && steps < g.vertexCount; ++steps) {
        if (visit(x))
            return true;
        if (dup[x] < 0)
            break;
        x = static_cast<std::uint32_t>(dup[x]);
    }
    return false;
}

bool sameRing(const MeshGeometryBase& g, std::uint32_t v, std::uint32_t w) {
    return v == w || anyOtherMember(g, v, [w](std::uint32_t x) { return x == w; });
}

// Backward around vertex(c) (to the previous corner across the twin) from
// prev(c) to the corner whose edge arrives at vertex(c) over a border.
std::uint32_t arrivingBorder(const MeshGeometryBase& g, std::uint32_t c) {
    std::uint32_t e = prevCorner(c);
    for (std::uint32_t steps = 0; g.twinOf(e) != kNoIndex; ++steps) {
        e = prevCorner(g.twinOf(e));
        if (e == prevCorner(c) || steps > g.faceSlotCount)
            return kNoIndex;
    }
    return e;
}

// Forward around vertex(c) (to the next corner across the twin) from c to
// the corner whose own edge is a border.
std::uint32_t leavingBorder(const MeshGeometryBase& g, std::uint32_t c) {
    std::uint32_t d = c;
    for (std::uint32_t steps = 0; g.twinOf(d) != kNoIndex; ++steps) {
        d = nextCorner(g.twinOf(d));
        if (d == c || steps > g.faceSlotCount)
            return kNoIndex;
    }
    return d;
}

Vec3f normalised(const Vec3f& a, const Vec3f& b, float t) {
    const Vec3f s{t * b.x + (1 - t) * a.x, t * b.y + (1 - t) * a.y, t * b.z + (1 - t) * a.z};
    const float length = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
    // Opposite ends cancel: the nearer end's normal stands in.
    if (!(length > 0.0f) || !std::isfinite(length))
        return t < 0.5f ? a : b;
    return Vec3f{s.x / length, s.y / length, s.z / length};
}

Vec2f between(const Vec2f& a, const Vec2f& b, float t) {
    return Vec2f{(1 - t) * a.x + t * b.x, (1 - t) * a.y + t * b.y};
}

// The raw indices of a face's corners A, B, C in one table, and the new
// value's index once it is appended.
struct RawCorners {
    std::uint32_t a = kNoIndex, b = kNoIndex, c = kNoIndex, n = kNoIndex;
    bool interpolates() const { return a != kNoIndex && b != kNoIndex; }
};

template <class Table>
RawCorners rememberRaw(const Table* table, std::uint32_t a) {
    RawCorners r;
    if (!table)
        return r;
    r.a = table->valueIndex(cornerSlot(a));
    r.b = table->valueIndex(cornerSlot(nextCorner(a)));
    r.c = table->valueIndex(cornerSlot(prevCorner(a)));
    return r;
}

template <class Table>
bool roomForValue(Table* table, const RawCorners& r) {
    return !table || !r.interpolates() || makeRoom(table->values, table->values.count() + 1);
}

// F1 = (A, x, C) and F2 = (x, B, C) take their entries from the remembered
// ones, whatever the rotation of the face they replace.
template <class Table>
void writeRaw(Table* table, const RawCorners& r, std::uint32_t f1, std::uint32_t f2) {
    if (!table)
        return;
    std::uint32_t* index = table->index.template as<std::uint32_t>();
    if (!index)
        return;
    index[3 * f1] = r.a;
    index[3 * f1 + 1] = r.n;
    index[3 * f1 + 2] = r.c;
    index[3 * f2] = r.n;
    index[3 * f2 + 1] = r.b;
    index[3 * f2 + 2] = r.c;
}

void reclassifyRing(MeshGeometryBase& g, std::uint32_t v, bool preventUVFoldovers) {
    g.classifyVertexSeams(v, preventUVFoldovers);
    anyOtherMember(g, v, [&](std::uint32_t x) {
        g.classifyVertexSeams(x, preventUVFoldovers);
        return false;
    });
}

// The line of one open edge A -> B and the test of a candidate vertex X
// against it: X lies in the middle 98 % of the edge, no farther from its line
// than the tolerance allows.
template <class Real>
struct EdgeLine {
    using Position = typename MeshGeometry<Real>::Position;
    Position PA;
    Real lx, ly, lz, m, toleranceSquared;

    Real along(const Position& PX) const {
        const Real dx = PX.x - PA.x, dy = PX.y - PA.y, dz = PX.z - PA.z;
        return (dx * lx + dy * ly + dz * lz) / m;
    }
    bool passes(const Position& PX, Real* t) const {
        const Real dx = PX.x - PA.x, dy = PX.y - PA.y, dz = PX.z - PA.z;
        const Real a = along(PX);
        *t = a;
        if (!(a >= Real(0.01) && a <= Real(0.99)))
            return false;
        const Real cx = dy * lz - dz * ly, cy = dz * lx - dx * lz, cz = dx * ly - dy * lx;
        return (cx * cx + cy * cy + cz * cz) / m / m <= toleranceSquared;
    }
};

// Where a listed corner stands in its vertex's list, as a number that sorts
// as the list does: the first slot 0, the nodes found when the vertex's list
// was first walked kWalkedStamps plus their place, and a node pushed at the
// head later a stamp below every other (the pushes count down from
// kWalkedStamps). A relisted node keeps its stamp; a head moving into the
// first slot takes 0.
constexpr std::uint64_t kWalkedStamps = std::uint64_t(1) << 40;
constexpr std::uint64_t kNoStamp = ~std::uint64_t(0);

// Sets of stamps, each under a 64-bit group, with the least stamp of a group
// at hand: per group its count and least stamp in a hash table, and the
// stamps of groups that hold more than one in a treap over (group, stamp) in
// one table. Most groups hold one stamp (a plain vertex is reached from few
// fans), so they cost no walk down the treap, whose nodes are scattered over
// memory once it holds millions; nor does asking for a group's least.
class StampSets {
public:
    // False when memory runs out.
    bool insert(std::uint64_t group, std::uint64_t stamp) {
        Least* l = m_least.find(group);
        if (!l)
            return m_least.insert(group, Least{stamp, 1});
        if (l->count == 0) {
            *l = Least{stamp, 1};
            return true;
        }
        // The group's first stamp joins the treap with the second.
        if ((l->count == 1 && !treapInsert(group, l->least)) || !treapInsert(group, stamp))
            return false;
        l->least = std::min(l->least, stamp);
        ++l->count;
        return true;
    }
    void erase(std::uint64_t group, std::uint64_t stamp) {
        Least* l = m_least.find(group);
        if (!l)
            return;
        if (l->count <= 1) {
            if (l->least == stamp || l->count == 0)
                m_least.erase(group);
            return;
        }
        if (!treapErase(group, stamp))
            return;
        if (--l->count == 1) {
            // The one left goes back to the table alone.
            const std::uint64_t left = l->least == stamp ? walkLeast(group) : l->least;
            treapErase(group, left);
            l->least = left;
        } else if (l->least == stamp) {
            l->least = walkLeast(group);
        }
    }
    struct Pair {
        std::uint64_t group, stamp;
    };
    // Adds pairs sorted by (group, stamp), every one after all pairs held, in
    // one pass; false when memory runs out.
    bool appendSorted(const Pair* pairs, std::uint32_t n) {
        if (!m_nodes.reserve(m_nodes.count() + n))
            return false;
        m_spine.clear();
        std::uint32_t root = kNoIndex;
        for (std::uint32_t i = 0, run = 0; i < n; i += run) {
            for (run = 1; i + run < n && pairs[i + run].group == pairs[i].group;)
                ++run;
            if (!m_least.insert(pairs[i].group, Least{pairs[i].stamp, run}))
                return false;
            if (run == 1)
                continue;
            for (std::uint32_t k = i; k < i + run; ++k) {
                const std::uint32_t id = m_nodes.count();
                m_nodes.append(Node{pairs[k].group, pairs[k].stamp, nextPriority(), kNoIndex, kNoIndex});
                std::uint32_t below = kNoIndex;
                while (!m_spine.isEmpty() && m_nodes[m_spine.last()].priority < m_nodes[id].priority) {
                    below = m_spine.last();
                    m_spine.removeLast();
                }
                m_nodes[id].left = below;
                if (m_spine.isEmpty())
                    root = id;
                else
                    m_nodes[m_spine.last()].right = id;
                if (!m_spine.append(id))
                    return false;
            }
        }
        m_root = merge(m_root, root);
        return true;
    }
    // kNoStamp for an empty group.
    std::uint64_t least(std::uint64_t group) const {
        const Least* l = m_least.find(group);
        return l ? l->least : kNoStamp;
    }

private:
    struct Node {
        std::uint64_t group, stamp;
        std::uint32_t priority, left, right;
    };
    struct Least {
        std::uint64_t least;
        std::uint32_t count;
    };
    bool treapInsert(std::uint64_t group, std::uint64_t stamp) {
        std::uint32_t n;
        if (!m_free.isEmpty()) {
            n = m_free[m_free.count() - 1];
            m_free.resize(m_free.count() - 1);
        } else {
            if (!m_nodes.append(Node{}))
                return false;
            n = m_nodes.count() - 1;
        }
        m_nodes[n] = Node{group, stamp, nextPriority(), kNoIndex, kNoIndex};
        std::uint32_t below, above;
        split(m_root, group, stamp, below, above);
        m_root = merge(merge(below, n), above);
        return true;
    }
    bool treapErase(std::uint64_t group, std::uint64_t stamp) {
        std::uint32_t* at = &m_root;
        while (*at != kNoIndex) {
            Node& n = m_nodes[*at];
            if (n.group == group && n.stamp == stamp) {
                const std::uint32_t gone = *at;
                *at = merge(n.left, n.right);
                m_free.append(gone);
                return true;
            }
            at = before(group, stamp, n) ? &n.left : &n.right;
        }
        return false;
    }
    // The least stamp of a group in the treap.
    std::uint64_t walkLeast(std::uint64_t group) const {
        std::uint64_t found = kNoStamp;
        for (std::uint32_t t = m_root; t != kNoIndex;) {
            const Node& n = m_nodes[t];
            if (n.group < group) {
                t = n.right;
            } else if (n.group > group) {
                t = n.left;
            } else {
                found = n.stamp;
                t = n.left;
            }
        }
        return found;
    }
    std::uint32_t nextPriority() {
        m_seed ^= m_seed << 13;
        m_seed ^= m_seed >> 17;
        m_seed ^= m_seed << 5;
        return m_seed;
    }
    static bool before(std::uint64_t group, std::uint64_t stamp, const Node& n) {
        return group < n.group || (group == n.group && stamp < n.stamp);
    }
    // Nodes of t before (group, stamp) go to below, the others to above.
    void split(std::uint32_t t, std::uint64_t group, std::uint64_t stamp, std::uint32_t& below,
               std::uint32_t& above) {
        if (t == kNoIndex) {
            below = above = kNoIndex;
            return;
        }
        Node& n = m_nodes[t];
        if (before(group, stamp, n)) {
            split(n.left, group, stamp, below, n.left);
            above = t;
        } else {
            split(n.right, group, stamp, n.right, above);
            below = t;
        }
    }
    std::uint32_t merge(std::uint32_t a, std::uint32_t b) {
        if (a == kNoIndex)
            return b;
        if (b == kNoIndex)
            return a;
        if (m_nodes[a].priority > m_nodes[b].priority) {
            const std::uint32_t right = merge(m_nodes[a].right, b);
            m_nodes[a].right = right;
            return a;
        }
        const std::uint32_t left = merge(a, m_nodes[b].left);
        m_nodes[b].left = left;
        return b;
    }

    Array<Node> m_nodes;
    Array<std::uint32_t> m_free;
    Array<std::uint32_t> m_spine;
    FanIndexTable<Least> m_least;
    std::uint32_t m_root = kNoIndex;
    std::uint32_t m_seed = 0x9e3779b9u;
};

// A vertex with many fans is an end of many open edges, and each of them
// would try every other open fan of it. Its candidates (the far vertex of
// each listed fan in one role, keyed by the least stamp of the fans that lead
// there) go into a k-d tree whose nodes know the least key below them, so
// that the first passing fan in list order is found without trying the
// others. Keys change in place as splits change the fans; a vertex new to
// the tree waits in a short list that is searched as it is, until the tree
// is built again with it.
//
// The pass asks about the same edge again and again (a face is tried anew
// after each split, and most of its edges find nothing each time), and the
// boxes that the edge's line crosses are the same each time. So an edge
// that found nothing and is asked about again keeps the entries that pass
// its test, when they are few, and later searches of it try those alone:
// keys and plainness are read at each search, and entries keep their place
// until the tree is built again, which forgets the kept edges.
//
// Pruning is exact: the computed position along the edge is monotone in each
// coordinate (every rounded step is), so a box whose extreme corners fall
// outside the window holds no passing vertex; the distance from the line is
// bounded with the rounding of the test allowed for, and only where no
// intermediate can underflow.
template <class Real>
class CrowdedEndTree {
public:
    DECIMORA_POOLED(CrowdedEndTree)
    using Position = typename MeshGeometry<Real>::Position;
    // The distance bound's arithmetic: wider than the test's, so that its
    // own rounding stays far below the slack allowed for the test's.
    using Wide = std::conditional_t<sizeof(Real) == 4, double, long double>;

    // X's key (kNoStamp: no fan leads to X now, or X is not plain); a vertex
    // new to the tree waits, and with mayRebuild a long wait rebuilds the
    // tree. False when memory runs out.
    bool setKey(const MeshGeometry<Real>& g, std::uint32_t X, std::uint64_t key, bool mayRebuild = true);
    // Builds the tree over every vertex with a key; false when memory runs out.
    bool rebuild();
    // The vertex of the least key that is plain (one fan, no ring) and
    // passes the line's test; kNoIndex when none. The search skips the fan
    // listed at the edge's own corner: that fan's candidate, as a near end,
    // is the vertex before A that was tried just before, and as a far end it
    // cannot be listed there, so the tree needs no skip of its own. other is
    // the edge's end that is not the tree's vertex: with the tree's role it
    // names the line.
    std::uint32_t first(const MeshGeometry<Real>& g, const EdgeLine<Real>& line, std::uint32_t other);

private:
    struct Entry {
        Position p;
        std::uint32_t vertex, leaf;
        std::uint64_t key;
    };
    struct Node {
        Position lo, hi;
        // Half the box's diagonal, rounded up.
        Real half;
        std::uint64_t minKey;
        std::uint32_t begin, end, left, right, parent;
    };
    // What the distance bound needs of the line, once per search.
    struct Bound {
        Wide lx, ly, lz, length, reach;
    };
    // What a tree keeps of an edge that found nothing: the entries passing
    // the line's test, m_passing[begin, begin + count), once asked again.
    struct KeptLine {
        std::uint32_t begin, count;
    };
    static constexpr std::uint32_t kLeafSize = 8;
    // An edge with more passing entries than this is searched each time.
    static constexpr std::uint32_t kKeptEntries = 16;
    static constexpr std::uint32_t kAskedOnce = kNoIndex;
    static constexpr std::uint32_t kTooMany = kNoIndex - 1;

    std::uint32_t buildNode(std::uint32_t begin, std::uint32_t end, std::uint32_t depth,
                            std::uint32_t parent);
    bool outside(const Node& n, const EdgeLine<Real>& line, const Bound* bound) const;
    // The entries in the tree that pass the line's test go to m_passing, the
    // number of them returned; stops at kTooMany past kKeptEntries.
    std::uint32_t collect(const EdgeLine<Real>& line, const Bound* bound);

    // Entries [0, m_inTree) are in the tree, the rest wait.
    Array<Entry> m_entries;
    std::uint32_t m_inTree = 0;
    // Entries whose key is kNoStamp.
    std::uint32_t m_dead = 0;
    Array<Node> m_nodes;
    // vertex -> its entry
    FanIndexTable<std::uint32_t> m_entryOf;
    // other end -> what is kept of its edge
    FanIndexTable<KeptLine> m_lines;
    Array<std::uint32_t> m_passing;
};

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
        for (id = leaf.parent; id != kNoIndex; id = m_nodes[id].parent) {
            Node& n = m_nodes[id];
            const std::uint64_t below = std::min(m_nodes[n.left].minKey, m_nodes[n.right].minKey);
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
    if (!m_entryOf.reserve(kept) || (kept && !m_nodes.reserve(kept + 1)))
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
    std::uint32_t stack[2 * 48 + 4];
    std::uint32_t depth = 0;
    stack[depth++] = 0;
    while (depth) {
        DECIMORA_ASSERT(depth <= sizeof stack / sizeof stack[0] - 2);
        const Node& n = m_nodes[stack[--depth]];
        if (n.minKey >= best || outside(n, line, distance))
            continue;
        if (n.left == kNoIndex) {
            for (std::uint32_t i = n.begin; i < n.end; ++i)
                consider(m_entries[i]);
            continue;
        }
        // The child with the lower key is taken first.
        const Node& l = m_nodes[n.left];
        const Node& r = m_nodes[n.right];
        if (l.minKey <= r.minKey) {
            stack[depth++] = n.right;
            stack[depth++] = n.left;
        } else {
            stack[depth++] = n.left;
            stack[depth++] = n.right;
        }
    }
    // Only an edge that found nothing is noted: one that found a vertex is
    // split, and noting every such edge (most of them, round a hub of loose
    // triangles) would cost a table entry each. Memory running short only
    // leaves the edge unkept.
    if (!kept && found == kNoIndex)
        m_lines.insert(other, KeptLine{0, kAskedOnce});
    return found;
}

// The trees of the crowded ends met in one pass. A vertex gets one once it
// has minFans fans and has been scanned minFans / 4 times in the same role
// (a tree costs a few scans to build). From then on the pass follows the
// vertex's list through the building operations' reports (each listed
// corner with its stamp and its candidate in each role) and, after each
// split, tries again the candidates that the split may have changed: those
// of the corners it listed and of the listed corners whose fans it changed
// (a twin changed along the way from the listed corner back to its open
// border), and the keys of the split's vertices, whose fans or rings decide
// whether they are plain. Where the reports do not fit the list as followed
// (a corner listed twice), the trees of the vertices involved are dropped and
// their fans are tried one by one.
template <class Real>
class CrowdedEnds final : public FanListWatch {
public:
    CrowdedEnds(MeshGeometry<Real>& g, std::uint32_t minFans) : m_g(g), m_minFans(minFans) {}
    CrowdedEnds(const CrowdedEnds&) = delete;
    CrowdedEnds& operator=(const CrowdedEnds&) = delete;
    ~CrowdedEnds() {
        stop();
        dropAll();
    }
    // Ends the following of the lists (before the faces are compacted).
    void stop() {
        if (m_g.fanWatch == this)
            m_g.fanWatch = nullptr;
    }

    // The tree of v's fans in a role, or null when v is left to the scan.
    CrowdedEndTree<Real>* treeFor(std::uint32_t v, int role);
    // A split is about to change v's fans or ring.
    void touched(std::uint32_t v) {
        if (!m_tracked.isEmpty() && !m_touched.append(v))
            fail();
    }
    // The split is done: the candidates it may have changed are tried again.
    void settle();

    void listed(std::uint32_t v, std::uint32_t c, bool head) override;
    void unlisted(std::uint32_t v, std::uint32_t c) override;
    void relisted(std::uint32_t v, std::uint32_t from, std::uint32_t to) override;
    void twinChanged(std::uint32_t c) override {
        if (!m_twinChanged.append(c))
            fail();
    }

private:
    struct Listing {
        std::uint64_t stamp = kNoStamp;
        std::uint32_t vertex = kNoIndex;
        std::uint32_t candidate[2] = {kNoIndex, kNoIndex};
    };
    struct Tracked {
        std::uint32_t first = kNoIndex;
        std::uint32_t tree[2] = {kNoIndex, kNoIndex};
    };
    struct Watch {
        std::uint32_t tree, next;
    };
    struct Fix {
        std::uint32_t tree, vertex;
    };

    Tracked* trackedOf(std::uint32_t v) {
        if (v >= m_trackedOf.count() || m_trackedOf[v] == kNoIndex)
            return nullptr;
        return &m_tracked[m_trackedOf[v]];
    }
    static std::uint64_t group(std::uint32_t tree, std::uint32_t X) {
        return (std::uint64_t(tree) << 32) | X;
    }
    // The candidate of listed corner c of a tracked vertex in a role, as the scan computes it;
    // kNoIndex when it has none that could pass.
    std::uint32_t candidateOf(std::uint32_t c, int role) const {
        const MeshGeometry<Real>& g = m_g;
        if (g.twinOf(c) != kNoIndex)
            return kNoIndex;
        std::uint32_t X;
        if (role == 1) {
            X = g.vertexOf(nextCorner(c));
        } else {
            const std::uint32_t h = arrivingBorder(g, c);
            X = h == kNoIndex ? kNoIndex : g.vertexOf(h);
        }
        if (X == kNoIndex || X >= g.vertexCount)
            return kNoIndex;
        // With the ends finite, a vertex with a coordinate that is not never
        // passes: its position along the edge is not a number or infinite.
        const auto& p = g.positions[X];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            return kNoIndex;
        return X;
    }
    bool plain(std::uint32_t X) const { return !m_g.vertexFans[X] && !inSomeRing(ringOf(m_g), X); }
    bool track(std::uint32_t v);
    bool buildTree(std::uint32_t v, int role);
    // Listing l (of corner c) leads to X in the tree's role: the tree's group
    // of X gains or loses l's stamp.
    bool join(std::uint32_t tree, std::uint32_t X, std::uint64_t stamp);
    // Puts tree at the head of X's watches.
    bool watch(std::uint32_t tree, std::uint32_t X);
    void leave(std::uint32_t tree, std::uint32_t X, std::uint64_t stamp);
    void dropCandidates(const Listing& l);
    // The keys of the groups that changed; false when memory runs out.
    bool applyFixes(bool mayRebuild);
    // v's list no longer fits what was followed (a corner listed twice, a
    // second first slot): its trees go and the scan answers for it.
    void untrack(std::uint32_t v);
    // Corner c, listed at v, is already listed: the walks alone know which
    // entry comes first, or a vertex's reports were missed. Every vertex
    // whose list holds c as followed is left to the scan.
    void listedAgain(std::uint32_t v, std::uint32_t c);
    void dirty(std::uint32_t c) {
        if (!m_dirty.append(c))
            fail();
    }
    // Memory ran out: no trees from now on (what they hold goes with the
    // pass).
    void fail() {
        m_failed = true;
        stop();
    }
    void dropAll() {
        for (CrowdedEndTree<Real>* tree : m_trees)
            delete tree;
        m_trees.release();
        m_tracked.release();
        m_trackedOf.release();
        m_listings.release();
        m_dirty.release();
        m_twinChanged.release();
        m_touched.release();
        m_fixes.release();
        m_pairs.release();
    }

    MeshGeometry<Real>& m_g;
    std::uint32_t m_minFans;
    bool m_failed = false;
    std::uint64_t m_nextPush = kWalkedStamps;
    // Per vertex and role the scans since it became crowded.
    Array<std::uint32_t> m_scans;
    Array<std::uint32_t> m_trackedOf;
    Array<Tracked> m_tracked;
    Array<CrowdedEndTree<Real>*> m_trees;
    // corner -> its listing at a tracked vertex
    FanIndexTable<Listing> m_listings;
    StampSets m_stamps;
    // Per vertex the trees that have or had it as a candidate, newest first.
    Array<std::uint32_t> m_watchHead;
    Array<Watch> m_watches;
    Array<std::uint32_t> m_dirty, m_twinChanged, m_touched;
    Array<Fix> m_fixes;
    Array<StampSets::Pair> m_pairs;
};

template <class Real>
CrowdedEndTree<Real>* CrowdedEnds<Real>::treeFor(std::uint32_t v, int role) {
    if (m_failed)
        return nullptr;
    if (const Tracked* t = trackedOf(v); t && t->tree[role] != kNoIndex)
        return m_trees[t->tree[role]];
    const MeshGeometry<Real>& g = m_g;
    std::uint32_t fans = 1;
    for (const FanNode* node = g.vertexFans[v]; node && fans < m_minFans; node = node->next)
        ++fans;
    if (fans < m_minFans)
        return nullptr;
    const std::uint32_t slot = 2 * v + static_cast<std::uint32_t>(role);
    if (slot >= m_scans.count() && !m_scans.resize(2 * g.vertexCount, 0))
        return nullptr;
    if (m_scans[slot] == kNoIndex)
        return nullptr;
    if (m_scans[slot] < m_minFans / 4) {
        ++m_scans[slot];
        return nullptr;
    }
    m_scans[slot] = 0;
    if (!trackedOf(v) && !track(v))
        return nullptr;
    if (!buildTree(v, role)) {
        fail();
        return nullptr;
    }
    return m_trees[trackedOf(v)->tree[role]];
}

template <class Real>
bool CrowdedEnds<Real>::track(std::uint32_t v) {
    const MeshGeometry<Real>& g = m_g;
    if (v >= m_trackedOf.count() && !m_trackedOf.resize(g.vertexCount, kNoIndex))
        return false;
    if (!m_tracked.append(Tracked{}))
        return false;
    if (m_tracked.count() == 1)
        m_g.fanWatch = this;
    m_trackedOf[v] = m_tracked.count() - 1;
    m_tracked[m_trackedOf[v]].first = g.vertexCorner[v];
    std::uint64_t stamp = 0;
    std::uint32_t again = kNoIndex;
    auto add = [&](std::uint32_t c) {
        if (m_listings.find(c)) {
            again = c;
            return false;
        }
        Listing l;
        l.stamp = stamp;
        l.vertex = v;
        if (!m_listings.insert(c, l)) {
            fail();
            return false;
        }
        return true;
    };
    bool added = g.vertexCorner[v] == kNoIndex || add(g.vertexCorner[v]);
    stamp = kWalkedStamps;
    for (const FanNode* node = g.vertexFans[v]; node && added; node = node->next) {
        ++stamp;
        added = add(node->corner);
    }
    if (again != kNoIndex)
        listedAgain(v, again);
    return added;
}

template <class Real>
bool CrowdedEnds<Real>::buildTree(std::uint32_t v, int role) {
    const MeshGeometry<Real>& g = m_g;
    CrowdedEndTree<Real>* tree = new CrowdedEndTree<Real>;
    if (!tree || !m_trees.append(tree)) {
        delete tree;
        return false;
    }
    const std::uint32_t id = m_trees.count() - 1;
    m_tracked[m_trackedOf[v]].tree[role] = id;
    // The tree's groups are the last ones: they join the sets in one pass.
    Array<StampSets::Pair>& pairs = m_pairs;
    pairs.clear();
    auto add = [&](std::uint32_t c) {
        Listing* l = m_listings.find(c);
        if (!l || l->vertex != v)
            return false;
        const std::uint32_t X = candidateOf(c, role);
        l->candidate[role] = X;
        return X == kNoIndex || pairs.append(StampSets::Pair{group(id, X), l->stamp});
    };
    if (g.vertexCorner[v] != kNoIndex && !add(g.vertexCorner[v]))
        return false;
    for (const FanNode* node = g.vertexFans[v]; node; node = node->next)
        if (!add(node->corner))
            return false;
    std::sort(pairs.begin(), pairs.end(), [](const StampSets::Pair& a, const StampSets::Pair& b) {
        return a.group != b.group ? a.group < b.group : a.stamp < b.stamp;
    });
    if (!m_stamps.appendSorted(pairs.data(), pairs.count()))
        return false;
    for (std::uint32_t i = 0; i < pairs.count(); ++i) {
        if (i && pairs[i].group == pairs[i - 1].group)
            continue;
        const std::uint32_t X = static_cast<std::uint32_t>(pairs[i].group);
        if (!watch(id, X) || !tree->setKey(g, X, plain(X) ? pairs[i].stamp : kNoStamp, false))
            return false;
    }
    return tree->rebuild();
}

template <class Real>
bool CrowdedEnds<Real>::watch(std::uint32_t tree, std::uint32_t X) {
    if (X >= m_watchHead.count() && !m_watchHead.resize(m_g.vertexCount, kNoIndex))
        return false;
    if (!m_watches.append(Watch{tree, m_watchHead[X]}))
        return false;
    m_watchHead[X] = m_watches.count() - 1;
    return true;
}

template <class Real>
bool CrowdedEnds<Real>::join(std::uint32_t tree, std::uint32_t X, std::uint64_t stamp) {
    const std::uint64_t gr = group(tree, X);
    const bool fresh = m_stamps.least(gr) == kNoStamp;
    if (!m_stamps.insert(gr, stamp))
        return false;
    if (fresh && !watch(tree, X))
        return false;
    return m_fixes.append(Fix{tree, X});
}

template <class Real>
void CrowdedEnds<Real>::leave(std::uint32_t tree, std::uint32_t X, std::uint64_t stamp) {
    m_stamps.erase(group(tree, X), stamp);
    if (!m_fixes.append(Fix{tree, X}))
        fail();
}

template <class Real>
void CrowdedEnds<Real>::dropCandidates(const Listing& l) {
    const Tracked* t = trackedOf(l.vertex);
    for (int role = 0; role < 2 && t; ++role) {
        if (t->tree[role] != kNoIndex && l.candidate[role] != kNoIndex)
            leave(t->tree[role], l.candidate[role], l.stamp);
    }
}

template <class Real>
void CrowdedEnds<Real>::listed(std::uint32_t v, std::uint32_t c, bool head) {
    Tracked* t = trackedOf(v);
    if (!t)
        return;
    if (!head) {
        if (t->first == c)
            return;
        if (t->first != kNoIndex)
            return untrack(v);
        t->first = c;
    }
    if (m_listings.find(c))
        return listedAgain(v, c);
    Listing l;
    l.stamp = head ? --m_nextPush : 0;
    l.vertex = v;
    if (!m_listings.insert(c, l))
        return fail();
    dirty(c);
}

template <class Real>
void CrowdedEnds<Real>::unlisted(std::uint32_t v, std::uint32_t c) {
    Tracked* t = trackedOf(v);
    if (!t)
        return;
    const Listing* l = m_listings.find(c);
    if (!l || l->vertex != v)
        return untrack(v);
    dropCandidates(*l);
    if (m_failed)
        return;
    if (t->first == c)
        t->first = kNoIndex;
    m_listings.erase(c);
}

template <class Real>
void CrowdedEnds<Real>::relisted(std::uint32_t v, std::uint32_t from, std::uint32_t to) {
    if (!trackedOf(v))
        return;
    if (from == to)
        return dirty(to);
    const Listing* l = m_listings.find(from);
    if (!l || l->vertex != v || l->stamp == 0 || m_listings.find(to))
        return untrack(v);
    const std::uint64_t stamp = l->stamp;
    dropCandidates(*l);
    if (m_failed)
        return;
    m_listings.erase(from);
    Listing moved;
    moved.stamp = stamp;
    moved.vertex = v;
    if (!m_listings.insert(to, moved))
        return fail();
    dirty(to);
}

template <class Real>
void CrowdedEnds<Real>::settle() {
    const MeshGeometry<Real>& g = m_g;
    auto live = [&](std::uint32_t c) {
        return c != kNoIndex && faceOfCorner(c) < g.faceSlotCount && !g.isFreeFace(faceOfCorner(c));
    };
    // A changed twin changes the candidate of its own corner when that is
    // listed, and the near-end candidate of every listed corner whose walk
    // back to the open border passes it: those are met going forward from it.
    for (const std::uint32_t k : m_twinChanged) {
        if (m_failed)
            return;
        if (!live(k))
            continue;
        if (const Listing* l = m_listings.find(k); l && l->vertex == g.vertexOf(k))
            dirty(k);
        const std::uint32_t v = g.vertexOf(nextCorner(k));
        const Tracked* t = v < g.vertexCount ? trackedOf(v) : nullptr;
        if (!t || t->tree[0] == kNoIndex)
            continue;
        std::uint32_t e = k;
        for (std::uint32_t steps = 0; steps <= g.faceSlotCount; ++steps) {
            const std::uint32_t c = nextCorner(e);
            if (const Listing* l = m_listings.find(c); l && l->vertex == v)
                dirty(c);
            e = g.twinOf(c);
            if (e == kNoIndex || e == k)
                break;
        }
    }
    m_twinChanged.clear();
    for (const std::uint32_t c : m_dirty) {
        if (m_failed)
            return;
        const Listing* found = m_listings.find(c);
        if (!found || !live(c))
            continue;
        const Listing l = *found;
        const Tracked* t = trackedOf(l.vertex);
        for (int role = 0; role < 2 && t; ++role) {
            if (t->tree[role] == kNoIndex)
                continue;
            const std::uint32_t X = candidateOf(c, role);
            if (X == l.candidate[role])
                continue;
            if (l.candidate[role] != kNoIndex)
                leave(t->tree[role], l.candidate[role], l.stamp);
            if (X != kNoIndex && !join(t->tree[role], X, l.stamp))
                return fail();
            m_listings.find(c)->candidate[role] = X;
        }
    }
    m_dirty.clear();
    // The split's vertices may have become plain or stopped being so.
    for (const std::uint32_t X : m_touched) {
        if (m_failed)
            return;
        if (X >= m_watchHead.count())
            continue;
        for (std::uint32_t w = m_watchHead[X]; w != kNoIndex; w = m_watches[w].next)
            if (!m_fixes.append(Fix{m_watches[w].tree, X}))
                return fail();
    }
    m_touched.clear();
    if (!applyFixes(true))
        fail();
}

template <class Real>
bool CrowdedEnds<Real>::applyFixes(bool mayRebuild) {
    for (const Fix& f : m_fixes) {
        CrowdedEndTree<Real>* tree = m_trees[f.tree];
        if (!tree)
            continue;
        const std::uint64_t least = plain(f.vertex) ? m_stamps.least(group(f.tree, f.vertex)) : kNoStamp;
        if (!tree->setKey(m_g, f.vertex, least, mayRebuild))
            return false;
    }
    m_fixes.clear();
    return true;
}

template <class Real>
void CrowdedEnds<Real>::listedAgain(std::uint32_t v, std::uint32_t c) {
    if (const Listing* l = m_listings.find(c); l && l->vertex != v) {
        const std::uint32_t u = l->vertex;
        m_listings.erase(c);
        untrack(u);
    }
    untrack(v);
}

template <class Real>
void CrowdedEnds<Real>::untrack(std::uint32_t v) {
    Tracked* t = trackedOf(v);
    if (!t)
        return;
    for (int role = 0; role < 2; ++role) {
        if (t->tree[role] != kNoIndex) {
            delete m_trees[t->tree[role]];
            m_trees[t->tree[role]] = nullptr;
        }
    }
    auto forget = [&](std::uint32_t c) {
        if (const Listing* l = m_listings.find(c); l && l->vertex == v)
            m_listings.erase(c);
    };
    forget(t->first);
    forget(m_g.vertexCorner[v]);
    for (const FanNode* node = m_g.vertexFans[v]; node; node = node->next)
        forget(node->corner);
    m_trackedOf[v] = kNoIndex;
    // The scan answers for v from now on.
    for (std::uint32_t slot : {2 * v, 2 * v + 1})
        if (slot < m_scans.count())
            m_scans[slot] = kNoIndex;
}

}  // namespace

template <class Real>
TJunctionParameters<Real> tJunctionParameters(float tolerance, bool preventUVFoldovers,
                                              ProgressRecord* progress) {
    TJunctionParameters<Real> p;
    p.progress = progress;
    p.tolerance = std::isnan(tolerance) ? 0.0f : std::clamp(tolerance, 0.0f, 0.5f);
    const Real floor = sizeof(Real) == 4 ? Real(1e-5) : Real(5e-9);
    const Real squared = Real(p.tolerance) * Real(p.tolerance);
    p.toleranceSquared = std::max(squared, floor);
    p.preventUVFoldovers = preventUVFoldovers;
    return p;
}

namespace {

// The search of findTJunctionVertex; with ends, the other open fans of a
// crowded end are looked up in its tree instead of tried one by one, with
// the same vertex found.
template <class Real>
std::uint32_t findVertex(const MeshGeometry<Real>& g, const TJunctionParameters<Real>& p, std::uint32_t a,
                         Real* t, bool* needsCopy, CrowdedEnds<Real>* ends, const DuplicateRingIndex* rings) {
    using Position = typename MeshGeometry<Real>::Position;
    *needsCopy = false;
    const std::uint32_t A = g.vertexOf(a);
    const std::uint32_t B = g.vertexOf(nextCorner(a));
    const Position& PA = g.positions[A];
    const Position& PB = g.positions[B];
    const Real lx = PB.x - PA.x, ly = PB.y - PA.y, lz = PB.z - PA.z;
    const Real m = lx * lx + ly * ly + lz * lz;
    // A zero-length (or broken) edge has no line to lie on.
    if (!(m > 0) || !std::isfinite(m))
        return kNoIndex;
    const EdgeLine<Real> line{PA, lx, ly, lz, m, p.toleranceSquared};
    auto passes = [&](std::uint32_t X) {
        if (X == kNoIndex || X >= g.vertexCount)
            return false;
        return line.passes(g.positions[X], t);
    };
    const std::int32_t* dup = ringOf(g);
    auto plain = [&](std::uint32_t X) {
        return X != kNoIndex && !g.vertexFans[X] && !inSomeRing(dup, X) && passes(X);
    };

    // After B along the open boundary.
    if (const std::uint32_t gc = leavingBorder(g, nextCorner(a)); gc != kNoIndex) {
        const std::uint32_t X = g.vertexOf(nextCorner(gc));
        if (plain(X))
            return X;
    }
    // Before A along the open boundary.
    if (const std::uint32_t h = arrivingBorder(g, a); h != kNoIndex) {
        const std::uint32_t X = g.vertexOf(h);
        if (plain(X))
            return X;
    }
    // The other open fans of a non-manifold end.
    for (const std::uint32_t end : {A, B}) {
        if (!g.vertexFans[end])
            continue;
        if (CrowdedEndTree<Real>* tree = ends ? ends->treeFor(end, end == B ? 1 : 0) : nullptr) {
            if (const std::uint32_t X = tree->first(g, line, end == B ? A : B); X != kNoIndex) {
                passes(X);
                return X;
            }
            continue;
        }
        auto tryFan = [&](std::uint32_t listed) -> std::uint32_t {
            if (listed == a || g.twinOf(listed) != kNoIndex)
                return kNoIndex;
            const std::uint32_t X = end == B ? g.vertexOf(nextCorner(listed)) : [&] {
                const std::uint32_t h = arrivingBorder(g, listed);
                return h == kNoIndex ? kNoIndex : g.vertexOf(h);
            }();
            return plain(X) ? X : kNoIndex;
        };
        if (const std::uint32_t X = tryFan(g.vertexCorner[end]); X != kNoIndex)
            return X;
        for (const FanNode* node = g.vertexFans[end]; node; node = node->next)
            if (const std::uint32_t X = tryFan(node->corner); X != kNoIndex)
                return X;
    }
    // Copies of the ends across a seam: the split then takes a copy of its own.
    if (!dup)
        return kNoIndex;
    *needsCopy = true;
    for (const std::uint32_t end : {A, B}) {
        std::uint32_t found = kNoIndex;
        anyOtherMember(g, end, [&](std::uint32_t w) {
            const std::uint32_t first = g.vertexCorner[w];
            if (first == kNoIndex || first == a || g.twinOf(first) != kNoIndex)
                return false;
            std::uint32_t sibling;
            std::uint32_t X = kNoIndex;
            if (end == B) {
                if (findSeamSibling(g, first, &sibling, rings) == kNoIndex)
                    X = g.vertexOf(nextCorner(first));
            } else {
                const std::uint32_t h = arrivingBorder(g, first);
                if (h != kNoIndex && findSeamSibling(g, h, &sibling, rings) == kNoIndex)
                    X = g.vertexOf(h);
            }
            if (X == kNoIndex || g.vertexFans[X] || !passes(X))
                return false;
            found = X;
            return true;
        });
        if (found != kNoIndex)
            return found;
    }
    return kNoIndex;
}

// rings, when given, indexes the '#Dup' rings for the seam questions and
// follows the copies a split adds.
template <class Real>
bool splitFace(MeshGeometry<Real>& g, const TJunctionParameters<Real>& p, std::uint32_t a,
               std::uint32_t* tVertex, CrowdedEnds<Real>* ends, bool* fanIndexBegun = nullptr,
               DuplicateRingIndex* rings = nullptr) {
    *tVertex = kNoIndex;
    if (g.twinOf(a) != kNoIndex)
        return false;
    std::uint32_t sibling;
    if (g.duplicates.data && findSeamSibling(g, a, &sibling, rings) != kNoIndex)
        return false;
    Real t = 0;
    bool needsCopy = false;
    const std::uint32_t f = findVertex(g, p, a, &t, &needsCopy, ends, rings);
    *tVertex = f;
    const std::uint32_t F = faceOfCorner(a);
    const std::uint32_t A = g.vertexOf(a), B = g.vertexOf(nextCorner(a)), C = g.vertexOf(prevCorner(a));
    if (f == kNoIndex || f == A || f == B || f == C)
        return false;
    if (needsCopy && (sameRing(g, A, f) || sameRing(g, B, f)))
        return false;

    const RawCorners normals = rememberRaw(g.rawNormals, a);
    RawCorners uvs = rememberRaw(g.rawUVs, a);
    RawCorners uv2s = rememberRaw(g.rawUV2s, a);
    // Everything that must grow does so before the face goes.
    if (!g.reserveFaces(g.faceSlotCount + 1) || !roomForValue(g.rawNormals, normals) ||
        !roomForValue(g.rawUVs, uvs) || !roomForValue(g.rawUV2s, uv2s))
        return false;
    std::uint32_t x = f;
    if (needsCopy) {
        x = g.addVertex();
        if (x == kNoIndex)
            return false;
        g.positions[x] = g.positions[f];
    }

    // The new faces join F's face set and smoothing group.
    FaceSetTable* sets = g.faceSets;
    const std::uint32_t previousSet = sets ? sets->currentFaceSet : kNoIndex;
    const std::uint32_t previousGroup = g.currentSmoothingGroup;
    if (sets && sets->faceSetIndex.data)
        sets->currentFaceSet = sets->faceSetIndex.template as<std::uint32_t>()[F];
    if (g.smoothingGroups.data)
        g.currentSmoothingGroup = g.smoothingGroups.template as<std::uint32_t>()[F];

    if (ends) {
        for (const std::uint32_t v : {A, B, C, f, x})
            ends->touched(v);
    }
    // The fan index is set up at the first split: a pass that splits
    // nothing builds none. The pass changes fans and twins only through the
    // building operations, so the index also keeps the lists and the twinned
    // corners of a vertex whose edge carries many faces, which the stitching
    // next to it would otherwise walk fan by fan.
    if (fanIndexBegun && !*fanIndexBegun) {
        g.beginBuildingPassFanIndex();
        *fanIndexBegun = true;
    }
    g.detachFace(F);
    // The corners leave their vertices first, so that the fan index forgets
    // them before the slot is freed.
    for (std::uint32_t k = 0; k < 3; ++k)
        g.moveCorner(4 * F + k, kNoIndex);
    removeFace(g, F);
    const std::uint32_t F1 = g.addFace(A, x, C);
    const std::uint32_t F2 = g.addFace(x, B, C);
    if (sets)
        sets->currentFaceSet = previousSet;
    g.currentSmoothingGroup = previousGroup;
    // The reservations above make both succeed.
    DECIMORA_ASSERT(F1 != kNoIndex && F2 != kNoIndex);
    if (F1 == kNoIndex || F2 == kNoIndex) {
        if (ends)
            ends->settle();
        return false;
    }

    const float tf = static_cast<float>(t);
    if (g.rawNormals) {
        RawCorners r = normals;
        if (r.interpolates()) {
            r.n = g.rawNormals->values.count();
            g.rawNormals->values.append(normalised(g.rawNormals->values[r.a], g.rawNormals->values[r.b], tf));
        }
        writeRaw(g.rawNormals, r, F1, F2);
    }
    if (g.normals.data) {
        Vec3f* n = g.normals.template as<Vec3f>();
        n[x] = normalised(n[A], n[B], tf);
    }
    for (auto [table, r] : {std::pair{g.rawUVs, &uvs}, std::pair{g.rawUV2s, &uv2s}}) {
        if (!table)
            continue;
        if (r->interpolates()) {
            r->n = table->values.count();
            table->values.append(between(table->values[r->a], table->values[r->b], tf));
        }
        writeRaw(table, *r, F1, F2);
    }
    for (const ChannelHandle* channel : {&g.uvs, &g.uv2s}) {
        if (channel->data) {
            Vec2f* uv = channel->template as<Vec2f>();
            uv[x] = between(uv[A], uv[B], tf);
        }
    }

    if (needsCopy) {
        std::int32_t* dup = g.duplicates.template as<std::int32_t>();
        if (dup[f] < 0)
            dup[f] = static_cast<std::int32_t>(f);
        dup[x] = dup[f];
        dup[f] = static_cast<std::int32_t>(x);
        if (rings)
            rings->addCopy(g, dup, x, f);
        reclassifyRing(g, f, p.preventUVFoldovers);
        if (inSomeRing(dup, A))
            reclassifyRing(g, A, p.preventUVFoldovers);
        if (inSomeRing(dup, B))
            reclassifyRing(g, B, p.preventUVFoldovers);
    }
    if (ends)
        ends->settle();
    return true;
}

}  // namespace

template <class Real>
std::uint32_t findTJunctionVertex(const MeshGeometry<Real>& g, const TJunctionParameters<Real>& p,
                                  std::uint32_t a, Real* t, bool* needsCopy) {
    return findVertex<Real>(g, p, a, t, needsCopy, nullptr, nullptr);
}

template <class Real>
bool splitAtTJunction(MeshGeometry<Real>& g, const TJunctionParameters<Real>& p, std::uint32_t a,
                      std::uint32_t* tVertex) {
    return splitFace<Real>(g, p, a, tVertex, nullptr);
}

template <class Real>
std::uint32_t eliminateTJunctions(MeshGeometry<Real>& g, const TJunctionParameters<Real>& p) {
    g.refreshHandles();
    ProgressRecord* progress = p.progress;
    if (progress)
        progress->startStage(kFacesStage, kFacesCode, kDoneFormat, g.faceCount);
    const std::uint64_t limit = std::uint64_t(kSplitsPerFace) * g.faceSlotCount;
    std::uint32_t splits = 0;
    CrowdedEnds<Real> crowded(g, p.crowdedEndFans);
    CrowdedEnds<Real>* ends = p.crowdedEndFans ? &crowded : nullptr;
    // The new faces are stitched next to vertices that may have thousands
    // of fans (a hub of loose triangles): the fan index answers for those.
    bool indexed = false;
    // Seam questions at a vertex with thousands of copies would each walk
    // its ring.
    DuplicateRingIndex rings;
    if (const std::int32_t* dup = ringOf(g))
        rings.build(g, dup);
    auto split = [&](std::uint32_t c, std::uint32_t* tv) {
        if (splits >= limit || !splitFace(g, p, c, tv, ends, &indexed, &rings))
            return false;
        ++splits;
        return true;
    };
    for (std::uint32_t i = 0; i < g.faceSlotCount;) {
        if (progress && (i & ProgressRecord::StrideMask) == 0) {
            progress->setDone(i + 1);
            progress->setTotal(g.faceCount);
        }
        std::uint32_t tv = kNoIndex;
        if (g.isFreeFace(i) || !(split(4 * i, &tv) || split(4 * i + 1, &tv) || split(4 * i + 2, &tv))) {
            ++i;
            continue;
        }
        // The vertex just used may sit on open edges of faces already passed.
        for (;;) {
            if (tv == kNoIndex)
                break;
            const std::uint32_t c = g.vertexCorner[tv];
            if (c == kNoIndex)
                break;
            std::uint32_t next = kNoIndex;
            if (faceOfCorner(c) < i && split(c, &next)) {
                tv = next;
                continue;
            }
            if (g.twinOf(c) != kNoIndex)
                break;
            const std::uint32_t e = arrivingBorder(g, c);
            if (e == kNoIndex || faceOfCorner(e) >= i || !split(e, &next))
                break;
            tv = next;
        }
        // Face i again: it may hold a further T-junction.
    }
    crowded.stop();
    if (indexed) {
        g.endBuildingPassFanIndex();
    }
    compactFacesWalkingListsOnce(g);
    if (g.faceSets)
        g.regroupFaces();
    if (g.flags & MeshGeometryBase::FaceNormals)
        g.computeFaceNormals();
    g.flags &= MeshGeometryBase::KeptByEdits;
    if (splits)
        discardJoinAnalysis(g);
    return splits;
}

namespace {

template <class Real>
std::uint32_t eliminateIn(Mesh* mesh, float tolerance, bool preventUVFoldovers, ProgressRecord* progress) {
    MeshGeometry<Real>& g = static_cast<MeshOf<Real>*>(mesh)->geometry;
    return eliminateTJunctions(g, tJunctionParameters<Real>(tolerance, preventUVFoldovers, progress));
}

}  // namespace

std::uint32_t MeshEngine::eliminateTJunctions(float tolerance) {
    beginMeshLoop(kEliminateTJunctionsTitle);
    std::uint32_t splits = 0;
    for (std::uint32_t i = 0; i < meshes.count(); ++i) {
        beginMesh(i);
        Mesh* m = meshes[i];
        if (m->kind != kind())
            continue;
        splits += m->kind == DoublePrecisionMesh
                      ? eliminateIn<double>(m, tolerance, preventUVFoldoversOn, progress)
                      : eliminateIn<float>(m, tolerance, preventUVFoldoversOn, progress);
    }
    return splits;
}

template TJunctionParameters<float> tJunctionParameters<float>(float, bool, ProgressRecord*);
template TJunctionParameters<double> tJunctionParameters<double>(float, bool, ProgressRecord*);
template std::uint32_t eliminateTJunctions<float>(MeshGeometry<float>&, const TJunctionParameters<float>&);
template std::uint32_t eliminateTJunctions<double>(MeshGeometry<double>&, const TJunctionParameters<double>&);
template bool splitAtTJunction<float>(MeshGeometry<float>&, const TJunctionParameters<float>&, std::uint32_t,
                                      std::uint32_t*);
template bool splitAtTJunction<double>(MeshGeometry<double>&, const TJunctionParameters<double>&,
                                       std::uint32_t, std::uint32_t*);
template std::uint32_t findTJunctionVertex<float>(const MeshGeometry<float>&,
                                                  const TJunctionParameters<float>&, std::uint32_t, float*,
                                                  bool*);
template std::uint32_t findTJunctionVertex<double>(const MeshGeometry<double>&,
                                                   const TJunctionParameters<double>&, std::uint32_t, double*,
                                                   bool*);
