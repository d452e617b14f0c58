// The mesh classes of both precisions and their factory: see mesh.h. The
// interface's operations are thin, bounds-tested accesses to the geometry.
#include "model/mesh.h"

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

// The caller owns the returned mesh. A kind that is neither of the two precisions gives null, so
// the result has to be tested.
Mesh* Mesh::create(std::uint32_t kind) {
    if (kind == SinglePrecisionMesh)
        return new MeshOf<float>;
    if (kind == DoublePrecisionMesh)
        return new MeshOf<double>;
    return nullptr;
}

// Both the mesh kind and the position data type follow from Real, so they cannot disagree:
// MeshOf<float> reports SinglePrecisionMesh with Float32Data, anything else the double pair.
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
    // Equal counts mean that no face slot is vacant, so faces can be numbered without gaps. With
    // 10 slots and 8 faces this is false.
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
    // The elements are of type Real, so a caller has to know the position data type before reading
    // through this pointer.
    return geometry.positions.data();
}

template <class Real>
const void* MeshOf<Real>::vertexNormals() const {
    // Float normals win over byte normals when both channels exist. vertexNormalFormat tests in
    // the same order, and the two must stay in step, or a caller would read the array with the
    // wrong element type.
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
    // A mesh with vacant face slots reports no faces at all instead of a count that would not
    // match the slot numbering: 8 faces in 10 slots give 0, and a loop over the faces then does
    // nothing.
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
    // Narrowing a double position rounds it to the nearest float precision; getVertexDouble
    // returns the stored value unchanged for both precisions.
    xyz[0] = static_cast<float>(p.x);
    xyz[1] = static_cast<float>(p.y);
    xyz[2] = static_cast<float>(p.z);
    return true;
}

template <class Real>
bool MeshOf<Real>::getCornerEdge(std::uint32_t y, std::uint32_t* from, std::uint32_t* to) const {
    if (y >= 3 * geometry.faceCount)
        return false;
    // The corner after each place in a triangle, wrapping at the end. Corner 5 is place 2 of face
    // 1, so its edge runs from the vertex of corner 5 to that of corner 3 * 1 + 0 = 3.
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
    // A corner without a twin answers false just as an out-of-range one does, and leaves the
    // output unwritten.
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
    // The group is already 0 here, so the output is defined even when the face is out of range.
    if (f >= geometry.faceCount)
        return false;
    // Without a smoothing group channel the call still succeeds with group 0, so a caller cannot
    // tell a missing channel from a stored 0.
    if (const std::uint32_t* groups = channelData<std::uint32_t>(geometry.faceChannels, kTagSmoothingGroups))
        *group = groups[f];
    return true;
}

// ---- Building ----

template <class Real>
bool MeshOf<Real>::addVertex(float x, float y, float z, std::uint32_t* index) {
    // kNoIndex is the failure value of geometry.addVertex, so it can never serve as the index of a
    // vertex.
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
    // Clamping n to the indices still free keeps the sum below from wrapping around: with room for
    // 5 more and n = 8, space for 5 is requested.
    const std::uint32_t room = kNoIndex - geometry.vertexCount;
    geometry.reserveVertices(geometry.vertexCount + (n < room ? n : room));
    // The stride is in bytes. Anything below the 12 bytes of three floats, 0 included, means
    // tightly packed positions; a stride of 32 skips the 20 bytes of other data after each
    // position.
    const std::size_t step = stride > 12 ? stride : 12;
    const char* at = reinterpret_cast<const char*>(xyz);
    std::uint32_t added = 0;
    std::uint32_t index = 0;
    for (; added < n; ++added, at += step) {
        const float* p = reinterpret_cast<const float*>(at);
        // Stops at the first failure, so the returned count always describes an unbroken run from
        // the start of the input.
        if (!addVertex(p[0], p[1], p[2], &index))
            break;
    }
    return added;
}

template <class Real>
bool MeshOf<Real>::addFace(std::uint32_t first, std::uint32_t second, std::uint32_t third,
                           std::uint32_t* face) {
    const std::uint32_t vertices = geometry.vertexCount;
    // Besides the face limit and the index range, this refuses triangles that use a vertex twice:
    // (4, 7, 4) fails because first equals third. Nothing has been changed at this point.
    if (geometry.faceCount >= kMaxFaces || first >= vertices || second >= vertices || third >= vertices ||
        first == second || second == third || first == third)
        return false;
    const std::uint32_t f = geometry.addFace(first, second, third);
    if (f == kNoIndex)
        return false;
    // Only the flags in KeptByEdits survive a new face. They are masked after the geometry has
    // accepted it, so a refused face leaves this step undone.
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
        // The product is formed in size_t because 3 * i can pass 32 bits: i = 1500000000 gives
        // 4500000000.
        const std::uint32_t* t = indices + 3 * static_cast<std::size_t>(i);
        // A refused triangle is skipped and the loop goes on, unlike in addVertices. Of 4
        // triangles with only the second refused, 3 are added, so input positions and new faces
        // need not correspond.
        if (addFace(t[0], t[1], t[2], &face))
            ++added;
    }
    if (added)
        geometry.flags &= MeshGeometryBase::KeptByEdits;
    return added;
}

// The member bodies live in this source file, so other files can link only against the precisions
// instantiated here; a further one would also need its case in create.
template class MeshOf<float>;
template class MeshOf<double>;
