// Per-mesh marks: fixed flags with and without a pending hierarchy, their
// spread over '#Dup' rings, face-set locks, face-set weights turned into
// vertex weights by runs around each fan, clamping, and the mesh settings.
#include "model/mesh_marks.h"

#include <gtest/gtest.h>

#include <limits>

#include <vector>

#include "model/mesh_tags.h"
#include "support/mesh_fixtures.h"

using namespace decimora_test;

namespace {

// The tests need a record to exist under kTagHierarchy and nothing more, so the type adds no
// fields of its own.
struct HierarchyStandIn : MeshRecord {
    DECIMORA_POOLED(HierarchyStandIn)
};

// The local ref goes away on return; the tests count on g.meshRecords still holding the record
// afterwards. A failed ASSERT here leaves this helper but does not stop the test that called it.
void addHierarchy(MeshGeometryBase& g) {
    MeshRecordRef<HierarchyStandIn> ref;
    ASSERT_TRUE(g.meshRecords.create(ref, kTagHierarchy));
}

// Builds a cycle of next-member links: {0, 3, 5} gives dup[0] = 3, dup[3] = 5 and dup[5] = 0.
// Entries of vertices outside the ring are not written here, and an empty ring writes nothing.
// Listed indices must be below the vertex count.
void linkRing(MeshGeometryBase& g, const std::vector<std::uint32_t>& ring) {
    ASSERT_TRUE(g.vertexChannels.create<std::int32_t>(g.duplicates, kTagDuplicates));
    auto* dup = g.duplicates.as<std::int32_t>();
    for (std::size_t i = 0; i < ring.size(); ++i)
        dup[ring[i]] = static_cast<std::int32_t>(ring[(i + 1) % ring.size()]);
}

// Vertex 0 in the middle of four triangles that close around it.
TestMesh makeClosedFan() {
    TestMesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
    // Each spoke is used once in either direction, for example 2 to 0 by the first triangle and 0
    // to 2 by the second. That leaves no border at vertex 0, so a walk around it comes back to its
    // start.
    mesh.triangles = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1};
    return mesh;
}

// Puts the faces of vertex v's fan, in walk order from its listed corner, into the given sets.
void assignFanSets(MeshGeometryBase& g, std::uint32_t v, const std::vector<std::uint32_t>& sets) {
    // The result of find is used without a null check, so addFaceSets must have made the channel
    // before this is called.
    auto* setOf = static_cast<std::uint32_t*>(g.faceChannels.find(kTagFaceSetIndex)->data);
    std::size_t k = 0;
    g.walkForward(g.vertexCorner[v], [&](std::uint32_t d) {
        // at() throws when the fan has more faces than sets has entries; the count check after the
        // walk catches the opposite case. Returning false lets the walk go on to the next corner.
        setOf[faceOfCorner(d)] = sets.at(k++);
        return false;
    });
    ASSERT_EQ(k, sets.size());
}

}  // namespace

TEST(FixedVertexSet, SettingAndTogglingWithoutAHierarchy) {
    MeshGeometry<float> g;
    ASSERT_TRUE(buildGeometry(makeGrid(1, 1), g));
    FixedVertexSet fixed(&g);
    EXPECT_FALSE(fixed.isAttached());
    EXPECT_FALSE(fixed.isFixed(1));
    // A 1 x 1 grid has vertices 0 to 3, so 4 is the first index out of range and is refused.
    EXPECT_FALSE(fixed.setFixed(4, false));
    ASSERT_TRUE(fixed.setFixed(1, true));
    EXPECT_TRUE(fixed.isFixed(1));
    // With true as second argument the call toggles, so repeating it on vertex 1 clears the mark
    // again. With false it only sets, and the two calls on vertex 2 leave it fixed.
    ASSERT_TRUE(fixed.setFixed(1, true));
    EXPECT_FALSE(fixed.isFixed(1));
    ASSERT_TRUE(fixed.setFixed(2, false));
    ASSERT_TRUE(fixed.setFixed(2, false));
    EXPECT_EQ(fixed.flags()[2], VertexFixed);
    // The flags came into being with the first successful setFixed, so there is nothing left to
    // attach and the answer is false. On an untouched mesh, as in the next test, attach returns
    // true.
    EXPECT_FALSE(fixed.attach());

    // The cached count lags behind the marks: it stays 0 until fixedVertexCount() counts and
    // builds the list. A later setFixed drops that list, so a pointer from fixedVertexList() must
    // not be kept across changes.
    EXPECT_EQ(fixed.cachedFixedVertexCount(), 0u);
    EXPECT_EQ(fixed.fixedVertexCount(), 1u);
    EXPECT_EQ(fixed.cachedFixedVertexCount(), 1u);
    EXPECT_EQ(fixed.fixedVertexList()[0], 2u);
    ASSERT_TRUE(fixed.setFixed(0, false));
    EXPECT_EQ(fixed.fixedVertexList(), nullptr);
    EXPECT_EQ(fixed.fixedVertexCount(), 2u);

    // A second accessor sees the marks that the first one left.
    FixedVertexSet later(&g);
    EXPECT_TRUE(later.isFixed(2));
    EXPECT_FALSE(later.attach());
}

