// Mesh drawers: vertex arrays with one indexed call wherever the at-vertex
// data suffice, immediate mode only for per-corner or per-face attributes.
#include <GL/glew.h>

#include "view/mesh_drawers.h"

#include "model/mesh_marks.h"
#include "model/mesh_tags.h"
#include "view/button_icon_size.h"
#include "view/gl_functions.h"
#include "view/render_state.h"

namespace {

// Used when positions are read from the mesh's own memory; the buffers hold floats whatever Real
// is.
template <class Real>
constexpr GLenum kPositionType = sizeof(Real) == sizeof(double) ? GL_DOUBLE : GL_FLOAT;

}  // namespace

// Chooses among three routes: an indexed draw through the render state when at-vertex data will
// do, the unindexed corner buffer otherwise, and immediate mode when that buffer cannot be had.
template <class Real>
void TriangleDrawer::draw(MeshOf<Real>& mesh) {
    MeshGeometry<Real>& g = mesh.geometry;
    if (!mesh.hasCompactFaces() || g.vertexCount == 0)
        return;
    // Without face sets the requested set is ignored and the whole mesh is drawn.
    std::int32_t set = g.faceSets ? faceSet : -1;
    const std::uint32_t flags = state.displayFlags;
    const bool flat = flags & RenderState::FlatShading;
    // Raw normals or raw texture coordinates alone do not rule out the indexed draw; flat shading
    // or textures must also be switched on, and the frame mode must not be 1.
    if ((!g.rawNormals && !g.rawUVs && !flat) || state.frameMode == 1 ||
        !(flags & (RenderState::FlatShading | RenderState::ShowTextures))) {
        state.drawElements(mesh, set);
        return;
    }

    std::uint32_t first = 0, count = g.faceCount;
    if (set >= 0) {
        if (static_cast<std::uint32_t>(set) >= g.faceSetCount())
            return;
        // The count is compared with the slots left after the first face, so no sum can overflow.
        // With 100 slots, a first face of 90 and a count of 20, the test is 20 > 10 and nothing is
        // drawn.
        const FaceSetRecord& record = g.faceSets->records[set];
        // A range left stale by an edit draws nothing rather than run past the corners.
        if (record.firstFace == kNoIndex || record.firstFace > g.faceSlotCount ||
            record.faceCount > g.faceSlotCount - record.firstFace)
            return;
        first = record.firstFace;
        count = record.faceCount;
    }
    if (count == 0)
        return;

    bool cornerUVs = false;
    const float* vertexUVs = nullptr;
    // Texture coordinates are gathered only when the display flag and the GL texture state agree.
    // Raw ones take precedence over those at the vertices.
    if ((flags & RenderState::ShowTextures) && state.isOn(RenderState::Texture2D)) {
        if (g.rawUVs)
            cornerUVs = true;
        else
            vertexUVs = mesh.vertexUVs();
    }

    // The face normals are held for the draw, so a channel that goes away
    // meanwhile leaves a null handle rather than a dangling pointer.
    ChannelHandle faceNormals;
    if (flat && mesh.hasFaceNormals()) {
        // The normals are indexed by face slot, so a channel shorter than the slot count is not
        // used.
        const ChannelRecord* record = g.faceChannels.find(kTagNormals);
        if (record && record->channel && record->count >= g.faceSlotCount)
            faceNormals.bind(record->channel);
    }
    const Vec3f* perFace = faceNormals.as<Vec3f>();
    const bool cornerNormals = !perFace && g.rawNormals;

    // The same corners from one unindexed buffer, made once per mesh change.
    if (state.useVertexBuffers) {
        // Only the sources this draw needs are passed on, since they form the key of the buffer.
        // Switching between flat and smooth normals therefore makes the buffer be filled again.
        MeshBuffers::CornerSource source;
        source.faceNormals = perFace;
        source.rawNormals = cornerNormals ? g.rawNormals : nullptr;
        source.rawUVs = cornerUVs ? g.rawUVs : nullptr;
        source.vertexUVs = vertexUVs;
        if (const MeshBuffers::CornerData* c = state.buffers.cornerData(state, mesh, source)) {
            // With a buffer bound, the array pointers are byte offsets into it, hence null for the
            // positions at its start.
            state.setVertexArray(3, GL_FLOAT, nullptr, c->buffer);
            if (c->hasNormals)
                state.setNormalArray(GL_FLOAT, reinterpret_cast<const void*>(c->normalOffset), c->buffer);
            else
                state.disableNormalArray();
            if (c->hasUVs)
                state.setTexCoordArray(reinterpret_cast<const void*>(c->uvOffset), c->buffer);
            else
                state.disableTexCoordArray();
            // The buffer covers the whole mesh, so face sets share it and differ only in range.
            // Faces 10 to 14 are corners 30 to 44: first 30, count 15.
            gl().DrawArrays(GL_TRIANGLES, static_cast<GLint>(3 * first), static_cast<GLsizei>(3 * count));
            return;
        }
    }

    // The normal array must be off here, or ArrayElement would replace the normals set by hand
    // below. Vertex texture coordinates, when used, come through their array.
    state.setVertexArray(3, kPositionType<Real>, g.positions.data());
    state.disableNormalArray();
    if (vertexUVs)
        state.setTexCoordArray(vertexUVs);
    else
        state.disableTexCoordArray();
    const std::uint32_t* corners = g.cornerVertex.data();

    gl().Begin(GL_TRIANGLES);
    for (std::uint32_t f = first; f < first + count; ++f) {
        // The current normal stays in force until it is replaced, so one call serves the three
        // corners of the face.
        if (perFace)
            gl().Normal3fv(&perFace[f].x);
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t slot = 3 * f + k;
            if (cornerNormals) {
                // A corner without a value issues no call and so keeps the previous normal.
                const std::uint32_t i = g.rawNormals->valueIndex(slot);
                if (i != kNoIndex)
                    gl().Normal3fv(&g.rawNormals->values[i].x);
            }
            if (cornerUVs) {
                const std::uint32_t i = g.rawUVs->valueIndex(slot);
                if (i != kNoIndex)
                    gl().TexCoord2fv(&g.rawUVs->values[i].x);
            }
            // This emits the vertex with the current attributes, so it has to follow the normal
            // and texture coordinate calls.
            gl().ArrayElement(static_cast<GLint>(corners[slot]));
        }
    }
    gl().End();
}

