// The one background thread of the program and the interface of the work
// posted to it. The GUI posts a job, then polls isIdle until the job is over;
// every job takes the document's model lock itself for its whole run.
#pragma once

#include <mutex>

#include "runtime/thread.h"

// One unit of work for the worker. The poster owns the object (as a rule on
// its own stack) and keeps it alive until it has seen the worker idle again;
// the worker never deletes a job, hence no public destructor.
class Job {
public:
    virtual void run() = 0;

protected:
    ~Job() = default;
};

class WorkerThread : public Thread {
public:
    // Starts the thread at once; a failed start is written to standard error
    // and leaves a worker that refuses every job and always reads as idle.
    WorkerThread();
    ~WorkerThread() override;

    // True when the job was accepted and will run. A job is refused while
    // another one is pending or running, when the thread never started, and
    // when the job is null; a refused job never runs, so its poster must not
    // wait for its results.
    bool post(Job* job);

    // Neither busy nor holding a pending job.
    bool isIdle() const;
    bool isBusy() const;
    Job* pendingJob() const;
    // The job that ran last; cleared by every accepted post.
    Job* lastFinished() const;

    // Guards the pending job, the last finished job and the busy flag. It is
    // never held while a job runs, so the GUI can poll during a long job.
    std::recursive_mutex& slotMutex() const { return slotMutex_; }

private:
    void run() override;

    Semaphore wake_{1};
    mutable std::recursive_mutex slotMutex_;
    Job* pending_ = nullptr;
    Job* lastFinished_ = nullptr;
    bool quit_ = false;
    bool busy_ = false;
};
