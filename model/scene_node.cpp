// Scene graph nodes: see scene_node.h.
#include "model/scene_node.h"

#include <cmath>

#include "model/material.h"
#include "model/mesh.h"
#include "model/scene.h"
#include "model/texture_image.h"

// Keeps the scene tree: linking and deleting nodes, sharing their transforms and matrices, and
// deriving bounds, selection and copies. Children sit in a circular list whose head lives in the
// group, and loops over them rely on the head's node being null. Groups own their children, while
// meshes, materials and images are held by reference counts. World matrices have to be updated
// before bounds, because mesh and face-set nodes place their bounds with them. Counts in the
// shared records start at 0 for one holder, so a release at 0 deletes.
void NodeInstance::release() {
    if (refCount == 0)
        delete this;
    else
        --refCount;
}

SceneNode::SceneNode(Tag nodeTag, std::uint32_t isContainer) : tag(nodeTag), container(isContainer) {
    siblings.node = this;
}

SceneNode::~SceneNode() {
    releaseShared(transform);
    releaseShared(instance);
    detachFromScene();
    releaseShared(worldMatrix);
    name.clear();
    // A link that outlives its target shows nothing rather than freed memory.
    referringLinks.forEach([](void* field) { *static_cast<SceneNode**>(field) = nullptr; });
    referringLinks.clear();
    unlinkFromSiblings();
}

// A null next means the node is in no list, so a repeated call does no harm. Clearing both the
// links and the parent is what lets link() accept the node again; its scene and slot are left
// alone.
void SceneNode::unlinkFromSiblings() {
    if (siblings.next) {
        siblings.previous->next = siblings.next;
        siblings.next->previous = siblings.previous;
    }
    siblings.next = siblings.previous = nullptr;
    parent = nullptr;
}

// Needs the parent's matrix to be current, which is why groups update themselves before their
// children. Without a transform the node shares its parent's matrix, and a null matrix stands for
// no transformation at all.
void SceneNode::updateWorldMatrix() {
    if (!transform) {
        if (!parent || parent->worldMatrix == worldMatrix)
            return;
        releaseShared(worldMatrix);
        if (parent->worldMatrix) {
            parent->worldMatrix->acquire();
            worldMatrix = parent->worldMatrix;
        }
        return;
    }
    const Matrix4& local = transform->localMatrix();
    // A matrix with other holders must not be overwritten in place. If two plain children share
    // this one, its count is 2: letting go leaves 1, the node makes a new matrix, and the children
    // drop the old one when their own update finds that the pointers differ. A sole holder reuses
    // its matrix.
    if (worldMatrix && worldMatrix->refCount != 0)
        releaseShared(worldMatrix);
    if (!worldMatrix) {
        worldMatrix = new WorldMatrix;
        if (!worldMatrix)
            return;
    }
    worldMatrix->matrix = parent && parent->worldMatrix ? local * parent->worldMatrix->matrix : local;
}

void SceneNode::setSelected(bool selected) {
    setFlag(Selected, selected);
}

void SceneNode::setInSelection(bool inSelection) {
    setFlag(InSelection, inSelection);
}

void SceneNode::updateInSelection() {
    setFlag(InSelection, hasFlag(Selected));
}

// The parent must be attached first, since its scene is copied from there; a node without a parent
// keeps the scene it was given. The index test prevents a node from taking a second slot.
void SceneNode::attachToScene() {
    if (parent)
        scene = parent->scene;
    if (scene && index < 0)
        index = scene->takeSlot(this);
}

void SceneNode::detachFromScene() {
    if (scene && index >= 0)
        scene->releaseSlot(index);
    index = -1;
}

// Refuses a parent that is not a group and a child that already has a parent or list, so a node
// has to be unlinked before it can move.
bool SceneNode::link(SceneNode* parent, SceneNode* child, bool atFront) {
    if (!parent || !child || !parent->asGroup() || child == parent || child->parent || child->siblings.next)
        return false;
    // A child that is an ancestor of the new parent would close a loop, and the upward walks would
    // never end.
    for (const SceneNode* up = parent->parent; up; up = up->parent) {
        if (up == child)
            return false;
    }
    SiblingLink& list = parent->asGroup()->children;
    // The new link goes just ahead of this one: the first child for the front, the list head for
    // the back. In an empty list both are the head, so that case needs no branch.
    SiblingLink* before = atFront ? list.next : &list;
    child->siblings.next = before;
    child->siblings.previous = before->previous;
    before->previous->next = &child->siblings;
    before->previous = &child->siblings;
    child->parent = parent;
    // An enabled node has enabled ancestors. The climb can therefore stop at the first enabled
    // one, as those above it are already marked.
    if (child->isEnabled()) {
        for (SceneNode* up = parent; up && !up->isEnabled(); up = up->parent)
            up->flags |= Enabled;
    }
    // A subtree put together outside a scene gets its slots here, when its top is linked under an
    // attached parent.
    if (parent->scene && !child->scene)
        child->attachToScene();
    return true;
}