TEST(FixedVertexSet, WithAHierarchyChangesWaitInThePendingBitAndSettingNeverUnfixes) {
    MeshGeometry<float> g;
    ASSERT_TRUE(buildGeometry(makeGrid(1, 1), g));
    FixedVertexSet fixed(&g);
    ASSERT_TRUE(fixed.attach());
    std::uint8_t* bytes = fixed.flags();
    // Written directly and before the hierarchy exists, so that vertex 1 starts out as plainly
    // fixed with no change pending.
    bytes[1] = VertexFixed;
    addHierarchy(g);

    // From here on a toggle flips just the pending bit: vertex 0 goes 0, pending, 0, while vertex
    // 1 keeps its fixed bit and gains the pending one.
    ASSERT_TRUE(fixed.setFixed(0, true));
    EXPECT_EQ(bytes[0], VertexFixPending);
    ASSERT_TRUE(fixed.setFixed(0, true));
    EXPECT_EQ(bytes[0], 0);
    ASSERT_TRUE(fixed.setFixed(1, true));
    EXPECT_EQ(bytes[1], VertexFixed | VertexFixPending);

    // Setting fixed: (before, after) for each state of the two bits.
    struct Case {
        std::uint8_t before, after;
    };
    // A pending bit reverses the fixed bit, so 0x03 stands for a fixed vertex about to be
    // released. Setting it cancels that release and gives 0x01, whereas a free vertex (0x00) gets
    // the pending bit. States 0x01 and 0x02 already end up fixed and stay as they are.
    for (const Case& c : {Case{0x00, 0x02}, Case{0x01, 0x01}, Case{0x02, 0x02}, Case{0x03, 0x01}}) {
        // The cast makes the trace print a number; a std::uint8_t would be streamed as a
        // character.
        SCOPED_TRACE(int(c.before));
        bytes[3] = c.before;
        ASSERT_TRUE(fixed.setFixed(3, false));
        EXPECT_EQ(bytes[3], c.after);
    }
}

TEST(FixedVertexSet, FixingOneCopyOfAPreparedVertexFixesItsWholeRing) {
    MeshGeometry<double> g;
    ASSERT_TRUE(buildGeometry(makeGrid(2, 1), g));
    // The three vertices lie at different positions in the grid, so the ring links alone decide
    // which ones are marked together.
    linkRing(g, {0, 3, 5});
    FixedVertexSet fixed(&g);
    ASSERT_TRUE(fixed.setFixed(3, false));
    EXPECT_TRUE(fixed.isFixed(0));
    EXPECT_TRUE(fixed.isFixed(5));
    EXPECT_FALSE(fixed.isFixed(1));
    // Copies are counted one by one: a ring of three adds 3, not 1.
    EXPECT_EQ(fixed.fixedVertexCount(), 3u);
    ASSERT_TRUE(fixed.setFixed(5, true));
    EXPECT_FALSE(fixed.isFixed(0));
    EXPECT_FALSE(fixed.isFixed(3));
}

