// The Simplification and Workspace docks in the main window: a loaded model
// shows in the tree and the panel, and after a build the sliders move the
// model inside the 3D view's busy bracket, with no frame of the view
// prepared while a step runs.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QLineEdit>
#include <QSettings>
#include <QSlider>
#include <QTest>
#include <memory>

#include "app/main_window.h"
#include "app/options.h"
#include "panels/lod_panel.h"
#include "panels/scene_tree.h"
#include "panel_fixture.h"
#include "ui_lod_panel.h"
#include "view/gl_widget.h"

namespace {

using panel_test::drainEvents;
using panel_test::waitFor;

class PanelsInWindow : public ::testing::Test {
protected:
    void SetUp() override {
        initWindowResources();
        openSettingsStore()->clear();
        dir = QString::fromStdString(decimora_test::makeTempDir());
        window = std::make_unique<Decimora>();
        window->show();
        ASSERT_TRUE(decimora_test::waitUntilExposed(window.get()));
        panel = window->simplificationPanel();
        tree = window->workspaceTree();
        ASSERT_NE(panel, nullptr);
        ASSERT_NE(tree, nullptr);
    }
    void TearDown() override { window.reset(); }

    QString model(const char* name, unsigned rings, unsigned segments) {
        const QString path = QDir(dir).filePath(name);
        EXPECT_TRUE(panel_test::writeModel(path.toStdString(), rings, segments, false));
        return path;
    }
    // What the Build command does around the engine.
    void build() {
        Document* doc = window->documentObject();
        panel->applySimplificationParameters();
        BuildHierarchyJob job(doc);
        ASSERT_TRUE(runJob(window.get(), doc, job).accepted);
        window->enterHierarchyMode();
        panel->refreshFromHierarchy();
        ASSERT_GT(doc->engine->simplificationHierarchy().steps(), 0u);
    }

