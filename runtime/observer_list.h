// Singly linked lists of the weak handles that watch an object (a channel, a
// mesh record, a scene node's referring links), so that the object can
// re-point or clear them when its data moves or it goes away. Nodes come from
// one static pool per list type; a list is one head pointer.
#pragma once

#include "runtime/object_pool.h"

struct ObserverNode {
    ObserverNode* next;
    void* observer;  // the watching handle or pointer variable
};

template <class Derived>
class ObserverList {
public:
    constexpr ObserverList() = default;
    // The list owns its nodes: it cannot be copied, and its destructor gives them back.
    ObserverList(const ObserverList&) = delete;
    ObserverList& operator=(const ObserverList&) = delete;
    ~ObserverList() { clear(); }

    ObserverNode* head() const { return m_head; }
    bool isEmpty() const { return m_head == nullptr; }

    // Pushes a node for observer at the head, so the newest is visited first. Null when the
    // pool is exhausted.
    ObserverNode* add(void* observer) {
        auto* node = static_cast<ObserverNode*>(pool().allocate());
        if (!node)
            return nullptr;
        node->observer = observer;
        node->next = m_head;
        m_head = node;
        return node;
    }

    // Unlinks node (previous is its predecessor, null for the head), gives it back and yields
    // the node that followed it, so that a walk can erase as it goes.
    ObserverNode* erase(ObserverNode* node, ObserverNode* previous) {
        ObserverNode* following = node->next;
        if (previous) {
            previous->next = following;
        } else {
            m_head = following;
        }
        pool().free(node);
        return following;
    }
    static ObserverNode* erase(ObserverNode*& head, ObserverNode* node, ObserverNode* previous) {
        ObserverNode* following = node->next;
        if (previous) {
            previous->next = following;
        } else {
            head = following;
        }
        pool().free(node);
        return following;
    }

    // Erases the first node of observer; false when it is not in the list.
    bool remove(const void* observer) {
        ObserverNode* previous = nullptr;
        for (ObserverNode* n = m_head; n; previous = n, n = n->next) {
            if (n->observer == observer) {
                erase(n, previous);
                return true;
            }
        }
        return false;
    }

    // Gives every node back, from the head on.
    void clear() {
        while (ObserverNode* node = m_head) {
            m_head = node->next;
            pool().free(node);
        }
    }

    // Calls f(observer) for every node, newest first.
    template <class F>
    void forEach(F&& f) const {
        for (ObserverNode* n = m_head; n; n = n->next)
            f(n->observer);
    }

    static ObjectPool& pool() { return s_pool; }

private:
    ObserverNode* m_head = nullptr;
    static constinit inline ObjectPool s_pool{sizeof(ObserverNode), alignof(ObserverNode)};
};

// Handles on an attribute channel.
class ChannelObserverList : public ObserverList<ChannelObserverList> {};
// Pointer variables that refer to a mesh record.
class WeakRefList : public ObserverList<WeakRefList> {};
// Target fields of the link nodes that refer to a scene node.
class LinkReferrerList : public ObserverList<LinkReferrerList> {};
