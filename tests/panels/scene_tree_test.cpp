// The Workspace tree over a small scene made in code: its rows, the eye
// column, the selection written into the nodes, the material double-click,
// the context menu, isolation, and rebuilding over a cleared scene.
#include "panels/scene_tree.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QHeaderView>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>

#include "app/action_set.h"
#include "app/window_resources.h"
#include "model/material.h"
#include "model/mesh.h"
#include "model/scene.h"
#include "model/scene_node.h"
#include "panel_fixture.h"

namespace {

// The caller owns the reference that comes with the new material. SetUp releases it after the
// nodes and the library have been given the material; the tests go on using a and b, so from then
// on those holders keep them alive.
Material* material(const char* name) {
    auto* m = new Material;
    m->name = name;
    return m;
}

// Models
//   file.obj
//     m1 (material A)       front (face set, A), [face set of material B]
//     Mesh (unnamed, B)     [face set without name or material]
//     parts (group)         m3 (A)
//     file.mtl              A, B
class SceneTree : public ::testing::Test {
protected:
    // Builds the scene before the workspace, because rebuildTree reads the nodes to make the rows.
    // Scene and actions are handed over before the first rebuild. The assertion on exposure ends
    // the setup early, and a fatal failure here keeps the test body from running.
    void SetUp() override {
        initWindowResources();
        a = material("A");
        b = material("B");
        file = new GroupNode;
        file->name = "file.obj";
        scene.addModel(file);
        m1 = addMesh(file, "m1", a);
        front = addFaceSet(m1, "front", a, 0);
        // Has no name, so its row is expected to show the name of its material, "B".
        faceSetB = addFaceSet(m1, "", b, 1);
        unnamed = addMesh(file, "", b);
        // Has neither name nor material, the case in which a row has no text and no icon but still
        // an eye.
        bare = addFaceSet(unnamed, "", nullptr, 0);
        parts = new GroupNode;
        parts->name = "parts";
        SceneNode::addChild(file, parts);
        m3 = addMesh(parts, "m3", a);
        library = new MaterialsNode;
        library->name = "file.mtl";
        library->addMaterial(a);
        library->addMaterial(b);
        SceneNode::addChild(file, library);
        // Only now, after the last addMaterial, can the references from material() be given up.
        a->release();
        b->release();

        actions.createActions(&owner);
        actions.retranslate();
        workspace = std::make_unique<Workspace>(nullptr);
        workspace->scene = &scene;
        workspace->actions = &actions;
        workspace->resize(320, 480);
        workspace->rebuildTree();
        workspace->show();
        // The tests send mouse events to cell positions, which need a window that is laid out and
        // on screen.
        ASSERT_TRUE(decimora_test::waitUntilExposed(workspace.get()));
        tree = workspace->tree;
        // A row under a collapsed parent has no visible rectangle, so cellCentre would give no
        // usable point for it.
        tree->expandAll();
    }
    // The workspace keeps plain pointers to the scene and the actions, so it goes first while both
    // still exist.
    void TearDown() override { workspace.reset(); }

    // Makes an enabled mesh node under the parent. The mesh is released once the node has been
    // built with it, which leaves the node as the holder. The node is added to the parent before
    // it is marked enabled.
    MeshNode* addMesh(SceneNode* parent, const char* name, Material* m) {
        Mesh* mesh = Mesh::create(5);
        auto* node = new MeshNode(mesh, m);
        mesh->release();
        node->name = name;
        SceneNode::addChild(parent, node);
        SceneNode::markEnabled(node);
        return node;
    }
    // A face set refers to the mesh of its parent node and makes none of its own; index tells the
    // sets of one mesh apart, as 0 for front and 1 for faceSetB.
    FaceSetNode* addFaceSet(MeshNode* parent, const char* name, Material* m, int index) {
        auto* node = new FaceSetNode(parent->reference.mesh, m, index);
        node->name = name;
        SceneNode::addChild(parent, node);
        SceneNode::markEnabled(node);
        return node;
    }

