// The mesh classes of both precisions and their factory: see mesh.h. The
// interface's operations are thin, bounds-tested accesses to the geometry.
#include "model/mesh.h"

#include <cmath>
#include <type_traits>

#include "model/mesh_tags.h"

MeshInterface::~MeshInterface() = default;
MeshVisitor::~MeshVisitor() = default;

Mesh::Mesh(std::uint32_t meshKind, std::uint32_t positionDataType)
    : TaggedObject(kTagMeshObject), MeshInterface(positionDataType), kind(meshKind) {
    bounds.radius = 0.0f;
}

Mesh::~Mesh() {
    faceSetBounds.release();
    faceSetFlags.release();
    altName = String();
}

Mesh* Mesh::create(std::uint32_t kind) {
    if (kind == SinglePrecisionMesh)
        return new MeshOf<float>;
    if (kind == DoublePrecisionMesh)
        return new MeshOf<double>;
    return nullptr;
}

namespace {

template <class T>
T* channelData(const ChannelRegistry& registry, Tag tag) {
    ChannelRecord* record = registry.find(tag);
    return record ? static_cast<T*>(record->data) : nullptr;
}

bool hasChannel(const ChannelRegistry& registry, Tag tag) {
    return registry.find(tag) != nullptr;
}

bool removeChannel(ChannelRegistry& registry, Tag tag) {
    ChannelRecord* record = registry.find(tag);
    if (!record || !record->channel)
        return false;
    registry.remove(record->channel->recordIndex);
    return true;
}

// The copies of one position: the next member of v's '#Dup' ring, or kNoIndex
// when v has no ring or the ring points outside the mesh.
std::uint32_t nextInRing(const std::int32_t* ring, std::uint32_t vertexCount, std::uint32_t v) {
    const std::uint32_t next = static_cast<std::uint32_t>(ring[v]);
    return next < vertexCount ? next : kNoIndex;
}

// Bounds of a point set, computed in the precision Real with start values
// that no coordinate of that precision exceeds.
template <class Real>
class BoundsAccumulator {
public:
    static constexpr Real kStart = std::is_same_v<Real, float> ? Real(1e38) : Real(1e308);

    // A point with an infinite or NaN coordinate (a file may hold one) has no
    // place to frame; left in, it would make the whole box infinite.
    static bool isFinite(const typename PositionOf<Real>::Type& p) {
        return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
    }
    void widen(const typename PositionOf<Real>::Type& p) {
        if (!isFinite(p))
            return;
        lo[0] = p.x < lo[0] ? p.x : lo[0];
        lo[1] = p.y < lo[1] ? p.y : lo[1];
        lo[2] = p.z < lo[2] ? p.z : lo[2];
        hi[0] = p.x > hi[0] ? p.x : hi[0];
        hi[1] = p.y > hi[1] ? p.y : hi[1];
        hi[2] = p.z > hi[2] ? p.z : hi[2];
    }
    void finishBox() {
        radius = -kStart;
        for (int k = 0; k < 3; ++k) {
            centre[k] = (lo[k] + hi[k]) / 2;
            half[k] = (hi[k] - lo[k]) / 2;
            radius = half[k] > radius ? half[k] : radius;
        }
        radiusSquared = radius * radius;
    }
    // Grows the sphere so that it holds p.
    void include(const typename PositionOf<Real>::Type& p) {
        if (!isFinite(p))
            return;
        const Real dx = p.x - centre[0], dy = p.y - centre[1], dz = p.z - centre[2];
        const Real d2 = dx * dx + dy * dy + dz * dz;
        if (d2 > radiusSquared) {
            radiusSquared = d2;
            radius = std::sqrt(d2);
        }
    }
    BoundsRecord result() const {
        return BoundsRecord{
            {static_cast<float>(centre[0]), static_cast<float>(centre[1]), static_cast<float>(centre[2])},
            static_cast<float>(radius),
            {static_cast<float>(half[0]), static_cast<float>(half[1]), static_cast<float>(half[2])}};
    }

    Real lo[3] = {kStart, kStart, kStart};
    Real hi[3] = {-kStart, -kStart, -kStart};
    Real centre[3] = {0, 0, 0};
    Real half[3] = {0, 0, 0};
    Real radius = 0;
    Real radiusSquared = 0;
};

void scaleBounds(BoundsRecord& b, float factor) {
    b.centre.x *= factor;
    b.centre.y *= factor;
    b.centre.z *= factor;
    b.radius *= factor;
    b.halfExtents.x *= factor;
    b.halfExtents.y *= factor;
    b.halfExtents.z *= factor;
}

}  // namespace

template <class Real>
MeshOf<Real>::MeshOf()
    : Mesh(std::is_same_v<Real, float> ? SinglePrecisionMesh : DoublePrecisionMesh,
           std::is_same_v<Real, float> ? Float32Data : Float64Data) {}

template <class Real>
MeshOf<Real>::~MeshOf() {
    delete boundaryBuckets;
    boundaryBuckets = nullptr;
}

// ---- Topology, positions and raw arrays ----

template <class Real>
bool MeshOf<Real>::hasCompactFaces() const {
    return geometry.faceCount == geometry.faceSlotCount;
}

template <class Real>
std::uint32_t MeshOf<Real>::vertexCount() const {
    return geometry.vertexCount;
}

template <class Real>
std::uint32_t MeshOf<Real>::verticesPerFace() const {
    return 3;
}

template <class Real>
const void* MeshOf<Real>::positions() const {
    return geometry.positions.data();
}

template <class Real>
const void* MeshOf<Real>::vertexNormals() const {
    if (hasChannel(geometry.vertexChannels, kTagNormals))
        return channelData<void>(geometry.vertexChannels, kTagNormals);
    return channelData<void>(geometry.vertexChannels, kTagByteNormals);
}

