// World matrices shared down the tree and combined with local transforms, and
// the bounds of mesh, face-set and group nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "model/mesh.h"
#include "model/node_transform.h"
#include "model/scene_node.h"

namespace {

BoundsRecord box(float x, float y, float z, float half, float radius) {
    return BoundsRecord{{x, y, z}, radius, {half, half, half}};
}

// A leaf with a preset record, standing for any child of a group.
GroupNode* childWith(const BoundsRecord& b) {
    GroupNode* g = new GroupNode;
    g->bounds = b;
    return g;
}

Mesh* unitBoxMesh(float x) {
    Mesh* mesh = Mesh::create(5);
    std::uint32_t v;
    for (int i = 0; i < 8; ++i)
        mesh->addVertex(x + (i & 1 ? 0.5f : -0.5f), i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f, &v);
    return mesh;
}

}  // namespace

TEST(GroupBounds, PartCases) {
    // Children that all have radius 0: radius 0, the rest kept.
    {
        GroupNode g;
        g.bounds = box(7, 8, 9, 2, 3);
        SceneNode::addChild(&g, childWith(box(1, 1, 1, 1, 0)));
        SceneNode::addChild(&g, childWith(box(5, 5, 5, 1, 0)));
        GroupNode::computeBounds(g.bounds, g);
        EXPECT_EQ(g.bounds.radius, 0.0f);
        EXPECT_EQ(g.bounds.centre.x, 7.0f);
        EXPECT_EQ(g.bounds.halfExtents.z, 2.0f);
    }
    // One child whose sphere is wider than its box: the radius grows to enclose it.
    {
        GroupNode g;
        SceneNode::addChild(&g, childWith(box(1, 2, 3, 1, 1.5f)));
        SceneNode::addChild(&g, childWith(box(100, 100, 100, 1, 0)));
        GroupNode::computeBounds(g.bounds, g);
        EXPECT_EQ(g.bounds.centre.x, 1.0f);
        EXPECT_EQ(g.bounds.centre.y, 2.0f);
        EXPECT_EQ(g.bounds.centre.z, 3.0f);
        EXPECT_EQ(g.bounds.halfExtents.x, 1.0f);
        EXPECT_EQ(g.bounds.radius, 1.5f);
    }
    // Two unit boxes at x = 0 and x = 10.
    {
        GroupNode g;
        const float r = std::sqrt(0.75f);
        SceneNode::addChild(&g, childWith(box(0, 0, 0, 0.5f, r)));
        SceneNode::addChild(&g, childWith(box(10, 0, 0, 0.5f, r)));
        GroupNode::computeBounds(g.bounds, g);
        EXPECT_FLOAT_EQ(g.bounds.centre.x, 5.0f);
        EXPECT_FLOAT_EQ(g.bounds.halfExtents.x, 5.5f);
        EXPECT_FLOAT_EQ(g.bounds.halfExtents.y, 0.5f);
        EXPECT_GE(g.bounds.radius, 5.0f + r);
        EXPECT_FLOAT_EQ(g.bounds.radius, 5.0f + r);
    }
}

TEST(GroupBounds, DeletingTheChildrenEmptiesTheRecord) {
    GroupNode g;
    SceneNode::addChild(&g, childWith(box(0, 0, 0, 1, 1)));
    GroupNode::computeBounds(g.bounds, g);
    EXPECT_EQ(g.bounds.radius, 1.0f);
    g.deleteChildren();
    EXPECT_EQ(g.bounds.radius, 0.0f);
}

TEST(WorldMatrix, SharedWithoutTransformsAndCombinedWithThem) {
    GroupNode root;
    GroupNode* plain = new GroupNode;
    SceneNode::addChild(&root, plain);
    root.updateWorldMatrix();
    EXPECT_EQ(root.worldMatrix, nullptr);
    EXPECT_EQ(plain->worldMatrix, nullptr);

    // The root translated: every child without a transform shares its matrix.
    root.transform = new NodeTransform;
    root.transform->hasTranslation = true;
    root.transform->translation[0] = 1;
    GroupNode* moved = new GroupNode;
    moved->transform = new NodeTransform;
    moved->transform->hasScale = true;
    moved->transform->scale[0] = moved->transform->scale[1] = moved->transform->scale[2] = 2;
    GroupNode* grandchild = new GroupNode;
    SceneNode::addChild(&root, moved);
    SceneNode::addChild(moved, grandchild);
    root.updateWorldMatrix();
    ASSERT_NE(root.worldMatrix, nullptr);
    EXPECT_EQ(plain->worldMatrix, root.worldMatrix);
    EXPECT_EQ(root.worldMatrix->refCount, 1);
    // Scale first, then the parent's translation: the scale does not touch the translation.
    ASSERT_NE(moved->worldMatrix, nullptr);
    EXPECT_NE(moved->worldMatrix, root.worldMatrix);
    EXPECT_EQ(moved->worldMatrix->matrix.m[0][0], 2.0f);
    EXPECT_EQ(moved->worldMatrix->matrix.m[3][0], 1.0f);
    EXPECT_EQ(grandchild->worldMatrix, moved->worldMatrix);

    // Updating again keeps the sharing and the counts.
    root.updateWorldMatrix();
    EXPECT_EQ(plain->worldMatrix, root.worldMatrix);
    EXPECT_EQ(root.worldMatrix->refCount, 1);
    EXPECT_EQ(moved->worldMatrix->refCount, 1);
}

