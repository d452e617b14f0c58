// A level-of-detail move as the user sees it, in the main window on a large
// sphere: from the slider's valueChanged (or the end of a field edit) to the
// 3D view's frameSwapped, split into the debounce, the step job on the
// worker, the wait's overshoot past the job's end (the wait polls every
// 10 ms), the panel's handlers, the frame preparation and the draw. A
// panel of its own over the window's tree and engine runs the moves through
// a document access that takes the times; the view's frame preparation goes
// through the same access. Afterwards the same moves are made by the engine
// alone, and the job time is set against that.
//   xvfb-run -a bench_lod_panel [rings segments [repeats]]   (defaults 501 1000 20: 1M triangles)
#include <QApplication>
#include <QLineEdit>
#include <QSlider>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/document.h"
#include "app/document_access.h"
#include "app/main_window.h"
#include "app/model_jobs.h"
#include "app/progress_wait.h"
#include "app/window_resources.h"
#include "engine/mesh_engine.h"
#include "panels/lod_panel.h"
#include "panels/scene_tree.h"
#include "support/sphere_obj.h"
#include "ui_lod_panel.h"
#include "view/gl_widget.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Times every bracket and wait that passes through it, forwarding to the window's own access.
class TimingAccess final : public DocumentAccess {
public:
    TimingAccess(DocumentAccess* inner, QWidget* panel) : inner(inner), panel(panel) {}
    Document* document() override { return inner->document(); }
    std::recursive_mutex& modelLock() override { return inner->modelLock(); }
    WorkerThread* worker() override { return inner->worker(); }
    ProgressRecord* progress() override { return inner->progress(); }
    // The clock is read before the call is forwarded, so time spent entering the inner bracket is
    // not counted as debounce.
    void beginBusy() override {
        if (!inFrame)
            begin = Clock::now();
        inner->beginBusy();
    }
    // Here the clock is read after forwarding, so the inner access's closing work still counts
    // towards the handlers.
    void endBusy() override {
        inner->endBusy();
        if (!inFrame)
            end = Clock::now();
    }
    // Waits are told apart by their parent widget: one from the timed panel sets the job times,
    // and one from elsewhere adds its full length to prepare. The job has to be queued before this
    // is called, because the watcher takes the first idle moment it sees as the job's end.
    double waitForJob(QWidget* parent, double delay) override {
        WorkerThread* w = inner->worker();
        const Clock::time_point posted = Clock::now();
        // The job's end, seen from a thread that looks far more often than the wait does.
        std::atomic<bool> stop{false};
        // Written by the watcher thread alone and read here only after join, so it needs no lock.
        Clock::time_point jobEnd = posted;
        std::thread watch([&] {
            while (!stop.load()) {
                if (w->isIdle()) {
                    jobEnd = Clock::now();
                    return;
                }
                // The pause bounds how finely the job's end is seen: about 20 microseconds plus
                // the scheduler's delay, small beside the 10 ms polling that is being measured.
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        });
        const double seconds = inner->waitForJob(parent, delay);
        const Clock::time_point done = Clock::now();
        stop = true;
        watch.join();
        if (parent == panel) {
            jobStart = posted;
            jobDone = jobEnd;
            waitDone = done;
        } else {
            // Waits add up until timedMove resets the sum, so two of 3 ms and 4 ms in one move
            // give 7 ms.
            prepare += ms(posted, done);
        }
        return seconds;
    }

    DocumentAccess* inner;
    QWidget* panel;
    bool inFrame = false;
    Clock::time_point begin, end, jobStart, jobDone, waitDone;
    double prepare = 0;
};

// The samples of one kind of move. The engine column is filled by a later pass and can be longer
// than the others, which skip moves that did not complete. Time between beginBusy and the start of
// the wait appears only in the total.
struct Row {
    std::vector<double> total, debounce, job, overshoot, handlers, prepare, draw, engine;
};

// Takes a copy because it sorts. An even count gives the upper of the two middle values: 1, 2, 3,
// 4 gives 3.
double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double maximum(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    initWindowResources();
    // Rings and segments are taken only as a pair; a single argument leaves both at their
    // defaults.
    const unsigned rings = argc > 2 ? unsigned(std::atoi(argv[1])) : 501;
    const unsigned segments = argc > 2 ? unsigned(std::atoi(argv[2])) : 1000;
    const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;
    if (rings < 2 || segments < 3) {
        std::fprintf(stderr, "rings >= 2, segments >= 3\n");
        return 2;
    }
    const std::string path = "/tmp/decimora-bench-lod-sphere.obj";
    {
        std::FILE* out = std::fopen(path.c_str(), "w");
        // The result of fclose is tested as well, since buffered data may fail to reach the disk
        // only at that point.
        if (!out || !decimora_test::writeSphereObj(out, rings, segments) || std::fclose(out) != 0) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }

    Decimora window;
    window.resize(1200, 900);
    window.show();
    if (!window.loadModel(QString::fromStdString(path))) {
        std::fprintf(stderr, "cannot load %s\n", path.c_str());
        return 1;
    }
    std::remove(path.c_str());
    Document* doc = window.documentObject();
    GLWidget* view = window.view();

    // The access and the panel refer to each other: the panel needs the access in its constructor,
    // so the access starts with a null panel and is given the real one right after.
    TimingAccess access(window.access(), nullptr);
    WSimplifierHistory timed(nullptr, window.workspaceTree(), &access);
    // This panel is not the window's own, so its signal has to be connected here for a move to
    // reach the views.
    QObject::connect(&timed, &WSimplifierHistory::meshChanged, &window, &Decimora::updateAllViews);
    access.panel = &timed;
    view->setDocumentAccess(&access);

    BuildHierarchyJob build(doc);
    const auto buildStart = Clock::now();
    if (!runJob(&window, doc, build, 600.0).accepted) {
        std::fprintf(stderr, "the build did not run\n");
        return 1;
    }
    const double buildMs = ms(buildStart, Clock::now());
    window.enterHierarchyMode();
    // The panel was constructed before the hierarchy was built, so it has to take up the new state
    // before its slider is used.
    timed.refreshFromHierarchy();
    SimplificationHierarchy& hierarchy = doc->engine->simplificationHierarchy();
    const int N = int(hierarchy.steps());
    if (N == 0) {
        std::fprintf(stderr, "no hierarchy\n");
        return 1;
    }
    std::printf("sphere %ux%u: %u faces, %d steps, build %.0f ms\n", rings, segments, hierarchy.fullFaces(), N,
                buildMs);

    bool swapped = false;
    Clock::time_point swapTime;
    // Swaps are noticed while timedMove or settle process events, and each one overwrites the time
    // of the one before.
    QObject::connect(view, &QOpenGLWidget::frameSwapped, [&] {
        swapped = true;
        swapTime = Clock::now();
    });
    // Keeps the event loop running for a fixed 300 ms, so that a pending debounce, job or repaint
    // can finish before the next measurement.
    auto settle = [&] {
        const auto until = Clock::now() + std::chrono::milliseconds(300);
        while (Clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };

    // One timed move: act() starts it; the row gets its split.
    auto timedMove = [&](Row& row, const std::function<void()>& act, bool slider) {
        // Settling comes before swapped is cleared; otherwise a late frame of the previous move
        // could end this one's timing too early.
        settle();
        swapped = false;
        access.prepare = 0;
        const std::uint32_t before = hierarchy.step();
        const Clock::time_point start = Clock::now();
        act();
        const auto limit = Clock::now() + std::chrono::seconds(60);
        while (!swapped && Clock::now() < limit)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        // A move that showed no frame within 60 seconds, or left the step where it was, adds no
        // sample. The count at the end of each printed line shows how many were kept.
        if (!swapped || hierarchy.step() == before)
            return;
        row.total.push_back(ms(start, swapTime));
        row.debounce.push_back(slider ? ms(start, access.begin) : 0.0);
        row.job.push_back(ms(access.jobStart, access.jobDone));
        row.overshoot.push_back(ms(access.jobDone, access.waitDone));
        row.handlers.push_back(ms(access.waitDone, access.end));
        row.prepare.push_back(access.prepare);
        // Frame preparation falls between the end of the bracket and the swap, so it is taken off:
        // 12 ms to the swap with 5 ms of preparation leaves 7 ms of drawing.
        row.draw.push_back(ms(access.end, swapTime) - access.prepare);
    };
    Ui::WSimplifierHistoryClass* ui = timed.form();
    // The value is captured by copy because the returned function runs after this call has ended,
    // when a reference to the parameter would dangle.
    auto toStep = [&](int v) { return [&, v] { ui->mainSlider->setValue(v); }; };
    auto toPercent = [&](const char* p) {
        return [&, p] {
            ui->editPercent->setText(QString::fromLatin1(p));
            // Setting the text from code does not emit editingFinished, so the signal is raised by
            // hand to stand for the end of an edit.
            emit ui->editPercent->editingFinished();
        };
    };
    // The engine alone over the same move, under the model lock on this thread.
    auto engineStep = [&](Row& row, std::uint32_t from, std::uint32_t to) {
        {
            // Going to the starting step is not timed. The clock below starts only once the lock
            // is held again, so waiting for it is left out too.
            std::lock_guard<std::recursive_mutex> lock(doc->modelLock);
            hierarchy.goToStep(from);
        }
        std::lock_guard<std::recursive_mutex> lock(doc->modelLock);
        const auto t = Clock::now();
        hierarchy.goToStep(to);
        row.engine.push_back(ms(t, Clock::now()));
    };
    auto engineFaces = [&](Row& row, std::uint32_t fromFaces, std::uint32_t faces) {
        {
            std::lock_guard<std::recursive_mutex> lock(doc->modelLock);
            hierarchy.goToFaceCount(fromFaces);
        }
        std::lock_guard<std::recursive_mutex> lock(doc->modelLock);
        const auto t = Clock::now();
        hierarchy.goToFaceCount(faces);
        row.engine.push_back(ms(t, Clock::now()));
    };

    const char* names[] = {"one step", "1% of the steps", "100% to 10%", "10% back to 100%", "100% to 1%",
                           "1% back to 100%"};
    Row rows[6];
    // With 500000 steps the slider moves start at 250000 and one percent is 5000; below 200 steps
    // it is a single step.
    const int mid = N / 2, onePercent = std::max(1, N / 100);
    const std::uint32_t F = hierarchy.fullFaces();
    for (int r = 0; r < repeats; ++r) {
        // This jump is not timed; the settle at the start of the next timedMove lets it take
        // effect before the starting step is read.
        ui->mainSlider->setValue(mid);
        timedMove(rows[0], toStep(mid + 1), true);
        timedMove(rows[1], toStep(mid + 1 + onePercent), true);
        ui->fullResolutionButton->click();
        settle();
        // Order matters from here: each move starts at the resolution the previous one reached, so
        // 100% to 1% relies on the return to 100% before it.
        timedMove(rows[2], toPercent("10"), false);
        timedMove(rows[3], toPercent("100"), false);
        timedMove(rows[4], toPercent("1"), false);
        timedMove(rows[5], toPercent("100"), false);
    }
    settle();
    for (int r = 0; r < repeats; ++r) {
        // The row indices must match those of the panel moves above, or the job/engine ratio would
        // compare different moves.
        engineStep(rows[0], mid, mid + 1);
        engineStep(rows[1], mid + 1, mid + 1 + onePercent);
        engineFaces(rows[2], F, std::uint32_t(F * 0.1));
        engineFaces(rows[3], std::uint32_t(F * 0.1), F);
        engineFaces(rows[4], F, std::uint32_t(F * 0.01));
        engineFaces(rows[5], std::uint32_t(F * 0.01), F);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(doc->modelLock);
        hierarchy.goToStep(0);
    }

    std::printf("medians (max) in ms over %d moves each\n", repeats);
    for (int i = 0; i < 6; ++i) {
        const Row& row = rows[i];
        const double job = median(row.job), engine = median(row.engine);
        // What the user waits for beyond the job itself. It is a sum of two medians, not the
        // median of the summed times.
        const double panelShare = median(row.overshoot) + median(row.handlers);
        std::printf("%-18s total %.1f (%.1f) | debounce %.1f | job %.2f (%.2f) | overshoot %.2f (%.2f) | "
                    "handlers %.2f (%.2f) | prepare %.1f (%.1f) | draw %.1f (%.1f) | panel share %.2f | "
                    "engine %.2f, job/engine %.2f | %zu timed\n",
                    names[i], median(row.total), maximum(row.total), median(row.debounce), job, maximum(row.job),
                    median(row.overshoot), maximum(row.overshoot), median(row.handlers), maximum(row.handlers),
                    median(row.prepare), maximum(row.prepare), median(row.draw), maximum(row.draw), panelShare,
                    engine, engine > 0 ? job / engine : 0.0, row.total.size());
    }
    // The timing access is a local declared after the window and is destroyed before it, so the
    // view must be given back the window's own access first.
    view->setDocumentAccess(window.access());
    return 0;
}