template <class Real>
const float* MeshOf<Real>::vertexUVs() const {
    return channelData<float>(geometry.vertexChannels, kTagUVs);
}

template <class Real>
const float* MeshOf<Real>::vertexUV2s() const {
    return channelData<float>(geometry.vertexChannels, kTagUV2s);
}

template <class Real>
std::uint32_t MeshOf<Real>::faceCount() const {
    return hasCompactFaces() ? geometry.faceCount : 0;
}

template <class Real>
std::uint32_t MeshOf<Real>::cornerCount() const {
    return hasCompactFaces() ? 3 * geometry.faceCount : 0;
}

template <class Real>
const std::uint32_t* MeshOf<Real>::triangles() const {
    return geometry.cornerVertex.data();
}

template <class Real>
std::uint32_t MeshOf<Real>::vertexNormalFormat() const {
    if (hasChannel(geometry.vertexChannels, kTagNormals))
        return Float32Data;
    if (hasChannel(geometry.vertexChannels, kTagByteNormals))
        return Int8Data;
    return NoDataType;
}

template <class Real>
bool MeshOf<Real>::getVertexDouble(std::uint32_t i, double* xyz) const {
    if (i >= geometry.vertexCount)
        return false;
    const auto& p = geometry.positions[i];
    xyz[0] = p.x;
    xyz[1] = p.y;
    xyz[2] = p.z;
    return true;
}

template <class Real>
bool MeshOf<Real>::getVertexFloat(std::uint32_t i, float* xyz) const {
    if (i >= geometry.vertexCount)
        return false;
    const auto& p = geometry.positions[i];
    xyz[0] = static_cast<float>(p.x);
    xyz[1] = static_cast<float>(p.y);
    xyz[2] = static_cast<float>(p.z);
    return true;
}

template <class Real>
bool MeshOf<Real>::getCornerEdge(std::uint32_t y, std::uint32_t* from, std::uint32_t* to) const {
    if (y >= 3 * geometry.faceCount)
        return false;
    static constexpr std::uint32_t kNext[3] = {1, 2, 0};
    *from = geometry.cornerVertex[y];
    *to = geometry.cornerVertex[3 * (y / 3) + kNext[y % 3]];
    return true;
}

template <class Real>
bool MeshOf<Real>::getTwinCorner(std::uint32_t y, std::uint32_t* twin) const {
    if (y >= 3 * geometry.faceCount)
        return false;
    const std::uint32_t t = geometry.cornerTwin[y];
    if (t == kNoIndex)
        return false;
    *twin = cornerIdToInterface(t);
    return true;
}

template <class Real>
bool MeshOf<Real>::getCornerFace(std::uint32_t y, std::uint32_t* face) const {
    if (y >= 3 * geometry.faceCount)
        return false;
    *face = y / 3;
    return true;
}

template <class Real>
bool MeshOf<Real>::getFaceVertices(std::uint32_t f, std::uint32_t* first, std::uint32_t* second,
                                   std::uint32_t* third) const {
    if (f >= geometry.faceCount)
        return false;
    *first = geometry.cornerVertex[3 * f];
    *second = geometry.cornerVertex[3 * f + 1];
    *third = geometry.cornerVertex[3 * f + 2];
    return true;
}

template <class Real>
bool MeshOf<Real>::getFaceCorners(std::uint32_t f, std::uint32_t* y0, std::uint32_t* y1,
                                  std::uint32_t* y2) const {
    if (f >= geometry.faceCount)
        return false;
    *y0 = 3 * f;
    *y1 = 3 * f + 1;
    *y2 = 3 * f + 2;
    return true;
}

template <class Real>
bool MeshOf<Real>::getFaceSmoothingGroup(std::uint32_t f, std::uint32_t* group) const {
    *group = 0;
    if (f >= geometry.faceCount)
        return false;
    if (const std::uint32_t* groups = channelData<std::uint32_t>(geometry.faceChannels, kTagSmoothingGroups))
        *group = groups[f];
    return true;
}

// ---- Building ----

template <class Real>
bool MeshOf<Real>::addVertex(float x, float y, float z, std::uint32_t* index) {
    if (geometry.vertexCount == kNoIndex)
        return false;
    const std::uint32_t v = geometry.addVertex();
    if (v == kNoIndex)
        return false;
    geometry.positions[v] = {static_cast<Real>(x), static_cast<Real>(y), static_cast<Real>(z)};
    *index = v;
    return true;
}

template <class Real>
std::uint32_t MeshOf<Real>::addVertices(const float* xyz, std::uint32_t n, std::uint32_t stride) {
    if (!xyz)
        return 0;
    const std::uint32_t room = kNoIndex - geometry.vertexCount;
    geometry.reserveVertices(geometry.vertexCount + (n < room ? n : room));
    const std::size_t step = stride > 12 ? stride : 12;
    const char* at = reinterpret_cast<const char*>(xyz);
    std::uint32_t added = 0;
    std::uint32_t index = 0;
    for (; added < n; ++added, at += step) {
        const float* p = reinterpret_cast<const float*>(at);
        if (!addVertex(p[0], p[1], p[2], &index))
            break;
    }
    return added;
}

template <class Real>
bool MeshOf<Real>::addFace(std::uint32_t first, std::uint32_t second, std::uint32_t third,
                           std::uint32_t* face) {
    const std::uint32_t vertices = geometry.vertexCount;
    if (geometry.faceCount >= kMaxFaces || first >= vertices || second >= vertices || third >= vertices ||
        first == second || second == third || first == third)
        return false;
    const std::uint32_t f = geometry.addFace(first, second, third);
    if (f == kNoIndex)
        return false;
    geometry.flags &= MeshGeometryBase::KeptByEdits;
    *face = f;
    return true;
}

