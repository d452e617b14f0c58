// The scene document: see scene.h.
#include "model/scene.h"

#include <cstdlib>

#include "model/material.h"
#include "model/scene_iterator.h"
#include "model/scene_node.h"

// Builds and tears down the scene's fixed skeleton, numbers its nodes and gives meshes repeatable
// colours. A node gets its number when attachToScene calls takeSlot and gives it back when
// detachFromScene calls releaseSlot. Free slots form a last-in, first-out list threaded through
// the table itself, starting at freeHead.
Scene::Scene() {
    root = new GroupNode;
    if (!root)
        return;
    // The root has no parent to take a scene from, so scene is set by hand before attaching;
    // addChild then attaches the other two groups through it.
    root->scene = this;
    root->attachToScene();
    models = new GroupNode;
    if (models) {
        models->name = String("Models");
        SceneNode::addChild(root, models);
    }
    isolated = new GroupNode;
    if (isolated) {
        isolated->name = String("Isolated");
        SceneNode::addChild(root, isolated);
        SceneNode::markEnabled(isolated);
    }
    defaultMaterial = new Material;
    if (defaultMaterial) {
        Material::setColor(defaultMaterial->ambient, 0.72f, 0.72f, 0.72f, 1.0f);
        Material::setColor(defaultMaterial->diffuse, 0.72f, 0.72f, 0.72f, 1.0f);
    }
}

Scene::~Scene() {
    // This comes before the table's release, because the destructors of the nodes hand their slots
    // back to it.
    delete root;
    root = models = isolated = nullptr;
    releaseObject(defaultMaterial);
    defaultMaterial = nullptr;
    nodeTable.release();
}

void Scene::clear() {
    if (isolated)
        isolated->deleteChildren();
    if (models) {
        models->deleteChildren();
        models->setFlag(SceneNode::Hidden, false);
    }
}

bool Scene::addModel(SceneNode* modelRoot) {
    return models && SceneNode::addChild(models, modelRoot);
}

LinkNode* Scene::isolate(SceneNode* node) {
    if (!isolated || !node)
        return nullptr;
    LinkNode* link = new LinkNode(node);
    if (!link)
        return nullptr;
    if (!SceneNode::addChild(isolated, link)) {
        delete link;
        return nullptr;
    }
    return link;
}

void Scene::backFromIsolation() {
    if (isolated)
        isolated->deleteChildren();
}

// Draws (0.2, 0.6, 0.4) with e = 0.5 lift red to 0.5 * 0.2 + 0.5 = 0.6 and give the bytes (153,
// 153, 102). The factor 255.001 keeps a product that rounding left just under a whole number from
// losing a step, and still maps 1 to 255.
RGB8 Scene::colorFromDraws(float r, float g, float b, float e) {
    float* smallest;
    if (r < g)
        smallest = b <= r ? &b : &r;
    else
        smallest = b > g ? &g : &b;
    *smallest = (1.0f - e) * *smallest + e;
    auto toByte = [](float c) { return static_cast<std::uint8_t>(c * 255.001f); };
    return RGB8{toByte(r), toByte(g), toByte(b)};
}

namespace {

float drawUnit() {
    float v = static_cast<float>(std::rand()) * 0x1p-31f;
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

}  // namespace

RGB8 Scene::randomColor() {
    // Separate statements fix the order of the draws; as call arguments they could be evaluated in
    // any order.
    const float r = drawUnit();
    const float g = drawUnit();
    const float b = drawUnit();
    const float e = drawUnit();
    return colorFromDraws(r, g, b, e);
}

void Scene::assignRandomColors() {
    if (!models)
        return;
    std::srand(1);
    SceneIterator walk(models);
    walk.reserveStack(64);
    for (SceneNode* node = walk.current; node; node = walk.next()) {
        MeshReference* ref = node->meshRef();
        if (!ref)
            continue;
        RGB8 colour = randomColor();
        // Up to four redraws look for a sum of 301 to 700, neither too dark nor too light; a fifth
        // colour is kept unchecked.
        for (int tries = 1; tries < 5; ++tries) {
            const int sum = colour.red + colour.green + colour.blue;
            if (sum >= 301 && sum <= 700)
                break;
            colour = randomColor();
        }
        ref->red = colour.red;
        ref->green = colour.green;
        ref->blue = colour.blue;
    }
}

std::int32_t Scene::takeSlot(SceneNode* node) {
    const auto address = reinterpret_cast<std::uintptr_t>(node);
    if (freeHead >= 0) {
        const std::int32_t slot = freeHead;
        // Undoes releaseSlot's encoding: with slot 3 as the head, freeing slot 5 stores (4 << 1) |
        // 1 = 9, and taking it back gives (9 >> 1) - 1 = 3. A stored 1 decodes to -1, the end of
        // the list.
        freeHead = static_cast<std::int32_t>(static_cast<std::int64_t>(nodeTable[slot] >> 1) - 1);
        nodeTable[slot] = address;
        return slot;
    }
    const std::uint32_t n = nodeTable.count();
    if (n >= 0x7FFFFFFFu || !nodeTable.append(address))
        return -1;
    return static_cast<std::int32_t>(n);
}

void Scene::releaseSlot(std::int32_t index) {
    // The test of the low bit also refuses a slot that is already free, which would otherwise be
    // linked into the list twice.
    if (index < 0 || static_cast<std::uint32_t>(index) >= nodeTable.count() || (nodeTable[index] & 1))
        return;
    nodeTable[index] = (static_cast<std::uintptr_t>(freeHead + 1) << 1) | 1;
    freeHead = index;
}

SceneNode* Scene::nodeAt(std::int32_t index) const {
    if (index < 0 || static_cast<std::uint32_t>(index) >= nodeTable.count() || (nodeTable[index] & 1))
        return nullptr;
    return reinterpret_cast<SceneNode*>(nodeTable[index]);
}
