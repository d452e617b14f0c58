// The 3D view's widget as a user drives it: events sent to a shown widget
// over a real worker, progress record and model lock, with a document access
// whose wait runs a modal dialog while the job is still going.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "app/document_access.h"
#include "runtime/progress_record.h"
#include "support/gui_wait.h"
#include "view/contrast.h"
#include "view/gl_functions.h"
#include "view/gl_widget.h"
#include "view/view_3d.h"
#include "view_scene.h"

using view_test::buildMesh;
using view_test::makeMaterial;
using view_test::ViewScene;

namespace {

// Stands in for the program's access to worker, progress record and model lock. Its lock is not
// the scene's: the Rig points the display at the scene's lock, and the job that blocks painting
// takes that one too.
class FakeAccess final : public DocumentAccess {
public:
    Document* document() override { return nullptr; }
    std::recursive_mutex& modelLock() override { return lock; }
    WorkerThread* worker() override { return &workerThread; }
    ProgressRecord* progress() override { return &record; }
    void beginBusy() override { widget->beginBusy(); }
    void endBusy() override { widget->endBusy(); }
    // Waits in two phases. For up to delay seconds it sleeps in 10 ms steps without running
    // events, so a short job ends unseen; a delay of 0.5 gives 500 ms. If the worker is still busy
    // after that, a modal dialog runs a nested event loop until the job ends. Returns the whole
    // wait in seconds, the dialog's time included.
    double waitForJob(QWidget* parent, double delay) override {
        QElapsedTimer clock;
        clock.start();
        while (!workerThread.isIdle() && clock.elapsed() < delay * 1000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!workerThread.isIdle()) {
            // Counted before exec(), because the slow preparation test reads this from a timer
            // that fires inside the dialog's loop and lets the job go only once it sees 1.
            ++dialogs;
            QDialog dialog(parent);
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
                // The worker does not signal its end here, so the idle state is polled every 10
                // ms; accept() then ends the nested loop and lets waitForJob return.
                if (workerThread.isIdle())
                    dialog.accept();
            });
            poll.start(10);
            dialog.exec();
        }
        return clock.elapsed() / 1000.0;
    }

    std::recursive_mutex lock;
    WorkerThread workerThread;
    ProgressRecord record;
    // Not owned. The Rig sets it right after creating the widget, and beginBusy and endBusy use it
    // without a null check, so neither may be called earlier.
    GLWidget* widget = nullptr;
    int dialogs = 0;
};

// A camera that counts the click picks.
class CountingView final : public View3D {
public:
    // Only counts and reports no hit, so the tests can tell a click from a drag without depending
    // on what lies under the pointer.
    bool pick(int, int) override {
        ++picks;
        return false;
    }
    int picks = 0;
};

// A display whose frame preparation can be held until the test lets it go.
class SlowDisplay final : public SceneDisplay {
public:
    void prepareForVisualization(RenderState& state) override {
        // Blocks whichever thread prepares the frame, so the flag has to be cleared from another
        // thread; that is why it is atomic.
        while (held.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        SceneDisplay::prepareForVisualization(state);
    }
    std::atomic<bool> held{false};
};

class IconStyle final : public QProxyStyle {
public:
    // Everything but the button icon size goes through to Fusion, which the proxy style takes
    // ownership of.
    explicit IconStyle(int size) : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), size_(size) {}
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_ButtonIconSize)
            return size_;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

private:
    int size_;
};

using decimora_test::drainEvents;
using decimora_test::waitUntil;

// The pictures are for looking at: a failed save is not reported and fails no test. An existing
// folder is fine for mkpath.
void savePicture(const QImage& image, const char* name) {
    QDir().mkpath(QStringLiteral(DECIMORA_BUILD_DIR "/view_pictures"));
    image.save(QStringLiteral(DECIMORA_BUILD_DIR "/view_pictures/") + name + ".png");
}

