// Registration of a loaded model's meshes from the scene.
#include "engine/mesh_engine.h"
#include "model/scene.h"
#include "model/scene_iterator.h"
#include "model/scene_node.h"

bool MeshEngine::setMeshes(Scene& scene) {
    Array<Mesh*> found;
    bool complete = true;
    SceneIterator walk(scene.models);
    walk.reserveStack(64);
    for (SceneNode* n = walk.current; n; n = walk.next()) {
        const MeshReference* ref = n->tag == kTagMeshNode ? n->meshRef() : nullptr;
        // A mesh shown by several nodes is listed at each of them; setMeshList
        // registers it once, at its first.
        if (ref && ref->mesh && ref->mesh->kind == kind() && !found.append(ref->mesh))
            complete = false;
    }
    const bool registered = setMeshList(found.data(), found.count());
    return registered && complete && !walk.failed;
}
