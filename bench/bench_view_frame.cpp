// Frame times of the 3D view on a large sphere, drawn through the viewer's
// whole frame (GLViewer::renderFrame) into a 1280 x 1024 framebuffer object
// of an offscreen compatibility context, with glFinish after every frame.
// Beside the view's paths it times the floor: one draw of the same triangles
// from a vertex buffer with the same lighting and polygon mode. The textured
// path and the boundaries after a level-of-detail step draw the same sphere
// read from an OBJ file with a texture seam.
//   xvfb-run -a bench_view_frame [rings segments frames [arrays]]
// Prints one line per path: name, precision, median milliseconds per frame.
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/bench_figures.h"
#include "engine/mesh_engine.h"
#include "engine/simplification_hierarchy.h"
#include "formats/format_registry.h"
#include "formats/message_log.h"
#include "formats/model_pipeline.h"
#include "model/material.h"
#include "model/mesh.h"
#include "model/scene.h"
#include "model/scene_node.h"
#include "model/texture_image.h"
#include "runtime/string.h"
#include "support/sphere_obj.h"
#include "view/gl_functions.h"
#include "view/scene_display.h"
#include "view/view_3d.h"

namespace {

// The framebuffer object and each Bench viewport share this size, so the view fills the whole
// target.
constexpr int kWidth = 1280, kHeight = 1024;
// "arrays" on the command line: draw from the meshes' memory every pass, as
// without buffer objects.
bool g_memoryArrays = false;

// A closed UV sphere of radius 1: rings x segments quads, triangles at the poles.
template <class Real>
Mesh* sphere(std::uint32_t rings, std::uint32_t segments) {
    // The cast on the next line holds only because the precision passed here follows the size of
    // Real. The caller receives the mesh with a reference that it must give up, which Bench::add
    // does.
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
    // Vertex 0 is the north pole, so circle r starts at 1 + (r - 1) * segments. The modulo closes
    // the seam: with 1000 segments, at(2, 1000) is 1001, the same as at(2, 0).
    auto at = [&](std::uint32_t r, std::uint32_t s) { return 1 + (r - 1) * segments + s % segments; };
    for (std::uint32_t s = 0; s < segments; ++s)
        g.addFace(0, at(1, s), at(1, s + 1));
    for (std::uint32_t r = 1; r + 1 < rings; ++r)
        for (std::uint32_t s = 0; s < segments; ++s) {
            g.addFace(at(r, s), at(r + 1, s), at(r + 1, s + 1));
            g.addFace(at(r, s), at(r + 1, s + 1), at(r, s + 1));
        }
    // The south pole was added last and so has index vertices - 1. The two circle vertices are
    // swapped against the north fan to keep the winding outward.
    for (std::uint32_t s = 0; s < segments; ++s)
        g.addFace(vertices - 1, at(rings - 1, s + 1), at(rings - 1, s));
    // Positions were written straight into the array, so the bounds have to be computed once they
    // are all in place.
    mesh->recomputeBounds();
    return mesh;
}

double millisecondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

using bench_figures::median;

// One way of drawing the model. Bench::set copies it into the view and the display; the name is
// only for the printed line.
struct Path {
    const char* name;
    std::uint32_t flags;
    std::int32_t frameMode;
    bool boundaries;
};

// A model under "Models" of a scene of its own, with the engine, the display
// and the viewer that draw it.
struct Bench {
    explicit Bench(bool doublePrecision) : engine(createMeshEngine(1, 1, doublePrecision ? 1 : 0)) {
        display.scene = &scene;
        display.engine = engine.get();
        display.modelLock = &lock;
        view.display = &display;
        view.setViewportSize(kWidth, kHeight);
        // The switch is read once, here, so main has to set it from the command line before any
        // Bench is made.
        view.renderState.useVertexBuffers = !g_memoryArrays;
    }
    // This body runs before any member is destroyed, so the engine drops its meshes while the
    // scene that holds them still exists.
    ~Bench() { engine->removeAllMeshes(); }

    // Takes over the caller's reference to the mesh and releases it once the node has been made,
    // so the caller must not release it again. World matrices are updated before the bounds, and
    // the engine is given the scene only when both are done.
    void add(Mesh* mesh) {
        GroupNode* model = new GroupNode;
        scene.addModel(model);
        MeshNode* node = new MeshNode(mesh);
        SceneNode::addChild(model, node);
        SceneNode::markEnabled(node);
        mesh->release();
        scene.root->updateWorldMatrix();
        scene.models->updateBounds();
        engine->setMeshes(scene);
    }

