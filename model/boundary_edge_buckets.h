// Classified edges of a mesh sorted into one contiguous run per category
// (surface border, normal seam, texture seam, face-set border, smoothing
// change, hard smoothing edge), for the whole mesh or per face set, so that
// each kind of boundary can be drawn and counted from one list.
#pragma once

#include <cstdint>

#include "runtime/array.h"
#include "runtime/object_pool.h"

class MeshGeometryBase;

struct BoundaryEdge {
    std::uint32_t from;
    std::uint32_t to;
};

enum EdgeCategory : std::uint32_t {
    SurfaceBorderEdge = 0,
    NormalSeamEdge = 1,
    TextureSeamEdge = 2,
    FaceSetBorderEdge = 3,
    SmoothingChangeEdge = 4,
    HardSmoothingEdge = 5,
    UnbucketedEdge = 6,
};

inline constexpr std::uint32_t kEdgeCategoryCount = 6;

struct FaceSetBucketRow {
    std::uint32_t count[kEdgeCategoryCount];
    std::uint32_t start[kEdgeCategoryCount];
};

class BoundaryEdgeBuckets {
public:
    DECIMORA_POOLED(BoundaryEdgeBuckets)

    BoundaryEdgeBuckets();

    // The category of an edge-class byte: the first of surface border,
    // face-set border, texture seam, hard smoothing edge, smoothing change and
    // normal seam whose bit it carries.
    static EdgeCategory categoryOf(std::uint8_t classBits);

    // Rebuilds the buckets from the geometry's '#B' bytes, keeping the class
    // bits in mask; returns the number of edges bucketed.
    std::uint32_t classify(const MeshGeometryBase& geometry, std::uint8_t mask);

    // Whole-mesh buckets (filled for meshes without face sets); null and 0
    // for an empty bucket or a category above 5.
    const BoundaryEdge* edgesOfCategory(std::uint32_t category) const;
    std::uint32_t countOfCategory(std::uint32_t category) const;
    // Buckets of one face set (filled for meshes with face sets).
    const BoundaryEdge* faceSetEdgesOfCategory(std::uint32_t set, std::uint32_t category) const;
    std::uint32_t faceSetCountOfCategory(std::uint32_t set, std::uint32_t category) const;
    const BoundaryEdge* allEdges() const { return edges.count() ? edges.data() : nullptr; }
    std::uint32_t edgeCount() const { return edges.count(); }

    Array<BoundaryEdge> edges;
    std::uint32_t categoryCount[kEdgeCategoryCount];
    std::uint32_t categoryStart[kEdgeCategoryCount];
    Array<FaceSetBucketRow> faceSetRows;
    std::uint8_t categoryTable[64];
};
