// Attribute channels: creation, lookup, removal, growth with the domain and
// the handles that follow a channel's buffer.
#include "model/channel_registry.h"

#include <gtest/gtest.h>

#include "model/mesh_geometry.h"
#include "model/mesh_tags.h"
#include "support/mesh_fixtures.h"

namespace {

// Each bound handle is one entry in the channel's observer list, so the count goes up with a bind
// or a copy and down with an unbind or a destruction.
std::uint32_t observerCount(const ChannelBase* channel) {
    std::uint32_t n = 0;
    channel->observers.forEach([&](void*) { ++n; });
    return n;
}

// ASSERT_NE inside a helper returns from the helper alone: after a failed add the calling test
// runs on with fewer vertices than it asked for.
void addVertices(MeshGeometry<float>& g, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i)
        ASSERT_NE(g.addVertex(), kNoIndex);
}

// A channel whose storage can never grow, standing in for an exhausted allocator.
class FullChannel final : public ChannelBase {
public:
    // Count and capacity live in the record and not in this class, so the record must be set
    // before the first call.
    std::uint32_t size() const override { return record->count; }
    bool reserve(std::uint32_t n) override { return record->capacity >= n; }
    // Succeeds up to the capacity the record already has and changes nothing on refusal: with
    // capacity 3, a resize to 3 passes and a resize to 4 returns false with the count still 3.
    bool resize(std::uint32_t n) override {
        if (n > record->capacity)
            return false;
        record->count = n;
        return true;
    }
    // Sets the count without writing a fill value, unlike the channels that create makes.
    bool assign(std::uint32_t n) override { return resize(n); }
    void copyElement(std::uint32_t, std::uint32_t) override {}
    void swapElements(std::uint32_t, std::uint32_t) override {}
    void popBack() override {}
    void swapRemove(std::uint32_t) override {}
    bool ensureCapacity(std::uint32_t n) override { return record->capacity >= n; }
};

}  // namespace

TEST(ChannelTags, PinTheirCodes) {
    struct Case {
        Tag tag;
        Tag value;
    };
    // The right-hand codes are plain numbers, so a changed constant fails here even when the rest
    // of the code uses it consistently.
    const Case cases[] = {
        {kTagNormals, 0x234E},
        {kTagByteNormals, 0x234E62},
        {kTagUVs, 0x235556},
        {kTagUV2s, 0x23555632},
        {kTagDuplicates, 0x23447570},
        {kTagVertexFeatures, 0x23564642},
        {kTagFixedVertices, 0x23467856},
        {kTagVertexWeights, 0x2377},
        {kTagBuilderErrors, 0x23457241},
        {kTagRemovalErrors, 0x23457272},
        {kTagRawNormalIndex, 0x234E69},
        {kTagEdgeClasses, 0x2342},
        {kTagSmoothingGroups, 0x235347},
        {kTagFaceSetIndex, 0x23465369},
        {kTagFaceErrors, 0x23457256},
        {kTagFaceSetWeights, 0x23465377},
        {kTagSimplifySettings, 0x23536D41},
        {kTagHierarchy, 0x23536D48},
        {kTagJoinData, 0x234A5644},
        {kTagFaceOrder, 0x2346634F},
        {kTagStrips, 0x23537472},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.tag, c.value) << std::hex << c.value;
}

TEST(ChannelRegistry, RefusesTagZeroAndTagsInUse) {
    MeshGeometry<float> g;
    ChannelHandle first, second;
    // The failed call with tag 0 must leave the handle usable, as the next line creates a channel
    // through the same one.
    EXPECT_FALSE(g.vertexChannels.create<Vec3f>(first, 0));
    EXPECT_TRUE(g.vertexChannels.create<Vec3f>(first, kTagNormals));
    EXPECT_FALSE(g.vertexChannels.create<Vec3f>(second, kTagNormals));
    EXPECT_FALSE(second.bound());
    // Each domain is its own name space.
    EXPECT_TRUE(g.faceChannels.create<Vec3f>(second, kTagNormals));
    EXPECT_NE(first.channel->domainId, second.channel->domainId);
}

