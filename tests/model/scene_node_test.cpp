// Scene nodes: Enabled passed up the chain, child order, refused links that
// would break a list, links and targets dying in either order, selection and
// InSelection, clones and the references that nodes hold.
#include "model/scene_node.h"

#include <gtest/gtest.h>

#include <string>

#include "model/material.h"
#include "model/mesh.h"
#include "model/scene.h"
#include "model/texture_image.h"

namespace {

// The node belongs to no parent yet: the caller owns it until addChild, insertChildFirst or
// Scene::addModel accepts it. After a refused link it still has to be deleted by hand, as
// ChildOrderAndRefusedLinks does with "loose".
GroupNode* group(const char* name) {
    GroupNode* g = new GroupNode;
    g->name = String(name);
    return g;
}

// Follows the sibling chain forward from the first child, so the string shows list order as well
// as content: children b and c give "b c". A node without children gives an empty string.
std::string childNames(const SceneNode* parent) {
    std::string out;
    for (SceneNode* c = parent->firstChild(); c; c = c->nextSibling()) {
        if (!out.empty())
            out += ' ';
        out += c->name.chars();
    }
    return out;
}

}  // namespace

TEST(SceneNode, ClassesReportTheirTagsAndContainerFlags) {
    Mesh* mesh = Mesh::create(5);
    ASSERT_NE(mesh, nullptr);
    GroupNode g;
    MeshGroupNode mg(mesh);
    MeshNode mn(mesh);
    FaceSetNode fs(mesh, nullptr, 0);
    MaterialsNode mats;
    ImageNode img(nullptr);
    LinkNode link(&g);
    struct Row {
        SceneNode* node;
        Tag tag;
        std::uint32_t container;
        const char* type;
    } rows[] = {
        {&g, 0, 1, "group"},
        {&mg, 0x4D736847, 1, "meshGroup"},
        {&mn, 0x4D657368, 1, "mesh"},
        {&fs, 0x4D736853, 0, "meshFaceSet"},
        {&mats, 0x4D746C73, 0, "materials"},
        {&img, 0x496D6765, 0, "image"},
        {&link, 0x4C696E6B, 0, "link"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_EQ(r.node->tag, r.tag);
        EXPECT_EQ(r.node->container, r.container);
        EXPECT_STREQ(r.node->typeName(), r.type);
        EXPECT_EQ(r.node->asGroup() != nullptr, r.container == 1);
        // A mesh group is built from a mesh too, yet it must answer null here: just the mesh node
        // and the face set carry a mesh reference.
        EXPECT_EQ(r.node->meshRef() != nullptr, r.node == &mn || r.node == &fs);
        EXPECT_EQ(r.node->flags, 0u);
        // No node in the table was attached to a scene, so none has a slot in a node table.
        EXPECT_EQ(r.node->index, -1);
    }
    // In a mesh reference -1 stands for the whole mesh, and 0 and up pick one of its face sets.
    EXPECT_EQ(mn.meshRef()->faceSet, -1);
    EXPECT_EQ(fs.meshRef()->faceSet, 0);
    // The creator's reference plus one for each of the three nodes.
    EXPECT_EQ(mesh->refCount, 3u);
    // The nodes on the stack are still alive here and let go of the mesh at the end of the test.
    // Until then it lives on their references.
    mesh->release();
}

TEST(SceneNode, EnabledChildEnablesTheChainUpToTheFirstEnabledAncestor) {
    Scene scene;
    GroupNode* model = group("model");
    GroupNode* inner = group("inner");
    ASSERT_TRUE(scene.addModel(model));
    ASSERT_TRUE(SceneNode::addChild(model, inner));
    EXPECT_FALSE(scene.models->isEnabled());

    // A child without Enabled changes no flag.
    ASSERT_TRUE(SceneNode::addChild(inner, group("plain")));
    EXPECT_FALSE(inner->isEnabled());
    EXPECT_FALSE(model->isEnabled());

    GroupNode* shown = group("shown");
    // The flag is set before the link is made, because addChild is what passes it up. From "shown"
    // it goes to inner, model and the scene's models group, none of which had it.
    shown->flags = SceneNode::Enabled;
    ASSERT_TRUE(SceneNode::addChild(inner, shown));
    EXPECT_TRUE(inner->isEnabled());
    EXPECT_TRUE(model->isEnabled());
    EXPECT_TRUE(scene.models->isEnabled());
    EXPECT_TRUE(scene.root->isEnabled());

    // markEnabled stops at the first ancestor that has the flag.
    GroupNode* side = group("side");
    ASSERT_TRUE(SceneNode::addChild(model, side));
    // Leaves a gap in the chain: the models group above keeps its flag while model loses it.
    // markEnabled(side) then has to set side itself and model before it meets an ancestor that is
    // already enabled.
    model->flags &= ~SceneNode::Enabled;
    SceneNode::markEnabled(side);
    EXPECT_TRUE(side->isEnabled());
    EXPECT_TRUE(model->isEnabled());
}

TEST(SceneNode, ChildOrderAndRefusedLinks) {
    GroupNode parent;
    ASSERT_TRUE(SceneNode::addChild(&parent, group("b")));
    ASSERT_TRUE(SceneNode::addChild(&parent, group("c")));
    // With b and c already linked, a goes in ahead of both, and the later addChild puts d at the
    // end. Both ways of linking have to keep the first, last and sibling pointers in step.
    ASSERT_TRUE(SceneNode::insertChildFirst(&parent, group("a")));
    ASSERT_TRUE(SceneNode::addChild(&parent, group("d")));
    EXPECT_EQ(childNames(&parent), "a b c d");
    EXPECT_EQ(parent.childCount(), 4u);
    EXPECT_STREQ(parent.lastChild()->name.chars(), "d");
    EXPECT_STREQ(parent.lastChild()->previousSibling()->name.chars(), "c");
    EXPECT_EQ(parent.firstChild()->parent, &parent);

    // Linking a node twice, into itself, under its own descendant or under a
    // leaf would corrupt the lists: refused, nothing changes.
    SceneNode* a = parent.firstChild();
    GroupNode other;
    // The node already sits in the list of parent. Taking it into a second list would overwrite
    // its sibling pointers while its old neighbours still point at it.
    EXPECT_FALSE(SceneNode::addChild(&other, a));
    EXPECT_FALSE(SceneNode::addChild(&parent, &parent));
    GroupNode* top = group("top");
    GroupNode* mid = group("mid");
    ASSERT_TRUE(SceneNode::addChild(top, mid));
    // mid is already below top, so this link would close a ring, and no walk up the parents would
    // reach an end.
    EXPECT_FALSE(SceneNode::addChild(mid, top));
    LinkNode leaf(nullptr);
    GroupNode* loose = group("loose");
    EXPECT_FALSE(SceneNode::addChild(&leaf, loose));
    EXPECT_FALSE(SceneNode::addChild(nullptr, loose));
    EXPECT_FALSE(SceneNode::addChild(&parent, nullptr));
    EXPECT_EQ(childNames(&parent), "a b c d");
    EXPECT_EQ(childNames(top), "mid");
    EXPECT_FALSE(other.hasChildren());
    EXPECT_EQ(loose->parent, nullptr);
    // No parent took this node, so the test frees it. Deleting top also deletes mid, which is
    // linked below it.
    delete loose;
    delete top;

    // Deleting a child unlinks it.
    delete a->nextSibling();
    EXPECT_EQ(childNames(&parent), "a c d");
    delete a;
    EXPECT_EQ(childNames(&parent), "c d");
}

TEST(SceneNode, LinkAndTargetDieInEitherOrder) {
    // Target first: the link stays, empty.
    {
        GroupNode* target = group("target");
        LinkNode* link = new LinkNode(target);
        LinkNode* second = new LinkNode(target);
        EXPECT_EQ(link->target, target);
        // Both links must be cleared, not just the latest one. The target does not own its links,
        // so they are deleted separately afterwards.
        delete target;
        EXPECT_EQ(link->target, nullptr);
        EXPECT_EQ(second->target, nullptr);
        delete link;
        delete second;
    }
    // Link first: the target forgets it, and its own death touches no freed link.
    {
        GroupNode* target = group("target");
        LinkNode* link = new LinkNode(target);
        LinkNode* kept = new LinkNode(target);
        // A dying link takes just itself out of the target's list: the list keeps the other link
        // and is empty after that one goes too.
        delete link;
        EXPECT_FALSE(target->referringLinks.isEmpty());
        EXPECT_EQ(kept->target, target);
        delete kept;
        EXPECT_TRUE(target->referringLinks.isEmpty());
        delete target;
    }
    // Both in one group, the link before its target and after it.
    for (bool linkFirst : {true, false}) {
        GroupNode* holder = group("holder");
        GroupNode* target = group("target");
        LinkNode* link = new LinkNode(target);
        if (linkFirst) {
            SceneNode::addChild(holder, link);
            SceneNode::addChild(holder, target);
        } else {
            SceneNode::addChild(holder, target);
            SceneNode::addChild(holder, link);
        }
        // The holder deletes its children, so the two passes put link and target in both list
        // orders. There is nothing left to compare afterwards: the check is that the delete itself
        // gets through.
        delete holder;
    }
}

TEST(SceneNode, LinkCopiesItsTargetsBounds) {
    GroupNode target;
    // The bounds are filled in before the link is built, because the constructor is what copies
    // them.
    target.bounds = {{1, 2, 3}, 4, {5, 6, 7}};
    LinkNode link(&target);
    EXPECT_EQ(link.bounds.centre.z, 3.0f);
    EXPECT_EQ(link.bounds.radius, 4.0f);
    EXPECT_EQ(link.bounds.halfExtents.x, 5.0f);
    EXPECT_EQ(link.flags, 0u);
}

TEST(SceneNode, SelectionAndInSelection) {
    GroupNode root;
    GroupNode* a = group("a");
    GroupNode* a1 = group("a1");
    GroupNode* a2 = group("a2");
    GroupNode* b = group("b");
    LinkNode* b1 = new LinkNode(a);
    SceneNode::addChild(&root, a);
    SceneNode::addChild(a, a1);
    SceneNode::addChild(a1, a2);
    SceneNode::addChild(&root, b);
    SceneNode::addChild(b, b1);

    // Selecting a node also sets the flag on everything below it, here a1 and a2. The sibling
    // branch b is not touched, although b1 links to a.
    a->setSelected(true);
    EXPECT_TRUE(a->hasFlag(SceneNode::Selected));
    EXPECT_TRUE(a1->hasFlag(SceneNode::Selected));
    EXPECT_TRUE(a2->hasFlag(SceneNode::Selected));
    EXPECT_FALSE(b->hasFlag(SceneNode::Selected));

    b1->setSelected(true);
    b->setInSelection(true);  // stale, cleared by the update
    // InSelection is worked out anew from the Selected flags: a, its subtree and b1 get it.
    // Neither root nor b does, because a selected child does not mark its parent.
    root.updateInSelection();
    EXPECT_FALSE(root.hasFlag(SceneNode::InSelection));
    EXPECT_TRUE(a->hasFlag(SceneNode::InSelection));
    EXPECT_TRUE(a2->hasFlag(SceneNode::InSelection));
    EXPECT_FALSE(b->hasFlag(SceneNode::InSelection));
    EXPECT_TRUE(b1->hasFlag(SceneNode::InSelection));

    // A selected child under an unselected parent: only its subtree.
    a->setSelected(false);
    // a is cleared first and a1 selected after it, so a1 ends up selected whatever the clearing
    // does to the nodes below a.
    a1->setSelected(true);
    root.updateInSelection();
    EXPECT_FALSE(a->hasFlag(SceneNode::InSelection));
    EXPECT_TRUE(a1->hasFlag(SceneNode::InSelection));
    EXPECT_TRUE(a2->hasFlag(SceneNode::InSelection));
}

TEST(SceneNode, ClonesShareBaseDataAndReferences) {
    Mesh* mesh = Mesh::create(5);
    Material* material = new Material;
    ASSERT_NE(mesh, nullptr);
    ASSERT_NE(material, nullptr);
    GroupNode* g = group("g");
    g->transform = new NodeTransform;
    MeshNode* mn = new MeshNode(mesh, material);
    mn->name = String("m");
    mn->reference.red = 9;
    SceneNode::addChild(mn, new FaceSetNode(mesh, material, 0));
    SceneNode::addChild(g, mn);
    SceneNode::addChild(g, new MaterialsNode);
    LinkNode* link = new LinkNode(mn);
    link->name = String("l");
    SceneNode::addChild(g, link);
    // The count leaves out the creator's own reference: one for the mesh node and one for its face
    // set make 2. It therefore reads 0 near the end, while the creator still holds the mesh until
    // release().
    EXPECT_EQ(mesh->refCount, 2u);

    SceneNode* copy = g->clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->tag, kTagGroupNode);
    EXPECT_EQ(copy->name, "g");
    EXPECT_EQ(copy->transform, g->transform);
    EXPECT_EQ(g->transform->refCount, 1);
    // Checked for null first, since two null instances would also compare equal on the next line.
    ASSERT_NE(g->instance, nullptr);
    EXPECT_EQ(copy->instance, g->instance);
    // The materials node is not copied; the mesh copy has no face-set child.
    EXPECT_EQ(childNames(copy), "m l");
    SceneNode* meshCopy = copy->firstChild();
    EXPECT_EQ(meshCopy->tag, kTagMeshNode);
    EXPECT_EQ(meshCopy->flags, static_cast<std::uint32_t>(SceneNode::Enabled));
    EXPECT_TRUE(copy->isEnabled());
    EXPECT_FALSE(meshCopy->hasChildren());
    EXPECT_EQ(meshCopy->meshRef()->mesh, mesh);
    // The colour belongs to the single node: the original has red 9 and the copy starts from 0,
    // though both refer to the same mesh.
    EXPECT_EQ(meshCopy->meshRef()->red, 0);
    // The copied link still points at the original mesh node, not at the copy beside it.
    EXPECT_EQ(static_cast<LinkNode*>(meshCopy->nextSibling())->target, mn);
    // Two references from the original nodes and one from the mesh copy make 3, for mesh and
    // material alike. A copied face set would have made it 4.
    EXPECT_EQ(mesh->refCount, 3u);
    EXPECT_EQ(material->refCount, 3u);

    delete copy;
    EXPECT_EQ(mesh->refCount, 2u);
    delete g;
    EXPECT_EQ(mesh->refCount, 0u);
    EXPECT_EQ(material->refCount, 0u);
    mesh->release();
    material->release();
}

TEST(SceneNode, MaterialsAndImageNodesHoldReferences) {
    Material* a = new Material;
    Material* b = new Material;
    TextureImage* image = new TextureImage;
    {
        MaterialsNode library;
        EXPECT_TRUE(library.addMaterial(a));
        EXPECT_TRUE(library.addMaterial(b));
        EXPECT_FALSE(library.addMaterial(nullptr));
        ImageNode node(image);
        // Being held by one node reads as 1, because the creator's reference is not counted. The
        // counts fall back to 0 when the block ends and the nodes die, and the releases below give
        // up the creator's references.
        EXPECT_EQ(a->refCount, 1u);
        EXPECT_EQ(image->refCount, 1u);
    }
    EXPECT_EQ(a->refCount, 0u);
    EXPECT_EQ(b->refCount, 0u);
    EXPECT_EQ(image->refCount, 0u);
    a->release();
    b->release();
    image->release();
}
