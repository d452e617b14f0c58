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
#include <utility>

#include "engine/builder_state.h"
#include "engine/corner_collapse.h"
#include "engine/duplicate_ring_index.h"
#include "engine/mesh_engine.h"
#include "engine/vertex_weld.h"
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

// A vertex with many fans is an end of many open edges, and each of them
// would try every other open fan of it. Its candidates (one per far vertex,
// with the list positions of the first two fans that lead there) go into a
// k-d tree whose nodes know the lowest list position below them, so that
// the first passing fan in list order is found without trying the others.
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

    // Candidates of v's fans as the far end B of an edge (role 1: the vertex
    // after a fan's listed corner) or as its near end A (role 0: the vertex
    // before A at the fan's other border). Candidates that are not plain now
    // are left out and handed to watch (which returns false when it cannot
    // keep them): they stay out only until a split changes them. False when
    // memory runs out.
    template <class Watch>
    bool build(const MeshGeometry<Real>& g, std::uint32_t v, int role, Watch&& watch);
    // The first candidate in list order that is plain (one fan, no ring) and
    // passes the line's test; kNoIndex when none. The search skips the fan
    // listed at the edge's own corner; that fan's candidate, as a near end,
    // is the vertex before A that was tried just before, and as a far end it
    // cannot be listed there, so the tree needs no skip of its own.
    std::uint32_t first(const MeshGeometry<Real>& g, const EdgeLine<Real>& line) const;

private:
    struct Entry {
        Position p;
        std::uint32_t vertex, pos;
    };
    struct Node {
        Position lo, hi;
        std::uint32_t minPos, begin, end, left, right;
    };
    static constexpr std::uint32_t kLeafSize = 8;

    std::uint32_t buildNode(std::uint32_t begin, std::uint32_t end, std::uint32_t depth);
    bool outside(const Node& n, const EdgeLine<Real>& line, bool byDistance) const;

    Array<Entry> m_entries;
    Array<Node> m_nodes;
};

template <class Real>
template <class Watch>
bool CrowdedEndTree<Real>::build(const MeshGeometry<Real>& g, std::uint32_t v, int role, Watch&& watch) {
    m_entries.clear();
    m_nodes.clear();
    std::uint32_t pos = 0;
    auto add = [&](std::uint32_t listed) {
        const std::uint32_t at = pos++;
        if (g.twinOf(listed) != kNoIndex)
            return true;
        std::uint32_t X;
        if (role == 1) {
            X = g.vertexOf(nextCorner(listed));
        } else {
            const std::uint32_t h = arrivingBorder(g, listed);
            X = h == kNoIndex ? kNoIndex : g.vertexOf(h);
        }
        if (X == kNoIndex || X >= g.vertexCount)
            return true;
        if (g.vertexFans[X] || inSomeRing(ringOf(g), X))
            return watch(X);
        const Position& p = g.positions[X];
        // With the ends finite, a vertex with a coordinate that is not never
        // passes: its position along the edge is not a number or infinite.
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            return true;
        return m_entries.append(Entry{p, X, at});
    };
    if (!add(g.vertexCorner[v]))
        return false;
    for (const FanNode* node = g.vertexFans[v]; node; node = node->next)
        if (!add(node->corner))
            return false;
    // One entry per candidate vertex, at its first fan.
    Entry* e = m_entries.data();
    std::sort(e, e + m_entries.count(), [](const Entry& x, const Entry& y) {
        return x.vertex != y.vertex ? x.vertex < y.vertex : x.pos < y.pos;
    });
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < m_entries.count(); ++i)
        if (!kept || e[kept - 1].vertex != e[i].vertex)
            e[kept++] = e[i];
    m_entries.resize(kept);
    if (!kept)
        return true;
    // Leaves hold at least kLeafSize / 2 entries, so there are fewer nodes than entries.
    if (!m_nodes.reserve(kept + 1))
        return false;
    buildNode(0, kept, 0);
    return true;
}