template <class Real>
std::uint32_t MeshOf<Real>::addFaces(const std::uint32_t* indices, std::uint32_t n) {
    if (!indices)
        return 0;
    const std::uint32_t room = kMaxFaces - geometry.faceCount;
    geometry.reserveFaces(geometry.faceCount + (n < room ? n : room));
    std::uint32_t added = 0;
    std::uint32_t face = 0;
    for (std::uint32_t i = 0; i < n && geometry.faceCount < kMaxFaces; ++i) {
        const std::uint32_t* t = indices + 3 * static_cast<std::size_t>(i);
        if (addFace(t[0], t[1], t[2], &face))
            ++added;
    }
    if (added)
        geometry.flags &= MeshGeometryBase::KeptByEdits;
    return added;
}

// ---- Normals and texture coordinates ----

template <class Real>
bool MeshOf<Real>::hasVertexNormalsOrUVs() const {
    return hasChannel(geometry.vertexChannels, kTagNormals) || hasChannel(geometry.vertexChannels, kTagUVs);
}

template <class Real>
bool MeshOf<Real>::hasVertexNormals() const {
    return hasChannel(geometry.vertexChannels, kTagNormals);
}

template <class Real>
bool MeshOf<Real>::setVertexNormals(const float* normals, std::uint32_t n, std::uint32_t stride) {
    if (!normals || n != geometry.vertexCount || hasChannel(geometry.vertexChannels, kTagNormals) ||
        hasChannel(geometry.vertexChannels, kTagByteNormals))
        return false;
    if (!geometry.vertexChannels.template createDefaulted<Vec3f>(geometry.normals, kTagNormals,
                                                                 Vec3f{0, 0, 0}))
        return false;
    Vec3f* out = channelData<Vec3f>(geometry.vertexChannels, kTagNormals);
    const std::size_t step = stride > 12 ? stride : 12;
    const char* at = reinterpret_cast<const char*>(normals);
    for (std::uint32_t i = 0; i < n; ++i, at += step) {
        const float* p = reinterpret_cast<const float*>(at);
        out[i] = Vec3f{p[0], p[1], p[2]};
    }
    geometry.flags &= MeshGeometryBase::KeptByEdits;
    return true;
}

template <class Real>
bool MeshOf<Real>::getVertexNormal(std::uint32_t i, float* xyz) const {
    if (i >= geometry.vertexCount || !hasChannel(geometry.vertexChannels, kTagNormals))
        return false;
    const Vec3f& n = channelData<Vec3f>(geometry.vertexChannels, kTagNormals)[i];
    xyz[0] = n.x;
    xyz[1] = n.y;
    xyz[2] = n.z;
    return true;
}

template <class Real>
bool MeshOf<Real>::setVertexNormal(std::uint32_t i, const float* xyz) {
    if (i >= geometry.vertexCount || !hasChannel(geometry.vertexChannels, kTagNormals) ||
        hasChannel(geometry.vertexChannels, kTagByteNormals))
        return false;
    channelData<Vec3f>(geometry.vertexChannels, kTagNormals)[i] = Vec3f{xyz[0], xyz[1], xyz[2]};
    geometry.flags &= MeshGeometryBase::KeptByEdits;
    return true;
}

template <class Real>
bool MeshOf<Real>::removeVertexNormals() {
    if (!removeChannel(geometry.vertexChannels, kTagNormals))
        return false;
    // The computed-normals bit goes with the channel.
    geometry.flags &= MeshGeometryBase::KeptByEdits & ~std::uint32_t(MeshGeometryBase::VertexNormals);
    return true;
}

namespace {

// The two texture-coordinate sets differ only in their tag and handle.
bool setUVChannel(MeshGeometryBase& geometry, ChannelHandle& handle, Tag tag, const float* uvs,
                  std::uint32_t n, std::uint32_t stride) {
    const std::uint32_t vertices = geometry.vertexCount;
    if (!uvs || n < vertices || hasChannel(geometry.vertexChannels, tag))
        return false;
    if (!geometry.vertexChannels.createDefaulted<Vec2f>(handle, tag, Vec2f{0, 0}))
        return false;
    Vec2f* out = channelData<Vec2f>(geometry.vertexChannels, tag);
    const std::size_t step = stride > 8 ? stride : 8;
    const char* at = reinterpret_cast<const char*>(uvs);
    for (std::uint32_t i = 0; i < vertices; ++i, at += step) {
        const float* p = reinterpret_cast<const float*>(at);
        out[i] = Vec2f{p[0], p[1]};
    }
    geometry.flags &= MeshGeometryBase::KeptByEdits;
    return true;
}

bool getUV(const MeshGeometryBase& geometry, Tag tag, std::uint32_t i, float* uv) {
    if (i >= geometry.vertexCount || !hasChannel(geometry.vertexChannels, tag))
        return false;
    const Vec2f& value = channelData<Vec2f>(geometry.vertexChannels, tag)[i];
    uv[0] = value.x;
    uv[1] = value.y;
    return true;
}

bool setUV(MeshGeometryBase& geometry, Tag tag, std::uint32_t i, const float* uv) {
    if (i >= geometry.vertexCount || !hasChannel(geometry.vertexChannels, tag))
        return false;
    channelData<Vec2f>(geometry.vertexChannels, tag)[i] = Vec2f{uv[0], uv[1]};
    geometry.flags &= MeshGeometryBase::KeptByEdits;
    return true;
}

bool removeUVs(MeshGeometryBase& geometry, Tag tag) {
    if (!removeChannel(geometry.vertexChannels, tag))
        return false;
    geometry.flags &= MeshGeometryBase::KeptByEdits;
    return true;
}

}  // namespace

