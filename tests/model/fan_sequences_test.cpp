// The fan sequences of the stitching pass's index against plain lists: after
// every cut, join and listing, the listed corners up to a corner (all of a
// closed fan) come out as the lists have them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "model/fan_index.h"

namespace {

// Fans as lists in forward order; a closed fan runs from where it last closed
// (or was cut open) round to the corner before it.
struct ListFans {
    std::vector<std::vector<std::uint32_t>> fans;
    std::vector<bool> closed;
    std::vector<bool> listed;

    // The fan holding c and c's place in it, or -1.
    int find(std::uint32_t c, std::size_t* place) const {
        for (std::size_t f = 0; f < fans.size(); ++f) {
            const auto at = std::find(fans[f].begin(), fans[f].end(), c);
            if (at != fans[f].end()) {
                *place = std::size_t(at - fans[f].begin());
                return int(f);
            }
        }
        return -1;
    }
    void add(std::uint32_t c) {
        fans.push_back({c});
        closed.push_back(false);
        if (listed.size() <= c)
            listed.resize(c + 1, false);
    }
    bool join(std::uint32_t b, std::uint32_t c) {
        std::size_t pb = 0, pc = 0;
        const int fb = find(b, &pb), fc = find(c, &pc);
        if (fb < 0 || fc < 0 || closed[fb] || closed[fc] || pb + 1 != fans[fb].size() || pc != 0)
            return false;
        if (fb == fc) {
            closed[fb] = true;
            return true;
        }
        fans[fb].insert(fans[fb].end(), fans[fc].begin(), fans[fc].end());
        fans.erase(fans.begin() + fc);
        closed.erase(closed.begin() + fc);
        return true;
    }
    // Only cuts of steps that are there.
    void split(std::uint32_t b) {
        std::size_t pb = 0;
        const int f = find(b, &pb);
        std::vector<std::uint32_t> tail(fans[f].begin() + long(pb) + 1, fans[f].end());
        fans[f].resize(pb + 1);
        if (closed[f]) {
            tail.insert(tail.end(), fans[f].begin(), fans[f].end());
            fans[f] = tail;
            closed[f] = false;
        } else {
            fans.push_back(tail);
            closed.push_back(false);
        }
    }
    bool listedUpTo(std::uint32_t e, std::vector<std::uint32_t>& out) const {
        out.clear();
        std::size_t pe = 0;
        const int f = find(e, &pe);
        if (f < 0)
            return false;
        const std::size_t end = closed[f] ? fans[f].size() : pe + 1;
        for (std::size_t i = 0; i < end; ++i) {
            if (listed[fans[f][i]])
                out.push_back(fans[f][i]);
        }
        return out.size() <= 2;
    }
    // Every listed corner of e's fan, along it.
    std::vector<std::uint32_t> listedOfFan(std::uint32_t e) const {
        std::vector<std::uint32_t> out;
        std::size_t pe = 0;
        const int f = find(e, &pe);
        for (std::size_t i = 0; f >= 0 && i < fans[f].size(); ++i) {
            if (listed[fans[f][i]])
                out.push_back(fans[f][i]);
        }
        return out;
    }
};

TEST(FanSequences, CutsJoinsAndListingsAnswerAsPlainLists) {
    for (const std::uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        FanSequences sequences;
        ListFans lists;
        // Corners with gaps, as corner numbers of faces run.
        std::vector<std::uint32_t> corners;
        for (std::uint32_t i = 0; i < 150; ++i)
            corners.push_back(4 * (i * 7 % 150) + i % 3 + (i > 100 ? 40000 : 0));
        for (const std::uint32_t c : corners) {
            ASSERT_TRUE(sequences.add(c));
            lists.add(c);
        }
        auto pick = [&](std::size_t n) { return std::size_t(random() % n); };
        for (int step = 0; step < 6000; ++step) {
            const std::uint32_t op = random() % 10;
            if (op < 4) {
                // Join the end of one open fan to the start of another (or
                // the same); now and then a pair that does not qualify.
                const std::size_t fb = pick(lists.fans.size()), fc = pick(lists.fans.size());
                std::uint32_t b = lists.fans[fb].back(), c = lists.fans[fc].front();
                if (random() % 8 == 0) {
                    b = lists.fans[fb][pick(lists.fans[fb].size())];
                    c = lists.fans[fc][pick(lists.fans[fc].size())];
                }
                const bool expected = lists.join(b, c);
                ASSERT_EQ(sequences.join(b, c), expected) << b << " -> " << c;
            } else if (op < 7) {
                // Cut a step that is there: inside a fan, or a closed fan's
                // step from its last corner round to its first.
                const std::size_t f = pick(lists.fans.size());
                const auto& fan = lists.fans[f];
                if (fan.size() < 2 && !lists.closed[f])
                    continue;
                const std::size_t at = lists.closed[f] ? pick(fan.size()) : pick(fan.size() - 1);
                const std::uint32_t b = fan[at], c = fan[(at + 1) % fan.size()];
                const bool wasClosed = lists.closed[f];
                lists.split(b);
                bool opened = !wasClosed;
                ASSERT_TRUE(sequences.split(b, c, opened)) << b << " -> " << c;
                ASSERT_EQ(opened, wasClosed) << b << " -> " << c;
            } else {
                const std::uint32_t c = corners[pick(corners.size())];
                const bool listed = random() % 3 != 0 && !lists.listed[c];
                lists.listed[c] = listed;
                sequences.setListed(c, listed);
            }
            for (int q = 0; q < 3; ++q) {
                const std::uint32_t e = corners[pick(corners.size())];
                std::vector<std::uint32_t> expected;
                const bool ok = lists.listedUpTo(e, expected);
                std::uint32_t got[2] = {0, 0}, count = 9;
                ASSERT_EQ(sequences.listedUpTo(e, got, count), ok) << "corner " << e << " step " << step;
                if (!ok)
                    continue;
                ASSERT_EQ(std::vector<std::uint32_t>(got, got + count), expected)
                    << "corner " << e << " step " << step;
            }
            const std::uint32_t e = corners[pick(corners.size())];
            Array<std::uint32_t> all;
            ASSERT_TRUE(all.append(7));  // appended to, not replaced
            ASSERT_TRUE(sequences.appendListed(e, all));
            std::vector<std::uint32_t> expected{7};
            const std::vector<std::uint32_t> ofFan = lists.listedOfFan(e);
            expected.insert(expected.end(), ofFan.begin(), ofFan.end());
            ASSERT_EQ(std::vector<std::uint32_t>(all.begin(), all.end()), expected)
                << "corner " << e << " step " << step;
        }
        // A corner never added, and one that left alone in its fan.
        std::uint32_t got[2], count = 0;
        EXPECT_FALSE(sequences.listedUpTo(3, got, count));
        EXPECT_FALSE(sequences.contains(3));
        ASSERT_TRUE(sequences.add(3));
        sequences.remove(3);
        EXPECT_FALSE(sequences.contains(3));
        EXPECT_FALSE(sequences.join(3, corners[0]));
    }
}

// A cut that names a step the sequences do not have is refused.
TEST(FanSequences, CutOfAStepThatIsNotThereFails) {
    FanSequences sequences;
    for (const std::uint32_t c : {4u, 8u, 12u, 16u})
        ASSERT_TRUE(sequences.add(c));
    ASSERT_TRUE(sequences.join(4, 8));
    ASSERT_TRUE(sequences.join(8, 12));
    bool opened = true;
    EXPECT_FALSE(sequences.split(12, 4, opened));  // open: nothing after 12
    EXPECT_FALSE(opened);
    EXPECT_FALSE(sequences.split(4, 12, opened));  // 8 follows 4
    EXPECT_FALSE(sequences.split(16, 4, opened));  // another fan
}

}  // namespace
