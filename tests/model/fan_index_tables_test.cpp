// The multi-valued table of the stitching pass's index against a plain map of
// counts: after every insert, insert-once and erase, each key visits exactly
// the values it holds, a value held twice twice.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "model/fan_index.h"

namespace {

enum class Op { Insert, InsertOnce, Erase };

struct Step {
    Op op;
    std::uint64_t key;
    std::uint32_t value;
};

using Held = std::map<std::uint64_t, std::map<std::uint32_t, int>>;

// The model the table is measured against. Insert always adds a copy, InsertOnce adds one only
// when none is held, and Erase takes away a single copy and never goes below zero.
void apply(Held& held, const Step& s) {
    int& n = held[s.key][s.value];
    if (s.op == Op::Insert || (s.op == Op::InsertOnce && n == 0))
        ++n;
    else if (s.op == Op::Erase && n > 0)
        --n;
}

// Counts the visits instead of collecting a set, so a value held twice shows up as 2. The callback
// returns true to keep the walk going to the end of the key's values.
std::map<std::uint32_t, int> visited(const FanIndexMultiTable& table, std::uint64_t key) {
    std::map<std::uint32_t, int> seen;
    table.forEach(key, [&](std::uint32_t v) {
        ++seen[v];
        return true;
    });
    return seen;
}

struct Case {
    const char* name;
    std::vector<Step> steps;
};

TEST(FanIndexMultiTable, EachKeyVisitsWhatItHolds) {
    // Both keys have 7 in their low 32 bits and differ only in the high half, so a table that
    // looked at the low half alone would mix them up.
    constexpr std::uint64_t a = 7, b = (std::uint64_t(3) << 32) | 7;
    const Case cases[] = {
        {"a value inserted twice is held twice, and one erase leaves one",
         {{Op::Insert, a, 1}, {Op::Insert, a, 1}, {Op::Erase, a, 1}}},
        {"insert-once keeps a value held once",
         {{Op::Insert, a, 1}, {Op::InsertOnce, a, 1}, {Op::InsertOnce, a, 2}, {Op::InsertOnce, a, 2}}},
        {"insert-once after an insert of two copies adds none",
         {{Op::Insert, a, 5}, {Op::Insert, a, 5}, {Op::InsertOnce, a, 5}, {Op::Erase, a, 5}}},
        {"erasing the middle of a chain keeps both ends",
         {{Op::Insert, a, 1}, {Op::Insert, a, 2}, {Op::Insert, a, 3}, {Op::Erase, a, 2}, {Op::InsertOnce, a, 2}}},
        {"erasing the head, then the tail, then inserting again",
         {{Op::Insert, a, 1}, {Op::Insert, a, 2}, {Op::Erase, a, 2}, {Op::Erase, a, 1}, {Op::InsertOnce, a, 1}}},
        {"keys with the same low half stay apart",
         {{Op::Insert, a, 1}, {Op::InsertOnce, b, 1}, {Op::Erase, a, 1}, {Op::InsertOnce, b, 1}, {Op::Insert, a, 9}}},
        {"an erase of a value not held changes nothing",
         {{Op::Insert, a, 4}, {Op::Erase, a, 8}, {Op::Erase, b, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FanIndexMultiTable table;
        Held held;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            // The comma expression drops whatever erase yields and counts the step as done; the
            // two inserts report success themselves.
            const bool ok = s.op == Op::Insert       ? table.insert(s.key, s.value)
                            : s.op == Op::InsertOnce ? table.insertOnce(s.key, s.value)
                                                     : (table.erase(s.key, s.value), true);
            ASSERT_TRUE(ok) << "step " << i;
            apply(held, s);
            // Both keys are looked at after each step, so a change to one that disturbs the other
            // is caught at once.
            for (const std::uint64_t key : {a, b}) {
                std::map<std::uint32_t, int> expected;
                for (const auto& [value, n] : held[key]) {
                    // Erased values stay in the model with a count of 0, while the table does not
                    // visit them. Comparing maps leaves the order of the visits open.
                    if (n > 0)
                        expected[value] = n;
                }
                EXPECT_EQ(visited(table, key), expected) << "step " << i << ", key " << key;
            }
        }
        table.release();
    }
}

}  // namespace
