// What a panel or the 3D view sees of the document: the document itself, its
// model lock, worker and progress record, the 3D view's busy bracket, and the
// wait for a posted job behind the progress dialog. The main window
// implements it; tests fake it.
#pragma once

#include <mutex>

class Document;
class QWidget;
class WorkerThread;
struct ProgressRecord;

class DocumentAccess {
public:
    virtual Document* document() = 0;
    // Held by every job for its whole run.
    virtual std::recursive_mutex& modelLock() = 0;
    virtual WorkerThread* worker() = 0;
    virtual ProgressRecord* progress() = 0;
    // Brackets a job so that the 3D view posts none of its own meanwhile.
    virtual void beginBusy() = 0;
    virtual void endBusy() = 0;
    virtual ~DocumentAccess() = default;

    // Blocks until the worker is idle, showing the progress dialog over
    // parent once the job has run for delay seconds; the seconds it took.
    virtual double waitForJob(QWidget* parent, double delay) = 0;
};