TEST(ChannelRegistry, NewChannelsMatchTheDomainWithTheirFill) {
    MeshGeometry<float> g;
    // The vertices exist before the channels, so a new channel must reach the domain's five
    // elements at creation and not at the next append.
    addVertices(g, 5);
    ChannelHandle dup, normals, weights, features;
    // No default is passed here, yet the elements are expected to be -1, which as a link or an
    // index means none.
    ASSERT_TRUE(g.vertexChannels.create<std::int32_t>(dup, kTagDuplicates));
    ASSERT_TRUE(g.vertexChannels.create<Vec3f>(normals, kTagNormals));
    ASSERT_TRUE(g.vertexChannels.createDefaulted<float>(weights, kTagVertexWeights, 1.0f));
    ASSERT_TRUE(g.vertexChannels.createDefaulted<std::uint8_t>(features, kTagVertexFeatures, 0));
    for (const ChannelHandle* h : {&dup, &normals, &weights, &features})
        EXPECT_EQ(h->channel->size(), 5u);
    for (std::uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(dup.as<std::int32_t>()[i], -1);
        EXPECT_EQ(weights.as<float>()[i], 1.0f);
    }
    struct Flags {
        const ChannelHandle* handle;
        std::uint8_t hasDefault, growInPlace;
    };
    // A channel made by create has hasDefault 0 even when its elements start at -1, so the flag
    // says that a default was passed and not that the elements have a defined value. Among these
    // three, growInPlace is set for the Vec3f channel alone.
    for (const Flags& f : {Flags{&dup, 0, 0}, Flags{&normals, 0, 1}, Flags{&weights, 1, 0}}) {
        EXPECT_EQ(f.handle->channel->record->hasDefault, f.hasDefault);
        EXPECT_EQ(f.handle->channel->record->growInPlace, f.growInPlace);
        EXPECT_EQ(f.handle->channel->record->shrinkInPlace, 1);
    }
    // Appended vertices take each channel's default.
    addVertices(g, 3);
    for (const ChannelHandle* h : {&dup, &normals, &weights, &features})
        EXPECT_EQ(h->channel->size(), 8u);
    // The append took the indices 5 to 7, so 7 is the last new element.
    EXPECT_EQ(dup.as<std::int32_t>()[7], -1);
    EXPECT_EQ(weights.as<float>()[7], 1.0f);
    EXPECT_EQ(features.as<std::uint8_t>()[6], 0);
}

TEST(ChannelRegistry, RemovalClearsEveryHandleAndFreesTheSlotForReuse) {
    MeshGeometry<float> g;
    addVertices(g, 4);
    ChannelHandle a, b, uv;
    ASSERT_TRUE(g.vertexChannels.create<Vec3f>(a, kTagNormals));
    ASSERT_TRUE(g.vertexChannels.create<Vec2f>(uv, kTagUVs));
    // Binding looks up the existing channel by its tag and makes no second one; the count of 3
    // below is a, b and the copy.
    ASSERT_TRUE(g.vertexChannels.bind(b, kTagNormals));
    ChannelHandle copy = b;
    EXPECT_EQ(observerCount(a.channel), 3u);
    // The slot has to be read before the removal, which sets a.channel to null.
    const std::uint32_t slot = a.channel->recordIndex;
    // The wrong tag does not remove anything.
    EXPECT_FALSE(g.vertexChannels.remove(a, kTagUVs));
    // Removing through one handle must clear the others too, or b and copy would keep pointers
    // into a channel that is gone.
    EXPECT_TRUE(g.vertexChannels.remove(a, kTagNormals));
    for (const ChannelHandle* h : {&a, &b, &copy}) {
        EXPECT_EQ(h->channel, nullptr);
        EXPECT_EQ(h->data, nullptr);
    }
    EXPECT_EQ(g.vertexChannels.find(kTagNormals), nullptr);
    ChannelHandle again;
    ASSERT_TRUE(g.vertexChannels.create<Vec3b>(again, kTagByteNormals));
    // The new channel has another element type and tag and still takes the freed slot. Together
    // with the UV channel that makes two records; a fresh slot would have made three.
    EXPECT_EQ(again.channel->recordIndex, slot);
    EXPECT_EQ(g.vertexChannels.records.count(), 2u);
    EXPECT_TRUE(uv.bound());
}

