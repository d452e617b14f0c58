// The main window's model commands: the repairs, normal computation, the
// watertightness test, building the simplification hierarchy with its
// question about boundaries, the options that steer the build, units, the
// precision change and the triangle budget of the costly view modes.
#include <QAction>
#include <QMessageBox>
#include <QPushButton>
#include <mutex>

#include "app/boundary_question.h"
#include "app/document.h"
#include "app/elapsed_time.h"
#include "app/main_window.h"
#include "app/model_jobs.h"
#include "app/progress_wait.h"
#include "engine/mesh_engine.h"
#include "model/scene.h"
#include "model/scene_node.h"
#include "panels/units_dialog.h"
#include "view/gl_widget.h"

namespace {

QString threshold(float value) {
    return QString::number(double(value), 'g', 6);
}

}  // namespace

// True means only that the worker took the job, not that the job succeeded, so callers still read
// the job's own result fields. The elapsed time is written in both cases, and the pointer must
// therefore be valid.
bool Decimora::runCommandJob(Job& job, double* seconds) {
    const JobRun run = runJob(this, document, job, 0.3);
    if (!run.accepted)
        logLine(tr(kOperationNotStarted));
    *seconds = run.seconds;
    return run.accepted;
}

// The joins and the T-junction elimination: the job, its line, and a refresh
// unless the automatic joins after a load run, which refresh once at the end.
template <class JobType, class Line>
void Decimora::runRepair(Line line) {
    glWidget->beginBusy();
    JobType job(document);
    double seconds = 0.0;
    // The line callable reads result fields of the job, so it is called only after an accepted
    // run.
    if (runCommandJob(job, &seconds)) {
        logLine(line(job, formatElapsedTime(seconds)));
        if (!document->usePostImportOptions)
            updateAllViews();
    }
    glWidget->endBusy();
}

void Decimora::joinVertices() {
    runRepair<JoinVerticesJob>([this](const JoinVerticesJob& job, const QString& time) {
        // The threshold is read back from the job rather than from the options, so the log names
        // the value that the job held.
        return tr("Joining vertices with %1 threshold: %2 resulting vertices, done in %3")
            .arg(threshold(job.threshold))
            .arg(job.resultingVertices)
            .arg(time);
    });
}

void Decimora::joinNormals() {
    runRepair<JoinNormalsJob>([this](const JoinNormalsJob& job, const QString& time) {
        return tr("Joining normals: %1 vertices affected; done in %2").arg(job.result).arg(time);
    });
}

void Decimora::joinUVs() {
    runRepair<JoinUVsJob>([this](const JoinUVsJob& job, const QString& time) {
        return tr("Joining texture coordinates: %1 vertices affected; done in %2").arg(job.result).arg(time);
    });
}

void Decimora::eliminateTJunctions() {
    runRepair<EliminateTJunctionsJob>([this](const EliminateTJunctionsJob& job, const QString& time) {
        return tr("Eliminating T-Junctions: %1 vertices added; done in %2").arg(job.result).arg(time);
    });
}

void Decimora::computeNormals() {
    glWidget->beginBusy();
    ComputeNormalsJob job(document);
    double seconds = 0.0;
    if (runCommandJob(job, &seconds)) {
        logLine(tr("Updating normals:  done in %1").arg(formatElapsedTime(seconds)));
        // Unlike the repairs, this ends in a repaint of the 3D view alone and reports no count.
        repaint3D();
    }
    glWidget->endBusy();
}

// The discards run on the GUI thread under the model lock.
void Decimora::discard(std::uint32_t (MeshEngine::*operation)(), const char* line) {
    // Held until the function returns, so the engine call, the mesh count in the log line and the
    // refresh all see the same model. The mutex is recursive, so calls made from here may lock it
    // again on this thread.
    std::lock_guard<std::recursive_mutex> lock(document->modelLock);
    glWidget->beginBusy();
    MeshEngine* engine = document->engine;
    const std::uint32_t n = (engine->*operation)();
    // The text arrives as a variable and is looked up for translation by the exact literal that
    // the caller passed. That literal must keep %1 for the meshes changed and %2 for all meshes.
    logLine(tr(line).arg(n).arg(engine->meshCount()));
    updateAllViews();
    glWidget->endBusy();
}

