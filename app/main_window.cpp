// The main window's construction and teardown, its settings, and how the
// display options, the current file and the recent files reach the window.
#include "app/main_window.h"
#include "app/updater.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <cstdlib>

#include "app/document.h"
#include "app/document_access.h"
#include "app/log_sink.h"
#include "app/options.h"
#include "app/progress_wait.h"
#include "engine/mesh_engine.h"
#include "formats/format_registry.h"
#include "formats/images/image_importer.h"
#include "model/material.h"
#include "panels/attributes_panel.h"
#include "panels/lod_panel.h"
#include "panels/log_pane.h"
#include "panels/scene_tree.h"
#include "panels/style_plain.h"
#include "view/button_icon_size.h"
#include "view/gl_widget.h"
#include "view/mouse_mapping.h"
#include "view/view_actions.h"

namespace {

// What the panels and the 3D view reach of the window: the document, its
// worker and progress record, and the 3D view's busy bracket.
class WindowDocumentAccess final : public DocumentAccess {
public:
    // Keeps both pointers without owning them. The window deletes this object after the panels and
    // the 3D view that call it, and before the document.
    WindowDocumentAccess(Document* document, GLWidget* widget) : doc(document), widget(widget) {}
    Document* document() override { return doc; }
    std::recursive_mutex& modelLock() override { return doc->modelLock; }
    WorkerThread* worker() override { return &doc->worker; }
    ProgressRecord* progress() override { return &doc->progress; }
    void beginBusy() override { widget->beginBusy(); }
    void endBusy() override { widget->endBusy(); }
    // The window's own worker and record are filled in here, so callers choose just the parent and
    // the delay.
    double waitForJob(QWidget* parent, double delay) override {
        return runWithProgress(parent, &doc->worker, &doc->progress, delay);
    }

private:
    Document* doc;
    GLWidget* widget;
};

// The log as the window's commands write it: the Log dock's pane.
class WindowLog final : public LogSink {
public:
    // The pane belongs to the Log dock and goes with it, so nothing may be logged once the docks
    // are deleted.
    explicit WindowLog(WLogShell* pane) : pane(pane) {}
    void appendLine(const QString& line) override { pane->appendLine(line); }
    void clear() override { pane->clear(); }

private:
    WLogShell* pane;
};

// Copies the pointers as they stand, so the view shares the window's actions. An action created
// after this call would not reach the view, which is why the constructor makes actions and menus
// first.
ViewActions viewActionsOf(const ActionSet& a) {
    ViewActions v;
    v.actionSolid = a.actionSolid;
    v.actionWireframe = a.actionWireframe;
    v.actionVertices = a.actionVertices;
    v.actionBackFaces = a.actionBackFaces;
    v.actionColoredBackFaces = a.actionColoredBackFaces;
    v.actionBoundingBox = a.actionBoundingBox;
    v.backgroundColorMenu = a.backgroundColorMenu;
    v.actionMouseHelp = a.actionMouseHelp;
    v.actionResetView = a.actionResetView;
    v.actionLockVertices = a.actionLockVertices;
    v.actionBackFromIsolation = a.actionBackFromIsolation;
    return v;
}

// Maps 0..255 to 0..1: 51 gives 0.2 and 255 gives exactly 1.
float channel(std::uint8_t byte) {
    return byte / 255.0f;
}

void copyRgb(const OptionColor& from, float to[3]) {
    to[0] = channel(from.red);
    to[1] = channel(from.green);
    to[2] = channel(from.blue);
}

// Clamps a stored extent into [lowest, limit]: a value past the limit takes
// the limit, anything else at least lowest.
int clampStored(int value, int lowest, int limit) {
    // With lowest 992 and limit 1920, a stored 2500 gives 1920, 600 gives 992 and 1200 stays.
    // Unlike std::clamp, this is also defined when lowest exceeds limit.
    return value > limit ? limit : std::max(value, lowest);
}

}  // namespace