    // A row is identified by node and material together. The rows of a library's materials carry
    // the library as their node, so itemOf(library) finds the library's own row and
    // itemOf(library, a) the row of A below it. Collapsed rows are searched too. Without a match
    // the result is null, and the callers that use it directly rely on the row being there.
    WorkspaceItem* itemOf(const SceneNode* node, const Material* m = nullptr) const {
        WorkspaceItem* found = nullptr;
        QTreeWidgetItemIterator it(tree);
        for (; *it; ++it) {
            auto* item = static_cast<WorkspaceItem*>(*it);
            if (item->node == node && item->material == m)
                found = item;
        }
        return found;
    }
    // Compares identity and not pixels: copies of one QIcon share a cache key, while the same
    // picture loaded twice has two. An empty cell never matches.
    bool sameIcon(const QIcon& shown, Workspace::Icon expected) const {
        return !shown.isNull() && shown.cacheKey() == workspace->icon(expected).cacheKey();
    }
    // The point is in viewport coordinates, so events go to tree->viewport() and not to the tree.
    // The column is the logical one; visualRect accounts for the eye being shown last.
    QPoint cellCentre(QTreeWidgetItem* item, int column) const {
        return tree->visualRect(tree->indexFromItem(item, column)).center();
    }
    void clickEye(QTreeWidgetItem* item) {
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, cellCentre(item, Workspace::EyeColumn));
    }
    // Selects through the rows, as a user would, so that the workspace itself has to write the
    // flags into the nodes. Each node must have a row.
    void select(std::initializer_list<const SceneNode*> nodes) {
        tree->clearSelection();
        for (const SceneNode* node : nodes)
            itemOf(node)->setSelected(true);
    }
    // Reads the flags in the nodes, not the selection of the rows. The result follows the fixed
    // order below, parents before children, so expected lists have to be written in that order. It
    // must not be called once the scene has been cleared.
    std::vector<const SceneNode*> selectedNodes() const {
        std::vector<const SceneNode*> out;
        for (const SceneNode* node : std::initializer_list<const SceneNode*>{
                 scene.models, file, m1, front, faceSetB, unnamed, bare, parts, m3, library})
            if (node->hasFlag(SceneNode::Selected))
                out.push_back(node);
        return out;
    }

    Scene scene;
    Material *a = nullptr, *b = nullptr;
    GroupNode *file = nullptr, *parts = nullptr;
    MeshNode *m1 = nullptr, *unnamed = nullptr, *m3 = nullptr;
    FaceSetNode *front = nullptr, *faceSetB = nullptr, *bare = nullptr;
    MaterialsNode* library = nullptr;
    QObject owner;
    ActionSet actions;
    std::unique_ptr<Workspace> workspace;
    // Owned by the workspace and dangling after TearDown.
    WorkspaceTreeWidget* tree = nullptr;
};

