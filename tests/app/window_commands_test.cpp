// The main window's model commands: their log lines, the build with its
// failures, the triangle budget of the costly view modes, the options that
// steer the build, units and the precision change.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QRegularExpression>
#include <functional>
#include <mutex>

#include "app/model_jobs.h"
#include "modal_answers.h"
#include "panels/length_units.h"
#include "runtime/progress_record.h"
#include "view/gl_widget.h"
#include "window_fixture.h"

using namespace window_test;

namespace {

class WindowCommands : public WindowTest {
protected:
    // The build step is a static hook that outlives the test. Putting the real one back here also
    // covers a test that a failed assertion ended early, so a later test does not build with a
    // replacement.
    void TearDown() override { BuildHierarchyJob::buildStep = buildModelHierarchy; }
};

// Replaces the build step with one that reports the failure at once and leaves the engine
// untouched.
BuildOutcome outOfMemory(MeshEngine&, ProgressRecord*) {
    return BuildOutcome::OutOfMemory;
}

// A build the user aborted: the builder marks the record and keeps no hierarchy.
BuildOutcome abortedByUser(MeshEngine&, ProgressRecord* progress) {
    // The flag is written under the record's own mutex.
    std::lock_guard<std::recursive_mutex> lock(progress->mutex);
    progress->aborted = 1;
    return BuildOutcome::Aborted;
}

}  // namespace

TEST_F(WindowCommands, EachCommandLogsItsLine) {
    auto window = makeWindow();
    Document* doc = window->documentObject();
    ASSERT_TRUE(window->loadModel(sphere("ball.obj")));
    // The needs field counts only when needsEngine is set; for the other rows its value is just a
    // filler that is not read.
    struct Row {
        const char* command;
        std::function<void()> run;
        const char* line;  // a pattern for the whole last line
        MeshEngine::Operation needs;
        bool needsEngine;
    };
    using Op = MeshEngine::Operation;
    // The rows run in this order on one loaded model and depend on it. The first discard of
    // normals finds them in 1 of 1 meshes, the second in 0 of 1, and the update then computes new
    // ones.
    const Row rows[] = {
        {"join vertices", [&] { window->joinVertices(); },
         R"(Joining vertices with 0\.0001 threshold: \d+ resulting vertices, done in .+)", Op::JoinVertices,
         true},
        {"join normals", [&] { window->joinNormals(); }, R"(Joining normals: \d+ vertices affected; done in .+)",
         Op::JoinNormals, true},
        {"join UVs", [&] { window->joinUVs(); },
         R"(Joining texture coordinates: \d+ vertices affected; done in .+)", Op::JoinUVs, true},
        {"T-junctions", [&] { window->eliminateTJunctions(); },
         R"(Eliminating T-Junctions: \d+ vertices added; done in .+)", Op::EliminateTJunctions, true},
        {"normals", [&] { window->discardNormals(); }, R"(Normals have been discarded from 1 of 1 meshes\.)",
         Op::JoinVertices, false},
        {"normals again", [&] { window->discardNormals(); },
         R"(Normals have been discarded from 0 of 1 meshes\.)", Op::JoinVertices, false},
        {"UVs", [&] { window->discardUVs(); },
         R"(Texture coordinates have been discarded from 1 of 1 meshes\.)", Op::JoinVertices, false},
        {"smoothing groups", [&] { window->discardSmoothingGroups(); },
         R"(Smoothing groups have been discarded from 0 of 1 meshes\.)", Op::JoinVertices, false},
        {"update normals", [&] { window->computeNormals(); }, R"(Updating normals:  done in .+)",
         Op::JoinVertices, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        // An engine may lack an operation; the row is then left out instead of counting as a
        // failure.
        if (row.needsEngine && !doc->engine->provides(row.needs))
            continue;
        doc->sceneDisplay.displayRevision().set(0);
        row.run();
        const QString last = logLines(*window).last();
        // The pattern is anchored at both ends, so extra text before or after the expected line
        // fails too.
        EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(row.line)).match(last).hasMatch())
            << last.toStdString();
        EXPECT_EQ(doc->sceneDisplay.displayRevision().value(), -1);
    }
    // A threshold is written as the shortest of six digits.
    doc->options.joining.joinVerticesThreshold = 0.125f;
    window->joinVertices();
    EXPECT_TRUE(logLines(*window).last().startsWith("Joining vertices with 0.125 threshold: "));
}

