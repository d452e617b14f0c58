// The main window as a user meets it: what a fresh or a stored settings
// store gives, the recent files, the action states as the window moves
// between its states, what closing keeps, and loading a model.
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QDockWidget>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSettings>
#include <QTextEdit>
#include <QToolButton>
#include <QWindow>
#include <cstdio>
#include <memory>
#include <string>

#include "app/action_set.h"
#include "app/document.h"
#include "app/options.h"
#include "app/window_resources.h"
#include "engine/mesh_engine.h"
#include "engine/simplification_hierarchy.h"
#include "panels/log_pane.h"
#include "support/sphere_obj.h"
#include "support/support.h"
#include "view/gl_widget.h"
#include "view/mouse_mapping.h"
#include "window_fixture.h"

using window_test::logLines;
using window_test::waitUntil;

namespace {

// Adds direct access to the settings store and to the usable screen area, from which the expected
// window places are worked out.
class MainWindowTest : public window_test::WindowTest {
protected:
    // The temporary store is destroyed at the end of the statement, which writes the value out.
    // Call it before makeWindow(), or the window starts without the value.
    static void save(const QString& key, const QVariant& value) { openSettingsStore()->setValue(key, value); }

    static QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }
};

// Visible entries of the File menu as text, "-" for visible separators.
QStringList fileMenu(ActionSet& actions) {
    // Hidden entries are skipped, so unused places for recent files and their separator do not
    // show up in the expected lists.
    QStringList list;
    for (QAction* action : actions.fileMenu->actions())
        if (action->isVisible())
            list << (action->isSeparator() ? QString("-") : action->text());
    return list;
}

}  // namespace

TEST_F(MainWindowTest, AFreshStoreGivesTheDefaultWindow) {
    auto window = makeWindow();
    ActionSet& actions = window->actionSet();
    // Walks the action table itself, so a new entry is checked against its own declared initial
    // state without a change here.
    for (const ActionSet::Entry& entry : ActionSet::actionTable()) {
        SCOPED_TRACE(entry.name);
        QAction* action = actions.action(entry);
        if (entry.initial != ActionSet::Initial::NotCheckable) {
            EXPECT_EQ(action->isChecked(), entry.initial == ActionSet::Initial::On);
        }
        // An action that the table enables can still be disabled: one that needs a command waits
        // in any case, one that needs an engine operation waits only if the engine of this window
        // does not provide it.
        const bool waits =
            entry.needs == ActionSet::Needs::Command ||
            (entry.needs == ActionSet::Needs::EngineOperation &&
             !window->documentObject()->engine->provides(MeshEngine::Operation(entry.operation)));
        EXPECT_EQ(action->isEnabled(), entry.enabled && !waits);
    }
    const QRect screen = available();
    EXPECT_EQ(window->size(), QSize(992, 832));
    // The default window is centred: on a usable area of 1920 x 1080 it stands at (1920 - 992) / 2
    // = 464 and (1080 - 832) / 2 = 124.
    EXPECT_EQ(window->pos(), QPoint((screen.width() - 992) / 2, (screen.height() - 832) / 2));
    EXPECT_EQ(window->windowTitle(), QString("Decimora Vexo Lite"));
    EXPECT_EQ(window->theme(), 2);
    EXPECT_EQ(fileMenu(actions), QStringList({"Open...", "Save...", "-", "Exit"}));

    // The docks and the Window menu that shows and hides them.
    for (const char* title : {"Simplification", "Workspace", "Properties", "Log"})
        ASSERT_NE(window->dock(title), nullptr) << title;
    EXPECT_EQ(window->dockWidgetArea(window->dock("Log")), Qt::BottomDockWidgetArea);
    EXPECT_EQ(window->dockWidgetArea(window->dock("Simplification")), Qt::LeftDockWidgetArea);
    EXPECT_EQ(window->dock("Log")->widget(), window->logShell());
    QStringList windowMenu;
    for (QAction* action : actions.windowMenu->actions())
        windowMenu << (action->isSeparator() ? QString("-") : action->text());
    // The menu lists the docks in a fixed order after the toolbar, so a new or moved dock has to
    // be entered here too.
    EXPECT_EQ(windowMenu, QStringList({"Toolbar", "-", "Simplification", "Workspace", "Properties", "Log"}));
    // Icons have no comparison of their own; equal cache keys mean that both actions share the
    // same icon.
    EXPECT_EQ(window->dock("Simplification")->toggleViewAction()->icon().cacheKey(),
              actions.actionBuild->icon().cacheKey());
}

