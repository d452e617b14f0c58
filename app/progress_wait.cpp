/*
 * Polls a worker thread from the GUI thread, first in a plain sleep loop and then, if the job
 * outlasts the delay, from a timer inside a modal dialog. runJob prepares the record, posts the
 * job and enters runWithProgress; the dialog's timer then copies the record into the labels and
 * the bar. The idle test holds the worker's slot mutex and the field reads hold the record's
 * mutex, and neither is held while a widget is updated. Nothing signals the end of a job here: it
 * is noticed at the next poll.
 */
#include "app/progress_wait.h"

#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <mutex>

#include "app/document.h"
#include "app/elapsed_time.h"
#include "runtime/progress_record.h"
#include "runtime/thread.h"
#include "runtime/worker_thread.h"
#include "view/button_icon_size.h"

namespace {

constexpr int kRefreshMs = 50;
constexpr std::uint32_t kPollMs = 10;

// Reads both conditions under one hold of the slot mutex. A job that is posted but not yet taken
// up counts as work, so a wait begun right after post does not end early.
bool workerIdle(WorkerThread* worker) {
    std::lock_guard<std::recursive_mutex> lock(worker->slotMutex());
    return !worker->isBusy() && worker->pendingJob() == nullptr;
}

}  // namespace

WProgress::WProgress(QWidget* parent, WorkerThread* worker, ProgressRecord* record, ProgressTimes* times)
    : QDialog(parent, Qt::Dialog), worker(worker), record(record), times(times) {
    setWindowModality(Qt::ApplicationModal);
    setupForm();
    progressBar->setMinimum(0);
    // A range of 0 to 0 makes Qt show a busy indicator, which stays until refresh finds a total
    // other than 0.
    progressBar->setMaximum(0);
    progressBar->setValue(0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    adjustSize();
    // The width grows with the button icons, 16 being the size that leaves it unchanged: 480 with
    // icons of 24 becomes 480 * 24 / 16 = 720. A size of 0 or less counts as 16, so the width
    // cannot collapse.
    const int iconSize = buttonIconSize > 0 ? buttonIconSize : 16;
    resize(width() * iconSize / 16, height());
    setFixedHeight(sizeHint().height());
    // Replaces the placeholder texts of setupForm before exec first shows the dialog.
    refresh();
    connect(buttonAbort, &QPushButton::clicked, this, &WProgress::abort_clicked);
    timerId = startTimer(kRefreshMs);
}

WProgress::~WProgress() {
    if (timerId)
        killTimer(timerId);
}

// Must run before the constructor touches a widget, since the widget pointers have no initial
// values. The widgets are children of the dialog or the group box, so Qt deletes them.
void WProgress::setupForm() {
    setObjectName("WProgressClass");
    setWindowTitle("Progress");
    resize(480, 179);
    setMinimumWidth(420);
    verticalLayout_2 = new QVBoxLayout(this);
    verticalLayout_2->setObjectName("verticalLayout_2");
    groupBox = new QGroupBox("Current Task", this);
    groupBox->setObjectName("groupBox");
    verticalLayout = new QVBoxLayout(groupBox);
    verticalLayout->setObjectName("verticalLayout");
    labelGroup = new QLabel("Group", groupBox);
    labelGroup->setObjectName("labelGroup");
    line = new QFrame(groupBox);
    line->setObjectName("line");
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    labelTask = new QLabel("Task", groupBox);
    labelTask->setObjectName("labelTask");
    progressBar = new QProgressBar(groupBox);
    progressBar->setObjectName("progressBar");
    labelTaskTime = new QLabel("TaskTime", groupBox);
    labelTaskTime->setObjectName("labelTaskTime");
    verticalLayout->addWidget(labelGroup);
    verticalLayout->addWidget(line);
    verticalLayout->addWidget(labelTask);
    verticalLayout->addWidget(progressBar);
    verticalLayout->addWidget(labelTaskTime);
    verticalLayout_2->addWidget(groupBox);
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName("horizontalLayout");
    labelTotalTime = new QLabel("TotalTime", this);
    labelTotalTime->setObjectName("labelTotalTime");
    labelTotalTime->setMinimumWidth(360);
    buttonAbort = new QPushButton("Abort", this);
    buttonAbort->setObjectName("buttonAbort");
    // Push buttons in a QDialog are auto-default, so without this the Enter key could abort the
    // job.
    buttonAbort->setAutoDefault(false);
    horizontalLayout->addWidget(labelTotalTime);
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    horizontalLayout->addWidget(buttonAbort);
    verticalLayout_2->addLayout(horizontalLayout);
    verticalLayout_2->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

void WProgress::refresh() {
    char text[256];
    record->formatTitleLine(text, sizeof text);
    labelGroup->setText(QString::fromUtf8(text));

    std::uint32_t total, done;
    std::uint8_t abortAllowed;
    {
        std::lock_guard<std::recursive_mutex> lock(record->mutex);
        total = record->total;
    }
    // The bar counts in int: a larger total is shown as full range.
    const int maximum = int(total > 0x7FFFFFFFu ? 0x7FFFFFFFu : total);
    if (maximum != progressBar->maximum())
        progressBar->setMaximum(maximum);
    // total and done are read under separate holds of the mutex, so done may be newer than total.
    // With a total of 0 there is no scale for done, and the bar stays a busy indicator.
    if (total != 0) {
        {
            std::lock_guard<std::recursive_mutex> lock(record->mutex);
            done = record->done;
        }
        // setValue ignores a value outside the range, so done is cut to the maximum: 120 of 100
        // shows as 100.
        progressBar->setValue(int(done > std::uint32_t(progressBar->maximum()) ? progressBar->maximum() : done));
    }

    record->formatStageLine(text, sizeof text);
    labelTask->setText(QString::fromUtf8(text));
    {
        std::lock_guard<std::recursive_mutex> lock(record->mutex);
        abortAllowed = record->abortAllowed;
    }
    buttonAbort->setEnabled(abortAllowed != 0);

    labelTaskTime->setText(QString("Task elapsed time: %1").arg(formatElapsedTime(record->stampTaskElapsed())));
    times->scratch = currentTimeOfDay();
    labelTotalTime->setText(
        QString("Total elapsed time: %1").arg(formatElapsedTime(secondsBetween(times->start, times->scratch))));
}

void WProgress::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timerId) {
        QDialog::timerEvent(event);
        return;
    }
    if (workerIdle(worker)) {
        // Must come before close: closing a visible QDialog goes through reject, which does
        // nothing while finished is 0.
        finished = 1;
        close();
    }
    refresh();
}