TEST_F(SceneTree, RowsShowTheSceneBelowModels) {
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    WorkspaceItem* root = workspace->rootItem;
    EXPECT_EQ(root, tree->topLevelItem(0));
    // 1000 is QTreeWidgetItem::UserType, the first type value that Qt leaves to applications.
    EXPECT_EQ(root->type(), 1000);
    EXPECT_EQ(root->kind, WorkspaceItem::ItemRoot);
    EXPECT_EQ(root->text(0), QStringLiteral("Models"));
    EXPECT_TRUE(sameIcon(root->icon(0), Workspace::MeshGroupsIcon));

    const struct {
        const SceneNode* node;
        const Material* material;
        const char* text;
        int icon;  // -1: none
        int kind;
        bool eye;
    } rows[] = {
        {file, nullptr, "file.obj", Workspace::MeshFileIcon, WorkspaceItem::ItemModelFile, false},
        {m1, nullptr, "m1", Workspace::MeshIcon, WorkspaceItem::ItemNode, true},
        {front, nullptr, "front", Workspace::MeshGroupsIcon, WorkspaceItem::ItemNode, true},
        {faceSetB, nullptr, "B", Workspace::MaterialIcon, WorkspaceItem::ItemNode, true},
        {unnamed, nullptr, "Mesh", Workspace::MeshIcon, WorkspaceItem::ItemNode, true},
        {bare, nullptr, "", -1, WorkspaceItem::ItemNode, true},
        {parts, nullptr, "parts", Workspace::MeshGroupsIcon, WorkspaceItem::ItemNode, true},
        {m3, nullptr, "m3", Workspace::MeshIcon, WorkspaceItem::ItemNode, true},
        {library, nullptr, "file.mtl", Workspace::MaterialFileIcon, WorkspaceItem::ItemNode, false},
        {library, a, "A", Workspace::MaterialIcon, WorkspaceItem::ItemMaterial, false},
        {library, b, "B", Workspace::MaterialIcon, WorkspaceItem::ItemMaterial, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        WorkspaceItem* item = itemOf(r.node, r.material);
        // Stops the test here, since the checks below go through the pointer.
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->text(Workspace::NameColumn), QString::fromUtf8(r.text));
        if (r.icon < 0)
            EXPECT_TRUE(item->icon(Workspace::NameColumn).isNull());
        else
            EXPECT_TRUE(sameIcon(item->icon(Workspace::NameColumn), Workspace::Icon(r.icon)));
        EXPECT_EQ(item->kind, r.kind);
        // Checked both ways: a row without an eye must not show the open eye either.
        EXPECT_EQ(sameIcon(item->icon(Workspace::EyeColumn), Workspace::EyeOpenIcon), r.eye);
        EXPECT_TRUE(item->icon(Workspace::MarkerColumn).isNull());
    }
    // Children in the order of the scene.
    EXPECT_EQ(itemOf(file)->child(0), itemOf(m1));
    EXPECT_EQ(itemOf(file)->child(1), itemOf(unnamed));
    EXPECT_EQ(itemOf(file)->child(3), itemOf(library));
    // The eye shows last though it is column 1.
    EXPECT_EQ(tree->header()->visualIndex(Workspace::EyeColumn), 2);
    EXPECT_EQ(tree->header()->visualIndex(Workspace::MarkerColumn), 1);
}

TEST_F(SceneTree, TheFirstBuildExpandsOnlyTheRootAndExpandAllEverything) {
    // SetUp expanded all rows, so this rebuild also shows that the earlier expansion is not
    // carried over.
    workspace->rebuildTree();
    EXPECT_TRUE(workspace->rootItem->isExpanded());
    EXPECT_FALSE(itemOf(file)->isExpanded());
    EXPECT_FALSE(itemOf(m1)->isExpanded());
    workspace->expandAllAction->trigger();
    for (const SceneNode* node : {static_cast<const SceneNode*>(file), static_cast<const SceneNode*>(m1),
                                  static_cast<const SceneNode*>(parts), static_cast<const SceneNode*>(library)})
        EXPECT_TRUE(itemOf(node)->isExpanded());
}

TEST_F(SceneTree, TheEyeHidesTheSelectionTogetherOrOneRowAlone) {
    QSignalSpy changed(workspace.get(), &Workspace::modelChanged);
    select({m1, unnamed, m3});
    // The clicked row belongs to the selection, so one click hides all three selected nodes.
    clickEye(itemOf(m1));
    for (const SceneNode* node : {static_cast<const SceneNode*>(m1), static_cast<const SceneNode*>(unnamed),
                                  static_cast<const SceneNode*>(m3)}) {
        EXPECT_TRUE(node->hasFlag(SceneNode::Hidden));
        EXPECT_TRUE(sameIcon(itemOf(node)->icon(Workspace::EyeColumn), Workspace::EyeClosedIcon));
    }
    // Another row of the same selection brings all three back, so the selection must have survived
    // the first click.
    clickEye(itemOf(unnamed));
    for (const SceneNode* node : {static_cast<const SceneNode*>(m1), static_cast<const SceneNode*>(unnamed),
                                  static_cast<const SceneNode*>(m3)}) {
        EXPECT_FALSE(node->hasFlag(SceneNode::Hidden));
        EXPECT_TRUE(sameIcon(itemOf(node)->icon(Workspace::EyeColumn), Workspace::EyeOpenIcon));
    }
    // An unselected row: only that row, and the selection stays.
    clickEye(itemOf(front));
    EXPECT_TRUE(front->hasFlag(SceneNode::Hidden));
    EXPECT_FALSE(m1->hasFlag(SceneNode::Hidden));
    EXPECT_EQ(tree->selectedItems().size(), 3);
    EXPECT_FALSE(itemOf(front)->isSelected());

    // Rows without an eye ignore clicks there.
    const int before = changed.count();
    for (QTreeWidgetItem* item : {static_cast<QTreeWidgetItem*>(workspace->rootItem),
                                  static_cast<QTreeWidgetItem*>(itemOf(file)),
                                  static_cast<QTreeWidgetItem*>(itemOf(library, a))})
        clickEye(item);
    EXPECT_EQ(changed.count(), before);
    EXPECT_FALSE(file->hasFlag(SceneNode::Hidden));
    EXPECT_FALSE(scene.models->hasFlag(SceneNode::Hidden));
    // The material row clicked above carries the library as its node, so a click let through there
    // would have hidden the library.
    EXPECT_FALSE(library->hasFlag(SceneNode::Hidden));
    EXPECT_EQ(tree->selectedItems().size(), 3);
}

