// The scene document: its skeleton, the node table and its reuse of slots,
// clear, isolation and back, and the display colours of loaded meshes.
#include "model/scene.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "model/material.h"
#include "model/mesh.h"
#include "model/scene_node.h"

namespace {

// A model root with a mesh node and face sets below it, sharing one mesh.
GroupNode* makeModel(Mesh* mesh, std::uint32_t meshNodes, std::uint32_t faceSets) {
    GroupNode* model = new GroupNode;
    for (std::uint32_t i = 0; i < meshNodes; ++i) {
        MeshNode* node = new MeshNode(mesh);
        node->flags = SceneNode::Enabled;
        for (std::uint32_t s = 0; s < faceSets; ++s)
            SceneNode::addChild(node, new FaceSetNode(mesh, nullptr, static_cast<std::int32_t>(s)));
        SceneNode::addChild(model, node);
    }
    return model;
}

std::vector<RGB8> colours(Scene& scene) {
    std::vector<RGB8> out;
    std::vector<SceneNode*> todo{scene.models};
    while (!todo.empty()) {
        SceneNode* n = todo.back();
        todo.pop_back();
        if (const MeshReference* ref = n->meshRef())
            out.push_back({ref->red, ref->green, ref->blue});
        for (SceneNode* c = n->lastChild(); c; c = c->previousSibling())
            todo.push_back(c);
    }
    return out;
}

}  // namespace

TEST(Scene, SkeletonAndDefaultMaterial) {
    Scene scene;
    ASSERT_NE(scene.root, nullptr);
    EXPECT_EQ(scene.root->index, 0);
    EXPECT_EQ(scene.root->firstChild(), scene.models);
    EXPECT_EQ(scene.models->nextSibling(), scene.isolated);
    EXPECT_EQ(scene.models->name, "Models");
    EXPECT_EQ(scene.isolated->name, "Isolated");
    EXPECT_EQ(scene.models->scene, &scene);
    EXPECT_TRUE(scene.isolated->isEnabled());
    EXPECT_TRUE(scene.root->isEnabled());
    EXPECT_FALSE(scene.models->isEnabled());
    EXPECT_EQ(scene.units, 2u);
    ASSERT_NE(scene.defaultMaterial, nullptr);
    EXPECT_TRUE(scene.defaultMaterial->name.isEmpty());
    ASSERT_NE(scene.defaultMaterial->diffuse, nullptr);
    EXPECT_FLOAT_EQ(scene.defaultMaterial->ambient->g, 0.72f);
    EXPECT_FLOAT_EQ(scene.defaultMaterial->diffuse->a, 1.0f);
    EXPECT_EQ(scene.defaultMaterial->opacity, 1.0f);

    // clear() on an empty scene keeps the skeleton and shows "Models" again.
    Material* before = scene.defaultMaterial;
    scene.models->setFlag(SceneNode::Hidden, true);
    scene.clear();
    EXPECT_FALSE(scene.models->hasFlag(SceneNode::Hidden));
    EXPECT_EQ(scene.root->childCount(), 2u);
    EXPECT_EQ(scene.defaultMaterial, before);
    EXPECT_EQ(scene.slotCount(), 3u);
}

TEST(Scene, AttachingNumbersEveryNodeAndFreedSlotsAreReusedLastFreedFirst) {
    Scene scene;
    Mesh* mesh = Mesh::create(5);
    GroupNode* model = makeModel(mesh, 2, 2);
    EXPECT_EQ(model->index, -1);
    ASSERT_TRUE(scene.addModel(model));
    EXPECT_TRUE(scene.models->isEnabled());
    std::set<std::int32_t> slots;
    std::vector<SceneNode*> todo{model};
    while (!todo.empty()) {
        SceneNode* n = todo.back();
        todo.pop_back();
        EXPECT_GE(n->index, 0);
        EXPECT_EQ(scene.nodeAt(n->index), n);
        slots.insert(n->index);
        for (SceneNode* c = n->firstChild(); c; c = c->nextSibling())
            todo.push_back(c);
    }
    EXPECT_EQ(slots.size(), 7u);

    // Freed in the order the model is deleted: the model's slot goes last, so
    // it is the first one taken again.
    const std::int32_t modelSlot = model->index;
    scene.clear();
    EXPECT_EQ(scene.nodeAt(modelSlot), nullptr);
    GroupNode* again = new GroupNode;
    GroupNode* second = new GroupNode;
    scene.addModel(again);
    scene.addModel(second);
    EXPECT_EQ(again->index, modelSlot);
    EXPECT_TRUE(slots.count(second->index));
    EXPECT_EQ(scene.slotCount(), 10u);
    mesh->release();
}

