// The engine takes a loaded model's meshes from the scene.
#include <gtest/gtest.h>

#include <memory>

#include "engine/mesh_engine.h"
#include "model/scene.h"
#include "model/scene_node.h"
#include "support/mesh_fixtures.h"

namespace {

// Shows a mesh under a parent through a new node, which is enabled once it is linked in. One mesh
// may be passed several times and then has several nodes.
MeshNode* addMesh(SceneNode* parent, Mesh* mesh) {
    MeshNode* node = new MeshNode(mesh);
    SceneNode::addChild(parent, node);
    SceneNode::markEnabled(node);
    return node;
}

// The kind decides which MeshOf the mesh is cast to, so only the two precision kinds may be
// passed.
Mesh* gridMesh(std::uint32_t kind) {
    Mesh* mesh = Mesh::create(kind);
    if (kind == SinglePrecisionMesh)
        decimora_test::buildGeometry(decimora_test::makeGrid(1, 1),
                                     static_cast<MeshOf<float>*>(mesh)->geometry);
    else
        decimora_test::buildGeometry(decimora_test::makeGrid(1, 1),
                                     static_cast<MeshOf<double>*>(mesh)->geometry);
    return mesh;
}

}  // namespace

TEST(MeshEngineScene, RegistersTheMeshesUnderModelsOnceEachInWalkOrder) {
    Scene scene;
    GroupNode* model = new GroupNode;
    Mesh* first = gridMesh(SinglePrecisionMesh);
    Mesh* second = gridMesh(SinglePrecisionMesh);
    Mesh* other = gridMesh(DoublePrecisionMesh);
    GroupNode* inner = new GroupNode;
    // The inner group is added before the direct children, so the walk meets second before first.
    // That is why second gets index 0 below.
    SceneNode::addChild(model, inner);
    addMesh(inner, second);
    addMesh(model, first);
    addMesh(model, second);  // the same mesh shown twice
    addMesh(model, other);
    ASSERT_TRUE(scene.addModel(model));
    // The bounds are brought up to date before the engine loads the meshes, as its model size
    // comes from them.
    scene.models->updateBounds();
    // A mesh outside "Models" is not the model's.
    Mesh* isolated = gridMesh(SinglePrecisionMesh);
    addMesh(scene.isolated, isolated);
    // Gives up the test's own hold. The nodes keep the meshes alive from here on.
    for (Mesh* m : {first, second, other, isolated})
        m->release();

    std::unique_ptr<MeshEngine> engine(createMeshEngine(1, 1, 0));
    ASSERT_TRUE(engine->setMeshes(scene));
    // Of the four nodes under the model, one repeats second and one holds a double-precision mesh
    // that this engine does not take, which leaves two.
    ASSERT_EQ(engine->meshCount(), 2u);
    EXPECT_EQ(engine->mesh(0), second);
    EXPECT_EQ(engine->mesh(1), first);
    EXPECT_EQ(second->engineIndex, 0u);
    EXPECT_EQ(first->engineIndex, 1u);
    EXPECT_EQ(other->engineIndex, kNoIndex);
    EXPECT_EQ(isolated->engineIndex, kNoIndex);
    EXPECT_NE(engine->fixedVertices(1), nullptr);
    EXPECT_GT(engine->modelSize, 0.0f);

    // Loading again replaces the list.
    ASSERT_TRUE(engine->setMeshes(scene));
    EXPECT_EQ(engine->meshCount(), 2u);
    engine->removeAllMeshes();
}
