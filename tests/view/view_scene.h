// A small scene for the view tests: meshes built from the shared fixtures
// under "Models", an engine that holds them, and a display on both.
#pragma once

#include <memory>
#include <mutex>

#include "engine/mesh_engine.h"
#include "model/material.h"
#include "model/mesh.h"
#include "model/scene.h"
#include "model/scene_node.h"
#include "support/mesh_fixtures.h"
#include "view/scene_display.h"

namespace view_test {

template <class Real>
inline Mesh* buildMesh(const decimora_test::TestMesh& shape) {
    Mesh* mesh = Mesh::create(sizeof(Real) == sizeof(double) ? DoublePrecisionMesh : SinglePrecisionMesh);
    decimora_test::buildGeometry(shape, static_cast<MeshOf<Real>*>(mesh)->geometry);
    mesh->recomputeBounds();
    return mesh;
}

inline Mesh* buildMesh(const decimora_test::TestMesh& shape, bool doublePrecision) {
    return doublePrecision ? buildMesh<double>(shape) : buildMesh<float>(shape);
}

inline Material* makeMaterial(float r, float g, float b, float opacity = 1.0f) {
    Material* m = new Material;
    Material::setColor(m->diffuse, r, g, b, opacity);
    m->opacity = opacity;
    return m;
}

struct ViewScene {
    explicit ViewScene(bool doublePrecision = false)
        : engine(createMeshEngine(1, 1, doublePrecision ? 1 : 0)) {
        display.scene = &scene;
        display.engine = engine.get();
        display.modelLock = &lock;
        model = new GroupNode;
        scene.addModel(model);
    }
    ~ViewScene() { engine->removeAllMeshes(); }

    // A mesh node under the model; the node holds the mesh (and the material).
    MeshNode* add(Mesh* mesh, Material* material = nullptr, SceneNode* parent = nullptr) {
        MeshNode* node = new MeshNode(mesh, material);
        SceneNode::addChild(parent ? parent : model, node);
        SceneNode::markEnabled(node);
        mesh->release();
        if (material)
            material->release();
        return node;
    }
    // Bounds, world matrices and the engine's mesh list after the model changed.
    void finish() {
        scene.root->updateWorldMatrix();
        scene.models->updateBounds();
        engine->setMeshes(scene);
    }

    Scene scene;
    std::unique_ptr<MeshEngine> engine;
    std::recursive_mutex lock;
    SceneDisplay display;
    GroupNode* model = nullptr;
};

}  // namespace view_test
