// The scene graph: groups, mesh groups and mesh nodes (the containers, with a
// circular child list), face-set, materials and image nodes, and link nodes
// that show another node elsewhere in the tree. Nodes own their children and
// hold meshes, materials and images by reference count; a node knows the
// links that show it, so that its death leaves them empty instead of dangling.
#pragma once

#include <cstdint>

#include "model/bounds_record.h"
#include "model/node_transform.h"
#include "runtime/array.h"
#include "runtime/object_pool.h"
#include "runtime/observer_list.h"
#include "runtime/string.h"
#include "runtime/tag.h"

class GroupNode;
class Material;
class Mesh;
class Scene;
class SceneNode;
class TextureImage;

inline constexpr Tag kTagGroupNode = 0;
inline constexpr Tag kTagMaterialsNode = makeTag("Mtls");
inline constexpr Tag kTagMeshGroupNode = makeTag("MshG");
inline constexpr Tag kTagMeshNode = makeTag("Mesh");
inline constexpr Tag kTagFaceSetNode = makeTag("MshS");
inline constexpr Tag kTagImageNode = makeTag("Imge");
inline constexpr Tag kTagLinkNode = makeTag("Link");

// A place in a circular child list: a node's own links, or the sentinel of a
// container's list (node null).
struct SiblingLink {
    SiblingLink* next = nullptr;
    SiblingLink* previous = nullptr;
    SceneNode* node = nullptr;
};

// What mesh and face-set nodes show: a mesh (or one of its face sets) in a
// material and a display colour.
struct MeshReference {
    Mesh* mesh = nullptr;
    Material* material = nullptr;
    // -1: the whole mesh.
    std::int32_t faceSet = -1;
    std::uint8_t red = 0, green = 0, blue = 0;
};

// Shared by a node and every clone made of it.
struct NodeInstance {
    DECIMORA_POOLED(NodeInstance)

    std::int32_t refCount = 0;
    void release();
};

class SceneNode {
public:
    enum Flags : std::uint32_t {
        // Holds content to show; set on a node and every ancestor.
        Enabled = 0x1,
        Hidden = 0x2,
        Selected = 0x4,
        // The node or an ancestor is Selected.
        InSelection = 0x8,
    };

    SceneNode(const SceneNode&) = delete;
    SceneNode& operator=(const SceneNode&) = delete;
    // Deletes the subtree, lets go of the shared data, empties every link
    // that shows this node, gives the table slot back and leaves the list.
    virtual ~SceneNode();

    virtual const char* typeName() const = 0;
    virtual bool hasChildren() const { return false; }
    virtual const GroupNode* asGroup() const { return nullptr; }
    virtual GroupNode* asGroup() { return nullptr; }
    virtual const MeshReference* meshRef() const { return nullptr; }
    virtual MeshReference* meshRef() { return nullptr; }
    // Shares the parent's world matrix, or combines it with the own transform.
    virtual void updateWorldMatrix();
    virtual void updateBounds() {}
    // A copy sharing this node's name, transform and instance record; null for
    // the classes that are not copied and when memory runs out.
    virtual SceneNode* clone() const { return nullptr; }
    virtual void setSelected(bool selected);
    virtual void setInSelection(bool inSelection);
    virtual void updateInSelection();
    // Takes the parent's scene and a slot in its node table.
    virtual void attachToScene();

    // Appends child to parent's children (insertChildFirst: before them), passes
    // Enabled up and attaches the child when parent is attached. False, with
    // nothing changed, when parent is not a container or child is null, parent
    // itself, one of parent's ancestors or already in a child list.
    static bool addChild(SceneNode* parent, SceneNode* child);
    static bool insertChildFirst(SceneNode* parent, SceneNode* child);
    // Sets Enabled on node and its ancestors up to the first that has it.
    static void markEnabled(SceneNode* node);

    // Gives the table slot back; a node without one is left alone.
    void detachFromScene();

    SceneNode* firstChild() const;
    SceneNode* lastChild() const;
    // Null after the last child of the parent and for a node in no list.
    SceneNode* nextSibling() const;
    SceneNode* previousSibling() const;
    std::uint32_t childCount() const;

    bool isEnabled() const { return flags & Enabled; }
    bool hasFlag(Flags flag) const { return (flags & flag) != 0; }
    void setFlag(Flags flag, bool on) { flags = on ? (flags | flag) : (flags & ~flag); }