    // Returns false both for a path that is not valid UTF-8 and for any import outcome other than
    // Loaded. The imported model goes into this Bench's own scene and engine, in the precision
    // asked for.
    bool load(const char* path, bool doublePrecision) {
        WString wide;
        if (!WString::fromUtf8(path, std::int32_t(std::strlen(path)), wide))
            return false;
        MessageLog log;
        log.initForImport();
        SceneNode* root = nullptr;
        return importModel(log, wide.chars(), 1, doublePrecision ? 1 : 0, scene, *engine, &root) ==
               ImportOutcome::Loaded;
    }

    // One frame as the widget draws it (preparation first when asked), to glFinish.
    double frame(bool prepare) {
        // The clock starts before the optional preparation, so frame(true) counts it and
        // frame(false) measures drawing alone.
        const auto t0 = std::chrono::steady_clock::now();
        if (prepare)
            display.prepareForVisualization(view.renderState);
        view.initializeGL();
        view.syncWithScene();
        // The mode is saved and put back around renderFrame, so whatever drawing leaves there, the
        // next frame starts in the mode that set() chose.
        const std::int32_t mode = view.renderState.frameMode;
        view.renderFrame();
        view.renderState.disableClientArrays();
        view.renderState.frameMode = mode;
        // OpenGL may queue commands and return at once. Without waiting for them to complete, the
        // clock would mostly measure the queueing.
        gl().Finish();
        return millisecondsSince(t0);
    }

    // The median keeps one slow frame from shifting the figure. No preparation is done here, so
    // the caller must have run frame(true) since the last change of path or mesh.
    double frames(int n) {
        std::vector<double> times;
        for (int i = 0; i < n; ++i)
            times.push_back(frame(false));
        return median(times);
    }

    // Changes settings only. A frame(true) has to follow before timing, so that the prepared
    // display data fit the new flags.
    void set(const Path& p) {
        view.renderState.displayFlags = p.flags;
        view.renderState.frameMode = p.frameMode;
        display.showAllBoundaries = p.boundaries;
    }

    // Members are destroyed in reverse order: the view, the lock and the display go before the
    // engine and the scene they point to. Keep the scene first and the view last.
    Scene scene;
    std::unique_ptr<MeshEngine> engine;
    SceneDisplay display;
    std::recursive_mutex lock;
    View3D view;
};

void report(const char* name, const char* precision, double ms) {
    std::printf("%-40s %s %9.2f ms\n", name, precision, ms);
}

// The upload count is a running total for this Bench's view. If it grows between two lines,
// buffers were filled again in between; if it stands still, the frames drew from data already
// uploaded.
void report(Bench& b, const char* name, const char* precision, double ms) {
    std::printf("%-40s %s %9.2f ms  (buffer uploads so far: %llu)\n", name, precision, ms,
                (unsigned long long)b.view.renderState.buffers.uploads());
}

// The floor: the same triangles from vertex and index buffers uploaded once,
// filled and lit on both sides as the view's default (back faces shown, no
// culling), and once more with a line pass on top.
void floorFrames(Bench& b, int frames, QOpenGLFunctions& f, const char* precision) {
    // Vertices are read as floats whatever the mesh's precision, so the floor draws
    // single-precision data in the double run too.
    MeshInterface& m = *b.engine->mesh(0);
    std::vector<float> data;
    const std::uint32_t n = m.vertexCount();
    data.reserve(6 * std::size_t(n));
    for (std::uint32_t v = 0; v < n; ++v) {
        // The normal starts as +z, which stands if getVertexNormal writes nothing.
        float p[3], q[3] = {0, 0, 1};
        m.getVertexFloat(v, p);
        m.getVertexNormal(v, q);
        // Six floats per vertex, position then normal: this is the 24-byte stride and the normal
        // offset of 12 that the array pointers below rely on. At 500,002 vertices the buffer takes
        // 12,000,048 bytes.
        data.insert(data.end(), {p[0], p[1], p[2], q[0], q[1], q[2]});
    }
    GLuint buffers[2];
    f.glGenBuffers(2, buffers);
    f.glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    f.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.size() * sizeof(float)), data.data(), GL_STATIC_DRAW);
    f.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    f.glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(m.cornerCount() * sizeof(std::uint32_t)), m.triangles(),
                   GL_STATIC_DRAW);
    auto floorFrame = [&](bool lines) {
        const auto t0 = std::chrono::steady_clock::now();
        b.view.initializeGL();  // the same lights, clear and viewport
        b.view.applyProjection();
        b.view.applyModelView();
        ::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        ::glEnable(GL_LIGHTING);
        ::glEnable(GL_DEPTH_TEST);
        ::glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        // With these buffers bound, the pointer arguments below are byte offsets into them, so
        // nullptr means the start of the buffer and not a missing array.
        f.glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        f.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        ::glEnableClientState(GL_VERTEX_ARRAY);
        ::glEnableClientState(GL_NORMAL_ARRAY);
        ::glVertexPointer(3, GL_FLOAT, 24, nullptr);
        ::glNormalPointer(GL_FLOAT, 24, reinterpret_cast<const void*>(12));
        ::glDrawElements(GL_TRIANGLES, GLsizei(m.cornerCount()), GL_UNSIGNED_INT, nullptr);
        // The second pass draws the same indices as unlit outlines. Normals are switched off
        // because nothing uses them without lighting, and fill mode is restored afterwards.
        if (lines) {
            ::glDisable(GL_LIGHTING);
            ::glDisableClientState(GL_NORMAL_ARRAY);
            ::glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
            ::glDrawElements(GL_TRIANGLES, GLsizei(m.cornerCount()), GL_UNSIGNED_INT, nullptr);
            ::glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        }
        ::glDisableClientState(GL_VERTEX_ARRAY);
        ::glDisableClientState(GL_NORMAL_ARRAY);
        // A buffer left bound would make later array pointers count as offsets into it, which
        // would break drawing from the meshes' own memory.
        f.glBindBuffer(GL_ARRAY_BUFFER, 0);
        f.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        ::glFinish();
        return millisecondsSince(t0);
    };
    for (bool lines : {false, true}) {
        // One untimed frame for each variant, so that first-use costs such as moving the buffers
        // to the GPU do not enter the median.
        floorFrame(lines);
        std::vector<double> times;
        for (int i = 0; i < frames; ++i)
            times.push_back(floorFrame(lines));
        report(lines ? "floor + line pass (vertex buffer)" : "floor (vertex buffer)", precision, median(times));
    }
    f.glDeleteBuffers(2, buffers);
    b.view.renderState.disableClientArrays();
}

