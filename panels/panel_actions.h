// The main window's actions that the panels use: the Simplification dock's
// tool buttons and the Build action it enables again, and the scene tree's
// context menu. The window's action set is such a record.
#pragma once

class QAction;

struct PanelActions {
    QAction* actionBuild = nullptr;
    QAction* actionLockVertices = nullptr;
    QAction* actionUpdateNormals = nullptr;
    QAction* actionAutoUpdateNormals = nullptr;
    QAction* actionClearSelection = nullptr;
    QAction* actionIsolateSelection = nullptr;
};