// Builds the window in dependency order: names and style, then the document with its options and
// engine, then the actions, the 3D view that shares them, and the docks that use all of these.
// Stored settings and the theme come last, because they act on actions and panels that must exist
// by then.
Decimora::Decimora(QWidget* parent, Qt::WindowFlags flags) : QMainWindow(parent, flags) {
    // Set before the first settings store is opened: a QSettings made without explicit names takes
    // its location from these two.
    QCoreApplication::setOrganizationName(QStringLiteral("Orvelan"));
    QCoreApplication::setApplicationName(QStringLiteral("Decimora"));

    restoreWindowGeometry();

    QIcon icon;
    icon.addPixmap(QPixmap(QStringLiteral("://pic/DecimoraIconVexo32.png")));
    icon.addPixmap(QPixmap(QStringLiteral("://pic/DecimoraIconVexo64.png")));
    setWindowIcon(icon);

    // QApplication takes ownership of the style, so the destructor does not delete it.
    plainStyle = new StylePlain;
    QApplication::setStyle(plainStyle);
    QApplication::setEffectEnabled(Qt::UI_FadeTooltip, false);
    buttonIconSize = plainStyle->pixelMetric(QStyle::PM_ButtonIconSize);

    document = new Document;
    loadOptions(document->options);
    // The precision is an argument of the engine factory, so the options have to be loaded and
    // copied here before the engine is made.
    document->doublePrecision = document->options.doublePrecision ? 1 : 0;
    document->engine =
        createMeshEngine(document->engineFlags[0], document->engineFlags[1], document->doublePrecision);
    document->engine->setProgressRecord(&document->progress);
    // The scene display keeps its own engine pointer. Whoever replaces the engine must set both,
    // as Document::createEngine() does.
    document->sceneDisplay.engine = document->engine;
    document->scene.units = static_cast<std::uint32_t>(document->options.Units.working);

    createActions();
    createMenus();
    createToolBar(document->options.display.iconSize);
    createStatusBar();
    retranslateActions();
    createRecentFileActions();
    // Needs the actions made just above, whose text, data and visibility it sets.
    updateRecentFileActions();

    glWidget = new GLWidget(this, viewActionsOf(actions));
    setCentralWidget(glWidget);
    // Forwards the busy bracket to the 3D view, so it can be made only after the view, and the
    // view receives it afterwards.
    documentAccess = new WindowDocumentAccess(document, glWidget);
    glWidget->setView(&document->view);
    glWidget->setDocumentAccess(documentAccess);

    SceneDisplay& display = document->sceneDisplay;
    display.modelLock = &document->modelLock;
    display.scene = &document->scene;
    display.progress = &document->progress;
    display.sceneRevision().set(-1);

    // A pointer to the view's own mapping, not a copy: what loadSettings() later reads into that
    // mapping is seen through the options as well.
    document->options.mouseMapping = glWidget->mouseMapping();

    connect(glWidget, &GLWidget::showOptions, this, [this](OptionsPages::EPage page) { options(int(page)); });
    connect(glWidget, &GLWidget::slowRendering, this, &Decimora::onSlowRendering);

    // Shows the state the view and engine start with; loadSettings() then lays the stored choices
    // over it.
    updateActionStates();
    createDocks();
    fillFormatRegistry();

    // Has to follow createDocks(): loadPanelSettings() passes over a missing panel, so an earlier
    // call would drop the panel's stored settings without a message.
    loadSettings();
    applyDisplayOptions();
    // Lowered for the restoring of a stored theme. setColorTheme() raises it before checking the
    // action only if no theme is stored, and leaves it at 1 in both cases.
    themeSetsBackground = 0;
    setColorTheme();
    setAcceptDrops(true);

    // Comes before setCurrentFile(), which puts this text into the window title.
    productTitle = productTitleText();
    setCurrentFile(QString());
    startUpdateCheck();
}

// Deletes by hand what Qt would otherwise delete as children of the window after this body has
// run, when the document would already be gone.
Decimora::~Decimora() {
    // A pending update check goes without a word.
    delete updater;
    updater = nullptr;
    // The docks and the 3D view point into the document's scene, engine and
    // lock: they go first.
    for (QDockWidget*& dock : docks) {
        // A dock owns the widget given to setWidget(), so the workspace, both panels and the log
        // pane go with it. The cleared entry is what dock() tests for.
        delete dock;
        dock = nullptr;
    }
    // Deleting a child takes it off its parent's list, so the window's own cleanup does not delete
    // it again.
    delete glWidget;
    glWidget = nullptr;
    // The two adapters go after the widgets that call them; they hold plain pointers and touch
    // nothing when destroyed.
    delete logSink;
    delete documentAccess;
    delete document;
    // The registry is static and not a member of the window, so its importers and exporters are
    // released explicitly.
    FormatRegistry::releaseImporters();
    FormatRegistry::releaseExporters();
}

