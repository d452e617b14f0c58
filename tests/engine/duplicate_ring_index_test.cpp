// The '#Dup' ring index answers as a walk along the links would: closed rings
// with their smallest member, size and order, vertices without copies, and
// links that do not close (into another ring, out of range, to -1), which it
// leaves to the walks; and a copy added to a ring afterwards is answered for
// as a fresh index would.
#include "engine/build/duplicate_ring_index.h"

#include <gtest/gtest.h>

#include <vector>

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
    const Case cases[] = {{0, 0, 1, 0}, {1, 1, 3, 0}, {4, 1, 3, 1}, {2, 1, 3, 2},
                          {3, 3, 1, 0}, {5, 5, 2, 0}, {6, 5, 2, 1}, {9, 9, 1, 0}};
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

// A new vertex linked in after a member (as a split that takes a copy does):
// the index, kept up by addCopy, answers every vertex as one built afresh.
TEST(DuplicateRingIndex, ACopyAddedAfterAMemberIsAnsweredAsByAFreshIndex) {
    // 0..39: one ring in order but for 5 <-> 6; 40: no copies; 41 -> 42 -> -1:
    // a chain that never closes; 43 -> 44 -> 43.
    std::vector<std::int32_t> links(45);
    for (std::int32_t v = 0; v < 40; ++v)
        links[v] = (v + 1) % 40;
    links[4] = 6, links[6] = 5, links[5] = 7;
    links[40] = -1, links[41] = 42, links[42] = -1, links[43] = 44, links[44] = 43;
    const std::uint32_t afters[] = {
        0,   // the smallest member
        39,  // the member before the smallest
        17,  // inside the ring
        17,  // after the same member again: before the copy added last time
        40,  // a vertex without copies, which becomes a ring of two
        40,  // a third member for it
        44,  // the larger member of a ring of two
        41,  // on the chain that does not close
        45,  // a copy added before
    };
    Links l(links);
    DuplicateRingIndex kept;
    ASSERT_TRUE(kept.build(l.geometry, l.dup.data()));
    for (const std::uint32_t after : afters) {
        SCOPED_TRACE(after);
        const std::uint32_t x = l.geometry.addVertex();
        ASSERT_EQ(x, l.dup.size());
        l.dup.push_back(-1);
        std::int32_t* dup = l.dup.data();
        if (dup[after] < 0)
            dup[after] = std::int32_t(after);
        dup[x] = dup[after];
        dup[after] = std::int32_t(x);
        ASSERT_TRUE(kept.addCopy(l.geometry, dup, x, after));
        ASSERT_TRUE(kept.covers(l.geometry, dup));
        DuplicateRingIndex fresh;
        ASSERT_TRUE(fresh.build(l.geometry, dup));
        for (std::uint32_t v = 0; v <= x; ++v) {
            ASSERT_EQ(kept.ringOf(v), fresh.ringOf(v)) << v;
            if (fresh.ringOf(v) == kNoIndex)
                continue;
            ASSERT_EQ(kept.sizeOf(v), fresh.sizeOf(v)) << v;
            ASSERT_EQ(kept.positionOf(v), fresh.positionOf(v)) << v;
        }
    }
    // Without a cover for the vertices before the copy it indexes nothing.
    const std::uint32_t x = l.geometry.addVertex();
    l.geometry.addVertex();
    l.dup.resize(x + 2, -1);
    EXPECT_FALSE(kept.addCopy(l.geometry, l.dup.data(), x, 0));
    EXPECT_FALSE(kept.covers(l.geometry, l.dup.data()));
    DuplicateRingIndex unbuilt;
    EXPECT_FALSE(unbuilt.addCopy(l.geometry, l.dup.data(), x + 1, 0));
}
