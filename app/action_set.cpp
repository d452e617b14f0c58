// The table of every action and the builders of the menus and the toolbar.
#include "app/action_set.h"

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>
#include <cstring>

#include "app/main_window.h"
#include "engine/mesh_engine.h"
#include "view/button_icon_size.h"

// Looks its wording up in "Decimora", the same translation context as the action texts. Where no
// translation is found, QCoreApplication::translate() hands back the source text, so the result is
// usable before a translator is installed. actionText() inserts it into the About label.
QString productTitleText() {
    return QCoreApplication::translate("Decimora", "Decimora Vexo Lite");
}

namespace {

using I = ActionSet::Initial;
using N = ActionSet::Needs;
// Check and Plain name the two values of the checkable column. The column must agree with the
// row's slot: Check goes with a slot that takes a bool, Plain with one that takes no argument.
// slotFits() turns down a row that mixes them, and its action stays unconnected.
constexpr bool Check = true;
// Entry::operation is a plain int, -1 where a row names no operation, so the enum value is cast on
// the way into the table. Decimora::isAvailable() casts it back before it asks the engine.
constexpr int Op(MeshEngine::Operation op) {
    return int(op);
}
constexpr bool Plain = false;

// Fills the first two columns from one identifier: ACTION(actionOpen) gives &ActionSet::actionOpen
// and "actionOpen". The pointer and the name therefore cannot drift apart when a member is
// renamed. It also works for members inherited from PanelActions, because a pointer to a base
// member converts to one of the derived struct.
#define ACTION(member) &ActionSet::member, #member

// Columns: action, text, tool tip, shortcut, icon, checkable, slot, check
// state and enabled state after construction, what it waits for.
const ActionSet::Entry kActions[] = {
    // File
    {ACTION(actionOpen), "Open...", "", "CTRL+O", "://pic/Open.png", Plain, &Decimora::open, I::NotCheckable,
     true, N::Nothing},
    {ACTION(actionSave), "Save...", "", "CTRL+S", "://pic/Save.png", Plain, &Decimora::save, I::NotCheckable,
     false, N::Nothing},
    {ACTION(actionExit), "Exit", "", "CTRL+Q", "://pic/exit.png", Plain, &Decimora::close, I::NotCheckable,
     true, N::Nothing},

    // View > Color Themes
    {ACTION(actionThemeLight), "Light", "", "", "", Check, &Decimora::setColorThemeLight, I::Off, true,
     N::Nothing},
    {ACTION(actionThemeDark), "Dark", "", "", "", Check, &Decimora::setColorThemeDark, I::On, true,
     N::Nothing},
    {ACTION(actionThemeGunMetal), "Gun Metal", "", "", "", Check, &Decimora::setColorThemeGunMetal, I::Off,
     true, N::Nothing},
    {ACTION(actionThemeDarkNavy), "Dark Navy", "", "", "", Check, &Decimora::setColorThemeDarkNavy, I::Off,
     true, N::Nothing},
    {ACTION(actionThemeDarkWine), "Dark Wine", "", "", "", Check, &Decimora::setColorThemeDarkRed, I::Off,
     true, N::Nothing},
    {ACTION(actionThemeDarkJade), "Dark Jade", "", "", "", Check, &Decimora::setColorThemeDarkGreen, I::Off,
     true, N::Nothing},

    // View > Background Color
    {ACTION(actionBgWhite), "White", "", "", "://pic/ColorWhite.png", Plain, &Decimora::onBGColorWhite,
     I::NotCheckable, true, N::Nothing},
    {ACTION(actionBgLightGrey), "Light Grey", "", "", "://pic/ColorLightGrey.png", Plain,
     &Decimora::onBGColorLightGrey, I::NotCheckable, true, N::Nothing},
    {ACTION(actionBgGrey), "Grey", "", "", "://pic/ColorGrey.png", Plain, &Decimora::onBGColorGrey,
     I::NotCheckable, true, N::Nothing},
    {ACTION(actionBgDarkGrey), "Dark Grey", "", "", "://pic/ColorDarkGrey.png", Plain,
     &Decimora::onBGColorDarkGrey, I::NotCheckable, true, N::Nothing},
    {ACTION(actionBgBlack), "Black", "", "", "://pic/ColorBlack.png", Plain, &Decimora::onBGColorBlack,
     I::NotCheckable, true, N::Nothing},
    {ACTION(actionBgBeige), "Beige", "", "", "://pic/ColorBeige.png", Plain, &Decimora::onBGColorBeige,
     I::NotCheckable, true, N::Nothing},
    {ACTION(actionBgCerulean), "Cerulean", "", "", "://pic/ColorCerulean.png", Plain,
     &Decimora::onBGColorCerulean, I::NotCheckable, true, N::Nothing},
    {ACTION(actionBgGunMetal), "Gun Metal", "", "", "://pic/ColorGunMetal.png", Plain,
     &Decimora::onBGColorGunMetal, I::NotCheckable, true, N::Nothing},
    {ACTION(actionBgDarkNavy), "Dark Navy", "", "", "://pic/ColorDarkNavy.png", Plain,
     &Decimora::onBGColorDarkNavy, I::NotCheckable, true, N::Nothing},
    {ACTION(actionBgDarkWine), "Dark Wine", "", "", "://pic/ColorDarkWine.png", Plain,
     &Decimora::onBGColorDarkWine, I::NotCheckable, true, N::Nothing},
    {ACTION(actionBgDarkJade), "Dark Jade", "", "", "://pic/ColorDarkJade.png", Plain,
     &Decimora::onBGColorDarkJade, I::NotCheckable, true, N::Nothing},
    {ACTION(actionBgCustom), "Custom", "", "", "://pic/ColorCustom.png", Plain, &Decimora::onBGColorCustom,
     I::NotCheckable, true, N::Nothing},

    // View > Boundaries
    {ACTION(actionAllBoundaries), "All Boundaries", "Show Boundaries", "", "://pic/BoundaryAll.png", Check,
     &Decimora::toggleShowAllBoundaries, I::On, true, N::Nothing},
    {ACTION(actionSurfaceBoundaries), "Surface", "Show Surface Boundaries", "", "://pic/BoundarySurface.png",
     Check, &Decimora::toggleShowSurfaceBoundaries, I::On, true, N::Nothing},
    {ACTION(actionNormalBoundaries), "Normal", "Show Normal Boundaries", "", "://pic/BoundaryNormal.png",
     Check, &Decimora::toggleShowNormalBoundaries, I::On, true, N::Nothing},
    {ACTION(actionSmoothingGroupBoundaries), "Smoothing Group", "Show Smoothing Group Boundaries", "",
     "://pic/BoundarySmoothingGroup.png", Check, &Decimora::toggleShowSmoothingGroupBoundaries, I::On, true,
     N::Nothing},
    {ACTION(actionTextureBoundaries), "Texture", "Show Texture Boundaries", "", "://pic/BoundaryUV.png",
     Check, &Decimora::toggleShowTextureBoundaries, I::On, true, N::Nothing},
    {ACTION(actionMaterialBoundaries), "Material/Layer", "Show Material/Layer Boundaries", "",
     "://pic/BoundaryMaterial.png", Check, &Decimora::toggleShowMaterialBoundaries, I::On, true, N::Nothing},

    // View modes
    {ACTION(actionSolid), "Solid", "Show Solid", "F10", "://pic/Solid.png", Check, &Decimora::toggleShowSolid,
     I::On, true, N::Nothing},
    {ACTION(actionWireframe), "Wireframe", "Show Wireframe", "F11", "://pic/Wireframe.png", Check,
     &Decimora::toggleShowWireframe, I::Off, true, N::Nothing},
    {ACTION(actionVertices), "Vertices", "Show Vertices", "F12", "://pic/Vertices.png", Check,
     &Decimora::toggleShowVertices, I::Off, true, N::Nothing},
    {ACTION(actionTexture), "Texture", "Show Texture and Sharp Edges\n(Edges before simplification only)",
     "F9", "://pic/Texture.png", Check, &Decimora::toggleShowTexture, I::Off, true, N::Nothing},
    {ACTION(actionFlatShading), "Flat Shading", "Flat Shading", "", "://pic/Flat.png", Check,
     &Decimora::toggleFlatShading, I::Off, true, N::Nothing},
    {ACTION(actionSmoothShading), "Smooth Shading", "Smooth Shading", "", "://pic/Smooth.png", Check,
     &Decimora::toggleSmoothShading, I::On, true, N::Nothing},
    {ACTION(actionBackFaces), "Back Faces", "Show Back Faces", "", "://pic/BackFaces.png", Check,
     &Decimora::toggleShowBackFaces, I::On, true, N::Nothing},
    {ACTION(actionColoredBackFaces), "Colored Back Faces", "Show Colored Back Faces", "",
     "://pic/BackFacesColored.png", Check, &Decimora::toggleShowColoredBackFaces, I::On, true, N::Nothing},
    {ACTION(actionAlternateMaterialColors), "Alternate Material Colors",
     "Show with Alternate Material Colors", "", "://pic/AlternateMaterialColors.png", Check,
     &Decimora::toggleShowAlternateMaterialColors, I::Off, true, N::Nothing},
    {ACTION(actionBoundingBox), "Bounding Box", "Show Bounding Box", "", "://pic/BB.png", Check,
     &Decimora::toggleShowBoundingBox, I::Off, true, N::Nothing},
    {ACTION(actionLighting), "Lighting", "Enable Lighting", "", "://pic/Lighting.png", Check,
     &Decimora::toggleShowLighting, I::On, true, N::Nothing},
    {ACTION(actionLockedVertices), "Locked Vertices", "Show Locked Vertices", "", "://pic/FixVertices.png",
     Check, &Decimora::toggleShowFixedVertices, I::On, true, N::Nothing},
    {ACTION(actionMouseHelp), "Show Mouse Help", "", "", "://pic/Mouse.png", Check,
     &Decimora::toggleDrawMouseHelpBox, I::On, true, N::Nothing},
    {ACTION(actionResetView), "Reset View", "", "", "", Plain, &Decimora::resetView, I::NotCheckable, true,
     N::Nothing},

    // Selection
    {ACTION(actionClearSelection), "Clear Selection", "", "ESC", "", Plain, &Decimora::clearSelection,
     I::NotCheckable, true, N::Nothing},
    {ACTION(actionIsolateSelection), "Isolate Selection", "", "", "", Plain, &Decimora::selectionIsolate,
     I::NotCheckable, false, N::Nothing},
    {ACTION(actionBackFromIsolation), "Back from Isolation", "", "", "://pic/BackFromIso.png", Plain,
     &Decimora::selectionBackFromIsolation, I::NotCheckable, false, N::Nothing},
    {ACTION(actionSelectionWireframe), "Show with Wireframe", "Show Selection with Wireframe", "", "", Check,
     &Decimora::toggleShowSelectionWithEdges, I::On, true, N::Nothing},
    {ACTION(actionSelectionSolid), "Show with Solid", "Show Selection with Solid", "", "", Check,
     &Decimora::toggleShowSelectionWithSolid, I::On, true, N::Nothing},
    {ACTION(actionSelectionBoxes), "Show with Boxes", "Show Selection with Boxes", "", "", Check,
     &Decimora::toggleShowSelectionWithBoxes, I::Off, true, N::Nothing},

    // Simplification
    {ACTION(actionBuild), "Build", "Build/Update Simplification Hierarchy", "CTRL+B", "://pic/Simplify.png",
     Plain, &Decimora::simplify, I::NotCheckable, true, N::Nothing},
    {ACTION(actionLockVertices), "Lock Vertices", "Select Vertices to Lock", "", "://pic/FixVertices.png",
     Check, &Decimora::toggleFixVertices, I::Off, false, N::Nothing},
    {ACTION(actionLockBoundaries), "Lock Boundaries", "Lock Surface Boundaries", "",
     "://pic/FixBoundaries.png", Check, &Decimora::toggleFixBoundaries, I::Off, true, N::Nothing},
    {ACTION(actionPreventUVFoldovers), "Prevent UV Foldovers", "Prevent UV (texture coordinates) Foldovers",
     "", "", Check, &Decimora::togglePreventUVFoldovers, I::On, true, N::Nothing},
    {ACTION(actionPreventXYFoldovers), "Prevent XY Foldovers", "Prevent XY (vertical projection) Foldovers",
     "", "", Check, &Decimora::togglePreventXYFoldovers, I::Off, true, N::Nothing},
    {ACTION(actionUpdateNormals), "Update Normals", "Update Smooth Normals", "", "://pic/UpdateNormals.png",
     Plain, &Decimora::computeNormals, I::NotCheckable, false, N::Nothing},
    {ACTION(actionAutoUpdateNormals), "Auto Update Normals", "Auto Update Smooth Normals", "",
     "://pic/AutoNormals.png", Check, &Decimora::toggleAutoUpdateNormals, I::Off, false, N::Nothing},

    // Tools
    {ACTION(actionJoinVertices), "Join Vertices", "", "", "", Plain, &Decimora::joinVertices, I::NotCheckable,
     true, N::EngineOperation, Op(MeshEngine::Operation::JoinVertices)},
    {ACTION(actionJoinNormals), "Join Normals", "", "", "", Plain, &Decimora::joinNormals, I::NotCheckable,
     true, N::EngineOperation, Op(MeshEngine::Operation::JoinNormals)},
    {ACTION(actionJoinUVs), "Join Texture Coordinates", "", "", "", Plain, &Decimora::joinUVs,
     I::NotCheckable, true, N::EngineOperation, Op(MeshEngine::Operation::JoinUVs)},
    {ACTION(actionEliminateTJunctions), "Eliminate T-Junctions", "", "", "", Plain,
     &Decimora::eliminateTJunctions, I::NotCheckable, true, N::EngineOperation,
     Op(MeshEngine::Operation::EliminateTJunctions)},
    {ACTION(actionDiscardNormals), "Discard Normals", "", "", "", Plain, &Decimora::discardNormals,
     I::NotCheckable, true, N::Nothing},
    {ACTION(actionDiscardUVs), "Discard Texture Coordinates", "", "", "", Plain, &Decimora::discardUVs,
     I::NotCheckable, true, N::Nothing},
    {ACTION(actionDiscardSmoothingGroups), "Discard Smoothing Groups", "", "", "", Plain,
     &Decimora::discardSmoothingGroups, I::NotCheckable, true, N::Nothing},
    {ACTION(actionUnits), "Units", "", "CTRL+U", "", Plain, &Decimora::selectUnits, I::NotCheckable, true,
     N::Nothing},
    {ACTION(actionWatertightnessTest), "Watertightness Test", "", "CTRL+W", "://pic/Water.png", Plain,
     &Decimora::testWatertightness, I::NotCheckable, false, N::EngineOperation,
     Op(MeshEngine::Operation::TestWatertightness)},
    {ACTION(actionPreferences), "&Preferences", "", "", "", Plain, qOverload<>(&Decimora::options),
     I::NotCheckable, true, N::Nothing},

    // Help
    {ACTION(actionUserGuide), "User Guide", "", "F1", "", Plain, &Decimora::openUserGuide, I::NotCheckable,
     true, N::Nothing},
    {ACTION(actionLicenseAgreement), "License Agreement", "", "", "", Plain, &Decimora::openEULA,
     I::NotCheckable, true, N::Nothing},
    {ACTION(actionCheckForUpdates), "Check for Updates...", "", "", "", Plain, &Decimora::checkForUpdates,
     I::NotCheckable, true, N::Nothing},
    {ACTION(actionAbout), "About %1", "", "", "", Plain, &Decimora::about, I::NotCheckable, true, N::Nothing},
};

#undef ACTION

// The context string is part of the lookup key: a translation filed under another context is not
// found, and the English text comes back instead.
QString translated(const char* text) {
    return QCoreApplication::translate("Decimora", text);
}

// Builds the label that retranslate() sets. Without a translation the About row goes from "About
// %1" to "About Decimora Vexo Lite"; the other rows pass through with only their translation.
QString actionText(const ActionSet::Entry& entry) {
    QString text = translated(entry.text);
    // The row is recognized by its member pointer, which does not depend on the language or the
    // wording. arg() is kept to this row because Qt warns when a string has no place marker to
    // fill. A translation of this label has to keep the %1.
    if (entry.member == &ActionSet::actionAbout)
        text = text.arg(productTitleText());
    return text;
}

// "ESC" is how the table writes the Escape key; a Qt that does not read it
// still gets the key.
QKeySequence shortcutOf(const char* text) {
    // Key names in the table are plain ASCII, so Latin-1 decoding loses nothing.
    QKeySequence sequence(QString::fromLatin1(text));
    // Both conditions are needed: a sequence that Qt did read is left alone, and the fallback
    // applies to this one spelling, compared with case. A row that wrote "Esc" would not reach it.
    if (sequence.isEmpty() && std::strcmp(text, "ESC") == 0)
        sequence = QKeySequence(Qt::Key_Escape);
    return sequence;
}

}  // namespace