    QString dir;
    std::unique_ptr<Decimora> window;
    WSimplifierHistory* panel = nullptr;
    Workspace* tree = nullptr;
};

TEST_F(PanelsInWindow, TheDocksHoldThePanels) {
    EXPECT_EQ(window->dock("Simplification")->widget(), panel);
    EXPECT_EQ(window->dock("Workspace")->widget(), tree);
    EXPECT_EQ(tree->scene, &window->documentObject()->scene);
    EXPECT_EQ(tree->engine, window->documentObject()->engine);
    EXPECT_EQ(tree->actions, &window->actionSet());
    // Empty: nothing to move.
    EXPECT_FALSE(panel->form()->mainSlider->isEnabled());
    EXPECT_EQ(panel->form()->editFaces->text(), QStringLiteral("0"));
}

TEST_F(PanelsInWindow, ALoadedModelShowsInTheTreeAndThePanel) {
    ASSERT_TRUE(window->loadModel(model("ball.obj", 8, 12)));
    ASSERT_NE(tree->rootItem, nullptr);
    EXPECT_EQ(tree->rootItem->text(0), QStringLiteral("Models"));
    ASSERT_EQ(tree->rootItem->childCount(), 1);
    EXPECT_GT(tree->rootItem->child(0)->childCount(), 0);
    EXPECT_EQ(panel->form()->editFaces->text(), QString::number(2 * 12 * 7));
    EXPECT_EQ(panel->form()->labelTotalFaces->text(), QString::number(2 * 12 * 7));
    EXPECT_TRUE(panel->form()->labelExtent->text().endsWith(QStringLiteral(" mm")));

    // A selection in the tree, then another load over it.
    tree->tree->expandAll();
    tree->tree->selectAll();
    ASSERT_TRUE(window->loadModel(model("ball2.obj", 6, 8)));
    EXPECT_TRUE(tree->selectedItems().isEmpty());
    EXPECT_EQ(panel->form()->editFaces->text(), QString::number(2 * 8 * 5));
}

TEST_F(PanelsInWindow, AfterBuildTheSliderMovesTheModelInsideTheBusyBracket) {
    ASSERT_TRUE(window->loadModel(model("ball.obj", 16, 24)));
    build();
    Document* doc = window->documentObject();
    GLWidget* view = window->view();
    const SimplificationHierarchy& hierarchy = doc->engine->simplificationHierarchy();
    EXPECT_TRUE(panel->form()->mainSlider->isEnabled());

    int moves = 0;
    bool busyAtMove = false;
    bool stepWasLastJob = false;
    QObject::connect(panel, &WSimplifierHistory::meshChanged, [&] {
        ++moves;
        busyAtMove = view->busyCount > 0;
        stepWasLastJob = dynamic_cast<GoToStepJob*>(doc->worker.lastFinished()) != nullptr;
    });
    const int framesBefore = view->framesDrawn;
    for (int v = 1; v <= 20; ++v)
        panel->form()->mainSlider->setValue(v);
    ASSERT_TRUE(waitFor([&] { return moves == 1; }));
    EXPECT_TRUE(busyAtMove);
    EXPECT_TRUE(stepWasLastJob);
    EXPECT_EQ(hierarchy.step(), 20u);
    EXPECT_EQ(view->busyCount, 0);
    // The view draws the new level once the bracket closes.
    EXPECT_TRUE(waitFor([&] { return view->framesDrawn > framesBefore; }));
    // No move is left to come: no debounce runs and nothing is queued.
    EXPECT_FALSE(panel->debouncing());
    drainEvents();
    EXPECT_EQ(moves, 1);

    // Leaving hierarchy mode empties the panel.
    window->leaveHierarchyMode();
    EXPECT_EQ(panel->currentHierarchy(), nullptr);
    EXPECT_FALSE(panel->form()->mainSlider->isEnabled());
}

// The tolerance row, the viewport and the extent come and go with the
// panel's modes; the dock keeps its width and the 3D view stays where it is,
// and no mode squeezes the panel below what its controls need.
TEST_F(PanelsInWindow, TheDockKeepsItsWidthAcrossThePanelsModes) {
    ASSERT_TRUE(window->loadModel(model("ball.obj", 8, 12)));
    Ui::WSimplifierHistoryClass* ui = panel->form();
    QDockWidget* dock = window->dock(QStringLiteral("Simplification"));
    auto settle = [] {
        // Layout requests climb from the panel to the window one level per round.
        for (int round = 0; round < 8; ++round)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    };
    ui->cbSimplificationType->setCurrentIndex(0);
    settle();
    const int width = dock->width();
    const QRect view = window->view()->geometry();
    struct Mode {
        int type, errorType;
    };
    const Mode modes[] = {{1, 0}, {1, 2}, {1, 0}, {0, 2}, {1, 8}, {0, 0}};
    for (const Mode& m : modes) {
        ui->cbSimplificationType->setCurrentIndex(m.type);
        ui->cbErrorType->setCurrentIndex(m.errorType);
        settle();
        EXPECT_EQ(dock->width(), width) << m.type << "/" << m.errorType;
        EXPECT_EQ(window->view()->geometry(), view) << m.type << "/" << m.errorType;
        EXPECT_GE(panel->width(), panel->layout()->totalMinimumSize().width())
            << m.type << "/" << m.errorType;
    }
}

TEST_F(PanelsInWindow, AZeroToleranceBuildLeavesBuildUsableAndTheFacesRight) {
    ASSERT_TRUE(window->loadModel(model("flat.obj", 16, 24)));
    const QString faces = QString::number(window->documentObject()->engine->faceCount());
    Ui::WSimplifierHistoryClass* ui = panel->form();
    ui->cbSimplificationType->setCurrentIndex(1);
    ui->cbErrorType->setCurrentIndex(2);  // mm
    ui->cbError->setEditText(QStringLiteral("0"));
    QAction* build = window->actionSet().actionBuild;
    build->trigger();
    EXPECT_EQ(window->documentObject()->sceneDisplay.hierarchyMode, 1);
    ASSERT_TRUE(waitFor([&] { return !panel->debouncing() && window->documentObject()->worker.isIdle(); }));
    // However few steps the build made, the panel shows the model as it stands.
    const SimplificationHierarchy& hierarchy = window->documentObject()->engine->simplificationHierarchy();
    EXPECT_EQ(ui->labelTotalFaces->text(), faces);
    EXPECT_EQ(ui->editFaces->text(),
              hierarchy.steps() ? QString::number(hierarchy.currentFaceCount()) : faces);
    EXPECT_NE(ui->editPercent->text(), QStringLiteral("0"));
    // A changed tolerance makes Build usable again, and it builds.
    ui->cbError->setEditText(QStringLiteral("0.5"));
    ASSERT_TRUE(build->isEnabled());
    build->trigger();
    EXPECT_GT(window->documentObject()->engine->simplificationHierarchy().steps(), 0u);
    EXPECT_TRUE(ui->mainSlider->isEnabled());
}

TEST_F(PanelsInWindow, Screenshots) {
    const QString shots = QString::fromLocal8Bit(qgetenv("DECIMORA_SHOTS"));
    if (shots.isEmpty())
        GTEST_SKIP() << "DECIMORA_SHOTS names no folder";
    ASSERT_TRUE(window->loadModel(model("ball.obj", 24, 36)));
    build();
    Ui::WSimplifierHistoryClass* ui = panel->form();
    ui->cbSimplificationType->setCurrentIndex(1);
    ui->cbErrorType->setCurrentIndex(0);
    ui->mainSlider->setValue(ui->mainSlider->maximum() / 2);
    ASSERT_TRUE(waitFor([&] { return !panel->debouncing() && window->view()->busyCount == 0; }));
    drainEvents();
    panel->grab().save(QDir(shots).filePath("lod-panel-pixels.png"));
    ui->cbErrorType->setCurrentIndex(2);
    drainEvents();
    panel->grab().save(QDir(shots).filePath("lod-panel-units.png"));

    tree->tree->expandAll();
    Workspace* w = tree;
    QTreeWidgetItem* file = w->rootItem->child(0);
    ASSERT_NE(file, nullptr);
    if (file->childCount() > 0)
        file->child(0)->setSelected(true);
    w->isolateSelection();
    drainEvents();
    w->grab().save(QDir(shots).filePath("tree-isolated.png"));
    window->grab().save(QDir(shots).filePath("window-lod.png"));
}

}  // namespace
