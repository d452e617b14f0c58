// The desktop services behind the Help menu: the user guide and the maker's
// site open in the desktop's browser, the licence text in the desktop's
// viewer for text files. Everything goes through one opener, which tests
// replace so that nothing leaves the test.
#pragma once

#include <QString>
#include <QUrl>

// The folder of the files shipped with the program (the user guide, the
// licence text): share/decimora beside the bin/ folder of an installed
// program, or the copy the build keeps beside the program in its build tree.
// When neither is there, the installed place, so that a message can name it.
QString sharedFilesFolder(const QString& programFolder);
QString sharedFilesFolder();

// The guide's page and the licence text in sharedFilesFolder().
QString userGuideFilePath();
QString licenseFilePath();

// The address F1 opens: the setting "help/userGuide" when it holds one, else
// the local copy of the guide, so that the guide needs no network.
QUrl userGuideUrl();
QUrl makerSiteUrl();

// Hands url to the desktop (QDesktopServices); false when it could not, or
// when url names a local file that does not exist.
bool openWithDesktop(const QUrl& url);

// Replaces the opener; null restores the desktop's. The previous one.
using DesktopOpener = bool (*)(const QUrl& url);
DesktopOpener setDesktopOpener(DesktopOpener opener);
