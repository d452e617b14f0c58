// The '#Dup' ring index answers as a walk along the links would: closed rings
// with their smallest member, size and order, vertices without copies, and
// links that do not close (into another ring, out of range, to -1), which it
// leaves to the walks.
#include <gtest/gtest.h>

#include <vector>

#include "engine/duplicate_ring_index.h"

namespace {

struct Links {
    MeshGeometry<float> geometry;
    std::vector<std::int32_t> dup;

    explicit Links(std::vector<std::int32_t> links) : dup(std::move(links)) {
        for (std::size_t v = 0; v < dup.size(); ++v)
            geometry.addVertex();
    }
};

}  // namespace

TEST(DuplicateRingIndex, ClosedRingsAreIndexedAndBrokenLinksAreLeftToTheWalks) {
    // 0: no copies; 1 -> 4 -> 2 -> 1: a ring; 3 links to itself; 5 -> 6 -> 5:
    // a ring; 7 -> 4: runs into a ring it is not part of; 8 -> 9 -> -1 and
    // 10 -> 99: rings that never close.
    Links l({-1, 4, 1, 3, 2, 6, 5, 4, 9, -1, 99});
    DuplicateRingIndex index;
    ASSERT_TRUE(index.build(l.geometry, l.dup.data()));
    EXPECT_TRUE(index.covers(l.geometry, l.dup.data()));
    struct Case {
        std::uint32_t v, ring, size, position;
    };
    const Case cases[] = {{0, 0, 1, 0}, {1, 1, 3, 0}, {4, 1, 3, 1}, {2, 1, 3, 2}, {3, 3, 1, 0},
                          {5, 5, 2, 0}, {6, 5, 2, 1}, {9, 9, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(index.ringOf(c.v), c.ring);
        EXPECT_EQ(index.sizeOf(c.v), c.size);
        EXPECT_EQ(index.positionOf(c.v), c.position);
    }
    for (std::uint32_t v : {7u, 8u, 10u})
        EXPECT_EQ(index.ringOf(v), kNoIndex) << v;
    // Ring order after a member, as a walk from it meets the others.
    EXPECT_EQ(index.stepsFrom(4, 2), 1u);
    EXPECT_EQ(index.stepsFrom(4, 1), 2u);
    EXPECT_EQ(index.stepsFrom(2, 4), 2u);
    EXPECT_EQ(index.stepsFrom(1, 1), 0u);

    // Other links or another vertex count are not covered.
    std::vector<std::int32_t> other = l.dup;
    EXPECT_FALSE(index.covers(l.geometry, other.data()));
    l.geometry.addVertex();
    EXPECT_FALSE(index.covers(l.geometry, l.dup.data()));
    index.clear();
    EXPECT_FALSE(index.tried(l.geometry, l.dup.data()));
}
