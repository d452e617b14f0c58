// The window's side of the update check: starting it, and logging and
// showing what it found.
#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>

#include "app/main_window.h"
#include "app/document.h"
#include "app/options.h"
#include "app/updater.h"
#include "view/gl_widget.h"

namespace {

const char* const kProductTitle = "Decimora Vexo Lite";
const char* const kSite = "https://decimora.invalid/";

}  // namespace

void Decimora::startUpdateCheck() {
    updater = new Updater(this, &document->options.updater);
    connect(updater, &Updater::checkFinished, this, &Decimora::updaterCheckFinished);
    updater->loadSettings();
    // Without a server there is nothing to ask, and nothing worth a line.
    if (updater->due && updater->configured()) {
        // A zero marks this check as automatic. updaterCheckFinished then keeps a failed or
        // up-to-date result to the log, without a box, and sets the flag back to 1.
        updateCheckByUser = 0;
        checkForUpdates();
    }
}

// A null updater or a check still pending ends the call silently, so at most one check runs at a
// time.
void Decimora::checkForUpdates() {
    if (!updater || updater->pending())
        return;
    if (!updater->configured()) {
        QMessageBox box(this);
        box.setWindowTitle(QLatin1String(kProductTitle));
        box.setStandardButtons(QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.setText(tr("No update server is configured."));
        box.setInformativeText(
            tr("Its address (https://...) is the setting \"server\" in the group [updater] of "
               "%1.")
                .arg(openSettingsStore()->fileName()));
        // The box's text format covers only its main text. Qt creates the label for the
        // informative text inside setInformativeText, under this internal object name, so the
        // lookup must follow that call.
        if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            informative->setTextFormat(Qt::PlainText);
        box.exec();
        return;
    }
    // Disabled before check() starts, so that the handler's enabling comes later in any case, even
    // if the check finished at once.
    actions.actionCheckForUpdates->setEnabled(false);
    updater->check();
    logLine(tr("Check for updates has been started."));
}

void Decimora::updaterCheckFinished() {
    // Paired with endBusy on the last line. A return added in between would have to call endBusy
    // too.
    glWidget->beginBusy();
    QMessageBox box(this);
    box.setWindowTitle(QLatin1String(kProductTitle));
    box.setStandardButtons(QMessageBox::Ok);
    // What the server sends is shown as it stands, never as markup.
    box.setTextFormat(Qt::PlainText);
    actions.actionCheckForUpdates->setEnabled(true);
    // The flag is copied and reset before any box opens, so the next check counts as the user's
    // unless startUpdateCheck clears it again.
    const bool byUser = updateCheckByUser != 0;
    updateCheckByUser = 1;

    if (updater->failed) {
        const QString text = tr("Check for updates failed.");
        logLine(text);
        if (byUser) {
            box.setText(text + tr("\n\nPlease check your Internet connection or firewall settings."));
            box.exec();
        }
    } else {
        // Reached only when the check succeeded; a failed one leaves the stored date alone.
        updater->storeCheckDate();
        // News is shown even after an automatic check, unlike the failed and up-to-date results.
        if (updater->newerVersion || updater->otherVersionsChanged) {
            QString other;
            if (updater->otherVersionsChanged) {
                // Exactly one entry takes the singular heading. Each entry then follows on its own
                // line, indented by two spaces.
                other = updater->otherVersions.size() == 1
                            ? tr("Other version of %1 is also available:").arg(QStringLiteral("Decimora"))
                            : tr("Other versions of %1 are also available:").arg(QStringLiteral("Decimora"));
                for (const QString& entry : updater->otherVersions)
                    other += QStringLiteral("\n  ") + entry;
            }
            QString newer;
            if (updater->newerVersion)
                newer = tr("New version of %1 is available.\n  New version: %2\n  Current version: %3")
                            .arg(QLatin1String(kProductTitle), updater->versionText,
                                 QLatin1String(Updater::kVersion));
            if (!newer.isEmpty())
                logLine(newer);
            if (!other.isEmpty())
                logLine(other);
            // The two messages are logged separately but share one box; the blank line goes in
            // only when both exist.
            QString text = newer;
            if (!newer.isEmpty() && !other.isEmpty())
                text += QStringLiteral("\n\n");
            text += other;
            box.setText(text);
            box.setInformativeText(tr("Please visit %1\nfor the latest version.").arg(QLatin1String(kSite)));
            if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
                // Qt lets this label open links in the browser by default, so both the markup and
                // the link opening are switched off.
                informative->setTextFormat(Qt::PlainText);
                informative->setOpenExternalLinks(false);
            }
            box.exec();
        } else {
            const QString text = tr("Check for updates: %1 is up to date.").arg(QLatin1String(kProductTitle));
            logLine(text);
            if (byUser) {
                box.setText(text);
                box.exec();
            }
        }
    }
    glWidget->endBusy();
}
