// Building the vertex octree, and freeing trees of its node format.
//
// A node with fewer than 29 vertices, or whose cells have shrunk below twice
// the margin, becomes a leaf. A node whose vertices all fall into one child
// and lie within four margins of each other is a clump and becomes a leaf at
// once rather than being halved until the cells are small enough. Halving
// also stops at a fixed depth and where a child's centre no longer moves, so
// that vertices a few rounding steps apart cannot recurse without end; any
// leaf is a correct place for their pair tests.
#include "engine/vertex_octree.h"

#include <cmath>

namespace {

template <class Real>
struct Limits;
template <>
struct Limits<float> {
    static constexpr float kHuge = 1e38f;
    static constexpr float kCellMargin = 1e-8f;
};
template <>
struct Limits<double> {
    static constexpr double kHuge = 1e308;
    static constexpr double kCellMargin = 5e-12;
};

template <class P>
bool isFinitePosition(const P& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

}  // namespace

void releaseOctreeLeaf(OctreeLeaf* leaf) {
    IndexBlockStack::releaseBlocks(leaf->head);
    leaf->head = nullptr;
    leaf->headCount = IndexBlock::kEntries;
}

// Frees a non-empty child with everything below it.
static void freeOctreeChild(std::uintptr_t c) {
    if (isOctreeLeaf(c)) {
        OctreeLeaf* leaf = octreeLeafOf(c);
        releaseOctreeLeaf(leaf);
        delete leaf;
    } else {
        OctreeNode* inner = octreeNodeOf(c);
        releaseOctreeNode(inner);
        delete inner;
    }
}

void releaseOctreeNode(OctreeNode* node) {
    for (std::uintptr_t& c : node->child) {
        if (!isEmptyOctreeChild(c))
            freeOctreeChild(c);
        c = 0;
    }
}

void clearOctree(std::uintptr_t& root) {
    if (!isEmptyOctreeChild(root))
        freeOctreeChild(root);
    root = 0;
}

template <class Real>
void VertexOctree<Real>::computeCube() {
    Real lo[3] = {Limits<Real>::kHuge, Limits<Real>::kHuge, Limits<Real>::kHuge};
    Real hi[3] = {-Limits<Real>::kHuge, -Limits<Real>::kHuge, -Limits<Real>::kHuge};
    for (std::uint32_t i = 0; i < vertexCount; ++i) {
        const Position& p = positions[i];
        // A non-finite position would stretch the cube to nothing useful; it is never indexed.
        if (!isFinitePosition(p))
            continue;
        growBox(lo, hi, p);
    }
    Real extent = 0;
    for (int a = 0; a < 3; ++a) {
        if (hi[a] - lo[a] > extent)
            extent = hi[a] - lo[a];
    }
    for (int a = 0; a < 3; ++a) {
        cubeMin[a] = lo[a] <= hi[a] ? lo[a] : 0;
        cubeMax[a] = cubeMin[a] + extent;
    }
    halfSize = extent / 2;
    boundsValid = 1;
}

template <class Real>
void VertexOctree<Real>::build() {
    clear();
    leafCount = 0;
    IndexBlockStack stack;
    for (std::uint32_t i = 0; i < vertexCount; ++i) {
        if (used && !(*used)[i])
            continue;
        if (!isFinitePosition(positions[i]))
            continue;
        if (!stack.push(i)) {
            incomplete = true;
            break;
        }
    }
    const Real centre[3] = {(cubeMin[0] + cubeMax[0]) / 2, (cubeMin[1] + cubeMax[1]) / 2,
                            (cubeMin[2] + cubeMax[2]) / 2};
    root = buildNode(stack, vertexCount, centre, halfSize, 0);
}

template <class Real>
std::uintptr_t VertexOctree<Real>::makeLeaf(IndexBlockStack& stack) {
    auto* leaf = new OctreeLeaf;
    if (!leaf) {
        incomplete = true;
        stack.release();
        return 0;
    }
    stack.handOver(leaf->head, leaf->headCount);
    ++leafCount;
    return taggedLeaf(leaf);
}

template <class Real>
std::uintptr_t VertexOctree<Real>::buildNode(IndexBlockStack& stack, std::uint32_t n, const Real c[3], Real h,
                                             std::uint32_t depth) {
    if (n < 29)
        return makeLeaf(stack);
    const Real e = tolerance != 0 ? tolerance : Limits<Real>::kCellMargin * h;
    if (2 * e > h || depth + 1 >= kMaxOctreeDepth)
        return makeLeaf(stack);

    IndexBlockStack children[8];
    std::uint32_t counts[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    while (!stack.isEmpty()) {
        const std::uint32_t v = stack.pop();
        const Position& p = positions[v];
        const Real q[3] = {p.x, p.y, p.z};
        for (std::uint32_t i = 0; i < 8; ++i) {
            bool inside = true;
            for (int a = 0; a < 3 && inside; ++a)
                inside = (i >> a) & 1 ? q[a] >= c[a] - e : q[a] <= c[a] + e;
            if (!inside)
                continue;
            if (children[i].push(v))
                ++counts[i];
            else
                incomplete = true;
        }
    }

    std::uint32_t m = 0, j = 0;
    for (std::uint32_t i = 0; i < 8; ++i) {
        if (counts[i] > m) {
            m = counts[i];
            j = i;
        }
    }
    if (m == n) {
        Real lo[3] = {Limits<Real>::kHuge, Limits<Real>::kHuge, Limits<Real>::kHuge};
        Real hi[3] = {-Limits<Real>::kHuge, -Limits<Real>::kHuge, -Limits<Real>::kHuge};
        children[j].forEach([&](std::uint32_t v) { growBox(lo, hi, positions[v]); });
        Real extent = 0;
        for (int a = 0; a < 3; ++a) {
            if (hi[a] - lo[a] > extent)
                extent = hi[a] - lo[a];
        }
        if (4 * e > extent)
            return makeLeaf(children[j]);
    }

    auto* node = new OctreeNode;
    if (!node) {
        // Without a node the vertices stay together in one leaf: every pair is still tested there.
        incomplete = true;
        IndexBlockStack all;
        for (IndexBlockStack& child : children)
            while (!child.isEmpty())
                all.push(child.pop());
        return makeLeaf(all);
    }
    for (std::uintptr_t& slot : node->child)
        slot = 0;
    const Real half = h / 2;
    for (std::uint32_t i = 0; i < 8; ++i) {
        if (!counts[i])
            continue;
        Real centre[3];
        bool moved = false;
        for (int a = 0; a < 3; ++a) {
            centre[a] = (i >> a) & 1 ? c[a] + half : c[a] - half;
            moved = moved || centre[a] != c[a];
        }
        node->child[i] = moved ? buildNode(children[i], counts[i], centre, half, depth + 1) : makeLeaf(children[i]);
    }
    return reinterpret_cast<std::uintptr_t>(node);
}

template class VertexOctree<float>;
template class VertexOctree<double>;
