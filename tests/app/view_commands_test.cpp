// The main window's view commands on the real window: the view modes that
// keep one of solid, wireframe and vertices on, the triangle budget boxes of
// textures and flat shading, the colour themes, the backgrounds, and
// resetting the view.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/action_set.h"
#include "app/color_themes.h"
#include "app/document.h"
#include "app/main_window.h"
#include "app/options.h"
#include "app/window_resources.h"
#include "engine/mesh_engine.h"
#include "support/modal_answer.h"
#include "support/sphere_obj.h"
#include "support/support.h"
#include "tests/app/window_test_support.h"
#include "view/gl_widget.h"

namespace {

using decimora_test::ModalAnswer;

// Every test gets its own main window, built on an emptied settings store, so a theme, budget or
// view mode changed in one test does not reach the next through saved settings.
class ViewCommandsTest : public ::testing::Test {
protected:
    // The order matters: the store is cleared before the window is constructed, so that the window
    // starts from defaults. The fatal assertion at the end keeps a test body from running on a
    // window that was not exposed in time.
    void SetUp() override {
        initWindowResources();
        openSettingsStore()->clear();
        dir = QString::fromStdString(decimora_test::makeTempDir());
        window = std::make_unique<Decimora>();
        window->show();
        ASSERT_TRUE(decimora_test::waitUntilExposed(window.get()));
    }

    ActionSet& a() { return window->actionSet(); }
    Document& doc() { return *window->documentObject(); }
    // Reads the render state anew at each call, so a call made after a command sees that command's
    // effect.
    std::uint32_t flags() { return doc().view.renderState.displayFlags; }

    // Writes a sphere model into the test's temporary directory and returns its path. The file is
    // closed first, so a loader given the path finds the complete text.
    QString sphere(const char* name) {
        const QString path = QDir(dir).filePath(name);
        std::FILE* out = std::fopen(path.toLocal8Bit().constData(), "w");
        EXPECT_NE(out, nullptr);
        EXPECT_TRUE(decimora_test::writeSphereObj(out, 8, 12));
        std::fclose(out);
        return path;
    }

    QString dir;
    std::unique_ptr<Decimora> window;
};

// Ties a menu action to its display flag. The action is a pointer to member, so one constant table
// serves the separate ActionSet of each test's window.
struct Mode {
    QAction* ActionSet::*action;
    std::uint32_t bit;
};
// The sequence test picks entries by index: 0 is solid, 1 wireframe, 2 vertices.
const Mode kModes[3] = {{&ActionSet::actionSolid, RenderState::ShowFaces},
                        {&ActionSet::actionWireframe, RenderState::ShowWireframe},
                        {&ActionSet::actionVertices, RenderState::ShowVertices}};

TEST_F(ViewCommandsTest, NoSequenceOfModeChangesLeavesTheViewEmpty) {
    ActionSet& actions = a();
    // Every sequence of three moves, each checking or unchecking one of the
    // three modes, from the default of solid only.
    for (int sequence = 0; sequence < 6 * 6 * 6; ++sequence) {
        // Solid goes on before the other two go off. In the reverse order, a round that ended with
        // vertices alone would switch off its last mode on the way, and the window would turn on
        // another one.
        actions.actionSolid->setChecked(true);
        actions.actionWireframe->setChecked(false);
        actions.actionVertices->setChecked(false);
        // Of bits 1 to 3 only ShowFaces may be set before the moves begin.
        ASSERT_EQ(flags() & 0xE, RenderState::ShowFaces);
        // The sequence number is read as three base 6 digits, lowest first. A digit halved gives
        // the mode, and an odd digit means check. Sequence 8 gives the digits 2, 1, 0: uncheck
        // wireframe, check solid, uncheck solid. The last move takes away the only mode left on.
        for (int step = 0, code = sequence; step < 3; ++step, code /= 6) {
            const Mode& mode = kModes[code % 6 / 2];
            (actions.*mode.action)->setChecked(code % 2 == 1);
            SCOPED_TRACE(testing::Message() << "sequence " << sequence << " step " << step);
            bool anyOn = false;
            for (const Mode& m : kModes) {
                const bool on = (flags() & m.bit) != 0;
                // The menu has to agree with the flags after each move, also for a mode that the
                // window turned on by itself.
                EXPECT_EQ((actions.*m.action)->isChecked(), on);
                anyOn = anyOn || on;
            }
            EXPECT_TRUE(anyOn);
            // What depends on the faces follows the solid mode.
            const bool solid = flags() & RenderState::ShowFaces;
            for (QAction* faceMode : {actions.actionFlatShading, actions.actionSmoothShading,
                                      actions.actionTexture, actions.actionBackFaces})
                EXPECT_EQ(faceMode->isEnabled(), solid) << faceMode->text().toStdString();
            // Coloured back faces need two conditions, the solid mode and back faces being
            // checked, so this action is tested apart from the four above.
            EXPECT_EQ(actions.actionColoredBackFaces->isEnabled(),
                      solid && actions.actionBackFaces->isChecked());
        }
    }
}

TEST_F(ViewCommandsTest, TheLastModeSwitchedOffTurnsAnotherOn) {
    ActionSet& actions = a();
    struct Case {
        const char* name;
        QAction* ActionSet::*only;
        QAction* ActionSet::*turnedOn;
    };
    // Solid falls back to vertices, while the other two fall back to solid.
    const Case cases[] = {
        {"solid", &ActionSet::actionSolid, &ActionSet::actionVertices},
        {"wireframe", &ActionSet::actionWireframe, &ActionSet::actionSolid},
        {"vertices", &ActionSet::actionVertices, &ActionSet::actionSolid},
    };
    // The mode under test is checked before the others are unchecked, so one mode stays on
    // throughout and no fallback happens during the preparation. Only the last uncheck leaves
    // nothing on.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (actions.*c.only)->setChecked(true);
        for (const Mode& m : kModes)
            if (m.action != c.only)
                (actions.*m.action)->setChecked(false);
        // The revision is set to 0 so that the -1 expected below can only come from the uncheck
        // that follows.
        doc().sceneDisplay.displayRevision().set(0);
        (actions.*c.only)->setChecked(false);
        EXPECT_TRUE((actions.*c.turnedOn)->isChecked());
        for (const Mode& m : kModes)
            EXPECT_EQ((flags() & m.bit) != 0, m.action == c.turnedOn);
        EXPECT_EQ(doc().sceneDisplay.displayRevision().value(), -1);
    }
}