template <class Real>
std::uint32_t CrowdedEndTree<Real>::buildNode(std::uint32_t begin, std::uint32_t end, std::uint32_t depth) {
    Entry* e = m_entries.data();
    Node n;
    n.lo = n.hi = e[begin].p;
    n.minPos = kNoIndex;
    for (std::uint32_t i = begin; i < end; ++i) {
        const Position& p = e[i].p;
        n.lo = Position{std::min(n.lo.x, p.x), std::min(n.lo.y, p.y), std::min(n.lo.z, p.z)};
        n.hi = Position{std::max(n.hi.x, p.x), std::max(n.hi.y, p.y), std::max(n.hi.z, p.z)};
        n.minPos = std::min(n.minPos, e[i].pos);
    }
    n.begin = begin;
    n.end = end;
    n.left = n.right = kNoIndex;
    const std::uint32_t id = m_nodes.count();
    m_nodes.append(n);
    const Real ex = n.hi.x - n.lo.x, ey = n.hi.y - n.lo.y, ez = n.hi.z - n.lo.z;
    if (end - begin <= kLeafSize || depth >= 48 || !(ex > 0 || ey > 0 || ez > 0)) {
        std::sort(e + begin, e + end, [](const Entry& x, const Entry& y) { return x.pos < y.pos; });
        return id;
    }
    const int axis = ex >= ey && ex >= ez ? 0 : ey >= ez ? 1 : 2;
    auto key = [axis](const Entry& x) { return axis == 0 ? x.p.x : axis == 1 ? x.p.y : x.p.z; };
    const std::uint32_t mid = begin + (end - begin) / 2;
    std::nth_element(e + begin, e + mid, e + end, [&](const Entry& x, const Entry& y) { return key(x) < key(y); });
    const std::uint32_t left = buildNode(begin, mid, depth + 1);
    const std::uint32_t right = buildNode(mid, end, depth + 1);
    m_nodes[id].left = left;
    m_nodes[id].right = right;
    return id;
}

template <class Real>
bool CrowdedEndTree<Real>::outside(const Node& n, const EdgeLine<Real>& line, bool byDistance) const {
    // The box corners where the position along the edge is lowest and highest.
    const Position low{line.lx >= 0 ? n.lo.x : n.hi.x, line.ly >= 0 ? n.lo.y : n.hi.y,
                       line.lz >= 0 ? n.lo.z : n.hi.z};
    const Position high{line.lx >= 0 ? n.hi.x : n.lo.x, line.ly >= 0 ? n.hi.y : n.lo.y,
                        line.lz >= 0 ? n.hi.z : n.lo.z};
    if (line.along(high) < Real(0.01) || line.along(low) > Real(0.99))
        return true;
    if (!byDistance)
        return false;
    using L = long double;
    const L cx = (L(n.lo.x) + L(n.hi.x)) / 2 - L(line.PA.x), cy = (L(n.lo.y) + L(n.hi.y)) / 2 - L(line.PA.y),
            cz = (L(n.lo.z) + L(n.hi.z)) / 2 - L(line.PA.z);
    const L hx = (L(n.hi.x) - L(n.lo.x)) / 2, hy = (L(n.hi.y) - L(n.lo.y)) / 2, hz = (L(n.hi.z) - L(n.lo.z)) / 2;
    const L lx = line.lx, ly = line.ly, lz = line.lz;
    const L length = std::sqrt(lx * lx + ly * ly + lz * lz);
    const L qx = cy * lz - cz * ly, qy = cz * lx - cx * lz, qz = cx * ly - cy * lx;
    const L half = std::sqrt(hx * hx + hy * hy + hz * hz);
    const L nearest = std::sqrt(qx * qx + qy * qy + qz * qz) / length - half;
    const L farthest = std::sqrt(cx * cx + cy * cy + cz * cz) + half;
    // The test's rounding moves its distance by a few units of the last
    // place of the farthest offset, relative to the edge's length.
    const L unit = std::numeric_limits<Real>::epsilon();
    const L slack = 32 * unit * (farthest / length + 1);
    return nearest / length > std::sqrt(L(line.toleranceSquared)) + slack;
}