void WProgress::abort_clicked() {
    {
        // The job may have ended since the last timer tick while the button was still enabled.
        // Such a late click is dropped without an abort request.
        std::lock_guard<std::recursive_mutex> lock(worker->slotMutex());
        if (!worker->isBusy() && worker->pendingJob() == nullptr)
            return;
    }
    record->requestAbort();
    buttonAbort->setEnabled(false);
}

void WProgress::reject() {
    if (finished)
        QDialog::reject();
}

double runWithProgress(QWidget* parent, WorkerThread* worker, ProgressRecord* record, double delay) {
    ProgressTimes times{currentTimeOfDay(), {}};
    // Whole milliseconds: 0.3 gives 300, while a delay below one millisecond gives 0 and skips the
    // sleep loop.
    const std::uint32_t limit = std::uint32_t(long(delay * 1000.0));
    if (limit != 0 && !workerIdle(worker)) {
        // Nothing sets sleeper, so waitFor serves as a pause between polls. The wait is counted in
        // polls, not by the clock: a limit of 300 ends after at most 30 of them. The GUI thread
        // handles no events meanwhile, which is why longer waits move to the dialog.
        Event sleeper;
        std::uint32_t waited = kPollMs;
        for (;;) {
            sleeper.waitFor(kPollMs);
            const bool idle = workerIdle(worker);
            if (waited >= limit || idle)
                break;
            waited += kPollMs;
        }
    }
    if (workerIdle(worker))
        return secondsBetween(times.start, currentTimeOfDay());
    WProgress dialog(parent, worker, record, &times);
    dialog.exec();
    return secondsBetween(times.start, currentTimeOfDay());
}

JobRun runJob(QWidget* parent, WorkerThread* worker, ProgressRecord* record, Job* job, double delay) {
    // The reset comes before the post because a posted job may write its progress at once, and a
    // later reset would wipe it.
    record->reset();
    if (!worker->post(job))
        return {false, 0.0};
    return {true, runWithProgress(parent, worker, record, delay)};
}

JobRun runJob(QWidget* parent, Document* document, Job& job, double delay) {
    return runJob(parent, &document->worker, &document->progress, &job, delay);
}