// A model of 100,000 faces against a budget of 0.1 million triangles.
class TriangleBudgetTest : public ViewCommandsTest {
protected:
    // The grid of 250 by 200 cells has two triangles per cell, 100,000 in all, less the dropped
    // ones. The budget is lowered only after the load, so loading runs under the budget that was
    // set before.
    void load(std::uint32_t dropped) {
        const QString path = QDir(dir).filePath("grid.obj");
        ASSERT_TRUE(decimora_test::writeGridObj(path, 250, 200, dropped));
        ASSERT_TRUE(window->loadModel(path));
        ASSERT_EQ(doc().engine->faceCount(), 100000u - dropped);
        doc().options.display.megaTriToLiteViz = 0.1f;
    }

    // Builds directly on the engine while holding the model lock, without the window's build
    // command. The check for more than zero steps makes sure that a hierarchy really exists before
    // a test relies on it.
    void build() {
        std::lock_guard<std::recursive_mutex> lock(doc().modelLock);
        ASSERT_TRUE(doc().engine->buildHierarchy());
        ASSERT_GT(doc().engine->simplificationHierarchy().steps(), 0u);
    }
};

// The four texts are compared with the box as whole strings, so a change of wording in the window
// has to be repeated here.
const char* const kTextureText =
    "The mesh has too many triangles for interactive visualization with Textures and Sharp Edges before "
    "simplification.";
const char* const kTextureInformative =
    "Press OK to turn off Textures or Ignore to proceed with turning it on.\n\nYou can adjust the treshold "
    "for the number of triangles to dispaly this Warning in\nTools | Preferences | Display | Rendering | "
    "Switch to fast rendering";
const char* const kFlatText = "The mesh has too many triangles for interactive visualization with Flat Shading.";
const char* const kFlatInformative =
    "Press OK to turn off Flat Shading or Ignore to proceed with turning it on.\n\nYou can adjust the "
    "treshold for the number of triangles to dispaly this Warning in\nTools | Preferences | Display | "
    "Rendering | Switch to fast rendering";

