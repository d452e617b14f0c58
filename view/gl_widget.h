// The Qt side of the 3D view: an OpenGL widget that has the worker prepare
// the display data before each frame, draws the frame under the model lock
// and times it, turns pointer drags into camera moves through its mouse
// mapping, and paints an overlay of icons, tooltips and the mouse-help panel.
#pragma once

#include <QIcon>
#include <QOpenGLWidget>
#include <QPixmap>
#include <QPoint>
#include <QRect>

#include "runtime/worker_thread.h"
#include "view/mouse_mapping.h"
#include "view/view_actions.h"

class DocumentAccess;
class View3D;

// Forwards the mapping's navigations to the camera.
class GLWidgetMouseMapping final : public MouseMapping {
public:
    bool rotate(int x, int y) override;
    bool zoom(int x, int y) override;
    bool pan(int x, int y) override;

    View3D* target = nullptr;
};

// Runs the display's frame preparation on the worker under the model lock.
class PrepareFrameJob final : public Job {
public:
    void run() override;
    View3D* view = nullptr;
};

class GLWidget : public QOpenGLWidget {
    Q_OBJECT

public:
    enum Picture {
        PictureMouse,
        PictureMouseNone,
        PictureMouseLeft,
        PictureMouseRight,
        PictureMouseBoth,
        PictureMouseMid,
        PictureMouseWheel,
        PictureKeyCtrl,
        PictureKeyShift,
        PictureKeyOpt,
        PictureKeyCmd,
        PictureCount
    };

    GLWidget(QWidget* parent, const ViewActions& viewActions);
    ~GLWidget() override;

    void setView(View3D* v);
    void setDocumentAccess(DocumentAccess* a) { access = a; }
    GLWidgetMouseMapping* mouseMapping() { return mapping; }
    void setIsolationMode(bool on);
    void setShowHelpBox(bool on) {
        showHelpBox = on;
        update();
    }
    void setFastFrameThreshold(float seconds) { fastFrameThreshold = seconds; }
    void beginBusy();
    void endBusy();

    View3D* view = nullptr;
    QPoint lastPoint;
    QPoint pressPoint;
    int dragDistance = 0;
    GLWidgetMouseMapping* mapping = nullptr;
    QRect helpBoxRect;
    QRect lockIconRect;
    QRect backIconRect;
    int iconSize = 0;
    int keyIconWidth = 0;
    QPixmap pictures[PictureCount];
    QIcon lockIcon;
    QPixmap backIcon;
    float fastFrameThreshold = 0.05f;
    float fullFrameTimes[2] = {};
    int fullFrameCount = 0;
    float fastFrameTimes[2] = {};
    int fastFrameCount = 0;
    int busyCount = 0;
    bool tooltipShown = false;
    bool tooltipPending = false;
    bool showHelpBox = true;
    bool isolationMode = false;
    ViewActions actions;
    DocumentAccess* access = nullptr;
    // Frames drawn so far (the frame counter the tests and the benchmark read).
    int framesDrawn = 0;
    // The text of the last tooltip drawn.
    QString tooltipText;
    // Seconds of the last drawn frame (set-up, sync and passes).
    float lastFrameTime = 0;

signals:
    void showOptions(OptionsPages::EPage page);
    void slowRendering(float seconds);

protected:
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent*) override {}
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    bool showContextMenu(const QPoint& p, const QPoint& global);
    bool overlayHit(const QPoint& p) const;
    void drawOverlay(class QPainter& painter);
    void drawTooltip(class QPainter& painter);
    void drawHelpPanel(class QPainter& painter, const QRect& textRect, int margin, int rowStep);
    // Prepares the display data on the worker; false when the frame must
    // wait for a preparation still running (it is then awaited outside paint).
    bool prepareFrame();
    void drawFrame();
    QPoint devicePoint(const QPoint& p) const;
    bool lockIconShown() const;

    PrepareFrameJob prepareJob;
};