void run(bool doublePrecision, std::uint32_t rings, std::uint32_t segments, int frames, const char* objPath,
         QOpenGLFunctions& f) {
    const char* precision = doublePrecision ? "double" : "single";
    {
        // The inner scope frees this sphere, its engine and its view before the OBJ model is
        // loaded, so the two models are never held together.
        Bench b(doublePrecision);
        b.add(doublePrecision ? sphere<double>(rings, segments) : sphere<float>(rings, segments));
        Mesh* mesh = b.engine->mesh(0);
        std::printf("sphere: triangles=%u vertices=%u precision=%s\n", mesh->faceCount(), mesh->vertexCount(),
                    precision);
        report("first frame with preparation", precision, b.frame(true));
        // The columns are name, display flags, frame mode and the boundary switch. Bits are added
        // to a common base, so "flat" is 0x5e2 | 0x800 = 0xde2 and "solid + wireframe" is 0x5ea.
        const Path paths[] = {
            {"smooth", 0x5e2, 0, false},
            {"flat", 0x5e2 | 0x800, 0, false},
            {"solid + wireframe", 0x5e2 | 0x8, 0, false},
            {"vertices", 0x5e4 & ~0x2u, 0, false},
            {"smooth, all boundaries on (none here)", 0x5e2, 0, true},
            {"frame mode 1", 0x5e2 | 0x8, 1, false},
            {"frame mode 2", 0x5e2, 2, false},
        };
        for (const Path& p : paths) {
            b.set(p);
            b.frame(true);  // preparation for this mode, not timed
            report(b, p.name, precision, b.frames(frames));
        }
        // The last path left frame mode 2 set; going back to the smooth path gives the floor the
        // state it is to be compared with.
        b.set(paths[0]);
        floorFrames(b, frames, f, precision);
    }

    // The same sphere read from OBJ: raw per-corner normals and texture
    // coordinates, a seam along one meridian.
    Bench b(doublePrecision);
    // A failure here ends only this precision's run: main goes on with the next one and still
    // returns 0.
    if (!b.load(objPath, doublePrecision)) {
        std::fprintf(stderr, "cannot read %s\n", objPath);
        return;
    }
    // A 256 x 256 checker texture on the default material that the OBJ's faces use.
    TextureImage* image = new TextureImage;
    image->width = image->height = image->imageWidth = image->imageHeight = 256;
    if (image->pixels.reserve(256 * 256 * 4)) {
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                // Squares of 32 pixels, 8 to a side. Pixel (40, 0) gives 1 + 0, odd, so 230; pixel
                // (40, 40) gives 1 + 1, even, so 60. The four bytes are then 230, 120, 25, 255 or
                // 60, 120, 195, 255.
                const std::uint8_t c = ((x / 32 + y / 32) & 1) ? 230 : 60;
                for (std::uint8_t v : {c, std::uint8_t(120), std::uint8_t(255 - c), std::uint8_t(255)})
                    image->pixels.append(v);
            }
    }
    Material::setTexture(b.scene.defaultMaterial->diffuseMap, image);
    // The local reference is dropped only after the material has been given the image.
    image->release();
    Mesh* mesh = b.engine->mesh(0);
    std::printf("OBJ sphere: triangles=%u vertices=%u precision=%s\n", mesh->faceCount(), mesh->vertexCount(),
                precision);
    const Path textured{"textured (OBJ, raw UVs)", 0x5e2 | 0x10, 0, false};
    b.set(textured);
    report("textured: first frame with preparation", precision, b.frame(true));
    report(b, textured.name, precision, b.frames(frames));

    const Path boundaries{"boundaries after a level-of-detail step", 0x5e2, 0, true};
    b.set(boundaries);
    // Draws the full mesh with boundaries on, untimed, so that the first frame reported after the
    // step does not also carry the cost of switching to this path.
    b.frame(true);
    const auto t0 = std::chrono::steady_clock::now();
    if (buildModelHierarchy(*b.engine, nullptr) != BuildOutcome::Built) {
        std::fprintf(stderr, "hierarchy build failed\n");
        return;
    }
    std::printf("hierarchy build %.0f ms\n", millisecondsSince(t0));
    SimplificationHierarchy& h = b.engine->simplificationHierarchy();
    // Half of the current count: 1,000,000 faces ask for 500,000. The second step below divides
    // fullFaces() instead, because the engine's count has already shrunk by then; its target is
    // 250,000.
    h.goToFaceCount(b.engine->faceCount() / 2);
    b.display.hierarchyMode = 1;
    // The revision is reset between changing the mesh and preparing the display, here and in the
    // second step. Keep that order when adding a step.
    b.display.displayRevision().set(-1);
    std::printf("after the step: triangles=%u\n", b.engine->faceCount());
    report("boundaries: first frame after the step", precision, b.frame(true));
    report(b, boundaries.name, precision, b.frames(frames));

    // A second step, to a quarter of the faces, with the frame split into the
    // preparation (worker) and the drawing (sync, uploads, passes).
    h.goToFaceCount(h.fullFaces() / 4);
    b.display.displayRevision().set(-1);
    const auto tp = std::chrono::steady_clock::now();
    b.display.prepareForVisualization(b.view.renderState);
    report("second step: preparation", precision, millisecondsSince(tp));
    // The display was prepared and timed just above, so this frame leaves preparation out; the two
    // figures together compare with the first frame after the step.
    report(b, "second step: drawing", precision, b.frame(false));
}

}  // namespace