// The span points at the constant table, which has static storage, so a caller may keep the span
// or the address of an entry for the life of the program.
std::span<const ActionSet::Entry> ActionSet::actionTable() {
    return kActions;
}

// Linear search by exact, case-sensitive name; name must not be null, since it goes straight to
// strcmp(). The result is null for a name outside the table, which includes the empty object name
// of an action that was never given one, such as the recent-file actions as they are created
// below. Callers have to test for it.
const ActionSet::Entry* ActionSet::entryFor(const char* name) {
    for (const Entry& entry : kActions)
        if (std::strcmp(entry.name, name) == 0)
            return &entry;
    return nullptr;
}

// Has to run before the other builders and connectActions(), which use the pointers it stores. The
// table's check state and enabled state are not applied here: a new QAction starts unchecked and
// enabled, and the code that sets up the window has to bring it to the state in the table.
void ActionSet::createActions(QObject* owner) {
    for (const Entry& entry : kActions) {
        auto* action = new QAction(owner);
        // The object name is the way back from a QAction to its row: the state rules pass it to
        // entryFor(). Changing it later would cut the action off from its Needs and its initial
        // enabled state.
        action->setObjectName(QString::fromLatin1(entry.name));
        // Only the first character is looked at, so "" means no icon. The string columns must
        // therefore never hold a null pointer.
        if (*entry.icon)
            action->setIcon(QIcon(QString::fromLatin1(entry.icon)));
        if (*entry.shortcut)
            action->setShortcut(shortcutOf(entry.shortcut));
        // A QAction ignores setChecked() and does not emit toggled() until it is checkable, so
        // this has to come before any check state is set.
        action->setCheckable(entry.checkable);
        // Writes the ActionSet field that the row names; for the first row this is the same as
        // actionOpen = action.
        this->*entry.member = action;
    }
    // Comes after the loop because it reads every pointer the loop stores. Texts are set in that
    // one place, so the first display and a later change of language give the same labels.
    retranslate();
}