// Releases before it registers, so that a repeated call does not add a second set on top of the
// first.
void Decimora::fillFormatRegistry() {
    FormatRegistry::releaseImporters();
    FormatRegistry::releaseExporters();
    FormatRegistry::registerImporters();
    registerImageImporters();
    FormatRegistry::registerExporters();
}

void Decimora::createActions() {
    actions.createActions(this);
    // An action without a slot is reported but does not stop the start; its menu entry would just
    // do nothing.
    const QStringList missing = actions.connectActions(this);
    if (!missing.isEmpty())
        qWarning("actions without a slot: %s", qPrintable(missing.join(", ")));
    // Two conditions disable an action here: its table entry says so, or isAvailable() rejects it.
    // The remaining actions are left untouched.
    for (const ActionSet::Entry& entry : ActionSet::actionTable())
        if (!entry.enabled || !isAvailable(actions.action(entry)))
            actions.action(entry)->setEnabled(false);
}

void Decimora::createMenus() {
    actions.createMenus(this);
}
void Decimora::createToolBar(int index) {
    actions.createToolBar(this, index);
}
void Decimora::createStatusBar() {
    actions.createStatusBar(this);
}
void Decimora::retranslateActions() {
    actions.retranslate();
}
void Decimora::createRecentFileActions() {
    actions.createRecentFileActions(this);
    // The entries share one slot; updateRecentFileActions() puts each one's path into its data.
    for (QAction* action : actions.recentFileActions)
        connect(action, &QAction::triggered, this, &Decimora::openRecentFile);
}
int Decimora::toolbarIconSize(const QWidget* widget, int index) {
    // The leading :: selects the free function. Without it the name would find this member again
    // and recurse without end.
    return ::toolbarIconSize(widget, index);
}
void Decimora::setToolbarIconSize(int index) {
    actions.setToolbarIconSize(index);
}

// Reads the keys that saveSettings() writes to the same group; names and meaning must stay alike
// in both.
void Decimora::restoreWindowGeometry() {
    const std::unique_ptr<QSettings> store = openSettingsStore();
    QSettings& settings = *store;
    settings.beginGroup(QStringLiteral("view"));
    // Larger button icons ask for a larger window: at 16 pixels k is 0 and the defaults are 992 by
    // 832, at 24 pixels k is 8 and they are 1152 by 912.
    const int k = std::abs(buttonIconSize - 16);
    const int dw = 992 + 20 * k;
    const int dh = 832 + 10 * k;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const int W = screen.width();
    const int H = screen.height();
    // The default doubles as the lower bound, so a smaller stored size grows to it.
    const int width = clampStored(settings.value("sizeX", dw).toInt(), dw, W);
    const int height = clampStored(settings.value("sizeY", dh).toInt(), dh, H);
    // Uses the width already clamped, since that decides how far right the window may start: on a
    // 1920 pixel screen a width of 992 leaves 0 to 928, with 464 as the centred default.
    const int x = clampStored(settings.value("posX", (W - width) / 2).toInt(), 0, W - width);
    const int y = clampStored(settings.value("posY", (H - height) / 2).toInt(), 0, H - height);
    const int maximized = settings.value("maximized", 0).toInt();
    // Position and size are set before maximizing, so that they are what the window returns to
    // when it is restored.
    move(x, y);
    resize(width, height);
    if (maximized > 0)
        showMaximized();
}

