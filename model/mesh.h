// The triangle mesh: the abstract Mesh that the engine and the scene hold, the
// class template MeshOf<Real> over the coordinate type that owns the corner
// table and implements MeshInterface, and the factory that makes one of either
// precision. Meshes are shared by reference count and come from one pool per
// precision.
#pragma once

#include <cstdint>

#include "model/bounds_record.h"
#include "model/mesh_geometry.h"
#include "model/mesh_interface.h"
#include "model/raw_attribute_table.h"
#include "model/tagged_object.h"
#include "runtime/array.h"
#include "runtime/object_pool.h"
#include "runtime/string.h"

template <class Real>
class MeshOf;

// Double dispatch over the two precisions, so that one drawer handles both
// with typed code.
class MeshVisitor {
public:
    virtual ~MeshVisitor();
    virtual void visit(MeshOf<float>& mesh) = 0;
    virtual void visit(MeshOf<double>& mesh) = 0;
};

enum MeshKind : std::uint32_t {
    SinglePrecisionMesh = 5,
    DoublePrecisionMesh = 7,
};

// The kind that a precision key selects. The key is 4a + b + 2c: the engine
// factory takes its three flags as a, b and c, the readers take 1, their kind
// flag and their precision flag. 5 and 7 are the two kinds; every other key
// selects none (0). The arithmetic is unsigned, so any flags make a key.
constexpr std::uint32_t meshKindForKey(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    const std::uint32_t key = 4 * a + b + 2 * c;
    return key == SinglePrecisionMesh || key == DoublePrecisionMesh ? key : 0;
}

// make(Real{}) with the coordinate type of kind (float or double), or a
// value-initialised result (null) for any other kind.
template <class Make>
auto withCoordinateType(std::uint32_t kind, Make&& make) -> decltype(make(float{})) {
    switch (kind) {
        case SinglePrecisionMesh:
            return make(float{});
        case DoublePrecisionMesh:
            return make(double{});
        default:
            return {};
    }
}

// Bits of Mesh::inputAttributes and of each face set's flag word.
enum InputAttributeFlags : std::uint32_t {
    InputNormals = 0x01,
    InputUVs = 0x02,
};

class Mesh : public TaggedObject, public MeshInterface {
public:
    // A new empty mesh of kind SinglePrecisionMesh or DoublePrecisionMesh;
    // null for another kind or when the pool cannot grow.
    static Mesh* create(std::uint32_t kind);

    ~Mesh() override;

    virtual bool hasFaceNormals() const = 0;
    // Vertex normals from the stored face normals where there are any.
    virtual void computeVertexNormals() = 0;
    // At-vertex texture coordinates from the raw ones of each vertex's first corner.
    virtual void fillVertexUVsFromRaw() = 0;
    virtual void computeFaceNormals() = 0;
    virtual void dropFaceNormals() = 0;
    virtual void recomputeBounds() = 0;
    // Multiplies the positions and every stored bound by factor.
    virtual void scale(double factor) = 0;
    virtual std::uint32_t usedVertexCount() const = 0;
    virtual const std::uint32_t* usedVertices() const = 0;
    virtual void rebuildUsedVertices() = 0;
    virtual void accept(MeshVisitor& visitor) = 0;
    // The same dispatch; the view's drawing visitors come through this entry.
    virtual void acceptDrawing(MeshVisitor& visitor) = 0;

    // The corner table without the positions, for code that does not depend
    // on the precision (marks, topology queries).
    virtual MeshGeometryBase& baseGeometry() = 0;
    virtual const MeshGeometryBase& baseGeometry() const = 0;

    std::uint32_t kind;
    // Position in the engine's mesh list; kNoIndex while no engine holds the mesh.
    std::uint32_t engineIndex = kNoIndex;
    // The object's full name as read (written back as the group name).
    String altName;
    std::uint32_t inputAttributes = 0;
    Array<std::uint32_t> faceSetFlags;
    BoundsRecord bounds;
    Array<BoundsRecord> faceSetBounds;

protected:
    Mesh(std::uint32_t meshKind, std::uint32_t positionDataType);
};

template <class Real>
class MeshOf final : public Mesh {
public:
    DECIMORA_POOLED(MeshOf)

    MeshOf();
    ~MeshOf() override;

