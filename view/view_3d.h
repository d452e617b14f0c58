// The camera of the 3D view: a perspective camera that orbits the centre of
// the scene's box, with drag rotation, pan and zoom, the wheel zoom and the
// bounding-box outline. The matrices are composed on the CPU and loaded
// whole, so the camera's arithmetic needs no GL context.
#pragma once

#include "view/gl_viewer.h"

class SceneDisplay;

// The camera's orientation, offered to the scene display.
class CameraProvider {
public:
    virtual ~CameraProvider() = default;
    // From the centre toward the viewer, in model coordinates.
    virtual void viewDirection(double out[3]) const = 0;
    // The 3 x 3 rotation, column by column.
    virtual void rotation(double out[9]) const = 0;
};

class View3D : public GLViewer, public CameraProvider {
public:
    View3D();
    ~View3D() override;

    void clearSelectionRectangle() override {}
    bool rotate(int x, int y) override;
    bool pan(int x, int y) override;
    bool dragZoom(int x, int y) override;
    bool updateSelectionRectangle(int x, int y) override {
        return x != pressPoint[0] || y != pressPoint[1];
    }
    bool wheelZoom(int delta) override;
    void fitToScene(bool reset) override;
    SceneDisplay* sceneDisplay() const override { return display; }
    SceneDisplay* tooltipDisplay() const override { return display; }
    void pickPoint(int x, int y) override;
    void pickNearPoint(int x, int y) override;
    void applyProjection() override;
    void applyModelView() override;
    void resetView() override;
    void drawBoundingBox() override;
    void drawSelectionRectangle() override {}
    void publishCamera() override;
    virtual void applyPerspectiveModelView();

    void viewDirection(double out[3]) const override;
    void rotation(double out[9]) const override;

    void setSceneBounds(const double min[3], const double max[3], bool reset);

    // The projection of the current viewport, zoom and size (column-major),
    // and its vertical field of view in degrees.
    void projectionMatrix(double out[16], double* fovyDegrees = nullptr) const;
    // Translation, rotation about the centre, as applyPerspectiveModelView loads it.
    void modelViewMatrix(double out[16]) const;

    float rotationMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float distanceFactor = 2.0f;
    double boundsMin[3] = {-1, -1, -1};
    double boundsMax[3] = {1, 1, 1};
    double centre[3] = {0, 0, 0};
    double panOffset[3] = {0, 0, 0};
    SceneDisplay* display = nullptr;

private:
    // Window point (x, y from the top) at depth to model coordinates; false
    // when the matrices cannot be inverted.
    bool unproject(int x, int y, double depth, double out[3]) const;
};
