// Desktop file-reference paths ("/.file/id=...") as some desktops pass
// dropped files, resolved to the file-system path they refer to.
#pragma once

#include <QString>

// The path a file-reference path refers to, or "" when it cannot be
// resolved. This desktop has no file references: always "".
QString resolveFileReferenceUrl(const QString& path);