    // MeshInterface: topology, positions and raw arrays.
    bool hasCompactFaces() const override;
    std::uint32_t vertexCount() const override;
    std::uint32_t verticesPerFace() const override;
    const void* positions() const override;
    const void* vertexNormals() const override;
    const float* vertexUVs() const override;
    const float* vertexUV2s() const override;
    std::uint32_t faceCount() const override;
    std::uint32_t cornerCount() const override;
    const std::uint32_t* triangles() const override;
    std::uint32_t vertexNormalFormat() const override;
    bool getVertexDouble(std::uint32_t i, double* xyz) const override;
    bool getVertexFloat(std::uint32_t i, float* xyz) const override;
    bool getCornerEdge(std::uint32_t y, std::uint32_t* from, std::uint32_t* to) const override;
    bool getTwinCorner(std::uint32_t y, std::uint32_t* twin) const override;
    bool getCornerFace(std::uint32_t y, std::uint32_t* face) const override;
    bool getFaceVertices(std::uint32_t f, std::uint32_t* first, std::uint32_t* second,
                         std::uint32_t* third) const override;
    bool getFaceCorners(std::uint32_t f, std::uint32_t* y0, std::uint32_t* y1,
                        std::uint32_t* y2) const override;
    bool getFaceSmoothingGroup(std::uint32_t f, std::uint32_t* group) const override;

    // Building.
    bool addVertex(float x, float y, float z, std::uint32_t* index) override;
    std::uint32_t addVertices(const float* xyz, std::uint32_t n, std::uint32_t stride) override;
    bool addFace(std::uint32_t first, std::uint32_t second, std::uint32_t third,
                 std::uint32_t* face) override;
    std::uint32_t addFaces(const std::uint32_t* indices, std::uint32_t n) override;

    // Normals and texture coordinates.
    bool hasVertexNormalsOrUVs() const override;
    bool hasRawNormalsOrUVs() const override;
    bool hasVertexNormals() const override;
    bool setVertexNormals(const float* normals, std::uint32_t n, std::uint32_t stride) override;
    bool getVertexNormal(std::uint32_t i, float* xyz) const override;
    bool setVertexNormal(std::uint32_t i, const float* xyz) override;
    bool removeVertexNormals() override;
    bool hasRawNormals() const override;
    std::uint32_t addRawNormals(const float* xyz, std::uint32_t n) override;
    bool createRawNormals(std::uint32_t sizeHint) override;
    bool addRawNormal(float x, float y, float z, std::uint32_t* index) override;
    std::uint32_t rawNormalCount() const override;
    bool getRawNormal(std::uint32_t i, float* x, float* y, float* z) const override;
    bool setFaceNormalIndices(std::uint32_t f, std::uint32_t i0, std::uint32_t i1, std::uint32_t i2) override;
    bool getFaceNormalIndices(std::uint32_t f, std::uint32_t* i0, std::uint32_t* i1,
                              std::uint32_t* i2) const override;
    bool removeRawNormals() override;
    bool hasVertexUVs() const override;
    bool setVertexUVs(const float* uvs, std::uint32_t n, std::uint32_t stride) override;
    bool getVertexUV(std::uint32_t i, float* uv) const override;
    bool setVertexUV(std::uint32_t i, const float* uv) override;
    bool removeVertexUVs() override;
    bool hasRawUVs() const override;
    std::uint32_t addRawUVs(const float* uv, std::uint32_t n) override;
    bool createRawUVs(std::uint32_t sizeHint) override;
    bool addRawUV(float u, float v, std::uint32_t* index) override;
    std::uint32_t rawUVCount() const override;
    bool getRawUV(std::uint32_t i, float* u, float* v) const override;
    bool setFaceUVIndices(std::uint32_t f, std::uint32_t i0, std::uint32_t i1, std::uint32_t i2) override;
    bool getFaceUVIndices(std::uint32_t f, std::uint32_t* i0, std::uint32_t* i1,
                          std::uint32_t* i2) const override;
    bool removeRawUVs() override;
    bool hasVertexUV2s() const override;
    bool setVertexUV2s(const float* uvs, std::uint32_t n, std::uint32_t stride) override;
    bool getVertexUV2(std::uint32_t i, float* uv) const override;
    bool setVertexUV2(std::uint32_t i, const float* uv) override;
    bool removeVertexUV2s() override;
    bool hasRawUV2s() const override;
    std::uint32_t addRawUV2s(const float* uv, std::uint32_t n) override;
    bool createRawUV2s(std::uint32_t sizeHint) override;
    bool addRawUV2(float u, float v, std::uint32_t* index) override;
    std::uint32_t rawUV2Count() const override;
    bool getRawUV2(std::uint32_t i, float* u, float* v) const override;
    bool setFaceUV2Indices(std::uint32_t f, std::uint32_t i0, std::uint32_t i1, std::uint32_t i2) override;
    bool getFaceUV2Indices(std::uint32_t f, std::uint32_t* i0, std::uint32_t* i1,
                           std::uint32_t* i2) const override;
    bool removeRawUV2s() override;