TEST(ChannelHandle, CopiesBindAndDestructionUnbinds) {
    MeshGeometry<float> g;
    addVertices(g, 2);
    ChannelHandle h;
    ASSERT_TRUE(g.vertexChannels.create<Vec3f>(h, kTagNormals));
    // The plain pointer outlives the bindings: h is moved to another channel below, and the count
    // of the old one is still read then.
    ChannelBase* channel = h.channel;
    {
        ChannelHandle copy(h);
        ChannelHandle assigned;
        assigned = h;
        EXPECT_EQ(copy.data, h.data);
        // The three are h, copy and assigned. The unbind takes off assigned, and the end of the
        // scope takes off copy, which leaves h.
        EXPECT_EQ(observerCount(channel), 3u);
        assigned.unbind();
        EXPECT_EQ(observerCount(channel), 2u);
    }
    EXPECT_EQ(observerCount(channel), 1u);
    ChannelHandle unbound, copyOfUnbound(unbound);
    EXPECT_FALSE(copyOfUnbound.bound());
    // Rebinding moves the handle from one channel's list to the other's.
    ChannelHandle other;
    ASSERT_TRUE(g.vertexChannels.create<Vec2f>(other, kTagUVs));
    h = other;
    // A channel may be left without handles and still be there to inspect: handles observe a
    // channel and do not keep it alive.
    EXPECT_EQ(observerCount(channel), 0u);
    EXPECT_EQ(observerCount(other.channel), 2u);
}

TEST(ChannelHandle, FollowsTheBufferWhenItMoves) {
    MeshGeometry<float> g;
    ChannelHandle normals, dup;
    ASSERT_TRUE(g.vertexChannels.create<Vec3f>(normals, kTagNormals));
    ASSERT_TRUE(g.vertexChannels.create<std::int32_t>(dup, kTagDuplicates));
    ChannelHandle second = normals;
    // Nothing is reserved, so an append may move a buffer. The cached pointers are therefore
    // compared with the record after every vertex, before the write through them; a stale pointer
    // would write into the old buffer.
    for (std::uint32_t i = 0; i < 3000; ++i) {
        ASSERT_NE(g.addVertex(), kNoIndex);
        ASSERT_EQ(normals.data, normals.channel->record->data);
        ASSERT_EQ(second.data, normals.data);
        ASSERT_EQ(dup.data, dup.channel->record->data);
        normals.as<Vec3f>()[i] = {float(i), 0, 0};
    }
    EXPECT_EQ(normals.as<Vec3f>()[2999].x, 2999.0f);
    EXPECT_EQ(dup.as<std::int32_t>()[2999], -1);
    // With room reserved, growth leaves the buffers where they are.
    ASSERT_TRUE(g.reserveVertices(20000));
    // There are 3000 vertices now and 10000 follow: 13000 stay below the 20000 reserved, so no
    // append needs a new buffer.
    const void* before = normals.data;
    for (std::uint32_t i = 0; i < 10000; ++i)
        ASSERT_NE(g.addVertex(), kNoIndex);
    EXPECT_EQ(normals.data, before);
}

TEST(ChannelRegistry, CornerAndFaceChannelsGrowWithTheFaceSlots) {
    MeshGeometry<float> g;
    ChannelHandle rawNormals, smoothing;
    // Both channels are created on empty domains, so their whole length comes from the faces added
    // afterwards.
    ASSERT_TRUE(g.cornerChannels.create<std::int32_t>(rawNormals, kTagRawNormalIndex));
    ASSERT_TRUE(g.faceChannels.createDefaulted<std::uint32_t>(smoothing, kTagSmoothingGroups, 0));
    ASSERT_TRUE(decimora_test::buildGeometry(decimora_test::makeGrid(3, 2), g));
    // A face slot has three corners: the 3 x 2 grid has 6 cells of two triangles, so 12 faces and
    // 36 corners, and 35 is the last corner.
    EXPECT_EQ(rawNormals.channel->size(), 3 * g.faceSlotCount);
    EXPECT_EQ(smoothing.channel->size(), g.faceSlotCount);
    EXPECT_EQ(g.cornerChannels.elementCount, 36u);
    EXPECT_EQ(g.faceChannels.elementCount, 12u);
    EXPECT_EQ(rawNormals.as<std::int32_t>()[35], -1);
}

