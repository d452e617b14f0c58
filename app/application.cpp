/*
 * Holds the startup steps around the Qt application object and routes file-open events to the
 * model opener. prepareApplication() sets the default surface format, which only affects surfaces
 * and contexts created afterwards.
 */
#include "app/application.h"

#include <QFileOpenEvent>
#include <QMessageBox>
#include <QSurfaceFormat>
#include <clocale>
#include <cstdlib>

#include "runtime/worker_thread.h"

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    // QApplication may adopt the user's locale on Unix, so this comes after it; C number functions
    // then keep the decimal point.
    std::setlocale(LC_NUMERIC, "C");
}

bool Application::event(QEvent* event) {
    if (!openFromFileOpenEvent(event, mainWindow, pendingFile))
        return QApplication::event(event);
    return true;
}

bool openFromFileOpenEvent(QEvent* event, ModelOpener* opener, QString& pending) {
    if (!event || event->type() != QEvent::FileOpen)
        return false;
    // The path is stored even without an opener, so a file that arrives before the window exists
    // is not lost.
    pending = static_cast<QFileOpenEvent*>(event)->file();
    if (!pending.isEmpty() && opener)
        opener->loadModel(pending);
    return true;
}

void prepareApplication() {
    QSurfaceFormat format;
    format.setVersion(2, 1);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    QSurfaceFormat::setDefaultFormat(format);
}

QString firstModelArgument(const QStringList& arguments) {
    // Starts at 1 to skip the program name.
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (!arguments[i].startsWith(QLatin1Char('-')))
            return arguments[i];
    return QString();
}

void requireStartedWorker(const WorkerThread& worker, QWidget* parent) {
    if (worker.isStarted())
        return;
    QMessageBox::critical(parent, QStringLiteral("Decimora Vexo Lite"),
                          QStringLiteral("Critical error starting worker thread"));
    std::exit(1);
}