TEST_F(TriangleBudgetTest, TexturesAskBeforeABuildAndOkLeavesThemOff) {
    load(0);
    {
        // The answer has to be in place before the action is toggled, because the box opens inside
        // setChecked. Each block has its own answer and so counts its boxes from zero.
        ModalAnswer answer = ModalAnswer::pressing(QMessageBox::Ok);
        a().actionTexture->setChecked(true);
        EXPECT_EQ(answer.count, 1);
        EXPECT_EQ(answer.title, QString("Decimora Vexo Lite"));
        EXPECT_EQ(answer.text, QString(kTextureText));
        EXPECT_EQ(answer.informative, QString(kTextureInformative));
        EXPECT_EQ(answer.icon, QMessageBox::Warning);
        EXPECT_EQ(answer.buttons, QMessageBox::Ok | QMessageBox::Ignore);
    }
    // After OK both the menu item and the display flag must be back off; a check mark left behind
    // would disagree with what is drawn.
    EXPECT_FALSE(a().actionTexture->isChecked());
    EXPECT_FALSE(flags() & RenderState::ShowTextures);
    {
        ModalAnswer answer = ModalAnswer::pressing(QMessageBox::Ignore);
        a().actionTexture->setChecked(true);
        EXPECT_EQ(answer.count, 1);
    }
    EXPECT_TRUE(a().actionTexture->isChecked());
    EXPECT_TRUE(flags() & RenderState::ShowTextures);
    // Textures go off again because setChecked emits no toggle when the state stays the same.
    // Without this, the check after the build would pass without testing anything.
    a().actionTexture->setChecked(false);

    // Once a hierarchy exists textures no longer ask; flat shading still does.
    build();
    {
        // One answer covers both toggles. The count is still 0 after textures and becomes 1 after
        // flat shading, so the single box belongs to flat shading.
        ModalAnswer answer = ModalAnswer::pressing(QMessageBox::Ok);
        a().actionTexture->setChecked(true);
        EXPECT_EQ(answer.count, 0);
        EXPECT_TRUE(flags() & RenderState::ShowTextures);
        a().actionFlatShading->setChecked(true);
        EXPECT_EQ(answer.count, 1);
        EXPECT_EQ(answer.text, QString(kFlatText));
        EXPECT_EQ(answer.informative, QString(kFlatInformative));
    }
    EXPECT_FALSE(a().actionFlatShading->isChecked());
    // Refusing flat shading has to give the check mark back to smooth shading, since the two
    // actions show one setting.
    EXPECT_TRUE(a().actionSmoothShading->isChecked());
    EXPECT_FALSE(flags() & RenderState::FlatShading);
}

