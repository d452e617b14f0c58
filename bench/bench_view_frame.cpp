// Frame times of the 3D view on a large sphere, drawn through the viewer's
// whole frame (GLViewer::renderFrame) into a 1280 x 1024 framebuffer object
// of an offscreen compatibility context, with glFinish after every frame.
// Beside the view's paths it times the floor: one draw of the same triangles
// from a vertex buffer with the same lighting and polygon mode.
//   xvfb-run -a bench_view_frame [rings segments frames]
// Prints one line per path: name, precision, milliseconds per frame.
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QSurfaceFormat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/mesh_engine.h"
#include "model/material.h"
#include "model/mesh.h"
#include "model/scene.h"
#include "model/scene_node.h"
#include "view/gl_functions.h"
#include "view/scene_display.h"
#include "view/view_3d.h"

namespace {

constexpr int kWidth = 1280, kHeight = 1024;

// A closed UV sphere of radius 1: rings x segments quads, triangles at the poles.
template <class Real>
Mesh* sphere(std::uint32_t rings, std::uint32_t segments) {
    Mesh* mesh = Mesh::create(sizeof(Real) == 8 ? DoublePrecisionMesh : SinglePrecisionMesh);
    MeshGeometry<Real>& g = static_cast<MeshOf<Real>*>(mesh)->geometry;
    const std::uint32_t vertices = 2 + (rings - 1) * segments;
    g.reserveVertices(vertices);
    g.reserveFaces(2 * segments * (rings - 1));
    auto add = [&](double x, double y, double z) {
        const std::uint32_t v = g.addVertex();
        g.positions[v] = {Real(x), Real(y), Real(z)};
    };
    add(0, 0, 1);
    for (std::uint32_t r = 1; r < rings; ++r) {
        const double t = M_PI * r / rings;
        for (std::uint32_t s = 0; s < segments; ++s) {
            const double p = 2 * M_PI * s / segments;
            add(std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t));
        }
    }
    add(0, 0, -1);
    auto at = [&](std::uint32_t r, std::uint32_t s) { return 1 + (r - 1) * segments + s % segments; };
    for (std::uint32_t s = 0; s < segments; ++s)
        g.addFace(0, at(1, s), at(1, s + 1));
    for (std::uint32_t r = 1; r + 1 < rings; ++r)
        for (std::uint32_t s = 0; s < segments; ++s) {
            g.addFace(at(r, s), at(r + 1, s), at(r + 1, s + 1));
            g.addFace(at(r, s), at(r + 1, s + 1), at(r, s + 1));
        }
    for (std::uint32_t s = 0; s < segments; ++s)
        g.addFace(vertices - 1, at(rings - 1, s + 1), at(rings - 1, s));
    mesh->recomputeBounds();
    return mesh;
}

double millisecondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct Path {
    const char* name;
    std::uint32_t flags;
    std::int32_t frameMode;
};