// Accepts two pairings: a checkable action with a slot that takes a bool, and a plain action with
// one of the two kinds without arguments. Build is Plain with a void() slot, so the first test
// fails and the second return gives true; the same slot in a Check row would give false.
bool ActionSet::Entry::slotFits() const {
    if (const ToggledSlot* toggled = std::get_if<ToggledSlot>(&slot))
        return checkable && *toggled;
    // The two remaining slot kinds are different member pointer types, so visit() makes the null
    // test for whichever one the variant holds.
    return !checkable && std::visit([](auto member) { return member != nullptr; }, slot);
}

// Needs the actions of createActions(). Call it once for a receiver: a second call would add a
// second set of connections, and each slot would run twice for one signal. An empty result means
// that every row was connected.
QStringList ActionSet::connectActions(Decimora* receiver) {
    QStringList missing;
    for (const Entry& entry : kActions) {
        QAction* action = this->*entry.member;
        // The misfit test comes first, so the branches below can rely on a slot that is set.
        // toggled() also fires when code changes the check state, while triggered() answers
        // activation and not setChecked(); that is why checkable rows react to setChecked(). In
        // the last branch only ClosingSlot is left in the variant, so std::get cannot throw.
        if (!entry.slotFits())
            missing << QString::fromLatin1(entry.name);
        else if (const ToggledSlot* toggled = std::get_if<ToggledSlot>(&entry.slot))
            QObject::connect(action, &QAction::toggled, receiver, *toggled);
        else if (const TriggeredSlot* triggered = std::get_if<TriggeredSlot>(&entry.slot))
            QObject::connect(action, &QAction::triggered, receiver, *triggered);
        else
            QObject::connect(action, &QAction::triggered, receiver, std::get<ClosingSlot>(entry.slot));
    }
    return missing;
}