template <class Real>
std::uint32_t CrowdedEndTree<Real>::first(const MeshGeometry<Real>& g, const EdgeLine<Real>& line) const {
    if (m_nodes.isEmpty())
        return kNoIndex;
    // Below these the squares in the test may underflow and the distance
    // bound would not hold; the window alone still prunes.
    const Real smallestSquare = sizeof(Real) == 4 ? Real(0x1p-40) : Real(0x1p-400);
    const bool byDistance = line.m >= smallestSquare && line.toleranceSquared >= Real(0x1p-40) &&
                            line.toleranceSquared <= Real(1);
    const std::int32_t* dup = ringOf(g);
    std::uint32_t best = kNoIndex, found = kNoIndex;
    std::uint32_t stack[2 * 48 + 4];
    std::uint32_t depth = 0;
    stack[depth++] = 0;
    Real t;
    while (depth) {
        DECIMORA_ASSERT(depth <= sizeof stack / sizeof stack[0] - 2);
        const Node& n = m_nodes[stack[--depth]];
        if (n.minPos >= best || outside(n, line, byDistance))
            continue;
        if (n.left == kNoIndex) {
            for (std::uint32_t i = n.begin; i < n.end; ++i) {
                const Entry& e = m_entries[i];
                if (e.pos >= best)
                    break;
                if (g.vertexFans[e.vertex] || inSomeRing(dup, e.vertex) || !line.passes(e.p, &t))
                    continue;
                best = e.pos;
                found = e.vertex;
            }
            continue;
        }
        // The child with the lower list position is taken first.
        const Node& l = m_nodes[n.left];
        const Node& r = m_nodes[n.right];
        if (l.minPos <= r.minPos) {
            stack[depth++] = n.right;
            stack[depth++] = n.left;
        } else {
            stack[depth++] = n.left;
            stack[depth++] = n.right;
        }
    }
    return found;
}

// The trees of the crowded ends met in one pass. A vertex gets one once it
// has minFans fans and has been scanned minFans / 4 times in the same role
// (a tree costs a few scans to build). A split changes the fans of the
// vertices of the faces it replaces and nothing else, so it forgets the
// trees of those vertices and the trees that left one of them out.
template <class Real>
class CrowdedEnds {
public:
    explicit CrowdedEnds(std::uint32_t minFans) : m_minFans(minFans) {}
    CrowdedEnds(const CrowdedEnds&) = delete;
    CrowdedEnds& operator=(const CrowdedEnds&) = delete;
    ~CrowdedEnds() { forgetAll(); }

    // The tree of v's fans in a role, or null when v is left to the scan.
    const CrowdedEndTree<Real>* treeFor(const MeshGeometry<Real>& g, std::uint32_t v, int role) {
        const std::uint32_t slot = 2 * v + static_cast<std::uint32_t>(role);
        if (slot < m_trees.count() && m_trees[slot])
            return m_trees[slot];
        std::uint32_t fans = 1;
        for (const FanNode* node = g.vertexFans[v]; node && fans < m_minFans; node = node->next)
            ++fans;
        if (fans < m_minFans)
            return nullptr;
        if (slot >= m_trees.count() &&
            (!m_trees.resize(2 * g.vertexCount, nullptr) || !m_scans.resize(2 * g.vertexCount, 0)))
            return nullptr;
        if (m_scans[slot] < m_minFans / 4) {
            ++m_scans[slot];
            return nullptr;
        }
        m_scans[slot] = 0;
        // Watches of trees long forgotten pile up; start afresh now and then.
        if (m_watches.count() >= kMaxWatches)
            forgetAll();
        CrowdedEndTree<Real>* tree = new CrowdedEndTree<Real>;
        if (!tree)
            return nullptr;
        const bool built = tree->build(g, v, role, [&](std::uint32_t x) {
            if (x >= m_watchHead.count() && !m_watchHead.resize(g.vertexCount, kNoIndex))
                return false;
            if (!m_watches.append(Watch{slot, m_watchHead[x]}))
                return false;
            m_watchHead[x] = m_watches.count() - 1;
            return true;
        });
        if (!built) {
            // Watches already made only forget a tree that is not there.
            delete tree;
            return nullptr;
        }
        m_trees[slot] = tree;
        return tree;
    }