// Draws the vertices as points and sets the lighting state to match: on only when lighting is
// wanted and usable normals exist. That state is left as set when the method returns.
template <class Real>
void VertexDrawer::draw(MeshOf<Real>& mesh) {
    MeshGeometry<Real>& g = mesh.geometry;
    if (!mesh.hasCompactFaces() || g.vertexCount == 0)
        return;
    // From the mesh's buffers when there are any, else from its memory.
    const void* normals = mesh.vertexNormals();
    std::uint32_t normalFormat = normals ? RenderState::componentType(mesh.vertexNormalFormat()) : 0;
    const void* uvs = mesh.vertexUVs();
    // Kept apart from the pointer, because with a buffer uvs becomes an offset that is not null
    // even when the mesh has no texture coordinates.
    bool hasUVs = uvs != nullptr;
    std::uint32_t buffer = 0;
    if (const MeshBuffers::VertexData* b = state.vertexBuffersOf(mesh)) {
        buffer = b->vertexBuffer;
        // From here on the normals and texture coordinates are offsets, valid only together with
        // the buffer name passed along with them.
        normals = reinterpret_cast<const void*>(b->normalOffset);
        normalFormat = b->normalType;
        uvs = reinterpret_cast<const void*>(b->uvOffset);
        hasUVs = b->hasUVs;
        state.setVertexArray(3, GL_FLOAT, nullptr, buffer);
    } else {
        state.setVertexArray(3, kPositionType<Real>, g.positions.data());
    }
    if (mesh.hasVertexNormals() && lit && normalFormat) {
        state.setNormalArray(normalFormat, normals, buffer);
        state.setEnabled(RenderState::Lighting, true);
    } else {
        state.disableNormalArray();
        state.setEnabled(RenderState::Lighting, false);
    }
    if (hasUVs && state.isOn(RenderState::Texture2D))
        state.setTexCoordArray(uvs, buffer);
    else
        state.disableTexCoordArray();
    const std::uint32_t* used = mesh.usedVertices();
    if (usedOnly && used) {
        // The list of used vertices lies in memory. With an element buffer still bound, GL would
        // take its address as an offset into that buffer.
        state.bindElementBuffer(0);
        gl().DrawElements(GL_POINTS, static_cast<GLsizei>(mesh.usedVertexCount()),
                          RenderState::indexType(mesh.indexType), used);
    } else {
        gl().DrawArrays(GL_POINTS, 0, static_cast<GLsizei>(g.vertexCount));
    }
}

template void TriangleDrawer::draw(MeshOf<float>&);
template void TriangleDrawer::draw(MeshOf<double>&);
template void VertexDrawer::draw(MeshOf<float>&);
template void VertexDrawer::draw(MeshOf<double>&);

