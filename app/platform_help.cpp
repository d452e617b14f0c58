/*
 * Locates the shipped guide and licence relative to the program's own folder and passes URLs to a
 * replaceable opener function. The file paths are worked out anew on each call, so they follow
 * whichever shared folder exists at that moment. currentOpener is the only shared state:
 * setDesktopOpener swaps it and openWithDesktop calls through it.
 */
#include "app/platform_help.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "app/options.h"

namespace {

bool desktopOpen(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

DesktopOpener currentOpener = desktopOpen;

}  // namespace

QString sharedFilesFolder(const QString& programFolder) {
    const QDir program(programFolder);
    // cleanPath folds the "..", so a program folder /opt/x/bin gives /opt/x/share/decimora.
    const QString installed = QDir::cleanPath(program.absoluteFilePath(QStringLiteral("../share/decimora")));
    if (QFileInfo(installed).isDir())
        return installed;
    const QString built = QDir::cleanPath(program.absoluteFilePath(QStringLiteral("share/decimora")));
    if (QFileInfo(built).isDir())
        return built;
    return installed;
}

QString sharedFilesFolder() {
    return sharedFilesFolder(QCoreApplication::applicationDirPath());
}

QString userGuideFilePath() {
    return QDir(sharedFilesFolder()).filePath(QStringLiteral("guide/index.html"));
}

QString licenseFilePath() {
    return QDir(sharedFilesFolder()).filePath(QStringLiteral("LICENSE"));
}

QUrl userGuideUrl() {
    const QString configured =
        openSettingsStore()->value(QStringLiteral("help/userGuide")).toString().trimmed();
    // A setting of blanks only was trimmed to empty and counts as unset. fromUserInput also takes
    // an address typed without its scheme.
    if (!configured.isEmpty())
        return QUrl::fromUserInput(configured);
    return QUrl::fromLocalFile(userGuideFilePath());
}

QUrl makerSiteUrl() {
    return QUrl(QStringLiteral("https://www.orvelan.com/"));
}

bool openWithDesktop(const QUrl& url) {
    // The desktop's opener returns as soon as it has started, before it
    // finds that a file is missing.
    if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile()))
        return false;
    return currentOpener(url);
}

DesktopOpener setDesktopOpener(DesktopOpener opener) {
    const DesktopOpener previous = currentOpener;
    // Null is replaced here, so currentOpener is never null and openWithDesktop can call it
    // without a test.
    currentOpener = opener ? opener : desktopOpen;
    return previous;
}
