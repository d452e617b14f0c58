// The Properties dock and the Selection menu in the real window: the tree's
// selection described and weighted, Clear Selection, Isolate and Back from
// Isolation, and what a weight or a lock set on the page does to the next
// build's levels of detail.
#include <QKeyEvent>
#include <QLineEdit>
#include <QSlider>
#include <QToolButton>
#include <QTreeWidgetItemIterator>

#include "formats/obj_importer.h"
#include "panels/attributes_panel.h"
#include "panels/general_attributes_page.h"
#include "panels/scene_tree.h"
#include "panels/simplification_attributes_page.h"
#include "support/grid_obj.h"
#include "support/modal_answer.h"
#include "ui_general_attributes_page.h"
#include "ui_simplification_attributes_page.h"
#include "view/gl_widget.h"
#include "window_fixture.h"

using namespace window_test;

namespace {

// Tests call openTwins() first, because it fills the three pointers below; meshOf(), page(),
// actions() and the other accessors follow those pointers without a check.
class Properties : public WindowTest {
protected:
    // Two equal grids "a" and "b" of 12 x 12 squares (288 faces each).
    void openTwins() {
        window = makeWindow();
        // Each "o" its own mesh.
        ObjImporter::options()->split = 1;
        const std::string text = decimora_test::gridObj({{"a", 12, 12, {}}, {"b", 12, 12, {}}});
        ASSERT_TRUE(window->loadModel(writeFile("twins.obj", QByteArray::fromStdString(text))));
        workspace = window->findChild<Workspace*>();
        attributes = window->findChild<WAttribs*>();
        ASSERT_NE(workspace, nullptr);
        ASSERT_NE(attributes, nullptr);
        workspace->expandAll();
    }
    // Searches depth first and returns the first row whose name matches, or nullptr. The
    // static_cast needs every item of the tree to be a WorkspaceItem.
    WorkspaceItem* row(const QString& text) const {
        for (QTreeWidgetItemIterator it(workspace->tree); *it; ++it)
            if ((*it)->text(Workspace::NameColumn) == text)
                return static_cast<WorkspaceItem*>(*it);
        return nullptr;
    }
    // Replaces the selection, adding the rows one by one. A missing name fails the test but ends
    // just this helper, so the caller goes on with the rows selected so far.
    void select(std::initializer_list<const char*> names) {
        workspace->tree->clearSelection();
        for (const char* name : names) {
            WorkspaceItem* item = row(name);
            ASSERT_NE(item, nullptr) << name;
            item->setSelected(true);
        }
    }
    // Looks the mesh up again on each call, so a count read after a build or a change of level
    // comes from the mesh the node refers to then. The name must be in the tree.
    Mesh* meshOf(const char* name) const { return row(name)->node->meshRef()->mesh; }
    Ui::WAttribsSimplificationClass& page() const { return *attributes->pageSimplification->ui; }
    Ui::WAttribsGeneralClass& general() const { return *attributes->pageGeneral->ui; }
    ActionSet& actions() const { return window->actionSet(); }
    SimplificationHierarchy& hierarchy() const {
        return window->documentObject()->engine->simplificationHierarchy();
    }

