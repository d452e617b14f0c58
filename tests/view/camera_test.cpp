// The orbit camera and the viewer's frame, without a context: matrices are
// composed on the CPU and the GL calls go to the recording table.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>

#include "view/gl_functions.h"
#include "view/view_3d.h"
#include "view_scene.h"

using view_test::buildMesh;
using view_test::ViewScene;

namespace {

struct Camera : ::testing::Test {
    void SetUp() override {
        recorder.install();
        view.setViewportSize(400, 300);
    }
    GLRecorder recorder;
    View3D view;
};

double fovy(const View3D& v) {
    double m[16], f = 0;
    v.projectionMatrix(m, &f);
    return f;
}

}  // namespace

TEST_F(Camera, FieldOfViewFitsTheNarrowerSide) {
    EXPECT_NEAR(fovy(view), 26.565, 1e-3);
    view.setViewportSize(200, 400);
    EXPECT_NEAR(fovy(view), 45.0, 1e-9);
    view.setViewportSize(0, 0);  // a zero-sized view counts as one pixel
    EXPECT_NEAR(fovy(view), 26.565, 1e-3);
    double m[16];
    view.projectionMatrix(m);
    for (double x : m)
        EXPECT_TRUE(std::isfinite(x));
}

TEST_F(Camera, HorizontalDragTurnsAboutTheVerticalAxis) {
    view.mousePressed(100, 100);
    EXPECT_FALSE(view.rotate(100, 100));
    EXPECT_FALSE(view.pan(100, 100));
    EXPECT_FALSE(view.dragZoom(100, 100));
    ASSERT_TRUE(view.rotate(200, 100));  // 100 px over 300 px: 60 degrees
    const float* r = view.rotationMatrix;
    EXPECT_NEAR(r[0], 0.5, 1e-6);
    EXPECT_NEAR(r[8], std::sqrt(3.0) / 2, 1e-6);
    EXPECT_NEAR(r[5], 1.0, 1e-6);
    EXPECT_NEAR(r[2], -std::sqrt(3.0) / 2, 1e-6);
    EXPECT_EQ(view.pressPoint[0], 200);
    // A vertical drag turns about the horizontal axis on top of it.
    view.rotate(200, 190);
    double d[3];
    view.viewDirection(d);
    EXPECT_NEAR(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 1.0, 1e-6);
    EXPECT_NEAR(view.rotationMatrix[4], 0.0, 1e-6);  // x axis stays in the horizontal plane
}

TEST_F(Camera, ZoomByDragAndWheelWithItsFloor) {
    view.mousePressed(0, 0);
    ASSERT_TRUE(view.dragZoom(20, 150));  // vertical wins: 150 of 300 px doubles
    EXPECT_DOUBLE_EQ(view.zoom, 2.0);
    view.dragZoom(30, 160);  // |dx| = |dy|: the vertical motion
    EXPECT_NEAR(view.zoom, 2.0 + 10 * (4.0 / 300), 1e-12);
    view.zoom = 1.0;
    for (int i = 0; i < 68; ++i)
        view.wheelZoom(120);
    EXPECT_GT(view.zoom, 0.03);
    view.wheelZoom(120);
    EXPECT_DOUBLE_EQ(view.zoom, 0.03);
    view.wheelZoom(120);
    EXPECT_DOUBLE_EQ(view.zoom, 0.03);
    view.wheelZoom(-120);
    EXPECT_NEAR(view.zoom, 0.03 * 1.05, 1e-12);
}

TEST_F(Camera, PanMovesInModelUnitsPerPixel) {
    const double s = view.size / (300 * view.zoom);
    view.mousePressed(50, 50);
    ASSERT_TRUE(view.pan(60, 45));
    EXPECT_NEAR(view.panOffset[0], 10 * s, 1e-12);
    EXPECT_NEAR(view.panOffset[1], 5 * s, 1e-12);
    EXPECT_EQ(view.panOffset[2], 0.0);
}

