// The main window's file commands: opening a model, writing the messages of
// an import or export to the log, saving, and the Help menu.
#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>

#include "app/document.h"
#include "app/elapsed_time.h"
#include "app/log_sink.h"
#include "app/main_window.h"
#include "app/model_jobs.h"
#include "app/options.h"
#include "app/platform_help.h"
#include "app/progress_wait.h"
#include "app/save_dialog.h"
#include "engine/mesh_engine.h"
#include "formats/model_pipeline.h"
#include "model/scene_node.h"
#include "panels/units_dialog.h"
#include "runtime/string.h"
#include "view/gl_widget.h"

namespace {

// Goes through UCS-4, so a character outside the basic plane counts as one code: an emoji that
// takes two QChars gives a single entry, and the size passed is the number of codes.
WString toWString(const QString& text) {
    const QList<uint> codes = text.toUcs4();
    return WString::fromCodes(reinterpret_cast<const std::uint32_t*>(codes.constData()),
                              static_cast<std::int32_t>(codes.size()));
}

// Entries are separated by two semicolons. A new format needs its own entry and its pattern in the
// first one, or it stays hidden under "All 3D files".
const char* const kOpenFilter =
    "All 3D files (*.obj *.ply *.stl *.fbx *.wrl);;OBJ files (*.obj);;PLY files (*.ply);;STL files "
    "(*.stl);;FBX files (*.fbx);;VRML files (*.wrl)";

// The lines of an import or export log, as the log pane shows them.
QStringList messageLines(MessageLog& log, bool importLog) {
    // The flag is inverted on its way to messageLine(), which gets true for an export. The log is
    // only read, not cleared, so saveModel() can walk the same messages twice. An empty log gives
    // an empty list.
    QStringList lines;
    for (const MessageRecord* record = log.first(); record; record = log.next(record))
        lines << QString::fromStdString(messageLine(*record, !importLog));
    return lines;
}

}  // namespace

void Decimora::reportImportMessages(MessageLog& messages, LogSink& sink, bool importLog) {
    for (const QString& line : messageLines(messages, importLog))
        sink.appendLine(line);
}

void Decimora::open() {
    if (lastOpenDir.isEmpty())
        lastOpenDir = QStringLiteral(".");
    // The filter is passed by address: it preselects an entry and receives the user's choice, so
    // the next call starts with the same filter.
    const QString name =
        QFileDialog::getOpenFileName(this, tr("Open Model"), lastOpenDir, tr(kOpenFilter), &openFileFilter);
    if (name.isEmpty())
        return;
    const QString dir = QFileInfo(name).path();
    // Remembered before loading, so the next dialog starts in this folder even if the load fails.
    if (!dir.isEmpty())
        lastOpenDir = dir;
    loadModel(name);
}