bool SceneNode::addChild(SceneNode* parent, SceneNode* child) {
    return link(parent, child, false);
}

bool SceneNode::insertChildFirst(SceneNode* parent, SceneNode* child) {
    return link(parent, child, true);
}

void SceneNode::markEnabled(SceneNode* node) {
    if (!node)
        return;
    node->flags |= Enabled;
    for (SceneNode* up = node->parent; up && !up->isEnabled(); up = up->parent)
        up->flags |= Enabled;
}

SceneNode* SceneNode::firstChild() const {
    const GroupNode* group = asGroup();
    return group ? group->children.next->node : nullptr;
}

SceneNode* SceneNode::lastChild() const {
    const GroupNode* group = asGroup();
    return group ? group->children.previous->node : nullptr;
}

SceneNode* SceneNode::nextSibling() const {
    return siblings.next ? siblings.next->node : nullptr;
}

SceneNode* SceneNode::previousSibling() const {
    return siblings.previous ? siblings.previous->node : nullptr;
}

std::uint32_t SceneNode::childCount() const {
    std::uint32_t n = 0;
    for (SceneNode* c = firstChild(); c; c = c->nextSibling())
        ++n;
    return n;
}

// Shares the instance record and the transform instead of duplicating them, so a change made to
// either record is seen by both nodes. The source's instance record is created on the first copy.
// Flags, bounds and the world matrix are not taken over, and a source without a transform leaves
// this node's own in place.
void SceneNode::copyBaseFrom(const SceneNode& other) {
    if (!other.instance)
        other.instance = new NodeInstance;
    if (other.instance && instance != other.instance) {
        releaseShared(instance);
        other.instance->refCount++;
        instance = other.instance;
    }
    name = other.name;
    // The comparison matters: releasing a transform that both nodes already share, before
    // acquiring it again, could drop it too early.
    if (other.transform && transform != other.transform) {
        releaseShared(transform);
        other.transform->acquire();
        transform = other.transform;
    }
}

// ---- containers

GroupNode::GroupNode() : GroupNode(kTagGroupNode) {}

GroupNode::GroupNode(Tag nodeTag) : SceneNode(nodeTag, 1) {
    // An empty list is the head pointing at itself, which lets link() and unlinkFromSiblings()
    // work without null tests.
    children.next = children.previous = &children;
}

GroupNode::~GroupNode() {
    deleteChildren();
}

void GroupNode::deleteChildren() {
    bounds.radius = 0;
    // The loop advances because each child's destructor unlinks it from the list.
    while (children.next != &children)
        delete children.next->node;
}

void GroupNode::updateWorldMatrix() {
    SceneNode::updateWorldMatrix();
    for (SceneNode* c = firstChild(); c; c = c->nextSibling())
        c->updateWorldMatrix();
}

// Children go first, since the group's record is built from theirs.
void GroupNode::updateBounds() {
    for (SceneNode* c = firstChild(); c; c = c->nextSibling())
        c->updateBounds();
    computeBounds(bounds, *this);
}

void GroupNode::cloneChildrenInto(GroupNode& copy) const {
    for (SceneNode* c = firstChild(); c; c = c->nextSibling()) {
        if (SceneNode* childCopy = c->clone())
            addChild(&copy, childCopy);
    }
}

SceneNode* GroupNode::clone() const {
    GroupNode* copy = new GroupNode;
    if (!copy)
        return nullptr;
    copy->copyBaseFrom(*this);
    cloneChildrenInto(*copy);
    return copy;
}

void GroupNode::setSelected(bool selected) {
    SceneNode::setSelected(selected);
    for (SceneNode* c = firstChild(); c; c = c->nextSibling())
        c->setSelected(selected);
}

void GroupNode::setInSelection(bool inSelection) {
    SceneNode::setInSelection(inSelection);
    for (SceneNode* c = firstChild(); c; c = c->nextSibling())
        c->setInSelection(inSelection);
}

