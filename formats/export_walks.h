// The scene walks of the OBJ and PLY writers: the mesh nodes a save keeps,
// and the face-set nodes of one mesh node that it keeps. Context is the
// writer's export state, with its `scope` and `walkStackLimit`; a walk that
// cannot go deeper (or whose stack cannot grow) has not seen the whole
// subtree, and then returns false.
#pragma once

#include <cstdint>

#include "model/scene_iterator.h"
#include "model/scene_node.h"

// Calls visit(node) for every node of the walk below start (start included)
// that the save skips neither for being disabled nor for being hidden; a
// mesh node's subtree is not entered.
template <class Context, class Visit>
bool forEachSavedMeshNode(const Context& context, SceneNode* start, Visit&& visit) {
    SceneIterator walk(start);
    walk.setStackLimit(context.walkStackLimit);
    walk.reserveStack(64);
    for (SceneNode* n = walk.current; n;) {
        if (!n->isEnabled() || (context.scope.visibleOnly && n->hasFlag(SceneNode::Hidden))) {
            n = walk.nextSibling();
            continue;
        }
        if (n->tag == kTagMeshNode) {
            visit(n);
            n = walk.nextSibling();
            continue;
        }
        n = walk.next();
    }
    return !walk.failed;
}

// Calls visit(node, reference) for every face-set node below meshNode that
// the scope keeps and whose face set is one of the setCount of its mesh.
template <class Context, class Visit>
bool forEachSavedFaceSetNode(const Context& context, SceneNode* meshNode, std::uint32_t setCount,
                             Visit&& visit) {
    const auto& scope = context.scope;
    SceneIterator walk(meshNode);
    walk.setStackLimit(context.walkStackLimit);
    walk.reserveStack(64);
    for (SceneNode* n = walk.current; n;) {
        if (scope.visibleOnly && n->hasFlag(SceneNode::Hidden)) {
            n = walk.nextSibling();
            continue;
        }
        const MeshReference* ref = n->meshRef();
        if (n->tag == kTagFaceSetNode && ref && ref->faceSet >= 0 && std::uint32_t(ref->faceSet) < setCount &&
            (!scope.selectedOnly || n->hasFlag(SceneNode::InSelection)))
            visit(n, *ref);
        n = walk.next();
    }
    return !walk.failed;
}