int main(int argc, char** argv) {
    // Qt reads this when its platform plugin loads, so it must be set before the application
    // object exists.
    qputenv("QT_XCB_GL_INTEGRATION", "xcb_glx");
    QSurfaceFormat format;
    format.setVersion(2, 1);
    // The floor uses fixed-function lighting and client arrays, which a core profile does not
    // have.
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    QSurfaceFormat::setDefaultFormat(format);
    QGuiApplication app(argc, argv);
    // Rings and segments count only as a pair; a single argument leaves both defaults. 501 rings
    // of 1000 segments give 2 * 1000 * 500 = 1,000,000 triangles.
    const std::uint32_t rings = argc > 2 ? std::strtoul(argv[1], nullptr, 10) : 501;
    const std::uint32_t segments = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1000;
    const int frames = argc > 3 ? std::atoi(argv[3]) : 7;
    g_memoryArrays = argc > 4 && std::strcmp(argv[4], "arrays") == 0;
    // The smallest closed sphere has 5 vertices and 6 triangles. Text that is no number parses as
    // 0 and is turned away here too.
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
    // A framebuffer object has no depth buffer unless asked for one, and the depth test needs it.
    fboFormat.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
    QOpenGLFramebufferObject fbo(kWidth, kHeight, fboFormat);
    if (!fbo.isValid() || !fbo.bind()) {
        std::fprintf(stderr, "no framebuffer object\n");
        return 1;
    }
    // Both function tables are set up only now because they need a current context.
    QOpenGLFunctions functions(&context);
    initGLFunctions();
    std::printf("renderer=%s\n", reinterpret_cast<const char*>(::glGetString(GL_RENDERER)));
    // The folder is deleted with this object, so it has to live until both runs have read the OBJ.
    QTemporaryDir folder;
    const QByteArray objPath = folder.filePath(QStringLiteral("sphere.obj")).toUtf8();
    std::FILE* out = std::fopen(objPath.constData(), "wb");
    const bool written = out && decimora_test::writeSphereObj(out, rings, segments);
    // fclose runs whenever the file was opened, even after a failed write, and its result counts
    // because buffered data may fail only when flushed.
    if (!out || std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "cannot write %s\n", objPath.constData());
        return 1;
    }
    run(false, rings, segments, frames, objPath.constData(), functions);
    run(true, rings, segments, frames, objPath.constData(), functions);
    return 0;
}