TEST_F(MainWindowTest, StoredValuesAreClampedIntoASaneWindow) {
    const QRect screen = available();
    struct Case {
        const char* key;
        QVariant value;
        QRect expected;  // x, y, width, height
    };
    // One bad value at a time, the rest staying at the defaults. A position outside the screen is
    // pulled back until the window fits: on a width of 1920, 100000 becomes 1920 - 992 = 928. Too
    // large a width becomes the screen's width, whereas a height of 10 gives the default 832. Text
    // that is no number counts as position 0, not as a missing value that would centre the window.
    const Case cases[] = {
        {"view/posX", -50, QRect(0, (screen.height() - 832) / 2, 992, 832)},
        {"view/sizeX", 100000, QRect(0, (screen.height() - 832) / 2, screen.width(), 832)},
        {"view/sizeY", 10, QRect((screen.width() - 992) / 2, (screen.height() - 832) / 2, 992, 832)},
        {"view/posY", "abc", QRect((screen.width() - 992) / 2, 0, 992, 832)},
        {"view/posX", 100000, QRect(screen.width() - 992, (screen.height() - 832) / 2, 992, 832)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Removes the key of the case before, which would otherwise shift this window as well.
        openSettingsStore()->clear();
        save(c.key, c.value);
        auto window = makeWindow();
        EXPECT_EQ(QRect(window->pos(), window->size()), c.expected);
    }
}

TEST_F(MainWindowTest, StoredThemeSelectsItsAction) {
    struct Case {
        QVariant stored;
        int theme;
        const char* text;
    };
    // A number past the end, 9, becomes the last theme, 6, while 0 and text that is no number give
    // the default, 2. 0x103 gives 3, its low byte, and is not cut down to 6 as a large number
    // would be.
    const Case cases[] = {{9, 6, "Gun Metal"},
                          {0, 2, "Dark"},
                          {1, 1, "Light"},
                          {"garbage", 2, "Dark"},
                          {0x103, 3, "Dark Navy"}};
    for (const Case& c : cases) {
        openSettingsStore()->clear();
        save("view/ColorTheme", c.stored);
        auto window = makeWindow();
        EXPECT_EQ(window->theme(), c.theme);
        // Collects every checked theme action, so a second one left checked fails the test just as
        // a wrong one does.
        QStringList checked;
        for (QAction* action : window->actionSet().colorThemesMenu->actions())
            if (action->isChecked())
                checked << action->text();
        EXPECT_EQ(checked, QStringList({c.text}));
    }
}

TEST_F(MainWindowTest, RecentFilesKeepEachFileOnceNewestFirst) {
    auto window = makeWindow();
    window->setCurrentFile("/models/a.obj");
    window->setCurrentFile("/models/b.obj");
    // Opening a known file again moves it to the front instead of adding a second entry.
    window->setCurrentFile("/models/a.obj");
    EXPECT_EQ(openSettingsStore()->value("RecentFileList").toStringList(),
              QStringList({"/models/a.obj", "/models/b.obj"}));
    EXPECT_EQ(window->windowTitle(), QString("a.obj - Decimora Vexo Lite"));
    // Save follows the file name only where the program has the command at all; without it the
    // action may stay disabled.
    EXPECT_TRUE(window->actionSet().actionSave->isEnabled() ||
                !window->isAvailable(window->actionSet().actionSave));
    // The menu shows the bare file name with a number as its shortcut, and the entries bring a
    // second separator with them.
    EXPECT_EQ(fileMenu(window->actionSet()),
              QStringList({"Open...", "Save...", "-", "&1 a.obj", "&2 b.obj", "-", "Exit"}));
    // The action carries the full path as its data, because its text is not enough to open the
    // file.
    EXPECT_EQ(window->actionSet().recentFileActions[1]->data().toString(), QString("/models/b.obj"));

    // Seven more make nine distinct files: the oldest, b.obj, drops out.
    for (int i = 1; i <= 7; ++i)
        window->setCurrentFile(QString("/models/%1.ply").arg(i));
    // The list holds eight files. After the seven new ones it reads 7.ply down to 1.ply and then
    // a.obj, which outlives b.obj because it was opened again later.
    const QStringList files = openSettingsStore()->value("RecentFileList").toStringList();
    ASSERT_EQ(files.size(), 8);
    EXPECT_EQ(files.first(), QString("/models/7.ply"));
    EXPECT_EQ(files.last(), QString("/models/a.obj"));

    // An empty name means that no model is open: title and Save go back, but the recent files stay
    // as they are.
    window->setCurrentFile(QString());
    EXPECT_EQ(window->windowTitle(), QString("Decimora Vexo Lite"));
    EXPECT_FALSE(window->actionSet().actionSave->isEnabled());
    EXPECT_EQ(openSettingsStore()->value("RecentFileList").toStringList(), files);
}

TEST_F(MainWindowTest, RecentEntriesWithoutAFileNameAreDropped) {
    // A path that ends in a slash and an empty string have no file name to show. Both go, and the
    // two that remain keep their order.
    save("RecentFileList", QStringList({"/models/", "/models/x.stl", "", "/models/y.obj"}));
    auto window = makeWindow();
    // The shortened list is already back in the store once the window exists, before any file is
    // opened.
    EXPECT_EQ(openSettingsStore()->value("RecentFileList").toStringList(),
              QStringList({"/models/x.stl", "/models/y.obj"}));
    EXPECT_EQ(fileMenu(window->actionSet()),
              QStringList({"Open...", "Save...", "-", "&1 x.stl", "&2 y.obj", "-", "Exit"}));
}

TEST_F(MainWindowTest, ActionStatesFollowTheWindowsStates) {
    auto window = makeWindow();
    ActionSet& a = window->actionSet();
    // Actions that change or test the model's geometry. They are open while a model is loaded
    // without a hierarchy and closed in hierarchy mode.
    const std::vector<QAction*> hierarchyOff = {
        a.actionBuild,      a.actionJoinVertices,           a.actionJoinNormals,
        a.actionJoinUVs,    a.actionEliminateTJunctions,    a.actionDiscardNormals,
        a.actionDiscardUVs, a.actionDiscardSmoothingGroups, a.actionWatertightnessTest,
        a.actionUnits};
    // The single kinds of boundary, which can be used only while All Boundaries is on.
    const std::vector<QAction*> kinds = {a.actionSurfaceBoundaries, a.actionNormalBoundaries,
                                         a.actionSmoothingGroupBoundaries, a.actionTextureBoundaries,
                                         a.actionMaterialBoundaries};
    // One step and what must hold after it. An empty list means that the step makes no claim of
    // that sort, not that no action is in that state.
    struct Row {
        const char* step;
        std::function<void()> apply;
        std::vector<QAction*> enabled, disabled, checked, unchecked;
    };
    // Takes the list by value, so the shared lists above stay unchanged for the rows that follow.
    auto join = [](std::vector<QAction*> list, std::initializer_list<QAction*> more) {
        list.insert(list.end(), more);
        return list;
    };
    // The rows build on each other: each step starts from the state that the one before left, so
    // their order cannot be changed freely.
    const std::vector<Row> rows = {
        {"load a model",
         [&] { ASSERT_TRUE(window->loadModel(sphere("ball.obj"))); },
         join(hierarchyOff, {a.actionIsolateSelection, a.actionSave}),
         {a.actionBackFromIsolation, a.actionUpdateNormals, a.actionAutoUpdateNormals},
         join(kinds, {a.actionLockedVertices}),
         {a.actionLockVertices, a.actionAutoUpdateNormals}},
        {"hierarchy built",
         [&] {
             // Checked first, so that the row can show that entering hierarchy mode clears it.
             a.actionLockVertices->setChecked(true);
             window->enterHierarchyMode();
         },
         {a.actionAutoUpdateNormals, a.actionUpdateNormals},
         hierarchyOff,
         {},
         {a.actionLockVertices}},
        {"leave hierarchy mode",
         [&] {
             // The counterpart for the way out: automatic normals belong to hierarchy mode, and
             // leaving it must uncheck them as well as disable them.
             a.actionAutoUpdateNormals->setChecked(true);
             window->leaveHierarchyMode();
         },
         hierarchyOff,
         {a.actionAutoUpdateNormals, a.actionUpdateNormals},
         {},
         {a.actionAutoUpdateNormals}},
        {"All Boundaries off", [&] { a.actionAllBoundaries->setChecked(false); }, {}, kinds, {}, {}},
        {"All Boundaries on", [&] { a.actionAllBoundaries->setChecked(true); }, kinds, {}, {}, {}},
        {"Back Faces off",
         [&] { a.actionBackFaces->setChecked(false); },
         {},
         {a.actionColoredBackFaces},
         {},
         {}},
        {"Back Faces on",
         [&] { a.actionBackFaces->setChecked(true); },
         {a.actionColoredBackFaces},
         {},
         {},
         {}},
        {"a failed load",
         [&] { EXPECT_FALSE(window->loadModel(QDir(dir).filePath("missing.obj"))); },
         {},
         {a.actionSave},
         {},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        // A failed ASSERT inside a step leaves only its lambda, so the checks below still run and
        // report too.
        row.apply();
        // The rules' verdict; an action whose command the program lacks
        // stays disabled whatever they say.
        for (QAction* action : row.enabled) {
            EXPECT_TRUE(window->ruleEnables(action)) << action->text().toStdString();
            EXPECT_EQ(action->isEnabled(), window->isAvailable(action)) << action->text().toStdString();
        }
        // No look at isAvailable() is needed here: once the rules refuse an action it must be
        // disabled, whether the program has its command or not.
        for (QAction* action : row.disabled) {
            EXPECT_FALSE(window->ruleEnables(action)) << action->text().toStdString();
            EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
        }
        for (QAction* action : row.checked)
            EXPECT_TRUE(action->isChecked()) << action->text().toStdString();
        for (QAction* action : row.unchecked)
            EXPECT_FALSE(action->isChecked()) << action->text().toStdString();
    }
}

TEST_F(MainWindowTest, PlainTogglesStoreTheirSwitch) {
    auto window = makeWindow();
    ActionSet& a = window->actionSet();
    Document* doc = window->documentObject();
    SceneDisplay& display = doc->sceneDisplay;
    // A reference to the live flags, not a copy, so the rows below see what an action changes.
    std::uint32_t& flags = doc->view.renderState.displayFlags;
    struct Row {
        QAction* action;
        std::function<bool()> stored;
    };
    // Pairs each action with the place where its switch is kept. Some have a field of their own,
    // others share one word of flags and are told apart by a bit.
    const Row rows[] = {
        {a.actionAllBoundaries, [&] { return display.showAllBoundaries != 0; }},
        {a.actionSurfaceBoundaries, [&] { return display.showSurfaceBoundaries != 0; }},
        {a.actionNormalBoundaries, [&] { return display.showNormalBoundaries != 0; }},
        {a.actionSmoothingGroupBoundaries, [&] { return display.showSmoothingGroupBoundaries != 0; }},
        {a.actionTextureBoundaries, [&] { return display.showTextureBoundaries != 0; }},
        {a.actionMaterialBoundaries, [&] { return display.showMaterialBoundaries != 0; }},
        {a.actionAlternateMaterialColors, [&] { return display.alternateMaterialColors != 0; }},
        {a.actionLockedVertices, [&] { return display.showFixedVertices != 0; }},
        {a.actionBoundingBox, [&] { return doc->view.showBoundingBox; }},
        {a.actionMouseHelp, [&] { return window->view()->showHelpBox; }},
        {a.actionBackFaces, [&] { return (flags & RenderState::ShowBackFaces) != 0; }},
        {a.actionColoredBackFaces, [&] { return (flags & RenderState::ColoredBackFaces) != 0; }},
        {a.actionLighting, [&] { return (flags & RenderState::ShowLighting) != 0; }},
        {a.actionSelectionWireframe, [&] { return (flags & RenderState::SelectionEdges) != 0; }},
        {a.actionSelectionSolid, [&] { return (flags & RenderState::SelectionSolid) != 0; }},
        {a.actionSelectionBoxes, [&] { return (flags & RenderState::SelectionBoxes) != 0; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.action->text().toStdString());
        const bool before = row.action->isChecked();
        // Action and switch must agree before the first change too; otherwise toggling could keep
        // them opposite to each other.
        EXPECT_EQ(row.stored(), before);
        // The whole word, kept to show that switching on and off again leaves every other bit as
        // it was.
        const std::uint32_t otherFlags = flags;
        // Set back for each row, so that the -1 expected after the toggle comes from this action
        // and not from an earlier one.
        display.displayRevision().set(0);
        row.action->setChecked(!before);
        EXPECT_EQ(row.stored(), !before);
        EXPECT_EQ(display.displayRevision().value(), -1);
        // Puts the switch back, which also gives the next row the default state to start from.
        row.action->setChecked(before);
        EXPECT_EQ(row.stored(), before);
        EXPECT_EQ(flags, otherFlags);
    }
}

TEST_F(MainWindowTest, ClosingKeepsTheWindowForTheNextStart) {
    {
        auto window = makeWindow();
        // Place and size differ from the centred default of 992 x 832, so a second window that
        // ignored the store would be noticed.
        window->move(40, 30);
        window->resize(1100, 900);
        window->actionSet().actionAllBoundaries->setChecked(false);
        window->actionSet().actionColoredBackFaces->setChecked(false);
        // A theme chosen now sets its background too: the theme goes first.
        window->actionSet().actionThemeLight->setChecked(true);
        float* rgb = window->documentObject()->view.backgroundRgb;
        // Half of 255 is 127.5, and the stored byte drops the fraction: 127, or 7F. That gives
        // 0xFF7F7F7F in the store and 127 / 255, about 0.498, in the next window.
        rgb[0] = rgb[1] = rgb[2] = 0.5f;
        window->view()->mouseMapping()->selectScheme(3);
        EXPECT_TRUE(window->close());
    }
    // Opened after the first window is closed and gone, so it reads what that window left behind.
    const std::unique_ptr<QSettings> store = openSettingsStore();
    QSettings& settings = *store;
    EXPECT_EQ(settings.value("view/BackgroundColor").toUInt(), 0xFF7F7F7Fu);
    EXPECT_EQ(settings.value("view/ColorTheme").toInt(), 1);
    EXPECT_EQ(settings.value("view/maximized").toInt(), 0);

    auto window = makeWindow();
    EXPECT_EQ(QRect(window->pos(), window->size()), QRect(40, 30, 1100, 900));
    ActionSet& a = window->actionSet();
    EXPECT_FALSE(a.actionAllBoundaries->isChecked());
    // Left alone in the first window, so it must come back on, although its neighbour for coloured
    // back faces was switched off.
    EXPECT_TRUE(a.actionBackFaces->isChecked());
    EXPECT_FALSE(a.actionColoredBackFaces->isChecked());
    // The action's check mark alone is not enough: the restored switch has to reach the display
    // settings that the view draws from.
    EXPECT_FALSE(window->documentObject()->sceneDisplay.showAllBoundaries);
    const float* rgb = window->documentObject()->view.backgroundRgb;
    EXPECT_FLOAT_EQ(rgb[0], 127 / 255.0f);
    EXPECT_FLOAT_EQ(rgb[2], 127 / 255.0f);
    EXPECT_EQ(window->view()->mouseMapping()->currentScheme(), 3);
    EXPECT_EQ(window->theme(), 1);
    EXPECT_TRUE(a.actionThemeLight->isChecked());
    EXPECT_FALSE(a.actionThemeDark->isChecked());
}

TEST_F(MainWindowTest, LoadingAModelShowsItAndLogsTheImport) {
    auto window = makeWindow();
    const QString path = sphere("sphere.obj", 10, 16);
    ASSERT_TRUE(window->loadModel(path));
    EXPECT_EQ(window->windowTitle(), QString("sphere.obj - Decimora Vexo Lite"));
    EXPECT_EQ(window->fileName(), path);
    Document* doc = window->documentObject();
    EXPECT_EQ(doc->engine->meshCount(), 1u);
    // A sphere made with the numbers 10 and 16 has 2 * 16 * (10 - 1) = 288 faces.
    EXPECT_EQ(doc->engine->faceCount(), 2u * 16 * 9);
    const QStringList lines = logLines(*window);
    ASSERT_FALSE(lines.isEmpty());
    // Compared up to the time taken, which differs from run to run.
    EXPECT_TRUE(lines.first().startsWith(QString("Importing '%1': done in ").arg(path)))
        << lines.first().toStdString();
    EXPECT_EQ(openSettingsStore()->value("RecentFileList").toStringList(), QStringList({path}));

    // Loading again replaces the model and the log.
    ASSERT_TRUE(window->loadModel(path));
    EXPECT_EQ(doc->engine->meshCount(), 1u);
    // The same number of lines as after the first load; a log that was not cleared would hold
    // twice as many.
    EXPECT_EQ(logLines(*window).size(), lines.size());
}

TEST_F(MainWindowTest, AFileThatCannotBeLoadedLeavesAnEmptyWindowAndItsMessage) {
    auto window = makeWindow();
    // Starts from a loaded model, so the checks below show that a failed load also removes the old
    // one.
    ASSERT_TRUE(window->loadModel(sphere("first.obj")));
    struct Case {
        QString path;
        QString message;
    };
    // An extension without an importer, a file that does not exist, and a name that contains
    // markup. The log must show the last one as typed: taken as rich text, its tags would vanish
    // from the plain text.
    const Case cases[] = {
        {QDir(dir).filePath("model.xyz"), "Unsupported extension"},
        {QDir(dir).filePath("gone.obj"), "obj Importer error"},
        {QDir(dir).filePath("<b>odd</b>.fbx"), "<b>odd</b>.fbx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_FALSE(window->loadModel(c.path));
        EXPECT_TRUE(window->documentObject()->engine->isEmpty());
        EXPECT_EQ(window->windowTitle(), QString("Decimora Vexo Lite"));
        EXPECT_FALSE(window->actionSet().actionSave->isEnabled());
        const QString text = window->logShell()->textEdit()->toPlainText();
        EXPECT_TRUE(text.contains(c.message)) << text.toStdString();
        EXPECT_TRUE(text.contains(QString("Importing '%1': failed after").arg(c.path))) << text.toStdString();
    }
    // An empty path counts as a failed load as well.
    EXPECT_FALSE(window->loadModel(QString()));
}

TEST_F(MainWindowTest, WindowsComeAndGoEmptyAndLoaded) {
    // The second round begins after windows have already been destroyed, so anything shared that
    // went with them would be missed here.
    for (int round = 0; round < 2; ++round) {
        { auto empty = makeWindow(); }
        auto loaded = makeWindow();
        ASSERT_TRUE(loaded->loadModel(sphere("again.obj")));
        // Gone after a frame of the model, with whatever that frame left queued.
        const int frames = loaded->view()->framesDrawn;
        ASSERT_TRUE(waitUntil([&] { return loaded->view()->framesDrawn > frames; }));
    }
}

// A built model with a level chosen is replaced by another model and the window closes:
// the hierarchy, the panel's hold on it and the view's buffers go in that order.
TEST_F(MainWindowTest, LoadBuildLoadAnotherAndClose) {
    auto window = makeWindow();
    ASSERT_TRUE(window->loadModel(sphere("first.obj", 12, 18)));
    window->actionSet().actionBuild->trigger();
    MeshEngine* engine = window->documentObject()->engine;
    ASSERT_GT(engine->simplificationHierarchy().steps(), 0u);
    auto* lowest = window->findChild<QToolButton*>("lowestResolutionButton");
    ASSERT_NE(lowest, nullptr);
    lowest->click();
    ASSERT_TRUE(waitUntil([&] {
        // The lowest level is reached when every step has been taken. The check for more than zero
        // steps matters, because an empty hierarchy would pass with 0 == 0.
        const SimplificationHierarchy& h = engine->simplificationHierarchy();
        return h.steps() > 0 && h.step() == h.steps();
    }));
    ASSERT_TRUE(window->loadModel(sphere("second.obj", 6, 10)));
    // The full count of the second sphere, 2 * 10 * 5 = 100: the lowest level chosen for the first
    // model must not carry over.
    EXPECT_EQ(window->documentObject()->engine->faceCount(), 2u * 10 * 5);
    // Waits for a frame of the second model, so that the view has drawn since the first one was
    // replaced.
    const int frames = window->view()->framesDrawn;
    ASSERT_TRUE(waitUntil([&] { return window->view()->framesDrawn > frames; }));
    EXPECT_TRUE(window->close());
    // Destroys the window here, after close(), instead of leaving it to the end of the test.
    window.reset();
}

TEST_F(MainWindowTest, Screenshots) {
    const QString shots = QString::fromLocal8Bit(qgetenv("DECIMORA_SHOTS"));
    auto window = makeWindow();
    // Without a first frame the grab would show a view that has not been drawn yet, and the
    // comparison below would mean nothing.
    ASSERT_TRUE(waitUntil([&] { return window->view()->framesDrawn > 0; }));
    const QImage empty = window->grab().toImage();
    ASSERT_TRUE(window->loadModel(sphere("shot.obj", 24, 48)));
    const int frames = window->view()->framesDrawn;
    ASSERT_TRUE(waitUntil([&] { return window->view()->framesDrawn > frames; }));
    const QImage loaded = window->grab().toImage();
    // The grabbed image is measured in device pixels: at a ratio of 2, a window of 992 x 832 gives
    // 1984 x 1664.
    EXPECT_EQ(loaded.size(), window->size() * window->devicePixelRatio());
    // The model changes what the 3D view shows at its centre.
    const QPoint centre = window->view()->geometry().center();
    EXPECT_NE(empty.pixel(centre), loaded.pixel(centre));
    // Only the saving of pictures depends on the variable; the comparison above runs in any case.
    if (!shots.isEmpty()) {
        empty.save(QDir(shots).filePath("window-empty.png"));
        loaded.save(QDir(shots).filePath("window-loaded.png"));
        QMenu* menu = window->actionSet().viewMenu;
        // popup() returns at once, whereas exec() would hold the test until the menu closed and
        // leave no chance to grab it.
        menu->popup(window->mapToGlobal(QPoint(60, 20)));
        ASSERT_TRUE(decimora_test::waitUntilExposed(menu));
        menu->grab().save(QDir(shots).filePath("view-menu.png"));
        menu->close();
    }
}
