// Per-mesh records: creation by tag, lookup from the end, removal, and the
// weak references that removal clears.
#include "model/mesh_record.h"

#include <gtest/gtest.h>

#include <memory>

#include "model/mesh_tags.h"

namespace {

struct NoteRecord : MeshRecord {
    DECIMORA_POOLED(NoteRecord)
    explicit NoteRecord(int v = 0) : value(v) {}
    int value;
};

// Walks the observer list and counts its entries, since each bound reference registers itself
// there.
std::uint32_t referenceCount(const MeshRecord* record) {
    std::uint32_t n = 0;
    record->observers.forEach([&](void*) { ++n; });
    return n;
}

}  // namespace

TEST(MeshRecordRegistry, CreatesOneRecordPerTag) {
    MeshRecordRegistry registry;
    MeshRecordRef<NoteRecord> a, b;
    // Tag 0 is refused because a zero tag marks a free slot.
    EXPECT_FALSE(registry.create(a, 0));
    ASSERT_TRUE(registry.create(a, kTagFaceOrder, 7));
    EXPECT_EQ(a->value, 7);
    // A taken tag leaves the second reference empty. Only bind attaches it to the record that
    // already exists.
    EXPECT_FALSE(registry.create(b, kTagFaceOrder));
    EXPECT_FALSE(b);
    EXPECT_TRUE(registry.bind(b, kTagFaceOrder));
    EXPECT_EQ(b.get(), a.get());
    EXPECT_EQ(registry.find(kTagStrips), nullptr);
}

TEST(MeshRecordRegistry, RemovalClearsReferencesAndTheHighestFreeSlotIsReused) {
    MeshRecordRegistry registry;
    MeshRecordRef<NoteRecord> order, strips, join, copy;
    ASSERT_TRUE(registry.create(order, kTagFaceOrder));
    ASSERT_TRUE(registry.create(strips, kTagStrips));
    ASSERT_TRUE(registry.create(join, kTagJoinData));
    // Assignment registers the copy as a further observer, so removal can clear it along with the
    // original.
    copy = strips;
    EXPECT_EQ(referenceCount(strips.get()), 2u);
    EXPECT_TRUE(registry.remove(kTagFaceOrder));
    EXPECT_TRUE(registry.remove(kTagStrips));
    EXPECT_FALSE(registry.remove(kTagStrips));
    EXPECT_FALSE(strips);
    EXPECT_FALSE(copy);
    EXPECT_FALSE(order);
    // Slots 0 and 1 are free: the new record takes slot 1.
    MeshRecordRef<NoteRecord> again;
    ASSERT_TRUE(registry.create(again, kTagStrips));
    // Removal empties slots without closing the gaps, so the table still has three entries. The
    // search for a free slot runs from the end and reaches slot 1 before slot 0.
    EXPECT_EQ(registry.records.count(), 3u);
    EXPECT_EQ(registry.tags[1], kTagStrips);
    EXPECT_EQ(registry.records[1], again.get());
    EXPECT_EQ(registry.tags[0], 0u);
}

TEST(MeshRecordRef, CopiesRegisterAndDestructionUnregisters) {
    MeshRecordRegistry registry;
    MeshRecordRef<NoteRecord> ref;
    ASSERT_TRUE(registry.create(ref, kTagJoinData));
    {
        MeshRecordRef<NoteRecord> copy(ref);
        EXPECT_EQ(referenceCount(ref.get()), 2u);
    }
    EXPECT_EQ(referenceCount(ref.get()), 1u);
    ref.unbind();
    // References do not own the record: with the last one gone, the registry still finds it.
    EXPECT_EQ(referenceCount(registry.find(kTagJoinData)), 0u);
}

TEST(MeshRecordRef, ReadsNullAfterItsRegistryIsGone) {
    // Declared outside the block so that it outlives the registry.
    MeshRecordRef<NoteRecord> survivor;
    {
        auto registry = std::make_unique<MeshRecordRegistry>();
        ASSERT_TRUE(registry->create(survivor, kTagFaceOrder));
    }
    // Destroying the registry's records clears the reference instead of leaving it dangling.
    EXPECT_FALSE(survivor);
}
