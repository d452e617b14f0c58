// The mesh engine: creation by key, registration of meshes with their mark
// accessors, the model size behind percent tolerances, and the progress
// titles of the mesh loops.
#include "engine/mesh_engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "model/mesh_tags.h"
#include "runtime/progress_record.h"
#include "support/mesh_fixtures.h"

namespace {

struct MeshReleaser {
    void operator()(Mesh* m) const { m->release(); }
};
using MeshPtr = std::unique_ptr<Mesh, MeshReleaser>;

// A grid of 2 by 2 cells, with 9 vertices and 8 faces. The radius is independent of the shape, so
// a test can choose the model size freely.
template <class Real>
MeshPtr gridMesh(float radius) {
    Mesh* m = Mesh::create(sizeof(Real) == 4 ? SinglePrecisionMesh : DoublePrecisionMesh);
    EXPECT_TRUE(
        decimora_test::buildGeometry(decimora_test::makeGrid(2, 2), static_cast<MeshOf<Real>*>(m)->geometry));
    m->bounds.radius = radius;
    return MeshPtr(m);
}

}  // namespace

TEST(MeshEngine, KeyPicksThePrecisionAndOtherKeysGiveNull) {
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            for (int c = 0; c < 2; ++c) {
                std::unique_ptr<MeshEngine> engine(createMeshEngine(a, b, c));
                // The key is 4a + b + 2c. Only a = b = 1 gives an engine: 5 with c = 0 for single
                // precision and 7 with c = 1 for double. The other six combinations must give
                // null.
                const int key = 4 * a + b + 2 * c;
                if (key != 5 && key != 7) {
                    EXPECT_EQ(engine, nullptr) << key;
                    continue;
                }
                ASSERT_NE(engine, nullptr) << key;
                EXPECT_EQ(engine->kind(), std::uint32_t(key));
                EXPECT_TRUE(engine->isEmpty());
                EXPECT_EQ(engine->modelSize, 0.0f);
                EXPECT_EQ(engine->progress, nullptr);
                EXPECT_EQ(engine->listener, nullptr);
                // The engine and its options both report this setting, so their defaults have to
                // agree.
                EXPECT_TRUE(engine->preventUVFoldovers());
                SimplificationOptions& options = engine->simplificationOptions();
                EXPECT_FALSE(options.fixBoundaries());
                EXPECT_TRUE(options.preventUVFoldovers());
                EXPECT_FALSE(options.preventXYFoldovers());
                EXPECT_FALSE(options.errorLimitEnabled());
                EXPECT_EQ(options.errorLimit(), 0.0f);
                EXPECT_FALSE(engine->simplificationHierarchy().autoUpdatesNormals());
                // The hierarchy needs its refresh callback from the moment the engine is created,
                // before any mesh is registered.
                EXPECT_NE(engine->simplificationHierarchy().refreshMesh, nullptr);
            }
}

TEST(MeshEngine, RegistersEachMeshOfItsKindOnceWithItsAccessors) {
    std::unique_ptr<MeshEngine> engine(createMeshEngine(1, 1, 0));
    MeshPtr a = gridMesh<float>(1), b = gridMesh<float>(1), other = gridMesh<double>(1);

    // A mesh of the other precision is refused, and so is one that is already registered. In both
    // cases the list stays as it was.
    EXPECT_FALSE(engine->addMesh(other.get()));
    ASSERT_TRUE(engine->addMesh(a.get()));
    EXPECT_FALSE(engine->addMesh(a.get()));
    EXPECT_EQ(a->engineIndex, 0u);
    // Each registered mesh gets three accessors under its own index, all bound to its geometry. An
    // index past the end gives null.
    EXPECT_EQ(engine->fixedVertices(0)->geometry, &a->baseGeometry());
    EXPECT_EQ(engine->vertexWeights(0)->geometry, &a->baseGeometry());
    EXPECT_EQ(engine->simplifyAttributes(0)->geometry, &a->baseGeometry());
    EXPECT_EQ(engine->fixedVertices(1), nullptr);
    EXPECT_EQ(engine->vertexWeights(1), nullptr);
    EXPECT_EQ(engine->mesh(1), nullptr);

    // The scene walk reaches b through its node and again through a link;
    // the list holds it twice. The engine still holds a: it is emptied first.
    Mesh* found[] = {b.get(), other.get(), b.get(), a.get()};
    // From b, other, b, a the engine keeps b and a: the double-precision mesh and the repeat drop
    // out. Mesh a moves from index 0 to 1, so its old registration must not block the new one.
    engine->setMeshList(found, 4);
    ASSERT_EQ(engine->meshCount(), 2u);
    EXPECT_EQ(engine->mesh(0), b.get());
    EXPECT_EQ(engine->mesh(1), a.get());
    EXPECT_EQ(b->engineIndex, 0u);
    EXPECT_EQ(a->engineIndex, 1u);
    EXPECT_EQ(other->engineIndex, kNoIndex);
    // The accessor lists run parallel to the mesh list and must keep the same length, or an index
    // would pair a mesh with the marks of another.
    EXPECT_EQ(engine->fixedVertexSets.count(), 2u);
    EXPECT_EQ(engine->vertexWeightAccessors.count(), 2u);
    EXPECT_EQ(engine->simplifyAttributeAccessors.count(), 2u);
    EXPECT_EQ(engine->fixedVertices(1)->geometry, &a->baseGeometry());
    // Two grids of 8 faces and 9 vertices each.
    EXPECT_EQ(engine->faceCount(), 16u);
    EXPECT_EQ(engine->vertexCount(), 18u);

    // Removing a mesh also resets its engineIndex and drops its accessors, so it can be registered
    // again later.
    EXPECT_TRUE(engine->removeLastMesh());
    EXPECT_EQ(a->engineIndex, kNoIndex);
    EXPECT_EQ(engine->fixedVertexSets.count(), 1u);
    engine->removeAllMeshes();
    // Removing from an empty engine reports false, and the totals read 0.
    EXPECT_FALSE(engine->removeLastMesh());
    EXPECT_EQ(engine->fixedVertexCount(), 0u);
}

