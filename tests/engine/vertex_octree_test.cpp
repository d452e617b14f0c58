// The vertex octree: close pairs always share a leaf, clumps end in one leaf,
// and freeing works on every kind of root.
#include "engine/vertex_octree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

// Checks the vertex octree and its block stacks by their results. leavesOf runs one tree through
// computeCube, build and consume and returns plain vertex lists, which the typed tests, run in
// float and in double, search for shared leaves, clumps and vertices left out. The untyped tests
// work on the structures directly, to see the root's states and the order of pops. Positions,
// count and tolerance are set before computeCube, and the tree points into the caller's vector,
// which must neither move nor die while the tree reads it.
template <class Real>
using Pos = typename PositionOf<Real>::Type;

// Builds the tree over the positions and returns the vertex lists of its leaves.
template <class Real>
std::vector<std::vector<std::uint32_t>> leavesOf(const std::vector<Pos<Real>>& points, Real margin,
                                                 const Array<std::uint8_t>* used = nullptr) {
    VertexOctree<Real> tree;
    tree.positions = points.data();
    tree.vertexCount = static_cast<std::uint32_t>(points.size());
    tree.tolerance = margin;
    tree.used = used;
    tree.computeCube();
    tree.build();
    EXPECT_FALSE(tree.incomplete);
    std::vector<std::vector<std::uint32_t>> leaves;
    // Popping drains each leaf's stack, so a list holds its vertices newest first; the tests
    // therefore compare contents, not order.
    tree.consume([&](IndexBlockStack& stack) {
        leaves.emplace_back();
        while (!stack.isEmpty())
            leaves.back().push_back(stack.pop());
    });
    // Consuming must leave the tree empty, with one callback for each leaf that build counted.
    EXPECT_EQ(tree.root, 0u);
    EXPECT_EQ(leaves.size(), tree.leafCount);
    return leaves;
}

template <class Real>
class VertexOctreeTest : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(VertexOctreeTest, Precisions);

}  // namespace

TYPED_TEST(VertexOctreeTest, EveryPairWithinTheMarginSharesALeaf) {
    using Real = TypeParam;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const Real e = Real(0.02);
    std::vector<Pos<Real>> points;
    for (int i = 0; i < 1500; ++i)
        points.push_back({Real(unit(random)), Real(unit(random)), Real(unit(random))});
    // Near copies straddling the dividing planes of the first levels, and a
    // point exactly on the centre planes.
    for (int i = 0; i < 300; ++i) {
        // A copy, not a reference: the first push_back below may move the array before p is read
        // again.
        const Pos<Real> p = points[i];
        // d lies within 0.9 e, or 0.018, of zero. The two copies are 2|d| apart in x, so they
        // count as a close pair only while |d| is at most 0.01.
        const Real d = Real((unit(random) - 0.5) * 1.8) * e;
        points.push_back({Real(0.5) + d, p.y, p.z});
        points.push_back({Real(0.5) - d, p.y + d / 2, p.z});
    }
    points.push_back({Real(0.5), Real(0.5), Real(0.5)});
    points.push_back({Real(0.5) + Real(0.9) * e, Real(0.5), Real(0.5)});
    const auto leaves = leavesOf<Real>(points, e);

    const std::uint32_t n = static_cast<std::uint32_t>(points.size());
    // Inverts the lists. A vertex may stand in several leaves, so a pair shares a leaf when any of
    // their leaf numbers agree.
    std::vector<std::vector<std::uint32_t>> leavesOfVertex(n);
    for (std::uint32_t l = 0; l < leaves.size(); ++l)
        for (std::uint32_t v : leaves[l])
            leavesOfVertex[v].push_back(l);
    std::uint32_t close = 0;
    for (std::uint32_t p = 0; p < n; ++p) {
        ASSERT_FALSE(leavesOfVertex[p].empty()) << p;
        for (std::uint32_t q = p + 1; q < n; ++q) {
            // Closeness is judged per axis, not by distance: two points 0.015 apart on all three
            // axes count, though they are about 0.026 apart.
            if (std::fabs(points[p].x - points[q].x) > e || std::fabs(points[p].y - points[q].y) > e ||
                std::fabs(points[p].z - points[q].z) > e)
                continue;
            ++close;
            bool shared = false;
            for (std::uint32_t a : leavesOfVertex[p])
                for (std::uint32_t b : leavesOfVertex[q])
                    shared = shared || a == b;
            ASSERT_TRUE(shared) << p << " and " << q;
        }
    }
    // Without close pairs, or with a single leaf, the loop above would pass without testing
    // anything. More than eight leaves also means that some child of the root was divided again.
    EXPECT_GT(close, 300u);
    EXPECT_GT(leaves.size(), 8u);
}

