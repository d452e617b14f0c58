// The interface through which code outside the mesh model (the view, the
// panels, the writers, the readers) reads and builds a mesh without knowing its
// coordinate type. Corners are numbered densely here, y = 3 x face + k; the
// geometry's own corner ids are 4 x face + k. Operations that return a bool
// write their outputs only when they succeed; a refused building or setting
// operation changes nothing. Returned pointers are valid until the mesh
// changes.
#pragma once

#include <cstdint>

#include "model/boundary_edge_buckets.h"
#include "runtime/array.h"

// Element types of the raw arrays.
enum DataType : std::uint32_t {
    NoDataType = 0,
    Int8Data = 1,
    Int16Data = 2,
    Int32Data = 3,
    Float32Data = 4,
    Float64Data = 5,
};

enum PrimitiveType : std::uint32_t {
    LineStripPrimitive = 2,
    LineLoopPrimitive = 3,
    LinesPrimitive = 4,
    TriangleStripPrimitive = 5,
    TriangleFanPrimitive = 6,
    TrianglesPrimitive = 7,
    QuadStripPrimitive = 8,
    QuadsPrimitive = 9,
    PolygonPrimitive = 10,
};

// Interface corner y <-> geometry corner id x.
inline constexpr std::uint32_t interfaceToCornerId(std::uint32_t y) {
    return y + y / 3;
}
inline constexpr std::uint32_t cornerIdToInterface(std::uint32_t x) {
    return x - x / 4;
}

class MeshInterface {
public:
    MeshInterface(std::uint32_t positionDataType) : positionType(positionDataType) {}
    virtual ~MeshInterface();

    // Topology, positions and raw arrays.
    virtual bool hasCompactFaces() const = 0;
    virtual std::uint32_t vertexCount() const = 0;
    virtual std::uint32_t verticesPerFace() const = 0;
    virtual const void* positions() const = 0;
    virtual const void* vertexNormals() const = 0;
    virtual const float* vertexUVs() const = 0;
    virtual const float* vertexUV2s() const = 0;
    // 0 unless the faces are compact.
    virtual std::uint32_t faceCount() const = 0;
    virtual std::uint32_t cornerCount() const = 0;
    virtual const std::uint32_t* triangles() const = 0;
    // Float32Data with '#N', Int8Data with '#Nb' only, NoDataType with neither.
    virtual std::uint32_t vertexNormalFormat() const = 0;
    virtual bool getVertexDouble(std::uint32_t i, double* xyz) const = 0;
    virtual bool getVertexFloat(std::uint32_t i, float* xyz) const = 0;
    virtual bool getCornerEdge(std::uint32_t y, std::uint32_t* from, std::uint32_t* to) const = 0;
    virtual bool getTwinCorner(std::uint32_t y, std::uint32_t* twin) const = 0;
    virtual bool getCornerFace(std::uint32_t y, std::uint32_t* face) const = 0;
    virtual bool getFaceVertices(std::uint32_t f, std::uint32_t* first, std::uint32_t* second,
                                 std::uint32_t* third) const = 0;
    virtual bool getFaceCorners(std::uint32_t f, std::uint32_t* y0, std::uint32_t* y1,
                                std::uint32_t* y2) const = 0;
    virtual bool getFaceSmoothingGroup(std::uint32_t f, std::uint32_t* group) const = 0;

    // Building.
    virtual bool addVertex(float x, float y, float z, std::uint32_t* index) = 0;
    // Appends n float triples stepping max(stride, 12) bytes; the number appended.
    virtual std::uint32_t addVertices(const float* xyz, std::uint32_t n, std::uint32_t stride) = 0;
    virtual bool addFace(std::uint32_t first, std::uint32_t second, std::uint32_t third,
                         std::uint32_t* face) = 0;
    // Appends the valid ones of n index triples; the number appended.
    virtual std::uint32_t addFaces(const std::uint32_t* indices, std::uint32_t n) = 0;

