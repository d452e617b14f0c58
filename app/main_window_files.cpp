// The main window's file commands: opening a model and writing the messages
// of an import or export to the log.
#include <QAction>
#include <QSettings>

#include "app/document.h"
#include "app/elapsed_time.h"
#include "app/main_window.h"
#include "app/model_jobs.h"
#include "app/options.h"
#include "app/progress_wait.h"
#include "engine/mesh_engine.h"
#include "formats/model_pipeline.h"
#include "panels/log_pane.h"
#include "runtime/string.h"
#include "view/gl_widget.h"

namespace {

WString toWString(const QString& text) {
    const QList<uint> codes = text.toUcs4();
    return WString::fromCodes(reinterpret_cast<const std::uint32_t*>(codes.constData()),
                              static_cast<std::int32_t>(codes.size()));
}

}  // namespace

void Decimora::reportImportMessages(MessageLog& log, WLogShell* pane, bool importLog) {
    for (const MessageRecord* record = log.first(); record; record = log.next(record))
        pane->appendLine(QString::fromStdString(messageLine(*record, !importLog)));
}

bool Decimora::loadModel(const QString& path) {
    if (path.isEmpty())
        return false;
    glWidget->beginBusy();
    {
        std::lock_guard<std::recursive_mutex> lock(document->modelLock);
        document->engine->removeAllMeshes();
        document->scene.clear();
        document->view.invalidateTextures();
        logPane->clear();
    }
    glWidget->setIsolationMode(false);
    enableAction(actions.actionIsolateSelection, true);
    enableAction(actions.actionBackFromIsolation, false);

    LoadModelJob job(document, toWString(path));
    const JobRun run = runJob(this, document, job, 0.3);
    if (!run.accepted)
        logLine(tr(kOperationNotStarted));
    reportImportMessages(job.log, logPane, true);
    logLine(tr("Importing '%1': done in %2").arg(path, formatElapsedTime(run.seconds)));
    rebuildWorkspaceTree();

    bool loaded = false;
    if (!job.root) {
        showModelStats();
        setCurrentFile(QString());
    } else {
        setCurrentFile(path);
        resetActionsAfterLoad();
        showModelStats();
        document->sceneDisplay.clearPickMode();
        document->sceneDisplay.sceneRevision().set(-1);
        loaded = true;
    }
    job.log.clear();
    glWidget->endBusy();
    return loaded;
}

void Decimora::openRecentFile() {
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    const QString path = action->data().toString();
    if (loadModel(path))
        return;
    // A recent file that cannot be loaded moves to the end of the list.
    const std::unique_ptr<QSettings> store = openSettingsStore();
    QSettings& settings = *store;
    QStringList files = settings.value("RecentFileList").toStringList();
    files.removeAll(path);
    files.append(path);
    while (files.size() > ActionSet::kRecentFileCount)
        files.removeLast();
    settings.setValue("RecentFileList", files);
    updateRecentFileActions();
}

// Not yet part of the program: their actions stay disabled.
void Decimora::open() {}
void Decimora::save() {}
void Decimora::openUserGuide() {}
void Decimora::openEULA() {}
void Decimora::about() {}