    // A split is about to change v's fans.
    void touched(std::uint32_t v) {
        forgetSlot(2 * v);
        forgetSlot(2 * v + 1);
        if (v >= m_watchHead.count())
            return;
        for (std::uint32_t w = m_watchHead[v]; w != kNoIndex; w = m_watches[w].next)
            forgetSlot(m_watches[w].slot);
        m_watchHead[v] = kNoIndex;
    }

private:
    struct Watch {
        std::uint32_t slot, next;
    };
    static constexpr std::uint32_t kMaxWatches = 1u << 22;

    void forgetSlot(std::uint32_t slot) {
        if (slot >= m_trees.count())
            return;
        delete m_trees[slot];
        m_trees[slot] = nullptr;
        m_scans[slot] = 0;
    }
    void forgetAll() {
        for (std::uint32_t slot = 0; slot < m_trees.count(); ++slot)
            forgetSlot(slot);
        m_watches.clear();
        m_watchHead.clear();
    }

    std::uint32_t m_minFans;
    Array<CrowdedEndTree<Real>*> m_trees;
    Array<std::uint32_t> m_scans;
    // Per vertex the newest watch on it, chained through Watch::next.
    Array<std::uint32_t> m_watchHead;
    Array<Watch> m_watches;
};

}  // namespace

template <class Real>
TJunctionParameters<Real> tJunctionParameters(float tolerance, bool preventUVFoldovers, ProgressRecord* progress) {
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
        if (const CrowdedEndTree<Real>* tree = ends ? ends->treeFor(g, end, end == B ? 1 : 0) : nullptr) {
            if (const std::uint32_t X = tree->first(g, line); X != kNoIndex) {
                passes(X);
                return X;
            }
            continue;
        }
        auto tryFan = [&](std::uint32_t listed) -> std::uint32_t {
            if (listed == a || g.twinOf(listed) != kNoIndex)
                return kNoIndex;
            const std::uint32_t X =
                end == B ? g.vertexOf(nextCorner(listed)) : [&] {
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
                if (HierarchyBuilder::findSeamSibling(g, first, &sibling, rings) == kNoIndex)
                    X = g.vertexOf(nextCorner(first));
            } else {
                const std::uint32_t h = arrivingBorder(g, first);
                if (h != kNoIndex && HierarchyBuilder::findSeamSibling(g, h, &sibling, rings) == kNoIndex)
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
    if (g.duplicates.data && HierarchyBuilder::findSeamSibling(g, a, &sibling, rings) != kNoIndex)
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
    // nothing builds none.
    if (fanIndexBegun && !*fanIndexBegun) {
        g.beginFanIndex();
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
    if (F1 == kNoIndex || F2 == kNoIndex)
        return false;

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
    CrowdedEnds<Real> crowded(p.crowdedEndFans);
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
    if (indexed)
        g.endFanIndex();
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
        splits += m->kind == DoublePrecisionMesh ? eliminateIn<double>(m, tolerance, preventUVFoldoversOn, progress)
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
template bool splitAtTJunction<double>(MeshGeometry<double>&, const TJunctionParameters<double>&, std::uint32_t,
                                       std::uint32_t*);
template std::uint32_t findTJunctionVertex<float>(const MeshGeometry<float>&, const TJunctionParameters<float>&,
                                                  std::uint32_t, float*, bool*);
template std::uint32_t findTJunctionVertex<double>(const MeshGeometry<double>&, const TJunctionParameters<double>&,
                                                   std::uint32_t, double*, bool*);
