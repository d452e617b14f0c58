// Welding the clusters of the join analysis: each cluster's lowest-index
// vertex survives at the mean position of the used members, the faces that
// would collapse go, and the other members' faces move to the survivor and
// are stitched to their neighbours. The follow-ups carry the fixed flags and
// the weights to the survivors and drop the analysis.
#pragma once

#include <cstdint>

#include "engine/index_block_stack.h"
#include "engine/join_analysis.h"
#include "model/mesh_geometry.h"
#include "model/mesh_marks.h"

// The number of clusters merged. Reuses a current '#JVD' record when no
// limits are given, else analyses with limits (or the default ones). When a
// work list cannot grow the weld stops between clusters: the mesh stays
// valid and the count is that of the clusters merged so far.
template <class Real>
std::uint32_t weldVertices(MeshGeometry<Real>& geometry, bool discardAnalysis, const JoinAttributeLimits* limits,
                           Real tolerance, Real normalAngle);

// Deletes the faces with an edge between two members of the cluster whose
// links entries name survivor. False, with nothing changed, when the face
// list cannot grow.
bool removeCollapsingFaces(MeshGeometryBase& geometry, const IndexBlockStack& members,
                           const Array<std::uint32_t>& links, std::uint32_t survivor);
// Moves the corners of the other members to survivor and stitches their
// faces. False, with nothing changed, when the corner list cannot grow.
bool redirectCorners(MeshGeometryBase& geometry, const IndexBlockStack& members, std::uint32_t survivor);

// Moves the fixed flags of merged vertices to their survivors.
void applyJoin(FixedVertexSet& set);
// Each survivor's weight becomes the mean of its own and the merged ones'.
void mergeJoinedWeights(MeshGeometryBase& geometry);
// Removes the '#JVD' record; every handle on it reads null.
void discardJoinAnalysis(MeshGeometryBase& geometry);
