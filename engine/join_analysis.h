// Finding the vertices that a join would merge: clusters of used vertices
// within a distance tolerance of each other, leaving out neighbours through
// edges shorter than the tolerance, optionally leaving out clusters of
// interior vertices whose normals agree, and split where their stored
// normals and texture coordinates disagree. The result is the mesh record
// '#JVD': one link per vertex, the members of each cluster forming a cycle.
#pragma once

#include <cstdint>

#include "engine/vertex_octree.h"
#include "model/mesh_geometry.h"
#include "model/mesh_record.h"
#include "model/mesh_tags.h"
#include "runtime/array.h"

class JoinAnalysis : public MeshRecord {
public:
    DECIMORA_POOLED(JoinAnalysis)

    // An empty record under tag, bound to handle; false when the tag exists.
    static bool create(MeshRecordRegistry& registry, MeshRecordRef<JoinAnalysis>& handle,
                       Tag tag = kTagJoinData) {
        return registry.create(handle, tag);
    }

    // One entry per vertex of the analysis, or nothing.
    bool isCurrent(std::uint32_t vertexCount, double requestedTolerance, double requestedAngle) const {
        return links.count() == vertexCount && tolerance == requestedTolerance &&
               normalAngle == requestedAngle && revision == 0;
    }

    // After an analysis: each cluster's members form a cycle of next members,
    // kNoIndex is a vertex joined to nothing. After a weld: each merged
    // vertex names its survivor, survivors and the rest hold kNoIndex.
    Array<std::uint32_t> links;
    // As passed, in model units and degrees (negative: no topology filter).
    double tolerance = 0;
    double normalAngle = 0;
    std::uint32_t revision = 0;
};

struct JoinAttributeLimits {
    // Degrees between stored normals.
    float normalAngle;
    // Distance between texture coordinates.
    float uvTolerance;
};

// The limits that apply when a caller gives none.
inline constexpr JoinAttributeLimits kDefaultJoinAttributeLimits{5.0f, 1e-4f};

// The '#JVD' record of the geometry (created when missing), analysed afresh
// with limits or the default ones; the number of vertices in a cluster. 0
// when the record cannot be had.
template <class Real>
std::uint32_t findJoinableVertices(MeshGeometry<Real>& geometry, const JoinAttributeLimits* limits, Real tolerance,
                                   Real normalAngle);

// Fills record; limits null skips the attribute split. The number of
// vertices in a cluster.
template <class Real>
std::uint32_t analyzeJoinCandidates(MeshGeometry<Real>& geometry, JoinAnalysis& record,
                                    const JoinAttributeLimits* limits, Real tolerance, Real normalAngle);

// groups: per vertex the id of its set of vertices connected by edges no
// longer than tolerance, or kNoIndex. False when a work array cannot be had.
template <class Real>
bool analyzeFacePositions(const MeshGeometry<Real>& geometry, Array<std::uint32_t>& groups, Real tolerance);

// The positional clusters into record.links. The octree context carries the
// positions, the used flags and the optional groups; its cube is computed
// when not yet valid. False when a work array cannot be had.
template <class Real>
bool clusterVertexPositions(VertexOctree<Real>& octree, JoinAnalysis& record, Real tolerance);

// Dissolves the cluster of v (handled at its lowest member) when all its
// members are interior and every pair of normals agrees or is opposite
// within threshold (a cosine).
template <class Real>
void checkClusterTopology(const MeshGeometry<Real>& geometry, JoinAnalysis& record, std::uint32_t v,
                          Real threshold);

// Takes v and the members whose stored attributes match v's out of v's cycle
// into a cycle of their own, unless every member matches. With settled
// given (one byte per vertex), the members of the cycle that v ends in get
// a 1 when their attributes are bitwise v's: a call at any of them would
// compare the same values and change nothing.
void splitClusterByAttributes(const MeshGeometryBase& geometry, JoinAnalysis& record, std::uint32_t v,
                              float normalThreshold, float uvToleranceSquared,
                              Array<std::uint8_t>* settled = nullptr);
