// The depth-first walk over a subtree of the scene, in child order, with an
// explicit stack instead of recursion. A link node is never yielded: its
// target takes its place with the target's subtree. Every walk over the scene
// (colours, the engine's mesh list, the writers, the view) goes through it.
#pragma once

#include <cstdint>

#include "runtime/array.h"

class SceneNode;

class SceneIterator {
public:
    struct Entry {
        SceneNode* node;
        SceneNode* parent;
    };

    // Stands on start; the stack is empty.
    explicit SceneIterator(SceneNode* start = nullptr) : current(start) {}

    // Stands on start again, keeping the stack's buffer.
    void restart(SceneNode* start);
    // Room for count stack entries; false when memory runs out.
    bool reserveStack(std::uint32_t count) { return stack.reserve(count); }

    // The next node in pre-order, entering the children of the current one;
    // null at the end.
    SceneNode* next();
    // The same step without entering the children of the current node.
    SceneNode* nextSibling();

    // Refuses pushes beyond count entries as if memory had run out, to bound
    // the depth of a walk.
    void setStackLimit(std::uint32_t count) { stackLimit = count; }

    // The node the walk stands on; null once it has ended.
    SceneNode* current = nullptr;
    // The container whose child list holds current; null for the start node
    // and for a link's target.
    SceneNode* parent = nullptr;
    Array<Entry> stack;
    // The stack could not grow: the walk ended early and did not visit
    // everything. Callers that must see every node check it.
    bool failed = false;

private:
    bool push(SceneNode* node, SceneNode* nodeParent);
    bool pop();
    SceneNode* end();
    SceneNode* fail();
    // Moves to candidate, climbing out of ended child lists and following links.
    SceneNode* settle(SceneNode* candidate);
    bool isOnPath(const SceneNode* node) const;

    std::uint32_t stackLimit = 0xFFFFFFFFu;
};