TEST_F(Camera, FittingTakesTheSceneBoxAndAnEmptySceneKeepsThePreviousOne) {
    ViewScene s;
    view.display = &s.display;
    view.fitToScene(true);  // nothing loaded: the previous box stays
    EXPECT_EQ(view.boundsMax[0], 1.0);
    EXPECT_DOUBLE_EQ(view.size, std::sqrt(12.0));
    s.add(buildMesh<float>(decimora_test::makeGrid(4, 2)));
    s.finish();
    view.resetPending = false;
    view.fitToScene(false);
    EXPECT_FALSE(view.resetPending);
    EXPECT_DOUBLE_EQ(view.centre[0], 2.0);
    EXPECT_DOUBLE_EQ(view.centre[1], 1.0);
    EXPECT_DOUBLE_EQ(view.size, std::sqrt(20.0));
    view.fitToScene(true);
    EXPECT_TRUE(view.resetPending);
}

TEST_F(Camera, DepthBitsChooseThePolygonOffsetUnit) {
    for (auto [bits, unit] : {std::pair{8, 30.0f}, {16, 300.0f}, {24, 30000.0f}, {32, 30000.0f}, {0, 1000.0f}}) {
        recorder.integers = {{GL_DEPTH_BITS, bits}};
        view.readDepthBits();
        EXPECT_EQ(view.renderState.offsetUnit, unit) << bits;
    }
}

TEST_F(Camera, FirstSyncFitsWithResetAndDisplayChangesDoNot) {
    ViewScene s;
    view.display = &s.display;
    view.syncWithScene();  // no model yet: still a fit with reset of the kept box
    EXPECT_TRUE(view.resetPending);
    view.resetPending = false;
    s.add(buildMesh<float>(decimora_test::makeGrid(4, 2)));
    s.finish();
    s.display.displayRevision().set(-1);
    view.syncWithScene();
    EXPECT_FALSE(view.resetPending);
    EXPECT_EQ(view.centre[0], 0.0);  // not refitted
    s.display.sceneRevision().set(-1);
    view.syncWithScene();
    EXPECT_TRUE(view.resetPending);
    EXPECT_DOUBLE_EQ(view.centre[0], 2.0);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(view.subscription[k].dirty, 0) << k;
}

TEST_F(Camera, FrameModesRunTheirPasses) {
    ViewScene s;
    view.display = &s.display;
    s.add(buildMesh<float>(decimora_test::makeCube()));
    s.finish();
    RenderState& rs = view.renderState;
    rs.displayFlags |= RenderState::ShowWireframe | RenderState::ShowVertices;
    view.showBoundingBox = true;
    auto passes = [&] {
        std::vector<double> modes;
        for (const GLCall& c : recorder.named("DrawElements"))
            modes.push_back(c.args[0]);
        for (const GLCall& c : recorder.named("DrawArrays"))
            modes.push_back(c.args[0]);
        return modes;
    };
    recorder.clear();
    view.renderFrame();
    EXPECT_EQ(passes(), (std::vector<double>{GL_TRIANGLES, GL_TRIANGLES, GL_POINTS}));
    rs.displayFlags |= RenderState::FlatShading;
    rs.frameMode = 1;
    recorder.clear();
    view.renderFrame();
    EXPECT_EQ(passes(), (std::vector<double>{GL_TRIANGLES}));
    EXPECT_EQ(recorder.count("Begin"), 1u);  // the bounding box
    // The face pass is smooth whatever the switches say; flat again after it.
    const auto shading = recorder.named("ShadeModel");
    ASSERT_GE(shading.size(), 2u);
    EXPECT_EQ(shading[shading.size() - 2].args[0], GL_SMOOTH);
    EXPECT_EQ(shading.back().args[0], GL_FLAT);
    rs.frameMode = 2;
    recorder.clear();
    view.renderFrame();
    EXPECT_EQ(passes(), (std::vector<double>{GL_POINTS}));
    EXPECT_TRUE(rs.isOn(RenderState::Lighting) || recorder.count("Materialfv") > 0);
    EXPECT_EQ(recorder.count("Begin"), 1u);
    // Without a scene a frame draws and clears nothing.
    s.display.scene = nullptr;
    recorder.clear();
    view.renderFrame();
    EXPECT_TRUE(recorder.calls.empty());
}