TEST_F(SceneTree, ADragOverTheEyeColumnSelectsNothing) {
    tree->clearSelection();
    QTest::mousePress(tree->viewport(), Qt::LeftButton, {}, cellCentre(itemOf(m1), Workspace::EyeColumn));
    // Built by hand with the left button in the held buttons and none as the cause, which is how a
    // drag reaches the view. Over m1 to m3 a plain view would select the rows between.
    QMouseEvent move(QEvent::MouseMove, cellCentre(itemOf(m3), Workspace::EyeColumn),
                     tree->viewport()->mapToGlobal(cellCentre(itemOf(m3), Workspace::EyeColumn)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &move);
    QTest::mouseRelease(tree->viewport(), Qt::LeftButton, {}, cellCentre(itemOf(m3), Workspace::EyeColumn));
    EXPECT_TRUE(tree->selectedItems().isEmpty());
    // A click on the name selects as usual.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, cellCentre(itemOf(m3), Workspace::NameColumn));
    EXPECT_TRUE(itemOf(m3)->isSelected());
    EXPECT_TRUE(m3->hasFlag(SceneNode::Selected));
}

// Selecting a row marks its node and those below it, but stops at the meshes: the file marks m1
// without front or faceSetB, and a face set is marked only when its own row is chosen.
TEST_F(SceneTree, TheSelectionMarksNodesDownToTheMeshes) {
    using Nodes = std::vector<const SceneNode*>;
    const struct {
        const char* name;
        std::vector<const SceneNode*> chosen;
        Nodes selected;
    } cases[] = {
        {"group", {parts}, {parts, m3}},
        {"mesh", {m1}, {m1}},
        {"face set", {front}, {front}},
        {"model file", {file}, {file, m1, unnamed, parts, m3, library}},
        {"mesh and its face set", {m1, faceSetB}, {m1, faceSetB}},
        {"nothing", {}, {}},
    };
    QSignalSpy selection(workspace.get(), &Workspace::itemSelectionChanged);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from no selection, so flags left over from the one before would show up
        // as extra nodes. The last case, with nothing chosen, checks just that.
        tree->clearSelection();
        for (const SceneNode* node : c.chosen)
            itemOf(node)->setSelected(true);
        EXPECT_EQ(selectedNodes(), c.selected);
    }
    EXPECT_GT(selection.count(), 0);
    // A material row marks its library.
    tree->clearSelection();
    // The row's node is the library, the only thing that can carry the flag; the material itself
    // has no row node of its own.
    itemOf(library, b)->setSelected(true);
    EXPECT_EQ(selectedNodes(), (Nodes{library}));
}

