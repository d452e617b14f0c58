// The program's one window, `Decimora`: the 3D view in the centre, the
// Simplification, Workspace, Properties and Log docks, menus, toolbar and
// status bar. It owns the Document and everything the program works on.
//
// The window's code is spread by role: construction and settings
// (main_window.cpp), the enable rules of its actions (action_states.cpp),
// the view commands (view_commands.cpp), loading and saving
// (main_window_files.cpp) and the model commands (main_window_commands.cpp).
#pragma once

#include <QMainWindow>
#include <QPalette>
#include <QString>
#include <cstdint>
#include <memory>

#include "app/action_set.h"
#include "app/application.h"

class Document;
class DocumentAccess;
class GLWidget;
class Job;
class LogSink;
class MeshEngine;
class MessageLog;
class QDockWidget;
class QStyle;
class WAttribs;
class WLogShell;
class Updater;
class WSimplifierHistory;
class Workspace;

class Decimora : public QMainWindow, public ModelOpener {
    Q_OBJECT
public:
    explicit Decimora(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~Decimora() override;

    // Opens a model file; true when a model was loaded. The previous model
    // is closed in any case.
    bool loadModel(const QString& path) override;

    // Writes the messages of an import (or export) log to the log.
    void reportImportMessages(MessageLog& messages, LogSink& sink, bool importLog);
    // Saves the model to path, the format chosen by its extension; the
    // export's result.
    bool saveModel(const QString& path);

    // Offers to leave the costly view modes when the model has at least
    // megaTriToLiteViz million faces; true when the question was shown.
    bool switchToLiteViz();
    // Asks before a build when most edges are attribute boundaries; true
    // when the user declined.
    bool confirmBoundariesBeforeSimplify();
    // Replaces the engine by one of the precision the options name, closing
    // the model; nothing when the precision is already in use.
    void applyPrecisionOption();

    void setCurrentFile(const QString& path);
    void updateRecentFileActions();
    void applyDisplayOptions();
    void setToolbarIconSize(int index);
    static int toolbarIconSize(const QWidget* widget, int index);

    // The state rules of the actions.
    void resetActionsAfterLoad();
    void leaveHierarchyMode();
    void enterHierarchyMode();
    // Enables or disables an action, keeping disabled those that wait for a
    // command or an engine operation the program does not have.
    void enableAction(QAction* action, bool on);
    bool isAvailable(const QAction* action) const;
    // Whether the state rules enable the action, available or not.
    bool ruleEnables(const QAction* action) const;

    // Read by the tests and the panels.
    ActionSet& actionSet() { return actions; }
    Document* documentObject() const { return document; }
    DocumentAccess* access() const { return documentAccess; }
    GLWidget* view() const { return glWidget; }
    WLogShell* logShell() const { return logPane; }
    Updater* updateCheck() const { return updater; }
    Workspace* workspaceTree() const { return workspace; }
    WSimplifierHistory* simplificationPanel() const { return lodPanel; }
    QDockWidget* dock(const QString& title) const;
    const QString& fileName() const { return currentFile; }
    std::uint8_t theme() const { return colorTheme; }

public slots:
    void restoreWindowGeometry();
    void loadSettings();
    void setColorTheme();
    void saveSettings();

    // File and help (loading is here; the rest comes with its commands).
    void open();
    void openRecentFile();
    void save();
    void openUserGuide();
    void openEULA();
    void about();
    void checkForUpdates();
    void updaterCheckFinished();

    // View toggles that store a display switch and repaint.
    void toggleShowAllBoundaries(bool on);
    void toggleShowSurfaceBoundaries(bool on);
    void toggleShowNormalBoundaries(bool on);
    void toggleShowSmoothingGroupBoundaries(bool on);
    void toggleShowTextureBoundaries(bool on);
    void toggleShowMaterialBoundaries(bool on);
    void toggleShowAlternateMaterialColors(bool on);
    void toggleShowFixedVertices(bool on);
    void toggleShowBoundingBox(bool on);
    void toggleDrawMouseHelpBox(bool on);
    void toggleShowBackFaces(bool on);
    void toggleShowColoredBackFaces(bool on);
    void toggleShowLighting(bool on);
    void toggleShowSelectionWithEdges(bool on);
    void toggleShowSelectionWithSolid(bool on);
    void toggleShowSelectionWithBoxes(bool on);

    // View modes, selection, themes and backgrounds.
    void toggleShowSolid(bool on);
    void toggleShowWireframe(bool on);
    void toggleShowVertices(bool on);
    void toggleShowTexture(bool on);
    void toggleFlatShading(bool on);
    void toggleSmoothShading(bool on);
    void resetView();
    void clearSelection();
    void selectionIsolate();
    void selectionBackFromIsolation();
    void setColorThemeLight(bool on);
    void setColorThemeDark(bool on);
    void setColorThemeDarkNavy(bool on);
    void setColorThemeDarkRed(bool on);
    void setColorThemeDarkGreen(bool on);
    void setColorThemeGunMetal(bool on);
    void onBGColorWhite();
    void onBGColorLightGrey();
    void onBGColorGrey();
    void onBGColorDarkGrey();
    void onBGColorBlack();
    void onBGColorBeige();
    void onBGColorCerulean();
    void onBGColorGunMetal();
    void onBGColorDarkNavy();
    void onBGColorDarkWine();
    void onBGColorDarkJade();
    void onBGColorCustom();
    void onSlowRendering(float seconds);

    // Model commands.
    void simplify();
    void toggleFixVertices(bool on);
    void toggleFixBoundaries(bool on);
    void togglePreventUVFoldovers(bool on);
    void togglePreventXYFoldovers(bool on);
    void computeNormals();
    void toggleAutoUpdateNormals(bool on);
    void joinVertices();
    void joinNormals();
    void joinUVs();
    void eliminateTJunctions();
    void discardNormals();
    void discardUVs();
    void discardSmoothingGroups();
    void selectUnits();
    void testWatertightness();
    void options();
    void options(int page);

    // Repaint the 3D view; repaint and refresh the attributes panel.
    void updateMeshView();
    void updateAllViews();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Drops and activation (window_events.cpp).
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool event(QEvent* event) override;

private:
    void createActions();
    void createMenus();
    void createToolBar(int index);
    void createStatusBar();
    void retranslateActions();
    void createRecentFileActions();
    void updateActionStates();
    void createDocks();
    QDockWidget* addDock(const QString& title, QWidget* widget, Qt::DockWidgetAreas areas,
                         Qt::DockWidgetArea area);
    void fillFormatRegistry();
    void logLine(const QString& line);
    // Marks the display settings changed and repaints the 3D view.
    void repaint3D();
    void switchIsolation(bool isolated);
    // Checks or unchecks an action from the state its slot keeps.
    void setChecked(QAction* action, bool on);
    void chooseColorTheme(int index, bool on);
    // Sets the application palette and remembers it as the theme's.
    void applyThemePalette(const QPalette& palette);
    void setBackground(float red, float green, float blue);
    // Faces from which textures and flat shading ask first.
    std::uint64_t triangleBudget() const;
    bool acceptsDrops() const;

    // The model commands' shared steps: a job posted and waited for (false,
    // with a log line, when the worker refused it), a repair with its log
    // line, a discard under the model lock.
    bool runCommandJob(Job& job, double* seconds);
    template <class JobType, class Line>
    void runRepair(Line line);
    void discard(std::uint32_t (MeshEngine::*operation)(), const char* line);
    // Whether the watertightness test can count the edges of every mesh.
    bool watertightnessCountable() const;
    QAction* themeAction(int index) const;

    // The calls into the Simplification, Workspace and Properties panels.
    void rebuildWorkspaceTree();
    void showModelStats();
    void loadPanelSettings();
    void savePanelSettings();
    void setPanelEnabled(bool on);
    void refreshAttributes();
    void applySimplificationParameters();
    void refreshPanelFromHierarchy();
    bool panelInToleranceMode();
    void panelToLowestResolution();

    ActionSet actions;
    GLWidget* glWidget = nullptr;
    WLogShell* logPane = nullptr;
    // What the window's commands write to: logPane.
    LogSink* logSink = nullptr;
    Workspace* workspace = nullptr;
    WAttribs* attributesPanel = nullptr;
    QString currentFile;
    QString lastOpenDir;
    QString productTitle;
    QString openFileFilter;
    Document* document = nullptr;
    DocumentAccess* documentAccess = nullptr;
    WSimplifierHistory* lodPanel = nullptr;
    // The application style; the application owns it once installed.
    QStyle* plainStyle = nullptr;
    // Made by the constructor, which starts a check when one is due.
    Updater* updater = nullptr;
    void startUpdateCheck();
    std::uint8_t updateCheckByUser = 1;
    std::uint8_t slowPerformanceNotice = 1;
    std::uint8_t colorTheme = 0;
    std::uint8_t themeSetsBackground = 0;
    QPalette themePalette;
    // The application palette's cache key right after the theme was applied.
    qint64 appliedPaletteKey = 0;

    QDockWidget* docks[4] = {};
};
