// A thin layer over POSIX threads: a thread base class with one virtual run,
// an event for timed sleeps and a counting semaphore with a maximum. Every
// timed wait runs on the monotonic clock, so a change of the wall clock
// neither stretches nor cuts a wait.
#pragma once

#include <pthread.h>

#include <cstdint>

// Derive, implement run and call start. The object must outlive the thread
// unless it was built with deleteWhenDone, in which case it deletes itself
// when run returns (it must then live on the heap and nobody may join it).
class Thread {
public:
    explicit Thread(bool deleteWhenDone = false);
    virtual ~Thread();
    virtual void run() = 0;

    // False when the thread could not be created; the object then stays
    // unstarted and may be started again later.
    bool start();
    // Waits until run has returned and the thread has ended. Does nothing for
    // a thread that was never started, is already joined, or is the caller.
    void join();

    bool isStarted() const;
    // True from a successful start until run has returned.
    bool isRunning() const;

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

private:
    static void* entry(void* self);

    pthread_t id_{};
    mutable pthread_mutex_t mutex_;
    bool started_ = false;
    bool deleteWhenDone_;
    bool running_ = false;
    bool joining_ = false;
    bool joined_ = false;
};

// Milliseconds on the monotonic clock, for measuring waits.
int64_t monotonicMilliseconds();

// Nothing signals an event: waitFor is a sleep on a condition variable.
class Event {
public:
    Event();
    ~Event();
    // Returns after ms milliseconds (spurious wake-ups are slept through).
    void waitFor(uint32_t ms);

    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

private:
    pthread_mutex_t mutex_;
    pthread_cond_t condition_;
};

// A post at the maximum is lost, so with maximum 1 the semaphore is a wake-up
// flag: users re-check their own state after every wake.
class Semaphore {
public:
    explicit Semaphore(int32_t maximum = 1);
    ~Semaphore();
    void post();
    void wait();
    // Decrements when the count is positive; never blocks.
    bool tryWait();
    // Waits at most ms milliseconds; true when the count was taken.
    bool waitFor(uint32_t ms);

    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

private:
    pthread_mutex_t mutex_;
    pthread_cond_t condition_;
    int32_t count_ = 0;
    int32_t maximum_;
};