// A sphere scene, its display and a 400 by 300 widget wired together. The widget is the only
// member held by a raw owning pointer; the view, access and actions it is given live in the Rig
// and must outlast it.
struct Rig {
    Rig() {
        display.scene = &scene.scene;
        display.engine = scene.engine.get();
        display.modelLock = &scene.lock;
        display.progress = &access.record;
        scene.add(buildMesh<float>(decimora_test::makeSphere(32, 64)), makeMaterial(0.9f, 0.5f, 0.3f));
        scene.finish();
        view.display = &display;
        // As bytes this is 25.5, 51 and 76.5, which the pixel tests look for as 26, 51, 77 with a
        // tolerance of 1 for rounding.
        view.backgroundRgb[0] = 0.1f, view.backgroundRgb[1] = 0.2f, view.backgroundRgb[2] = 0.3f;
        // The order matters: the assignments below pick the actions by index, so a name inserted
        // in the middle shifts all those after it.
        const char* names[] = {"Solid",      "Wireframe",  "Vertices",        "Back Faces",
                               "Colored Back Faces", "Bounding Box", "Show Mouse Help", "Reset View",
                               "Lock Vertices",      "Back from Isolation"};
        // The holder owns the actions as their parent; the vector only keeps plain pointers for
        // the indexing.
        for (const char* n : names)
            owned.push_back(new QAction(QString::fromLatin1(n), &holder));
        actions.actionSolid = owned[0];
        actions.actionWireframe = owned[1];
        actions.actionVertices = owned[2];
        actions.actionBackFaces = owned[3];
        actions.actionColoredBackFaces = owned[4];
        actions.actionBoundingBox = owned[5];
        actions.actionMouseHelp = owned[6];
        actions.actionResetView = owned[7];
        actions.actionLockVertices = owned[8];
        actions.actionBackFromIsolation = owned[9];
        backgroundMenu.setTitle(QStringLiteral("Background Color"));
        actions.backgroundColorMenu = &backgroundMenu;
        widget = new GLWidget(nullptr, actions);
        access.widget = widget;
        widget->setView(&view);
        widget->setDocumentAccess(&access);
        widget->resize(400, 300);
    }
    ~Rig() {
        // Goes first, while the view, access and menu it points to still exist; the members are
        // destroyed only after this body.
        delete widget;
        scene.engine->removeAllMeshes();
    }
    bool show() {
        widget->show();
        // Waits for a first drawn frame, not just for the context, so that tests comparing
        // framesDrawn start after the initial paint.
        return waitUntil([this] { return widget->isValid() && widget->framesDrawn > 0; });
    }
    void mouse(QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // sendEvent delivers synchronously, so the effects can be checked as soon as the helper
        // returns. As in Qt's own events, button is the one that changed and buttons those still
        // held: a move passes NoButton and the held one, a release the button and none held.
        QMouseEvent e(type, QPointF(p), QPointF(widget->mapToGlobal(p)), button, buttons, modifiers);
        QApplication::sendEvent(widget, &e);
    }
    void wheel(int delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The pointer sits at the widget's centre. The angle delta is in eighths of a degree, so
        // 120 is one 15 degree notch of a common wheel; the pixel delta stays empty.
        QWheelEvent e(QPointF(200, 150), QPointF(widget->mapToGlobal(QPoint(200, 150))), QPoint(),
                      QPoint(0, delta), Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(widget, &e);
    }
    void tooltip(QPoint p) {
        QHelpEvent e(QEvent::ToolTip, p, widget->mapToGlobal(p));
        QApplication::sendEvent(widget, &e);
    }

    ViewScene scene;
    SlowDisplay display;
    CountingView view;
    FakeAccess access;
    QObject holder;
    std::vector<QAction*> owned;
    QMenu backgroundMenu;
    ViewActions actions;
    GLWidget* widget = nullptr;
};

// The largest difference of the three channels, not their sum: (30, 51, 70) against (26, 51, 77)
// gives max(4, 0, 7) = 7.
int channelDistance(QRgb c, int r, int g, int b) {
    return std::max({std::abs(qRed(c) - r), std::abs(qGreen(c) - g), std::abs(qBlue(c) - b)});
}

}  // namespace

