// The action table, the menus, the toolbar and its icon sizes, built on a
// bare main window.
#include "app/action_set.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProxyStyle>
#include <QToolBar>
#include <cstring>
#include <memory>

#include "app/main_window.h"
#include "app/window_resources.h"
#include "view/button_icon_size.h"

namespace {

// A menu or toolbar as text: action texts, "-" for separators, submenus as
// "[title]".
QStringList entries(const QList<QAction*>& actions) {
    QStringList list;
    for (QAction* action : actions) {
        // Invisible actions are listed too, and mnemonic ampersands are kept, so the File menu
        // reads "[&File]".
        if (action->isSeparator())
            list << "-";
        else if (action->menu())
            list << "[" + action->menu()->title() + "]";
        else
            list << action->text();
    }
    return list;
}

// Pins the button icon metric to a known number, so the expected toolbar sizes do not depend on
// the platform's style. Every other metric still comes from Fusion.
class IconSizeStyle : public QProxyStyle {
public:
    explicit IconSizeStyle(int size) : QProxyStyle("Fusion"), size(size) {}
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_ButtonIconSize)
            return size;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
    int size;
};

// A fresh window with the whole action set built on it, so no test sees the state another one
// left. The window is declared before the actions and is therefore destroyed after them.
struct Built {
    Built() {
        initWindowResources();
        actions.createActions(&window);
        actions.createMenus(&window);
        // The 1 is the starting icon size index, which the icon size tests below rely on.
        actions.createToolBar(&window, 1);
        actions.createStatusBar(&window);
        actions.createRecentFileActions(&window);
    }
    QMainWindow window;
    ActionSet actions;
};

}  // namespace

TEST(ActionSet, EveryActionHasTheTextsShortcutIconAndKindOfItsRow) {
    Built built;
    QStringList names;
    for (const ActionSet::Entry& entry : ActionSet::actionTable()) {
        SCOPED_TRACE(entry.name);
        names << entry.name;
        QAction* action = built.actions.action(entry);
        // Fatal, unlike the checks after it, because they dereference the action.
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->parent(), &built.window);
        // The About row is the one whose text is compared with a fixed string instead of the text
        // in its table row.
        const QString text = entry.member == &ActionSet::actionAbout ? QString("About Decimora Vexo Lite")
                                                                     : QString::fromUtf8(entry.text);
        EXPECT_EQ(action->text(), text);
        // A row with an empty tool tip is skipped, because QAction then derives the tip from its
        // text and returns something that is not empty.
        if (*entry.toolTip) {
            EXPECT_EQ(action->toolTip(), QString::fromUtf8(entry.toolTip));
        }
        // The strings of a row are tested by their first character, so an empty string means the
        // row has none. Only the presence of a shortcut is compared here; the keys themselves are
        // checked for a few actions in a later test.
        EXPECT_EQ(action->shortcut().isEmpty(), !*entry.shortcut);
        EXPECT_EQ(action->isCheckable(), entry.checkable);
        // The two fields state the same fact twice and have to agree: a checkable row names an
        // initial state, any other row says NotCheckable.
        EXPECT_EQ(entry.checkable, entry.initial != ActionSet::Initial::NotCheckable);
        EXPECT_EQ(action->icon().isNull(), !*entry.icon);
        if (*entry.icon && std::strcmp(entry.icon, "://pic/Mouse.png") != 0) {
            // The mouse picture comes with the 3D view's pictures.
            EXPECT_TRUE(QFile::exists(QString::fromLatin1(entry.icon)));
            // An icon made from a file name can be non-null even when no picture can be loaded
            // from it, so a pixmap is really produced.
            EXPECT_FALSE(action->icon().pixmap(16, 16).isNull());
        }
    }
    // removeDuplicates returns how many strings it removed, so 0 means that no two rows share a
    // name.
    EXPECT_EQ(names.removeDuplicates(), 0);
    EXPECT_EQ(ActionSet::entryFor("actionSolid")->member, &ActionSet::actionSolid);
    // A name without a row gives a null pointer and not some default row.
    EXPECT_EQ(ActionSet::entryFor("actionNone"), nullptr);
}

