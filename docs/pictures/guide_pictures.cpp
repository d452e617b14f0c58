// decimora-guide-pictures: the pictures of the README and the user guide,
// taken of the program's own window as a user would see it, on a model
// file the repository generates (scripts/pictures makes it and runs this):
//
//   decimora-guide-pictures MODEL OUTPUT_FOLDER
//
// It opens MODEL (three blobs, blob1 to blob3) in the main window over a
// fresh settings store, builds the hierarchy, moves to 10 % of the faces,
// then locks blob3 and weights blob2 for the next build, and saves window.png, simplification.png,
// properties.png, preferences.png and mouse.png into OUTPUT_FOLDER. Run it under an X server (xvfb-run).
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPainter>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QWindow>
#include <cstdio>

#include "app/action_set.h"
#include "app/application.h"
#include "app/document.h"
#include "app/main_window.h"
#include "app/options.h"
#include "app/window_resources.h"
#include "panels/lod_panel.h"
#include "panels/scene_tree.h"
#include "panels/w_options.h"
#include "ui_lod_panel.h"
#include "view/gl_widget.h"

namespace {

constexpr int kWaitMs = 60000;

bool fail(const char* what) {
    std::fprintf(stderr, "decimora-guide-pictures: %s\n", what);
    return false;
}

// Runs the event loop until the 3D view has shown a new frame.
bool waitForFrame(Decimora& window) {
    QSignalSpy swapped(window.view(), &QOpenGLWidget::frameSwapped);
    window.view()->update();
    return swapped.wait(kWaitMs) || fail("the 3D view drew no frame");
}

bool save(const QImage& image, const QDir& folder, const char* name) {
    const QString path = folder.filePath(QString::fromLatin1(name));
    if (!image.save(path, "PNG"))
        return fail("cannot write a picture");
    std::printf("%s\n", qPrintable(path));
    return true;
}

QImage grabbed(QWidget* widget) {
    return widget->grab().toImage();
}

// The part of the window that two docks stacked one above the other cover.
QImage docksGrabbed(Decimora& window, const QStringList& titles) {
    QRect area;
    for (const QString& title : titles)
        if (QDockWidget* dock = window.dock(title))
            area |= dock->geometry();
    return grabbed(&window).copy(area);
}

// The tree row of the mesh called name.
QTreeWidgetItem* meshRow(Workspace* workspace, const QString& name) {
    const QList<QTreeWidgetItem*> rows =
        workspace->tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive, Workspace::NameColumn);
    return rows.isEmpty() ? nullptr : rows.first();
}

void selectOnly(Workspace* workspace, QTreeWidgetItem* row) {
    workspace->tree->clearSelection();
    row->setSelected(true);
}

bool takePictures(Decimora& window, const QString& model, const QDir& out) {
    ActionSet& actions = window.actionSet();
    window.resize(1280, 820);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, kWaitMs))
        return fail("the window was not shown");
    if (!window.loadModel(model))
        return fail("the model did not load");

    Workspace* workspace = window.workspaceTree();
    workspace->tree->expandAll();
    actions.actionBuild->trigger();
    WSimplifierHistory* panel = window.simplificationPanel();
    QLineEdit* percent = panel->form()->editPercent;
    if (!percent->isEnabled() || percent->isReadOnly())
        return fail("the build made no hierarchy");
    percent->setText(QStringLiteral("10"));
    QMetaObject::invokeMethod(percent, "editingFinished");
    actions.actionWireframe->setChecked(true);
    if (!waitForFrame(window) || !save(grabbed(&window), out, "window.png"))
        return false;

    // The panel with its tolerance rows, which then show the error of the
    // level reached.
    panel->form()->cbSimplificationType->setCurrentIndex(1);
    QDockWidget* dock = window.dock(QStringLiteral("Simplification"));
    QWidget* lastRow = panel->form()->cbErrorType;
    const bool laidOut = QTest::qWaitFor(
        [&] {
            return lastRow->isVisible() &&
                   dock->rect().contains(QRect(lastRow->mapTo(dock, QPoint(0, 0)), lastRow->size()));
        },
        kWaitMs);
    if (!laidOut)
        return fail("the tolerance rows were not shown");
    if (!save(grabbed(dock), out, "simplification.png"))
        return false;
    panel->form()->cbSimplificationType->setCurrentIndex(0);

    // A lock on the third blob and a weight of 3 on the second, which the
    // next build would read; the weighted one stays selected, so that the
    // page shows its weight.
    QTreeWidgetItem* weighted = meshRow(workspace, QStringLiteral("blob2"));
    QTreeWidgetItem* locked = meshRow(workspace, QStringLiteral("blob3"));
    QSlider* density = window.findChild<QSlider*>(QStringLiteral("sliderDensity"));
    QToolButton* lock = window.findChild<QToolButton*>(QStringLiteral("buttonLock"));
    if (!weighted || !locked || !density || !lock)
        return fail("the model lacks the parts blob2 and blob3 that the pictures weight and lock");
    selectOnly(workspace, locked);
    lock->click();
    selectOnly(workspace, weighted);
    density->setValue(12);
    if (!waitForFrame(window) ||
        !save(docksGrabbed(window, {QStringLiteral("Workspace"), QStringLiteral("Properties")}), out,
              "properties.png"))
        return false;

    WOptions preferences(&window, &window.documentObject()->options);
    preferences.setCurrentPage(0);
    preferences.show();
    if (!QTest::qWaitForWindowExposed(&preferences, kWaitMs))
        return fail("the preferences were not shown");
    if (!save(grabbed(&preferences), out, "preferences.png"))
        return false;
    preferences.setCurrentPage(8);
    return save(grabbed(&preferences), out, "mouse.png");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: decimora-guide-pictures MODEL OUTPUT_FOLDER\n");
        return 2;
    }
    // A settings store of its own: the pictures show the defaults, and the
    // user's store stays as it is.
    QTemporaryDir settings;
    if (!settings.isValid())
        return fail("no temporary folder"), 1;
    qputenv("XDG_CONFIG_HOME", settings.path().toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    const QString model = QString::fromLocal8Bit(argv[1]);
    const QDir out(QString::fromLocal8Bit(argv[2]));
    if (!QDir().mkpath(out.path()))
        return fail("cannot create the output folder"), 1;

    initWindowResources();
    prepareApplication();
    Application application(argc, argv);
    // No update check: its line would stand in the pictured log.
    openSettingsStore()->setValue(QStringLiteral("updater/check"), false);
    Decimora window;
    return takePictures(window, model, out) ? 0 : 1;
}
