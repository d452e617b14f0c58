// The OBJ parse's records: see obj_records.h.
#include "formats/obj_records.h"

// Frees what the parse records own, from an object to its groups to their face sets, and runs the
// name list as a ring closed by a sentinel node.
ObjGroup::~ObjGroup() {
    for (std::uint32_t i = 0; i < faceSets.count(); ++i)
        delete faceSets[i];
}

ObjObject::~ObjObject() {
    for (std::uint32_t i = 0; i < groups.count(); ++i)
        delete groups[i];
}

GroupNameList::GroupNameList() {
    // An empty list is the sentinel linked to itself, so append and erase need no case for a first
    // or last node.
    head_.next = &head_;
    head_.prev = &head_;
}

void GroupNameList::clear() {
    Node* node = first();
    while (node)
        node = erase(node);
}

bool GroupNameList::append(const char* begin, const char* end) {
    Node* node = new Node{nullptr, nullptr, String(begin, std::uint32_t(end - begin))};
    if (!node)
        return false;
    node->prev = head_.prev;
    node->next = &head_;
    head_.prev->next = node;
    head_.prev = node;
    return true;
}

GroupNameList::Node* GroupNameList::erase(Node* node) {
    // Read before the delete, since the node's links go with it.
    Node* following = next(node);
    node->prev->next = node->next;
    node->next->prev = node->prev;
    delete node;
    return following;
}

std::uint32_t GroupNameList::count() const {
    std::uint32_t n = 0;
    for (const Node* node = first(); node; node = next(node))
        ++n;
    return n;
}