bool Decimora::loadModel(const QString& path) {
    // An empty path returns before anything is closed, so the current model stays.
    if (path.isEmpty())
        return false;
    glWidget->beginBusy();
    {
        // The lock covers only the closing of the old model and is released before the job runs.
        // Kept any longer, it would make a worker that needs it wait for this thread while this
        // thread waits for the worker.
        std::lock_guard<std::recursive_mutex> lock(document->modelLock);
        document->engine->removeAllMeshes();
        document->scene.clear();
        document->view.invalidateTextures();
        logSink->clear();
    }
    // The isolated selection went away with the old model, so the view and both isolation actions
    // return to their starting state.
    glWidget->setIsolationMode(false);
    enableAction(actions.actionIsolateSelection, true);
    enableAction(actions.actionBackFromIsolation, false);

    LoadModelJob job(document, toWString(path));
    const JobRun run = runJob(this, document, job, 0.3);
    if (!run.accepted)
        logLine(tr(kOperationNotStarted));
    reportImportMessages(job.log, *logSink, true);
    const QString elapsed = formatElapsedTime(run.seconds);
    // The root decides success, not whether the worker accepted the job. Both texts go into one
    // arg() call: with chained calls, a path such as a%2.obj would have its own %2 replaced by the
    // time.
    logLine(job.root ? tr("Importing '%1': done in %2").arg(path, elapsed)
                     : tr("Importing '%1': failed after %2").arg(path, elapsed));
    // Needed after a failure too, because the old model's meshes are already gone.
    rebuildWorkspaceTree();

    bool loaded = false;
    if (!job.root) {
        showModelStats();
        // Clears the name of the closed model, which save() would otherwise hand to its dialog.
        setCurrentFile(QString());
        // An empty scene has no surface to test.
        enableAction(actions.actionWatertightnessTest, false);
    } else {
        setCurrentFile(path);
        resetActionsAfterLoad();
        showModelStats();

        Options& options = document->options;
        bool unitsAnswered = true;
        if (options.Units.askOnImport) {
            WUnits units(this, options.Units, WUnits::Import);
            unitsAnswered = units.exec() == QDialog::Accepted;
        }
        // Cancelling the dialog skips the assignment even when assignOnImport is set. When the
        // question is switched off, the stored import unit is assigned without asking.
        if (unitsAnswered && options.Units.assignOnImport) {
            options.Units.working = options.Units.import;
            document->scene.units = std::uint32_t(options.Units.import);
            // The extent was shown in the unit the scene had before.
            showModelStats();
        }

        MeshEngine* engine = document->engine;
        logLine(tr("'%1' properties:")
                    .arg(QString::fromUtf8(job.root->name.chars(), job.root->name.length())));
        logLine(tr("  Number of independent meshes: %1").arg(engine->meshCount()));
        logLine(tr("  Total number of vertices: %1").arg(engine->vertexCount()));
        logLine(tr("  Total number of faces: %1").arg(engine->faceCount()));

        const PostImportOptions& post = options.postImport;
        if (post.applyPostImport) {
            // While this is set, runRepair() leaves out its refresh after each join.
            document->usePostImportOptions = 1;
            // A join the engine does not provide is skipped, as its command is.
            bool joined = false;
            if (post.joinVertices && engine->provides(MeshEngine::Operation::JoinVertices)) {
                joinVertices();
                joined = true;
            }
            if (post.joinNormals && engine->provides(MeshEngine::Operation::JoinNormals)) {
                joinNormals();
                joined = true;
            }
            if (post.joinUVs && engine->provides(MeshEngine::Operation::JoinUVs)) {
                joinUVs();
                joined = true;
            }
            // Must be reset before any later repair, or a join started by the user would change
            // the model without refreshing the views.
            document->usePostImportOptions = 0;
            if (joined)
                updateAllViews();
        }
        // A model without faces has only its points to show, so the vertex display is switched on.
        if (engine->faceCount() == 0)
            setChecked(actions.actionVertices, true);
        switchToLiteViz();
        document->sceneDisplay.clearPickMode();
        document->sceneDisplay.sceneRevision().set(-1);
        loaded = true;
    }
    job.log.clear();
    glWidget->endBusy();
    return loaded;
}

void Decimora::openRecentFile() {
    // sender() is set only while a signal is being delivered, so a direct call of this slot does
    // nothing.
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    // Copied before the load, so the code below works on the same path even if the action's data
    // changes meanwhile.
    const QString path = action->data().toString();
    if (loadModel(path))
        return;
    // A recent file that cannot be loaded moves to the end of the list.
    const std::unique_ptr<QSettings> store = openSettingsStore();
    QSettings& settings = *store;
    QStringList files = settings.value("RecentFileList").toStringList();
    // Removing before appending keeps the path listed once: with a, b, c stored and b failing, the
    // list becomes a, c, b.
    files.removeAll(path);
    files.append(path);
    // Moving a listed path keeps the length, so this trims only when the path was not in the list
    // or the stored list was already too long.
    while (files.size() > ActionSet::kRecentFileCount)
        files.removeLast();
    settings.setValue("RecentFileList", files);
    updateRecentFileActions();
}

void Decimora::save() {
    SaveDialog dialog(this, currentFile, document->options.exportOptions.saveSuffix);
    const QString name = dialog.exec();
    if (!name.isEmpty())
        saveModel(name);
}

