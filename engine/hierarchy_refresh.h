// What a level-of-detail move brings up to date in each mesh it changed: the
// face-set grouping, the face normals the mesh keeps, and, when asked, its
// vertex normals, chosen by the mesh's kind as the normal computation does.
#pragma once

#include "engine/simplification_hierarchy.h"
#include "model/mesh_geometry.h"

template <class Real>
void refreshMeshAfterSteps(MeshGeometryBase& base, bool autoUpdateNormals) {
    auto& g = static_cast<MeshGeometry<Real>&>(base);
    if (g.faceSets)
        g.regroupFaces();
    if (g.flags & MeshGeometryBase::FaceNormals)
        g.computeFaceNormals();
    if (!autoUpdateNormals)
        return;
    if (g.isPrepared()) {
        g.computeVertexNormalsOverDuplicates(true);
        return;
    }
    if (g.smoothingGroups.bound()) {
        g.computeCornerNormalsBySmoothingGroups();
    } else if (g.rawUVs) {
        g.computeCornerNormals(true);
    }
    if (g.byteNormals.bound()) {
        g.computeByteVertexNormals(true);
    } else {
        g.computeVertexNormals(true);
    }
}

template <class Real>
void recomputeMeshNormals(MeshGeometryBase& base, bool) {
    static_cast<MeshGeometry<Real>&>(base).computeNormals(true);
}

// Gives the hierarchy the refresh of meshes whose coordinates are Real.
template <class Real>
void useMeshRefresh(SimplificationHierarchy& hierarchy) {
    hierarchy.refreshMesh = &refreshMeshAfterSteps<Real>;
    hierarchy.computeNormals = &recomputeMeshNormals<Real>;
}
