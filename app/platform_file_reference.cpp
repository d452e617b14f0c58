// File references exist only on desktops with a file-identifier service;
// X11 and Wayland desktops pass plain file URLs, so nothing resolves here.
#include "app/platform_file_reference.h"

QString resolveFileReferenceUrl(const QString&) {
    return QString();
}