TYPED_TEST(VertexOctreeTest, CoincidentVerticesEndInOneLeaf) {
    using Real = TypeParam;
    const Real e = Real(1e-3);
    std::vector<Pos<Real>> points;
    for (int i = 0; i < 100; ++i)
        points.push_back({Real(0.25), Real(0.25), Real(0.25)});
    // Alone, the cube has edge 0: the root is the leaf.
    auto leaves = leavesOf<Real>(points, e);
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(leaves[0].size(), 100u);

    // Among vertices far away, the clump ends in one leaf of its own.
    std::mt19937 random(3);
    // At least 0.35 from the clump on each axis, far beyond the margin of 0.001, so no leaf has a
    // reason to hold both groups.
    std::uniform_real_distribution<double> far(0.6, 1.0);
    for (int i = 0; i < 200; ++i)
        points.push_back({Real(far(random)), Real(far(random)), Real(far(random))});
    leaves = leavesOf<Real>(points, e);
    std::uint32_t holding = 0;
    for (const auto& leaf : leaves) {
        // The clump was pushed first, so its vertices are exactly the indices below 100.
        std::uint32_t clump = 0;
        for (std::uint32_t v : leaf)
            clump += v < 100;
        if (clump) {
            ++holding;
            EXPECT_EQ(clump, 100u);
            EXPECT_EQ(leaf.size(), 100u);
        }
    }
    EXPECT_EQ(holding, 1u);
}

TYPED_TEST(VertexOctreeTest, ClumpThatHalvingCannotSeparateEnds) {
    using Real = TypeParam;
    // Forty vertices one rounding step apart, indexed with margin 0 (a
    // vanishing fraction of each cell): halving never separates them and the
    // cell margin never outgrows the cell.
    std::vector<Pos<Real>> points;
    // In float a step above 1 is about 1.2e-7, so the forty vertices span under 5e-6.
    Real x = Real(1);
    for (int i = 0; i < 40; ++i) {
        points.push_back({x, Real(0), Real(0)});
        x = std::nextafter(x, Real(2));
    }
    const auto leaves = leavesOf<Real>(points, Real(0));
    // Only presence is required; how many leaves the vertices end in, and whether they repeat, is
    // left open.
    std::vector<int> seen(points.size(), 0);
    for (const auto& leaf : leaves)
        for (std::uint32_t v : leaf)
            seen[v] = 1;
    for (std::size_t v = 0; v < points.size(); ++v)
        EXPECT_EQ(seen[v], 1) << v;
}

TYPED_TEST(VertexOctreeTest, LeavesOutUnusedAndNonFiniteVertices) {
    using Real = TypeParam;
    const Real nan = std::numeric_limits<Real>::quiet_NaN();
    const Real inf = std::numeric_limits<Real>::infinity();
    // Vertices 2 and 3 have a non-finite coordinate and 4 is finite but flagged unused, which
    // leaves 0 and 1.
    std::vector<Pos<Real>> points = {{0, 0, 0}, {1, 1, 1}, {nan, 0, 0}, {0, inf, 0}, {Real(0.5), 0, 0}};
    Array<std::uint8_t> used;
    for (std::uint8_t u : {1, 1, 1, 1, 0})
        used.append(u);
    const auto leaves = leavesOf<Real>(points, Real(0.1), &used);
    std::vector<std::uint32_t> indexed;
    for (const auto& leaf : leaves)
        indexed.insert(indexed.end(), leaf.begin(), leaf.end());
    // Sorted but not made unique: a vertex listed in two leaves would fail the comparison.
    std::sort(indexed.begin(), indexed.end());
    EXPECT_EQ(indexed, (std::vector<std::uint32_t>{0, 1}));
}

