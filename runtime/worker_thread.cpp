// The worker thread's job slot and loop.
#include "runtime/worker_thread.h"

#include <cstdio>

#include "runtime/array_allocator.h"

// Runs posted jobs one at a time on a background thread. An accepted post fills the slot and wakes
// run, which executes the job outside the slot lock and then records it as finished and empties
// the slot. The destructor sets quit_, wakes the loop and joins.
WorkerThread::WorkerThread() : Thread(false) {
    if (!start())
        std::fputs("Critical error starting worker thread\n", stderr);
}

WorkerThread::~WorkerThread() {
    {
        std::lock_guard<std::recursive_mutex> lock(slotMutex_);
        quit_ = true;
    }
    wake_.post();
    // Joined here and not left to the base destructor, which runs after wake_ and the slot mutex
    // are already destroyed.
    join();
}

bool WorkerThread::post(Job* job) {
    std::lock_guard<std::recursive_mutex> lock(slotMutex_);
    if (job == nullptr || quit_ || busy_ || pending_ != nullptr || !isStarted())
        return false;
    pending_ = job;
    lastFinished_ = nullptr;
    wake_.post();
    return true;
}

bool WorkerThread::isIdle() const {
    std::lock_guard<std::recursive_mutex> lock(slotMutex_);
    // Both are tested because an accepted job is pending before the worker has woken and set
    // busy_.
    return !busy_ && pending_ == nullptr;
}

bool WorkerThread::isBusy() const {
    std::lock_guard<std::recursive_mutex> lock(slotMutex_);
    return busy_;
}

Job* WorkerThread::pendingJob() const {
    std::lock_guard<std::recursive_mutex> lock(slotMutex_);
    return pending_;
}

Job* WorkerThread::lastFinished() const {
    std::lock_guard<std::recursive_mutex> lock(slotMutex_);
    return lastFinished_;
}

void WorkerThread::run() {
    for (;;) {
        wake_.wait();
        std::unique_lock<std::recursive_mutex> lock(slotMutex_);
        if (quit_)
            return;
        if (pending_ == nullptr)
            continue;
        Job* job = pending_;
        busy_ = true;
        lock.unlock();
        job->run();
        lock.lock();
        lastFinished_ = job;
        // Cleared only after the run, so the slot refuses new jobs throughout it.
        pending_ = nullptr;
        busy_ = false;
        lock.unlock();
        // The freed large mappings served the job's own tables; an idle
        // program keeps none of them.
        ArrayAllocator::releaseFreedMappings();
    }
}