// A selected group puts its whole subtree in the selection; otherwise each child decides from its
// own Selected flag, so a selected node below an unselected group still counts.
void GroupNode::updateInSelection() {
    if (hasFlag(Selected)) {
        setInSelection(true);
        return;
    }
    setFlag(InSelection, false);
    for (SceneNode* c = firstChild(); c; c = c->nextSibling())
        c->updateInSelection();
}

void GroupNode::attachToScene() {
    SceneNode::attachToScene();
    for (SceneNode* c = firstChild(); c; c = c->nextSibling())
        c->attachToScene();
}

// Joins the children's boxes, then grows a sphere about the joint centre until it holds each
// child's sphere. A radius of 0 marks an empty record, which is skipped. Two children at x = 0 and
// x = 4 with half extents 1 and radius 1.73 give centre 2 and half extents (3, 1, 1); the radius
// starts at 3 and, as 2 > 3 - 1.73, grows to 3.73.
void GroupNode::computeBounds(BoundsRecord& bounds, const GroupNode& group) {
    float lo[3] = {1e38f, 1e38f, 1e38f};
    float hi[3] = {-1e38f, -1e38f, -1e38f};
    std::uint32_t counted = 0;
    for (SceneNode* c = group.firstChild(); c; c = c->nextSibling()) {
        const BoundsRecord& b = c->bounds;
        if (b.radius == 0)
            continue;
        const float centre[3] = {b.centre.x, b.centre.y, b.centre.z};
        const float half[3] = {b.halfExtents.x, b.halfExtents.y, b.halfExtents.z};
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::fmin(lo[k], centre[k] - half[k]);
            hi[k] = std::fmax(hi[k], centre[k] + half[k]);
        }
        ++counted;
    }
    if (counted == 0) {
        bounds.radius = 0;
        return;
    }
    float half[3], centre[3];
    for (int k = 0; k < 3; ++k) {
        half[k] = (hi[k] - lo[k]) / 2;
        centre[k] = (hi[k] + lo[k]) / 2;
    }
    // fmin and fmax pass over NaN, so an axis with only NaN boxes keeps its starting limits and
    // gets a half extent of -1e38. The box then falls back to half extents of 1.
    if (half[0] < 0 || half[1] < 0 || half[2] < 0)
        half[0] = half[1] = half[2] = 1.0f;
    bounds.centre = {centre[0], centre[1], centre[2]};
    bounds.halfExtents = {half[0], half[1], half[2]};
    float radius = std::fmax(half[0], std::fmax(half[1], half[2]));
    for (SceneNode* c = group.firstChild(); c; c = c->nextSibling()) {
        const BoundsRecord& b = c->bounds;
        if (b.radius == 0)
            continue;
        const float dx = b.centre.x - centre[0], dy = b.centre.y - centre[1], dz = b.centre.z - centre[2];
        const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (radius - b.radius < 0 || d > radius - b.radius)
            radius = b.radius + d;
    }
    bounds.radius = radius;
}

// ---- mesh nodes

namespace {

// The node's record from a mesh record: moved by the world matrix (with the
// box widened to the sphere, which a rotation keeps), or copied.
void boundsFromMesh(BoundsRecord& out, const BoundsRecord& mesh, const WorldMatrix* world) {
    if (!world) {
        out = mesh;
        return;
    }
    const auto& m = world->matrix.m;
    const float x = mesh.centre.x, y = mesh.centre.y, z = mesh.centre.z;
    // For a matrix whose fourth column is (0, 0, 0, 1), w is 1 and the divisions change nothing.
    const float w = x * m[0][3] + y * m[1][3] + z * m[2][3] + m[3][3];
    out.centre.x = (x * m[0][0] + y * m[1][0] + z * m[2][0] + m[3][0]) / w;
    out.centre.y = (x * m[0][1] + y * m[1][1] + z * m[2][1] + m[3][1]) / w;
    out.centre.z = (x * m[0][2] + y * m[1][2] + z * m[2][2] + m[3][2]) / w;
    out.radius = mesh.radius;
    out.halfExtents = {mesh.radius, mesh.radius, mesh.radius};
}

void acquireObject(TaggedObject* object) {
    if (object)
        object->acquire();
}

}  // namespace

MeshGroupNode::MeshGroupNode(Mesh* groupMesh) : GroupNode(kTagMeshGroupNode), mesh(groupMesh) {
    acquireObject(mesh);
}