namespace {

// Positions only, for the overlay drawers (their indices stay in memory);
// false when nothing can be drawn.
bool bindPositionsOnly(RenderState& state, Mesh* mesh) {
    if (!mesh || !mesh->hasCompactFaces() || mesh->vertexCount() == 0 || !mesh->positions())
        return false;
    if (const MeshBuffers::VertexData* b = state.vertexBuffersOf(*mesh))
        state.setVertexArray(3, GL_FLOAT, nullptr, b->vertexBuffer);
    else
        state.setVertexArray(static_cast<int>(mesh->verticesPerFace()),
                             RenderState::componentType(mesh->positionType), mesh->positions());
    // Arrays left on by an earlier draw would otherwise be read for these vertices too. Unbinding
    // the element buffer lets the callers pass index pointers into memory.
    state.disableNormalArray();
    state.disableTexCoordArray();
    state.bindElementBuffer(0);
    return true;
}

// Product of the current projection and model-view matrices.
void currentMatrix(float out[16]) {
    GLdouble p[16], m[16];
    gl().GetDoublev(GL_PROJECTION_MATRIX, p);
    gl().GetDoublev(GL_MODELVIEW_MATRIX, m);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            // GL stores matrices by columns, so element (r, c) is at c * 4 + r. For row 1 of
            // column 3 this gives out[13] = p[1]*m[12] + p[5]*m[13] + p[9]*m[14] + p[13]*m[15].
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += p[k * 4 + r] * m[c * 4 + k];
            out[c * 4 + r] = static_cast<float>(s);
        }
}

}  // namespace

void drawFixedVertices(RenderState& state, Mesh* mesh, FixedVertexSet* fixed) {
    if (!mesh || !fixed || !mesh->hasCompactFaces() || mesh->vertexCount() == 0)
        return;
    // An empty list returns before any GL state is touched.
    const std::uint32_t count = fixed->fixedVertexCount();
    const std::uint32_t* list = fixed->fixedVertexList();
    if (!list || count == 0 || !bindPositionsOnly(state, mesh))
        return;
    // Locked vertices in red on a white rim once a program supplies the palette.
    static constexpr float kPalette[24] = {1, 0, 0, 1, 1, 1, 0, 0, 1, 0, 1, 0,
                                           1, 1, 0, 0, 1, 1, 1, 0, 1, 0, 0, 0};
    float matrix[16];
    if (state.uniformLocations[3] != -1)
        currentMatrix(matrix);
    state.setMatrixUniform(matrix);
    state.useProgram();
    state.setPaletteUniform(kPalette);
    state.setFlagAttribute(fixed->flags());
    // The points are drawn twice, large and then small, with a different mode each time. Integer
    // division keeps both sizes odd: an icon size of 32 gives 9 and then 5, leaving a rim of 2 on
    // each side, and a size of 16 gives 5 and then 3.
    const int u = buttonIconSize;
    gl().PointSize(static_cast<float>((u / 8) * 2 + 1));
    state.setModeUniform(0);
    gl().DrawElements(GL_POINTS, static_cast<GLsizei>(count), GL_UNSIGNED_INT, list);
    gl().PointSize(static_cast<float>((u / 8) * 2 + 1 - (u / 16) * 2));
    state.setModeUniform(3);
    gl().DrawElements(GL_POINTS, static_cast<GLsizei>(count), GL_UNSIGNED_INT, list);
    state.releaseProgram();
    state.disableVertexArray();
}

// Draws the edges as lines, one call and one colour per category, either for the whole mesh or,
// when faceSet is not negative, for that set alone.
void drawBoundaryEdges(RenderState& state, const float colors[6][3], Mesh* mesh, std::int32_t faceSet) {
    if (!mesh || !mesh->hasCompactFaces() || mesh->vertexCount() == 0 || mesh->boundaryEdgeCount() == 0)
        return;
    if (!bindPositionsOnly(state, mesh))
        return;
    const bool whole = faceSet < 0;
    for (std::uint32_t c = 0; c < 6; ++c) {
        const std::uint32_t count = whole ? mesh->boundaryEdgeCountOfCategory(c)
                                          : mesh->faceSetBoundaryEdgeCountOfCategory(faceSet, c);
        // An empty category is passed over, while a missing edge list ends the loop.
        if (count == 0)
            continue;
        const BoundaryEdge* edges =
            whole ? mesh->boundaryEdgesOfCategory(c) : mesh->faceSetBoundaryEdgesOfCategory(faceSet, c);
        if (!edges)
            break;
        gl().Color3f(colors[c][0], colors[c][1], colors[c][2]);
        // Each edge supplies two vertex indices, so 7 edges make a count of 14. The edge records
        // are read directly as a flat run of 32-bit indices, which their memory layout has to
        // match.
        gl().DrawElements(GL_LINES, static_cast<GLsizei>(2 * count), GL_UNSIGNED_INT, edges);
    }
}