TEST(MeshEngine, PercentTolerancesFollowTheModelSizeThroughScaling) {
    std::unique_ptr<MeshEngine> engine(createMeshEngine(1, 1, 1));
    MeshPtr small = gridMesh<double>(4), large = gridMesh<double>(10);
    Mesh* found[] = {small.get(), large.get()};
    engine->setMeshList(found, 2);
    // Setting the list also computes the model size: the largest radius, 10, and not the sum of
    // the two.
    EXPECT_EQ(engine->modelSize, 10.0f);
    // One percent of 10 is 0.1. Without the percent flag the value passes through unchanged.
    EXPECT_FLOAT_EQ(engine->absoluteTolerance(true, 1.0f), 0.1f);
    EXPECT_EQ(engine->absoluteTolerance(false, 1.0f), 1.0f);

    // Scaling changes the positions and the model size together, so 1 percent grows from 0.1 to
    // 0.25 and still covers the same share of the model.
    engine->scaleMeshes(2.5);
    EXPECT_FLOAT_EQ(engine->modelSize, 25.0f);
    EXPECT_FLOAT_EQ(engine->absoluteTolerance(true, 1.0f), 0.25f);
    // Vertex 8 is the last of the grid, at x = 2 before the scaling by 2.5.
    EXPECT_DOUBLE_EQ(static_cast<MeshOf<double>*>(large.get())->geometry.positions[8].x, 5.0);

    engine->removeAllMeshes();
    // With no mesh left the computed size is 0, so the size of the previous model does not carry
    // over.
    engine->computeModelSize();
    EXPECT_EQ(engine->modelSize, 0.0f);
}

