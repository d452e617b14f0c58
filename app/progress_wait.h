// Waiting for a posted job: runWithProgress blocks the GUI thread until the
// worker is idle; a job still running after the delay gets the modal
// progress dialog WProgress, which shows the progress record every 50 ms,
// offers Abort where the stage allows it and closes once the worker is idle.
#pragma once

#include <sys/time.h>

#include <QDialog>
#include <cstdint>

class QFrame;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class Document;
class Job;
class WorkerThread;
struct ProgressRecord;

// The operation's start and a slot for the dialog's latest clock reading.
struct ProgressTimes {
    timeval start;
    timeval scratch;
};

class WProgress : public QDialog {
    Q_OBJECT
public:
    WProgress(QWidget* parent, WorkerThread* worker, ProgressRecord* record, ProgressTimes* times);
    ~WProgress() override;

    void refresh();
    // Escape and the close control do nothing until the worker is idle.
    void reject() override;

    // Set once the dialog has seen the worker idle.
    std::uint8_t finished = 0;

    QVBoxLayout* verticalLayout_2;
    QGroupBox* groupBox;
    QVBoxLayout* verticalLayout;
    QLabel* labelGroup;
    QFrame* line;
    QLabel* labelTask;
    QProgressBar* progressBar;
    QLabel* labelTaskTime;
    QHBoxLayout* horizontalLayout;
    QLabel* labelTotalTime;
    QPushButton* buttonAbort;

public slots:
    void abort_clicked();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void setupForm();

    int timerId = 0;
    WorkerThread* worker;
    ProgressRecord* record;
    ProgressTimes* times;
};

// Blocks until the worker is idle; the dialog opens over parent when the
// job is still running after delay seconds (0: at once). The seconds the
// wait took since the call.
double runWithProgress(QWidget* parent, WorkerThread* worker, ProgressRecord* record, double delay);

// What the poster logs for a job that the worker refused.
inline constexpr const char* kOperationNotStarted = "Operation not started: another operation is still running.";

struct JobRun {
    bool accepted;
    double seconds;
};

// Resets the record, posts the job and waits for it. A refused job is not
// waited for: the result comes back at once with accepted false, and the
// job's fields keep their starting values.
JobRun runJob(QWidget* parent, WorkerThread* worker, ProgressRecord* record, Job* job, double delay = 0.3);
// The same with the document's worker and progress record.
JobRun runJob(QWidget* parent, Document* document, Job& job, double delay = 0.3);
