// The engine's face ordering and strip operations, mesh by mesh.
#include "engine/face_order.h"
#include "engine/face_ordering.h"
#include "engine/mesh_engine.h"
#include "engine/triangle_strips.h"

namespace {

// The record of tag on g, found or made; false when neither works.
template <class R>
bool findOrCreate(MeshRecordRegistry& records, MeshRecordRef<R>& out, Tag tag) {
    return records.bind(out, tag) || R::create(records, out, tag);
}

}  // namespace

bool MeshEngine::orderFaces(bool forStrips) {
    beginMeshLoop(kOrderFacesTitle);
    for (std::uint32_t i = 0; i < meshes.count(); ++i) {
        beginMesh(i);
        MeshGeometryBase& g = meshes[i]->baseGeometry();
        // Face numbers with gaps would leave holes in the order.
        if (g.faceSlotCount != g.faceCount)
            continue;
        MeshRecordRef<FaceOrder> record;
        if (!findOrCreate(g.meshRecords, record, kTagFaceOrder))
            continue;
        Array<std::uint32_t>& order = record->order;
        FaceOrdering ordering(&g, progress);
        const bool done =
            ordering.pairFaces() && ordering.analyzeNeighbors(true) &&
            (forStrips ? ordering.buildSequencesForStrips(order) : ordering.buildSequences(order));
        ordering.release();
        // An order cut short by memory would be taken for the mesh's
        // faces: none at all sends them in index order.
        if (!done || !groupOrderByFaceSet(g, order))
            order.clear();
    }
    return true;
}

void MeshEngine::buildStripsFromConnectivity() {
    for (Mesh* m : meshes) {
        MeshGeometryBase& g = m->baseGeometry();
        MeshRecordRef<StripLinks> strips;
        if (!findOrCreate(g.meshRecords, strips, kTagStrips))
            continue;
        strips->geometry = &g;
        if (!buildStripsFromFaceOrder(*strips))
            strips->release();
    }
}
