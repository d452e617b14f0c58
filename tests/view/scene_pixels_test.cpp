// Pixels of the draw passes in a real compatibility context (an offscreen
// surface and a framebuffer object), with a small frame set-up of its own:
// a lit sphere, the clear colour at the corners, a boundary line's colour.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>

#include <cmath>
#include <memory>

#include "engine/simplification_hierarchy.h"
#include "formats/model_pipeline.h"
#include "model/texture_image.h"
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

namespace {

// Pixels whose colour differs by more than 8 in some channel.
int differingPixels(const QImage& a, const QImage& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = b.pixel(x, y);
            n += distance(a.pixel(x, y), qRed(p), qGreen(p), qBlue(p)) > 8;
        }
    return n;
}

// Per-corner normals and texture coordinates as an OBJ file gives them: one
// raw value per corner, from the corner's vertex.
void addRawAttributes(Mesh* mesh) {
    const std::uint32_t faces = mesh->faceCount();
    ASSERT_TRUE(mesh->createRawNormals(3 * faces));
    ASSERT_TRUE(mesh->createRawUVs(3 * faces));
    for (std::uint32_t f = 0; f < faces; ++f) {
        std::uint32_t v[3], n[3], t[3];
        ASSERT_TRUE(mesh->getFaceVertices(f, &v[0], &v[1], &v[2]));
        for (int k = 0; k < 3; ++k) {
            float p[3];
            mesh->getVertexFloat(v[k], p);
            const float len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            mesh->addRawNormal(p[0] / len, p[1] / len, p[2] / len, &n[k]);
            mesh->addRawUV(0.5f + 0.5f * p[0], 0.5f + 0.5f * p[1], &t[k]);
        }
        mesh->setFaceNormalIndices(f, n[0], n[1], n[2]);
        mesh->setFaceUVIndices(f, t[0], t[1], t[2]);
    }
}

// A material with a 4 x 4 checker of orange and blue.
Material* checkerMaterial() {
    Material* m = makeMaterial(1, 1, 1);
    TextureImage* image = new TextureImage;
    image->width = image->height = image->imageWidth = image->imageHeight = 4;
    image->pixels.reserve(64);
    for (int i = 0; i < 16; ++i) {
        const bool odd = ((i % 4) + (i / 4)) & 1;
        for (std::uint8_t c : {std::uint8_t(odd ? 40 : 0), std::uint8_t(odd ? 60 : 140),
                               std::uint8_t(odd ? 220 : 240), std::uint8_t(255)})  // BGRA
            image->pixels.append(c);
    }
    Material::setTexture(m->diffuseMap, image);
    image->release();
    return m;
}

struct PathPicture {
    const char* name;
    std::uint32_t flags;
    bool doublePrecision;
    bool rawAttributes;
};

// Faces, the wireframe, the points and the overlays as the viewer orders them.
QImage drawPasses(PixelHarness& h, ViewScene& s, RenderState& state, const char* picture) {
    s.display.prepareForVisualization(state);
    h.beginFrame(-1.25f, 1.25f, state);
    state.setEnabled(RenderState::Lighting, state.displayFlags & RenderState::ShowLighting);
    state.setFlatShading(state.displayFlags & RenderState::FlatShading);
    ::glPolygonOffset(0, 30000);
    s.display.drawFaces(state);
    state.setEnabled(RenderState::Lighting, false);
    state.setEnabled(RenderState::Texture2D, false);
    if (state.displayFlags & RenderState::ShowWireframe) {
        ::glPolygonOffset(0, 0);
        ::glColor3f(0.1f, 0.9f, 0.2f);
        ::glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        s.display.drawWireframe(state);
        ::glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    }
    if (state.displayFlags & RenderState::ShowVertices) {
        ::glColor3f(1, 1, 0);
        ::glPointSize(3);
        s.display.drawVertices(state);
        ::glPointSize(1);
    }
    ::glPolygonOffset(0, 0);
    s.display.drawOverlays(state);
    state.disableClientArrays();
    state.setFlatShading(false);
    EXPECT_EQ(::glGetError(), GLenum(GL_NO_ERROR)) << picture;
    return h.image(picture);
}

}  // namespace