void Decimora::loadSettings() {
    const std::unique_ptr<QSettings> store = openSettingsStore();
    QSettings& settings = *store;
    // These two keys lie outside any group and are read before the first beginGroup(). Every group
    // below is closed again, or the next one would nest inside it.
    lastOpenDir = settings.value("LastOpenDir", QString()).toString();
    openFileFilter = settings.value("OpenFileFilter", QString()).toString();

    settings.beginGroup(QStringLiteral("view"));
    // The stored values go through the actions and not straight into the display state; QAction
    // signals toggled() only if the value differs from the current one.
    setChecked(actions.actionAllBoundaries, settings.value("AllBoundaries", true).toBool());
    setChecked(actions.actionBackFaces, settings.value("BackFaces", true).toBool());
    setChecked(actions.actionColoredBackFaces, settings.value("ColoredBackFaces", true).toBool());
    // Red sits in the lowest byte: 0xFF332211 gives red 0x11, green 0x22 and blue 0x33. The top
    // byte is not used on reading.
    const std::uint32_t background = settings.value("BackgroundColor", 0xFFFFFFFFu).toUInt();
    float* rgb = document->view.backgroundRgb;
    rgb[0] = channel(background & 0xFF);
    rgb[1] = channel((background >> 8) & 0xFF);
    rgb[2] = channel((background >> 16) & 0xFF);
    // Writes the value straight back, so that after a first start the default is in the store.
    settings.setValue("BackgroundColor", background);
    settings.endGroup();

    settings.beginGroup(QStringLiteral("notifications"));
    // The key's spelling is the one saveSettings() writes; changed in one place alone, the stored
    // choice would be lost.
    slowPerformanceNotice = settings.value("nvSlowPerfomance", true).toBool() ? 1 : 0;
    settings.endGroup();

    settings.beginGroup(QStringLiteral("options"));
    glWidget->mouseMapping()->fromSettingsValue(settings.value("mouse", 0u).toUInt());
    settings.endGroup();

    loadPanelSettings();
}

// Restores the theme by checking its action, the same action a user picks from.
void Decimora::setColorTheme() {
    const std::unique_ptr<QSettings> store = openSettingsStore();
    QSettings& settings = *store;
    settings.beginGroup(QStringLiteral("view"));
    // The low byte is kept first and then limited to 6: 7 gives 6, while 256 gives 0 and counts as
    // not stored.
    const unsigned stored = settings.value("ColorTheme", 0u).toUInt() & 0xFF;
    int index = stored >= 6 ? 6 : int(stored);
    // Nothing stored: the dark theme is taken, with the flag raised before its action is checked.
    if (index == 0) {
        themeSetsBackground = 1;
        index = 2;
    }
    setChecked(themeAction(index), true);
    // From now on a theme chosen while the program runs finds the flag raised.
    themeSetsBackground = 1;
}

// Pushes the display options one way, into the view, the default material, the scene display and
// the toolbar. Changed options have no effect on these until this runs again.
void Decimora::applyDisplayOptions() {
    const DisplayOptions& d = document->options.display;
    View3D& view = document->view;
    copyRgb(d.vertexColor, view.vertexRgb);
    copyRgb(d.edgeColor, view.edgeRgb);
    copyRgb(d.selectionColor, view.selectionRgb);
    view.selectionLineWidth = float(d.selectionWidth);
    // A scene may have no default material; the colours of the render state below are set
    // regardless.
    if (Material* material = document->scene.defaultMaterial) {
        const float r = channel(d.faceColor.red), g = channel(d.faceColor.green),
                    b = channel(d.faceColor.blue);
        Material::setColor(material->diffuse, r, g, b, 1.0f);
        Material::setColor(material->ambient, r, g, b, 1.0f);
    }
    // The render state gets the raw bytes, whereas the material above gets fractions of 1.
    const std::uint8_t front[3] = {d.faceColor.red, d.faceColor.green, d.faceColor.blue};
    const std::uint8_t back[3] = {d.backColor.red, d.backColor.green, d.backColor.blue};
    for (int i = 0; i < 3; ++i) {
        view.renderState.frontColor[i] = front[i];
        view.renderState.backTint[i] = back[i];
    }
    view.pointSize = float(d.vertexSize);
    view.lineWidth = float(d.edgeWidth);
    document->sceneDisplay.boundaryWidth = float(d.boundaryWidth);
    // The option is in frames per second, the threshold in seconds per frame: 10 becomes 0.1.
    // Raising the option to at least 1 avoids a division by zero.
    glWidget->setFastFrameThreshold(1.0f / float(std::max<int>(1, d.fpsToFast)));
    setToolbarIconSize(d.iconSize);
}

