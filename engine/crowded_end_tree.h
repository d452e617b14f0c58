// The k-d tree of one crowded end of the T-junction pass: the candidates of
// a vertex's open fans in one role, searched for the first passing one in
// the order of the vertex's list.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/stamp_sets.h"
#include "engine/t_junction_walks.h"
#include "model/fan_index.h"
#include "model/mesh_geometry.h"
#include "runtime/array.h"
#include "runtime/object_pool.h"

namespace tjunction {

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
    // The distance bound's arithmetic. In single precision it is wider than
    // the test's, so that its own rounding stays far below the slack allowed
    // for the test's; in double precision it is the test's own, and the
    // slack is widened instead (see outside()).
    using Wide = double;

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
    // 64 bytes, a cache line. The box is kept in single precision, rounded outwards
    // (to an infinity past the range, which turns the distance bound off
    // there), so that it holds every entry below.
    struct Node {
        float lo[3], hi[3];
        // Half the box's diagonal, rounded up.
        float half;
        // The right child; the left one is the next node. kNoIndex at a leaf.
        std::uint32_t right;
        // The children's least keys, so that a search passes over a child
        // without reading it.
        std::uint64_t childKey[2];
        std::uint32_t begin, end, parent, unused;
    };
    static_assert(sizeof(Node) == 64);
    // A node waiting in a search, with its least key.
    struct Waiting {
        std::uint64_t key;
        std::uint32_t node;
        // The next in its bucket of the best-first walk.
        std::uint32_t link;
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
    // Walks go depth-first while the count of the last ones that found
    // nothing (a find halves it) is at least this.
    static constexpr std::uint32_t kDepthFirstAfter = 1;

    // Builds the node of entries [begin, end) and those below it; returns its least key.
    std::uint64_t buildNode(std::uint32_t begin, std::uint32_t end, std::uint32_t depth, std::uint32_t parent);
    bool outside(const Node& n, const EdgeLine<Real>& line, const Bound* bound) const;
    // The entries in the tree that pass the line's test go to m_passing, the
    // number of them returned; stops at kTooMany past kKeptEntries.
    std::uint32_t collect(const EdgeLine<Real>& line, const Bound* bound);
    // A walk's visit of node n: -1 when the walk goes no lower (its box is
    // outside the line's region, or it is a leaf, whose entries consider
    // then tries), else the side of the child of the lower key.
    template <class Consider>
    int open(const Node& n, const EdgeLine<Real>& line, const Bound* bound, Consider& consider) const;
    // The walk of first() with a stack: the nodes whose keys are below best,
    // the lower child first; consider lowers best.
    template <class Consider>
    void depthFirst(const EdgeLine<Real>& line, const Bound* bound, Consider& consider, const std::uint64_t& best);
    // Counts a walk that found nothing, and notes its edge.
    void noteWalk(KeptLine* kept, std::uint32_t other, std::uint32_t found);

    // Entries [0, m_inTree) are in the tree, the rest wait.
    Array<Entry> m_entries;
    std::uint32_t m_inTree = 0;
    // Entries whose key is kNoStamp.
    std::uint32_t m_dead = 0;
    Array<Node> m_nodes;
    // The root's least key.
    std::uint64_t m_rootKey = kNoStamp;
    // vertex -> its entry
    FanIndexTable<std::uint32_t> m_entryOf;
    // other end -> what is kept of its edge
    FanIndexTable<KeptLine> m_lines;
    Array<std::uint32_t> m_passing;
    // The best-first walks' waiting nodes, room for every node.
    Array<Waiting> m_waiting;
    // The recent walks that found nothing, as noteWalk counts them.
    std::uint32_t m_misses = 0;
};

}  // namespace tjunction
