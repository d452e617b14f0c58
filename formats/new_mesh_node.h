// The mesh a reader fills, made together with the mesh node that holds it.
#pragma once

#include <cstdint>

#include "model/mesh.h"
#include "model/scene_node.h"

// A new, empty mesh of Real's precision held by a new mesh node, which then
// holds the mesh's only reference. Null, with nothing left over, when either
// cannot be made; mesh is then null as well.
template <class Real>
MeshNode* newMeshNodeOf(MeshOf<Real>*& mesh) {
    constexpr std::uint32_t kind = sizeof(Real) == sizeof(float) ? SinglePrecisionMesh : DoublePrecisionMesh;
    mesh = static_cast<MeshOf<Real>*>(Mesh::create(kind));
    MeshNode* node = mesh ? new MeshNode(mesh) : nullptr;
    // Without a node this deletes the mesh.
    if (mesh)
        mesh->release();
    if (!node)
        mesh = nullptr;
    return node;
}