    // Face sets.
    bool hasFaceSets() const override;
    std::uint32_t faceSetCount() const override;
    std::uint32_t faceSetFaceCount(std::uint32_t i) const override;
    std::uint32_t faceSetCornerCount(std::uint32_t i) const override;
    std::uint32_t faceSetFirstFace(std::uint32_t i) const override;
    const std::uint32_t* faceSetTriangles(std::uint32_t i) const override;
    bool addFaceSets(std::uint32_t n) override;
    std::uint32_t addFaceSet() override;
    std::uint32_t currentFaceSet() const override;
    bool setCurrentFaceSet(std::uint32_t i) override;
    bool getFaceFaceSet(std::uint32_t f, std::uint32_t* set) const override;
    bool areFacesGrouped() const override;
    void regroupFaces() override;

    // Edge classes and boundary buckets.
    bool buildEdgeClasses(std::uint8_t preventUVFoldovers) override;
    void removeEdgeClasses() override;
    bool getFaceEdgeClasses(std::uint32_t f, std::uint8_t* e0, std::uint8_t* e1,
                            std::uint8_t* e2) const override;
    bool getCornerEdgeClass(std::uint32_t y, std::uint8_t* bits) const override;
    const std::uint8_t* edgeClasses() const override;
    const std::uint8_t* faceSetEdgeClasses(std::uint32_t i) const override;
    std::uint32_t classifyBoundaryEdges(std::uint8_t categoryMask) override;
    const BoundaryEdge* boundaryEdges() const override;
    std::uint32_t boundaryEdgeCount() const override;
    const BoundaryEdge* boundaryEdgesOfCategory(std::uint32_t category) const override;
    std::uint32_t boundaryEdgeCountOfCategory(std::uint32_t category) const override;
    const BoundaryEdge* faceSetBoundaryEdgesOfCategory(std::uint32_t i,
                                                       std::uint32_t category) const override;
    std::uint32_t faceSetBoundaryEdgeCountOfCategory(std::uint32_t i, std::uint32_t category) const override;

    // Vertex maps, bounds, state.
    bool mapVerticesByDuplicateRing(bool usedOnly, bool ignoreRings, Array<std::uint32_t>& out,
                                    std::uint32_t* count) const override;
    bool mapVerticesAcrossSeams(bool usedOnly, Array<std::uint32_t>& out,
                                std::uint32_t* count) const override;
    bool mapVerticesAcrossSeamsByAttribute(bool usedOnly, std::uint8_t mode, Array<std::uint32_t>& out,
                                           std::uint32_t* count) const override;
    void getBoundingBox(float* min, float* max) const override;
    bool hasCurrentNormals() const override;
    void computeNormals() override;
    bool isPrepared() const override;

    // Mesh.
    bool hasFaceNormals() const override;
    void computeVertexNormals() override;
    void fillVertexUVsFromRaw() override;
    void computeFaceNormals() override;
    void dropFaceNormals() override;
    void recomputeBounds() override;
    void scale(double factor) override;
    std::uint32_t usedVertexCount() const override;
    const std::uint32_t* usedVertices() const override;
    void rebuildUsedVertices() override;
    void accept(MeshVisitor& visitor) override;
    void acceptDrawing(MeshVisitor& visitor) override;
    MeshGeometryBase& baseGeometry() override { return geometry; }
    const MeshGeometryBase& baseGeometry() const override { return geometry; }

    MeshGeometry<Real> geometry;
    // Built by the first classifyBoundaryEdges.
    BoundaryEdgeBuckets* boundaryBuckets = nullptr;
};

extern template class MeshOf<float>;
extern template class MeshOf<double>;