// Brings the actions in line with the scene display, the view's flags and the engine's options. It
// reads through document->engine without a test, so an engine must exist.
void Decimora::updateActionStates() {
    const SceneDisplay& display = document->sceneDisplay;
    const std::uint32_t flags = document->view.renderState.displayFlags;
    ActionSet& a = actions;

    setChecked(a.actionAllBoundaries, display.showAllBoundaries);
    setChecked(a.actionSurfaceBoundaries, display.showSurfaceBoundaries);
    setChecked(a.actionNormalBoundaries, display.showNormalBoundaries);
    setChecked(a.actionSmoothingGroupBoundaries, display.showSmoothingGroupBoundaries);
    setChecked(a.actionTextureBoundaries, display.showTextureBoundaries);
    setChecked(a.actionMaterialBoundaries, display.showMaterialBoundaries);
    // The single kinds can be switched only while boundaries are shown at all; their check marks
    // are kept meanwhile.
    for (QAction* kind :
         {a.actionSurfaceBoundaries, a.actionNormalBoundaries, a.actionSmoothingGroupBoundaries,
          a.actionTextureBoundaries, a.actionMaterialBoundaries})
        enableAction(kind, display.showAllBoundaries);

    setChecked(a.actionSolid, flags & RenderState::ShowFaces);
    setChecked(a.actionWireframe, flags & RenderState::ShowWireframe);
    setChecked(a.actionVertices, flags & RenderState::ShowVertices);
    // One flag stands behind both shading actions, so exactly one of the two is asked to be
    // checked.
    setChecked(a.actionFlatShading, flags & RenderState::FlatShading);
    setChecked(a.actionSmoothShading, !(flags & RenderState::FlatShading));
    setChecked(a.actionBackFaces, flags & RenderState::ShowBackFaces);
    setChecked(a.actionColoredBackFaces, flags & RenderState::ColoredBackFaces);
    setChecked(a.actionLighting, flags & RenderState::ShowLighting);
    setChecked(a.actionSelectionWireframe, flags & RenderState::SelectionEdges);
    setChecked(a.actionSelectionSolid, flags & RenderState::SelectionSolid);
    setChecked(a.actionSelectionBoxes, flags & RenderState::SelectionBoxes);
    // Colouring back faces means something only while they are drawn.
    enableAction(a.actionColoredBackFaces, flags & RenderState::ShowBackFaces);

    setChecked(a.actionAlternateMaterialColors, display.alternateMaterialColors);
    setChecked(a.actionLockedVertices, display.showFixedVertices);
    setChecked(a.actionBoundingBox, document->view.showBoundingBox);
    setChecked(a.actionMouseHelp, true);

    MeshEngine* engine = document->engine;
    setChecked(a.actionAutoUpdateNormals, engine->simplificationHierarchy().autoUpdatesNormals());
    // Stays disabled whatever the check mark set above says.
    enableAction(a.actionAutoUpdateNormals, false);
    enableAction(a.actionUpdateNormals, false);
    SimplificationOptions& simplification = engine->simplificationOptions();
    setChecked(a.actionLockBoundaries, simplification.fixBoundaries());
    setChecked(a.actionPreventUVFoldovers, simplification.preventUVFoldovers());
    setChecked(a.actionPreventXYFoldovers, simplification.preventXYFoldovers());

    enableAction(a.actionIsolateSelection, false);
    enableAction(a.actionBackFromIsolation, false);
    enableAction(a.actionWatertightnessTest, false);
}

// The window owns the dock and the dock owns the widget. Each call also appends the dock's toggle
// to the Window menu, so the order of calls is the order of the entries there.
QDockWidget* Decimora::addDock(const QString& title, QWidget* widget, Qt::DockWidgetAreas areas,
                               Qt::DockWidgetArea area) {
    auto* dock = new QDockWidget(title, this);
    dock->setObjectName(title);
    dock->setAllowedAreas(areas);
    dock->setWidget(widget);
    addDockWidget(area, dock);
    actions.windowMenu->addAction(dock->toggleViewAction());
    return dock;
}

