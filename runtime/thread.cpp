// Threads, events and semaphores over POSIX threads.
#include "runtime/thread.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "runtime/system_calls.h"

// Starts threads and puts them to sleep or to wait. Thread::start hands the object to
// Thread::entry on the new thread, which calls run, clears the running flag and, for a
// self-deleting object, deletes it. Event and Semaphore turn a timeout into one absolute deadline,
// and their condition variables are set to the same clock as that deadline. The flags of a Thread
// and the count of a Semaphore are read and changed under the object's own mutex.
SystemCalls systemCalls = {pthread_create, ::read, ::write};

namespace {

void initMonotonicCondition(pthread_cond_t* condition) {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    // A condition variable measures its deadlines on the realtime clock by default; without this
    // line the values from monotonicDeadline would be compared with the wrong clock.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(condition, &attributes);
    pthread_condattr_destroy(&attributes);
}

timespec monotonicDeadline(uint32_t ms) {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // The sum stays below two seconds' worth of nanoseconds, so one carry is enough. For 2750 ms
    // from 10.5 s the fields reach 12 s and 1250000000 ns, which becomes 13 s and 250000000 ns.
    // pthread_cond_timedwait rejects a nanosecond field of a full second or more.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

}  // namespace

int64_t monotonicMilliseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// --- Thread ---------------------------------------------------------------

Thread::Thread(bool deleteWhenDone) : deleteWhenDone_(deleteWhenDone) {
    pthread_mutex_init(&mutex_, nullptr);
}

Thread::~Thread() {
    // A derived destructor should already have stopped and joined its thread;
    // joining here too guards against the thread outliving its object.
    if (!deleteWhenDone_)
        join();
    pthread_mutex_destroy(&mutex_);
}

bool Thread::start() {
    pthread_mutex_lock(&mutex_);
    // started_ stays set after a join, so joined_ is what allows a second start; a thread not yet
    // joined is left as it is and reported as success.
    if (started_ && !joined_) {
        pthread_mutex_unlock(&mutex_);
        return true;
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setinheritsched(&attributes, PTHREAD_INHERIT_SCHED);
    // A self-deleting thread is never joined, so it must not stay joinable.
    pthread_attr_setdetachstate(&attributes,
                                deleteWhenDone_ ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
    // Held across the creation so that the new thread cannot clear running
    // before it has been set.
    const int result = systemCalls.threadCreate(&id_, &attributes, &Thread::entry, this);
    pthread_attr_destroy(&attributes);
    if (result == 0) {
        started_ = true;
        running_ = true;
        joined_ = false;
    } else {
        id_ = pthread_t{};
    }
    pthread_mutex_unlock(&mutex_);
    // Only the local result is read here, because a self-deleting object may be gone once the
    // mutex is released.
    return result == 0;
}

void Thread::join() {
    pthread_mutex_lock(&mutex_);
    // A second caller returns at once while the first is still waiting, since joining the same
    // pthread twice is undefined.
    if (!started_ || joined_ || joining_ || deleteWhenDone_ || pthread_equal(id_, pthread_self())) {
        pthread_mutex_unlock(&mutex_);
        return;
    }
    joining_ = true;
    const pthread_t id = id_;
    // Released before the blocking join: entry needs this mutex to clear running_, so holding it
    // would deadlock both threads.
    pthread_mutex_unlock(&mutex_);

    pthread_join(id, nullptr);

    pthread_mutex_lock(&mutex_);
    joining_ = false;
    joined_ = true;
    pthread_mutex_unlock(&mutex_);
}

bool Thread::isStarted() const {
    pthread_mutex_lock(&mutex_);
    const bool started = started_;
    pthread_mutex_unlock(&mutex_);
    return started;
}

bool Thread::isRunning() const {
    pthread_mutex_lock(&mutex_);
    const bool running = running_;
    pthread_mutex_unlock(&mutex_);
    return running;
}

void* Thread::entry(void* self) {
    Thread* thread = static_cast<Thread*>(self);
    thread->run();
    pthread_mutex_lock(&thread->mutex_);
    thread->running_ = false;
    const bool deleteWhenDone = thread->deleteWhenDone_;
    pthread_mutex_unlock(&thread->mutex_);
    if (deleteWhenDone)
        delete thread;
    return nullptr;
}

// --- Event ----------------------------------------------------------------

Event::Event() {
    pthread_mutex_init(&mutex_, nullptr);
    initMonotonicCondition(&condition_);
}

Event::~Event() {
    pthread_cond_destroy(&condition_);
    pthread_mutex_destroy(&mutex_);
}

void Event::waitFor(uint32_t ms) {
    const timespec deadline = monotonicDeadline(ms);
    pthread_mutex_lock(&mutex_);
    // The deadline is absolute, so waiting again after an early wake does not lengthen the sleep.
    while (pthread_cond_timedwait(&condition_, &mutex_, &deadline) != ETIMEDOUT) {
    }
    pthread_mutex_unlock(&mutex_);
}

// --- Semaphore ------------------------------------------------------------

Semaphore::Semaphore(int32_t maximum) : maximum_(maximum) {
    pthread_mutex_init(&mutex_, nullptr);
    initMonotonicCondition(&condition_);
}

Semaphore::~Semaphore() {
    pthread_cond_destroy(&condition_);
    pthread_mutex_destroy(&mutex_);
}

void Semaphore::post() {
    pthread_mutex_lock(&mutex_);
    if (count_ != maximum_) {
        ++count_;
        pthread_cond_signal(&condition_);
    }
    pthread_mutex_unlock(&mutex_);
}

void Semaphore::wait() {
    pthread_mutex_lock(&mutex_);
    // Another thread may take the count between the signal and this wake-up, so it is tested
    // again.
    while (count_ == 0)
        pthread_cond_wait(&condition_, &mutex_);
    --count_;
    pthread_mutex_unlock(&mutex_);
}

bool Semaphore::tryWait() {
    pthread_mutex_lock(&mutex_);
    const bool taken = count_ > 0;
    if (taken)
        --count_;
    pthread_mutex_unlock(&mutex_);
    return taken;
}

bool Semaphore::waitFor(uint32_t ms) {
    const timespec deadline = monotonicDeadline(ms);
    pthread_mutex_lock(&mutex_);
    while (count_ == 0) {
        if (pthread_cond_timedwait(&condition_, &mutex_, &deadline) == ETIMEDOUT)
            break;
    }
    // Tested again even after a timeout, so a post that arrives just at the deadline is still
    // taken.
    const bool taken = count_ > 0;
    if (taken)
        --count_;
    pthread_mutex_unlock(&mutex_);
    return taken;
}
