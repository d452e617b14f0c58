// The main window's actions that the 3D view's widget uses: its context menu,
// the two overlay icons and the back-from-isolation click. The main window
// fills the record from its action set.
#pragma once

class QAction;
class QMenu;

struct ViewActions {
    QAction* actionSolid = nullptr;
    QAction* actionWireframe = nullptr;
    QAction* actionVertices = nullptr;
    QAction* actionBackFaces = nullptr;
    QAction* actionColoredBackFaces = nullptr;
    QAction* actionBoundingBox = nullptr;
    // The "Background Color" submenu.
    QMenu* backgroundColorMenu = nullptr;
    QAction* actionMouseHelp = nullptr;
    QAction* actionResetView = nullptr;
    QAction* actionLockVertices = nullptr;
    QAction* actionBackFromIsolation = nullptr;
};

// The pages of the preferences dialog, by index. The dialog (WOptions in
// panels/) derives from this record, so WOptions::EPage and WOptions::PageMouse
// name these; the 3D view's widget carries a page in its signal.
struct OptionsPages {
    enum EPage {
        PageImporters = 0,
        PageImporterObj = 1,
        PageExporters = 2,
        PageExporterObj = 3,
        PageExporterPly = 4,
        PageExporterStl = 5,
        PageJoining = 6,
        PageDisplay = 7,
        PageMouse = 8,
        PageUpdateCheck = 9,
    };
    static constexpr int kPageCount = 10;
};