TEST(VertexOctree, ClearFreesEveryKindOfRoot) {
    // Neither value carries the address of a block, so clearing must free nothing and just reset
    // the root to 0.
    std::uintptr_t empty = 0, tagged = 1;
    clearOctree(empty);
    clearOctree(tagged);
    EXPECT_EQ(empty, 0u);
    EXPECT_EQ(tagged, 0u);

    std::vector<Vec3f> points;
    for (int i = 0; i < 10; ++i)
        points.push_back({float(i), 0, 0});
    VertexOctree<float> leafRoot;
    leafRoot.positions = points.data();
    leafRoot.vertexCount = 10;
    leafRoot.tolerance = 0.1f;
    leafRoot.computeCube();
    leafRoot.build();
    ASSERT_TRUE(isOctreeLeaf(leafRoot.root));
    leafRoot.clear();
    EXPECT_EQ(leafRoot.root, 0u);

    // Growing points may move its array; leafRoot still points at the old one but has already been
    // built and cleared. The remainders repeat only after 255 steps, so these 190 points differ
    // from one another by at least 1 on some axis, against a tolerance of 0.1.
    for (int i = 10; i < 200; ++i)
        points.push_back({float(i % 17), float(i % 5), float(i % 3)});
    VertexOctree<float> innerRoot;
    innerRoot.positions = points.data();
    innerRoot.vertexCount = 200;
    innerRoot.tolerance = 0.1f;
    innerRoot.computeCube();
    innerRoot.build();
    ASSERT_FALSE(isEmptyOctreeChild(innerRoot.root));
    ASSERT_FALSE(isOctreeLeaf(innerRoot.root));
    innerRoot.clear();
    EXPECT_EQ(innerRoot.root, 0u);
    // Clearing a tree that is already empty must change nothing.
    innerRoot.clear();
    EXPECT_EQ(innerRoot.root, 0u);
}

TEST(IndexBlockStack, PopsNewestFirstAcrossBlocks) {
    IndexBlockStack stack;
    EXPECT_TRUE(stack.isEmpty());
    for (std::uint32_t i = 0; i < 40; ++i)
        ASSERT_TRUE(stack.push(i));
    std::vector<std::uint32_t> visited;
    stack.forEach([&](std::uint32_t x) { visited.push_back(x); });
    ASSERT_EQ(visited.size(), 40u);
    for (std::uint32_t i = 0; i < 40; ++i)
        EXPECT_EQ(visited[i], 39 - i);
    // The test runs before the decrement, so the body sees 39 down to 14: 26 pops that leave 14
    // entries.
    for (std::uint32_t i = 40; i-- > 14;)
        EXPECT_EQ(stack.pop(), i);
    EXPECT_EQ(stack.headCount, 14u);
    stack.release();
    EXPECT_TRUE(stack.isEmpty());
    // The count stays at 14 after release, so headCount alone does not tell whether a stack is
    // empty; isEmpty does.
    EXPECT_EQ(stack.headCount, 14u);

    CornerBlockStack corners;
    ASSERT_TRUE(corners.push(5));
    // With a single corner pushed, this slot must already read 0xFFFFFFFF instead of leftover
    // memory.
    EXPECT_EQ(corners.head->entries[1], 0xFFFFFFFFu);
    EXPECT_EQ(corners.pop(), 5u);
    EXPECT_TRUE(corners.isEmpty());
}
