#include "app/platform_help.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>

namespace {

bool desktopOpen(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

DesktopOpener currentOpener = desktopOpen;

}  // namespace

QUrl userGuideUrl() {
    return QUrl(QStringLiteral("https://www.orvelan.com/decimora/user-guide/"));
}

QUrl makerSiteUrl() {
    return QUrl(QStringLiteral("https://www.orvelan.com/"));
}

QString licenseFilePath() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Resources/EULA_FREE.txt"));
}

bool openWithDesktop(const QUrl& url) {
    return currentOpener(url);
}

DesktopOpener setDesktopOpener(DesktopOpener opener) {
    const DesktopOpener previous = currentOpener;
    currentOpener = opener ? opener : desktopOpen;
    return previous;
}