MeshGroupNode::~MeshGroupNode() {
    releaseObject(mesh);
}

MeshNode::MeshNode(Mesh* nodeMesh, Material* nodeMaterial) : GroupNode(kTagMeshNode) {
    reference.mesh = nodeMesh;
    reference.material = nodeMaterial;
    acquireObject(nodeMesh);
    acquireObject(nodeMaterial);
}

MeshNode::~MeshNode() {
    releaseObject(reference.mesh);
    releaseObject(reference.material);
}

// The node's record comes from its mesh alone; the children are updated but not merged in. The
// mesh is brought up to date before them, because face-set nodes read its faceSetBounds.
void MeshNode::updateBounds() {
    if (Mesh* mesh = reference.mesh) {
        // Face-set bounds taken before the faces were grouped describe the wrong faces.
        bool regrouped = false;
        if (!mesh->areFacesGrouped()) {
            mesh->regroupFaces();
            regrouped = mesh->areFacesGrouped();
        }
        if (regrouped || mesh->bounds.radius == 0)
            mesh->recomputeBounds();
        boundsFromMesh(bounds, mesh->bounds, worldMatrix);
    } else {
        bounds.radius = 0;
    }
    for (SceneNode* c = firstChild(); c; c = c->nextSibling())
        c->updateBounds();
}

// The copy holds the same mesh and material, and the children are not cloned. Setting Enabled here
// lets link() enable the copied groups above when the copy is added to them.
SceneNode* MeshNode::clone() const {
    MeshNode* copy = new MeshNode(reference.mesh, reference.material);
    if (!copy)
        return nullptr;
    copy->flags = Enabled;
    copy->copyBaseFrom(*this);
    return copy;
}

FaceSetNode::FaceSetNode(Mesh* nodeMesh, Material* nodeMaterial, std::int32_t faceSet)
    : SceneNode(kTagFaceSetNode, 0) {
    reference.mesh = nodeMesh;
    reference.material = nodeMaterial;
    reference.faceSet = faceSet;
    acquireObject(nodeMesh);
    acquireObject(nodeMaterial);
}

FaceSetNode::~FaceSetNode() {
    releaseObject(reference.mesh);
    releaseObject(reference.material);
}

// Reads the mesh's table as it stands and never recomputes it, so the mesh's bounds must be
// current by then.
void FaceSetNode::updateBounds() {
    const Mesh* mesh = reference.mesh;
    // An index the mesh does not have gives an empty record, not a read past the table.
    if (!mesh || reference.faceSet < 0 ||
        static_cast<std::uint32_t>(reference.faceSet) >= mesh->faceSetBounds.count()) {
        bounds.radius = 0;
        return;
    }
    boundsFromMesh(bounds, mesh->faceSetBounds[static_cast<std::uint32_t>(reference.faceSet)], worldMatrix);
}

// ---- leaves

MaterialsNode::~MaterialsNode() {
    for (Material* m : materials)
        releaseObject(m);
    materials.release();
}

// The hold is taken only after the append succeeds, so a failure leaves the count unchanged. A
// material added twice is held twice, and the destructor releases it once per entry.
bool MaterialsNode::addMaterial(Material* material) {
    if (!material || !materials.append(material))
        return false;
    material->acquire();
    return true;
}

ImageNode::ImageNode(TextureImage* nodeImage) : SceneNode(kTagImageNode, 0), image(nodeImage) {
    acquireObject(image);
}

ImageNode::~ImageNode() {
    releaseObject(image);
}

// The target is set only once the address of this field is registered with it, since the target's
// destructor clears the field through that address. The bounds are the target's at this moment.
LinkNode::LinkNode(SceneNode* linkTarget) : SceneNode(kTagLinkNode, 0) {
    if (!linkTarget || !linkTarget->referringLinks.add(&target))
        return;
    target = linkTarget;
    bounds = linkTarget->bounds;
}

LinkNode::~LinkNode() {
    // If the target was destroyed first, it has already set this field to null and there is
    // nothing to unregister.
    if (target)
        target->referringLinks.remove(&target);
}

// Makes a second link to the same target, with its own registration; the target itself is not
// cloned.
SceneNode* LinkNode::clone() const {
    LinkNode* copy = new LinkNode(target);
    if (!copy)
        return nullptr;
    copy->copyBaseFrom(*this);
    return copy;
}