template <class Real>
bool MeshOf<Real>::hasVertexUVs() const {
    return hasChannel(geometry.vertexChannels, kTagUVs);
}

template <class Real>
bool MeshOf<Real>::setVertexUVs(const float* uvs, std::uint32_t n, std::uint32_t stride) {
    return setUVChannel(geometry, geometry.uvs, kTagUVs, uvs, n, stride);
}

template <class Real>
bool MeshOf<Real>::getVertexUV(std::uint32_t i, float* uv) const {
    return getUV(geometry, kTagUVs, i, uv);
}

template <class Real>
bool MeshOf<Real>::setVertexUV(std::uint32_t i, const float* uv) {
    return setUV(geometry, kTagUVs, i, uv);
}

template <class Real>
bool MeshOf<Real>::removeVertexUVs() {
    return removeUVs(geometry, kTagUVs);
}

template <class Real>
bool MeshOf<Real>::hasVertexUV2s() const {
    return hasChannel(geometry.vertexChannels, kTagUV2s);
}

template <class Real>
bool MeshOf<Real>::setVertexUV2s(const float* uvs, std::uint32_t n, std::uint32_t stride) {
    return setUVChannel(geometry, geometry.uv2s, kTagUV2s, uvs, n, stride);
}

template <class Real>
bool MeshOf<Real>::getVertexUV2(std::uint32_t i, float* uv) const {
    return getUV(geometry, kTagUV2s, i, uv);
}

template <class Real>
bool MeshOf<Real>::setVertexUV2(std::uint32_t i, const float* uv) {
    return setUV(geometry, kTagUV2s, i, uv);
}

template <class Real>
bool MeshOf<Real>::removeVertexUV2s() {
    return removeUVs(geometry, kTagUV2s);
}

// ---- Face sets ----

template <class Real>
bool MeshOf<Real>::hasFaceSets() const {
    return geometry.faceSets != nullptr;
}

template <class Real>
std::uint32_t MeshOf<Real>::faceSetCount() const {
    return geometry.faceSetCount();
}

template <class Real>
std::uint32_t MeshOf<Real>::faceSetFaceCount(std::uint32_t i) const {
    if (!hasCompactFaces() || i >= geometry.faceSetCount())
        return 0;
    return geometry.faceSets->records[i].faceCount;
}

template <class Real>
std::uint32_t MeshOf<Real>::faceSetCornerCount(std::uint32_t i) const {
    return 3 * faceSetFaceCount(i);
}

template <class Real>
std::uint32_t MeshOf<Real>::faceSetFirstFace(std::uint32_t i) const {
    if (i >= geometry.faceSetCount())
        return kNoIndex;
    return geometry.faceSets->records[i].firstFace;
}

template <class Real>
const std::uint32_t* MeshOf<Real>::faceSetTriangles(std::uint32_t i) const {
    if (i >= geometry.faceSetCount())
        return nullptr;
    const FaceSetRecord& set = geometry.faceSets->records[i];
    // A stale range (faces added after the regrouping) must not lead a reader past the table.
    if (set.firstFace == kNoIndex || set.firstFace > geometry.faceSlotCount ||
        set.faceCount > geometry.faceSlotCount - set.firstFace)
        return nullptr;
    return geometry.cornerVertex.data() + 3 * static_cast<std::size_t>(set.firstFace);
}

template <class Real>
bool MeshOf<Real>::addFaceSets(std::uint32_t n) {
    const std::uint32_t have = geometry.faceSetCount();
    if (n == 0 || n > kMaxFaces || n > kMaxFaces - have)
        return false;
    // Reserved first, so that a refusal changes nothing.
    if (!faceSetFlags.reserve(have + n) || !faceSetBounds.reserve(have + n) || !geometry.addFaceSets(n))
        return false;
    BoundsRecord fresh{};
    fresh.radius = 0.0f;
    for (std::uint32_t i = 0; i < n; ++i) {
        faceSetFlags.append(0);
        faceSetBounds.append(fresh);
    }
    return true;
}

template <class Real>
std::uint32_t MeshOf<Real>::addFaceSet() {
    const std::uint32_t have = geometry.faceSetCount();
    return addFaceSets(1) ? have : kNoIndex;
}

template <class Real>
std::uint32_t MeshOf<Real>::currentFaceSet() const {
    return geometry.faceSets ? geometry.faceSets->currentFaceSet : 0;
}

template <class Real>
bool MeshOf<Real>::setCurrentFaceSet(std::uint32_t i) {
    if (i >= geometry.faceSetCount())
        return false;
    geometry.faceSets->currentFaceSet = i;
    return true;
}

template <class Real>
bool MeshOf<Real>::getFaceFaceSet(std::uint32_t f, std::uint32_t* set) const {
    if (!geometry.faceSets || f >= geometry.faceCount)
        return false;
    const std::uint32_t* sets = channelData<std::uint32_t>(geometry.faceChannels, kTagFaceSetIndex);
    if (!sets)
        return false;
    *set = sets[f];
    return true;
}

template <class Real>
bool MeshOf<Real>::areFacesGrouped() const {
    return geometry.faceSets && geometry.faceSets->grouped;
}

// ---- Edge classes and boundary buckets ----

template <class Real>
void MeshOf<Real>::removeEdgeClasses() {
    removeChannel(geometry.cornerChannels, kTagEdgeClasses);
    geometry.flags &= ~static_cast<std::uint32_t>(MeshGeometryBase::EdgeClassesValid);
}

template <class Real>
bool MeshOf<Real>::getFaceEdgeClasses(std::uint32_t f, std::uint8_t* e0, std::uint8_t* e1,
                                      std::uint8_t* e2) const {
    const std::uint8_t* classes = edgeClasses();
    if (!classes || f >= geometry.faceCount)
        return false;
    *e0 = classes[3 * f];
    *e1 = classes[3 * f + 1];
    *e2 = classes[3 * f + 2];
    return true;
}