    SiblingLink siblings;
    // Target fields of the links that show this node.
    LinkReferrerList referringLinks;
    Tag tag;
    // 1 for groups, mesh groups and meshes: the classes with a child list.
    std::uint32_t container;
    std::uint32_t flags = 0;
    // Slot in the scene's node table, -1 while not attached.
    std::int32_t index = -1;
    SceneNode* parent = nullptr;
    Scene* scene = nullptr;
    NodeTransform* transform = nullptr;
    String name;
    // Null: the identity.
    WorldMatrix* worldMatrix = nullptr;
    BoundsRecord bounds{{0, 0, 0}, 0, {0, 0, 0}};
    mutable NodeInstance* instance = nullptr;

protected:
    SceneNode(Tag nodeTag, std::uint32_t isContainer);
    // Shares other's instance record (made on first use), name and transform.
    void copyBaseFrom(const SceneNode& other);

private:
    static bool link(SceneNode* parent, SceneNode* child, bool atFront);
    void unlinkFromSiblings();
};

// A plain group; also the base of the other containers, whose child lists,
// selection, world matrices and attachment behave the same.
class GroupNode : public SceneNode {
public:
    DECIMORA_POOLED(GroupNode)

    GroupNode();
    ~GroupNode() override;

    const char* typeName() const override { return "group"; }
    bool hasChildren() const override { return children.next != &children; }
    const GroupNode* asGroup() const override { return this; }
    GroupNode* asGroup() override { return this; }
    void updateWorldMatrix() override;
    void updateBounds() override;
    SceneNode* clone() const override;
    void setSelected(bool selected) override;
    void setInSelection(bool inSelection) override;
    void updateInSelection() override;
    void attachToScene() override;

    // Deletes every child, first child first; the group's radius becomes 0.
    void deleteChildren();

    // The box around the children whose radius is not 0, and a sphere at its
    // centre that encloses every child's sphere; radius 0 (the rest kept)
    // when no child counts.
    static void computeBounds(BoundsRecord& bounds, const GroupNode& group);

    // Sentinel of the circular child list.
    SiblingLink children;

protected:
    GroupNode(Tag nodeTag);
    // Appends the clones of the children to copy, skipping those without one.
    void cloneChildrenInto(GroupNode& copy) const;
};

// A material library.
class MaterialsNode final : public SceneNode {
public:
    DECIMORA_POOLED(MaterialsNode)

    MaterialsNode() : SceneNode(kTagMaterialsNode, 0) {}
    ~MaterialsNode() override;

    const char* typeName() const override { return "materials"; }
    // Holds a reference to material; false (nothing held) when the list cannot grow.
    bool addMaterial(Material* material);

    Array<Material*> materials;
    // Set on the library of placeholder materials made for names no library defines.
    std::uint8_t notFound = 0;
};

// The meshes of one object, grouped under the object's mesh.
class MeshGroupNode final : public GroupNode {
public:
    DECIMORA_POOLED(MeshGroupNode)

    explicit MeshGroupNode(Mesh* groupMesh);
    ~MeshGroupNode() override;

    const char* typeName() const override { return "meshGroup"; }

    Mesh* mesh = nullptr;
};

class MeshNode final : public GroupNode {
public:
    DECIMORA_POOLED(MeshNode)

    // Holds a reference to mesh and to material (may be null).
    explicit MeshNode(Mesh* nodeMesh, Material* nodeMaterial = nullptr);
    ~MeshNode() override;

    const char* typeName() const override { return "mesh"; }
    const MeshReference* meshRef() const override { return &reference; }
    MeshReference* meshRef() override { return &reference; }
    // The mesh's bounds, moved by the world matrix; then the face-set children.
    void updateBounds() override;
    // A new Enabled mesh node on the same mesh and material, without children.
    SceneNode* clone() const override;

    MeshReference reference;
};

// One face set of a mesh, below the mesh's node.
class FaceSetNode final : public SceneNode {
public:
    DECIMORA_POOLED(FaceSetNode)

    FaceSetNode(Mesh* nodeMesh, Material* nodeMaterial, std::int32_t faceSet);
    ~FaceSetNode() override;

    const char* typeName() const override { return "meshFaceSet"; }
    const MeshReference* meshRef() const override { return &reference; }
    MeshReference* meshRef() override { return &reference; }
    void updateBounds() override;

    MeshReference reference;
};

class ImageNode final : public SceneNode {
public:
    DECIMORA_POOLED(ImageNode)

    explicit ImageNode(TextureImage* nodeImage);
    ~ImageNode() override;

    const char* typeName() const override { return "image"; }

    TextureImage* image = nullptr;
};

// Shows another node in a second place. The target field is emptied when the
// target dies.
class LinkNode final : public SceneNode {
public:
    DECIMORA_POOLED(LinkNode)

    // Registers with target and copies its bounds. When the registration
    // cannot be had the link starts empty rather than risk outliving its target.
    explicit LinkNode(SceneNode* linkTarget);
    ~LinkNode() override;

    const char* typeName() const override { return "link"; }
    SceneNode* clone() const override;

    SceneNode* target = nullptr;
};