TEST(GLWidget, OverlayIconsScaleWithTheStyle) {
    // Style metric, expected icon size, expected key picture width. The icon is one and a half
    // times the metric for 32 and 16, but 64 rather than 75 for 50; the key picture is one and a
    // half times the icon in each row.
    for (auto [metric, b, keys] : {std::tuple{32, 48, 72}, {50, 64, 96}, {16, 24, 36}}) {
        // Set before the Rig is built, since the sizes are checked on a widget that is never
        // shown. The application takes ownership of the style and deletes the previous one.
        QApplication::setStyle(new IconStyle(metric));
        Rig rig;
        EXPECT_EQ(rig.widget->iconSize, b) << metric;
        EXPECT_EQ(rig.widget->keyIconWidth, keys) << metric;
        EXPECT_EQ(rig.widget->pictures[GLWidget::PictureKeyCmd].width(), keys);
        EXPECT_EQ(rig.widget->pictures[GLWidget::PictureMouse].height(), b);
        EXPECT_EQ(rig.widget->lockIconRect, QRect(b / 4, b / 4, b, b));
    }
    // The style is shared by the whole process, so plain Fusion is put back for the tests that
    // follow.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

TEST(GLWidget, RightClickOpensTheViewMenuOnlyWhenThePointerStayed) {
    Rig rig;
    ASSERT_TRUE(rig.show());
    QStringList seen;
    int menus = 0, looks = 0;
    // Queues a look at the active popup. It must be queued before the release is sent: if the menu
    // runs its own event loop inside that release, the timer fires there and closes it, where a
    // later call would never be reached. Without a menu it fires in the waitUntil below.
    auto answerMenu = [&] {
        QTimer::singleShot(0, [&] {
            // Counted even when no menu is found, so that the case expecting none waits for a look
            // that really happened.
            ++looks;
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                ++menus;
                seen.clear();
                for (QAction* a : menu->actions())
                    seen << (a->isSeparator() ? QString() : a->text());
                menu->close();
            }
        });
    };
    struct Case {
        QPoint release;
        bool opens;
    };
    // In squared pixels the releases are 16, 25 and 20 away from the press: the first and last
    // open the menu, the middle one does not. The left click further down is stricter: 20 is
    // already too far for a pick, while (4, 1), at 17, picks.
    for (Case c : {Case{{104, 100}, true}, Case{{105, 100}, false}, Case{{104, 102}, true}}) {
        const int before = menus, looked = looks;
        rig.mouse(QEvent::MouseButtonPress, {100, 100}, Qt::RightButton, Qt::RightButton);
        answerMenu();
        rig.mouse(QEvent::MouseButtonRelease, c.release, Qt::RightButton, Qt::NoButton);
        ASSERT_TRUE(waitUntil([&] { return looks > looked; }));
        EXPECT_EQ(menus - before, c.opens ? 1 : 0) << c.release.x() << "," << c.release.y();
    }
    // Separators are recorded as empty strings. Lock Vertices and Back from Isolation are given to
    // the widget too but do not belong in this menu.
    EXPECT_EQ(seen, (QStringList{"Solid", "Wireframe", "Vertices", "", "Back Faces", "Colored Back Faces", "",
                                 "Bounding Box", "Background Color", "", "Show Mouse Help", "", "Reset View"}));

    // A left click picks within 19 squared pixels: (4, 2) away does not.
    rig.mouse(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
    rig.mouse(QEvent::MouseButtonRelease, {104, 102}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(rig.view.picks, 0);
    rig.mouse(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
    rig.mouse(QEvent::MouseButtonRelease, {104, 101}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(rig.view.picks, 1);
}

TEST(GLWidget, WheelZoomDirectionFollowsTheScheme) {
    Rig rig;
    ASSERT_TRUE(rig.show());
    rig.view.zoom = 1.0;
    rig.wheel(120);
    EXPECT_LT(rig.view.zoom, 1.0);  // Default: forward zooms out
    rig.widget->mouseMapping()->selectScheme(8);
    // Put back before each notch, so that each comparison with 1.0 judges that notch alone.
    rig.view.zoom = 1.0;
    rig.wheel(120);
    EXPECT_GT(rig.view.zoom, 1.0);
    rig.view.zoom = 1.0;
    // Under this scheme a wheel turn with Shift held is not a zoom, so the value must stay exactly
    // as set.
    rig.wheel(120, Qt::ShiftModifier);
    EXPECT_EQ(rig.view.zoom, 1.0);
}

TEST(GLWidget, BusyBracketsPaintOnlyAtTheOutermostEnd) {
    Rig rig;
    ASSERT_TRUE(rig.show());
    const int frames = rig.widget->framesDrawn;
    // Two begins and one end leave the count at 1, so updates must still be off and the request
    // made meanwhile must not paint. The second end brings it to 0 and yields the one frame.
    rig.widget->beginBusy();
    rig.widget->beginBusy();
    rig.widget->endBusy();
    rig.widget->update();
    EXPECT_FALSE(rig.widget->updatesEnabled());
    drainEvents();
    EXPECT_EQ(rig.widget->framesDrawn, frames);
    rig.widget->endBusy();
    EXPECT_TRUE(waitUntil([&] { return rig.widget->framesDrawn == frames + 1; }));
    // Lets further queued paints happen, so the check after it proves exactly one frame and not at
    // least one.
    drainEvents();
    EXPECT_EQ(rig.widget->framesDrawn, frames + 1);
    rig.widget->endBusy();  // unbalanced
    // A surplus end must not take the count below zero; at -1 the next begin would only reach 0
    // and the bracket would not count as open.
    EXPECT_EQ(rig.widget->busyCount, 0);
    EXPECT_TRUE(rig.widget->updatesEnabled());
}

TEST(GLWidget, SlowFramesMakeDragsDrawFacesThenVertices) {
    Rig rig;
    ASSERT_TRUE(rig.show());
    // With a threshold of zero any measured frame is too slow, so the outcome does not depend on
    // the machine's speed.
    rig.widget->setFastFrameThreshold(0.0f);
    rig.mouse(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
    rig.mouse(QEvent::MouseMove, {110, 100}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(rig.view.renderState.frameMode, 1);
    // Draws the reduced frame at once. Painting uses up the mode, setting it back to 0, and counts
    // one fast frame; that count is what makes the next move ask for mode 2 instead of 1.
    rig.widget->grabFramebuffer();
    EXPECT_EQ(rig.view.renderState.frameMode, 0);
    EXPECT_EQ(rig.widget->fastFrameCount, 1);
    rig.mouse(QEvent::MouseMove, {120, 100}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(rig.view.renderState.frameMode, 2);
    // A move that the scheme does not bind changes nothing.
    rig.view.renderState.frameMode = 0;
    rig.mouse(QEvent::MouseMove, {130, 100}, Qt::NoButton, Qt::MiddleButton);
    EXPECT_EQ(rig.view.renderState.frameMode, 0);
}

// A renderer that queues a frame's work and does it when it must finish it,
// as a software one does: the frame still counts as slow, so that the drag
// after it draws reduced frames.
namespace {
// A plain global, because the function table takes a bare function pointer and a capturing lambda
// would not convert to one.
void (*realFinish)() = nullptr;
void lateFinish() {
    if (realFinish)
        realFinish();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}
}  // namespace

TEST(GLWidget, AFrameIsTimedWithItsGLWorkFinished) {
    Rig rig;
    ASSERT_TRUE(rig.show());
    const GLFunctions saved = gl();
    GLFunctions late = saved;
    // Must be set before the replacement is installed, since lateFinish forwards to it.
    realFinish = saved.Finish;
    late.Finish = lateFinish;
    setGLFunctions(late);
    // Half of the 100 ms that lateFinish adds, so the frame counts as slow as soon as the measured
    // time includes the Finish call.
    rig.widget->setFastFrameThreshold(0.05f);
    rig.widget->grabFramebuffer();
    // Put back before the checks, so that neither the drag nor a later test runs with the delayed
    // function.
    setGLFunctions(saved);
    rig.mouse(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
    rig.mouse(QEvent::MouseMove, {110, 100}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(rig.view.renderState.frameMode, 1) << "last full frame " << rig.widget->lastFrameTime << " s";
}

TEST(GLWidget, TooltipsShowOnTheIconsAndGoOnTheNextMiss) {
    Rig rig;
    ASSERT_TRUE(rig.show());
    rig.widget->setIsolationMode(true);
    // The event only marks the tooltip as pending; the next frame draws it and sets tooltipShown.
    // That is why a grab stands between the two checks.
    rig.tooltip(rig.widget->backIconRect.center());
    EXPECT_TRUE(rig.widget->tooltipPending);
    const QImage shot = rig.widget->grabFramebuffer();
    savePicture(shot, "widget_isolation_tooltip");
    EXPECT_TRUE(rig.widget->tooltipShown);
    EXPECT_EQ(rig.widget->tooltipText, QStringLiteral("Back from Isolation"));
    // A point away from the icons: the miss clears both flags at once, without a frame in between.
    rig.tooltip({200, 200});
    EXPECT_FALSE(rig.widget->tooltipShown);
    EXPECT_FALSE(rig.widget->tooltipPending);

    rig.tooltip(rig.widget->helpBoxRect.center());
    savePicture(rig.widget->grabFramebuffer(), "widget_mouse_help");
    EXPECT_TRUE(rig.widget->tooltipShown);

    // Starts at a value that is no page, so a signal that never comes fails the check as well.
    int page = -1;
    QObject::connect(rig.widget, &GLWidget::showOptions, [&](OptionsPages::EPage p) { page = p; });
    rig.mouse(QEvent::MouseButtonDblClick, rig.widget->helpBoxRect.center(), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(page, 8);
}

TEST(GLWidget, SlowPreparationIsAwaitedBehindTheDialogAndTheFrameAfterItIsRight) {
    Rig rig;
    ASSERT_TRUE(rig.show());
    // Held before the flag change and the update, so the preparation that they cause cannot finish
    // before the dialog is up.
    rig.display.held = true;
    // Let go from inside the dialog's own loop once it is up.
    QTimer release;
    QObject::connect(&release, &QTimer::timeout, [&] {
        if (rig.access.dialogs == 1)
            rig.display.held = false;
    });
    release.start(5);
    rig.view.renderState.displayFlags |= RenderState::FlatShading;  // needs new face normals
    rig.widget->update();
    ASSERT_TRUE(waitUntil([&] { return rig.access.dialogs == 1; }));
    // Waits for both the bracket and the worker, so that the grab below draws from finished data
    // and does not meet a preparation still under way.
    ASSERT_TRUE(waitUntil([&] { return rig.widget->busyCount == 0 && rig.access.workerThread.isIdle(); }));
    const QImage shot = rig.widget->grabFramebuffer();
    savePicture(shot, "widget_after_slow_preparation");
    // The sphere's material has 0.9 red, so its lit centre is clearly red, while the background
    // has only 26 there. The corner pixel below shows that the clear colour is right too.
    const QRgb centre = shot.pixel(200, 150);
    EXPECT_GT(qRed(centre), 150) << std::hex << centre;
    EXPECT_LE(channelDistance(shot.pixel(2, 297), 26, 51, 77), 1);
}

TEST(GLWidget, PaintDoesNotWaitForAJobThatHoldsTheModel) {
    Rig rig;
    ASSERT_TRUE(rig.show());
    // Holds the model until the test lets it go (or, should a paint wait for it, until a
    // bound that keeps the test from hanging).
    struct HoldingJob final : Job {
        void run() override {
            std::lock_guard<std::recursive_mutex> hold(*lock);
            // Set only once the lock is held, so the test's wait on it guarantees that the model
            // is really taken before it paints.
            started = true;
            const auto bound = std::chrono::steady_clock::now() +
                               std::chrono::milliseconds(decimora_test::kConditionBoundMs);
            while (!released && std::chrono::steady_clock::now() < bound)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // False if the bound ran out first, which means that the test's thread was stuck and
            // could not release the job in time.
            heldToTheEnd = released.load();
        }
        std::recursive_mutex* lock = nullptr;
        std::atomic<bool> started{false}, released{false}, heldToTheEnd{false};
    } job;
    job.lock = &rig.scene.lock;
    ASSERT_TRUE(rig.access.workerThread.post(&job));
    while (!job.started)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Gives the record a known step name; a paint that started its own progress stage would
    // overwrite it.
    rig.access.record.startStage("Holding", makeTag("HOLD"));
    const int frames = rig.widget->framesDrawn;
    rig.widget->grabFramebuffer();  // the preparation is refused and the lock is taken
    EXPECT_FALSE(rig.access.workerThread.isIdle());  // the frame came back while the job held on
    // The grab returned without drawing: the paint was given up, not delayed.
    EXPECT_EQ(rig.widget->framesDrawn, frames);
    EXPECT_STREQ(rig.access.record.stepName, "Holding");  // the running job's progress is left alone
    job.released = true;
    // The job lives on this stack frame, so the worker must be done with it before the test
    // returns. Plain sleeping runs no events, which leaves the frame that makes up for the refused
    // one to the waitUntil below.
    while (!rig.access.workerThread.isIdle())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(waitUntil([&] { return rig.widget->framesDrawn > frames; }));
    EXPECT_TRUE(job.heldToTheEnd);
}

TEST(GLWidget, InputBeforeTheContextExistsMakesNoGLCall) {
    Rig rig;  // never shown
    GLRecorder recorder;
    recorder.install();
    // The pointer moves 30 pixels with the button down, so this goes through the drag path, and
    // the wheel turn adds the zoom path. Both change the view but must leave GL alone while there
    // is no context.
    rig.mouse(QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
    rig.mouse(QEvent::MouseMove, {40, 10}, Qt::NoButton, Qt::LeftButton);
    rig.mouse(QEvent::MouseButtonRelease, {40, 10}, Qt::LeftButton, Qt::NoButton);
    rig.wheel(120);
    EXPECT_TRUE(recorder.calls.empty());
}

TEST(WidgetPixels, SphereIsLitAndCentredWithTheHelpBoxTopRight) {
    Rig rig;
    ASSERT_TRUE(rig.show());
    const QImage shot = rig.widget->grabFramebuffer();
    const double ratio = rig.widget->devicePixelRatioF();
    savePicture(shot, ratio > 1 ? "widget_default_view_scale2" : "widget_default_view");
    const int w = shot.width(), h = shot.height();
    ASSERT_EQ(w, qRound(400 * ratio));
    const QRgb centre = shot.pixel(w / 2, h / 2);
    EXPECT_GT(qRed(centre), 150) << std::hex << centre;
    // The disc's ends on the middle row lie as far from either side: centred.
    int left = -1, right = -1;
    // Finds the first and last column that differ from the background by more than 10. With a
    // width of 400, a disc from 60 to 339 leaves 60 columns on the left and 400 - 1 - 339 = 60 on
    // the right.
    for (int x = 0; x < w; ++x) {
        if (channelDistance(shot.pixel(x, h / 2), 26, 51, 77) > 10) {
            right = x;
            if (left < 0)
                left = x;
        }
    }
    ASSERT_GE(left, 0);
    EXPECT_LE(std::abs(left - (w - 1 - right)), 2 + qRound(ratio)) << left << " " << right;
    // Three corners only: the fourth, top right, belongs to the help box.
    for (auto [x, y] : {std::pair{0, h - 1}, {w - 1, h - 1}, {0, 0}})
        EXPECT_LE(channelDistance(shot.pixel(x, y), 26, 51, 77), 1) << x << "," << y;
    // The help box's picture covers part of its square in the top right.
    const QRect box = rig.widget->helpBoxRect;
    int differing = 0;
    // The box is in logical pixels and the image in device pixels, hence the scaling by the ratio.
    // Each comparison adds 0 or 1, and more than a tenth of the box must differ from the
    // background.
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            differing += channelDistance(shot.pixel(qRound(x * ratio), qRound(y * ratio)), 26, 51, 77) > 30;
    EXPECT_GT(differing, box.width() * box.height() / 10);
    // QRect's right() is the last column inside, so 396 leaves columns 397 to 399 free at the
    // edge.
    EXPECT_EQ(box.right(), 400 - 4);
}

// The default edge grey is chosen to draw over the faces; without them it
// stands on the background, and on a dark one it moves until it reads there.
TEST(WidgetPixels, WireframeWithoutFacesReadsOnADarkBackground) {
    for (bool faces : {true, false}) {
        Rig rig;
        // 0.2 is 51 as a byte, and the edge grey is 64: a contrast of only about 1.22, too faint
        // to read unless the edges are moved.
        rig.view.backgroundRgb[0] = rig.view.backgroundRgb[1] = rig.view.backgroundRgb[2] = 0.2f;
        rig.view.edgeRgb[0] = rig.view.edgeRgb[1] = rig.view.edgeRgb[2] = 64 / 255.0f;
        rig.view.renderState.displayFlags |= RenderState::ShowWireframe;
        if (!faces)
            rig.view.renderState.displayFlags &= ~RenderState::ShowFaces;
        ASSERT_TRUE(rig.show());
        const QImage shot = rig.widget->grabFramebuffer();
        savePicture(shot, faces ? "widget_wireframe_over_faces" : "widget_wireframe_alone");
        // The edges' colour: the most common colour inside the disc that is
        // not the background's.
        std::map<QRgb, int> counts;
        const int w = shot.width(), h = shot.height();
        // Only the middle third each way is counted, which lies within the disc and away from the
        // overlay icons. The alpha bits are masked off so that equal colours share one entry.
        for (int y = h / 3; y < 2 * h / 3; ++y)
            for (int x = w / 3; x < 2 * w / 3; ++x) {
                const QRgb c = shot.pixel(x, y) & 0xffffff;
                if (channelDistance(c, 51, 51, 51) > 1)
                    ++counts[c];
            }
        ASSERT_FALSE(counts.empty());
        const auto most = std::max_element(counts.begin(), counts.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        const QColor edge = QColor::fromRgb(most->first);
        if (faces) {
            // Over the faces the chosen grey is kept; the lit faces make the
            // most common colour.
            int exact = 0;
            for (const auto& [c, n] : counts)
                exact += channelDistance(c, 64, 64, 64) <= 1 ? n : 0;
            EXPECT_GT(exact, 0);
        } else {
            // Without faces nothing but edges is drawn over the background here, so the most
            // common other colour is the edges' own.
            EXPECT_GE(contrastRatio(edge, QColor(51, 51, 51)), kGraphicsContrast) << qPrintable(edge.name());
        }
    }
}

namespace {

// The alpha that the frame left in the framebuffer (grabFramebuffer labels
// the image RGB32 whatever its alpha bytes hold).
int frameAlpha(QImage frame, QPoint p) {
    // Relabels the bytes without touching them; a conversion from RGB32 would set the alpha to 255
    // and hide what is tested. The image is a copy, so the caller's keeps its format.
    frame.reinterpretAsFormat(QImage::Format_ARGB32);
    return qAlpha(frame.pixel(p));
}

}  // namespace

// Blended drawing (the selection fill, a transparent material) must leave the
// frame opaque: a widget grab composes the framebuffer as premultiplied
// colour, and colour above its alpha there overflows into other hues.
TEST(WidgetPixels, BlendedPassesLeaveTheFrameOpaqueAndGrabsShowTheirColours) {
    struct Case {
        const char* name;
        bool selected;
        float opacity;
    };
    for (Case c : {Case{"widget_selection_fill", true, 1.0f}, Case{"widget_transparent_material", false, 0.5f}}) {
        Rig rig;
        rig.view.renderState.displayFlags &= ~RenderState::SelectionEdges;  // the fill alone
        rig.view.selectionRgb[0] = 0.0f, rig.view.selectionRgb[1] = 0.6f, rig.view.selectionRgb[2] = 1.0f;
        ASSERT_TRUE(rig.show());
        const double ratio = rig.widget->devicePixelRatioF();
        const QPoint centre(qRound(200 * ratio), qRound(150 * ratio));  // device pixels
        // Taken before the node is changed, since it is the lit surface colour that the selection
        // blend is computed from.
        const QRgb before = rig.widget->grabFramebuffer().pixel(centre);
        SceneNode* node = rig.scene.model->firstChild();
        node->meshRef()->material->opacity = c.opacity;
        node->setSelected(c.selected);
        const QImage frame = rig.widget->grabFramebuffer();
        // Composed over white, as a grab of the main window composes the view
        // over the light theme's window colour.
        QImage shot(frame.size(), QImage::Format_ARGB32_Premultiplied);
        shot.setDevicePixelRatio(ratio);
        shot.fill(Qt::white);
        // DrawChildren alone leaves out the window background, so the white fill would show
        // through wherever the frame is not opaque.
        rig.widget->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
        savePicture(shot, c.name);
        EXPECT_EQ(frameAlpha(frame, centre), 255) << c.name;
        const QRgb drawn = frame.pixel(centre);
        // With alpha 255 the composed picture must equal the frame; 2 allows for rounding.
        EXPECT_LE(channelDistance(shot.pixel(centre), qRed(drawn), qGreen(drawn), qBlue(drawn)), 2)
            << c.name << std::hex << " " << shot.pixel(centre) << " " << drawn;
        // The selection colour is (0, 153, 255) in bytes. Over a surface of (200, 110, 66) the
        // blend gives 140, 77 + 45.9 = 123 and 46.2 + 76.5 = 123.
        if (c.selected) {
            // Three tenths of the selection colour over the lit surface.
            EXPECT_LE(channelDistance(drawn, qRound(0.7 * qRed(before)), qRound(0.7 * qGreen(before) + 0.3 * 153),
                                      qRound(0.7 * qBlue(before) + 0.3 * 255)),
                      3)
                << std::hex << drawn << " over " << before;
        }
    }
}