TEST(FixedVertexSet, FaceSetLocksCountOnlyChanges) {
    MeshGeometry<float> g;
    ASSERT_TRUE(buildGeometry(makeGrid(2, 1), g));
    FixedVertexSet fixed(&g);
    EXPECT_FALSE(fixed.setFaceSetLocked(0, true));
    ASSERT_TRUE(g.addFaceSets(2));
    EXPECT_FALSE(fixed.hasFaceSetLocks());
    EXPECT_FALSE(fixed.setFaceSetLocked(2, true));
    // Unlocking a set that is not locked changes nothing and returns false. The refused calls
    // nevertheless leave lock storage behind, which is why hasFaceSetLocks() turns true before any
    // set is locked.
    EXPECT_FALSE(fixed.setFaceSetLocked(1, false));
    EXPECT_TRUE(fixed.hasFaceSetLocks());
    ASSERT_TRUE(fixed.setFaceSetLocked(1, true));
    EXPECT_FALSE(fixed.setFaceSetLocked(1, true));
    EXPECT_EQ(fixed.record->lockedFaceSetCount, 1);
    EXPECT_TRUE(fixed.isFaceSetLocked(1));
    EXPECT_FALSE(fixed.isFaceSetLocked(0));
    // A set added later starts unlocked.
    ASSERT_TRUE(g.addFaceSets(1));
    EXPECT_FALSE(fixed.isFaceSetLocked(2));
    ASSERT_TRUE(fixed.setFaceSetLocked(2, true));
    ASSERT_TRUE(fixed.setFaceSetLocked(1, false));
    // The count went from 1 to 2 with set 2 and back to 1 with set 1; the repeated lock earlier
    // did not add to it.
    EXPECT_EQ(fixed.record->lockedFaceSetCount, 1);
}

TEST(VertexWeights, FaceSetWeightsBecomeTheMeanOfTheRunsAroundEachFan) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> sets;
        float weight;
    };
    // Set weights 1 and 3.
    const Case cases[] = {
        {"last run continues the first", {0, 1, 1, 0}, 2.0f},
        {"one set all round", {1, 1, 1, 1}, 3.0f},
        {"alternating", {0, 1, 0, 1}, 2.0f},
        {"two runs, ends differ", {1, 0, 0, 0}, 2.0f},
    };
    // Runs of equal sets count once, whatever their length. {1, 0, 0, 0} has runs of weight 3 and
    // 1, mean 2, where a mean over faces would give 1.5. {0, 1, 1, 0} closes on itself, so its
    // last run joins the first: (1 + 3) / 2 = 2, not (1 + 3 + 1) / 3.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshGeometry<float> g;
        ASSERT_TRUE(buildGeometry(makeClosedFan(), g));
        ASSERT_TRUE(g.addFaceSets(2));
        // Has to follow addFaceSets, which supplies the channel that the helper writes into.
        assignFanSets(g, 0, c.sets);
        VertexWeights weights(&g);
        ASSERT_TRUE(weights.setFaceSetWeight(0, 1.0f));
        ASSERT_TRUE(weights.setFaceSetWeight(1, 3.0f));
        ASSERT_TRUE(weights.applyFaceSetWeights());
        EXPECT_FLOAT_EQ(weights.weight(0), c.weight);
        EXPECT_FALSE(weights.applyFaceSetWeights());
    }
}

TEST(VertexWeights, AVertexOnABorderBetweenTwoSetsTakesTheirMean) {
    MeshGeometry<float> g;
    ASSERT_TRUE(buildGeometry(makeGrid(1, 1), g));
    ASSERT_TRUE(g.addFaceSets(2));
    static_cast<std::uint32_t*>(g.faceChannels.find(kTagFaceSetIndex)->data)[1] = 1;
    VertexWeights weights(&g);
    ASSERT_TRUE(weights.setFaceSetWeight(0, 1.0f));
    ASSERT_TRUE(weights.setFaceSetWeight(1, 3.0f));
    ASSERT_TRUE(weights.applyFaceSetWeights());
    // Vertices 0 and 3 lie on the diagonal both faces share.
    const std::uint32_t* tri = g.cornerVertex.data();
    for (std::uint32_t v = 0; v < 4; ++v) {
        SCOPED_TRACE(v);
        // Membership is read from the corner table, so the expectation does not depend on how the
        // grid orders its corners. A vertex in both faces gets (1 + 3) / 2 = 2, the others the
        // weight of their single face's set.
        const bool inFirst = tri[0] == v || tri[1] == v || tri[2] == v;
        const bool inSecond = tri[3] == v || tri[4] == v || tri[5] == v;
        const float expected = inFirst && inSecond ? 2.0f : (inFirst ? 1.0f : 3.0f);
        EXPECT_FLOAT_EQ(weights.weight(v), expected);
    }
}