void Decimora::createDocks() {
    // The tree first: the other panels reach the scene, the engine and the
    // actions through it.
    workspace = new Workspace(this);
    // Plain pointers into the document. The engine can be replaced later, and
    // rebuildWorkspaceTree() then passes on the new one.
    workspace->scene = &document->scene;
    workspace->engine = document->engine;
    workspace->actions = &actions;
    connect(workspace, &Workspace::modelChanged, this, &Decimora::updateMeshView);
    lodPanel = new WSimplifierHistory(this, workspace, documentAccess);
    connect(lodPanel, &WSimplifierHistory::meshChanged, this, &Decimora::updateAllViews);
    attributesPanel = new WAttribs(this, workspace);
    // The properties follow the tree's selection through this signal; refreshAttributes() calls
    // the same slot directly when the tree changes without one.
    connect(workspace, &Workspace::itemSelectionChanged, attributesPanel,
            &WAttribs::onWorkspaceSelectionChanged);
    logPane = new WLogShell(this);
    // From here on logLine() can be used.
    logSink = new WindowLog(logPane);

    actions.windowMenu->addSeparator();
    const Qt::DockWidgetAreas sides = Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea;
    docks[0] = addDock(tr("Simplification"), lodPanel, sides, Qt::LeftDockWidgetArea);
    docks[0]->toggleViewAction()->setIcon(actions.actionBuild->icon());
    docks[1] = addDock(tr("Workspace"), workspace, sides, Qt::LeftDockWidgetArea);
    docks[2] = addDock(tr("Properties"), attributesPanel, sides, Qt::LeftDockWidgetArea);
    docks[3] = addDock(tr("Log"), logPane, Qt::BottomDockWidgetArea, Qt::BottomDockWidgetArea);
}

// Compares with the visible title, which createDocks() passes through tr(), so callers must look
// up the translated text.
QDockWidget* Decimora::dock(const QString& title) const {
    for (QDockWidget* d : docks)
        if (d && d->windowTitle() == title)
            return d;
    return nullptr;
}

void Decimora::setCurrentFile(const QString& path) {
    currentFile = path;
    // No file: the title is the product's alone, Save is off and the recent list is left as it is.
    if (path.isEmpty()) {
        setWindowTitle(productTitle);
        enableAction(actions.actionSave, false);
        return;
    }
    enableAction(actions.actionSave, true);
    // Both values go into one arg() call, so a file name that itself contains "%2" is not taken
    // for a place marker.
    setWindowTitle(QStringLiteral("%1 - %2").arg(QFileInfo(path).fileName(), productTitle));

    const std::unique_ptr<QSettings> store = openSettingsStore();
    QSettings& settings = *store;
    QStringList files = settings.value("RecentFileList").toStringList();
    // Removing the path before prepending it moves a known file to the front without a duplicate;
    // the loop then drops the oldest entries from the end.
    files.removeAll(path);
    files.prepend(path);
    while (files.size() > ActionSet::kRecentFileCount)
        files.removeLast();
    settings.setValue("RecentFileList", files);
    // Opens a store of its own; QSettings objects on the same store within one process see each
    // other's changes at once.
    updateRecentFileActions();
}

void Decimora::updateRecentFileActions() {
    const std::unique_ptr<QSettings> store = openSettingsStore();
    QSettings& settings = *store;
    QStringList files = settings.value("RecentFileList").toStringList();
    int n = std::min<int>(ActionSet::kRecentFileCount, files.size());
    bool changed = false;
    // i advances only past a kept entry, because a removal shifts the next one into place i. With
    // an empty path at 0 and "a.obj" at 1, the first round removes the empty one and the second
    // tests "a.obj" at 0.
    for (int i = 0; i < n;) {
        if (QFileInfo(files[i]).fileName().isEmpty()) {
            files.removeAt(i);
            --n;
            changed = true;
        } else {
            ++i;
        }
    }
    if (changed)
        settings.setValue("RecentFileList", files);
    for (int i = 0; i < n; ++i) {
        QAction* action = actions.recentFileActions[i];
        // The & makes the number the menu shortcut: the first entry reads "&1 cube.obj". The file
        // name is inserted last, so a percent sign in it is not replaced.
        action->setText(tr("&%1 %2").arg(i + 1).arg(QFileInfo(files[i]).fileName()));
        // The menu shows the bare name, so the full path has to travel in the data.
        action->setData(files[i]);
        action->setVisible(true);
    }
    // Entries beyond the list are hidden, not deleted, and come back when the list grows.
    for (int i = n; i < ActionSet::kRecentFileCount; ++i)
        actions.recentFileActions[i]->setVisible(false);
    actions.recentFilesSeparator->setVisible(n > 0);
}

// Saves at closing and not in the destructor, while the window, its actions and the 3D view that
// saveSettings() reads are all still there.
void Decimora::closeEvent(QCloseEvent* event) {
    saveOptions(document->options);
    saveSettings();
    event->accept();
}

