// The scene walk: see scene_iterator.h.
#include "model/scene_iterator.h"

#include "model/scene_node.h"

void SceneIterator::restart(SceneNode* start) {
    current = start;
    parent = nullptr;
    stack.clear();
    failed = false;
}

bool SceneIterator::push(SceneNode* node, SceneNode* nodeParent) {
    if (stack.count() >= stackLimit)
        return false;
    return stack.append(Entry{node, nodeParent});
}

// Taking the bottom entry (the start node) means its children are done.
bool SceneIterator::pop() {
    if (stack.isEmpty()) {
        end();
        return false;
    }
    const Entry entry = stack.last();
    stack.removeLast();
    if (stack.isEmpty()) {
        end();
        return false;
    }
    current = entry.node;
    parent = entry.parent;
    return true;
}

SceneNode* SceneIterator::end() {
    current = nullptr;
    parent = nullptr;
    stack.clear();
    return nullptr;
}

// Skipping the rest of a level without a word would let a writer save part of
// a model as if it were all of it: the walk stops and says so instead.
SceneNode* SceneIterator::fail() {
    failed = true;
    return end();
}

bool SceneIterator::isOnPath(const SceneNode* node) const {
    for (const Entry& e : stack) {
        if (e.node == node)
            return true;
    }
    return false;
}

SceneNode* SceneIterator::settle(SceneNode* candidate) {
    for (;;) {
        while (!candidate) {
            // The end of a child list: back to its container.
            if (!pop())
                return nullptr;
            // A container without a parent here was a link's target: back to the link too.
            if (!parent && !pop())
                return nullptr;
            candidate = current->nextSibling();
        }
        if (candidate->tag != kTagLinkNode) {
            current = candidate;
            return current;
        }
        SceneNode* target = static_cast<LinkNode*>(candidate)->target;
        // A link whose target is gone shows nothing, and one into a subtree being walked
        // would walk it forever.
        if (target && !isOnPath(target)) {
            current = candidate;
            if (!push(current, parent))
                return fail();
            parent = nullptr;
            current = target;
            return current;
        }
        candidate = candidate->nextSibling();
    }
}

SceneNode* SceneIterator::next() {
    if (!current)
        return nullptr;
    SceneNode* candidate;
    if (current->container) {
        if (!push(current, parent))
            return fail();
        parent = current;
        candidate = current->firstChild();
    } else {
        // A leaf without a parent here is a link's target: continue after the link.
        if (!parent && !pop())
            return nullptr;
        candidate = current->nextSibling();
    }
    return settle(candidate);
}

SceneNode* SceneIterator::nextSibling() {
    if (!current)
        return nullptr;
    if (!parent) {
        if (stack.isEmpty())
            return end();
        if (!pop())
            return nullptr;
    }
    return settle(current->nextSibling());
}