TEST(VertexWeights, WeightsAreClampedAndTheTwoKindsExcludeEachOther) {
    MeshGeometry<float> g;
    ASSERT_TRUE(buildGeometry(makeGrid(1, 1), g));
    VertexWeights weights(&g);
    EXPECT_EQ(weights.weight(0), 1.0f);
    // An index out of range reads 0, while a vertex without a stored weight reads 1. An
    // out-of-range face set, further down, reads 1 instead.
    EXPECT_EQ(weights.weight(4), 0.0f);
    EXPECT_FALSE(weights.setFaceSetWeight(0, 2.0f));  // no face sets yet
    ASSERT_TRUE(g.addFaceSets(1));
    ASSERT_TRUE(weights.setWeight(2, 0.001f));
    // Once vertex weights exist, face-set weights are refused, and the second mesh below shows the
    // same the other way round. Separate meshes are needed because the first kind used shuts out
    // the other.
    EXPECT_FALSE(weights.setFaceSetWeight(0, 2.0f));
    EXPECT_FALSE(weights.attach());
    weights.clampWeights();
    // setWeight accepts 0.001 as given; the lower limit takes effect only when clampWeights()
    // runs.
    EXPECT_FLOAT_EQ(weights.weight(2), 0.01f);
    EXPECT_EQ(weights.weight(1), 1.0f);

    MeshGeometry<float> other;
    ASSERT_TRUE(buildGeometry(makeGrid(1, 1), other));
    ASSERT_TRUE(other.addFaceSets(2));
    VertexWeights sets(&other);
    ASSERT_TRUE(sets.setFaceSetWeight(0, 500.0f));
    EXPECT_TRUE(sets.hasFaceSetWeights());
    EXPECT_FALSE(sets.setWeight(0, 2.0f));
    EXPECT_FALSE(sets.attach());
    EXPECT_EQ(sets.faceSetWeight(1), 1.0f);
    EXPECT_EQ(sets.faceSetWeight(7), 1.0f);
    ASSERT_TRUE(sets.applyFaceSetWeights());
    // Applying clamps the stored set weight too: 500 is accepted by the setter and reads back as
    // 100 afterwards, the same value that the vertices receive.
    EXPECT_EQ(sets.faceSetWeight(0), 100.0f);
    EXPECT_EQ(sets.weight(0), 100.0f);
    EXPECT_TRUE(sets.hasWeights());
    EXPECT_EQ(sets.minWeight(), 0.01f);
    EXPECT_EQ(sets.maxWeight(), 100.0f);
}

TEST(SimplifyAttributes, SettingsAreMadeWithTheirInitialValuesOnFirstUse) {
    MeshGeometry<float> g;
    SimplifyAttributes attributes(&g);
    EXPECT_EQ(attributes.weight(), 1.0f);
    // The lookup must come after attributes.weight(), since that first read is what creates the
    // record.
    auto* settings = static_cast<SimplifySettings*>(g.meshRecords.find(kTagSimplifySettings));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->optionA, 0);
    EXPECT_EQ(settings->optionB, 1);
    EXPECT_EQ(settings->optionC, 0);
    EXPECT_EQ(settings->locked, 0);
    EXPECT_EQ(settings->errorLimit, 0.0f);
    EXPECT_TRUE(attributes.optionB());
    EXPECT_TRUE(attributes.setLocked(true));
    EXPECT_TRUE(attributes.isLocked());
    EXPECT_TRUE(attributes.setErrorLimit(true, 0.25f));
    EXPECT_TRUE(attributes.hasErrorLimit());
    EXPECT_EQ(attributes.errorLimit(), 0.25f);
    EXPECT_TRUE(attributes.setWeight(4.0f));
    // A fresh accessor reads 4, which shows that the value lives in the mesh and not in the
    // accessor.
    EXPECT_EQ(SimplifyAttributes(&g).weight(), 4.0f);
    // A weight the build could not divide by is refused and changes nothing.
    for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::infinity(),
                      std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(attributes.setWeight(bad));
        EXPECT_EQ(attributes.weight(), 4.0f);
    }
    // Without a mesh, reads fall back to the initial values and writes return false.
    SimplifyAttributes detached;
    EXPECT_EQ(detached.weight(), 1.0f);
    EXPECT_FALSE(detached.isLocked());
    EXPECT_FALSE(detached.setLocked(true));
}
