// The main window's drag and drop, and its re-applied colour theme when the
// application or the window is activated.
#include "app/window_events.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include "app/main_window.h"
#include "app/platform_file_reference.h"
#include "view/gl_widget.h"

QString droppedModelFile(const QMimeData* data) {
    if (!data || !data->hasUrls())
        return QString();
    const QList<QUrl> urls = data->urls();
    // Only a file of this machine: the path of a remote URL, retried without
    // its first character, could name an unrelated file here.
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return QString();
    QString path = urls.first().path();
    if (path.startsWith(QLatin1String("/.file/id=")))
        path = resolveFileReferenceUrl(path);
    if (path.isEmpty())
        return QString();
    QFileInfo file(path);
    if (!file.exists()) {
        path.remove(0, 1);
        file = QFileInfo(path);
    }
    if (path.isEmpty() || !file.exists() || file.isDir())
        return QString();
    const QString suffix = file.suffix().toLower();
    for (const char* model : {"obj", "ply", "stl", "wrl"})
        if (suffix == QLatin1String(model))
            return path;
    return QString();
}

bool Decimora::acceptsDrops() const {
    // While a job runs the window cannot start another load.
    return glWidget->busyCount == 0;
}

void Decimora::dragEnterEvent(QDragEnterEvent* event) {
    if (acceptsDrops() && !droppedModelFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void Decimora::dragMoveEvent(QDragMoveEvent* event) {
    event->acceptProposedAction();
}

void Decimora::dragLeaveEvent(QDragLeaveEvent* event) {
    event->accept();
}

void Decimora::dropEvent(QDropEvent* event) {
    if (!acceptsDrops())
        return;
    const QString path = droppedModelFile(event->mimeData());
    if (path.isEmpty())
        return;
    event->acceptProposedAction();
    loadModel(path);
}

bool Decimora::event(QEvent* event) {
    const bool result = QMainWindow::event(event);
    const QEvent::Type type = event->type();
    if ((type == QEvent::ApplicationActivate || type == QEvent::WindowActivate) && colorTheme != 0 &&
        QApplication::palette().cacheKey() != appliedPaletteKey)
        applyThemePalette(themePalette);
    return result;
}

void Decimora::applyThemePalette(const QPalette& palette) {
    // Every call sends a palette change to every widget and repaints the 3D
    // view, so an activation that finds the theme in place sets nothing.
    QApplication::setPalette(palette);
    themePalette = palette;
    appliedPaletteKey = QApplication::palette().cacheKey();
}
