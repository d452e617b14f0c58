// The 3D view's widget: frame preparation on the worker, the frame under the
// model lock, input to the camera, the context menu and the overlay.
#include "view/gl_widget.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <thread>

#include "app/document_access.h"
#include "runtime/progress_record.h"
#include "view/button_icon_size.h"
#include "view/gl_functions.h"
#include "view/scene_display.h"
#include "view/view_3d.h"

// Turns Qt events into camera calls and paints the scene with an icon and tooltip overlay on top.
// A paint first posts a preparation job to the worker and waits briefly for it, then draws under
// the model lock, or leaves the old picture and schedules a retry. Input handlers convert widget
// points to device pixels, call the view under the same lock and request a repaint. Measured frame
// times feed back into drags, which switch to reduced frames when full ones are slow. A shared
// busy count keeps scene drawing from being re-entered.
void initViewResources();

namespace {

// Holds the viewer's model lock when there is one.
class ViewLock {
public:
    // A null view or a null mutex makes the guard do nothing. The mutex is recursive, so a thread
    // that already holds it may take the guard again.
    explicit ViewLock(const View3D* view) : mutex_(view ? view->documentLock() : nullptr) {
        if (mutex_)
            mutex_->lock();
    }
    ~ViewLock() {
        if (mutex_)
            mutex_->unlock();
    }
    ViewLock(const ViewLock&) = delete;
    ViewLock& operator=(const ViewLock&) = delete;

private:
    std::recursive_mutex* mutex_;
};

// How long a paint waits for its preparation before keeping the old frame.
constexpr auto kPreparationGate = std::chrono::milliseconds(300);

// All attributes and both matrices, around the view's own GL work.
void pushGLState() {
    gl().PushAttrib(GL_ALL_ATTRIB_BITS);
    gl().MatrixMode(GL_PROJECTION);
    gl().PushMatrix();
    gl().MatrixMode(GL_MODELVIEW);
    gl().PushMatrix();
}

// The attributes are popped last because they include the matrix mode, which the two lines that
// pop the matrices change.
void popGLState() {
    gl().MatrixMode(GL_PROJECTION);
    gl().PopMatrix();
    gl().MatrixMode(GL_MODELVIEW);
    gl().PopMatrix();
    gl().PopAttrib();
}

// Left squared to avoid a root, so callers compare with squared limits: an offset of (4, 2) gives
// 20, which still opens the context menu but is too far for a pick.
int squaredDistance(const QPoint& a, const QPoint& b) {
    const int dx = a.x() - b.x(), dy = a.y() - b.y();
    return dx * dx + dy * dy;
}

}  // namespace

// A null target reports the move as not handled, and the caller then skips the repaint.
bool GLWidgetMouseMapping::rotate(int x, int y) {
    return target && target->rotate(x, y);
}

bool GLWidgetMouseMapping::zoom(int x, int y) {
    return target && target->dragZoom(x, y);
}

bool GLWidgetMouseMapping::pan(int x, int y) {
    return target && target->pan(x, y);
}

// Takes the model lock itself on the worker, so the thread waiting for this job must not hold that
// lock.
void PrepareFrameJob::run() {
    if (!view || !view->sceneDisplay())
        return;
    ViewLock lock(view);
    view->sceneDisplay()->prepareForVisualization(view->renderState);
}

