// The face order record: one per mesh, refilled in place, and used only while
// it still fits the faces (a level-of-detail step renumbers them).
#include "engine/face_order.h"

#include <gtest/gtest.h>

#include <vector>

TEST(FaceOrder, CreatedOncePerTag) {
    MeshRecordRegistry registry;
    MeshRecordRef<FaceOrder> order, second;
    EXPECT_FALSE(FaceOrder::create(registry, order, 0));
    ASSERT_TRUE(FaceOrder::create(registry, order));
    EXPECT_TRUE(order->order.isEmpty());
    EXPECT_EQ(registry.find(kTagFaceOrder), order.get());
    EXPECT_FALSE(FaceOrder::create(registry, second));
    // Ordering again refills the one record.
    ASSERT_TRUE(registry.bind(second, kTagFaceOrder));
    second->order.append(0u);
    EXPECT_EQ(order->order.count(), 1u);
    EXPECT_EQ(registry.records.count(), 1u);
    registry.remove(kTagFaceOrder);
    EXPECT_FALSE(order);
    EXPECT_FALSE(second);
}

TEST(FaceOrder, FitsOnlyAPermutationOfTheCurrentFaces) {
    struct Row {
        std::vector<std::uint32_t> order;
        std::uint32_t faces;
        bool fits;
    } rows[] = {
        {{}, 0, true},
        {{2, 0, 1}, 3, true},
        {{0}, 1, true},
        // Faces removed by a step: too long, or naming a face that is gone.
        {{2, 0, 1}, 2, false},
        {{0, 5}, 2, false},
        // Faces added since: too short.
        {{1, 0}, 3, false},
        // Right length, but one face twice and another missing.
        {{1, 1, 0}, 3, false},
        {{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 32},
         34,
         false},
    };
    for (const Row& row : rows) {
        MeshRecordRegistry registry;
        MeshRecordRef<FaceOrder> order, found;
        ASSERT_TRUE(FaceOrder::create(registry, order));
        for (std::uint32_t f : row.order)
            order->order.append(f);
        EXPECT_EQ(order->fits(row.faces), row.fits) << row.order.size() << " for " << row.faces;
        EXPECT_EQ(FaceOrder::findFitting(registry, row.faces, found), row.fits);
        EXPECT_EQ(static_cast<bool>(found), row.fits);
    }
    MeshRecordRegistry none;
    MeshRecordRef<FaceOrder> found;
    EXPECT_FALSE(FaceOrder::findFitting(none, 0, found));
}
