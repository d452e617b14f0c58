// The Properties dock over a loaded model on a real engine: what the General
// page says of each kind of selection, and how the Simplification page
// collects meshes and face sets, shows their mean weight and writes weights
// and locks into the engine's records and the tree's marker column.
#include "panels/attributes_panel.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QTreeWidgetItemIterator>
#include <cmath>
#include <limits>
#include <memory>

#include "formats/obj_importer.h"
#include "model/mesh.h"
#include "model/scene.h"
#include "model/scene_node.h"
#include "panel_fixture.h"
#include "panels/general_attributes_page.h"
#include "panels/scene_tree.h"
#include "panels/simplification_attributes_page.h"
#include "support/grid_obj.h"
#include "ui_general_attributes_page.h"
#include "ui_simplification_attributes_page.h"

namespace {

using decimora_test::GridObject;

// True only if the file opened and the whole text was accepted, so a short write fails the ASSERT
// in the suite's setup and not some later test. An existing file is replaced. The file closes when
// out goes out of scope.
bool writeText(const std::string& path, const std::string& text) {
    QFile out(QString::fromStdString(path));
    return out.open(QIODevice::WriteOnly) &&
           out.write(text.data(), qint64(text.size())) == qint64(text.size());
}

// The colour of the weight patch in a marker or label picture.
QColor patchColour(const QIcon& icon) {
    // pixmap() may return a picture smaller than asked for, or larger on a high-density screen.
    // Scaling to exactly 32 x 32 keeps the sampled pixel, column 15 and row 21, at the same spot
    // of the picture.
    const QImage image = icon.pixmap(32, 32).toImage().scaled(32, 32).convertToFormat(QImage::Format_ARGB32);
    return image.pixelColor(15, 21);
}

// The input files are written once for the suite, while document, workspace and panel are built
// afresh for each test. The workspace points into the document and the panel into the workspace,
// so they are created in that order and destroyed in the reverse one. Tests choose rows with
// select(), which reaches the panel through the selection signal, and then read the page widgets
// or the engine's records.
class AttributesPanel : public ::testing::Test {
protected:
    // parts.obj: "left" (4 x 4, its rows in materials A and B: two face
    // sets of 16 faces), "right" (3 x 3 in A, no face sets), "third" (2 x 2,
    // no material), and the library parts.mtl with A (textured) and B.
    static void SetUpTestSuite() {
        dir = decimora_test::makeTempDir();
        QImage texture(2, 2, QImage::Format_RGB32);
        texture.fill(Qt::red);
        ASSERT_TRUE(texture.save(QString::fromStdString(dir + "/wood.png")));
        ASSERT_TRUE(writeText(dir + "/parts.mtl", "newmtl A\nmap_Kd wood.png\nnewmtl B\nKd 1 0 0\n"));
        ASSERT_TRUE(writeText(
            dir + "/parts.obj",
            decimora_test::gridObj({{"left", 4, 4, {"A", "B"}}, {"right", 3, 3, {"A"}}, {"third", 2, 2, {}}},
                                   "parts.mtl")));
        // Holds a single mesh whose two rows use different materials, so it has face sets but no
        // second mesh.
        ASSERT_TRUE(writeText(dir + "/single.obj", decimora_test::gridObj({{"only", 2, 2, {"A", "B"}}})));
    }

    void SetUp() override { open("parts.obj"); }

    // Can be called again within a test to switch files. Panel and workspace go first because they
    // hold pointers into the document replaced below. Pointers to rows, widgets or meshes taken
    // before the call are invalid after it.
    void open(const char* file) {
        panel.reset();
        workspace.reset();
        loaded.reset(new panel_test::LoadedDocument);
        // Each "o" its own mesh.
        ObjImportOptions& objOptions = *ObjImporter::options();
        // options() hands out one shared object, so the change would leak into later loads. The
        // copy is put back before ASSERT_TRUE, which leaves the function at once when the load
        // failed.
        const ObjImportOptions kept = objOptions;
        objOptions.split = 1;
        const bool opened = loaded->load(dir + "/" + file, false);
        objOptions = kept;
        ASSERT_TRUE(opened);
        // The actions outlive a second open() in the same test and are made only once. The
        // workspace built below gets a pointer to the same set each time.
        if (!actions.actionBuild) {
            actions.createActions(&owner);
            actions.retranslate();
        }
        workspace = std::make_unique<Workspace>(nullptr);
        // Scene, engine and actions have to be in place before rebuildTree(), which makes the rows
        // from them, and before the panel is built on this workspace.
        workspace->scene = &loaded->doc.scene;
        workspace->engine = loaded->doc.engine;
        workspace->actions = &actions;
        workspace->rebuildTree();
        workspace->tree->expandAll();
        panel = std::make_unique<WAttribs>(nullptr, workspace.get());
        // The fixture makes this connection itself. Without it, selecting rows would leave the
        // pages as they were.
        QObject::connect(workspace.get(), &Workspace::itemSelectionChanged, panel.get(),
                         &WAttribs::onWorkspaceSelectionChanged);
        // Plain pointers into the panel: they are valid only until the panel is reset, so each
        // open() sets them again.
        general = panel->pageGeneral->ui;
        page = panel->pageSimplification;
        simplification = page->ui;
    }
    void TearDown() override {
        panel.reset();
        workspace.reset();
        if (loaded)
            loaded->close();
        loaded.reset();
    }