// Can be called again after the translator changes, since it overwrites texts and touches neither
// connections nor check states. The actions must exist already.
void ActionSet::retranslate() {
    for (const Entry& entry : kActions) {
        QAction* action = this->*entry.member;
        action->setText(actionText(entry));
        // An action without a tool tip of its own shows one that Qt derives from its text, so rows
        // with "" follow the new label by themselves.
        if (*entry.toolTip)
            action->setToolTip(translated(entry.toolTip));
    }
}

// Runs after createActions(), and before createToolBar() and createRecentFileActions(), which add
// to windowMenu and fileMenu. The layout is spelled out here and does not follow the table: a new
// row there appears in no menu until it is added here, and moving a row moves nothing on screen.
void ActionSet::createMenus(QMainWindow* window) {
    QMenuBar* bar = window->menuBar();
    // A null parent makes a top-level menu on the menu bar, any other parent a submenu. Either way
    // the new QMenu belongs to the object it was added to, so the stored pointers own nothing.
    auto menu = [&](QMenu* parent, const char* title) {
        return parent ? parent->addMenu(translated(title)) : bar->addMenu(translated(title));
    };

    fileMenu = menu(nullptr, "&File");
    fileMenu->addAction(actionOpen);
    fileMenu->addAction(actionSave);
    fileMenu->addSeparator();
    // Exit is also the anchor for the recent files: createRecentFileActions() inserts its
    // separator in front of it.
    fileMenu->addAction(actionExit);

    viewMenu = menu(nullptr, "&View");
    colorThemesMenu = menu(viewMenu, "Color Themes");
    colorThemesMenu->addActions({actionThemeLight, actionThemeDark, actionThemeGunMetal, actionThemeDarkNavy,
                                 actionThemeDarkWine, actionThemeDarkJade});
    backgroundColorMenu = menu(viewMenu, "Background Color");
    backgroundColorMenu->addActions(
        {actionBgWhite, actionBgLightGrey, actionBgGrey, actionBgDarkGrey, actionBgBlack});
    backgroundColorMenu->addSeparator();
    backgroundColorMenu->addActions({actionBgBeige, actionBgCerulean});
    backgroundColorMenu->addSeparator();
    backgroundColorMenu->addActions({actionBgGunMetal, actionBgDarkNavy, actionBgDarkWine, actionBgDarkJade});
    backgroundColorMenu->addSeparator();
    backgroundColorMenu->addAction(actionBgCustom);
    viewMenu->addSeparator();
    // The order here differs from the table, with Texture ahead of Normal, and matches the
    // toolbar. Change both lists together to keep them alike.
    boundariesMenu = menu(viewMenu, "Boundaries");
    boundariesMenu->addAction(actionAllBoundaries);
    boundariesMenu->addSeparator();
    boundariesMenu->addActions({actionSurfaceBoundaries, actionTextureBoundaries, actionNormalBoundaries,
                                actionSmoothingGroupBoundaries, actionMaterialBoundaries});
    viewMenu->addSeparator();
    viewMenu->addActions({actionSolid, actionWireframe, actionVertices, actionTexture});
    viewMenu->addSeparator();
    viewMenu->addActions({actionFlatShading, actionSmoothShading});
    viewMenu->addSeparator();
    viewMenu->addActions({actionBackFaces, actionColoredBackFaces});
    viewMenu->addSeparator();
    viewMenu->addActions({actionAlternateMaterialColors, actionBoundingBox, actionLighting});
    viewMenu->addSeparator();
    viewMenu->addAction(actionLockedVertices);
    viewMenu->addSeparator();
    viewMenu->addAction(actionMouseHelp);
    viewMenu->addSeparator();
    viewMenu->addAction(actionResetView);

    selectionMenu = menu(nullptr, "&Selection");
    selectionMenu->addAction(actionClearSelection);
    selectionMenu->addSeparator();
    selectionMenu->addActions({actionIsolateSelection, actionBackFromIsolation});
    selectionMenu->addSeparator();
    selectionMenu->addActions({actionSelectionWireframe, actionSelectionSolid, actionSelectionBoxes});

    // The mnemonic is on the m because "&Selection" already takes S; two menus with the same
    // letter would compete for one Alt shortcut.
    simplificationMenu = menu(nullptr, "Si&mplification");
    simplificationMenu->addAction(actionBuild);
    simplificationMenu->addSeparator();
    simplificationMenu->addActions({actionLockVertices, actionLockBoundaries});
    simplificationMenu->addSeparator();
    simplificationMenu->addActions({actionPreventUVFoldovers, actionPreventXYFoldovers});
    simplificationMenu->addSeparator();
    simplificationMenu->addActions({actionUpdateNormals, actionAutoUpdateNormals});

    toolsMenu = menu(nullptr, "&Tools");
    toolsMenu->addActions({actionJoinVertices, actionJoinNormals, actionJoinUVs});
    toolsMenu->addSeparator();
    toolsMenu->addAction(actionEliminateTJunctions);
    toolsMenu->addSeparator();
    toolsMenu->addActions({actionDiscardNormals, actionDiscardUVs, actionDiscardSmoothingGroups});
    toolsMenu->addSeparator();
    toolsMenu->addActions({actionUnits, actionWatertightnessTest});
    toolsMenu->addSeparator();
    toolsMenu->addAction(actionPreferences);

    // Stays empty here; createToolBar() puts the toolbar's show/hide entry into it.
    windowMenu = menu(nullptr, "&Window");

    helpMenu = menu(nullptr, "&Help");
    helpMenu->addActions({actionUserGuide, actionLicenseAgreement, actionCheckForUpdates});
    helpMenu->addSeparator();
    helpMenu->addAction(actionAbout);
}

