// Construction, destruction and domain growth of the corner table; the
// stitching itself is in mesh_building.cpp.
#include "model/mesh_geometry.h"

#include "model/mesh_tags.h"

namespace {

// Every mesh takes three fresh domain ids, so that a channel can tell which
// mesh and domain it belongs to.
std::uint32_t s_domainCounter = 0;

// Returns the id before the three: the caller uses base + 1 to base + 3, so the first mesh gets 1,
// 2, 3 and the second 4, 5, 6.
std::uint32_t takeDomainIds() {
    const std::uint32_t base = s_domainCounter;
    s_domainCounter += 3;
    return base;
}

}  // namespace

MeshGeometryBase::MeshGeometryBase() {
    const std::uint32_t base = takeDomainIds();
    vertexChannels.domainId = base + 1;
    cornerChannels.domainId = base + 2;
    faceChannels.domainId = base + 3;
}

MeshGeometryBase::~MeshGeometryBase() {
    endFanIndex();
    // The raw tables go first: their index handles observe corner channels.
    if (rawNormals) {
        rawNormals->index.unbind();
        rawNormals->values.release();
        delete rawNormals;
        rawNormals = nullptr;
    }
    for (RawUVTable** table : {&rawUVs, &rawUV2s}) {
        if (*table) {
            (*table)->index.unbind();
            (*table)->values.release();
            delete *table;
            *table = nullptr;
        }
    }
    if (faceSets) {
        faceSets->faceSetIndex.unbind();
        faceSets->records.release();
        delete faceSets;
        faceSets = nullptr;
    }
    smoothingGroups.unbind();
    vertexFeatures.unbind();
    duplicates.unbind();
    uv2s.unbind();
    uvs.unbind();
    byteNormals.unbind();
    normals.unbind();
    usedVertices.release();
    meshRecords.destroyAll();
    faceChannels.removeAll();
    cornerChannels.removeAll();
    vertexChannels.removeAll();
    faceChannels.records.release();
    cornerChannels.records.release();
    vertexChannels.records.release();
    edgeClasses.unbind();
    // The further-fan nodes come from a pool and hang from vertexFans, so each chain is given back
    // before the table of heads is released.
    for (std::uint32_t v = 0, n = vertexFans.count(); v < n; ++v)
        releaseFanNodes(v);
    vertexFans.release();
    vertexCorner.release();
    cornerTwin.release();
    cornerVertex.release();
}

// Makes all the room before commitVertex changes anything, so a failure leaves vertexCount as it
// was. commitVertex reports no failure and must follow a successful call.
bool MeshGeometryBase::prepareVertex() {
    // One more vertex here would wrap the count to 0. The highest index handed out is thus
    // 0xFFFFFFFE, which cannot be mistaken for kNoIndex.
    if (vertexCount == kNoIndex)
        return false;
    const std::uint32_t n = vertexCount + 1;
    return makeRoom(vertexCorner, n) && makeRoom(vertexFans, n) && vertexChannels.prepareResize(n);
}

std::uint32_t MeshGeometryBase::commitVertex() {
    const std::uint32_t v = vertexCount;
    vertexCorner.append(kNoIndex);
    vertexFans.append(nullptr);
    vertexCount = v + 1;
    vertexChannels.commitResize(vertexCount);
    // The mask drops EdgeClassesValid and UsedVerticesValid, which a new vertex puts out of date,
    // and keeps the normal flags.
    flags &= KeptByEdits;
    return v;
}

bool MeshGeometryBase::prepareVertices(std::uint32_t n) {
    // Compared by subtraction because vertexCount + n could wrap: with 0xFFFFFFF0 vertices, at
    // most 15 more fit.
    if (n > kNoIndex - vertexCount)
        return false;
    const std::uint32_t total = vertexCount + n;
    return makeRoom(vertexCorner, total) && makeRoom(vertexFans, total) && vertexChannels.prepareResize(total);
}

std::uint32_t MeshGeometryBase::commitVertices(std::uint32_t n) {
    const std::uint32_t v = vertexCount;
    vertexCorner.resize(v + n, kNoIndex);
    vertexFans.resize(v + n, nullptr);
    vertexCount = v + n;
    vertexChannels.commitResize(vertexCount);
    flags &= KeptByEdits;
    return v;
}

bool MeshGeometryBase::reserveVertexTables(std::uint32_t n) {
    const bool corners = vertexCorner.reserve(0, n);
    const bool fans = vertexFans.reserve(0, n);
    return vertexChannels.reserveAll(n) && corners && fans;
}

// The limit also keeps 3 x n within 32 bits. Each table is asked for its room even if an earlier
// one failed, and the result is true only when all have it.
bool MeshGeometryBase::reserveFaces(std::uint32_t n) {
    if (n > kMaxFaces)
        return false;
    const bool vertices = cornerVertex.reserve(0, 3 * n);
    const bool twins = cornerTwin.reserve(0, 3 * n);
    const bool faces = faceChannels.reserveAll(n);
    return cornerChannels.reserveAll(3 * n) && faces && vertices && twins;
}

bool MeshGeometryBase::addFaceSets(std::uint32_t n) {
    const std::uint32_t have = faceSetCount();
    if (n == 0 || n > FaceSetTable::kMaxFaceSets || n > FaceSetTable::kMaxFaceSets - have)
        return false;
    FaceSetTable* table = faceSets;
    // A new table is attached to the mesh only after its records and its index channel are ready,
    // so a failure deletes it and leaves faceSets null; a table already in use is not freed.
    const bool fresh = table == nullptr;
    if (fresh) {
        table = new FaceSetTable;
        if (!table)
            return false;
    }
    if (!table->records.reserve(have + n)) {
        if (fresh)
            delete table;
        return false;
    }
    if (fresh) {
        // Faces that exist already fall into set 0.
        if (!faceChannels.createDefaulted<std::uint32_t>(table->faceSetIndex, kTagFaceSetIndex, 0) &&
            !faceChannels.bind(table->faceSetIndex, kTagFaceSetIndex)) {
            table->records.release();
            delete table;
            return false;
        }
        table->currentFaceSet = 0;
        table->grouped = 0;
        faceSets = table;
    }
    // No faces yet and no first face: kNoIndex makes readers such as faceSetTriangles return null
    // until the set gets a range.
    for (std::uint32_t i = 0; i < n; ++i)
        table->records.append(FaceSetRecord{0, kNoIndex});
    return true;
}

void MeshGeometryBase::recordNewFace(std::uint32_t f) {
    if (FaceSetTable* table = faceSets) {
        const std::uint32_t set = table->currentFaceSet;
        if (set < table->records.count()) {
            // The new face may lie apart from the others of its set, so the ranges in the records
            // cannot be relied on until the faces are regrouped.
            table->grouped = 0;
            ++table->records[set].faceCount;
            if (table->faceSetIndex.data)
                table->faceSetIndex.as<std::uint32_t>()[f] = set;
        }
    }
    if (smoothingGroups.data)
        smoothingGroups.as<std::uint32_t>()[f] = currentSmoothingGroup;
}