TEST_F(TriangleBudgetTest, FlatShadingAsksFromEitherShadingAction) {
    load(0);
    // Flat shading can be reached by checking its own action or by unchecking the smooth one. Both
    // ways are tried with both answers, and the flat field tells which shading must remain.
    struct Case {
        const char* name;
        std::function<void()> turnFlatOn;
        QMessageBox::StandardButton answer;
        bool flat;
    };
    const Case cases[] = {
        {"Flat, Ok", [&] { a().actionFlatShading->setChecked(true); }, QMessageBox::Ok, false},
        {"Smooth off, Ok", [&] { a().actionSmoothShading->setChecked(false); }, QMessageBox::Ok, false},
        {"Flat, Ignore", [&] { a().actionFlatShading->setChecked(true); }, QMessageBox::Ignore, true},
        {"Smooth off, Ignore", [&] { a().actionSmoothShading->setChecked(false); }, QMessageBox::Ignore, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Returns to smooth shading, which matters after an Ignore case left flat shading on. The
        // answer is installed only afterwards, so its count covers the step under test alone.
        a().actionSmoothShading->setChecked(true);
        ASSERT_FALSE(flags() & RenderState::FlatShading);
        ModalAnswer answer = ModalAnswer::pressing(c.answer);
        c.turnFlatOn();
        EXPECT_EQ(answer.count, 1);
        EXPECT_EQ(answer.text, QString(kFlatText));
        EXPECT_EQ((flags() & RenderState::FlatShading) != 0, c.flat);
        EXPECT_EQ(a().actionFlatShading->isChecked(), c.flat);
        EXPECT_EQ(a().actionSmoothShading->isChecked(), !c.flat);
    }
}

TEST_F(TriangleBudgetTest, OneFaceBelowTheBudgetNothingAsks) {
    // With one face dropped the model has 99,999 faces against a budget of 100,000. Together with
    // the tests above, which ask at exactly 100,000, this fixes the limit as inclusive.
    load(1);
    ModalAnswer answer = ModalAnswer::pressing(QMessageBox::Ok);
    a().actionTexture->setChecked(true);
    a().actionFlatShading->setChecked(true);
    EXPECT_EQ(answer.count, 0);
    EXPECT_TRUE(flags() & RenderState::ShowTextures);
    EXPECT_TRUE(flags() & RenderState::FlatShading);
    EXPECT_FALSE(a().actionSmoothShading->isChecked());
}

// Reads the application's palette and not the window's, because a theme is applied to the whole
// application.
QColor role(QPalette::ColorGroup group, QPalette::ColorRole r) {
    return QApplication::palette().color(group, r);
}

TEST_F(ViewCommandsTest, AFreshStartAppliesDarkWithItsBackground) {
    // Nothing is chosen here: the theme and its colours come from the window's start on the
    // settings store emptied in SetUp.
    EXPECT_EQ(window->theme(), ThemeDark);
    EXPECT_EQ(role(QPalette::Active, QPalette::Window), QColor("#404040"));
    EXPECT_EQ(role(QPalette::Active, QPalette::Base), QColor("#303030"));
    EXPECT_EQ(role(QPalette::Disabled, QPalette::Base), QColor("#505050"));
    const float* rgb = doc().view.backgroundRgb;
    EXPECT_FLOAT_EQ(rgb[0], 0.2f);
    EXPECT_FLOAT_EQ(rgb[1], 0.2f);
    EXPECT_FLOAT_EQ(rgb[2], 0.2f);
}

TEST_F(ViewCommandsTest, EachThemeSetsItsRolesAndBackground) {
    struct Case {
        QAction* ActionSet::*action;
        int index;
        const char* window[3];  // Active, Inactive, Disabled
        const char* disabledText;
        const char* toolTipBase;
        const char* link;
        float background[3];
    };
    // Dark stands last because the window starts with it. As the first case it would be no change
    // of theme, and the revision would not move; after Gun Metal it is a real switch.
    const Case cases[] = {
        {&ActionSet::actionThemeLight, ThemeLight, {"#f0f0f0", "#e0e0e0", "#cccccc"}, "#808080", "#f8f8f8",
         "#1f5bc0", {1.0f, 1.0f, 1.0f}},
        {&ActionSet::actionThemeDarkNavy, ThemeDarkNavy, {"#212328", "#212328", "#212328"}, "#808080",
         "#dcdcf0", "#3399ff", {0.04f, 0.07f, 0.1f}},
        {&ActionSet::actionThemeDarkWine, ThemeDarkWine, {"#282323", "#282323", "#282323"}, "#808080",
         "#f0dcdc", "#3399ff", {0.1f, 0.07f, 0.07f}},
        {&ActionSet::actionThemeDarkJade, ThemeDarkJade, {"#232523", "#232523", "#232523"}, "#808080",
         "#dcf0dc", "#3399ff", {0.07f, 0.1f, 0.07f}},
        {&ActionSet::actionThemeGunMetal, ThemeGunMetal, {"#2d2d2d", "#32322d", "#2d2d2d"}, "#808080",
         "#d4d4d4", "#3399ff", {0.1f, 0.1f, 0.1f}},
        {&ActionSet::actionThemeDark, ThemeDark, {"#404040", "#404040", "#404040"}, "#808080", "#e0e0e0",
         "#3399ff", {0.2f, 0.2f, 0.2f}},
    };
    // The order has to match the window colours in Case, as both are read with the same index.
    const QPalette::ColorGroup groups[3] = {QPalette::Active, QPalette::Inactive, QPalette::Disabled};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        doc().sceneDisplay.displayRevision().set(0);
        (a().*c.action)->setChecked(true);
        EXPECT_EQ(window->theme(), c.index);
        // Collects the texts of all checked theme items, so the comparison fails both when the old
        // theme keeps its mark and when the new one has none.
        QStringList checked;
        for (QAction* action : a().colorThemesMenu->actions())
            if (action->isChecked())
                checked << action->text();
        EXPECT_EQ(checked, QStringList({(a().*c.action)->text()}));
        // The light theme shows the difference between the two roles: in the Disabled group Window
        // is #cccccc, while Light there is #f0f0f0, the active Window colour.
        for (int g = 0; g < 3; ++g) {
            EXPECT_EQ(role(groups[g], QPalette::Window), QColor(c.window[g])) << g;
            // Light follows the active Window colour in every group.
            EXPECT_EQ(role(groups[g], QPalette::Light), QColor(c.window[0])) << g;
        }
        EXPECT_EQ(role(QPalette::Disabled, QPalette::Text), QColor(c.disabledText));
        EXPECT_EQ(role(QPalette::Active, QPalette::ToolTipBase), QColor(c.toolTipBase));
        EXPECT_EQ(role(QPalette::Inactive, QPalette::Link), QColor(c.link));
        EXPECT_EQ(role(QPalette::Active, QPalette::Highlight), QColor("#3399ff"));
        const float* rgb = doc().view.backgroundRgb;
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(rgb[i], c.background[i]) << i;
        EXPECT_EQ(doc().sceneDisplay.displayRevision().value(), -1);
    }
}