// Needs the actions and windowMenu, so it comes after createActions() and createMenus(). index is
// the icon size index described at iconSizeIndex.
void ActionSet::createToolBar(QMainWindow* window, int index) {
    toolBar = new QToolBar(window);
    // Remembered so that setToolbarIconSize() can recognize a request for the size already in use.
    iconSizeIndex = static_cast<std::int8_t>(index);
    // The toolbar is passed along with the index, so it has to be created before its icon size can
    // be worked out.
    const int size = toolbarIconSize(toolBar, index);
    toolBar->setIconSize(QSize(size, size));
    window->addToolBar(Qt::TopToolBarArea, toolBar);
    // Qt uses the window title as the text of toggleViewAction(), so this is also the label that
    // appears in the Window menu.
    toolBar->setWindowTitle(translated("Toolbar"));
    // These are the same QAction objects as in the menus, not copies. Enabling, checking or
    // relabelling one shows in both places without further code.
    toolBar->addActions({actionOpen, actionSave});
    toolBar->addSeparator();
    toolBar->addActions({actionAllBoundaries, actionSurfaceBoundaries, actionTextureBoundaries,
                         actionNormalBoundaries, actionSmoothingGroupBoundaries, actionMaterialBoundaries});
    toolBar->addSeparator();
    toolBar->addActions({actionSolid, actionWireframe, actionVertices, actionTexture});
    toolBar->addSeparator();
    toolBar->addActions({actionFlatShading, actionSmoothShading});
    toolBar->addSeparator();
    toolBar->addActions({actionBackFaces, actionColoredBackFaces});
    toolBar->addSeparator();
    toolBar->addAction(actionAlternateMaterialColors);
    toolBar->addSeparator();
    toolBar->addAction(actionWatertightnessTest);
    // The toolbar owns this checkable action and keeps its check mark in step with its own
    // visibility, so no slot of the window is needed.
    windowMenu->addAction(toolBar->toggleViewAction());
}

