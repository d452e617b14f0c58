/*
 * Checks the singly linked observer lists and the object pools their nodes come from. Adding puts
 * a node at the head, erase needs the predecessor because nodes link only forward, and the pools'
 * used counts show whether every node was given back.
 */
#include "runtime/observer_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<void*> observers(const WeakRefList& list) {
    std::vector<void*> out;
    list.forEach([&](void* o) { out.push_back(o); });
    return out;
}

TEST(ObserverList, AddPushesAtHeadAndEraseYieldsTheFollower) {
    int a, b, c;
    WeakRefList list;
    list.add(&a);
    list.add(&b);
    list.add(&c);
    EXPECT_EQ(observers(list), (std::vector<void*>{&c, &b, &a}));

    // The head, with no predecessor.
    ObserverNode* second = list.head()->next;
    EXPECT_EQ(list.erase(list.head(), nullptr), second);
    EXPECT_EQ(list.head(), second);
    // The last node: yields null and leaves the predecessor ending the list.
    ObserverNode* lastNode = second->next;
    EXPECT_EQ(list.erase(lastNode, second), nullptr);
    EXPECT_EQ(second->next, nullptr);
    EXPECT_EQ(observers(list), (std::vector<void*>{&b}));
}

TEST(ObserverList, EraseWhileWalking) {
    int values[6];
    ChannelObserverList list;
    for (int& v : values)
        list.add(&v);
    // The predecessor of n, null at the head. It stays as it is after an erase, because the
    // follower of the erased node then comes directly after it.
    ObserverNode* previous = nullptr;
    // Adding at the head reverses the order, so the walk starts at values[5]; 4, 2 and 0 are
    // erased.
    int index = 5;
    for (ObserverNode* n = list.head(); n; --index) {
        if (index % 2 == 0) {
            n = list.erase(n, previous);
        } else {
            previous = n;
            n = n->next;
        }
    }
    std::vector<void*> left;
    list.forEach([&](void* o) { left.push_back(o); });
    EXPECT_EQ(left, (std::vector<void*>{&values[5], &values[3], &values[1]}));
    EXPECT_TRUE(list.remove(&values[3]));
    EXPECT_FALSE(list.remove(&values[3]));
}

TEST(ObserverList, ClearGivesEveryNodeBack) {
    WeakRefList empty;
    empty.clear();
    EXPECT_TRUE(empty.isEmpty());

    // The pool is shared by all lists of this type, so the test compares with the count at its
    // start.
    const std::int32_t before = WeakRefList::pool().used();
    int target;
    WeakRefList list;
    // The same observer is added 1000 times; duplicates are not merged and take a node each.
    for (int i = 0; i < 1000; ++i)
        list.add(&target);
    EXPECT_EQ(WeakRefList::pool().used(), before + 1000);
    // The pools are separate per list type.
    EXPECT_NE(&WeakRefList::pool(), &ChannelObserverList::pool());
    list.clear();
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(WeakRefList::pool().used(), before);
}

struct PooledThing {
    DECIMORA_POOLED(PooledThing)
    double a = 1, b = 2, c = 3;
};
struct BiggerThing : PooledThing {
    double extra[10] = {};
};

TEST(ObjectPool, PooledNewAndDelete) {
    const std::int32_t before = PoolOf<PooledThing>::pool.used();
    PooledThing* t = new PooledThing;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->c, 3);
    EXPECT_EQ(PoolOf<PooledThing>::pool.used(), before + 1);
    // A larger subclass is served by the array tiers and deleted through the same operator.
    PooledThing* big = new BiggerThing;
    // BiggerThing inherits the pooled operator new but has 13 doubles instead of 3, too large for
    // a slot of this pool, so the count stays.
    EXPECT_EQ(PoolOf<PooledThing>::pool.used(), before + 1);
    delete big;
    delete t;
    EXPECT_EQ(PoolOf<PooledThing>::pool.used(), before);

    auto* p = poolNew<BiggerThing>();
    ASSERT_NE(p, nullptr);
    // poolNew uses the pool of the exact type, unlike the inherited operator above.
    EXPECT_EQ(PoolOf<BiggerThing>::pool.used(), 1);
    poolDelete(p);
    EXPECT_EQ(PoolOf<BiggerThing>::pool.used(), 0);
}

}  // namespace