template <class Real>
bool MeshOf<Real>::getCornerEdgeClass(std::uint32_t y, std::uint8_t* bits) const {
    const std::uint8_t* classes = edgeClasses();
    if (!classes || y >= 3 * geometry.faceCount)
        return false;
    *bits = classes[y];
    return true;
}

template <class Real>
const std::uint8_t* MeshOf<Real>::edgeClasses() const {
    return channelData<std::uint8_t>(geometry.cornerChannels, kTagEdgeClasses);
}

template <class Real>
const std::uint8_t* MeshOf<Real>::faceSetEdgeClasses(std::uint32_t i) const {
    const std::uint8_t* classes = edgeClasses();
    if (!classes || !areFacesGrouped() || i >= geometry.faceSetCount())
        return nullptr;
    const std::uint32_t first = geometry.faceSets->records[i].firstFace;
    if (first == kNoIndex || first > geometry.faceSlotCount)
        return nullptr;
    return classes + 3 * static_cast<std::size_t>(first);
}

template <class Real>
std::uint32_t MeshOf<Real>::classifyBoundaryEdges(std::uint8_t categoryMask) {
    if (!boundaryBuckets) {
        boundaryBuckets = new BoundaryEdgeBuckets;
        if (!boundaryBuckets)
            return 0;
    }
    return boundaryBuckets->classify(geometry, categoryMask);
}

template <class Real>
const BoundaryEdge* MeshOf<Real>::boundaryEdges() const {
    return boundaryBuckets ? boundaryBuckets->allEdges() : nullptr;
}

template <class Real>
std::uint32_t MeshOf<Real>::boundaryEdgeCount() const {
    return boundaryBuckets ? boundaryBuckets->edgeCount() : 0;
}

template <class Real>
const BoundaryEdge* MeshOf<Real>::boundaryEdgesOfCategory(std::uint32_t category) const {
    return boundaryBuckets ? boundaryBuckets->edgesOfCategory(category) : nullptr;
}

template <class Real>
std::uint32_t MeshOf<Real>::boundaryEdgeCountOfCategory(std::uint32_t category) const {
    return boundaryBuckets ? boundaryBuckets->countOfCategory(category) : 0;
}

template <class Real>
const BoundaryEdge* MeshOf<Real>::faceSetBoundaryEdgesOfCategory(std::uint32_t i,
                                                                 std::uint32_t category) const {
    return boundaryBuckets ? boundaryBuckets->faceSetEdgesOfCategory(i, category) : nullptr;
}

template <class Real>
std::uint32_t MeshOf<Real>::faceSetBoundaryEdgeCountOfCategory(std::uint32_t i,
                                                               std::uint32_t category) const {
    return boundaryBuckets ? boundaryBuckets->faceSetCountOfCategory(i, category) : 0;
}

// ---- Vertex maps, bounds, state ----

template <class Real>
bool MeshOf<Real>::mapVerticesByDuplicateRing(bool usedOnly, bool ignoreRings, Array<std::uint32_t>& out,
                                              std::uint32_t* count) const {
    const std::uint32_t vertices = geometry.vertexCount;
    out.clear();
    *count = 0;
    if (vertices && !out.resize(vertices, kNoIndex))
        return false;
    const std::int32_t* ring =
        ignoreRings ? nullptr : channelData<std::int32_t>(geometry.vertexChannels, kTagDuplicates);
    const std::uint32_t* corner = geometry.vertexCorner.data();
    std::uint32_t next = 0;
    for (std::uint32_t i = 0; i < vertices; ++i) {
        const bool used = corner[i] != kNoIndex;
        if (usedOnly && !used) {
            out[i] = kNoIndex;
            continue;
        }
        // The ring's smallest member (its smallest used member when only used
        // vertices get numbers); the walk is bounded so that a broken ring
        // cannot hold it.
        std::uint32_t m = i;
        if (ring && nextInRing(ring, vertices, i) != kNoIndex) {
            std::uint32_t v = nextInRing(ring, vertices, i);
            for (std::uint32_t steps = 0; v != kNoIndex && v != i && steps < vertices; ++steps) {
                if (v < m && (!usedOnly || corner[v] != kNoIndex))
                    m = v;
                v = nextInRing(ring, vertices, v);
            }
        }
        if (m == i) {
            out[i] = next++;
        } else {
            out[i] = out[m];
            if (!usedOnly)
                ++next;
        }
    }
    *count = next;
    return true;
}

template <class Real>
void MeshOf<Real>::getBoundingBox(float* min, float* max) const {
    BoundsAccumulator<Real> box;
    for (std::uint32_t i = 0, n = geometry.vertexCount; i < n; ++i)
        box.widen(geometry.positions[i]);
    for (int k = 0; k < 3; ++k) {
        min[k] = static_cast<float>(box.lo[k]);
        max[k] = static_cast<float>(box.hi[k]);
    }
}

template <class Real>
bool MeshOf<Real>::isPrepared() const {
    return hasChannel(geometry.vertexChannels, kTagDuplicates);
}

// ---- Mesh ----

template <class Real>
bool MeshOf<Real>::hasFaceNormals() const {
    return (geometry.flags & MeshGeometryBase::FaceNormals) != 0;
}