// The buffer objects must draw what the mesh's own arrays and immediate mode draw.
TEST(ScenePixels, BuffersDrawTheSamePixelsAsTheMeshArrays) {
    const PathPicture cases[] = {
        {"smooth", 0x5e2, false, false},
        {"smooth_double", 0x5e2, true, false},
        {"flat", 0x5e2 | 0x800, false, false},
        {"flat_double", 0x5e2 | 0x800, true, false},
        {"textured_raw", 0x5e2 | 0x10, false, true},
        {"flat_raw_normals", 0x5e2 | 0x800 | 0x10, true, true},
        {"wireframe_vertices", 0x5e2 | 0x8 | 0x4, false, false},
    };
    PixelHarness h;
    ASSERT_TRUE(h.start());
    for (const PathPicture& c : cases) {
        ViewScene s(c.doublePrecision);
        Mesh* mesh = buildMesh(decimora_test::makeSphere(12, 24), c.doublePrecision);
        if (c.rawAttributes)
            addRawAttributes(mesh);
        s.add(mesh, c.rawAttributes ? checkerMaterial() : makeMaterial(1.0f, 0.5f, 0.25f));
        s.finish();
        RenderState memory, buffers;
        memory.useVertexBuffers = 0;
        memory.displayFlags = buffers.displayFlags = c.flags;
        const QImage expected = drawPasses(h, s, memory, (std::string("paths_memory_") + c.name).c_str());
        drawPasses(h, s, buffers, "paths_buffers_first");
        const std::uint64_t uploads = buffers.buffers.uploads();
        EXPECT_GE(uploads, 1u) << c.name;
        // The second frame is drawn from what the first uploaded.
        const QImage drawn = drawPasses(h, s, buffers, (std::string("paths_buffers_") + c.name).c_str());
        EXPECT_EQ(buffers.buffers.uploads(), uploads) << c.name;
        EXPECT_LE(differingPixels(expected, drawn), kSize * kSize / 500) << c.name;
        // The sphere is there at all: its centre is not the clear colour.
        EXPECT_GT(distance(drawn.pixel(kSize / 2, kSize / 2), 26, 51, 77), 20) << c.name;
        buffers.deleteTextures();
        memory.deleteTextures();
    }
}

// After a level-of-detail step, or vertices moved in place, the frame shows
// the new mesh and not what an earlier frame uploaded.
TEST(ScenePixels, FrameAfterAMeshChangeShowsTheNewMeshNotTheOldBuffers) {
    PixelHarness h;
    ASSERT_TRUE(h.start());
    ViewScene s;
    Mesh* mesh = buildMesh<float>(decimora_test::makeSphere(12, 24));
    s.add(mesh, makeMaterial(1.0f, 0.5f, 0.25f));
    s.finish();
    s.display.showAllBoundaries = 0;
    RenderState state;
    state.displayFlags |= RenderState::ShowWireframe;
    const QImage full = drawPasses(h, s, state, "stale_before_step");
    ASSERT_EQ(buildModelHierarchy(*s.engine, nullptr), BuildOutcome::Built);
    s.engine->simplificationHierarchy().goToFaceCount(mesh->faceCount() / 8);
    ASSERT_LT(mesh->faceCount(), 100u);
    s.display.hierarchyMode = 1;
    for (std::uint32_t flags : {0x5e2u | 0x8, 0x5e2u | 0x800}) {
        state.displayFlags = flags;
        RenderState memory;
        memory.useVertexBuffers = 0;
        memory.displayFlags = flags;
        const QImage drawn = drawPasses(h, s, state, "stale_after_step");
        const QImage expected = drawPasses(h, s, memory, "stale_after_step_memory");
        EXPECT_LE(differingPixels(expected, drawn), kSize * kSize / 500) << flags;
        EXPECT_GT(differingPixels(full, drawn), kSize * kSize / 100) << flags;  // the step shows
        memory.deleteTextures();
    }

    // Vertices squeezed in place (same arrays, same counts): the viewer
    // tells the buffers when the display changed.
    state.displayFlags = 0x5e2 | 0x8;
    drawPasses(h, s, state, "stale_before_squeeze");
    auto& g = static_cast<MeshOf<float>*>(mesh)->geometry;
    for (std::uint32_t v = 0; v < g.vertexCount; ++v)
        g.positions[v].x *= 0.5f;
    mesh->removeVertexNormals();
    mesh->computeNormals();
    state.buffers.invalidate();
    RenderState memory;
    memory.useVertexBuffers = 0;
    memory.displayFlags = state.displayFlags;
    const QImage drawn = drawPasses(h, s, state, "stale_after_squeeze");
    const QImage expected = drawPasses(h, s, memory, "stale_after_squeeze_memory");
    EXPECT_LE(differingPixels(expected, drawn), kSize * kSize / 500);
    EXPECT_LE(distance(drawn.pixel(kSize / 2 + 60, kSize / 2), 26, 51, 77), 1);  // outside the squeezed sphere
    memory.deleteTextures();
    state.deleteTextures();
}