void Decimora::discardNormals() {
    discard(&MeshEngine::discardNormals, "Normals have been discarded from %1 of %2 meshes.");
}

void Decimora::discardUVs() {
    discard(&MeshEngine::discardUVs, "Texture coordinates have been discarded from %1 of %2 meshes.");
}

void Decimora::discardSmoothingGroups() {
    discard(&MeshEngine::discardSmoothingGroups, "Smoothing groups have been discarded from %1 of %2 meshes.");
}

bool Decimora::watertightnessCountable() const {
    // The test counts the border edges of raw meshes; a prepared mesh (after
    // a build or a face ordering) has none it can count, and would read as
    // watertight whatever it is.
    MeshEngine* engine = document->engine;
    // One prepared mesh is enough to rule the test out for the whole model.
    for (std::uint32_t i = 0; i < engine->meshCount(); ++i)
        if (engine->mesh(i)->isPrepared())
            return false;
    // Also reached when there are no meshes, so true does not mean that there is a model to test;
    // testWatertightness() checks for that itself.
    return true;
}

void Decimora::testWatertightness() {
    // No model: nothing could be called watertight.
    if (document->engine->isEmpty())
        return;
    glWidget->beginBusy();
    TestWatertightnessJob job(document);
    double seconds = 0.0;
    // A test that did not run must not show a verdict. This early exit needs its own endBusy() to
    // match the beginBusy() above.
    if (!runCommandJob(job, &seconds)) {
        glWidget->endBusy();
        return;
    }
    logLine(tr("Watertightness test: done in %1").arg(formatElapsedTime(seconds)));
    // Surface boundaries alone decide the verdict; touching edges are reported but do not count
    // against the model. With b = 0 and i = 4 the box says watertight and lists 4 non-manifold
    // edges, 0 boundaries and 4 intersections. With b = 3 and i = 4 it lists 7 and says not
    // watertight.
    const std::uint32_t b = job.boundaryEdges, i = job.touchingEdges;
    const bool watertight = b == 0;
    QMessageBox box(this);
    box.setWindowTitle(tr("Watertightness Test"));
    box.setText(watertight ? tr("The model is watertight !") : tr("The model is NOT watertight."));
    box.setInformativeText(tr("Non-manifold edges: %1\n  Surface boundaries: %2\n  Surface intersections (ok): %3\n")
                               .arg(b + i)
                               .arg(b)
                               .arg(i));
    box.setStandardButtons(QMessageBox::Ok);
    box.setIconPixmap(
        QPixmap(watertight ? QStringLiteral("://pic/SignOk.png") : QStringLiteral("://pic/SignMinus.png")));
    // The box is modal, and the busy state ends only once the user has closed it.
    box.exec();
    glWidget->endBusy();
}

bool Decimora::confirmBoundariesBeforeSimplify() {
    MeshEngine* engine = document->engine;
    // Without the analysis there is nothing to ask: the build goes on.
    if (!engine->provides(MeshEngine::Operation::AnalyzeBoundaries))
        return false;
    glWidget->beginBusy();
    AnalyzeBoundariesJob job(document);
    double seconds = 0.0;
    bool cancel = false;
    // A refused analysis counts as a decline, so simplify() stops here instead of going on to its
    // build.
    if (!runCommandJob(job, &seconds)) {
        cancel = true;
    } else if (job.edges != kNoCount) {
        // An edge count of kNoCount skips this branch: no question is shown and the build goes on,
        // as it does when the engine lacks the analysis.
        const BoundaryQuestion question =
            boundaryQuestion(job.edges, job.normalEdges, job.uvEdges, job.smoothingEdges,
                             document->sceneDisplay.showAllBoundaries != 0);
        if (question.ask) {
            QMessageBox box(this);
            box.setWindowTitle(productTitle);
            box.setText(question.text);
            box.setInformativeText(question.informativeText);
            box.setIcon(QMessageBox::Warning);
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            // Enter and Escape both answer No, so the build goes on only after a deliberate Yes.
            box.setDefaultButton(QMessageBox::No);
            box.setEscapeButton(QMessageBox::No);
            cancel = box.exec() != QMessageBox::Yes;
        }
    }
    glWidget->endBusy();
    return cancel;
}