    // The first item whose row text is text (a material entry: under a library).
    WorkspaceItem* item(const QString& text, bool material = false) const {
        for (QTreeWidgetItemIterator it(workspace->tree); *it; ++it) {
            // Both sides of the kind test are booleans: with material false the material entries
            // are skipped, with true nothing else matches. That separates a library entry from
            // another row with the same text.
            auto* found = static_cast<WorkspaceItem*>(*it);
            if (found->text(Workspace::NameColumn) == text &&
                (found->kind == WorkspaceItem::ItemMaterial) == material)
                return found;
        }
        // child() and the mesh helpers use the result without a check, so they may only be given
        // names that are in the tree. select() does test for null.
        return nullptr;
    }
    // The face-set rows of a mesh row, in order.
    WorkspaceItem* child(const QString& mesh, int i) const {
        return static_cast<WorkspaceItem*>(item(mesh)->child(i));
    }
    void select(std::initializer_list<QTreeWidgetItem*> items) {
        // Clearing and each setSelected() can signal a change of their own, so the panel may pass
        // through partial selections. Tests look at the state after the last one. A null row ends
        // this function but not the calling test.
        workspace->tree->clearSelection();
        for (QTreeWidgetItem* i : items) {
            ASSERT_NE(i, nullptr);
            i->setSelected(true);
        }
    }
    Mesh* meshOf(const QString& name) const { return item(name)->node->meshRef()->mesh; }
    // Goes through the engine index of the mesh, so it reads the engine's own record and not what
    // the page displays.
    SimplifyAttributes* attributesOf(const QString& name) const {
        return loaded->doc.engine->simplifyAttributes(meshOf(name)->engineIndex);
    }
    QStringList shown() const {
        return {general->lineType->text(), general->labelAux1->text(), general->lineAux1->text(),
                general->labelAux2->text(), general->lineAux2->text()};
    }
    bool showsLock(QTreeWidgetItem* row) const {
        // Copies of a QIcon share their cache key, so equal keys mean the row was given the page's
        // lock icon itself. No pixels need comparing.
        return row->icon(Workspace::MarkerColumn).cacheKey() == page->lockIcon.cacheKey();
    }