template <class Real>
void MeshOf<Real>::recomputeBounds() {
    const std::uint32_t vertices = geometry.vertexCount;
    BoundsAccumulator<Real> all;
    for (std::uint32_t i = 0; i < vertices; ++i)
        all.widen(geometry.positions[i]);
    all.finishBox();
    for (std::uint32_t i = 0; i < vertices; ++i)
        all.include(geometry.positions[i]);
    bounds = all.result();

    // Each set's bounds come from the faces that '#FSi' puts in it, so they
    // hold whether or not the faces have been regrouped yet; a freed face
    // slot belongs to no set.
    const std::uint32_t sets = faceSetBounds.count();
    if (!sets)
        return;
    Array<BoundsAccumulator<Real>> scratch;
    if (!scratch.resize(sets))
        return;
    const std::uint32_t* setOf = channelData<std::uint32_t>(geometry.faceChannels, kTagFaceSetIndex);
    const std::uint32_t* cornerVertex = geometry.cornerVertex.data();
    const std::uint32_t slots = geometry.faceSlotCount;
    for (int pass = 0; pass < 2; ++pass) {
        for (std::uint32_t f = 0; setOf && f < slots; ++f) {
            const std::uint32_t s = setOf[f];
            if (s >= sets || geometry.isFreeFace(f))
                continue;
            for (std::uint32_t k = 0; k < 3; ++k) {
                const std::uint32_t v = cornerVertex[3 * f + k];
                if (v >= vertices)
                    continue;
                if (pass == 0)
                    scratch[s].widen(geometry.positions[v]);
                else
                    scratch[s].include(geometry.positions[v]);
            }
        }
        if (pass == 0) {
            for (std::uint32_t s = 0; s < sets; ++s)
                scratch[s].finishBox();
        }
    }
    for (std::uint32_t s = 0; s < sets; ++s)
        faceSetBounds[s] = scratch[s].result();
}

template <class Real>
void MeshOf<Real>::scale(double factor) {
    const Real by = static_cast<Real>(factor);
    for (std::uint32_t i = 0, n = geometry.vertexCount; i < n; ++i) {
        auto& p = geometry.positions[i];
        p.x *= by;
        p.y *= by;
        p.z *= by;
    }
    const float byFloat = static_cast<float>(factor);
    scaleBounds(bounds, byFloat);
    for (std::uint32_t s = 0, n = faceSetBounds.count(); s < n; ++s)
        scaleBounds(faceSetBounds[s], byFloat);
}

template <class Real>
std::uint32_t MeshOf<Real>::usedVertexCount() const {
    return geometry.usedVertices.count();
}

template <class Real>
const std::uint32_t* MeshOf<Real>::usedVertices() const {
    return geometry.usedVertices.count() ? geometry.usedVertices.data() : nullptr;
}

template <class Real>
void MeshOf<Real>::rebuildUsedVertices() {
    if (geometry.flags & MeshGeometryBase::UsedVerticesValid)
        return;
    Array<std::uint32_t>& used = geometry.usedVertices;
    used.clear();
    if (!used.reserve(geometry.vertexCount))
        return;
    for (std::uint32_t v = 0, n = geometry.vertexCount; v < n; ++v) {
        if (geometry.vertexCorner[v] != kNoIndex)
            used.append(v);
    }
    geometry.flags |= MeshGeometryBase::UsedVerticesValid;
}

template <class Real>
void MeshOf<Real>::accept(MeshVisitor& visitor) {
    visitor.visit(*this);
}

template <class Real>
void MeshOf<Real>::acceptDrawing(MeshVisitor& visitor) {
    visitor.visit(*this);
}

// ---- Raw attribute tables ----

namespace {

// The three raw tables share their operations; they differ in the value
// type, the table pointer, how the table is made and dropped, and whether
// dropping clears the derived-data flags.
template <class Value>
struct RawAccess {
    RawAttributeTable<Value>*& table;
    bool (MeshGeometryBase::*create)(std::uint32_t);
    void (MeshGeometryBase::*drop)();
};

template <class Value>
constexpr std::uint32_t kComponents = sizeof(Value) / sizeof(float);

template <class Value>
Value valueFrom(const float* p) {
    if constexpr (kComponents<Value> == 3)
        return Value{p[0], p[1], p[2]};
    else
        return Value{p[0], p[1]};
}

template <class Value>
bool ensureTable(MeshGeometryBase& g, const RawAccess<Value>& raw, std::uint32_t hint) {
    return raw.table || (g.*raw.create)(hint);
}

template <class Value>
std::uint32_t addRawValues(MeshGeometryBase& g, const RawAccess<Value>& raw, const float* values,
                           std::uint32_t n) {
    if (!values || !ensureTable(g, raw, n))
        return 0;
    Array<Value>& list = raw.table->values;
    const std::uint32_t room = 0xFFFFFFFFu - list.count();
    const std::uint32_t want = n < room ? n : room;
    // Reserved first; when the whole run cannot be had, as many as fit are appended.
    list.reserve(list.count() + want);
    std::uint32_t added = 0;
    for (; added < want; ++added) {
        if (!list.append(valueFrom<Value>(values + kComponents<Value> * static_cast<std::size_t>(added))))
            break;
    }
    if (added)
        g.flags &= MeshGeometryBase::KeptByEdits;
    return added;
}

template <class Value>
bool addRawValue(MeshGeometryBase& g, const RawAccess<Value>& raw, const float* value, std::uint32_t* index) {
    if (!ensureTable(g, raw, 0))
        return false;
    Array<Value>& list = raw.table->values;
    const std::uint32_t at = list.count();
    if (at == 0xFFFFFFFFu || !list.append(valueFrom<Value>(value)))
        return false;
    *index = at;
    g.flags &= MeshGeometryBase::KeptByEdits;
    return true;
}

template <class Value>
bool getRawValue(const RawAttributeTable<Value>* table, std::uint32_t i, float* out) {
    if (!table || i >= table->values.count())
        return false;
    const float* p = reinterpret_cast<const float*>(&table->values[i]);
    for (std::uint32_t k = 0; k < kComponents<Value>; ++k)
        out[k] = p[k];
    return true;
}

template <class Value>
bool setFaceIndices(MeshGeometryBase& g, const RawAttributeTable<Value>* table, std::uint32_t f,
                    const std::uint32_t (&i)[3]) {
    if (!table || f >= g.faceCount)
        return false;
    const std::uint32_t count = table->values.count();
    if (i[0] >= count || i[1] >= count || i[2] >= count)
        return false;
    std::uint32_t* entries = table->index.template as<std::uint32_t>();
    if (!entries)
        return false;
    for (std::uint32_t k = 0; k < 3; ++k)
        entries[3 * f + k] = i[k];
    g.flags &= MeshGeometryBase::KeptByEdits;
    return true;
}

template <class Value>
bool getFaceIndices(const MeshGeometryBase& g, const RawAttributeTable<Value>* table, std::uint32_t f,
                    std::uint32_t* i0, std::uint32_t* i1, std::uint32_t* i2) {
    if (!table || f >= g.faceCount)
        return false;
    const std::uint32_t* entries = table->index.template as<std::uint32_t>();
    if (!entries)
        return false;
    *i0 = entries[3 * f];
    *i1 = entries[3 * f + 1];
    *i2 = entries[3 * f + 2];
    return true;
}

}  // namespace

