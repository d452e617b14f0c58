/*
 * Checks the worker that runs one posted job at a time, and the Thread, Semaphore and Event
 * classes that come with it. Jobs count their runs, and one of them blocks inside run so that a
 * test can look at a busy worker. Failed thread starts are produced by swapping the threadCreate
 * entry of the global systemCalls table, which has to be put back before other threads are
 * started.
 */
#include "runtime/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

#include "runtime/system_calls.h"
#include "runtime/thread.h"

namespace {

// Blocks in run until released, so a test can hold the worker busy.
class GateJob : public Job {
public:
    // Announces through started that the worker is inside run, then blocks until the test posts
    // gate; runs goes up only after that.
    void run() override {
        started.post();
        gate.wait();
        runs++;
    }
    // The 1 is the maximum, not the starting count: a new semaphore has nothing to take, so the
    // first wait blocks until a post.
    Semaphore started{1};
    Semaphore gate{1};
    std::atomic<int> runs{0};
};

class CountingJob : public Job {
public:
    void run() override { runs++; }
    std::atomic<int> runs{0};
};

// Polls up to 500 times with 10 ms between, about 5 seconds, so a stuck worker fails the test
// instead of hanging it.
bool waitUntilIdle(const WorkerThread& worker) {
    for (int i = 0; i < 500; ++i) {
        if (worker.isIdle())
            return true;
        Event().waitFor(10);
    }
    return false;
}

// Reports the error as its return value, as pthread_create does, and starts nothing.
int failingThreadCreate(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
    return EAGAIN;
}

class FlagThread : public Thread {
public:
    void run() override {
        // Delays the flag by 5 ms, so a join that returned early would probably find ran still
        // false.
        Event().waitFor(5);
        ran = true;
    }
    std::atomic<bool> ran{false};
};

}  // namespace

TEST(WorkerThread, RunsAJobAndNamesItLastFinished) {
    WorkerThread worker;
    ASSERT_TRUE(worker.isStarted());
    CountingJob job;
    EXPECT_TRUE(worker.post(&job));
    ASSERT_TRUE(waitUntilIdle(worker));
    EXPECT_EQ(job.runs, 1);
    EXPECT_EQ(worker.lastFinished(), &job);
    EXPECT_EQ(worker.pendingJob(), nullptr);
    EXPECT_FALSE(worker.isBusy());
}

TEST(WorkerThread, RefusesAPostWhileBusy) {
    WorkerThread worker;
    GateJob running;
    CountingJob late;
    ASSERT_TRUE(worker.post(&running));
    // Without this wait the job might be merely pending, and the checks below would not be testing
    // a worker in the middle of a run.
    running.started.wait();
    EXPECT_TRUE(worker.isBusy());
    EXPECT_FALSE(worker.isIdle());
    EXPECT_FALSE(worker.post(&late));
    EXPECT_EQ(worker.pendingJob(), &running);
    running.gate.post();
    ASSERT_TRUE(waitUntilIdle(worker));
    EXPECT_EQ(running.runs, 1);
    EXPECT_EQ(late.runs, 0);
    EXPECT_EQ(worker.lastFinished(), &running);
    // Once idle again the worker takes the next job.
    EXPECT_TRUE(worker.post(&late));
    ASSERT_TRUE(waitUntilIdle(worker));
    EXPECT_EQ(late.runs, 1);
}

TEST(WorkerThread, RefusesNullAndAPostThatWouldReplaceAPendingJob) {
    WorkerThread worker;
    EXPECT_FALSE(worker.post(nullptr));
    CountingJob first, second;
    // Whether the worker has taken the first job yet or not, the second is
    // refused while the first is pending or running; it is never lost silently.
    ASSERT_TRUE(worker.post(&first));
    // Either answer is right, depending on whether the first job has already finished; what counts
    // is that the answer matches whether the second job runs.
    const bool accepted = worker.post(&second);
    ASSERT_TRUE(waitUntilIdle(worker));
    EXPECT_EQ(first.runs, 1);
    EXPECT_EQ(second.runs, accepted ? 1 : 0);
}

TEST(WorkerThread, AFailedStartIsReportedAndNeverLooksBusy) {
    const SystemCalls saved = systemCalls;
    systemCalls.threadCreate = failingThreadCreate;
    testing::internal::CaptureStderr();
    {
        WorkerThread worker;
        // The constructor has already tried to start its thread, so the real calls can return at
        // once.
        systemCalls = saved;
        EXPECT_FALSE(worker.isStarted());
        CountingJob job;
        EXPECT_FALSE(worker.post(&job));
        EXPECT_TRUE(worker.isIdle());
        EXPECT_EQ(job.runs, 0);
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Critical error starting worker thread"),
              std::string::npos);
    systemCalls = saved;
}

TEST(Thread, JoinWaitsForRunAndAFailedStartLeavesItUnstarted) {
    FlagThread thread;
    EXPECT_FALSE(thread.isStarted());
    thread.join();  // never started: nothing to wait for
    ASSERT_TRUE(thread.start());
    thread.join();
    EXPECT_TRUE(thread.ran);
    EXPECT_FALSE(thread.isRunning());

    const SystemCalls saved = systemCalls;
    systemCalls.threadCreate = failingThreadCreate;
    FlagThread unstarted;
    EXPECT_FALSE(unstarted.start());
    systemCalls = saved;
    EXPECT_FALSE(unstarted.isStarted());
    EXPECT_FALSE(unstarted.isRunning());
}

TEST(Semaphore, LosesPostsAtItsMaximumAndTimesOut) {
    Semaphore semaphore(1);
    EXPECT_FALSE(semaphore.tryWait());
    semaphore.post();
    // With a maximum of 1 this second post is lost, so one tryWait succeeds and the next one
    // fails.
    semaphore.post();
    EXPECT_TRUE(semaphore.tryWait());
    EXPECT_FALSE(semaphore.tryWait());
    EXPECT_FALSE(semaphore.waitFor(5));
    semaphore.post();
    EXPECT_TRUE(semaphore.waitFor(5));
}

TEST(Event, WaitForSleepsAtLeastTheGivenTime) {
    Event event;
    const int64_t before = monotonicMilliseconds();
    event.waitFor(10);
    EXPECT_GE(monotonicMilliseconds() - before, 10);
}
