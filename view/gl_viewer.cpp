// The frame of the 3D view: GL set-up, sync with the scene display's
// notifications and the draw passes in their fixed order.
#include <GL/glew.h>

#include "view/gl_viewer.h"

#include "view/contrast.h"
#include "view/gl_functions.h"
#include "view/scene_display.h"

GLViewer::GLViewer() = default;

// The observables were given the addresses of entries inside this viewer, so each one still
// subscribed is withdrawn before the entries go.
GLViewer::~GLViewer() {
    for (Subscription& s : subscription)
        if (s.source)
            s.source->unsubscribe(&s);
}

// Makes no GL call, so it needs no current context; initializeGL passes the size on at the next
// frame.
void GLViewer::setViewportSize(int w, int h) {
    viewportWidth = w;
    viewportHeight = h;
    projectionDirty = true;
}

// Null when there is no display or no scene, so callers must test the result before locking.
std::recursive_mutex* GLViewer::documentLock() const {
    SceneDisplay* d = sceneDisplay();
    if (!d || !d->hasScene())
        return nullptr;
    return d->document();
}

// Runs at every frame, not just once, since other painters may have changed the context in
// between. The function table comes first, because everything after it calls through gl().
void GLViewer::initializeGL() {
    initGLFunctions();
    renderState.applyCachedState();
    if (renderState.texturesInvalid)
        renderState.deleteTextures();
    else
        renderState.disableClientArrays();
    // Whatever painted last (QPainter among others) may leave buffers,
    // a program and attribute arrays bound.
    if (gl().BindBuffer) {
        // With a buffer still bound, GL would take client array pointers and index pointers as
        // offsets into that buffer.
        gl().BindBuffer(GL_ARRAY_BUFFER, 0);
        gl().BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
    if (gl().UseProgram)
        gl().UseProgram(0);
    if (gl().DisableVertexAttribArray)
        for (GLuint i = 0; i < 3; ++i)
            gl().DisableVertexAttribArray(i);
    // The bindings were just changed directly through gl(), so what renderState remembers of them
    // no longer holds.
    renderState.forgetBufferBindings();
    gl().BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl().Enable(GL_POLYGON_OFFSET_LINE);
    gl().Enable(GL_POLYGON_OFFSET_FILL);
    gl().Enable(GL_POLYGON_OFFSET_POINT);
    setupLights();
    readDepthBits();
    gl().ClearColor(backgroundRgb[0], backgroundRgb[1], backgroundRgb[2], 1.0f);
    gl().PointSize(pointSize);
    gl().LineWidth(lineWidth);
    gl().DepthFunc(GL_LEQUAL);
    // Until setViewportSize has given a real size, the context keeps the viewport it has.
    if (viewportWidth != 0 && viewportHeight != 0)
        gl().Viewport(0, 0, viewportWidth, viewportHeight);
}

// GL transforms a light position by the model-view matrix current at the call. With the identity
// loaded, the light stays fixed to the eye while the model turns. The last component 0 makes it
// directional, shining from the upper left on the viewer's side. This replaces the model-view
// matrix, so applyModelView has to follow.
void GLViewer::setupLights() {
    static constexpr GLfloat kAmbient[] = {0.2f, 0.2f, 0.2f, 1.0f};
    static constexpr GLfloat kDiffuse[] = {0.8f, 0.8f, 0.8f, 1.0f};
    static constexpr GLfloat kSpecular[] = {0.6f, 0.6f, 0.6f, 1.0f};
    static constexpr GLfloat kPosition[] = {-0.2f, 0.2f, 1.0f, 0.0f};
    gl().MatrixMode(GL_MODELVIEW);
    gl().LoadIdentity();
    gl().Lightfv(GL_LIGHT0, GL_AMBIENT, kAmbient);
    gl().Lightfv(GL_LIGHT0, GL_DIFFUSE, kDiffuse);
    gl().Lightfv(GL_LIGHT0, GL_SPECULAR, kSpecular);
    gl().Lightfv(GL_LIGHT0, GL_POSITION, kPosition);
    gl().Enable(GL_LIGHT0);
}

// Chooses the unit by which the passes are pushed back in depth. Polygon offset counts in smallest
// depth steps, so a finer buffer needs a larger number: 300 steps of a 16-bit buffer are about
// 0.0046 of the depth range, 30000 of a 24-bit one about 0.0018. Faces take the whole unit, the
// selection fill 0.9 and vertices 0.5; a smaller share lies nearer to the viewer. Bits stays 0,
// and the default applies, if the query writes nothing.
void GLViewer::readDepthBits() {
    GLint bits = 0;
    gl().GetIntegerv(GL_DEPTH_BITS, &bits);
    switch (bits) {
    case 8: renderState.offsetUnit = 30.0f; break;
    case 16: renderState.offsetUnit = 300.0f; break;
    case 24:
    case 32: renderState.offsetUnit = 30000.0f; break;
    default: renderState.offsetUnit = 1000.0f; break;
    }
}

// Makes sure entry k is subscribed to the display's current observable and tells whether it is
// dirty. Both address and identity are compared, as another observable could sit at the same
// address. A new subscription counts as changed, so a viewer's first check returns true. The flag
// is not cleared here; syncWithScene does that once it has acted.
bool GLViewer::check(SceneDisplay& display, int k) {
    Subscription& s = subscription[k];
    ObservableValue& o = display.observable(k);
    if (s.identity != o.identity() || s.source != &o) {
        if (s.source)
            s.source->unsubscribe(&s);
        o.subscribe(&s);
        s.identity = o.identity();
        s.source = &o;
        s.dirty = 1;
    }
    return s.dirty != 0;
}

// Gathers all the changes before acting on any, so that one scene change leads to one camera
// publication, one invalidation and one fit. On a new viewer every entry reads as changed and all
// the steps run.
void GLViewer::syncWithScene() {
    SceneDisplay* d = sceneDisplay();
    if (!d || !d->hasScene())
        return;
    bool changed[6] = {};
    for (int k : {0, 1, 3, 4, 5})
        changed[k] = check(*d, k);
    const bool sceneChanged = changed[5];
    if (sceneChanged)
        publishCamera();
    // Model commands and level-of-detail steps mark the display changed: the
    // meshes' buffers are checked against their content at their next draw.
    if (changed[3] || sceneChanged)
        renderState.buffers.invalidate();
    if (changed[0] || changed[1] || changed[3] || sceneChanged) {
        // Entry 2 is not in the first loop, so it is subscribed only here, and a change to it
        // alone starts nothing in this function. Entry 4 is left out because the fit below needs
        // its own flag.
        for (int k : {0, 1, 2, 3, 5}) {
            check(*d, k);
            subscription[k].dirty = 0;
        }
    }
    if (changed[4] || sceneChanged) {
        // The flag is cleared after the fit, so a mark set while fitting does not cause a second
        // one.
        fitToScene(sceneChanged);
        check(*d, 4);
        subscription[4].dirty = 0;
        if (sceneChanged)
            clearSelectionRectangle();
    }
}

std::uint32_t GLViewer::polygonFace() const {
    return (renderState.displayFlags & RenderState::ShowBackFaces) ? GL_FRONT_AND_BACK : GL_FRONT;
}

// The branch reads the Lighting state, so a pass must set that before it chooses colours. Material
// values count only in lit drawing; unlit drawing takes the current colour.
void GLViewer::setFaceColor(std::uint32_t face, const float rgba[4]) {
    if (renderState.isOn(RenderState::Lighting)) {
        gl().Materialfv(face, GL_AMBIENT_AND_DIFFUSE, rgba);
    } else {
        gl().ColorMaterial(face, GL_AMBIENT_AND_DIFFUSE);
        gl().Color3f(rgba[0], rgba[1], rgba[2]);
    }
}

// Translucent faces are blended without depth writes, so that they do not hide what is drawn after
// them. Both settings are put back at the end, since the later passes count on normal depth
// writes.
void GLViewer::drawFacePass(SceneDisplay& display) {
    RenderState& rs = renderState;
    const std::uint32_t flags = rs.displayFlags;
    const bool translucent = rs.opacity != 255;
    if (translucent) {
        rs.setEnabled(RenderState::Blending, true);
        rs.setDepthWrites(false);
    }
    rs.setEnabled(RenderState::Lighting, flags & RenderState::ShowLighting);
    // Frame mode 1 is drawn smooth even when flat shading is chosen.
    rs.setFlatShading((flags & RenderState::FlatShading) && rs.frameMode != 1);
    const float front[4] = {rs.frontColor[0] / 255.0f, rs.frontColor[1] / 255.0f, rs.frontColor[2] / 255.0f,
                            rs.frontAlpha};
    setFaceColor(GL_FRONT, front);
    if (flags & RenderState::ShowBackFaces) {
        float back[4] = {front[0], front[1], front[2], front[3]};
        if (flags & RenderState::ColoredBackFaces)
            for (int i = 0; i < 3; ++i)
                back[i] = front[i] * (rs.backTint[i] / 255.0f);
        setFaceColor(GL_BACK, back);
    }
    gl().PolygonMode(polygonFace(), GL_FILL);
    // The full unit sets the faces furthest back, so that edges and selection on the same surface
    // win the depth test.
    gl().PolygonOffset(0, rs.offsetUnit);
    display.drawFaces(rs);
    if (translucent) {
        rs.setEnabled(RenderState::Blending, false);
        rs.setDepthWrites(true);
    }
}

// Draws one frame; without a scene it leaves the framebuffer untouched. Mode 0 runs the passes
// chosen by the display flags, mode 1 draws the faces whatever ShowFaces says, and mode 2 draws
// the vertices alone. The bounding box and the selection rectangle do not depend on the mode. The
// order matters, because each pass draws over the earlier ones and relies on the depth they wrote.
void GLViewer::renderFrame() {
    SceneDisplay* display = sceneDisplay();
    if (!display || !display->hasScene())
        return;
    RenderState& rs = renderState;
    if (resetPending) {
        resetView();
        resetPending = false;
        projectionDirty = modelViewDirty = true;
    }
    initializeGL();
    // initializeGL has just loaded the identity for the lights, so both matrices are applied again
    // even if the camera has not moved.
    projectionDirty = modelViewDirty = true;
    applyProjection();
    projectionDirty = false;
    applyModelView();
    modelViewDirty = false;

    rs.setEnabled(RenderState::DepthTest, true);
    rs.setDepthWrites(true);
    // Clear obeys the colour and depth masks, so both must be open before it. Alpha then starts at
    // 1 from the clear colour.
    gl().ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl().Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The frame stays opaque: blended passes (the selection fill, transparent
    // materials) would otherwise leave their alpha in the framebuffer, and
    // whoever composes the view's image as premultiplied colour (a grab of
    // the window) would show the colours shifted or overflowed.
    gl().ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    gl().PolygonOffset(0, 0);

    const std::uint32_t flags = rs.displayFlags;
    const std::int32_t mode = rs.frameMode;
    const bool twoSided = flags & RenderState::ShowBackFaces;
    gl().LightModeli(GL_LIGHT_MODEL_TWO_SIDE, twoSided ? 1 : 0);
    // Back faces are either culled or lit from their own side, never both.
    rs.setEnabled(RenderState::FaceCulling, !twoSided);

    if (((flags & RenderState::ShowFaces) && mode == 0) || mode == 1)
        drawFacePass(*display);
    rs.setFlatShading(true);

    // With lighting or a texture on, the colour set by Color3f or Color4f would be replaced or
    // modulated.
    auto plain = [&rs] {
        rs.setEnabled(RenderState::Lighting, false);
        rs.setEnabled(RenderState::Texture2D, false);
    };
    const float unit = rs.offsetUnit;
    if ((flags & RenderState::SelectionSolid) && mode == 0) {
        plain();
        rs.setEnabled(RenderState::Blending, true);
        // Between the faces at 1.0 and the vertices at 0.5: with a 24-bit buffer the offsets are
        // 27000, 30000 and 15000.
        gl().PolygonOffset(0, 0.9f * unit);
        gl().PolygonMode(polygonFace(), GL_FILL);
        gl().Color4f(selectionRgb[0], selectionRgb[1], selectionRgb[2], 0.3f);
        display->drawSelection(rs);
    }
    if ((flags & RenderState::ShowWireframe) && mode == 0) {
        // Without the faces behind them the edges stand on the background: a
        // colour chosen for drawing over the faces may vanish there (the
        // default grey on the dark themes' backgrounds).
        float edge[3] = {edgeRgb[0], edgeRgb[1], edgeRgb[2]};
        if (!(flags & RenderState::ShowFaces)) {
            const QColor readable = readableAgainst(
                QColor::fromRgbF(edge[0], edge[1], edge[2]),
                QColor::fromRgbF(backgroundRgb[0], backgroundRgb[1], backgroundRgb[2]), kGraphicsContrast);
            // Only the local copy changes, so the chosen edgeRgb is back as soon as the faces are
            // shown again.
            edge[0] = readable.redF(), edge[1] = readable.greenF(), edge[2] = readable.blueF();
        }
        plain();
        gl().PolygonOffset(0, wireframeOffsetFactor * unit);
        gl().Color3f(edge[0], edge[1], edge[2]);
        gl().PolygonMode(polygonFace(), GL_LINE);
        display->drawWireframe(rs);
    }
    if ((flags & RenderState::SelectionEdges) && mode == 0) {
        plain();
        gl().PolygonOffset(0, selectionOffsetFactor * unit);
        gl().Color3f(selectionRgb[0], selectionRgb[1], selectionRgb[2]);
        // Set after the wireframe pass, which keeps the normal width; initializeGL restores
        // lineWidth at the next frame.
        gl().LineWidth(selectionLineWidth);
        gl().PolygonMode(polygonFace(), GL_LINE);
        display->drawSelection(rs);
    }
    if ((flags & RenderState::SelectionBoxes) && mode == 0) {
        plain();
        gl().PolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        gl().Color3f(selectionRgb[0], selectionRgb[1], selectionRgb[2]);
        gl().LineWidth(selectionLineWidth);
        display->drawSelectionBoxes(rs);
    }
    const bool vertices = (flags & RenderState::ShowVertices) && mode == 0;
    if (vertices || mode == 2) {
        // Equal to ShowLighting only when lighting is on and neither faces nor wireframe are
        // shown. The vertices then stand for the surface and take its lit colour; with
        // ShowLighting and ShowFaces together they get vertexRgb instead.
        const std::uint32_t kinds =
            flags & (RenderState::ShowLighting | RenderState::ShowWireframe | RenderState::ShowFaces);
        const float front[4] = {rs.frontColor[0] / 255.0f, rs.frontColor[1] / 255.0f,
                                rs.frontColor[2] / 255.0f, 1.0f};
        if (mode == 2 || kinds == RenderState::ShowLighting) {
            rs.setEnabled(RenderState::Lighting, true);
            gl().Materialfv(GL_FRONT, GL_AMBIENT_AND_DIFFUSE, front);
        } else {
            rs.setEnabled(RenderState::Lighting, false);
            gl().Color3f(vertexRgb[0], vertexRgb[1], vertexRgb[2]);
        }
        gl().PolygonOffset(0, 0.5f * unit);
        display->drawVertices(rs);
    }
    if (mode == 0) {
        // No offset here: at equal depth an overlay lies in front of the faces, which were pushed
        // back.
        gl().PolygonOffset(0, 0);
        rs.setEnabled(RenderState::Lighting, false);
        gl().ColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
        rs.setEnabled(RenderState::Texture2D, false);
        display->drawOverlays(rs);
    }
    if (showBoundingBox)
        drawBoundingBox();
    drawSelectionRectangle();
    rs.setEnabled(RenderState::FaceCulling, false);
    // Alpha writes were off since the clear; left so, the mask would also hold back the alpha of
    // whatever is painted next in this context.
    gl().ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    rs.endFrame();
}