#define DECIMORA_RAW_ACCESS(kind, Value, member, createFn, dropFn)              \
    RawAccess<Value> kind##Access {                                             \
        geometry.member, &MeshGeometryBase::createFn, &MeshGeometryBase::dropFn \
    }

template <class Real>
bool MeshOf<Real>::hasRawNormalsOrUVs() const {
    return geometry.rawNormals || geometry.rawUVs;
}

template <class Real>
bool MeshOf<Real>::hasRawNormals() const {
    return geometry.rawNormals != nullptr;
}

template <class Real>
std::uint32_t MeshOf<Real>::addRawNormals(const float* xyz, std::uint32_t n) {
    DECIMORA_RAW_ACCESS(normal, Vec3f, rawNormals, createRawNormalTable, dropRawNormals);
    return addRawValues(geometry, normalAccess, xyz, n);
}

template <class Real>
bool MeshOf<Real>::createRawNormals(std::uint32_t sizeHint) {
    return !geometry.rawNormals && geometry.createRawNormalTable(sizeHint);
}

template <class Real>
bool MeshOf<Real>::addRawNormal(float x, float y, float z, std::uint32_t* index) {
    DECIMORA_RAW_ACCESS(normal, Vec3f, rawNormals, createRawNormalTable, dropRawNormals);
    const float value[3] = {x, y, z};
    return addRawValue(geometry, normalAccess, value, index);
}

template <class Real>
std::uint32_t MeshOf<Real>::rawNormalCount() const {
    return geometry.rawNormals ? geometry.rawNormals->values.count() : 0;
}

template <class Real>
bool MeshOf<Real>::getRawNormal(std::uint32_t i, float* x, float* y, float* z) const {
    float value[3];
    if (!getRawValue(geometry.rawNormals, i, value))
        return false;
    *x = value[0];
    *y = value[1];
    *z = value[2];
    return true;
}

template <class Real>
bool MeshOf<Real>::setFaceNormalIndices(std::uint32_t f, std::uint32_t i0, std::uint32_t i1,
                                        std::uint32_t i2) {
    return setFaceIndices(geometry, geometry.rawNormals, f, {i0, i1, i2});
}

template <class Real>
bool MeshOf<Real>::getFaceNormalIndices(std::uint32_t f, std::uint32_t* i0, std::uint32_t* i1,
                                        std::uint32_t* i2) const {
    return getFaceIndices(geometry, geometry.rawNormals, f, i0, i1, i2);
}

template <class Real>
bool MeshOf<Real>::removeRawNormals() {
    if (!geometry.rawNormals)
        return false;
    geometry.dropRawNormals();
    geometry.flags &= MeshGeometryBase::KeptByEdits;
    return true;
}

#define DECIMORA_RAW_UV_OPERATIONS(S, member, createFn, dropFn)                                   \
    template <class Real>                                                                         \
    bool MeshOf<Real>::hasRaw##S##s() const {                                                     \
        return geometry.member != nullptr;                                                        \
    }                                                                                             \
    template <class Real>                                                                         \
    std::uint32_t MeshOf<Real>::addRaw##S##s(const float* uv, std::uint32_t n) {                  \
        DECIMORA_RAW_ACCESS(uv, Vec2f, member, createFn, dropFn);                                 \
        return addRawValues(geometry, uvAccess, uv, n);                                           \
    }                                                                                             \
    template <class Real>                                                                         \
    bool MeshOf<Real>::createRaw##S##s(std::uint32_t sizeHint) {                                  \
        if (geometry.member || !geometry.createFn(sizeHint))                                      \
            return false;                                                                         \
        geometry.flags &= MeshGeometryBase::KeptByEdits;                                          \
        return true;                                                                              \
    }                                                                                             \
    template <class Real>                                                                         \
    bool MeshOf<Real>::addRaw##S(float u, float v, std::uint32_t* index) {                        \
        DECIMORA_RAW_ACCESS(uv, Vec2f, member, createFn, dropFn);                                 \
        const float value[2] = {u, v};                                                            \
        return addRawValue(geometry, uvAccess, value, index);                                     \
    }                                                                                             \
    template <class Real>                                                                         \
    std::uint32_t MeshOf<Real>::raw##S##Count() const {                                           \
        return geometry.member ? geometry.member->values.count() : 0;                             \
    }                                                                                             \
    template <class Real>                                                                         \
    bool MeshOf<Real>::getRaw##S(std::uint32_t i, float* u, float* v) const {                     \
        float value[2];                                                                           \
        if (!getRawValue(geometry.member, i, value))                                              \
            return false;                                                                         \
        *u = value[0];                                                                            \
        *v = value[1];                                                                            \
        return true;                                                                              \
    }                                                                                             \
    template <class Real>                                                                         \
    bool MeshOf<Real>::setFace##S##Indices(std::uint32_t f, std::uint32_t i0, std::uint32_t i1,   \
                                           std::uint32_t i2) {                                    \
        return setFaceIndices(geometry, geometry.member, f, {i0, i1, i2});                        \
    }                                                                                             \
    template <class Real>                                                                         \
    bool MeshOf<Real>::getFace##S##Indices(std::uint32_t f, std::uint32_t* i0, std::uint32_t* i1, \
                                           std::uint32_t* i2) const {                             \
        return getFaceIndices(geometry, geometry.member, f, i0, i1, i2);                          \
    }