TEST_F(WindowCommands, TheBuildEntersHierarchyModeOrSaysWhyNot) {
    auto window = makeWindow();
    Document* doc = window->documentObject();
    ActionSet& a = window->actionSet();
    // Lives through the whole test and collects boxes that nobody announced, so a question raised
    // by the first real build would be seen below.
    ModalAnswers answers;

    // No model: nothing at all.
    window->simplify();
    EXPECT_EQ(window->logShell()->textEdit()->toPlainText(), QString());
    EXPECT_EQ(doc->sceneDisplay.hierarchyMode, 0);

    ASSERT_TRUE(window->loadModel(sphere("built.obj", 12, 16)));
    window->simplify();
    EXPECT_TRUE(logLines(*window).last().startsWith("Building simplification hierarchy: done in "));
    EXPECT_EQ(doc->sceneDisplay.hierarchyMode, 1);
    EXPECT_GT(doc->engine->simplificationHierarchy().steps(), 0u);
    // With a finished hierarchy there is nothing left to build, so Build is disabled until a load
    // or a changed option makes it useful again.
    EXPECT_FALSE(a.actionBuild->isEnabled());
    EXPECT_TRUE(a.actionAutoUpdateNormals->isEnabled());
    // A sphere with one texture seam has few boundaries: nothing is asked.
    EXPECT_TRUE(answers.unexpected.isEmpty()) << answers.unexpected.join(",").toStdString();

    // Out of memory: the failure line, and the user may build again.
    ASSERT_TRUE(window->loadModel(sphere("built.obj", 12, 16)));
    // Only the step inside the job is replaced. The window's command, its log line and the state
    // of its actions are still the real ones.
    BuildHierarchyJob::buildStep = outOfMemory;
    window->simplify();
    EXPECT_EQ(logLines(*window).last(), QString("Building simplification hierarchy failed: not enough memory"));
    EXPECT_TRUE(a.actionBuild->isEnabled());
    // Hierarchy mode alone does not tell that a hierarchy exists: it is 1 here although the build
    // failed. Build being enabled is what marks the difference.
    EXPECT_EQ(doc->sceneDisplay.hierarchyMode, 1);
    BuildHierarchyJob::buildStep = buildModelHierarchy;
    // The same model is built again without a reload, which shows that the failed attempt left it
    // usable.
    window->simplify();
    EXPECT_TRUE(logLines(*window).last().startsWith("Building simplification hierarchy: done in "));

    // Aborted: the closing line says so, and the user may build again.
    ASSERT_TRUE(window->loadModel(sphere("built.obj", 12, 16)));
    BuildHierarchyJob::buildStep = abortedByUser;
    window->simplify();
    EXPECT_TRUE(logLines(*window).last().startsWith("Building simplification hierarchy: aborted after "))
        << logLines(*window).last().toStdString();
    EXPECT_TRUE(a.actionBuild->isEnabled());
}