// A theme is laid over the palette in use, and Light sets no AlternateBase. The value of the dark
// theme therefore shows through, while Base, which Light does set, turns white.
TEST_F(ViewCommandsTest, LightKeepsTheAlternateBaseOfADarkTheme) {
    a().actionThemeDarkJade->setChecked(true);
    a().actionThemeLight->setChecked(true);
    EXPECT_EQ(role(QPalette::Active, QPalette::AlternateBase), QColor("#505050"));
    EXPECT_EQ(role(QPalette::Active, QPalette::Base), QColor("#ffffff"));
}

TEST_F(ViewCommandsTest, ChoosingTheCurrentThemeAgainOnlyUnchecksIt) {
    a().actionThemeDarkNavy->setChecked(true);
    const QPalette before = QApplication::palette();
    // A background that no theme uses. If the theme were applied again, its own 0.07 would replace
    // the 0.4 in the middle channel, which the last check would notice.
    const float background[3] = {0.3f, 0.4f, 0.5f};
    std::copy(background, background + 3, doc().view.backgroundRgb);

    // Clicking the checked item unchecks it; checking it again while it is
    // the theme changes nothing either.
    a().actionThemeDarkNavy->trigger();
    a().actionThemeDarkNavy->setChecked(true);
    a().actionThemeDarkNavy->setChecked(false);
    EXPECT_EQ(window->theme(), ThemeDarkNavy);
    EXPECT_EQ(QApplication::palette(), before);
    // Other theme items must stay unchecked too: unchecking the current theme selects no
    // replacement, although the window keeps the theme.
    for (QAction* action : a().colorThemesMenu->actions())
        EXPECT_FALSE(action->isChecked() && action != a().actionThemeDarkNavy) << action->text().toStdString();
    EXPECT_FALSE(a().actionThemeDarkNavy->isChecked());
    EXPECT_FLOAT_EQ(doc().view.backgroundRgb[1], 0.4f);
}

// Calls the palette functions directly, without a window, so the base palette holds just the
// colours set here.
TEST(ColorThemePalette, KeepsWhatTheThemeDoesNotName) {
    QPalette base;
    // Setting a colour without a group sets it for all groups, so Mid and AlternateBase can be
    // read back below without naming one.
    base.setColor(QPalette::Mid, QColor("#123456"));
    base.setColor(QPalette::AlternateBase, QColor("#654321"));
    const QPalette light = colorThemePalette(base, ThemeLight);
    EXPECT_EQ(light.color(QPalette::Mid), QColor("#123456"));
    EXPECT_EQ(light.color(QPalette::AlternateBase), QColor("#654321"));
    EXPECT_EQ(light.color(QPalette::Active, QPalette::Shadow), QColor("#808080"));
    EXPECT_EQ(light.color(QPalette::Disabled, QPalette::Shadow), QColor("#b0b0b0"));
    // Numbers that stand for no theme give back the base palette unchanged and no background. The
    // 9 lies outside the range of colour values and so shows that the array was not written.
    for (int index : {0, 7, -1}) {
        EXPECT_EQ(colorThemePalette(base, index), base) << index;
        float rgb[3] = {9, 9, 9};
        EXPECT_FALSE(colorThemeBackground(index, rgb));
        EXPECT_EQ(rgb[0], 9.0f);
    }
}

