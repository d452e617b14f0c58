// Program entry: the application object, which also turns the desktop's
// file-open events into model loads, and the steps around its construction.
#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>

class QWidget;
class WorkerThread;

// What opens a model: the main window.
class ModelOpener {
public:
    virtual bool loadModel(const QString& path) = 0;

protected:
    ~ModelOpener() = default;
};

class Application : public QApplication {
    Q_OBJECT
public:
    // Numbers print and parse with '.' from here on: Qt has just set the
    // locale from the environment.
    Application(int& argc, char** argv);

    bool event(QEvent* event) override;

    // The file of the last file-open event.
    QString pendingFile;
    ModelOpener* mainWindow = nullptr;
};

// A desktop file-open event opens its file with opener (an empty name opens
// nothing) and keeps the name in pending; false for any other event. X11
// desktops send none: they start the program with the path.
bool openFromFileOpenEvent(QEvent* event, ModelOpener* opener, QString& pending);

// Before the application object: the default OpenGL surface of the 3D view
// (2.1 compatibility profile, 24-bit depth, 8-bit stencil).
void prepareApplication();

// The first argument after the program's name that is not an option ('-'
// first), as Qt left the arguments; empty when there is none.
QString firstModelArgument(const QStringList& arguments);

// Without a worker no job would ever run: a worker whose thread did not
// start shows the critical box and ends the program with exit code 1.
void requireStartedWorker(const WorkerThread& worker, QWidget* parent);
