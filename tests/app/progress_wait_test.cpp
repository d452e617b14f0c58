/*
 * A job runs on the worker thread while runJob or runWithProgress waits in the test's thread, and
 * the tests watch the progress dialog from inside that wait. Since the waiting call blocks, each
 * test first installs a timer callback, which runs in the wait's event loop. The callback writes
 * to the shared ProgressRecord as a job would, looks at what the dialog shows, and finally opens
 * the job's gate. That lets the worker go idle and the wait return, after which the collected
 * results are checked.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>

#include "app/progress_wait.h"
#include "runtime/progress_record.h"
#include "runtime/worker_thread.h"

namespace {

// Runs until opened, or for a fixed time; publishes what a test asks for.
struct GatedJob final : Job {
    // Atomic because the test's thread sets it while the worker thread polls it.
    std::atomic<bool> open{false};
    // A negative value means no time limit, so only the gate ends the job. With 0 the elapsed time
    // is never below the limit, and the job returns at once although the gate is shut.
    std::atomic<int> runMs{-1};
    std::chrono::steady_clock::time_point ended;
    void run() override {
        const auto start = std::chrono::steady_clock::now();
        while (!open.load() && (runMs < 0 || std::chrono::steady_clock::now() - start <
                                                 std::chrono::milliseconds(runMs.load())))
            usleep(1000);
        ended = std::chrono::steady_clock::now();
    }
};

// Null when no modal window is open or when it is of another type, so callbacks can use it as the
// test for an open dialog.
WProgress* openDialog() {
    return qobject_cast<WProgress*>(QApplication::activeModalWidget());
}

// Calls check every 5 ms from inside the wait until it returns true.
QTimer* whileWaiting(std::function<bool()> check) {
    // The timer removes itself once check succeeds, through deleteLater because its own signal is
    // still being handled. If check never returns true, the caller must delete the timer.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, check]() {
        if (check()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
    return timer;
}

class ProgressWait : public ::testing::Test {
protected:
    WorkerThread worker;
    ProgressRecord record;
    GatedJob job;
};

TEST_F(ProgressWait, AShortJobShowsNoDialogAndTakesItsOwnTime) {
    bool seen = false;
    QTimer* watch = whileWaiting([&] {
        seen = seen || openDialog();
        // Returning false keeps the watch going for the whole wait, so a dialog that appears only
        // briefly is noticed.
        return false;
    });
    job.runMs = 0;  // done as soon as it runs, well within the delay
    const auto start = std::chrono::steady_clock::now();
    const JobRun run = runJob(nullptr, &worker, &record, &job, 0.3);
    const double callSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(run.accepted);
    delete watch;
    EXPECT_FALSE(seen);
    // The wait ended with the job, not with the delay, and reports no more than the call took.
    EXPECT_LT(run.seconds, 0.3);
    EXPECT_LE(run.seconds, callSeconds);
}

TEST_F(ProgressWait, TheDialogFollowsTheRecordAndClosesWhenTheWorkerIsIdle) {
    record.reset();
    // The job is posted by hand here, because runWithProgress only waits for a worker that is
    // already busy.
    ASSERT_TRUE(worker.post(&job));
    std::chrono::steady_clock::time_point idleAt;
    // Each phase changes the record and returns, which gives the dialog time to refresh. The next
    // phase then waits until the change is visible before it goes on.
    int phase = 0;
    QString title, stage;
    bool busyBar = false, abortOffAtFirst = false, abortOnLater = false, escapeIgnored = false;
    whileWaiting([&]() -> bool {
        WProgress* d = openDialog();
        if (!d)
            return false;
        switch (phase) {
            case 0:
                title = d->labelGroup->text();
                stage = d->labelTask->text();
                abortOffAtFirst = !d->buttonAbort->isEnabled();
                record.startOperation("Building hierarchy...", nullptr, 0);
                record.startStage("Reducing vertices", makeTag("SmSm"));
                phase = 1;
                return false;
            case 1:
                if (d->labelTask->text() != "Reducing vertices")
                    return false;
                // A maximum of 0 is Qt's busy indicator, expected here because the stage was
                // started without a count.
                busyBar = d->progressBar->maximum() == 0;
                record.allowAbort();
                phase = 2;
                return false;
            case 2: {
                if (!d->buttonAbort->isEnabled())
                    return false;
                abortOnLater = true;
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                // sendEvent delivers the key before it returns, so the next line already sees
                // whether Escape closed the dialog.
                QApplication::sendEvent(d, &escape);
                escapeIgnored = d->isVisible();
                // The pattern takes the stage name, the done count and the total, giving "Writing:
                // 4 of 10 done". Starting this stage also withdraws the permission to abort, which
                // phase 3 checks.
                record.startStage("Writing", makeTag("EOWF"), "%s: %u of %u done", 10);
                record.setDone(4);
                phase = 3;
                return false;
            }
            case 3:
                if (d->progressBar->maximum() != 10)
                    return false;
                EXPECT_EQ(d->progressBar->value(), 4);
                EXPECT_EQ(d->labelTask->text(), "Writing: 4 of 10 done");
                EXPECT_EQ(d->labelGroup->text(), "Building hierarchy...");
                EXPECT_FALSE(d->buttonAbort->isEnabled());
                d->grab().save(QString::fromUtf8(::testing::TempDir().c_str()) + "progress_dialog.png");
                // Taken before the gate opens, so a correct close cannot be earlier than this
                // moment.
                idleAt = std::chrono::steady_clock::now();
                job.open = true;
                return true;
        }
        return true;
    });
    runWithProgress(nullptr, &worker, &record, 0.0);
    const auto closedAt = std::chrono::steady_clock::now();
    EXPECT_EQ(title, "Processing...");
    EXPECT_EQ(stage, "Initializing...");
    EXPECT_TRUE(abortOffAtFirst);
    EXPECT_TRUE(busyBar);
    EXPECT_TRUE(abortOnLater);
    EXPECT_TRUE(escapeIgnored);
    // Shows that the last phase was reached; the checks inside it would otherwise be skipped
    // unnoticed.
    EXPECT_EQ(phase, 3);
    EXPECT_GE(closedAt, idleAt);  // closed for the idle worker, not before
    EXPECT_TRUE(worker.isIdle());
    EXPECT_EQ(openDialog(), nullptr);
}

TEST_F(ProgressWait, AbortSetsTheRequestOnlyWhileTheWorkerRuns) {
    record.reset();
    ASSERT_TRUE(worker.post(&job));
    bool requested = false;
    whileWaiting([&]() -> bool {
        WProgress* d = openDialog();
        if (!d)
            return false;
        record.allowAbort();
        // Refreshing by hand enables the button at once; a click on a disabled button would do
        // nothing.
        d->refresh();
        d->buttonAbort->click();
        requested = record.isAbortRequested() && !d->buttonAbort->isEnabled();
        job.open = true;
        return true;
    });
    runWithProgress(nullptr, &worker, &record, 0.0);
    EXPECT_TRUE(requested);

    // Once idle, Abort does nothing.
    record.reset();
    ProgressTimes times{currentTimeOfDay(), {}};
    WProgress idle(nullptr, &worker, &record, &times);
    record.allowAbort();
    idle.refresh();
    // The slot is called directly, so the result depends on the idle worker and not on the state
    // of the button.
    idle.abort_clicked();
    EXPECT_FALSE(record.isAbortRequested());
}

TEST_F(ProgressWait, ADialogOpensAfterTheDelayWhenTheJobRunsOn) {
    const auto start = std::chrono::steady_clock::now();
    // Stays at -1 if no dialog opens, which fails the final check.
    double openedAfter = -1;
    whileWaiting([&]() -> bool {
        if (!openDialog())
            return false;
        openedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The job has no time limit, so the wait can end only after the dialog has been seen.
        job.open = true;
        return true;
    });
    ASSERT_TRUE(runJob(nullptr, &worker, &record, &job, 0.3).accepted);
    EXPECT_GE(openedAfter, 0.3);
}

}  // namespace