TEST_F(ViewCommandsTest, BackgroundsAreExactAndRepaintEvenWhenUnchanged) {
    struct Case {
        QAction* ActionSet::*action;
        float rgb[3];
    };
    const Case cases[] = {
        {&ActionSet::actionBgWhite, {1.0f, 1.0f, 1.0f}},       {&ActionSet::actionBgLightGrey, {0.7f, 0.7f, 0.7f}},
        {&ActionSet::actionBgGrey, {0.5f, 0.5f, 0.5f}},        {&ActionSet::actionBgDarkGrey, {0.2f, 0.2f, 0.2f}},
        {&ActionSet::actionBgBlack, {0, 0, 0}},                {&ActionSet::actionBgBeige, {0.78f, 0.7f, 0.6f}},
        {&ActionSet::actionBgCerulean, {0, 0.44f, 0.74f}},     {&ActionSet::actionBgGunMetal, {0.1f, 0.1f, 0.1f}},
        {&ActionSet::actionBgDarkNavy, {0.04f, 0.07f, 0.1f}},  {&ActionSet::actionBgDarkWine, {0.1f, 0.07f, 0.07f}},
        {&ActionSet::actionBgDarkJade, {0.07f, 0.1f, 0.07f}},
    };
    // The stored values must equal the table exactly, so plain equality is used instead of a
    // comparison with tolerance.
    for (const Case& c : cases) {
        QAction* action = a().*c.action;
        SCOPED_TRACE(action->text().toStdString());
        ASSERT_TRUE(action->isEnabled());
        // The second round picks the colour that is already set. The values cannot show whether
        // the command ran, but the revision, set back to 0 each time, still has to become -1.
        for (int round = 0; round < 2; ++round) {
            doc().sceneDisplay.displayRevision().set(0);
            action->trigger();
            EXPECT_EQ(doc().sceneDisplay.displayRevision().value(), -1) << round;
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(doc().view.backgroundRgb[i], c.rgb[i]) << i;
        }
    }
}

TEST_F(ViewCommandsTest, CustomBackgroundGoesThroughTheColourDialog) {
    a().actionBgWhite->trigger();
    struct Case {
        const char* name;
        bool accept;
        QColor chosen;  // invalid: accept the colour the dialog opened with
        float expected[3];
    };
    // The cases build on each other: the first starts from white, the second from the colour the
    // first left. The cancelled one must keep the 0.2, 0.4, 0.0 of the second, which are 51, 102
    // and 0 divided by 255.
    const Case cases[] = {
        {"white accepted unchanged", true, QColor(), {1.0f, 1.0f, 1.0f}},
        {"another colour", true, QColor(51, 102, 0), {0.2f, 0.4f, 0.0f}},
        {"cancelled", false, QColor(9, 9, 9), {0.2f, 0.4f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QColor offered;
        // Runs while the dialog is open. The offered colour has to be read before another one is
        // set, or the test would see its own choice.
        ModalAnswer answer([&](QWidget* widget) {
            auto* dialog = qobject_cast<QColorDialog*>(widget);
            ASSERT_NE(dialog, nullptr);
            offered = dialog->currentColor();
            if (c.chosen.isValid())
                dialog->setCurrentColor(c.chosen);
            c.accept ? dialog->accept() : dialog->reject();
        });
        // A copy is needed because the command overwrites the background, and the offered colour
        // is compared with the earlier one.
        const float before[3] = {doc().view.backgroundRgb[0], doc().view.backgroundRgb[1],
                                 doc().view.backgroundRgb[2]};
        a().actionBgCustom->trigger();
        EXPECT_EQ(answer.count, 1);
        // The conversion to int cuts off the fraction, so the factor is slightly above 255: a
        // product that rounds to just under a whole number would otherwise lose one step. With it
        // 0.2 gives 51 and 1.0 gives 255.
        auto byte = [](float v) { return int(v * 255.001f); };
        EXPECT_EQ(offered, QColor(byte(before[0]), byte(before[1]), byte(before[2])));
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(doc().view.backgroundRgb[i], c.expected[i]) << i;
    }
}

TEST_F(ViewCommandsTest, ResetViewFramesTheScene) {
    ASSERT_TRUE(window->loadModel(sphere("ball.obj")));
    View3D& view = doc().view;
    // The load's own reset is done at its first frame.
    ASSERT_TRUE(decimora_test::waitUntil([&] { return !view.resetPending; }));
    // Bounds that do not fit the unit sphere, so the correct ones below can only come from the
    // reset command.
    for (int i = 0; i < 3; ++i) {
        view.boundsMin[i] = -50;
        view.boundsMax[i] = 70;
    }
    view.resetPending = false;
    a().actionResetView->trigger();
    EXPECT_TRUE(view.resetPending);
    for (int i = 0; i < 3; ++i) {
        // Checked before waiting for a frame: the command itself computes the bounds, and the
        // pending flag leaves the rest to the next frame, which clears it.
        EXPECT_NEAR(view.boundsMin[i], -1.0, 1e-6) << i;
        EXPECT_NEAR(view.boundsMax[i], 1.0, 1e-6) << i;
    }
    EXPECT_TRUE(decimora_test::waitUntil([&] { return !view.resetPending; }));
}

}  // namespace