TEST(MeshEngine, MeshLoopsPublishTheirTitleAndCounters) {
    const struct {
        const char* constant;
        const char* text;
    } titles[] = {
        {kPrepareMeshesTitle, "Preparing mesh %u of %u"},
        {kJoinVerticesTitle, "Joining vertices of mesh %u of %u"},
        {kJoinNormalsTitle, "Joining normals of mesh %u of %u"},
        {kJoinUVsTitle, "Joining texture coordinates of mesh %u of %u"},
        {kEliminateTJunctionsTitle, "Eliminating T-Junctions of mesh %u of %u"},
        {kAnalyzeBoundariesTitle, "Analyzing boundary edges of mesh %u of %u"},
        {kWatertightnessTitle, "Analyzing watertightness of mesh %u of %u"},
        {kComputeNormalsTitle, "Computing normals of mesh %u of %u"},
        {kOrderFacesTitle, "Ordering faces for mesh %u of %u"},
    };
    // Pins the exact wording, including the two %u fields that take the mesh index and the mesh
    // count.
    for (const auto& t : titles)
        EXPECT_STREQ(t.constant, t.text);

    std::unique_ptr<MeshEngine> engine(createMeshEngine(1, 1, 0));
    ProgressRecord record;
    MeshPtr a = gridMesh<float>(1), b = gridMesh<float>(1);
    Mesh* found[] = {a.get(), b.get()};
    engine->setMeshList(found, 2);
    engine->setProgressRecord(&record);
    // The record is set after the meshes were registered and must still reach the geometry of each
    // one.
    EXPECT_EQ(a->baseGeometry().progress, &record);
    // The mesh loops write titleFormat and leave title to the caller, so this text has to survive
    // prepareMeshes.
    record.title = "Building hierarchy...";

    engine->prepareMeshes();
    EXPECT_STREQ(record.titleFormat, "Preparing mesh %u of %u");
    EXPECT_EQ(record.meshCount, 2u);
    // After a finished loop the index equals the count.
    EXPECT_EQ(record.meshIndex, 2u);
    EXPECT_STREQ(record.title, "Building hierarchy...");
    // Preparing a mesh leaves the duplicates channel on its vertices.
    EXPECT_NE(a->baseGeometry().vertexChannels.find(kTagDuplicates), nullptr);

    engine->computeNormals(true);
    EXPECT_STREQ(record.titleFormat, "Computing normals of mesh %u of %u");

    // An empty engine reports the title with no meshes.
    engine->removeAllMeshes();
    // The counters must fall from 2 to 0 here; otherwise the record would still show the meshes of
    // the previous run.
    engine->prepareMeshes();
    EXPECT_EQ(record.meshCount, 0u);
    EXPECT_EQ(record.meshIndex, 0u);
}

TEST(MeshEngine, SettingTheSameFoldOverOptionKeepsCachedData) {
    std::unique_ptr<MeshEngine> engine(createMeshEngine(1, 1, 0));
    MeshPtr a = gridMesh<float>(1);
    ASSERT_TRUE(engine->addMesh(a.get()));
    // The flags are set by hand to stand for cached data, so the test can see which call clears
    // them.
    a->baseGeometry().flags |= MeshGeometryBase::EdgeClassesValid | MeshGeometryBase::UsedVerticesValid;
    // The option is already true by default, so this call changes nothing and must not throw the
    // caches away.
    engine->setPreventUVFoldovers(true);
    EXPECT_TRUE(a->baseGeometry().flags & MeshGeometryBase::EdgeClassesValid);
    engine->setPreventUVFoldovers(false);
    EXPECT_FALSE(engine->preventUVFoldovers());
    // A real change clears every flag outside KeptByEdits, since data computed under the old
    // setting no longer holds.
    EXPECT_EQ(a->baseGeometry().flags & ~std::uint32_t(MeshGeometryBase::KeptByEdits), 0u);
    EXPECT_EQ(engine->discardNormals(), 0u);
}

TEST(MeshEngine, BuildSettlesPendingLocksAndClearsFaceSetLocks) {
    std::unique_ptr<MeshEngine> engine(createMeshEngine(1, 1, 0));
    MeshPtr a = gridMesh<float>(1);
    ASSERT_TRUE(engine->addMesh(a.get()));
    // The mesh is prepared and the marks attached before the flags are written, so that flags()
    // has an array to return.
    engine->prepareMeshes();
    FixedVertexSet* fixed = engine->fixedVertices(0);
    fixed->attach();
    std::uint8_t* flags = fixed->flags();
    ASSERT_NE(flags, nullptr);
    // Bit 0x01 is the lock in force and 0x02 a change that waits for the build. Settling flips the
    // lock and clears the wait, so 0x02 becomes 0x01 and 0x03 becomes 0x00.
    flags[0] = 0x02;         // a lock waiting for the build
    flags[1] = 0x03;         // an unlock waiting for the build
    // 0x04 lasts only for a build. The build drops it and keeps the vertex's own lock, so 0x05
    // becomes 0x01.
    flags[2] = 0x04 | 0x01;  // locked, and held by a locked face set during a build
    engine->buildHierarchy();
    // The same pointer is read again after the build, so the flags must be settled in place.
    EXPECT_EQ(flags[0], 0x01);
    EXPECT_EQ(flags[1], 0x00);
    EXPECT_EQ(flags[2], 0x01);
    EXPECT_EQ(engine->simplificationHierarchy().geometries.count(), 1u);
    // Vertices 0 and 2 remain locked; vertex 1 was released by its pending unlock.
    EXPECT_EQ(engine->fixedVertexCount(), 2u);
    // The program closes the model before the engine goes: the hierarchy's
    // records live in the meshes.
    engine->simplificationHierarchy().clear();
    engine->removeAllMeshes();
}
