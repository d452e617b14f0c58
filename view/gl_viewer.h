// The OpenGL viewer: the state every camera shares (dirty flags, viewport,
// scene size, zoom, press point), the render state, the colours and widths
// of the draw passes, one subscription per change notification of the scene
// display, and the order of a frame.
#pragma once

#include <cstdint>
#include <mutex>

#include "view/observable_value.h"
#include "view/render_state.h"

class SceneDisplay;

class GLViewer {
public:
    GLViewer();
    // Not virtual: the camera's destructor calls it.
    ~GLViewer();
    GLViewer(const GLViewer&) = delete;
    GLViewer& operator=(const GLViewer&) = delete;

    virtual void clearSelectionRectangle() {}
    virtual void mousePressed(int x, int y) { pressPoint[0] = x, pressPoint[1] = y; }
    virtual bool rotate(int, int) { return false; }
    virtual bool pan(int, int) { return false; }
    virtual bool dragZoom(int, int) { return false; }
    virtual void mouseReleased(int x, int y) { pressPoint[0] = x, pressPoint[1] = y; }
    virtual bool updateSelectionRectangle(int, int) { return false; }
    virtual bool wheelZoom(int) { return false; }
    virtual bool pick(int, int) { return false; }
    virtual bool pickAtNearPlane(int x, int y) {
        pickNearPoint(x, y);
        return true;
    }
    virtual bool setHoverPoint(int x, int y) {
        pressPoint[0] = x, pressPoint[1] = y;
        return false;
    }
    virtual bool pickSelectionPoint(int, int) { return false; }
    virtual void fitToScene(bool reset) = 0;
    virtual void initializeGL();
    virtual void setupLights();
    virtual void readDepthBits();
    // The model lock to hold around every use that touches the scene; null
    // without a display or a scene.
    virtual std::recursive_mutex* documentLock() const;
    virtual SceneDisplay* sceneDisplay() const = 0;
    virtual SceneDisplay* tooltipDisplay() const = 0;
    virtual void pickPoint(int x, int y) = 0;
    virtual void pickNearPoint(int x, int y) = 0;
    virtual void applyProjection() {}
    virtual void applyModelView() {}
    virtual void resetView() {}
    virtual void drawBoundingBox() {}
    virtual void drawSelectionRectangle() {}
    virtual void publishCamera() {}

    void invalidateTextures() { renderState.texturesInvalid = 1; }
    void setViewportSize(int w, int h);
    void syncWithScene();
    void renderFrame();

    Subscription subscription[6];
    bool showBoundingBox = false;
    float wireframeOffsetFactor = 0.7f;
    float selectionOffsetFactor = 0.65f;
    float pointSize = 3.0f;
    float lineWidth = 1.0f;
    float selectionLineWidth = 1.0f;
    float backgroundRgb[3] = {1, 1, 1};
    float edgeRgb[3] = {0, 0, 0};
    float vertexRgb[3] = {0.45f, 0.3f, 0.25f};
    float selectionRgb[3] = {0.55f, 0.85f, 0.0f};
    bool projectionDirty = true;
    bool modelViewDirty = true;
    bool resetPending = true;
    std::int32_t viewportWidth = 0;
    std::int32_t viewportHeight = 0;
    double size = 2.0;
    double zoom = 1.0;
    std::int32_t pressPoint[2] = {0, 0};
    RenderState renderState;

private:
    // Attaches subscription k to the display's observable k when it is not;
    // the subscription's dirty byte.
    bool check(SceneDisplay& display, int k);
    void drawFacePass(SceneDisplay& display);
    // GL_FRONT_AND_BACK with back faces shown, else GL_FRONT.
    std::uint32_t polygonFace() const;
    void setFaceColor(std::uint32_t face, const float rgba[4]);
};