void Decimora::saveSettings() {
    const std::unique_ptr<QSettings> store = openSettingsStore();
    QSettings& settings = *store;
    settings.setValue("LastOpenDir", lastOpenDir);
    settings.setValue("OpenFileFilter", openFileFilter);

    settings.beginGroup(QStringLiteral("view"));
    settings.setValue("AllBoundaries", actions.actionAllBoundaries->isChecked());
    settings.setValue("BackFaces", actions.actionBackFaces->isChecked());
    settings.setValue("ColoredBackFaces", actions.actionColoredBackFaces->isChecked());
    const float* rgb = document->view.backgroundRgb;
    // The factor a little above 255 makes up for rounding before the cut to an integer: a product
    // of 50.99999 would become 50, though 51 was loaded. 1.0 still gives 255.
    auto byte = [](float v) { return std::uint32_t(v * 255.001f) & 0xFF; };
    // The inverse of the unpacking in loadSettings(): pure red becomes 0xFF0000FF.
    const std::uint32_t background = 0xFF000000u | byte(rgb[2]) << 16 | byte(rgb[1]) << 8 | byte(rgb[0]);
    settings.setValue("BackgroundColor", background);
    // Asked before showNormal() below, after which the answer would be lost.
    const bool maximized = isMaximized();
    settings.setValue("maximized", maximized ? 1 : 0);
    // The normal geometry is what the next start restores.
    const QRect normal = maximized ? normalGeometry() : QRect(pos(), size());
    if (maximized)
        showNormal();
    settings.setValue("posX", normal.x());
    settings.setValue("posY", normal.y());
    settings.setValue("sizeX", normal.width());
    settings.setValue("sizeY", normal.height());
    settings.setValue("ColorTheme", int(colorTheme));
    settings.endGroup();

    settings.beginGroup(QStringLiteral("notifications"));
    settings.setValue("nvSlowPerfomance", slowPerformanceNotice != 0);
    settings.endGroup();

    settings.beginGroup(QStringLiteral("options"));
    settings.setValue("mouse", glWidget->mouseMapping()->toSettingsValue());
    settings.endGroup();

    // Called with the groups closed, so the updater's keys start at the top level of the store.
    if (updater)
        updater->saveSettings(settings);
    savePanelSettings();
}

// Needs the sink made in createDocks(); there is no test for a missing one.
void Decimora::logLine(const QString& line) {
    logSink->appendLine(line);
}

void Decimora::setChecked(QAction* action, bool on) {
    // A change of state emits toggled() but not triggered(), so slots tied to triggered() do not
    // run from here.
    action->setChecked(on);
}

// The calls into the panels.
void Decimora::rebuildWorkspaceTree() {
    if (workspace) {
        // The engine is replaced with the precision: the tree hands on the current one.
        workspace->engine = document->engine;
        // The tree is rebuilt after the pointer is renewed, since Document::createEngine() has
        // deleted the engine it held before.
        workspace->rebuildTree();
    }
    // The pages held items of the old tree.
    refreshAttributes();
}
void Decimora::showModelStats() {
    // Like the calls that follow, this does nothing while the panel pointer is null.
    if (lodPanel)
        lodPanel->showModelStats();
}
void Decimora::loadPanelSettings() {
    if (lodPanel)
        lodPanel->loadSettings();
}
void Decimora::savePanelSettings() {
    if (lodPanel)
        lodPanel->saveSettings();
}
void Decimora::setPanelEnabled(bool on) {
    if (lodPanel)
        lodPanel->setPanelEnabled(on);
}
void Decimora::refreshAttributes() {
    if (attributesPanel)
        attributesPanel->onWorkspaceSelectionChanged();
}
void Decimora::applySimplificationParameters() {
    if (lodPanel)
        lodPanel->applySimplificationParameters();
}
void Decimora::refreshPanelFromHierarchy() {
    if (lodPanel)
        lodPanel->refreshFromHierarchy();
}
bool Decimora::panelInToleranceMode() {
    // Without a panel the answer is false.
    return lodPanel && lodPanel->isToleranceMode();
}
void Decimora::panelToLowestResolution() {
    // Takes the same path as a click on the panel's button.
    if (lodPanel)
        lodPanel->on_lowestResolutionButton_clicked();
}
