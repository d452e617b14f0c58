// The stamp sets against a plain multiset per group: groups added whole in
// sorted runs and one stamp at a time, stamps erased in any order (the least
// of a group, another, one never held), a group emptied and filled again,
// and a few groups that grow to thousands of stamps among many that hold one
// or two; after every step each touched group's least is the multiset's.
#include "engine/stamp_sets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

using namespace tjunction;

namespace {

struct Model {
    std::map<std::uint64_t, std::multiset<std::uint64_t>> groups;
    std::uint64_t least(std::uint64_t group) const {
        const auto it = groups.find(group);
        return it == groups.end() || it->second.empty() ? kNoStamp : *it->second.begin();
    }
};

struct Mix {
    const char* name;
    // Groups in play, and how many of the steps go to the first few of them.
    std::uint32_t groups;
    std::uint32_t crowdedShare;  // in percent
    std::uint32_t steps;
};

TEST(StampSets, KeepEachGroupsLeastAsAMultisetDoes) {
    const Mix mixes[] = {
        {"many small groups", 5000, 0, 40000},
        {"a few crowded groups among small ones", 3000, 60, 40000},
        {"one group only", 1, 100, 20000},
    };
    for (const Mix& mix : mixes) {
        SCOPED_TRACE(mix.name);
        std::mt19937_64 random(std::uint64_t(mix.groups) * 7919 + mix.steps);
        StampSets sets;
        Model model;
        auto groupKey = [](std::uint32_t tree, std::uint32_t X) { return (std::uint64_t(tree) << 32) | X; };
        // A first tree's groups arrive whole, sorted, as a tree's build
        // hands them over.
        std::vector<StampSets::Pair> pairs;
        for (std::uint32_t g = 0; g < mix.groups; ++g) {
            const std::uint32_t n = 1 + static_cast<std::uint32_t>(random() % 4);
            for (std::uint32_t k = 0; k < n; ++k)
                pairs.push_back({groupKey(0, g), random() % 100000});
        }
        std::sort(pairs.begin(), pairs.end(), [](const StampSets::Pair& a, const StampSets::Pair& b) {
            return a.group != b.group ? a.group < b.group : a.stamp < b.stamp;
        });
        ASSERT_TRUE(sets.appendSorted(pairs.data(), static_cast<std::uint32_t>(pairs.size())));
        for (const StampSets::Pair& p : pairs)
            model.groups[p.group].insert(p.stamp);
        for (std::uint32_t step = 0; step < mix.steps; ++step) {
            const bool crowded = random() % 100 < mix.crowdedShare;
            const std::uint32_t g =
                static_cast<std::uint32_t>(random() % (crowded ? std::min<std::uint32_t>(mix.groups, 3) : mix.groups));
            // A second tree's groups come one stamp at a time.
            const std::uint64_t group = groupKey(1 + (step & 1), g);
            std::multiset<std::uint64_t>& held = model.groups[group];
            const std::uint32_t what = static_cast<std::uint32_t>(random() % 10);
            if (what < 5 || held.empty()) {
                // Stamps repeat now and then: a multiset holds them twice.
                const std::uint64_t stamp = what == 0 && !held.empty() ? *held.rbegin() : random() % 100000;
                ASSERT_TRUE(sets.insert(group, stamp));
                held.insert(stamp);
            } else if (what < 7) {
                sets.erase(group, *held.begin());
                held.erase(held.begin());
            } else if (what < 9) {
                auto it = held.begin();
                std::advance(it, static_cast<long>(random() % held.size()));
                sets.erase(group, *it);
                held.erase(it);
            } else {
                // A stamp the group does not hold changes nothing.
                const std::uint64_t stamp = 100000 + random() % 100;
                sets.erase(group, stamp);
            }
            ASSERT_EQ(sets.least(group), model.least(group)) << "step " << step;
            const std::uint64_t other = groupKey(0, static_cast<std::uint32_t>(random() % mix.groups));
            ASSERT_EQ(sets.least(other), model.least(other)) << "step " << step;
        }
        for (const auto& [group, held] : model.groups)
            ASSERT_EQ(sets.least(group), model.least(group));
    }
}

}  // namespace