GLWidget::GLWidget(QWidget* parent, const ViewActions& viewActions)
    : QOpenGLWidget(parent), actions(viewActions) {
    initViewResources();
    // Keeps the framebuffer contents between paints. The paths that return without drawing the
    // scene rely on this to leave the previous picture visible.
    setUpdateBehavior(QOpenGLWidget::PartialUpdate);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_NoSystemBackground);
    // Move events therefore arrive only while a button is held.
    setMouseTracking(false);
    if (actions.actionLockVertices)
        lockIcon = actions.actionLockVertices->icon();
    const int s = style()->pixelMetric(QStyle::PM_ButtonIconSize, nullptr, this);
    // One and a half times the style's button icon, capped at 64: 16 gives 24, while 48 would give
    // 72 and becomes 64.
    const int b = std::min(s + s / 2, 64);
    iconSize = b;
    keyIconWidth = b + b / 2;
    lockIconRect = QRect(b / 4, b / 4, b, b);
    // Both icons start in the same corner; setIsolationMode moves the lock aside when the back
    // icon needs the place.
    backIconRect = lockIconRect;
    if (actions.actionBackFromIsolation)
        backIcon = actions.actionBackFromIsolation->icon().pixmap(b, b, QIcon::Normal, QIcon::Off);
    // The order must follow the Picture constants, as the array is indexed by them and entries
    // from PictureKeyCtrl on are loaded at key width.
    static const char* const kPictures[PictureCount] = {
        "://pic/Mouse.png",     "://pic/MouseNone.png", "://pic/MouseLeft.png", "://pic/MouseRight.png",
        "://pic/MouseBoth.png", "://pic/MouseMid.png",  "://pic/MouseWheel.png", "://pic/KeyCtrl.png",
        "://pic/KeyShift.png",  "://pic/KeyOpt.png",    "://pic/KeyCmd.png"};
    for (int i = 0; i < PictureCount; ++i) {
        const int w = i >= PictureKeyCtrl ? keyIconWidth : b;
        pictures[i] = QIcon(QString::fromLatin1(kPictures[i])).pixmap(w, b, QIcon::Normal, QIcon::Off);
    }
    // Only the size matters here; resizeGL moves the box to the top right corner.
    helpBoxRect = QRect(0, 0, b, b);
    mapping = new GLWidgetMouseMapping;
    mapping->selectScheme(1);
    prepareJob.view = nullptr;
}

GLWidget::~GLWidget() {
    // A preparation still running holds a pointer to this widget's job.
    if (access && access->worker())
        while (!access->worker()->isIdle())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    delete mapping;
}

// The widget, the mouse mapping and the preparation job each keep the pointer, so a view must be
// changed here rather than in one of them. Null detaches the view.
void GLWidget::setView(View3D* v) {
    view = v;
    mapping->target = v;
    prepareJob.view = v;
}

void GLWidget::setIsolationMode(bool on) {
    isolationMode = on;
    const int b = iconSize;
    // With an icon size of 24 the lock sits at x 6, or at 36 in isolation mode, one 6 pixel gap
    // past the back icon.
    lockIconRect.moveLeft(on ? b + 2 * (b / 4) : b / 4);
}

// Calls nest: only the one that finds the count at zero turns updates off, and the matching last
// endBusy turns them on again.
void GLWidget::beginBusy() {
    if (busyCount <= 0)
        setUpdatesEnabled(false);
    ++busyCount;
}

void GLWidget::endBusy() {
    const int was = busyCount--;
    if (was == 1) {
        // Forgets the measured times, so the next drag starts with a full frame and judges the
        // speed afresh.
        fullFrameCount = fastFrameCount = 0;
        setUpdatesEnabled(true);
    } else if (was < 1) {
        busyCount = 0;  // an unbalanced end
        setUpdatesEnabled(true);
    }
}

// Converts widget coordinates to the framebuffer pixels the view works in: at a ratio of 1.5,
// (100, 50) becomes (150, 75). Overlay rectangles stay in widget coordinates and are tested
// against unconverted points.
QPoint GLWidget::devicePoint(const QPoint& p) const {
    const qreal r = devicePixelRatioF();
    return QPoint(qRound(p.x() * r), qRound(p.y() * r));
}

bool GLWidget::lockIconShown() const {
    return actions.actionLockVertices && actions.actionLockVertices->isChecked();
}

void GLWidget::initializeGL() {
    initGLFunctions();
    // A new context: the buffer names of an earlier one mean nothing here.
    if (view)
        view->renderState.buffers.forget();
}

void GLWidget::resizeGL(int w, int h) {
    helpBoxRect.moveTopRight(QPoint(w - 4, 4));
    if (view) {
        const qreal r = devicePixelRatioF();
        view->setViewportSize(qRound(w * r), qRound(h * r));
    }
}