void Decimora::simplify() {
    if (document->engine->isEmpty())
        return;
    // True means that the user declined or the analysis was refused; in both cases nothing has
    // been changed yet.
    if (confirmBoundariesBeforeSimplify())
        return;
    // Runs after the question, so a declined build leaves the parameters alone, and before the job
    // is made and run.
    applySimplificationParameters();
    glWidget->beginBusy();
    BuildHierarchyJob job(document);
    double seconds = 0.0;
    if (!runCommandJob(job, &seconds)) {
        glWidget->endBusy();
        return;
    }
    bool aborted;
    {
        // The aborted flag is shared with the running build, so it is copied under the progress
        // mutex. The inner scope releases the mutex before the window and the panels are updated.
        std::lock_guard<std::recursive_mutex> lock(document->progress.mutex);
        aborted = document->progress.aborted != 0;
    }
    // A build that ran out of memory left the hierarchy empty, as an abort does.
    const bool outOfMemory = job.outcome == BuildOutcome::OutOfMemory;
    // Done after an aborted or failed build too, since the worker did accept the job; the outcome
    // is sorted out below.
    enterHierarchyMode();
    updateAllViews();
    refreshPanelFromHierarchy();
    if (panelInToleranceMode())
        panelToLowestResolution();
    if (aborted || outOfMemory) {
        // A build without a result can be started again. This comes after enterHierarchyMode(), so
        // that the rules applied there do not have the last word on the action.
        enableAction(actions.actionBuild, true);
        showModelStats();
    }
    // Lack of memory is tested first, so it is the reason logged even if the aborted flag is set
    // as well.
    if (outOfMemory)
        logLine(tr("Building simplification hierarchy failed: not enough memory"));
    else if (aborted)
        logLine(tr("Building simplification hierarchy: aborted after %1").arg(formatElapsedTime(seconds)));
    else
        logLine(tr("Building simplification hierarchy: done in %1").arg(formatElapsedTime(seconds)));
    glWidget->endBusy();
}

bool Decimora::switchToLiteViz() {
    ActionSet& a = actions;
    // Vertices count as costly only together with the solid view; solid alone or vertices alone
    // never lead to the question.
    const bool costly = a.actionWireframe->isChecked() ||
                        (a.actionSolid->isChecked() && a.actionVertices->isChecked()) ||
                        a.actionAllBoundaries->isChecked() || a.actionTexture->isChecked() ||
                        a.actionFlatShading->isChecked();
    if (!costly)
        return false;
    // The option is in millions of faces: a value of 2 gives 2,000,000, so 1,999,999 faces pass
    // silently and 2,000,000 bring up the question. A value of 0 asks for any model, even an empty
    // one, while a costly mode is on.
    const double limit = double(document->options.display.megaTriToLiteViz) * 1e6;
    if (double(document->engine->faceCount()) < double(std::uint64_t(limit)))
        return false;
    QMessageBox box(this);
    box.setWindowTitle(productTitle);
    box.setText(tr("The mesh has too many triangles for interactive visualization with the current View "
                   "settings."));
    box.setInformativeText(
        tr("Press OK to switch to Solid only View mode or Ignore to proceed with the current settings.\n\n"
           "You can adjust the treshold number of triangles to dispaly this Warning in\n"
           "Tools | Preferences | Display | Rendering | Switch to fast rendering"));
    box.setIcon(QMessageBox::Warning);
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Ignore);
    if (box.exec() == QMessageBox::Ok) {
        for (QAction* action : {a.actionWireframe, a.actionTexture, a.actionFlatShading, a.actionAllBoundaries})
            if (action->isChecked())
                action->setChecked(false);
        // Tested after the loop, so it sees the state that the unchecking above has left. Vertices
        // stay on when the solid view is off.
        if (a.actionSolid->isChecked() && a.actionVertices->isChecked())
            a.actionVertices->setChecked(false);
    }
    return true;
}

