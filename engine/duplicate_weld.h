// Welding at-vertex attributes to vertex duplicates: a mesh whose normals and
// texture coordinates are stored per vertex repeats a vertex wherever an
// attribute changes. This finds the coincident copies with the join analysis
// and links each cluster into one '#Dup' ring, keeping every copy and its
// values, optionally cuts the mesh where its texture mapping folds over, and
// computes the vertex feature bytes. Afterwards the mesh counts as prepared.
#pragma once

#include <cstdint>

#include "model/mesh_geometry.h"

// The number of vertices linked into rings by the clusters; 0, with nothing
// changed, when the mesh already has '#Dup'. The '#JVD' record is left with
// each linked vertex naming its cluster's lowest vertex, unless
// discardAnalysis is set or nothing was linked.
template <class Real>
std::uint32_t weldAtVertexAttribsToVDups(MeshGeometry<Real>& geometry, bool preventUVFoldovers,
                                         bool discardAnalysis, Real tolerance, Real normalAngle);

// The weld's linking step: for each cluster of links (a cycle through its
// members, entered at its lowest vertex j), every other member's '#Dup' ring
// is spliced into j's unless it is already the same ring, and the member
// then names j; j's entry becomes kNoIndex. The number of vertices linked.
// Ring ids make each "same ring" question one look-up; with ringIds false,
// or when the rings are not clean cycles or memory runs out, each question
// walks the ring, with the same rings.
std::uint32_t linkClusterRings(std::int32_t* dup, std::uint32_t vertexCount, Array<std::uint32_t>& links,
                               bool ringIds = true);

// Cuts the stitched edges across which either texture-coordinate set folds
// over, and gives the vertices that end with several fans a copy per fan.
template <class Real>
void cutUVFoldovers(MeshGeometry<Real>& geometry);

// Gives every fan of v but one its own copy of v in v's '#Dup' ring, the
// copy taking v's at-vertex values, then closes a slit at v. Whether a copy
// was made.
template <class Real>
bool splitExtraFans(MeshGeometry<Real>& geometry, std::uint32_t v);