TEST_F(WindowCommands, JoiningVerticesLogsTheVerticesThatRemain) {
    struct Case {
        const char* name;
        QByteArray obj;
        int remaining;
    };
    // Two triangles sharing an edge, stored once with shared vertices and once
    // with the edge's two vertices written twice; and a vertex no face uses.
    const Case cases[] = {
        {"clean", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n", 4},
        {"split", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 4 5 6\n", 4},
        {"unused", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 5 5 5\nf 1 2 3\n", 3},
    };
    auto window = makeWindow();
    // Post-import processing is off, so the number logged is the work of the command alone and not
    // of an earlier step during loading.
    window->documentObject()->options.postImport.applyPostImport = false;
    if (!window->documentObject()->engine->provides(MeshEngine::Operation::JoinVertices))
        GTEST_SKIP() << "the engine does not join vertices";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(window->loadModel(writeFile(QString("%1.obj").arg(c.name), c.obj)));
        window->joinVertices();
        const QString last = logLines(*window).last();
        EXPECT_TRUE(
            last.startsWith(QString("Joining vertices with 0.0001 threshold: %1 resulting vertices, done in ")
                                .arg(c.remaining)))
            << last.toStdString();
    }
}

TEST_F(WindowCommands, NoWatertightnessTestWithoutAModel) {
    auto window = makeWindow();
    Document* doc = window->documentObject();
    QAction* test = window->actionSet().actionWatertightnessTest;
    // Three ways to end with an empty engine: loading an empty file, loading a file that does not
    // exist, and changing the precision. The two failed loads also remove the model that was open
    // before.
    const std::function<void()> closings[] = {
        [&] { EXPECT_FALSE(window->loadModel(writeFile("empty.obj", ""))); },
        [&] { EXPECT_FALSE(window->loadModel(path("deleted.obj"))); },
        [&] {
            // Set to the opposite of the precision in use, since applying the same one would leave
            // the model open.
            doc->options.doublePrecision = !doc->doublePrecision;
            window->applyPrecisionOption();
        },
    };
    int step = 0;
    for (const auto& close : closings) {
        SCOPED_TRACE(step++);
        // Each round needs a loaded model and an enabled action first; otherwise finding the
        // action disabled afterwards would prove nothing.
        ASSERT_TRUE(window->loadModel(sphere("closed.obj")));
        ASSERT_TRUE(test->isEnabled());
        close();
        ASSERT_TRUE(doc->engine->isEmpty());
        EXPECT_FALSE(test->isEnabled());
        // Reached all the same (a shortcut the action did not see): no box
        // calls an empty scene watertight.
        ModalAnswers answers;
        window->testWatertightness();
        EXPECT_TRUE(answers.unexpected.isEmpty()) << answers.unexpected.join(",").toStdString();
    }
}

TEST_F(WindowCommands, ManyTrianglesInACostlyViewModeAskToLeaveIt) {
    auto window = makeWindow();
    Document* doc = window->documentObject();
    ActionSet& a = window->actionSet();
    doc->options.display.megaTriToLiteViz = 0.1f;
    doc->options.postImport.applyPostImport = false;
    // A budget of 0.1 million is 100,000 triangles, so the two files lie exactly at the limit and
    // one below it.
    const QString limit = strip("limit.obj", 100000);
    const QString below = strip("below.obj", 99999);
    auto costly = [&] {
        // Flat shading asks its own budget box for the model still loaded:
        // the modes are set under a budget that nothing reaches.
        doc->options.display.megaTriToLiteViz = 999.9f;
        for (QAction* mode : {a.actionWireframe, a.actionVertices, a.actionFlatShading, a.actionAllBoundaries})
            mode->setChecked(true);
        doc->options.display.megaTriToLiteViz = 0.1f;
    };
    // The texts are gathered in a fixed order, solid first, which the expected lists have to
    // follow because they are compared as a whole.
    auto checkedModes = [&] {
        QStringList on;
        for (QAction* mode :
             {a.actionSolid, a.actionWireframe, a.actionVertices, a.actionFlatShading, a.actionAllBoundaries})
            if (mode->isChecked())
                on << mode->text();
        return on;
    };

    struct Case {
        const char* step;
        QString file;
        bool costlyModes;
        // Also decides whether an answer is prepared. Without one, a box that opens counts as
        // unexpected and fails the case.
        QMessageBox::StandardButton answer;  // NoButton: no box expected
        QStringList modesAfter;
    };
    const QStringList all = {"Solid", "Wireframe", "Vertices", "Flat Shading", "All Boundaries"};
    const Case cases[] = {
        {"at the limit, OK", limit, true, QMessageBox::Ok, {"Solid"}},
        {"at the limit, Ignore", limit, true, QMessageBox::Ignore, all},
        {"one below", below, true, QMessageBox::NoButton, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // Sets the modes again for each case, because OK in the first case left only Solid on. It
        // runs before the answers object exists, so only boxes raised by the load are recorded.
        costly();
        ModalAnswers answers;
        if (c.answer != QMessageBox::NoButton)
            answers.press(c.answer);
        ASSERT_TRUE(window->loadModel(c.file));
        EXPECT_TRUE(answers.allAnswered());
        EXPECT_TRUE(answers.unexpected.isEmpty());
        if (c.answer != QMessageBox::NoButton) {
            // Exactly one box: the load must ask a single time for all costly modes together, not
            // once for each.
            ASSERT_EQ(answers.boxes.size(), 1u);
            EXPECT_EQ(answers.boxes[0].text, QString("The mesh has too many triangles for interactive "
                                                     "visualization with the current View settings."));
            EXPECT_TRUE(answers.boxes[0].informativeText.contains("treshold number of triangles to dispaly"));
        }
        // OK keeps Solid and switches off the other four modes, while Ignore and a model below the
        // limit change nothing.
        EXPECT_EQ(checkedModes(), c.modesAfter);
    }
    // Solid alone is not costly, whatever the count.
    for (QAction* mode : {a.actionWireframe, a.actionVertices, a.actionFlatShading, a.actionAllBoundaries})
        mode->setChecked(false);
    EXPECT_FALSE(window->switchToLiteViz());
}

TEST_F(WindowCommands, OptionTogglesReachTheEngine) {
    auto window = makeWindow();
    Document* doc = window->documentObject();
    ActionSet& a = window->actionSet();
    ASSERT_TRUE(window->loadModel(sphere("options.obj")));
    MeshEngine* engine = doc->engine;
    SimplificationOptions& options = engine->simplificationOptions();
    struct Row {
        QAction* action;
        std::function<bool()> state;
        bool enablesBuild;
    };
    // The UV foldover setting is held both by the options and by the engine. Its row joins the
    // two, so switching it on counts only when both have it.
    const Row rows[] = {
        {a.actionLockBoundaries, [&] { return options.fixBoundaries(); }, true},
        {a.actionPreventUVFoldovers,
         [&] { return options.preventUVFoldovers() && engine->preventUVFoldovers(); }, true},
        {a.actionPreventXYFoldovers, [&] { return options.preventXYFoldovers(); }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.action->text().toStdString());
        // Both values are taken before the first toggle. An action that starts unchecked is set to
        // true and then to false, so each step is a real change and the option ends as it began.
        for (bool on : {!row.action->isChecked(), row.action->isChecked()}) {
            // Entering hierarchy mode disables Build, so finding it enabled afterwards is the
            // effect of the toggle: a changed option calls for a new build.
            window->enterHierarchyMode();
            ASSERT_FALSE(a.actionBuild->isEnabled());
            row.action->setChecked(on);
            EXPECT_EQ(row.state(), on);
            EXPECT_EQ(a.actionBuild->isEnabled(), row.enablesBuild);
        }
    }
    window->enterHierarchyMode();
    // While normals follow the hierarchy by themselves, the manual update is disabled; switching
    // the automatic one off brings it back.
    a.actionAutoUpdateNormals->setChecked(true);
    EXPECT_TRUE(engine->simplificationHierarchy().autoUpdatesNormals());
    EXPECT_FALSE(a.actionUpdateNormals->isEnabled());
    a.actionAutoUpdateNormals->setChecked(false);
    EXPECT_FALSE(engine->simplificationHierarchy().autoUpdatesNormals());
    EXPECT_TRUE(a.actionUpdateNormals->isEnabled());

    window->leaveHierarchyMode();
    a.actionLockVertices->setEnabled(true);
    // Unchecked first, so that the check mark found below was set by the start of vertex locking.
    // While locking is on, the display of locked vertices is forced on and cannot be changed.
    a.actionLockedVertices->setChecked(false);
    a.actionLockVertices->setChecked(true);
    EXPECT_EQ(doc->sceneDisplay.pickMode, 10);
    EXPECT_TRUE(a.actionLockedVertices->isChecked());
    EXPECT_FALSE(a.actionLockedVertices->isEnabled());
    a.actionLockVertices->setChecked(false);
    EXPECT_EQ(doc->sceneDisplay.pickMode, 0);
    EXPECT_TRUE(a.actionLockedVertices->isEnabled());
}

TEST_F(WindowCommands, UnitsChangeTheSceneAndScaleOnlyWhenConverting) {
    struct Case {
        const char* step;
        bool convert;
    };
    // Each case makes its own window and loads the model again, so the converted size of one case
    // is not the starting point of the other.
    for (const Case c : {Case{"without conversion", false}, Case{"converting", true}}) {
        SCOPED_TRACE(c.step);
        auto window = makeWindow();
        Document* doc = window->documentObject();
        ASSERT_TRUE(window->loadModel(sphere("units.obj")));
        const float radius = doc->scene.models->bounds.radius;
        // The old unit and the radius are read before the dialog runs, as both may be changed by
        // it and the expected factor depends on them.
        const std::int32_t oldUnit = doc->options.Units.working;
        doc->sceneDisplay.sceneRevision().set(0);
        ModalAnswers answers;
        // Runs while the dialog is open. The controls and the slot are found by name at run time,
        // so renaming one of them in the dialog breaks this test without a compile error.
        answers.then([&](QWidget* dialog) {
            dialog->findChild<QComboBox*>("cbUnits")->setCurrentIndex(0);
            dialog->findChild<QCheckBox*>("checkBoxAsk")->setChecked(c.convert);
            QMetaObject::invokeMethod(dialog, "onOK");
        });
        window->selectUnits();
        ASSERT_TRUE(answers.allAnswered());
        EXPECT_EQ(doc->options.Units.working, 1);
        EXPECT_EQ(doc->scene.units, 1u);
        const double factor = c.convert ? lengthUnitFactor(oldUnit, 1) : 1.0;
        // The tolerance is a thousandth of the expected radius, so it fits whatever size the
        // conversion gives.
        EXPECT_NEAR(doc->scene.models->bounds.radius, radius * factor, 1e-3 * radius * factor);
        // Without conversion only the unit's label changes and the geometry stays, so the scene
        // revision must remain at the 0 set above.
        EXPECT_EQ(doc->sceneDisplay.sceneRevision().value(), c.convert ? -1 : 0);
    }
}

TEST_F(WindowCommands, APrecisionChangeClosesTheModelAndMakesANewEngine) {
    auto window = makeWindow();
    Document* doc = window->documentObject();
    ASSERT_TRUE(window->loadModel(sphere("precise.obj")));
    // Kept only to compare addresses; the engine behind it is not used after the change.
    const MeshEngine* before = doc->engine;
    const std::uint8_t wasDouble = doc->doublePrecision;

    // The precision in use already: nothing happens.
    window->applyPrecisionOption();
    EXPECT_EQ(doc->engine, before);
    EXPECT_FALSE(doc->engine->isEmpty());

    doc->options.doublePrecision = !wasDouble;
    window->applyPrecisionOption();
    EXPECT_EQ(doc->doublePrecision, wasDouble ? 0 : 1);
    // Kind 5 is the single precision engine and kind 7 the double precision one, so a window that
    // was double must now have 5.
    EXPECT_EQ(doc->engine->kind(), wasDouble ? 5u : 7u);
    // The display holds its own pointer to the engine and has to be moved to the new one together
    // with the document.
    EXPECT_EQ(doc->sceneDisplay.engine, doc->engine);
    EXPECT_TRUE(doc->engine->isEmpty());
    EXPECT_FALSE(doc->scene.models->hasChildren());
    EXPECT_EQ(window->windowTitle(), QString("Decimora Vexo Lite"));
    EXPECT_FALSE(window->actionSet().actionSave->isEnabled());

    // The next load comes in the new precision.
    ASSERT_TRUE(window->loadModel(sphere("precise.obj")));
    // The loaded mesh carries the same kind number as its engine, which shows that the data itself
    // was read in the new precision.
    EXPECT_EQ(doc->engine->mesh(0)->kind, wasDouble ? 5u : 7u);
}