    static std::string dir;
    std::unique_ptr<panel_test::LoadedDocument> loaded;
    QObject owner;
    ActionSet actions;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<WAttribs> panel;
    Ui::WAttribsGeneralClass* general = nullptr;
    WAttribsSimplification* page = nullptr;
    Ui::WAttribsSimplificationClass* simplification = nullptr;
};

std::string AttributesPanel::dir;

TEST_F(AttributesPanel, TheGeneralPageDescribesOneSelectedRow) {
    // A grid cell gives two faces: left has 4 x 4 x 2 = 32 and 5 x 5 = 25 vertices, right has 18
    // faces and third has 8. The file and the root above it therefore both show 58.
    const struct {
        QTreeWidgetItem* row;
        QStringList expected;
    } cases[] = {
        {workspace->rootItem, {"models", "Name:", "Models", "Faces:", "58"}},
        {item("parts.obj"), {"model file", "Name:", "parts.obj", "Faces:", "58"}},
        {item("left"), {"mesh", "Vertices:", "25", "Faces:", "32"}},
        {child("left", 0), {"material sub-group", "Material:", "A", "Faces:", "16"}},
        {child("left", 1), {"material sub-group", "Material:", "B", "Faces:", "16"}},
        {item("A", true), {"material", "Name:", "A", "Texture:", "wood.png"}},
        {item("B", true), {"material", "Name:", "B", "Texture:", "none"}},
        {item("parts.mtl"), {"material file", "File:", "parts.mtl", "Materials:", "2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.join(' ').toStdString());
        select({c.row});
        QStringList seen = shown();
        // A texture is named by the path the library gave.
        if (c.expected[3] == "Texture:" && seen[4].endsWith("wood.png"))
            seen[4] = "wood.png";
        EXPECT_EQ(seen, c.expected);
    }
}

TEST_F(AttributesPanel, SeveralRowsAreMixedAndEveryNodeCountsItsFacesOnce) {
    select({item("left"), item("right"), item("third")});
    EXPECT_EQ(shown(), QStringList({"mixed", "Items:", "3", "Faces:", "58"}));
    // The file and a mesh inside it, in either order; a face set with its mesh.
    select({item("parts.obj"), item("left")});
    EXPECT_EQ(shown(), QStringList({"mixed", "Items:", "2", "Faces:", "58"}));
    // The face set's 16 faces are part of left, so the sum is 32 + 18 = 50 and not 66. The face
    // set comes first in the list, so the mesh arriving later must not add it again.
    select({child("left", 1), item("left"), item("right")});
    EXPECT_EQ(shown(), QStringList({"mixed", "Items:", "3", "Faces:", "50"}));
}

TEST_F(AttributesPanel, AnEmptySelectionShowsNoneAndKeepsTheLabels) {
    select({item("B", true)});
    workspace->clearSelection();
    // The labels are those of the material shown before. Only the type and the two values change,
    // which is why the test selects a material first.
    EXPECT_EQ(shown(), QStringList({"none", "Name:", "", "Texture:", ""}));
    EXPECT_FALSE(page->isEnabled());
}

TEST_F(AttributesPanel, TheSectionButtonsFoldTheirPages) {
    // isVisible() is true only when the parents are shown as well, so without this the checks on
    // the sections would say nothing about folding.
    panel->show();
    ASSERT_TRUE(decimora_test::waitUntilExposed(panel.get()));
    for (auto [button, section] :
         {std::pair<QToolButton*, QWidget*>{panel->buttonGeneral, panel->pageGeneral},
          {panel->buttonSimplification, panel->pageSimplification}}) {
        EXPECT_EQ(button->arrowType(), Qt::DownArrow);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_FALSE(section->isVisible());
        EXPECT_EQ(button->arrowType(), Qt::RightArrow);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(section->isVisible());
        EXPECT_EQ(button->arrowType(), Qt::DownArrow);
    }
    // A folded page is still refreshed.
    QTest::mouseClick(panel->buttonGeneral, Qt::LeftButton);
    select({item("left")});
    EXPECT_EQ(general->lineType->text(), "mesh");
}

TEST(WeightTable, PositionsTextsAndColours) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A weight between two positions takes the nearer one: 7 goes to the 5 at position 13, 8 to
    // the 10 at position 14. Finite weights beyond the ends stop at 0 or 18, negative ones
    // included. NaN and both infinities fall back to 9, the position of weight 1.
    const struct {
        double weight;
        int position;
    } positions[] = {{2.0, 11},    {0.04, 2}, {1.0, 9}, {1.25, 10}, {0.005, 0}, {0.01, 0}, {100.0, 18},
                     {1000.0, 18}, {-3.0, 0}, {nan, 9}, {inf, 9},   {-inf, 9},  {7.0, 13}, {8.0, 14}};
    for (const auto& p : positions)
        EXPECT_EQ(WAttribsSimplification::positionOfWeight(p.weight), p.position) << p.weight;

    const char* texts[] = {"1 / 100", "1 / 50",  "1 / 30", "1 / 20", "1 / 10", "1 / 5", "1 / 3",
                           "1 / 2",   "1 / 1.5", "1",      "1.5",    "2",      "3",     "5",
                           "10",      "20",      "30",     "50",     "100"};
    // The position is the index into both tables, so the texts must follow the order of
    // densityWeights and have an entry for each position.
    for (int i = 0; i < WAttribsSimplification::kPositionCount; ++i)
        EXPECT_EQ(WAttribsSimplification::weightText(WAttribsSimplification::densityWeights[i]),
                  QString::fromLatin1(texts[i]));

    EXPECT_EQ(WAttribsSimplification::weightColour(100.0f), QColor(127, 0, 204, 255));
    EXPECT_EQ(WAttribsSimplification::weightColour(1.0f), QColor(204, 204, 204, 255));
    EXPECT_EQ(WAttribsSimplification::weightColour(0.01f), QColor(153, 255, 255, 255));
    // Colours are blended by the logarithm of the weight: 10 lies halfway between 1 and 100, so
    // red is (204 + 127) / 2 = 165 after truncation and green (204 + 0) / 2 = 102.
    EXPECT_EQ(WAttribsSimplification::weightColour(10.0f), QColor(165, 102, 204, 255));
}

TEST_F(AttributesPanel, ThePageShowsTheMeanWeightOfItsEntries) {
    // Written straight to the engine, so the page sees it only at the next selection. With right
    // still at 1 the mean is (3 + 1) / 2 = 2, which is position 11.
    attributesOf("left")->setWeight(3.0f);
    select({item("left"), item("right")});
    EXPECT_TRUE(page->isEnabled());
    EXPECT_EQ(page->entryCount(), 2u);
    EXPECT_EQ(simplification->sliderDensity->value(), 11);
    EXPECT_EQ(simplification->editDensity->text(), "2");
    EXPECT_EQ(simplification->buttonSimplify->text(), "Rebuild");

    // The mean is 0.04, which is no slider weight. It snaps to position 2 and shows as 1 / 30,
    // while the records keep 0.03 and 0.05.
    attributesOf("left")->setWeight(0.03f);
    attributesOf("right")->setWeight(0.05f);
    select({item("right"), item("left")});
    EXPECT_EQ(simplification->sliderDensity->value(), 2);
    EXPECT_EQ(simplification->editDensity->text(), "1 / 30");
    // Showing a weight writes nothing.
    EXPECT_EQ(attributesOf("left")->weight(), 0.03f);
    EXPECT_FALSE(simplification->actionLock->isChecked());
}

// The button copies its action's text at every change of the action; the
// page's name for it outlives those changes, and the action keeps its own.
TEST_F(AttributesPanel, RebuildStaysWhenTheBuildActionChanges) {
    select({item("left"), item("right")});
    ASSERT_EQ(simplification->buttonSimplify->text(), "Rebuild");
    QAction* build = actions.actionBuild;
    const QString own = build->text();
    // QAction signals a change only when the state really differs. Switching off and on again
    // gives at least one such signal, whichever state the action starts in.
    build->setEnabled(false);
    EXPECT_EQ(simplification->buttonSimplify->text(), "Rebuild");
    build->setEnabled(true);
    build->setToolTip(QStringLiteral("Build the hierarchy"));
    EXPECT_EQ(simplification->buttonSimplify->text(), "Rebuild");
    EXPECT_EQ(build->text(), own);
}

TEST_F(AttributesPanel, TheSliderWritesItsWeightAndMarksTheRows) {
    MeshEngine* engine = loaded->doc.engine;
    select({item("right"), child("left", 1)});
    ASSERT_EQ(page->entryCount(), 2u);
    // Switched off so that the check further down shows the slider enabling it again.
    actions.actionBuild->setEnabled(false);

    simplification->sliderDensity->setValue(18);
    EXPECT_EQ(attributesOf("right")->weight(), 100.0f);
    // A face set's weight is kept in the vertex weights of its mesh, one value per face set.
    // Neither the other face set nor the mesh's own weight may move with it.
    EXPECT_EQ(engine->vertexWeights(meshOf("left")->engineIndex)->faceSetWeight(1), 100.0f);
    EXPECT_EQ(engine->vertexWeights(meshOf("left")->engineIndex)->faceSetWeight(0), 1.0f);
    EXPECT_EQ(attributesOf("left")->weight(), 1.0f);
    for (QTreeWidgetItem* row : std::initializer_list<QTreeWidgetItem*>{item("right"), child("left", 1)})
        EXPECT_EQ(patchColour(row->icon(Workspace::MarkerColumn)), QColor(127, 0, 204));
    EXPECT_TRUE(item("left")->icon(Workspace::MarkerColumn).isNull());
    EXPECT_EQ(patchColour(QIcon(simplification->labelDensityPic->pixmap())), QColor(127, 0, 204));
    EXPECT_EQ(simplification->editDensity->text(), "100");
    EXPECT_TRUE(actions.actionBuild->isEnabled());
    EXPECT_EQ(simplification->buttonSimplify->text(), "Rebuild");

    // Position 9 is weight 1, the neutral one: rows at that weight carry no marker, so the icons
    // must disappear and not turn grey.
    simplification->sliderDensity->setValue(9);
    EXPECT_EQ(attributesOf("right")->weight(), 1.0f);
    EXPECT_TRUE(item("right")->icon(Workspace::MarkerColumn).isNull());
    EXPECT_TRUE(child("left", 1)->icon(Workspace::MarkerColumn).isNull());

    // The weights outlive the selection: coming back shows them.
    simplification->sliderDensity->setValue(3);
    select({item("third")});
    EXPECT_EQ(simplification->sliderDensity->value(), 9);
    select({item("right")});
    EXPECT_EQ(simplification->sliderDensity->value(), 3);
    EXPECT_EQ(simplification->editDensity->text(), "1 / 20");
}

TEST_F(AttributesPanel, LockingMarksEveryRowAndUnlockingShowsEachOwnWeight) {
    // Gives the two rows different weights, so that unlocking can be told apart from writing one
    // common weight to both.
    attributesOf("right")->setWeight(5.0f);
    select({item("left"), item("right")});
    simplification->buttonLock->click();
    EXPECT_TRUE(simplification->actionLock->isChecked());
    EXPECT_TRUE(attributesOf("left")->isLocked());
    EXPECT_TRUE(attributesOf("right")->isLocked());
    // Locking leaves the stored weight alone, which is what lets the row show its own patch again
    // after unlocking.
    EXPECT_EQ(attributesOf("right")->weight(), 5.0f);
    EXPECT_TRUE(showsLock(item("left")));
    EXPECT_TRUE(showsLock(item("right")));
    for (QWidget* control : std::initializer_list<QWidget*>{
             simplification->editDensity, simplification->sliderDensity, simplification->labelDensityPic})
        EXPECT_FALSE(control->isEnabled());

    // Any locked entry shows the selection locked.
    select({item("third"), item("right")});
    EXPECT_TRUE(simplification->actionLock->isChecked());
    select({item("third")});
    EXPECT_FALSE(simplification->actionLock->isChecked());
    EXPECT_TRUE(simplification->sliderDensity->isEnabled());

    select({item("left"), item("right")});
    // Both entries are locked by now, so the same button unlocks them. left goes back to no marker
    // because its weight is 1, right to the colour of 5.
    simplification->buttonLock->click();
    EXPECT_FALSE(attributesOf("left")->isLocked());
    EXPECT_FALSE(attributesOf("right")->isLocked());
    EXPECT_TRUE(item("left")->icon(Workspace::MarkerColumn).isNull());
    EXPECT_EQ(patchColour(item("right")->icon(Workspace::MarkerColumn)),
              WAttribsSimplification::weightColour(5.0f));
    EXPECT_TRUE(simplification->sliderDensity->isEnabled());

    // A face set locks through its mesh's locked vertex set.
    MeshEngine* engine = loaded->doc.engine;
    select({child("left", 0)});
    simplification->buttonLock->click();
    EXPECT_TRUE(engine->fixedVertices(meshOf("left")->engineIndex)->isFaceSetLocked(0));
    EXPECT_FALSE(engine->fixedVertices(meshOf("left")->engineIndex)->isFaceSetLocked(1));
    EXPECT_FALSE(attributesOf("left")->isLocked());
    EXPECT_TRUE(showsLock(child("left", 0)));
}

TEST_F(AttributesPanel, AGroupCollectsTheMeshesBelowItOnceButNotTheirFaceSets) {
    // The file brings in left, right and third. left is selected as well but must stay a single
    // entry, and the next selection checks the same with the mesh row named first.
    select({item("parts.obj"), item("left")});
    EXPECT_EQ(page->entryCount(), 3u);
    select({item("left"), workspace->rootItem});
    EXPECT_EQ(page->entryCount(), 3u);
    simplification->sliderDensity->setValue(12);
    for (const char* mesh : {"left", "right", "third"})
        EXPECT_EQ(attributesOf(mesh)->weight(), 3.0f) << mesh;
    // Writing to a mesh by way of its group changes the mesh record only: its face sets keep their
    // weight of 1.
    EXPECT_EQ(loaded->doc.engine->vertexWeights(meshOf("left")->engineIndex)->faceSetWeight(0), 1.0f);
    // A material entry and its library hold no meshes.
    select({item("parts.mtl"), item("A", true)});
    EXPECT_EQ(page->entryCount(), 0u);
    EXPECT_FALSE(page->isEnabled());
}

TEST_F(AttributesPanel, InASingleMeshModelOnlyFaceSetsAreCollected) {
    open("single.obj");
    ASSERT_EQ(loaded->doc.engine->meshCount(), 1u);
    // With a single mesh in the engine, neither the mesh row nor a group above it gives an entry,
    // so the page is disabled for all three. The face sets below remain selectable as entries.
    for (QTreeWidgetItem* row :
         std::initializer_list<QTreeWidgetItem*>{item("only"), item("single.obj"), workspace->rootItem}) {
        select({row});
        EXPECT_EQ(page->entryCount(), 0u);
        EXPECT_FALSE(page->isEnabled());
    }
    select({child("only", 1)});
    EXPECT_TRUE(page->isEnabled());
    simplification->sliderDensity->setValue(0);
    EXPECT_EQ(loaded->doc.engine->vertexWeights(0)->faceSetWeight(1), 0.01f);
}

TEST_F(AttributesPanel, WeightsOutsideTheRangeAreRefusedAndZeroLocks) {
    select({item("right"), child("left", 0)});
    const int left = int(meshOf("left")->engineIndex);
    MeshEngine* engine = loaded->doc.engine;
    // The range runs from 0.01 to 100, so the last two values are just too large and too small.
    // Reading a weight for the slider pulls such values to an end, but applying one must refuse
    // it.
    for (float bad : {-1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      1000.0f, 0.001f}) {
        SCOPED_TRACE(bad);
        // Lock is asked for together with a bad weight, and the whole call has to be dropped: no
        // weight, no lock and no marker, for the mesh and the face set alike.
        page->applyToSelection(true, page->lockIcon, bad);
        EXPECT_EQ(attributesOf("right")->weight(), 1.0f);
        EXPECT_FALSE(attributesOf("right")->isLocked());
        EXPECT_EQ(engine->vertexWeights(left)->faceSetWeight(0), 1.0f);
        EXPECT_FALSE(engine->fixedVertices(left)->isFaceSetLocked(0));
        EXPECT_TRUE(item("right")->icon(Workspace::MarkerColumn).isNull());
    }
    // Zero lies outside the range too, but together with the lock flag it is accepted and locks
    // the entries.
    page->applyToSelection(true, page->lockIcon, 0.0f);
    EXPECT_TRUE(attributesOf("right")->isLocked());
    EXPECT_TRUE(engine->fixedVertices(left)->isFaceSetLocked(0));
    // The bounds themselves are weights.
    page->applyToSelection(false, QIcon(), 100.0f);
    EXPECT_EQ(attributesOf("right")->weight(), 100.0f);
    page->applyToSelection(false, QIcon(), 0.01f);
    EXPECT_EQ(attributesOf("right")->weight(), 0.01f);
}

TEST_F(AttributesPanel, AMeshTheEngineDoesNotHoldIsNotCollected) {
    // A mesh of the other precision is never registered with this engine.
    Mesh* stranger = Mesh::create(7);
    ASSERT_NE(stranger, nullptr);
    auto* node = new MeshNode(stranger);
    // The node took its own reference when it was built, so the mesh lives on after the creator's
    // is given up. The node in turn goes to the model it is linked under.
    stranger->release();
    node->name = "stranger";
    SceneNode::addChild(item("parts.obj")->node, node);
    // A new node has no flags, and addChild passes Enabled up without setting it on the child, so
    // the node is enabled here before the tree is rebuilt.
    SceneNode::markEnabled(node);
    workspace->rebuildTree();
    // Called directly so that the panel reads the rebuilt tree at once and does not depend on a
    // selection signal. Rows fetched before the rebuild must not be used after it, so the test
    // looks them up again by name.
    panel->onWorkspaceSelectionChanged();
    select({item("stranger")});
    EXPECT_EQ(page->entryCount(), 0u);
    EXPECT_FALSE(page->isEnabled());
    select({item("stranger"), item("third")});
    // The unknown mesh is left out without spoiling the rest of the selection: third is still
    // collected and can be locked, and the other row gets no marker.
    EXPECT_EQ(page->entryCount(), 1u);
    page->applyToSelection(true, page->lockIcon, 0.0f);
    EXPECT_TRUE(attributesOf("third")->isLocked());
    EXPECT_TRUE(item("stranger")->icon(Workspace::MarkerColumn).isNull());
}

}  // namespace