// The compiler knows every slot of the table; what it cannot see is whether
// a slot takes what its action's signal gives, which connectActions checks
// before it connects a row.
TEST(ActionSet, EveryRowsSlotTakesWhatItsSignalGives) {
    for (const ActionSet::Entry& entry : ActionSet::actionTable()) {
        SCOPED_TRACE(entry.name);
        EXPECT_TRUE(entry.slotFits());
    }
    struct Case {
        bool checkable;
        // Takes the type of the table's own field, so one case can hold either kind of slot,
        // toggled or triggered.
        decltype(ActionSet::Entry::slot) slot;
        bool fits;
    };
    // Each slot is tried with both values of checkable: toggleShowSolid fits only a checkable row,
    // resetView and close only one that is not. The last two cases pair an empty slot with the
    // matching kind of row, and it must still be refused.
    const Case cases[] = {
        {true, &Decimora::toggleShowSolid, true}, {false, &Decimora::toggleShowSolid, false},
        {false, &Decimora::resetView, true},      {true, &Decimora::resetView, false},
        {false, &Decimora::close, true},          {true, &Decimora::close, false},
        {true, ActionSet::ToggledSlot{}, false},  {false, ActionSet::TriggeredSlot{}, false},
    };
    // A copy, so overwriting its fields leaves the shared table as it was for the other tests.
    ActionSet::Entry entry = *ActionSet::entryFor("actionSolid");
    for (const Case& c : cases) {
        entry.checkable = c.checkable;
        entry.slot = c.slot;
        // The pointer difference is the index of the case, 0 to 7, and names the failing one.
        EXPECT_EQ(entry.slotFits(), c.fits) << "case " << &c - cases;
    }
}

TEST(ActionSet, ShortcutsAreTheKeysTheyName) {
    Built built;
    const ActionSet& a = built.actions;
    EXPECT_EQ(a.actionOpen->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    EXPECT_EQ(a.actionBuild->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_B));
    EXPECT_EQ(a.actionWatertightnessTest->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_W));
    EXPECT_EQ(a.actionClearSelection->shortcut(), QKeySequence(Qt::Key_Escape));
    EXPECT_EQ(a.actionTexture->shortcut(), QKeySequence(Qt::Key_F9));
    EXPECT_EQ(a.actionUserGuide->shortcut(), QKeySequence(Qt::Key_F1));
}

TEST(ActionSet, MenusHoldTheirEntriesInOrder) {
    Built built;
    ActionSet& a = built.actions;
    // The order of the top-level menus is compared as well as their titles.
    EXPECT_EQ(entries(built.window.menuBar()->actions()),
              QStringList({"[&File]", "[&View]", "[&Selection]", "[Si&mplification]", "[&Tools]", "[&Window]",
                           "[&Help]"}));

    QStringList file = entries(a.fileMenu->actions());
    // Three entries at the head and two at the tail, from index 11, leave eight places, 3 to 10,
    // for the recent files.
    EXPECT_EQ(file.size(), 13);
    EXPECT_EQ(file.mid(0, 3), QStringList({"Open...", "Save...", "-"}));
    EXPECT_EQ(file.mid(11), QStringList({"-", "Exit"}));
    for (int i = 0; i < ActionSet::kRecentFileCount; ++i) {
        // Compared by pointer, since the recent-file actions have no fixed text to look for. They
        // already sit in the menu at this point but are hidden.
        EXPECT_EQ(a.fileMenu->actions()[3 + i], a.recentFileActions[i]);
        EXPECT_FALSE(a.recentFileActions[i]->isVisible());
    }
    // By text this separator would look like the one at index 2, so its identity is checked.
    EXPECT_EQ(a.fileMenu->actions()[11], a.recentFilesSeparator);

    // Submenus appear here by title only; the contents of three of them are compared right after
    // this list.
    EXPECT_EQ(entries(a.viewMenu->actions()), QStringList({"[Color Themes]",
                                                           "[Background Color]",
                                                           "-",
                                                           "[Boundaries]",
                                                           "-",
                                                           "Solid",
                                                           "Wireframe",
                                                           "Vertices",
                                                           "Texture",
                                                           "-",
                                                           "Flat Shading",
                                                           "Smooth Shading",
                                                           "-",
                                                           "Back Faces",
                                                           "Colored Back Faces",
                                                           "-",
                                                           "Alternate Material Colors",
                                                           "Bounding Box",
                                                           "Lighting",
                                                           "-",
                                                           "Locked Vertices",
                                                           "-",
                                                           "Show Mouse Help",
                                                           "-",
                                                           "Reset View"}));
    EXPECT_EQ(entries(a.colorThemesMenu->actions()),
              QStringList({"Light", "Dark", "Gun Metal", "Dark Navy", "Dark Wine", "Dark Jade"}));
    EXPECT_EQ(entries(a.backgroundColorMenu->actions()),
              QStringList({"White", "Light Grey", "Grey", "Dark Grey", "Black", "-", "Beige", "Cerulean", "-",
                           "Gun Metal", "Dark Navy", "Dark Wine", "Dark Jade", "-", "Custom"}));
    // "Texture" here is a boundary kind, while the View menu has an entry of the same text for the
    // texture display.
    EXPECT_EQ(entries(a.boundariesMenu->actions()),
              QStringList({"All Boundaries", "-", "Surface", "Texture", "Normal", "Smoothing Group",
                           "Material/Layer"}));
    EXPECT_EQ(entries(a.selectionMenu->actions()),
              QStringList({"Clear Selection", "-", "Isolate Selection", "Back from Isolation", "-",
                           "Show with Wireframe", "Show with Solid", "Show with Boxes"}));
    EXPECT_EQ(entries(a.simplificationMenu->actions()),
              QStringList({"Build", "-", "Lock Vertices", "Lock Boundaries", "-", "Prevent UV Foldovers",
                           "Prevent XY Foldovers", "-", "Update Normals", "Auto Update Normals"}));
    EXPECT_EQ(
        entries(a.toolsMenu->actions()),
        QStringList({"Join Vertices", "Join Normals", "Join Texture Coordinates", "-",
                     "Eliminate T-Junctions", "-", "Discard Normals", "Discard Texture Coordinates",
                     "Discard Smoothing Groups", "-", "Units", "Watertightness Test", "-", "&Preferences"}));
    EXPECT_EQ(entries(a.helpMenu->actions()),
              QStringList({"User Guide", "License Agreement", "Check for Updates...", "-",
                           "About Decimora Vexo Lite"}));
    // Fatal, so that the index in the next line is valid. The single entry is the action QToolBar
    // itself provides for showing and hiding the bar, which is why it is compared by pointer.
    ASSERT_EQ(a.windowMenu->actions().size(), 1);
    EXPECT_EQ(a.windowMenu->actions()[0], a.toolBar->toggleViewAction());
}

