// The drawers that turn one mesh, or one face set of it, into GL calls for a
// draw pass: faces, vertices as points, locked vertices and boundary edges.
// The two visitor drawers are handed to Mesh::acceptDrawing, which calls the
// instance for the mesh's precision.
#pragma once

#include <cstdint>

#include "model/mesh.h"

class FixedVertexSet;
class RenderState;

class TriangleDrawer final : public MeshVisitor {
public:
    TriangleDrawer(RenderState& renderState, std::int32_t drawnFaceSet)
        : state(renderState), faceSet(drawnFaceSet) {}
    void visit(MeshOf<float>& mesh) override { draw(mesh); }
    void visit(MeshOf<double>& mesh) override { draw(mesh); }

    RenderState& state;
    std::int32_t faceSet;

private:
    template <class Real>
    void draw(MeshOf<Real>& mesh);
};

class VertexDrawer final : public MeshVisitor {
public:
    VertexDrawer(RenderState& renderState, bool litPoints, bool usedVerticesOnly)
        : state(renderState), lit(litPoints), usedOnly(usedVerticesOnly) {}
    void visit(MeshOf<float>& mesh) override { draw(mesh); }
    void visit(MeshOf<double>& mesh) override { draw(mesh); }

    RenderState& state;
    std::uint8_t lit;
    std::uint8_t usedOnly;

private:
    template <class Real>
    void draw(MeshOf<Real>& mesh);
};

void drawFixedVertices(RenderState& state, Mesh* mesh, FixedVertexSet* fixed);
// The collected boundary edges of the mesh (faceSet -1) or of one face set,
// category by category in its colour.
void drawBoundaryEdges(RenderState& state, const float colors[6][3], Mesh* mesh, std::int32_t faceSet);