DECIMORA_RAW_UV_OPERATIONS(UV, rawUVs, createRawUVTable, dropRawUVs)
DECIMORA_RAW_UV_OPERATIONS(UV2, rawUV2s, createRawUV2Table, dropRawUV2s)

template <class Real>
bool MeshOf<Real>::removeRawUVs() {
    if (!geometry.rawUVs)
        return false;
    geometry.dropRawUVs();
    geometry.flags &= MeshGeometryBase::KeptByEdits;
    return true;
}

template <class Real>
bool MeshOf<Real>::removeRawUV2s() {
    if (!geometry.rawUV2s)
        return false;
    geometry.dropRawUV2s();
    return true;
}

// ---- Preparation-dependent operations ----

template <class Real>
void MeshOf<Real>::regroupFaces() {
    if (geometry.faceSets)
        geometry.regroupFaces();
}

template <class Real>
bool MeshOf<Real>::buildEdgeClasses(std::uint8_t preventUVFoldovers) {
    if (geometry.flags & MeshGeometryBase::EdgeClassesValid)
        return true;
    geometry.buildEdgeClasses(preventUVFoldovers != 0);
    return (geometry.flags & MeshGeometryBase::EdgeClassesValid) != 0;
}

namespace {

// Dense numbers over the seam rings. A vertex without corners has no seam
// ring to collect (its first corner is none), so it keeps a number of its own.
bool mapAcrossSeams(const MeshGeometryBase& g, bool usedOnly, bool uvRings, Array<std::uint32_t>& out,
                    std::uint32_t* count) {
    const std::uint32_t vertices = g.vertexCount;
    out.clear();
    *count = 0;
    if (vertices && !out.resize(vertices, kNoIndex))
        return false;
    const std::int32_t* ring = channelData<std::int32_t>(g.vertexChannels, kTagDuplicates);
    Array<std::uint32_t> members;
    std::uint32_t next = 0;
    for (std::uint32_t i = 0; i < vertices; ++i) {
        const bool used = g.vertexCorner[i] != kNoIndex;
        if (usedOnly && !used) {
            out[i] = kNoIndex;
            continue;
        }
        std::uint32_t m = i;
        if (used && ring && ring[i] != -1) {
            if (uvRings)
                g.collectUVSeamRing(i, members);
            else
                g.collectSeamRing(i, members);
            for (std::uint32_t k = 0; k < members.count(); ++k)
                m = members[k] < m ? members[k] : m;
        }
        if (m == i || out[m] == kNoIndex)
            out[i] = next++;
        else
            out[i] = out[m];
    }
    *count = next;
    return true;
}

}  // namespace

template <class Real>
bool MeshOf<Real>::mapVerticesAcrossSeams(bool usedOnly, Array<std::uint32_t>& out,
                                          std::uint32_t* count) const {
    return mapAcrossSeams(geometry, usedOnly, false, out, count);
}

template <class Real>
bool MeshOf<Real>::mapVerticesAcrossSeamsByAttribute(bool usedOnly, std::uint8_t, Array<std::uint32_t>& out,
                                                     std::uint32_t* count) const {
    return mapAcrossSeams(geometry, usedOnly, true, out, count);
}

template <class Real>
bool MeshOf<Real>::hasCurrentNormals() const {
    if (isPrepared() || (!hasChannel(geometry.faceChannels, kTagSmoothingGroups) && !geometry.rawUVs))
        return hasChannel(geometry.vertexChannels, kTagNormals);
    return geometry.rawNormals != nullptr;
}

template <class Real>
void MeshOf<Real>::computeNormals() {
    geometry.computeNormals(false);
}

template <class Real>
void MeshOf<Real>::computeVertexNormals() {
    geometry.computeVertexNormals(true);
}

template <class Real>
void MeshOf<Real>::computeFaceNormals() {
    geometry.computeFaceNormals();
}

template <class Real>
void MeshOf<Real>::dropFaceNormals() {
    geometry.dropFaceNormals();
}

template <class Real>
void MeshOf<Real>::fillVertexUVsFromRaw() {
    const RawUVTable* raw = geometry.rawUVs;
    if (!raw)
        return;
    if (!geometry.uvs.bound() && !geometry.vertexChannels.bind(geometry.uvs, kTagUVs) &&
        !geometry.vertexChannels.template createDefaulted<Vec2f>(geometry.uvs, kTagUVs, Vec2f{0, 0}))
        return;
    Vec2f* out = geometry.uvs.template as<Vec2f>();
    for (std::uint32_t v = 0, n = geometry.vertexCount; v < n; ++v) {
        const std::uint32_t c = geometry.vertexCorner[v];
        const std::uint32_t i = c == kNoIndex ? kNoIndex : raw->valueIndex(cornerSlot(c));
        out[v] = i == kNoIndex ? Vec2f{0, 0} : raw->values[i];
    }
}

template class MeshOf<float>;
template class MeshOf<double>;