// Relies on createToolBar() having set both toolBar and iconSizeIndex. After a start with index 1,
// a call with 1 returns at once, while a call with 2 stores 2 and resizes the icons.
void ActionSet::setToolbarIconSize(int index) {
    if (index == iconSizeIndex)
        return;
    iconSizeIndex = static_cast<std::int8_t>(index);
    const int size = toolbarIconSize(toolBar, index);
    toolBar->setIconSize(QSize(size, size));
    toolBar->update();
}

// The main window takes ownership of the bar and disposes of it; the member is only a shortcut to
// it.
void ActionSet::createStatusBar(QMainWindow* window) {
    statusBar = new QStatusBar(window);
    window->setStatusBar(statusBar);
}

// Needs fileMenu with Exit already in it. Afterwards the menu reads Open, Save, separator, eight
// hidden entries, separator, Exit.
void ActionSet::createRecentFileActions(QObject* owner) {
    // The separator is a child of the menu, whereas the file actions belong to owner.
    recentFilesSeparator = new QAction(fileMenu);
    recentFilesSeparator->setSeparator(true);
    fileMenu->insertAction(actionExit, recentFilesSeparator);
    // The loop variable is a reference to the array slot, so the assignment stores the new action
    // in recentFileActions.
    for (QAction*& action : recentFileActions) {
        action = new QAction(owner);
        // While all eight are hidden, the separators on both sides of them are neighbours, and
        // QMenu by default collapses neighbouring separators into one line.
        action->setVisible(false);
        // Each action goes directly before the same separator and so after the ones inserted
        // earlier: recentFileActions[0] ends up on top and [7] at the bottom.
        fileMenu->insertAction(recentFilesSeparator, action);
    }
}
