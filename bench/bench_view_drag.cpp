// Frames per second while the user orbits a model in the main window: a
// left-button drag sent to the 3D view as mouse moves round a circle, each
// move followed by the frame it asks for (the view's frameSwapped), for a
// fixed time. Prints the frames per second, how many of the frames were
// drawn whole, faces only or vertices only (the reduced frames a slow full
// frame asks for), and the median frame time the view measured for each
// kind. The settings store is a fresh one in a temporary folder.
//   xvfb-run -a -s "-screen 0 1600x1000x24" bench_view_drag MODEL [seconds [repeats]]
// MODEL is made by decimora-scan-obj or decimora-sphere-obj.
#include <QApplication>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/document.h"
#include "app/main_window.h"
#include "app/options.h"
#include "app/window_resources.h"
#include "engine/mesh_engine.h"
#include "view/gl_widget.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void send(QWidget* widget, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(p), QPointF(widget->mapToGlobal(p)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &e);
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    QApplication app(argc, argv);
    initWindowResources();
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_view_drag MODEL [seconds [repeats]]\n");
        return 2;
    }
    const double seconds = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 10.0;
    const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;

    Decimora window;
    window.resize(1200, 900);
    window.show();
    // Solid only, as the window offers for a model this large: no question
    // after the load.
    window.actionSet().actionAllBoundaries->setChecked(false);
    Document* doc = window.documentObject();
    doc->options.postImport.applyPostImport = false;
    const auto loadStart = Clock::now();
    if (!window.loadModel(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    const double loadSeconds = std::chrono::duration<double>(Clock::now() - loadStart).count();
    GLWidget* view = window.view();

    int swaps = 0;
    QObject::connect(view, &QOpenGLWidget::frameSwapped, [&] { ++swaps; });
    auto frameAfter = [&](int before, Clock::time_point limit) {
        while (swaps == before && Clock::now() < limit)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        return swaps > before;
    };
    // The first frame prepares the display data; it is not part of a drag.
    view->update();
    frameAfter(swaps, Clock::now() + std::chrono::seconds(120));

    view->makeCurrent();
    const auto* renderer = reinterpret_cast<const char*>(
        QOpenGLContext::currentContext()->functions()->glGetString(GL_RENDERER));
    std::printf("%s: %u faces, loaded in %.1f s, %dx%d view, frame-time threshold %.3f s, %s\n", argv[1],
                doc->engine->faceCount(), loadSeconds, view->width(), view->height(),
                1.0 / doc->options.display.fpsToFast, renderer ? renderer : "unknown renderer");
    // Whole frames with nothing moving: the time the view measures for a
    // frame beside the time between frames on screen.
    {
        std::vector<double> measured;
        const auto start = Clock::now();
        for (int i = 0; i < 10; ++i) {
            const int before = swaps;
            view->update();
            if (!frameAfter(before, Clock::now() + std::chrono::seconds(30)))
                break;
            measured.push_back(view->lastFrameTime);
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("still: %.2f whole frames/s, the view measured %.1f ms a frame (median of %zu)\n",
                    measured.size() / elapsed, 1000 * median(measured), measured.size());
    }
    const QPoint centre(view->width() / 2, view->height() / 2);
    const int radius = std::min(view->width(), view->height()) / 4;
    for (int r = 0; r < repeats; ++r) {
        int frames[3] = {};
        std::vector<double> times[3];
        send(view, QEvent::MouseButtonPress, centre + QPoint(radius, 0), Qt::LeftButton, Qt::LeftButton);
        const auto start = Clock::now();
        const auto end = start + std::chrono::duration<double>(seconds);
        int step = 0;
        while (Clock::now() < end) {
            const double a = 0.05 * ++step;
            const QPoint p = centre + QPoint(int(radius * std::cos(a)), int(radius * std::sin(a)));
            const int before = swaps;
            send(view, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
            const int mode = std::clamp(int(doc->view.renderState.frameMode), 0, 2);
            const int drawn = view->framesDrawn;
            if (!frameAfter(before, Clock::now() + std::chrono::seconds(30)))
                break;
            if (view->framesDrawn > drawn) {
                ++frames[mode];
                times[mode].push_back(view->lastFrameTime);
            }
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        send(view, QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton);
        frameAfter(swaps, Clock::now() + std::chrono::seconds(30));
        const int total = frames[0] + frames[1] + frames[2];
        std::printf(
            "drag %d: %.2f frames/s over %.1f s | whole %d (%.1f ms) | faces only %d (%.1f ms) | "
            "vertices only %d (%.1f ms)\n",
            r + 1, total / elapsed, elapsed, frames[0], 1000 * median(times[0]), frames[1],
            1000 * median(times[1]), frames[2], 1000 * median(times[2]));
    }
    return 0;
}