TEST(Scene, IsolateAndBack) {
    Scene scene;
    Mesh* mesh = Mesh::create(5);
    GroupNode* model = makeModel(mesh, 2, 0);
    scene.addModel(model);
    SceneNode* first = model->firstChild();
    SceneNode* second = first->nextSibling();
    LinkNode* a = scene.isolate(first);
    LinkNode* b = scene.isolate(second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(scene.isolated->childCount(), 2u);
    EXPECT_EQ(a->target, first);
    EXPECT_GE(b->index, 0);
    EXPECT_EQ(scene.isolate(nullptr), nullptr);

    scene.isolated->bounds.radius = 3;
    scene.backFromIsolation();
    EXPECT_FALSE(scene.isolated->hasChildren());
    EXPECT_EQ(scene.isolated->bounds.radius, 0.0f);
    EXPECT_EQ(model->childCount(), 2u);
    EXPECT_TRUE(first->referringLinks.isEmpty());

    // Clearing with links in place removes both, links first.
    scene.isolate(first);
    scene.clear();
    EXPECT_FALSE(scene.isolated->hasChildren());
    EXPECT_FALSE(scene.models->hasChildren());
    mesh->release();
}

TEST(Scene, ColoursRepeatFromLoadToLoadAndKeepTheirBounds) {
    Mesh* mesh = Mesh::create(5);
    std::vector<RGB8> firstLoad, secondLoad;
    for (std::vector<RGB8>* out : {&firstLoad, &secondLoad}) {
        Scene scene;
        scene.addModel(makeModel(mesh, 20, 3));
        // A draw made elsewhere in between must not shift the sequence.
        std::rand();
        scene.assignRandomColors();
        *out = colours(scene);
    }
    ASSERT_EQ(firstLoad.size(), 80u);
    std::uint32_t outside = 0;
    for (std::size_t i = 0; i < firstLoad.size(); ++i) {
        EXPECT_EQ(firstLoad[i].red, secondLoad[i].red);
        EXPECT_EQ(firstLoad[i].green, secondLoad[i].green);
        EXPECT_EQ(firstLoad[i].blue, secondLoad[i].blue);
        const int sum = firstLoad[i].red + firstLoad[i].green + firstLoad[i].blue;
        if (sum < 301 || sum > 700)
            ++outside;
    }
    // Only five failed draws in a row give a colour outside the range.
    EXPECT_LE(outside, 1u);
    mesh->release();
}

TEST(Scene, SmallestChannelIsLifted) {
    struct Row {
        float r, g, b, e;
        int lifted;  // 0 red, 1 green, 2 blue
    } rows[] = {
        {0.1f, 0.5f, 0.9f, 0.5f, 0},  {0.5f, 0.1f, 0.9f, 0.5f, 1}, {0.5f, 0.9f, 0.1f, 0.25f, 2},
        {0.3f, 0.3f, 0.3f, 0.5f, 2},  {0.3f, 0.3f, 0.9f, 0.5f, 1}, {0.0f, 1.0f, 1.0f, 1.0f, 0},
        {0.2f, 0.4f, 0.2f, 0.75f, 2},
    };
    for (const Row& r : rows) {
        const RGB8 c = Scene::colorFromDraws(r.r, r.g, r.b, r.e);
        const float in[3] = {r.r, r.g, r.b};
        const std::uint8_t out[3] = {c.red, c.green, c.blue};
        for (int k = 0; k < 3; ++k) {
            const float expect = k == r.lifted ? (1 - r.e) * in[k] + r.e : in[k];
            EXPECT_EQ(out[k], static_cast<std::uint8_t>(expect * 255.001f)) << k;
        }
        // The lifted channel is never below its lift value.
        EXPECT_GE(out[r.lifted], static_cast<std::uint8_t>(r.e * 255.001f));
    }
    // A full channel becomes 255, not a wrapped 0.
    EXPECT_EQ(Scene::colorFromDraws(1, 1, 1, 1).red, 255);
}
