// The readers' support records: block lists consumed from the oldest block,
// and the name index that replaces list scans.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/block_list.h"
#include "formats/name_index.h"
#include "runtime/array.h"
#include "runtime/string.h"

namespace {

struct Triple {
    float v[3];
};

TEST(BlockListTest, KeepsOrderAcrossBlocksAndReleasesFromTheOldest) {
    static_assert(BlockList<Triple>::blockEntries == 41);
    static_assert(BlockList<double[3]>::blockEntries == 41);
    static_assert(BlockList<std::uint64_t>::blockEntries == 62);
    BlockList<Triple> list;
    EXPECT_TRUE(list.isEmpty());
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(list.push(Triple{{float(i), 0, 0}}));
    EXPECT_EQ(list.count(), 1000u);
    std::vector<float> seen;
    list.forEach([&](const Triple& t) { seen.push_back(t.v[0]); });
    ASSERT_EQ(seen.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(seen[std::size_t(i)], float(i));

    // A consumer takes whole blocks from the oldest, each twice the one before,
    // then what the newest holds.
    std::vector<std::uint32_t> blockSizes;
    float next = 0;
    std::uint32_t n;
    while (const Triple* items = list.oldestItems(&n)) {
        blockSizes.push_back(n);
        for (std::uint32_t i = 0; i < n; ++i)
            EXPECT_EQ(items[i].v[0], next++);
        list.releaseOldest();
    }
    EXPECT_EQ(blockSizes, (std::vector<std::uint32_t>{41, 82, 164, 328, 385}));
    EXPECT_TRUE(list.isEmpty());
    ASSERT_TRUE(list.push(Triple{{7, 0, 0}}));  // usable again after being emptied
    list.clear();
    EXPECT_EQ(list.count(), 0u);
    EXPECT_EQ(list.oldestItems(&n), nullptr);
}

// Runs appended at once (copied or filled) land in order between single
// appends, fill the newest block first, and a run that does not fit opens a
// block large enough for all of it.
TEST(BlockListTest, RunsAppendedAtOnceKeepOrderAndOpenBlocksThatHoldThem) {
    BlockList<std::int32_t> list;
    std::vector<std::int32_t> expected, run(5000);
    for (std::size_t i = 0; i < run.size(); ++i)
        run[i] = std::int32_t(i) + 100;
    ASSERT_TRUE(list.push(-1));
    expected.push_back(-1);
    ASSERT_TRUE(list.appendItems(run.data(), 200));  // 122 fill the first block
    expected.insert(expected.end(), run.begin(), run.begin() + 200);
    ASSERT_TRUE(list.appendItems(nullptr, 3000, 7));
    expected.insert(expected.end(), 3000, 7);
    ASSERT_TRUE(list.push(-2));
    expected.push_back(-2);
    ASSERT_TRUE(list.appendItems(run.data(), 0));
    EXPECT_EQ(list.count(), expected.size());
    std::vector<std::int32_t> seen;
    std::vector<std::uint32_t> blockSizes;
    std::uint32_t n;
    while (const std::int32_t* items = list.oldestItems(&n)) {
        blockSizes.push_back(n);
        seen.insert(seen.end(), items, items + n);
        list.releaseOldest();
    }
    EXPECT_EQ(seen, expected);
    // 123; the next 246 take the rest of the run and the first 168 of the
    // 7s; the other 2832 get a block of their own, and -2 the next one.
    EXPECT_EQ(blockSizes, (std::vector<std::uint32_t>{123, 246, 2832, 1}));

    // A block filled apart joins as it stands, after a newest block closed
    // at its fill; appends go on in a block of their own.
    ASSERT_TRUE(list.push(1));
    std::int32_t* block = BlockList<std::int32_t>::newBlockItems(100000);
    ASSERT_NE(block, nullptr);
    for (std::int32_t i = 0; i < 70000; ++i)
        block[i] = i + 2;
    list.adoptBlock(block, 70000);
    list.adoptBlock(BlockList<std::int32_t>::newBlockItems(10), 0);  // nothing to add: freed
    ASSERT_TRUE(list.push(70002));
    EXPECT_EQ(list.count(), 70002u);
    blockSizes.clear();
    std::int32_t next = 1;
    while (const std::int32_t* items = list.oldestItems(&n)) {
        blockSizes.push_back(n);
        for (std::uint32_t i = 0; i < n; ++i)
            ASSERT_EQ(items[i], next++);
        list.releaseOldest();
    }
    EXPECT_EQ(blockSizes, (std::vector<std::uint32_t>{1, 70000, 1}));
}

// Lists filled apart (on other threads) are joined by moving their blocks:
// the order is that of the appends, a partly filled newest block is closed
// where it ends, and the joined list appends, reads and releases from both
// ends as one.
TEST(BlockListTest, SpliceMovesTheBlocksOfAnotherListInOrder) {
    auto values = [](const BlockList<std::int32_t>& list) {
        std::vector<std::int32_t> out;
        list.forEach([&](std::int32_t v) { out.push_back(v); });
        return out;
    };
    BlockList<std::int32_t> joined, empty;
    joined.splice(empty);  // nothing to move
    EXPECT_TRUE(joined.isEmpty());
    std::vector<std::int32_t> expected;
    std::int32_t next = 0;
    for (std::uint32_t size : {0u, 5u, 123u, 300u, 1u}) {
        BlockList<std::int32_t> part;
        part.expect(size == 300 ? 1000 : 0);  // one large first block
        for (std::uint32_t i = 0; i < size; ++i) {
            ASSERT_TRUE(part.push(next));
            expected.push_back(next++);
        }
        joined.splice(part);
        EXPECT_TRUE(part.isEmpty());
        EXPECT_EQ(part.oldestItems(&size), nullptr);
        ASSERT_TRUE(joined.push(next));  // into a block of its own after the moved ones
        expected.push_back(next++);
    }
    EXPECT_EQ(joined.count(), expected.size());
    EXPECT_EQ(values(joined), expected);
    // Rewritten in place, then released from the newest and the oldest end.
    joined.forEachMutable([](std::int32_t& v) { v = -v; });
    std::uint32_t n = 0;
    const std::int32_t* newest = joined.newestItems(&n);
    ASSERT_EQ(n, 2u);  // the last moved value and the one appended after it
    EXPECT_EQ(newest[1], -expected.back());
    joined.releaseNewest();
    const std::int32_t* oldest = joined.oldestItems(&n);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(oldest[0], 0);
    EXPECT_EQ(n, 1u);  // the closed block held the first value alone
    joined.releaseOldest();
    EXPECT_EQ(joined.count(), expected.size() - 3);
    joined.clear();
    EXPECT_TRUE(joined.isEmpty());
}

TEST(NameIndexTest, FindsTheFirstItemWithANameAfterAppendsAndRenames) {
    Array<String> names;
    NameIndex index;
    auto nameOf = [&](std::uint32_t i) -> const String& { return names[i]; };
    auto find = [&](const char* key) {
        return index.find(names.count(), key, std::uint32_t(std::strlen(key)), nameOf);
    };
    for (int i = 0; i < 5; ++i)
        names.append(String(("n" + std::to_string(i)).c_str()));
    EXPECT_EQ(find("n3"), 3);  // few items: a scan
    EXPECT_EQ(find("x"), -1);
    for (int i = 5; i < 3000; ++i)
        names.append(String(("n" + std::to_string(i)).c_str()));
    EXPECT_EQ(find("n2999"), 2999);
    EXPECT_EQ(find("n0"), 0);
    EXPECT_EQ(find(""), -1);
    // A rename leaves the old name unfindable and the new one found.
    names[17] = String("renamed");
    index.renamed(17, names[17]);
    EXPECT_EQ(find("n17"), -1);
    EXPECT_EQ(find("renamed"), 17);
    // Duplicates: the first in list order wins, as a scan would find it.
    names.append(String("n5"));
    EXPECT_EQ(find("n5"), 5);
    names[5] = String("other");
    index.renamed(5, names[5]);
    EXPECT_EQ(find("n5"), 3000);
    // Names that differ only after a common prefix, and embedded blanks.
    names.append(String("a b"));
    names.append(String("a b "));
    EXPECT_EQ(find("a b "), 3002);
    EXPECT_EQ(find("a b"), 3001);
    index.release();
    EXPECT_EQ(find("n2999"), 2999);  // rebuilt on demand
}

}  // namespace