TEST_F(SceneTree, DoubleClickingAMaterialSelectsItsUsersOnce) {
    QTreeWidgetItem* entry = itemOf(library, a);
    tree->scrollToItem(entry);
    const QPoint at = cellCentre(entry, Workspace::NameColumn);
    // Selects the entry before the spy exists. The double-click then finds it already selected,
    // and the single signal counted below is the one for its users.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    QSignalSpy selection(workspace.get(), &Workspace::itemSelectionChanged);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    // Material A is used by m1, front and m3. Three rows get selected, but listeners hear of it
    // once.
    EXPECT_EQ(selection.count(), 1);
    for (const SceneNode* node : {static_cast<const SceneNode*>(m1), static_cast<const SceneNode*>(front),
                                  static_cast<const SceneNode*>(m3)}) {
        EXPECT_TRUE(itemOf(node)->isSelected());
        EXPECT_TRUE(node->hasFlag(SceneNode::Selected));
    }
    EXPECT_TRUE(entry->isSelected());
    EXPECT_FALSE(itemOf(unnamed)->isSelected());
    EXPECT_FALSE(itemOf(faceSetB)->isSelected());

    // What was selected before stays selected.
    select({parts, unnamed});
    // The signal is emitted directly, because a real click on the entry would first replace the
    // selection of parts and unnamed. The users of B are unnamed, selected already, and faceSetB,
    // which is added.
    emit tree->itemDoubleClicked(itemOf(library, b), Workspace::NameColumn);
    EXPECT_TRUE(itemOf(parts)->isSelected());
    EXPECT_TRUE(itemOf(unnamed)->isSelected());
    EXPECT_TRUE(itemOf(faceSetB)->isSelected());
    EXPECT_FALSE(itemOf(m1)->isSelected());
    EXPECT_TRUE(faceSetB->hasFlag(SceneNode::Selected));

    // Double-clicking any other row selects nothing more.
    select({m3});
    emit tree->itemDoubleClicked(itemOf(m1), Workspace::NameColumn);
    EXPECT_EQ(tree->selectedItems().size(), 1);
}

TEST_F(SceneTree, TheContextMenuOffersExpandIsolateAndClear) {
    QStringList seen;
    // Read from inside the menu's own loop, once it is up.
    QTimer poll;
    // The menu runs its own event loop, so the emit below does not return until the menu closes.
    // The timer fires inside that loop, notes the entries and closes the menu, which lets the test
    // go on.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            poll.stop();
            for (QAction* action : menu->actions())
                seen << (action->isSeparator() ? QStringLiteral("-") : action->objectName() + ":" + action->text());
            menu->close();
        }
    });
    poll.start(10);
    emit tree->customContextMenuRequested(cellCentre(itemOf(m1), Workspace::NameColumn));
    // Also guards the indexing below: seen stays empty if no menu was shown.
    ASSERT_EQ(seen.size(), 5);
    EXPECT_EQ(seen[0], QStringLiteral(":Expand All"));
    EXPECT_EQ(seen[1], QStringLiteral("-"));
    EXPECT_TRUE(seen[2].startsWith(actions.actionIsolateSelection->objectName() + ":"));
    EXPECT_EQ(seen[3], QStringLiteral("-"));
    EXPECT_TRUE(seen[4].startsWith(actions.actionClearSelection->objectName() + ":"));
}