// True means draw now, with or without fresh preparation. False means the old frame stays and a
// repaint follows once the job is done. The caller must not hold the model lock, since the job
// needs it.
bool GLWidget::prepareFrame() {
    WorkerThread* worker = access ? access->worker() : nullptr;
    if (!worker || !view)
        return true;
    // A busy worker refuses the post and runs nothing: the frame draws with
    // the data as they are, and the other job's progress is left alone.
    if (!worker->isIdle())
        return true;
    // Reset before the post, so that it cannot wipe progress the new job has already reported.
    if (access->progress())
        access->progress()->reset();
    if (!worker->post(&prepareJob))
        return true;
    const auto until = std::chrono::steady_clock::now() + kPreparationGate;
    while (!worker->isIdle()) {
        if (std::chrono::steady_clock::now() >= until) {
            // A long preparation is awaited behind the progress dialog, outside
            // this paint: its dialog would take the context and the framebuffer.
            beginBusy();
            // Runs from the event loop after the paint has returned. Called from paintGL,
            // beginBusy raises the count from 1 to 2 and leaves updates enabled; paintGL then
            // lowers it to 1, so paints during the wait skip the scene. With this widget as
            // context, the call is dropped if the widget is destroyed first.
            QTimer::singleShot(0, this, [this] {
                if (access)
                    access->waitForJob(this, 0.0);
                // Must precede the repaint: while the count is above zero, paintGL draws no scene.
                endBusy();
                update();
            });
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Needs a view and a current context. When the lock is taken elsewhere it returns early with
// frameMode untouched, so the retry draws in the mode that was asked for.
void GLWidget::drawFrame() {
    std::recursive_mutex* lock = view->documentLock();
    // Another job holds the model: keep the old frame and try again shortly.
    if (lock && !lock->try_lock()) {
        QTimer::singleShot(50, this, [this] { update(); });
        return;
    }
    // Started after the lock is taken, so the measured time covers drawing alone.
    const timeval t0 = currentTimeOfDay();
    view->initializeGL();
    view->syncWithScene();
    view->renderFrame();
    // Client array state is not covered by PushAttrib, so popGLState would not restore it.
    view->renderState.disableClientArrays();
    // The calls above only queue the frame's work: a renderer that draws
    // later (a software one above all) would otherwise always look fast, and
    // drags would never get the reduced frames.
    if (gl().Finish)
        gl().Finish();
    const float dt = static_cast<float>(secondsBetween(t0, currentTimeOfDay()));
    lastFrameTime = dt;
    ++framesDrawn;
    switch (view->renderState.frameMode) {
    case 0:
        // Keeps the last two full frames with the newest at the end: 0.2 and 0.3 followed by 0.1
        // become 0.3 and 0.1. mouseMoveEvent reads the newest.
        if (fullFrameCount == 2) {
            fullFrameTimes[0] = fullFrameTimes[1];
            fullFrameTimes[1] = dt;
        } else {
            fullFrameTimes[fullFrameCount++] = dt;
        }
        break;
    case 1:
        // Replaces the slower of the two samples: 0.05 and 0.09 followed by 0.07 become 0.05 and
        // 0.07. The minimum used by mouseMoveEvent thus cannot rise until endBusy clears the
        // counts. Mode 2 frames are not recorded at all.
        if (fastFrameCount == 2)
            fastFrameTimes[fastFrameTimes[0] > fastFrameTimes[1] ? 0 : 1] = dt;
        else
            fastFrameTimes[fastFrameCount++] = dt;
        break;
    default: break;
    }
    // A reduced mode lasts for one drawn frame; each handled drag move has to ask for it again.
    view->renderState.frameMode = 0;
    if (lock)
        lock->unlock();
}

void GLWidget::paintGL() {
    if (!view || !access || !access->worker())
        return;
    initGLFunctions();
    bool drawn = true;
    if (busyCount <= 0) {
        // Raised directly instead of through beginBusy, which would also switch the widget's
        // updates off in the middle of a paint.
        ++busyCount;
        if (tooltipPending) {
            // This scope ends before prepareFrame, because the worker needs the same lock and
            // would otherwise stall until the gate expires.
            ViewLock lock(view);
            view->setHoverPoint(devicePoint(lastPoint).x(), devicePoint(lastPoint).y());
        }
        drawn = prepareFrame();
        if (drawn) {
            // The wait may have let other painters use the context.
            makeCurrent();
            // Saved and restored outside drawFrame, so its early return leaves the stacks balanced
            // and the painter below gets the state it had before.
            pushGLState();
            drawFrame();
            popGLState();
        }
        // Lowered before the overlay test below, so an ordinary paint sees zero and draws its
        // icons.
        --busyCount;
    }
    // A pending tooltip stays pending here and is drawn by the repaint that follows the job.
    if (!drawn)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (busyCount <= 0)
        drawOverlay(painter);
    painter.end();
}

void GLWidget::mouseMoveEvent(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    // Adds the distance from the press point at every move, not the length of the step. Moves at
    // 3, 4 and 5 pixels out add up to 12, which already rules out the context menu even if the
    // pointer returns to its start.
    dragDistance += std::abs(pressPoint.x() - p.x()) + std::abs(pressPoint.y() - p.y());
    lastPoint = p;
    if (!view || !isValid())
        return;
    makeCurrent();
    const QPoint d = devicePoint(p);
    bool handled;
    {
        ViewLock lock(view);
        handled = mapping->dispatch(e->buttons(), e->modifiers(), d.x(), d.y());
    }
    if (!handled)
        return;
    // Chooses the detail of the next frame. With a threshold of 0.1, a full frame of 0.4 selects
    // mode 1; an unmeasured reduced time counts as 0, so mode 1 is tried first. If that then takes
    // 0.2, the next move selects mode 2.
    const float last = fullFrameCount ? fullFrameTimes[fullFrameCount - 1] : 0.0f;
    if (last > fastFrameThreshold) {
        const float fast = fastFrameCount == 0   ? 0.0f
                           : fastFrameCount == 1 ? fastFrameTimes[0]
                                                 : std::min(fastFrameTimes[0], fastFrameTimes[1]);
        view->renderState.frameMode = fast > fastFrameThreshold ? 2 : 1;
    }
    update();
}

void GLWidget::mousePressEvent(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    // Stored before the view check, since clicks on the back icon work without a view.
    lastPoint = pressPoint = p;
    dragDistance = 0;
    if (!view || !isValid())
        return;
    makeCurrent();
    ViewLock lock(view);
    const QPoint d = devicePoint(p);
    view->mousePressed(d.x(), d.y());
}

void GLWidget::mouseReleaseEvent(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    // Counts as a click on the icon only if both press and release fall inside it.
    if (isolationMode && backIconRect.contains(p) && backIconRect.contains(pressPoint)) {
        if (actions.actionBackFromIsolation)
            actions.actionBackFromIsolation->trigger();
        return;
    }
    if (!view || !isValid())
        return;
    makeCurrent();
    const QPoint d = devicePoint(p);
    {
        // Released before the menu opens: its nested event loop may run for long, and the worker
        // could not reach the model meanwhile.
        ViewLock lock(view);
        view->mouseReleased(d.x(), d.y());
    }
    const bool plain = e->modifiers() == Qt::NoModifier;
    if (e->button() == Qt::RightButton && plain && showContextMenu(p, e->globalPosition().toPoint()))
        return;
    if (e->button() == Qt::LeftButton && plain && squaredDistance(pressPoint, p) <= 19) {
        ViewLock lock(view);
        makeCurrent();
        pushGLState();
        const QPoint pd = devicePoint(p);
        // The near plane pick is the fallback when the ordinary pick reports nothing.
        if (!view->pick(pd.x(), pd.y()))
            view->pickAtNearPlane(pd.x(), pd.y());
        popGLState();
    }
    view->renderState.frameMode = 0;
    update();
}

// Returns false after a drag, so the release is handled as usual. Once shown, the menu blocks
// until it closes, and the result is true even if nothing was chosen.
bool GLWidget::showContextMenu(const QPoint& p, const QPoint& global) {
    if (squaredDistance(pressPoint, p) > 20 || dragDistance > 10)
        return false;
    QMenu menu(this);
    auto add = [&menu](QAction* a) {
        if (a)
            menu.addAction(a);
    };
    add(actions.actionSolid);
    add(actions.actionWireframe);
    add(actions.actionVertices);
    menu.addSeparator();
    add(actions.actionBackFaces);
    add(actions.actionColoredBackFaces);
    menu.addSeparator();
    add(actions.actionBoundingBox);
    if (actions.backgroundColorMenu)
        menu.addMenu(actions.backgroundColorMenu);
    menu.addSeparator();
    add(actions.actionMouseHelp);
    menu.addSeparator();
    add(actions.actionResetView);
    menu.exec(global);
    return true;
}

void GLWidget::wheelEvent(QWheelEvent* e) {
    if (e->modifiers() != Qt::NoModifier || !view || !isValid())
        return;
    makeCurrent();
    const int delta = e->angleDelta().y();
    // A notch of 120 reaches the view as 120 when forward zooms out, otherwise as -120.
    const int d = mapping->wheelForwardZoomsOut ? delta : -delta;
    {
        ViewLock lock(view);
        view->wheelZoom(d);
    }
    update();
}

void GLWidget::mouseDoubleClickEvent(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    lastPoint = p;
    if (showHelpBox && helpBoxRect.contains(p))
        emit showOptions(OptionsPages::PageMouse);
}

void GLWidget::leaveEvent(QEvent* e) {
    QOpenGLWidget::leaveEvent(e);
    update();
}

// Tests the same rectangles as drawTooltip, and the two must stay in step: a hit there without a
// matching text paints nothing.
bool GLWidget::overlayHit(const QPoint& p) const {
    return (showHelpBox && helpBoxRect.contains(p)) || (isolationMode && backIconRect.contains(p)) ||
           (lockIconShown() && lockIconRect.contains(p));
}

// Tooltips are painted into the frame, not shown by Qt. A hit requests one for the next paint, a
// miss while one is visible repaints to erase it, and any other miss costs no repaint.
bool GLWidget::event(QEvent* e) {
    if (e->type() != QEvent::ToolTip)
        return QOpenGLWidget::event(e);
    lastPoint = static_cast<QHelpEvent*>(e)->pos();
    if (!view)
        return true;
    const SceneDisplay* display = view->tooltipDisplay();
    const bool hit = overlayHit(lastPoint) || (display && display->isPicking());
    if (hit) {
        tooltipPending = true;
    } else if (tooltipShown) {
        tooltipShown = false;
        tooltipText.clear();
    } else {
        return true;
    }
    view->renderState.frameMode = 0;
    update();
    return true;
}

void GLWidget::drawOverlay(QPainter& painter) {
    const int b = iconSize;
    if (showHelpBox)
        painter.drawPixmap(QRect(helpBoxRect.topLeft(), QSize(b, b)), pictures[PictureMouse]);
    if (isolationMode)
        painter.drawPixmap(backIconRect.topLeft(), backIcon);
    if (lockIconShown())
        painter.drawPixmap(lockIconRect.topLeft(), lockIcon.pixmap(b, b, QIcon::Normal, QIcon::Off));
    if (busyCount <= 0 && tooltipPending)
        drawTooltip(painter);
}

namespace {

int modifierCount(MouseEventCode code) {
    int n = 0;
    for (std::uint8_t bit : {KeyCommand, KeyAlt, KeyShift, KeyControl})
        n += (code & bit) != 0;
    return n;
}

}  // namespace

void GLWidget::drawTooltip(QPainter& painter) {
    // One request paints one tooltip; a later frame without a new request comes out without it.
    tooltipPending = false;
    const bool help = showHelpBox && helpBoxRect.contains(lastPoint);
    QString text;
    if (help)
        text = QStringLiteral("Rotate\nZoom\nPan");
    else if (isolationMode && backIconRect.contains(lastPoint))
        text = QStringLiteral("Back from Isolation");
    else if (lockIconShown() && lockIconRect.contains(lastPoint))
        text = QStringLiteral("Select Vertices to Lock");
    if (text.isEmpty())
        return;
    tooltipShown = true;
    tooltipText = help ? QStringLiteral("Mouse help") : text;
    const int b = iconSize;
    const QFont font = QToolTip::font();
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const int m = metrics.descent() + b / 3;
    // Rows fit the taller of text and icon plus a quarter icon: with icons of 24 and a line
    // spacing of 16 the step is 30.
    const int rowStep = std::max(metrics.lineSpacing(), b) + b / 4;
    QRect textRect;
    if (help) {
        int k = 0;
        // The widest key combination of the three actions sets the space reserved for key pictures
        // in every row.
        for (int i = 1; i <= 3; ++i)
            k = std::max(k, modifierCount(mapping->actionCode(i)));
        const int labels = std::max({metrics.horizontalAdvance(QStringLiteral("Rotate")),
                                     metrics.horizontalAdvance(QStringLiteral("Zoom")),
                                     metrics.horizontalAdvance(QStringLiteral("Pan"))});
        // With labels 40 wide, icons of 24, a margin of 12, keys of 36 and one modifier, this is
        // 40 + 24 + 12 + 38 = 114.
        int width = labels + b + m + (keyIconWidth + 2) * k;
        width = std::max(width, metrics.horizontalAdvance(QStringLiteral("Double-click")));
        textRect = QRect(0, 0, width, 3 * rowStep + m + 2 * metrics.lineSpacing());
    } else {
        // The huge rectangle lets the text take its natural size without being clipped or wrapped.
        textRect = metrics.boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignLeft, text);
        textRect.moveTopLeft(QPoint(0, 0));
    }
    const int u = buttonIconSize * 24 / 16;
    textRect.moveTopLeft(lastPoint + QPoint(u, u));
    QRect frame = textRect.adjusted(-m, -m, m, m);
    // Shifts up just enough: in a widget 400 high, a frame ending at 420 moves up by 22 to end at
    // 398. Text and frame move together to keep the margin.
    if (frame.bottom() > height() - 2) {
        const int dy = frame.bottom() - (height() - 2);
        frame.translate(0, -dy);
        textRect.translate(0, -dy);
    }
    if (frame.right() > width() - 2) {
        // Flips to the left of the pointer instead of only sliding inside: with the pointer at
        // 450, a button size of 16 and a right edge of 560, the shift is 126 and the frame ends at
        // 434.
        const int dx = frame.right() - (lastPoint.x() - buttonIconSize);
        frame.translate(-dx, 0);
        textRect.translate(-dx, 0);
    }
    const QPalette palette = QToolTip::palette();
    painter.setPen(palette.color(QPalette::ToolTipText));
    painter.setBrush(palette.color(QPalette::ToolTipBase));
    painter.drawRect(frame);
    painter.setBrush(Qt::NoBrush);
    if (!help) {
        painter.drawText(textRect, Qt::AlignLeft, text);
        return;
    }
    drawHelpPanel(painter, textRect, m, rowStep);
    (void)frame;
}

void GLWidget::drawHelpPanel(QPainter& painter, const QRect& textRect, int margin, int rowStep) {
    const int b = iconSize;
    const QFontMetrics metrics(painter.font());
    static const char* const kLabels[3] = {"Rotate", "Zoom", "Pan"};
    for (int row = 0; row < 3; ++row) {
        const int top = textRect.top() + row * rowStep;
        const QRect line(textRect.left(), top, textRect.width(), b);
        painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(kLabels[row]));
        const MouseEventCode code = mapping->actionCode(row + 1);
        int picture;
        // The low three bits hold the buttons. A code with no listed button combination shows the
        // wheel in the Zoom row and a plain mouse in the others.
        switch (code & 7) {
        case MouseLeft | MouseRight: picture = PictureMouseBoth; break;
        case MouseLeft: picture = PictureMouseLeft; break;
        case MouseRight: picture = PictureMouseRight; break;
        case MouseMiddle: picture = PictureMouseMid; break;
        default: picture = row == 1 ? PictureMouseWheel : PictureMouseNone; break;
        }
        // QRect's right edge is inclusive, hence the 1: a row from 0 with width 114 ends at 113,
        // and a picture of 24 starts at 90.
        int x = textRect.right() - b + 1;
        painter.drawPixmap(x, top, pictures[picture]);
        if (modifierCount(code) > 2)
            continue;
        const std::pair<std::uint8_t, int> keys[4] = {{KeyCommand, PictureKeyCmd},
                                                      {KeyAlt, PictureKeyOpt},
                                                      {KeyShift, PictureKeyShift},
                                                      {KeyControl, PictureKeyCtrl}};
        // Keys are laid out leftwards from the mouse picture, so the first match in the list ends
        // up nearest to it: with keys 36 wide, x goes from 90 to 52 and then 14.
        for (auto [bit, key] : keys) {
            if (!(code & bit))
                continue;
            x -= keyIconWidth + 2;
            painter.drawPixmap(x, top, pictures[key]);
        }
    }
    // Places the rule in the gap under the last row: with a step of 30 and a margin of 12 it is 90
    // - 7 + 6 = 89 below the top, while the last icon of 24 ends at 83.
    const int lineY = textRect.top() + 3 * rowStep - rowStep / 4 + margin / 2;
    painter.drawLine(textRect.left() - margin, lineY, textRect.right() + margin, lineY);
    const QRect below(textRect.left(), lineY + margin / 2, textRect.width(), metrics.lineSpacing());
    painter.drawText(below, Qt::AlignLeft, QStringLiteral("Double-click"));
    painter.drawText(below.translated(0, metrics.lineSpacing()), Qt::AlignLeft, QStringLiteral("to change"));
}