void run(bool doublePrecision, std::uint32_t rings, std::uint32_t segments, int frames,
         QOpenGLFunctions& f) {
    Scene scene;
    std::unique_ptr<MeshEngine> engine(createMeshEngine(1, 1, doublePrecision ? 1 : 0));
    SceneDisplay display;
    std::recursive_mutex lock;
    display.scene = &scene;
    display.engine = engine.get();
    display.modelLock = &lock;
    Mesh* mesh = doublePrecision ? sphere<double>(rings, segments) : sphere<float>(rings, segments);
    GroupNode* model = new GroupNode;
    scene.addModel(model);
    MeshNode* node = new MeshNode(mesh);
    SceneNode::addChild(model, node);
    SceneNode::markEnabled(node);
    mesh->release();
    scene.root->updateWorldMatrix();
    scene.models->updateBounds();
    engine->setMeshes(scene);

    View3D view;
    view.display = &display;
    view.setViewportSize(kWidth, kHeight);
    const char* precision = doublePrecision ? "double" : "single";
    std::printf("triangles=%u vertices=%u precision=%s\n", mesh->faceCount(), mesh->vertexCount(), precision);

    auto frame = [&](bool prepare) {
        if (prepare)
            display.prepareForVisualization(view.renderState);
        view.initializeGL();
        view.syncWithScene();
        const std::int32_t mode = view.renderState.frameMode;
        view.renderFrame();
        view.renderState.disableClientArrays();
        view.renderState.frameMode = mode;
        gl().Finish();
    };
    {
        const auto t0 = std::chrono::steady_clock::now();
        frame(true);
        std::printf("%-28s %s %9.2f ms\n", "first frame with preparation", precision, millisecondsSince(t0));
    }
    const Path paths[] = {
        {"smooth", 0x5e2, 0},
        {"flat", 0x5e2 | 0x800, 0},
        {"solid + wireframe", 0x5e2 | 0x8, 0},
        {"vertices", 0x5e4 & ~0x2u, 0},
        {"boundaries (all on)", 0x5e2, 0},
        {"frame mode 1", 0x5e2 | 0x8, 1},
        {"frame mode 2", 0x5e2, 2},
    };
    for (const Path& p : paths) {
        view.renderState.displayFlags = p.flags;
        view.renderState.frameMode = p.frameMode;
        display.showAllBoundaries = p.name[0] == 'b';
        frame(true);  // preparation for this mode, not timed
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i)
            frame(false);
        std::printf("%-28s %s %9.2f ms\n", p.name, precision, millisecondsSince(t0) / frames);
    }
    display.showAllBoundaries = 1;
    view.renderState.frameMode = 0;
    view.renderState.displayFlags = 0x5e2;

    // The floor: the same triangles from vertex and index buffers uploaded once.
    std::vector<float> data;
    MeshInterface& m = *mesh;
    const std::uint32_t n = m.vertexCount();
    data.reserve(6 * std::size_t(n));
    for (std::uint32_t v = 0; v < n; ++v) {
        float p[3], q[3] = {0, 0, 1};
        m.getVertexFloat(v, p);
        m.getVertexNormal(v, q);
        data.insert(data.end(), {p[0], p[1], p[2], q[0], q[1], q[2]});
    }
    GLuint buffers[2];
    f.glGenBuffers(2, buffers);
    f.glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    f.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.size() * sizeof(float)), data.data(), GL_STATIC_DRAW);
    f.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    f.glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(m.cornerCount() * sizeof(std::uint32_t)), m.triangles(),
                   GL_STATIC_DRAW);
    auto floorFrame = [&] {
        view.initializeGL();  // the same lights, clear and viewport
        view.applyProjection();
        view.applyModelView();
        ::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        ::glEnable(GL_LIGHTING);
        ::glEnable(GL_DEPTH_TEST);
        ::glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        f.glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        f.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        ::glEnableClientState(GL_VERTEX_ARRAY);
        ::glEnableClientState(GL_NORMAL_ARRAY);
        ::glVertexPointer(3, GL_FLOAT, 24, nullptr);
        ::glNormalPointer(GL_FLOAT, 24, reinterpret_cast<const void*>(12));
        ::glDrawElements(GL_TRIANGLES, GLsizei(m.cornerCount()), GL_UNSIGNED_INT, nullptr);
        ::glDisableClientState(GL_VERTEX_ARRAY);
        ::glDisableClientState(GL_NORMAL_ARRAY);
        f.glBindBuffer(GL_ARRAY_BUFFER, 0);
        f.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        ::glFinish();
    };
    floorFrame();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i)
        floorFrame();
    std::printf("%-28s %s %9.2f ms\n", "floor (vertex buffer)", precision, millisecondsSince(t0) / frames);
    f.glDeleteBuffers(2, buffers);
    engine->removeAllMeshes();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_XCB_GL_INTEGRATION", "xcb_glx");
    QSurfaceFormat format;
    format.setVersion(2, 1);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    QSurfaceFormat::setDefaultFormat(format);
    QGuiApplication app(argc, argv);
    const std::uint32_t rings = argc > 2 ? std::strtoul(argv[1], nullptr, 10) : 501;
    const std::uint32_t segments = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1000;
    const int frames = argc > 3 ? std::atoi(argv[3]) : 5;
    if (rings < 2 || segments < 3 || frames < 1) {
        std::fprintf(stderr, "usage: %s [rings >= 2, segments >= 3, frames >= 1]\n", argv[0]);
        return 2;
    }
    QOffscreenSurface surface;
    surface.setFormat(format);
    surface.create();
    QOpenGLContext context;
    context.setFormat(format);
    if (!context.create() || !context.makeCurrent(&surface)) {
        std::fprintf(stderr, "no OpenGL context\n");
        return 1;
    }
    QOpenGLFramebufferObjectFormat fboFormat;
    fboFormat.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
    QOpenGLFramebufferObject fbo(kWidth, kHeight, fboFormat);
    if (!fbo.isValid() || !fbo.bind()) {
        std::fprintf(stderr, "no framebuffer object\n");
        return 1;
    }
    QOpenGLFunctions functions(&context);
    initGLFunctions();
    std::printf("renderer=%s\n", reinterpret_cast<const char*>(::glGetString(GL_RENDERER)));
    run(false, rings, segments, frames, functions);
    run(true, rings, segments, frames, functions);
    return 0;
}
