// The scene display's state: switches, pick modes and the scene bounds.
#include "view/scene_display.h"

#include "model/scene.h"
#include "model/scene_node.h"

SceneDisplay::SceneDisplay() {
    walk.reserveStack(64);
}

SceneDisplay::~SceneDisplay() {
    walk.stack.release();
}

void SceneDisplay::setPickMode(int mode) {
    // Indexed by mode. The values are the bits that picksVertices (1), picksEdges (2) and
    // picksFaces (4) test: mode 3 gives 4, so of these three only picksFaces answers true.
    static constexpr std::uint8_t kTargets[11] = {0, 1, 2, 4, 2, 2, 1, 2, 1, 4, 1};
    pickMode = mode;
    if (mode >= 0 && mode <= 10)
        pickTarget = kTargets[mode];
}

SceneNode* SceneDisplay::drawStart() const {
    if (!scene)
        return nullptr;
    // An isolated node without children is passed over, so the draw walks and the scene box fall
    // back to the models.
    if (scene->isolated && scene->isolated->hasChildren())
        return scene->isolated;
    return scene->models;
}

void SceneDisplay::sceneBounds(float min[3], float max[3]) const {
    const SceneNode* node = drawStart();
    if (!node)
        return;
    const BoundsRecord& b = node->bounds;
    if (b.radius == 0.0f)
        return;
    const float c[3] = {b.centre.x, b.centre.y, b.centre.z};
    const float h[3] = {b.halfExtents.x, b.halfExtents.y, b.halfExtents.z};
    for (int i = 0; i < 3; ++i) {
        min[i] = c[i] - h[i];
        max[i] = c[i] + h[i];
    }
}
