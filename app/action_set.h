// The main window's actions, menus, toolbar and status bar. Every action is
// described once in actionTable(): its texts, shortcut, icon, the slot of the
// main window it drives (a member pointer, which the compiler checks), and
// the state it has right after the window is built from a fresh settings
// store. The builders below read that table; the window's state rules
// (action_states.cpp) and the tests read it too.
#pragma once

#include <QString>
#include <cstdint>
#include <span>
#include <variant>

#include "panels/panel_actions.h"

class Decimora;
class QAction;
class QMainWindow;
class QMenu;
class QObject;
class QStatusBar;
class QToolBar;
class QWidget;

// The actions that the panels use are those of its PanelActions base.
struct ActionSet : PanelActions {
    // One pointer per action, in the order of the table.
    QAction* actionOpen = nullptr;
    QAction* actionSave = nullptr;
    QAction* actionExit = nullptr;

    QAction* actionThemeLight = nullptr;
    QAction* actionThemeDark = nullptr;
    QAction* actionThemeGunMetal = nullptr;
    QAction* actionThemeDarkNavy = nullptr;
    QAction* actionThemeDarkWine = nullptr;
    QAction* actionThemeDarkJade = nullptr;

    QAction* actionBgWhite = nullptr;
    QAction* actionBgLightGrey = nullptr;
    QAction* actionBgGrey = nullptr;
    QAction* actionBgDarkGrey = nullptr;
    QAction* actionBgBlack = nullptr;
    QAction* actionBgBeige = nullptr;
    QAction* actionBgCerulean = nullptr;
    QAction* actionBgGunMetal = nullptr;
    QAction* actionBgDarkNavy = nullptr;
    QAction* actionBgDarkWine = nullptr;
    QAction* actionBgDarkJade = nullptr;
    QAction* actionBgCustom = nullptr;

    QAction* actionAllBoundaries = nullptr;
    QAction* actionSurfaceBoundaries = nullptr;
    QAction* actionNormalBoundaries = nullptr;
    QAction* actionSmoothingGroupBoundaries = nullptr;
    QAction* actionTextureBoundaries = nullptr;
    QAction* actionMaterialBoundaries = nullptr;

    QAction* actionSolid = nullptr;
    QAction* actionWireframe = nullptr;
    QAction* actionVertices = nullptr;
    QAction* actionTexture = nullptr;
    QAction* actionFlatShading = nullptr;
    QAction* actionSmoothShading = nullptr;
    QAction* actionBackFaces = nullptr;
    QAction* actionColoredBackFaces = nullptr;
    QAction* actionAlternateMaterialColors = nullptr;
    QAction* actionBoundingBox = nullptr;
    QAction* actionLighting = nullptr;
    QAction* actionLockedVertices = nullptr;
    QAction* actionMouseHelp = nullptr;
    QAction* actionResetView = nullptr;

    QAction* actionBackFromIsolation = nullptr;
    QAction* actionSelectionWireframe = nullptr;
    QAction* actionSelectionSolid = nullptr;
    QAction* actionSelectionBoxes = nullptr;

    QAction* actionLockBoundaries = nullptr;
    QAction* actionPreventUVFoldovers = nullptr;
    QAction* actionPreventXYFoldovers = nullptr;

    QAction* actionJoinVertices = nullptr;
    QAction* actionJoinNormals = nullptr;
    QAction* actionJoinUVs = nullptr;
    QAction* actionEliminateTJunctions = nullptr;
    QAction* actionDiscardNormals = nullptr;
    QAction* actionDiscardUVs = nullptr;
    QAction* actionDiscardSmoothingGroups = nullptr;
    QAction* actionUnits = nullptr;
    QAction* actionWatertightnessTest = nullptr;
    QAction* actionPreferences = nullptr;

    QAction* actionUserGuide = nullptr;
    QAction* actionLicenseAgreement = nullptr;
    QAction* actionCheckForUpdates = nullptr;
    QAction* actionAbout = nullptr;

    static constexpr int kRecentFileCount = 8;
    QAction* recentFileActions[kRecentFileCount] = {};
    QAction* recentFilesSeparator = nullptr;

    QToolBar* toolBar = nullptr;
    QStatusBar* statusBar = nullptr;
    QMenu* fileMenu = nullptr;
    QMenu* viewMenu = nullptr;
    QMenu* colorThemesMenu = nullptr;
    QMenu* boundariesMenu = nullptr;
    QMenu* backgroundColorMenu = nullptr;
    QMenu* selectionMenu = nullptr;
    QMenu* simplificationMenu = nullptr;
    QMenu* toolsMenu = nullptr;
    QMenu* windowMenu = nullptr;
    QMenu* helpMenu = nullptr;

    // Toolbar icon size last applied: 0 small, 1 medium, 2 large.
    std::int8_t iconSizeIndex = 0;

    enum class Initial : std::uint8_t { NotCheckable, On, Off };
    // Why an action waits before it may be enabled: its command is not part
    // of the program yet, or it calls an engine operation that the engine
    // may not provide (MeshEngine::provides).
    enum class Needs : std::uint8_t { Nothing, Command, EngineOperation };

    // The slots an action drives: toggled(bool) of a checkable action, else
    // triggered(); Exit's is the window's own close().
    using ToggledSlot = void (Decimora::*)(bool);
    using TriggeredSlot = void (Decimora::*)();
    using ClosingSlot = bool (QWidget::*)();

    struct Entry {
        QAction* ActionSet::*member;
        const char* name;
        const char* text;
        const char* toolTip;   // "" for none
        const char* shortcut;  // "" for none
        const char* icon;      // "" for none
        bool checkable;        // connected by toggled(bool), else triggered()
        std::variant<ToggledSlot, TriggeredSlot, ClosingSlot> slot;  // on the main window
        Initial initial;                                             // check state right after construction
        bool enabled;                                                // enabled right after construction
        Needs needs;
        // For Needs::EngineOperation: the MeshEngine::Operation it calls.
        int operation = -1;

        // A slot is set and takes what the action's signal gives.
        bool slotFits() const;
    };
    static std::span<const Entry> actionTable();
    static const Entry* entryFor(const char* name);

    QAction* action(const Entry& entry) const { return this->*entry.member; }

    // Creates every action of the table as a child of owner, with its
    // icon, texts, shortcut and checkability.
    void createActions(QObject* owner);
    // Connects every action to its slot on the window; the names of the
    // actions whose slot does not fit (Entry::slotFits), left unconnected.
    QStringList connectActions(Decimora* receiver);
    // Sets the texts and tool tips of every action from the table.
    void retranslate();
    void createMenus(QMainWindow* window);
    void createToolBar(QMainWindow* window, int index);
    void createStatusBar(QMainWindow* window);
    // The eight recent-file actions, invisible, children of owner, and their
    // separator before Exit. The window connects them to openRecentFile().
    void createRecentFileActions(QObject* owner);

    // Applies a toolbar icon size; an index equal to the current one leaves
    // the toolbar untouched.
    void setToolbarIconSize(int index);
};

// Fixed texts of the window that more than one place uses.
QString productTitleText();