bool Decimora::saveModel(const QString& path) {
    if (path.isEmpty())
        return false;
    glWidget->beginBusy();
    MeshEngine* engine = document->engine;
    if (document->options.exportOptions.vCacheOptimize && engine->provides(MeshEngine::Operation::OrderFaces)) {
        // Ordered faces are prepared meshes: the joins work on raw ones.
        enableAction(actions.actionJoinVertices, false);
        enableAction(actions.actionJoinNormals, false);
        enableAction(actions.actionJoinUVs, false);
        OrderFacesJob order(document);
        const JobRun run = runJob(this, document, order, 0.3);
        // A refused or failed ordering is not fatal: the export below runs all the same, with the
        // faces in the order they have.
        if (!run.accepted)
            logLine(tr(kOperationNotStarted));
        if (order.result)
            logLine(tr("Reordering faces for efficient vertex cache utilization: done in %1")
                        .arg(formatElapsedTime(run.seconds)));
        // The test is disabled only if some mesh is really prepared now, not merely because an
        // ordering was tried.
        if (!watertightnessCountable())
            enableAction(actions.actionWatertightnessTest, false);
    }

    ExportModelJob job(document, toWString(path));
    const JobRun run = runJob(this, document, job, 0.3);
    if (!run.accepted)
        logLine(tr(kOperationNotStarted));
    reportImportMessages(job.log, *logSink, false);
    const bool saved = job.result != 0;
    const QString elapsed = formatElapsedTime(run.seconds);
    logLine(saved ? tr("Exporting '%1': done in %2").arg(path, elapsed)
                  : tr("Exporting '%1': failed after %2").arg(path, elapsed));
    // Collected before the log is cleared, for the warning box. The refusal text is not part of
    // the job's log, so it is added in front separately.
    QStringList messages = messageLines(job.log, false);
    if (!run.accepted)
        messages.prepend(tr(kOperationNotStarted));
    job.log.clear();
    if (!saved) {
        // The log alone is easily missed, and the work is not on disk.
        QMessageBox box(this);
        box.setWindowTitle(productTitle);
        box.setIcon(QMessageBox::Warning);
        // Plain text keeps characters such as < or & in a path or message from being read as
        // markup.
        box.setTextFormat(Qt::PlainText);
        box.setText(tr("The model could not be saved to '%1'.").arg(path) + QStringLiteral("\n\n") +
                    messages.join(QLatin1Char('\n')));
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
    }
    glWidget->endBusy();
    return saved;
}

void Decimora::openUserGuide() {
    const QUrl url = userGuideUrl();
    // On failure the log names the guide as a file path when it is local and as a full address
    // otherwise, so the user can open it by hand.
    if (!openWithDesktop(url))
        logLine(tr("The user guide could not be opened: %1")
                    .arg(url.isLocalFile() ? url.toLocalFile() : url.toString()));
}

void Decimora::openEULA() {
    const QString file = licenseFilePath();
    // Checked first, so that a missing file is logged with the path where it was expected.
    if (!QFileInfo::exists(file)) {
        logLine(tr("The license text was not found: %1").arg(file));
        return;
    }
    openWithDesktop(QUrl::fromLocalFile(file));
}

void Decimora::about() {
    QMessageBox box(this);
    box.setWindowTitle(productTitle);
    box.setText(tr("<b>%1</b><br>Version %2").arg(productTitle, QStringLiteral("2.4.1.575")));
    const QString site = makerSiteUrl().toString();
    // One arg() call replaces both places marked %1, so the link's target and its visible text are
    // the same.
    box.setInformativeText(tr("<a href=\"%1\">%1</a><br><br>Reduces the polygon count of 3D models."
                              "<br>Copyright Orvelan.")
                               .arg(site));
    box.setTextFormat(Qt::RichText);
    box.setStandardButtons(QMessageBox::Ok);
    box.setIconPixmap(QPixmap(QStringLiteral("://pic/DecimoraIconVexo64.png")));
    box.exec();
}

