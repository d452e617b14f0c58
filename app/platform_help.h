// The desktop services behind the Help menu: the online user guide and the
// maker's site open in the desktop's browser, the licence text in the
// desktop's viewer for text files. Everything goes through one opener, which
// tests replace so that nothing leaves the test.
#pragma once

#include <QString>
#include <QUrl>

// The addresses the Help menu and the about box hand to the desktop.
QUrl userGuideUrl();
QUrl makerSiteUrl();

// The licence text shipped beside the program: Resources/EULA_FREE.txt in
// the program's folder.
QString licenseFilePath();

// Hands url to the desktop (QDesktopServices); false when it could not.
bool openWithDesktop(const QUrl& url);

// Replaces the opener; null restores the desktop's. The previous one.
using DesktopOpener = bool (*)(const QUrl& url);
DesktopOpener setDesktopOpener(DesktopOpener opener);