    // Normals.
    virtual bool hasVertexNormalsOrUVs() const = 0;
    virtual bool hasRawNormalsOrUVs() const = 0;
    virtual bool hasVertexNormals() const = 0;
    // Exactly one normal per vertex, stepping max(stride, 12) bytes.
    virtual bool setVertexNormals(const float* normals, std::uint32_t n, std::uint32_t stride) = 0;
    virtual bool getVertexNormal(std::uint32_t i, float* xyz) const = 0;
    virtual bool setVertexNormal(std::uint32_t i, const float* xyz) = 0;
    virtual bool removeVertexNormals() = 0;
    virtual bool hasRawNormals() const = 0;
    // Appends n float triples to the raw values (the table is made on first
    // use); the number appended.
    virtual std::uint32_t addRawNormals(const float* xyz, std::uint32_t n) = 0;
    virtual bool createRawNormals(std::uint32_t sizeHint) = 0;
    virtual bool addRawNormal(float x, float y, float z, std::uint32_t* index) = 0;
    virtual std::uint32_t rawNormalCount() const = 0;
    virtual bool getRawNormal(std::uint32_t i, float* x, float* y, float* z) const = 0;
    virtual bool setFaceNormalIndices(std::uint32_t f, std::uint32_t i0, std::uint32_t i1,
                                      std::uint32_t i2) = 0;
    virtual bool getFaceNormalIndices(std::uint32_t f, std::uint32_t* i0, std::uint32_t* i1,
                                      std::uint32_t* i2) const = 0;
    virtual bool removeRawNormals() = 0;

    // Texture coordinates.
    virtual bool hasVertexUVs() const = 0;
    // At least one pair per vertex (more is accepted), stepping max(stride, 8) bytes.
    virtual bool setVertexUVs(const float* uvs, std::uint32_t n, std::uint32_t stride) = 0;
    virtual bool getVertexUV(std::uint32_t i, float* uv) const = 0;
    virtual bool setVertexUV(std::uint32_t i, const float* uv) = 0;
    virtual bool removeVertexUVs() = 0;
    virtual bool hasRawUVs() const = 0;
    virtual std::uint32_t addRawUVs(const float* uv, std::uint32_t n) = 0;
    virtual bool createRawUVs(std::uint32_t sizeHint) = 0;
    virtual bool addRawUV(float u, float v, std::uint32_t* index) = 0;
    virtual std::uint32_t rawUVCount() const = 0;
    virtual bool getRawUV(std::uint32_t i, float* u, float* v) const = 0;
    virtual bool setFaceUVIndices(std::uint32_t f, std::uint32_t i0, std::uint32_t i1, std::uint32_t i2) = 0;
    virtual bool getFaceUVIndices(std::uint32_t f, std::uint32_t* i0, std::uint32_t* i1,
                                  std::uint32_t* i2) const = 0;
    virtual bool removeRawUVs() = 0;

    // Second texture coordinates.
    virtual bool hasVertexUV2s() const = 0;
    virtual bool setVertexUV2s(const float* uvs, std::uint32_t n, std::uint32_t stride) = 0;
    virtual bool getVertexUV2(std::uint32_t i, float* uv) const = 0;
    virtual bool setVertexUV2(std::uint32_t i, const float* uv) = 0;
    virtual bool removeVertexUV2s() = 0;
    virtual bool hasRawUV2s() const = 0;
    virtual std::uint32_t addRawUV2s(const float* uv, std::uint32_t n) = 0;
    virtual bool createRawUV2s(std::uint32_t sizeHint) = 0;
    virtual bool addRawUV2(float u, float v, std::uint32_t* index) = 0;
    virtual std::uint32_t rawUV2Count() const = 0;
    virtual bool getRawUV2(std::uint32_t i, float* u, float* v) const = 0;
    virtual bool setFaceUV2Indices(std::uint32_t f, std::uint32_t i0, std::uint32_t i1, std::uint32_t i2) = 0;
    virtual bool getFaceUV2Indices(std::uint32_t f, std::uint32_t* i0, std::uint32_t* i1,
                                   std::uint32_t* i2) const = 0;
    virtual bool removeRawUV2s() = 0;

