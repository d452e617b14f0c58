// The octree with which the joins find every pair of vertices within a
// tolerance of each other. A vertex goes into every child whose half-space,
// widened by the margin, contains it, so that no close pair is ever separated
// by a dividing plane and every pair test happens inside one leaf. The tree is
// consumed leaf by leaf and freed as it goes.
//
// A child pointer is a tagged word: null is no child, bit 0 set is a leaf
// record (the address with bit 0 cleared; the bare tag counts as empty),
// anything else an inner node. Nodes, leaves and index blocks come from
// their pools; the STL reader's weld builds trees of the same format.
#pragma once

#include <cstdint>

#include "engine/index_block_stack.h"
#include "model/vector_types.h"
#include "runtime/array.h"
#include "runtime/object_pool.h"

struct ProgressRecord;
class JoinAnalysis;

struct OctreeNode {
    DECIMORA_POOLED(OctreeNode)

    // Child i takes the upper half on x when bit 0 of i is set, on y with bit 1, on z with bit 2.
    std::uintptr_t child[8];
};

struct OctreeLeaf {
    DECIMORA_POOLED(OctreeLeaf)

    IndexBlock* head = nullptr;
    std::uint32_t headCount = IndexBlock::kEntries;
};

inline bool isOctreeLeaf(std::uintptr_t p) {
    return (p & 1u) != 0;
}
inline bool isEmptyOctreeChild(std::uintptr_t p) {
    return p == 0 || p == 1;
}
inline OctreeLeaf* octreeLeafOf(std::uintptr_t p) {
    return reinterpret_cast<OctreeLeaf*>(p & ~std::uintptr_t(1));
}
inline OctreeNode* octreeNodeOf(std::uintptr_t p) {
    return reinterpret_cast<OctreeNode*>(p);
}
inline std::uintptr_t taggedLeaf(OctreeLeaf* leaf) {
    return reinterpret_cast<std::uintptr_t>(leaf) | 1u;
}

// Empties a leaf's index list; the record itself stays.
void releaseOctreeLeaf(OctreeLeaf* leaf);
// Frees every child of the node, recursively; the node itself stays.
void releaseOctreeNode(OctreeNode* node);
// Frees whatever the tree still holds and sets root to null.
void clearOctree(std::uintptr_t& root);

// Widens the box lo..hi to hold p.
template <class Real, class P>
void growBox(Real lo[3], Real hi[3], const P& p) {
    const Real c[3] = {p.x, p.y, p.z};
    for (int a = 0; a < 3; ++a) {
        if (c[a] < lo[a])
            lo[a] = c[a];
        if (c[a] > hi[a])
            hi[a] = c[a];
    }
}

// Levels the tree is split into at most; deeper cells cannot separate vertices
// that halving has not separated by then.
inline constexpr std::uint32_t kMaxOctreeDepth = 64;

template <class Real>
class VertexOctree {
public:
    using Position = typename PositionOf<Real>::Type;

    VertexOctree() = default;
    ~VertexOctree() { clear(); }
    VertexOctree(const VertexOctree&) = delete;
    VertexOctree& operator=(const VertexOctree&) = delete;

    // The cube around every finite position, used or not.
    void computeCube();
    // Indexes the used vertices with finite positions; the cube must be computed.
    void build();
    void clear() { clearOctree(root); }

    // Consumes the tree depth first, children in index order: step(stack)
    // gets each leaf's index list to pop; leaves and nodes return to their
    // pools as they are visited.
    template <class LeafStep>
    void consume(LeafStep&& step) {
        if (isEmptyOctreeChild(root)) {
            root = 0;
            return;
        }
        if (isOctreeLeaf(root))
            consumeLeaf(octreeLeafOf(root), step);
        else
            consumeNode(octreeNodeOf(root), step);
        root = 0;
    }

    ProgressRecord* progress = nullptr;
    std::uintptr_t root = 0;
    Real cubeMin[3] = {0, 0, 0};
    Real cubeMax[3] = {0, 0, 0};
    Real halfSize = 0;
    std::uint8_t boundsValid = 0;
    const Position* positions = nullptr;
    std::uint32_t vertexCount = 0;
    std::uint32_t leafCount = 0;
    std::uint32_t visitedLeaves = 0;
    // The margin; 0 makes it a millionth of a percent of each cell.
    Real tolerance = 0;
    Real toleranceSquared = 0;
    JoinAnalysis* target = nullptr;
    // Face-position groups, or null.
    const Array<std::uint32_t>* groups = nullptr;
    // Vertices to index (non-zero), or null for all.
    const Array<std::uint8_t>* used = nullptr;
    Array<std::uint32_t> roots;
    Array<std::uint32_t> sizes;
    // Set when a node, leaf or block could not be had: some pairs may be missing.
    bool incomplete = false;

private:
    std::uintptr_t buildNode(IndexBlockStack& stack, std::uint32_t n, const Real centre[3], Real h,
                             std::uint32_t depth);
    std::uintptr_t makeLeaf(IndexBlockStack& stack);

    template <class LeafStep>
    void consumeLeaf(OctreeLeaf* leaf, LeafStep& step) {
        if (leaf) {
            IndexBlockStack stack(leaf->head, leaf->headCount);
            leaf->head = nullptr;
            leaf->headCount = IndexBlock::kEntries;
            step(stack);
            delete leaf;
        }
    }
    template <class LeafStep>
    void consumeNode(OctreeNode* node, LeafStep& step) {
        for (std::uintptr_t& c : node->child) {
            if (!isEmptyOctreeChild(c)) {
                if (isOctreeLeaf(c))
                    consumeLeaf(octreeLeafOf(c), step);
                else
                    consumeNode(octreeNodeOf(c), step);
            }
            c = 0;
        }
        delete node;
    }
};

extern template class VertexOctree<float>;
extern template class VertexOctree<double>;
