// The records the OBJ reader's parse fills: coordinate triples and pairs,
// face sets of triangles, groups, objects, and the names of a group statement.
#pragma once

#include <cstdint>

#include "formats/block_list.h"
#include "formats/name_index.h"
#include "runtime/array.h"
#include "runtime/object_pool.h"
#include "runtime/string.h"

template <class T>
struct ObjTriple {
    T v[3];
};

struct ObjPair {
    float v[2];
};

using ObjIndexTriple = ObjTriple<std::int32_t>;

// A run of triangles with one material within one group. Vertex indices are
// 1-based and resolved; attribute indices likewise, -1 where a corner has none.
struct ObjFaceSet {
    DECIMORA_POOLED(ObjFaceSet)
    String materialName;
    ChunkList<ObjIndexTriple> vertices;
    ChunkList<ObjIndexTriple> normals;
    ChunkList<ObjIndexTriple> uvs;
    ChunkList<ObjIndexTriple> uvs2;
    // One per triangle once some triangle has a non-zero group
    // (hasSmoothingGroups); empty while every group is 0.
    ChunkList<std::int32_t> smoothingGroups;
    std::uint32_t triangleCount = 0;
    std::int32_t meshIndex = -1;
    bool seenFace = false;
    bool hasUVs = false;
    bool hasUVs2 = false;
    bool hasNormals = false;
    bool hasSmoothingGroups = false;  // some triangle has a non-zero group
};

struct ObjGroup {
    DECIMORA_POOLED(ObjGroup)
    ~ObjGroup();
    String name;
    Array<ObjFaceSet*> faceSets;
    NameIndex faceSetsByMaterial;
};

// Names split at blanks, for the group hierarchy of split mode.
class GroupNameList {
public:
    struct Node {
        DECIMORA_POOLED(Node)
        Node* next;
        Node* prev;
        String name;
    };

    GroupNameList();
    ~GroupNameList() { clear(); }
    GroupNameList(const GroupNameList&) = delete;
    GroupNameList& operator=(const GroupNameList&) = delete;

    void clear();
    bool append(const char* begin, const char* end);
    // Unlinks and frees the node; returns the node that followed it (null at the end).
    Node* erase(Node* node);
    Node* first() const { return head_.next == &head_ ? nullptr : head_.next; }
    Node* last() const { return head_.prev == &head_ ? nullptr : head_.prev; }
    Node* next(const Node* node) const { return node->next == &head_ ? nullptr : node->next; }
    std::uint32_t count() const;

private:
    Node head_;
};

struct ObjObject {
    DECIMORA_POOLED(ObjObject)
    ~ObjObject();
    String name;
    String fullName;  // the whole name of the "g" or "o" statement that made it
    GroupNameList words;
    Array<ObjGroup*> groups;
    NameIndex groupsByName;
};