TEST(ChannelRegistry, AnAppendThatCannotGrowEveryChannelChangesNothing) {
    MeshGeometry<float> g;
    addVertices(g, 3);
    ChannelHandle normals;
    ASSERT_TRUE(g.vertexChannels.create<Vec3f>(normals, kTagNormals));
    // A second vertex channel that is full at three elements.
    const std::uint32_t slot = g.vertexChannels.allocateRecord(makeTag("full"));
    ASSERT_NE(slot, ChannelRegistry::kNoSlot);
    ChannelRecord* rec = g.vertexChannels.records[slot];
    // The record takes over the local array's buffer. Its capacity ends up as 3 whatever the array
    // had allocated, because FullChannel compares with that number, and a spare element would let
    // the append through.
    Array<Vec3f> storage;
    ASSERT_TRUE(storage.resize(3));
    rec->capacity = storage.capacity();
    rec->data = storage.disown();
    rec->count = 3;
    rec->capacity = 3;
    auto* full = new FullChannel;
    full->record = rec;
    full->recordIndex = slot;
    rec->channel = full;

    EXPECT_EQ(g.addVertex(), kNoIndex);
    EXPECT_EQ(g.vertexCount, 3u);
    EXPECT_EQ(g.positions.count(), 3u);
    EXPECT_EQ(g.vertexCorner.count(), 3u);
    EXPECT_EQ(g.vertexChannels.elementCount, 3u);
    // This channel could have held a fourth element. It stays at 3 only if the other channel's
    // refusal is found before it grows or its growth is taken back.
    EXPECT_EQ(normals.channel->size(), 3u);
    EXPECT_EQ(rec->count, 3u);

    // The same for a face: no table or channel is left longer than the others.
    const std::uint32_t faceSlot = g.faceChannels.allocateRecord(makeTag("full"));
    ChannelRecord* faceRec = g.faceChannels.records[faceSlot];
    // The face domain is still empty, so the record is used as allocated: without capacity, it
    // refuses even the first face.
    auto* fullFaces = new FullChannel;
    fullFaces->record = faceRec;
    faceRec->channel = fullFaces;
    ChannelHandle corners;
    ASSERT_TRUE(g.cornerChannels.create<std::uint8_t>(corners, kTagEdgeClasses));
    // A face would add three corners, so the corner tables and the corner channel must also stay
    // at 0 when it is the face channel that refuses.
    EXPECT_EQ(g.addFace(0, 1, 2), kNoIndex);
    EXPECT_EQ(g.faceCount, 0u);
    EXPECT_EQ(g.faceSlotCount, 0u);
    EXPECT_EQ(g.cornerVertex.count(), 0u);
    EXPECT_EQ(corners.channel->size(), 0u);
    EXPECT_EQ(decimora_test::checkTopology(g), "");
}

TEST(MeshGeometry, NewGeometriesAreEmptyWithTheirOwnDomains) {
    MeshGeometry<float> a;
    MeshGeometry<double> b;
    EXPECT_EQ(a.vertexCount, 0u);
    EXPECT_EQ(a.faceCount, 0u);
    EXPECT_EQ(a.freeFace, kNoIndex);
    EXPECT_EQ(a.vertexChannels.records.count(), 0u);
    // A geometry takes three successive ids, for vertices, corners and faces: if a starts at n it
    // has n to n + 2, and b starts at n + 3. Another geometry created between the two would break
    // the last check.
    EXPECT_EQ(a.cornerChannels.domainId, a.vertexChannels.domainId + 1);
    EXPECT_EQ(a.faceChannels.domainId, a.vertexChannels.domainId + 2);
    EXPECT_EQ(b.vertexChannels.domainId, a.vertexChannels.domainId + 3);
}

TEST(MeshGeometry, EditsClearTheDerivedDataFlags) {
    MeshGeometry<float> g;
    addVertices(g, 3);
    g.flags = 0xFF;
    // Adding a face clears the upper four of the eight bits set and keeps the lower four.
    g.addFace(0, 1, 2);
    EXPECT_EQ(g.flags, 0x0Fu);
    g.flags = MeshGeometryBase::EdgeClassesValid | MeshGeometryBase::FaceNormals;
    // Detaching drops the edge classes, which depend on the neighbouring faces, and keeps the face
    // normals flag.
    g.detachFace(0);
    EXPECT_EQ(g.flags, std::uint32_t(MeshGeometryBase::FaceNormals));
}