TEST(ActionSet, ToolbarHoldsItsEntriesAtTheTop) {
    Built built;
    ActionSet& a = built.actions;
    EXPECT_EQ(a.toolBar->windowTitle(), QString("Toolbar"));
    // Asks the window and not the toolbar, so this also shows that the bar was really added to it.
    EXPECT_EQ(built.window.toolBarArea(a.toolBar), Qt::TopToolBarArea);
    EXPECT_EQ(entries(a.toolBar->actions()), QStringList({"Open...",
                                                          "Save...",
                                                          "-",
                                                          "All Boundaries",
                                                          "Surface",
                                                          "Texture",
                                                          "Normal",
                                                          "Smoothing Group",
                                                          "Material/Layer",
                                                          "-",
                                                          "Solid",
                                                          "Wireframe",
                                                          "Vertices",
                                                          "Texture",
                                                          "-",
                                                          "Flat Shading",
                                                          "Smooth Shading",
                                                          "-",
                                                          "Back Faces",
                                                          "Colored Back Faces",
                                                          "-",
                                                          "Alternate Material Colors",
                                                          "-",
                                                          "Watertightness Test"}));
    // Two buttons read "Texture", at 5 and 13, and the list of texts cannot tell whether they were
    // swapped; the pointers can.
    EXPECT_EQ(a.toolBar->actions()[5], a.actionTextureBoundaries);
    EXPECT_EQ(a.toolBar->actions()[13], a.actionTexture);
    // QMainWindow::statusBar creates a bar when none is set, so a mere null check would prove
    // nothing; the pointer must be the bar the action set holds.
    EXPECT_EQ(built.window.statusBar(), a.statusBar);
}

TEST(ActionSet, ToolbarIconSizesScaleTheButtonIconSize) {
    struct Case {
        int metric;
        int sizes[3];
    };
    // The three indices stand for 1, 1.5 and 2 times the metric, with fractions dropped: a metric
    // of 15 gives 15, 22 (from 22.5) and 30.
    const Case cases[] = {{16, {16, 24, 32}}, {15, {15, 22, 30}}, {32, {32, 48, 64}}};
    for (const Case& c : cases) {
        // Declared before the window so that it outlives the toolbar using it; setStyle does not
        // take ownership.
        IconSizeStyle style(c.metric);
        Built built;
        built.actions.toolBar->setStyle(&style);
        // The bar starts at index 1 and the loop at 0, so every call is a real change of index and
        // none is skipped as already set.
        for (int index = 0; index < 3; ++index) {
            EXPECT_EQ(toolbarIconSize(built.actions.toolBar, index), c.sizes[index]);
            built.actions.setToolbarIconSize(index);
            EXPECT_EQ(built.actions.iconSizeIndex, index);
            EXPECT_EQ(built.actions.toolBar->iconSize(), QSize(c.sizes[index], c.sizes[index]));
        }
        // Puts the toolbar back on the application's style while the local one still exists.
        built.actions.toolBar->setStyle(nullptr);
    }
}

TEST(ActionSet, TheSameIconSizeIndexLeavesTheToolbarAlone) {
    Built built;
    EXPECT_EQ(built.actions.iconSizeIndex, 1);
    // A size that is set behind the action set's back serves as a marker: it survives a call with
    // the current index 1, which shows that nothing was applied, and disappears with index 0.
    built.actions.toolBar->setIconSize(QSize(7, 7));
    built.actions.setToolbarIconSize(1);
    EXPECT_EQ(built.actions.toolBar->iconSize(), QSize(7, 7));
    built.actions.setToolbarIconSize(0);
    EXPECT_NE(built.actions.toolBar->iconSize(), QSize(7, 7));
}