    // Face sets.
    virtual bool hasFaceSets() const = 0;
    virtual std::uint32_t faceSetCount() const = 0;
    virtual std::uint32_t faceSetFaceCount(std::uint32_t i) const = 0;
    virtual std::uint32_t faceSetCornerCount(std::uint32_t i) const = 0;
    virtual std::uint32_t faceSetFirstFace(std::uint32_t i) const = 0;
    virtual const std::uint32_t* faceSetTriangles(std::uint32_t i) const = 0;
    virtual bool addFaceSets(std::uint32_t n) = 0;
    virtual std::uint32_t addFaceSet() = 0;
    virtual std::uint32_t currentFaceSet() const = 0;
    virtual bool setCurrentFaceSet(std::uint32_t i) = 0;
    virtual bool getFaceFaceSet(std::uint32_t f, std::uint32_t* set) const = 0;
    virtual bool areFacesGrouped() const = 0;
    virtual void regroupFaces() = 0;

    // Edge classes and boundary buckets.
    // True when the edge classes exist afterwards (none are built while free
    // face slots exist).
    virtual bool buildEdgeClasses(std::uint8_t preventUVFoldovers) = 0;
    virtual void removeEdgeClasses() = 0;
    virtual bool getFaceEdgeClasses(std::uint32_t f, std::uint8_t* e0, std::uint8_t* e1,
                                    std::uint8_t* e2) const = 0;
    virtual bool getCornerEdgeClass(std::uint32_t y, std::uint8_t* bits) const = 0;
    virtual const std::uint8_t* edgeClasses() const = 0;
    virtual const std::uint8_t* faceSetEdgeClasses(std::uint32_t i) const = 0;
    virtual std::uint32_t classifyBoundaryEdges(std::uint8_t categoryMask) = 0;
    virtual const BoundaryEdge* boundaryEdges() const = 0;
    virtual std::uint32_t boundaryEdgeCount() const = 0;
    virtual const BoundaryEdge* boundaryEdgesOfCategory(std::uint32_t category) const = 0;
    virtual std::uint32_t boundaryEdgeCountOfCategory(std::uint32_t category) const = 0;
    virtual const BoundaryEdge* faceSetBoundaryEdgesOfCategory(std::uint32_t i,
                                                               std::uint32_t category) const = 0;
    virtual std::uint32_t faceSetBoundaryEdgeCountOfCategory(std::uint32_t i,
                                                             std::uint32_t category) const = 0;

    // Vertex maps, bounds, state.
    // One number per vertex in out (-1 for an unused vertex when usedOnly);
    // the copies of one position in a '#Dup' ring share the number of the
    // ring's smallest member (smallest used member when usedOnly).
    virtual bool mapVerticesByDuplicateRing(bool usedOnly, bool ignoreRings, Array<std::uint32_t>& out,
                                            std::uint32_t* count) const = 0;
    // Dense numbers in which the duplicates that share v's position across
    // seams (seam rings) share one number.
    virtual bool mapVerticesAcrossSeams(bool usedOnly, Array<std::uint32_t>& out,
                                        std::uint32_t* count) const = 0;
    virtual bool mapVerticesAcrossSeamsByAttribute(bool usedOnly, std::uint8_t mode,
                                                   Array<std::uint32_t>& out, std::uint32_t* count) const = 0;
    virtual void getBoundingBox(float* min, float* max) const = 0;
    virtual bool hasCurrentNormals() const = 0;
    virtual void computeNormals() = 0;
    virtual bool isPrepared() const = 0;

    // DataType of a position coordinate: Float32Data or Float64Data.
    std::uint32_t positionType;
    std::uint32_t indexType = Int32Data;
    std::uint32_t primitiveType = TrianglesPrimitive;
};
