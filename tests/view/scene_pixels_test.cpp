// Pixels of the draw passes in a real compatibility context (an offscreen
// surface and a framebuffer object), with a small frame set-up of its own:
// a lit sphere, the clear colour at the corners, a boundary line's colour.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>

#include <memory>

#include "view/gl_functions.h"
#include "view/render_state.h"
#include "view_scene.h"

using view_test::buildMesh;
using view_test::makeMaterial;
using view_test::ViewScene;

namespace {

constexpr int kSize = 200;

class PixelHarness {
public:
    bool start() {
        surface.setFormat(QSurfaceFormat::defaultFormat());
        surface.create();
        context.setFormat(QSurfaceFormat::defaultFormat());
        if (!context.create() || !context.makeCurrent(&surface))
            return false;
        initGLFunctions();
        QOpenGLFramebufferObjectFormat format;
        format.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
        fbo = std::make_unique<QOpenGLFramebufferObject>(kSize, kSize, format);
        return fbo->isValid() && fbo->bind();
    }

    // Orthographic frame of the square [lo, hi]^2, one light from the viewer's
    // upper left, the clear colour (0.1, 0.2, 0.3).
    void beginFrame(float lo, float hi, RenderState& state) {
        state.glState |= RenderState::DepthTest | RenderState::DepthWrites;
        state.applyCachedState();
        state.disableClientArrays();
        ::glViewport(0, 0, kSize, kSize);
        ::glClearColor(0.1f, 0.2f, 0.3f, 1.0f);
        ::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        ::glMatrixMode(GL_PROJECTION);
        ::glLoadIdentity();
        ::glOrtho(lo, hi, lo, hi, -10, 10);
        ::glMatrixMode(GL_MODELVIEW);
        ::glLoadIdentity();
        const GLfloat ambient[] = {0.2f, 0.2f, 0.2f, 1}, diffuse[] = {0.8f, 0.8f, 0.8f, 1};
        const GLfloat position[] = {-0.2f, 0.2f, 1.0f, 0.0f};
        ::glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
        ::glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
        ::glLightfv(GL_LIGHT0, GL_POSITION, position);
        ::glEnable(GL_LIGHT0);
        ::glEnable(GL_POLYGON_OFFSET_FILL);
        ::glEnable(GL_POLYGON_OFFSET_LINE);
        ::glDepthFunc(GL_LEQUAL);
    }

    QImage image(const char* name) {
        ::glFinish();
        QImage shot = fbo->toImage();
        QDir().mkpath(QStringLiteral(DECIMORA_BUILD_DIR "/view_pictures"));
        shot.save(QStringLiteral(DECIMORA_BUILD_DIR "/view_pictures/") + name + ".png");
        return shot;
    }

    QOffscreenSurface surface;
    QOpenGLContext context;
    std::unique_ptr<QOpenGLFramebufferObject> fbo;
};

int distance(QRgb a, int r, int g, int b) {
    return std::max({std::abs(qRed(a) - r), std::abs(qGreen(a) - g), std::abs(qBlue(a) - b)});
}

int brightness(QRgb c) {
    return qRed(c) + qGreen(c) + qBlue(c);
}

}  // namespace

TEST(ScenePixels, LitSphereIsBrightestAtItsCentreOnTheClearColour) {
    for (bool doublePrecision : {false, true}) {
        PixelHarness h;
        ASSERT_TRUE(h.start());
        ViewScene s(doublePrecision);
        s.add(buildMesh(decimora_test::makeSphere(24, 48), doublePrecision), makeMaterial(1.0f, 0.5f, 0.25f));
        s.finish();
        RenderState state;
        s.display.prepareForVisualization(state);
        h.beginFrame(-1.25f, 1.25f, state);
        state.setEnabled(RenderState::Lighting, true);
        s.display.drawFaces(state);
        state.disableClientArrays();
        EXPECT_EQ(::glGetError(), GLenum(GL_NO_ERROR));
        const QImage shot = h.image(doublePrecision ? "sphere_double" : "sphere_single");

        const QRgb centre = shot.pixel(kSize / 2, kSize / 2);
        // Diffuse 0.8 x N.L (0.96) x colour plus two ambient terms of 0.04.
        EXPECT_LE(distance(centre, 217, 118, 69), 12) << std::hex << centre;
        const QRgb rim = shot.pixel(kSize / 2 + 76, kSize / 2);  // near the right edge of the disc
        EXPECT_GT(brightness(centre), brightness(rim) + 60);
        for (auto [x, y] : {std::pair{0, 0}, {kSize - 1, 0}, {0, kSize - 1}, {kSize - 1, kSize - 1}})
            EXPECT_LE(distance(shot.pixel(x, y), 26, 51, 77), 1);
    }
}

TEST(ScenePixels, HoleEdgeShowsTheSurfaceBoundaryColour) {
    PixelHarness h;
    ASSERT_TRUE(h.start());
    ViewScene s;
    s.add(buildMesh<float>(decimora_test::makeGridWithHole()));
    s.finish();
    RenderState state;
    s.display.prepareForVisualization(state);
    h.beginFrame(-0.5f, 3.5f, state);  // 50 pixels per unit
    state.setEnabled(RenderState::Lighting, true);
    ::glPolygonOffset(0, 30000);
    s.display.drawFaces(state);
    ::glPolygonOffset(0, 0);
    state.setEnabled(RenderState::Lighting, false);
    s.display.drawOverlays(state);
    state.disableClientArrays();
    EXPECT_EQ(::glGetError(), GLenum(GL_NO_ERROR));
    const QImage shot = h.image("grid_with_hole_boundaries");
    // The hole's lower edge y = 1 lies on image row 200 - 75; its middle at x = 1.5.
    const QRgb edge = shot.pixel(100, kSize - 75);
    EXPECT_LE(distance(edge, 230, 153, 0), 8) << std::hex << edge;
    // Inside the hole the clear colour, on the faces a lit grey.
    EXPECT_LE(distance(shot.pixel(100, 100), 26, 51, 77), 1);
    EXPECT_GT(brightness(shot.pixel(40, 40)), 300);
}