TEST(NodeTransform, LocalMatrixStepsInOrder) {
    // Rotation by 90 degrees about z around the pivot (1, 0, 0), then a translation.
    NodeTransform t;
    t.hasPivot = true;
    t.pivot[0] = 1;
    t.hasRotation = true;
    t.angle = std::numbers::pi_v<float> / 2;
    t.hasTranslation = true;
    t.translation[2] = 5;
    const Matrix4& m = t.localMatrix();
    EXPECT_TRUE(t.valid);
    // The point (2, 0, 0): one unit right of the pivot, turned to one unit up.
    const float p[4] = {2, 0, 0, 1};
    float out[4] = {};
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k)
            out[j] += p[k] * m.m[k][j];
    EXPECT_NEAR(out[0], 1.0f, 1e-6f);
    EXPECT_NEAR(out[1], 1.0f, 1e-6f);
    EXPECT_NEAR(out[2], 5.0f, 1e-6f);
    EXPECT_EQ(out[3], 1.0f);
}

TEST(MeshNodeBounds, FollowTheMeshAndTheWorldMatrix) {
    Mesh* mesh = unitBoxMesh(3);
    ASSERT_NE(mesh, nullptr);
    // No transform and no parent matrix: exactly the mesh's record, computed on demand.
    GroupNode root;
    MeshNode* plain = new MeshNode(mesh);
    SceneNode::addChild(&root, plain);
    root.updateWorldMatrix();
    root.updateBounds();
    EXPECT_EQ(plain->worldMatrix, nullptr);
    EXPECT_EQ(plain->bounds.centre.x, mesh->bounds.centre.x);
    EXPECT_EQ(plain->bounds.centre.x, 3.0f);
    EXPECT_EQ(plain->bounds.radius, mesh->bounds.radius);
    EXPECT_EQ(plain->bounds.halfExtents.y, 0.5f);

    // A translation (1, 2, 3) moves the centre; the box becomes the sphere's.
    MeshNode* moved = new MeshNode(mesh);
    moved->transform = new NodeTransform;
    moved->transform->hasTranslation = true;
    moved->transform->translation[0] = 1;
    moved->transform->translation[1] = 2;
    moved->transform->translation[2] = 3;
    SceneNode::addChild(&root, moved);
    root.updateWorldMatrix();
    root.updateBounds();
    EXPECT_FLOAT_EQ(moved->bounds.centre.x, 4.0f);
    EXPECT_FLOAT_EQ(moved->bounds.centre.y, 2.0f);
    EXPECT_FLOAT_EQ(moved->bounds.centre.z, 3.0f);
    EXPECT_EQ(moved->bounds.radius, mesh->bounds.radius);
    EXPECT_EQ(moved->bounds.halfExtents.x, mesh->bounds.radius);
    EXPECT_EQ(moved->bounds.halfExtents.z, mesh->bounds.radius);
    EXPECT_GT(root.bounds.radius, 0.0f);
    mesh->release();
}

TEST(FaceSetNodeBounds, TakeTheFaceSetsRecordAndRefuseUnknownSets) {
    Mesh* mesh = unitBoxMesh(0);
    ASSERT_TRUE(mesh->addFaceSets(2));
    std::uint32_t f;
    mesh->setCurrentFaceSet(1);
    ASSERT_TRUE(mesh->addFace(0, 1, 3, &f));
    mesh->recomputeBounds();
    FaceSetNode known(mesh, nullptr, 1);
    known.updateBounds();
    EXPECT_EQ(known.bounds.radius, mesh->faceSetBounds[1].radius);
    EXPECT_EQ(known.bounds.centre.x, mesh->faceSetBounds[1].centre.x);
    for (std::int32_t index : {-1, 2, 1000}) {
        FaceSetNode unknown(mesh, nullptr, index);
        unknown.bounds.radius = 5;
        unknown.updateBounds();
        EXPECT_EQ(unknown.bounds.radius, 0.0f) << index;
    }
    mesh->release();
}

TEST(FaceSetNodeBounds, MeshNodeGroupsTheFacesBeforeTakingFaceSetBounds) {
    // Faces of two sets added alternately, one set near x = 0 and one near x = 10.
    Mesh* mesh = Mesh::create(5);
    ASSERT_TRUE(mesh->addFaceSets(2));
    std::uint32_t v, f;
    for (int i = 0; i < 4; ++i) {
        const float x = i % 2 ? 10.0f : 0.0f;
        const float y = static_cast<float>(i);
        mesh->addVertex(x, y, 0, &v);
        mesh->addVertex(x + 1, y, 0, &v);
        mesh->addVertex(x, y + 1, 0, &v);
        ASSERT_TRUE(mesh->setCurrentFaceSet(i % 2));
        ASSERT_TRUE(mesh->addFace(v - 2, v - 1, v, &f));
    }
    // Bounds taken while the sets were interleaved are stale once the faces are grouped.
    mesh->recomputeBounds();
    MeshNode node(mesh);
    FaceSetNode* near = new FaceSetNode(mesh, nullptr, 0);
    FaceSetNode* far = new FaceSetNode(mesh, nullptr, 1);
    SceneNode::addChild(&node, near);
    SceneNode::addChild(&node, far);
    node.updateBounds();
    EXPECT_TRUE(mesh->areFacesGrouped());
    EXPECT_FLOAT_EQ(near->bounds.centre.x, 0.5f);
    EXPECT_FLOAT_EQ(far->bounds.centre.x, 10.5f);
    EXPECT_FLOAT_EQ(far->bounds.centre.y, 2.5f);
    EXPECT_FLOAT_EQ(node.bounds.centre.x, 5.5f);
    mesh->release();
}