TEST_F(SceneTree, IsolationLinksTheSelectionAndBackUndoesIt) {
    const QColor highlight = tree->palette().color(QPalette::Highlight);
    const QColor text = tree->palette().color(QPalette::Text);

    // Only the root: nothing is isolated and the selection stays.
    select({scene.models});
    workspace->isolateSelection();
    EXPECT_FALSE(scene.isolated->hasChildren());
    EXPECT_TRUE(workspace->rootItem->isSelected());

    // The root is passed over although it is selected, so two links are expected, not three.
    // Selecting parts flags m3 as well, but m3 gets no link of its own because it is already below
    // parts.
    select({scene.models, m1, parts});
    workspace->isolateSelection();
    ASSERT_EQ(scene.isolated->childCount(), 2u);
    std::vector<const SceneNode*> targets;
    // The isolated group holds links that point at the nodes, so the nodes keep their place in the
    // scene. Their order is that of the scene.
    for (SceneNode* link = scene.isolated->firstChild(); link; link = link->nextSibling())
        targets.push_back(static_cast<LinkNode*>(link)->target);
    EXPECT_EQ(targets, (std::vector<const SceneNode*>{m1, parts}));
    EXPECT_GT(scene.isolated->bounds.radius, -1.0f);
    EXPECT_TRUE(tree->selectedItems().isEmpty());
    EXPECT_TRUE(selectedNodes().empty());
    EXPECT_EQ(itemOf(m1)->foreground(0).color(), highlight);
    EXPECT_EQ(itemOf(parts)->foreground(0).color(), highlight);
    EXPECT_NE(itemOf(m3)->foreground(0).color(), highlight);

    // Selected during the isolation to show that going back clears the selection too, and not only
    // the links and colours.
    select({m3});
    workspace->backFromIsolation();
    EXPECT_FALSE(scene.isolated->hasChildren());
    EXPECT_TRUE(tree->selectedItems().isEmpty());
    EXPECT_EQ(itemOf(m1)->foreground(0).color(), text);
    EXPECT_EQ(itemOf(parts)->foreground(0).color(), text);

    // A palette change also takes an isolation highlight away.
    select({m3});
    workspace->isolateSelection();
    EXPECT_EQ(itemOf(m3)->foreground(0).color(), highlight);
    QPalette palette = workspace->palette();
    palette.setColor(QPalette::Window, Qt::darkGray);
    workspace->setPalette(palette);
    // The row falls back to the application's text colour, even though the workspace now has a
    // palette of its own.
    EXPECT_EQ(itemOf(m3)->foreground(0).color(), QApplication::palette().color(QPalette::Text));
    // Ends the isolation on the scene itself, since only the row colours were checked after the
    // palette change.
    scene.backFromIsolation();
}

TEST_F(SceneTree, RebuildingOverAClearedSceneReadsNoFreedNode) {
    select({m1, parts, front});
    // Adds m3 to the selection and makes it the current item, so the old tree has both selected
    // rows and a current row whose nodes are about to go.
    tree->setCurrentItem(itemOf(m3), 0, QItemSelectionModel::Select);
    QSignalSpy selection(workspace.get(), &Workspace::itemSelectionChanged);
    // The window clears the scene first, then rebuilds: the old items point
    // at nodes that are gone.
    scene.clear();
    // Taking the old rows away must not write selection flags through their node pointers. One
    // signal is expected for the whole rebuild, not one for each row that was selected. The node
    // members of the fixture dangle from here on, so only the new nodes are used below.
    workspace->rebuildTree();
    EXPECT_EQ(selection.count(), 1);
    ASSERT_NE(workspace->rootItem, nullptr);
    EXPECT_EQ(workspace->rootItem->childCount(), 0);
    EXPECT_TRUE(tree->selectedItems().isEmpty());

    // A new model after that builds as usual, nothing selected or hidden.
    auto* next = new GroupNode;
    // The bytes C3 A9 are one character, U+00E9. Read byte by byte they would show as two, and the
    // comparison with the row's text would fail.
    next->name = "m\xC3\xA9sh.obj";  // UTF-8
    scene.addModel(next);
    MeshNode* mesh = addMesh(next, "solo", nullptr);
    workspace->rebuildTree();
    ASSERT_EQ(workspace->rootItem->childCount(), 1);
    EXPECT_EQ(workspace->rootItem->child(0)->text(0), QString::fromUtf16(u"m\u00e9sh.obj"));
    EXPECT_EQ(itemOf(mesh)->text(0), QStringLiteral("solo"));
    EXPECT_FALSE(mesh->hasFlag(SceneNode::Selected));
}

// Each call has to return without touching the null scene, and toggleVisibility also has to accept
// a null argument. For the last four calls the check is that they return at all.
TEST_F(SceneTree, NothingHappensWithoutAScene) {
    Workspace empty(nullptr);
    empty.rebuildTree();
    EXPECT_EQ(empty.rootItem, nullptr);
    EXPECT_EQ(empty.tree->topLevelItemCount(), 0);
    empty.isolateSelection();
    empty.backFromIsolation();
    empty.clearSelection();
    empty.toggleVisibility(nullptr);
}

}  // namespace