    // Owns the window. The two raw pointers below are children found inside it and go with it.
    std::unique_ptr<Decimora> window;
    Workspace* workspace = nullptr;
    WAttribs* attributes = nullptr;
};

TEST_F(Properties, TheTreeSelectionReachesThePages) {
    openTwins();
    select({"a", "b"});
    EXPECT_EQ(general().lineType->text(), "mixed");
    // The sum over both rows: 12 x 12 squares of two triangles make 288 faces per grid, and 2 x
    // 288 = 576.
    EXPECT_EQ(general().lineAux2->text(), "576");
    EXPECT_TRUE(attributes->pageSimplification->isEnabled());
    // The page's button carries the window's own build action, so a click on it triggers the same
    // QAction the tests below trigger directly.
    EXPECT_EQ(page().buttonSimplify->defaultAction(), actions().actionBuild);
    EXPECT_EQ(page().buttonSimplify->text(), "Rebuild");
}

TEST_F(Properties, ClearSelectionEmptiesTreeFlagsAndPages) {
    openTwins();
    select({"a", "b"});
    // Checked first, so that the cleared flags below prove a change and not a flag that was never
    // set.
    ASSERT_TRUE(row("a")->node->hasFlag(SceneNode::Selected));
    actions().actionClearSelection->trigger();
    EXPECT_TRUE(workspace->selectedItems().isEmpty());
    EXPECT_FALSE(row("a")->node->hasFlag(SceneNode::Selected));
    EXPECT_FALSE(row("b")->node->hasFlag(SceneNode::Selected));
    EXPECT_EQ(general().lineType->text(), "none");
    EXPECT_FALSE(attributes->pageSimplification->isEnabled());
}

TEST_F(Properties, IsolateAndBackSwapTheActionsAndTheViewMode) {
    openTwins();
    Scene& scene = window->documentObject()->scene;
    auto* view = window->findChild<GLWidget*>();
    ASSERT_NE(view, nullptr);
    // Isolate is enabled although nothing is selected yet; it goes by whether an isolation is on,
    // not by the selection.
    EXPECT_TRUE(actions().actionIsolateSelection->isEnabled());
    EXPECT_FALSE(actions().actionBackFromIsolation->isEnabled());

    select({"b"});
    actions().actionIsolateSelection->trigger();
    ASSERT_EQ(scene.isolated->childCount(), 1u);
    EXPECT_TRUE(view->isolationMode);
    EXPECT_FALSE(actions().actionIsolateSelection->isEnabled());
    EXPECT_TRUE(actions().actionBackFromIsolation->isEnabled());
    // Isolating also empties the tree's selection, so from here on the row's text colour marks "b"
    // as isolated.
    EXPECT_TRUE(workspace->selectedItems().isEmpty());
    EXPECT_EQ(row("b")->foreground(Workspace::NameColumn).color(),
              workspace->tree->palette().color(QPalette::Highlight));
    // The isolated mesh alone gives the scene its extent.
    EXPECT_GT(scene.isolated->bounds.radius, 0.0f);
    EXPECT_LT(scene.isolated->bounds.radius, scene.models->bounds.radius);
    // The view draws the isolated mesh before going back.
    const int frames = view->framesDrawn;
    // The count is taken after the isolation was triggered, so a frame drawn earlier can't satisfy
    // the wait.
    EXPECT_TRUE(waitUntil([&] { return view->framesDrawn > frames; }));

    actions().actionBackFromIsolation->trigger();
    EXPECT_EQ(scene.isolated->childCount(), 0u);
    EXPECT_FALSE(view->isolationMode);
    EXPECT_TRUE(actions().actionIsolateSelection->isEnabled());
    EXPECT_FALSE(actions().actionBackFromIsolation->isEnabled());
    EXPECT_EQ(row("b")->foreground(Workspace::NameColumn).color(),
              workspace->tree->palette().color(QPalette::Text));
}

TEST_F(Properties, IsolatingNothingLeavesTheViewAsItWas) {
    openTwins();
    Scene& scene = window->documentObject()->scene;
    auto* view = window->findChild<GLWidget*>();
    ASSERT_NE(view, nullptr);
    for (const bool rootSelected : {true, false}) {
        SCOPED_TRACE(rootSelected ? "only Models selected" : "nothing selected");
        // Each pass starts from an empty selection, so the second one is not left with the root
        // row of the first.
        workspace->tree->clearSelection();
        if (rootSelected)
            workspace->rootItem->setSelected(true);
        actions().actionIsolateSelection->trigger();
        EXPECT_FALSE(scene.isolated->hasChildren());
        EXPECT_FALSE(view->isolationMode);
        // With nothing isolated both actions must keep their starting state, or the user would be
        // offered a way back from an isolation that never began.
        EXPECT_TRUE(actions().actionIsolateSelection->isEnabled());
        EXPECT_FALSE(actions().actionBackFromIsolation->isEnabled());
    }
}

TEST_F(Properties, AMeshLockedOnThePageKeepsItsFacesAtTheLowestLevel) {
    openTwins();
    // Read before the build, while the mesh still has its 288 faces; later counts are compared
    // with this.
    const std::uint32_t full = meshOf("a")->faceCount();
    select({"a"});
    page().buttonLock->click();
    ASSERT_TRUE(page().actionLock->isChecked());
    actions().actionBuild->trigger();
    // Without any steps the wait below could be met at once by 0 == 0 and would prove nothing.
    ASSERT_GT(hierarchy().steps(), 0u);
    window->findChild<QToolButton*>("lowestResolutionButton")->click();
    // The last step is the lowest level. It is waited for, since the click need not have reached
    // it on return.
    EXPECT_TRUE(waitUntil([&] { return hierarchy().step() == hierarchy().steps(); }));
    EXPECT_EQ(meshOf("a")->faceCount(), full);
    // The lock must not hold back the other mesh: "b" has to fall below 288 / 4 = 72 faces while
    // "a" keeps all 288.
    EXPECT_LT(meshOf("b")->faceCount(), full / 4);
    // The build left the marker and the lock where they were.
    select({"a"});
    EXPECT_TRUE(page().actionLock->isChecked());
}

TEST_F(Properties, OfTwoEqualMeshesTheHeavierKeepsMoreFacesMidway) {
    openTwins();
    const std::uint32_t full = meshOf("a")->faceCount();
    select({"b"});
    page().sliderDensity->setValue(18);
    select({"a"});
    // 9 is where the slider stands for a mesh nobody weighted. Reading it here shows that the 18
    // stayed with "b".
    EXPECT_EQ(page().sliderDensity->value(), 9);
    actions().actionBuild->trigger();
    ASSERT_GT(hierarchy().steps(), 0u);

    auto* percent = window->findChild<QLineEdit*>("editPercent");
    ASSERT_NE(percent, nullptr);
    percent->setFocus();
    percent->setText("50");
    // setText() alone doesn't count as finished typing, so a Return key sent to the field commits
    // the value.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(percent, &press);
    EXPECT_TRUE(waitUntil([&] {
        const std::uint32_t faces = meshOf("a")->faceCount() + meshOf("b")->faceCount();
        // 50 percent of 576 faces is 288, which equals full. The integer margin is 288 / 50 = 5,
        // so totals from 283 to 293 pass; adding it to the left side avoids an unsigned
        // subtraction.
        return faces <= full + full / 50 && faces + full / 50 >= full;
    }));
    const std::uint32_t a = meshOf("a")->faceCount(), b = meshOf("b")->faceCount();
    EXPECT_NEAR(double(a + b), double(full), 0.02 * full);
    // The gap must exceed 72 faces: of 288, a split of 100 and 188 passes, while 110 and 178 does
    // not.
    EXPECT_GT(b, a + full / 4) << "a " << a << ", b " << b;
}

// With DECIMORA_SHOTS naming a folder: the window in Light and in Dark Navy
// with a weighted mesh selected, and the triangle budget box.
TEST_F(Properties, Screenshots) {
    const QString shots = QString::fromLocal8Bit(qgetenv("DECIMORA_SHOTS"));
    if (shots.isEmpty())
        GTEST_SKIP() << "DECIMORA_SHOTS names no folder";
    openTwins();
    window->resize(1200, 900);
    select({"b"});
    page().sliderDensity->setValue(16);
    select({"a"});
    page().sliderDensity->setValue(3);
    // Both meshes are selected for the pictures, so the page has to show two different weights, 3
    // and 16, at once.
    select({"a", "b"});
    for (auto [theme, file] :
         {std::pair<QAction*, const char*>{actions().actionThemeLight, "properties-light.png"},
          {actions().actionThemeDarkNavy, "properties-dark-navy.png"}}) {
        // Read before the theme changes, so the picture is taken only after the view has drawn a
        // further frame.
        const int frames = window->view()->framesDrawn;
        theme->trigger();
        ASSERT_TRUE(waitUntil([&] { return window->view()->framesDrawn > frames; }));
        window->grab().save(QDir(shots).filePath(file));
    }
    // Set so low that two small grids are enough to bring up the box when textures are switched
    // on.
    window->documentObject()->options.display.megaTriToLiteViz = 0.0001f;
    // Has to be in place before the toggle below, since a modal box holds up that call until it is
    // answered.
    decimora_test::ModalAnswer answer([&](QWidget* box) {
        box->grab().save(QDir(shots).filePath("budget-box.png"));
        if (auto* message = qobject_cast<QMessageBox*>(box))
            message->button(QMessageBox::Ok)->click();
    });
    actions().actionTexture->setChecked(true);
    EXPECT_EQ(answer.count, 1);
}

}  // namespace