void Decimora::toggleAutoUpdateNormals(bool on) {
    document->engine->simplificationHierarchy().setAutoUpdateNormals(on);
    // The manual update is offered only while the automatic one is off.
    enableAction(actions.actionUpdateNormals, !on);
}

void Decimora::toggleFixBoundaries(bool on) {
    document->engine->simplificationOptions().setFixBoundaries(on);
    // The option steers the next build, so Build is enabled to let the user apply it to the
    // current model.
    enableAction(actions.actionBuild, true);
}

void Decimora::togglePreventUVFoldovers(bool on) {
    {
        // The setting is kept in two places, the build options and the engine itself. Both change
        // under one hold of the model lock, so a thread that takes the lock never finds them
        // differing.
        std::lock_guard<std::recursive_mutex> lock(document->modelLock);
        document->engine->simplificationOptions().setPreventUVFoldovers(on);
        document->engine->setPreventUVFoldovers(on);
    }
    enableAction(actions.actionBuild, true);
    repaint3D();
}

void Decimora::togglePreventXYFoldovers(bool on) {
    // Only the build options hold this setting, so no repaint follows, unlike in
    // togglePreventUVFoldovers().
    document->engine->simplificationOptions().setPreventXYFoldovers(on);
    enableAction(actions.actionBuild, true);
}

void Decimora::toggleFixVertices(bool on) {
    SceneDisplay& display = document->sceneDisplay;
    if (on) {
        display.setPickMode(10);
        // While vertices are being fixed, the display of locked vertices is forced on and its
        // action disabled, so the user cannot hide what is being edited. Switching off frees the
        // action but leaves it checked.
        setChecked(actions.actionLockedVertices, true);
        enableAction(actions.actionLockedVertices, false);
    } else {
        display.setPickMode(0);
        enableAction(actions.actionLockedVertices, true);
    }
    repaint3D();
}

void Decimora::selectUnits() {
    WUnits units(this, document->options.Units, WUnits::Working);
    if (units.exec() != QDialog::Accepted)
        return;
    // The chosen unit is read from the options after the dialog was accepted; the dialog object
    // supplies only the scale factor.
    document->scene.units = std::uint32_t(document->options.Units.working);
    // Without a positive factor only the unit changes and the coordinates stay as they are.
    // Otherwise the bounds are recomputed, because scaling has moved the vertices.
    if (units.scaleFactor > 0.0) {
        document->engine->scaleMeshes(units.scaleFactor);
        if (document->scene.models)
            document->scene.models->updateBounds();
        document->sceneDisplay.clearPickMode();
        document->sceneDisplay.sceneRevision().set(-1);
    }
    showModelStats();
    updateAllViews();
}

void Decimora::applyPrecisionOption() {
    const std::uint8_t wanted = document->options.doublePrecision ? 1 : 0;
    // Leaves before anything is closed, so applying options with an unchanged precision keeps the
    // model open.
    if (wanted == document->doublePrecision)
        return;
    // createEngine() takes no argument, so the wanted precision is stored in the document before
    // the call, and put back before the second call below.
    document->doublePrecision = wanted;
    std::lock_guard<std::recursive_mutex> lock(document->modelLock);
    document->engine->removeAllMeshes();
    document->scene.clear();
    // The precision of every later import follows the engine's.
    if (!document->createEngine()) {
        // Only a broken build has no engine of a precision: keep working in
        // the other one.
        document->doublePrecision = wanted ? 0 : 1;
        // The option is put back along with the document's flag. If the two differed, each later
        // call would pass the test at the top and close the model again.
        document->options.doublePrecision = document->doublePrecision != 0;
        document->createEngine();
    }
    rebuildWorkspaceTree();
    showModelStats();
    // An empty path stands for no open file, since the model has just been closed.
    setCurrentFile(QString());
    enableAction(actions.actionWatertightnessTest, false);
    document->view.invalidateTextures();
}
