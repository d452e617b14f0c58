// Read-only counts over the corner table of a mesh as read from its file:
// the interior edges with the attribute boundaries among them, and the border
// edges with the ones that run along another border edge. A prepared mesh
// contributes nothing to either.
#pragma once

#include <cstdint>

#include "model/mesh_geometry.h"

struct ProgressRecord;

// Interior edges, each once, and among them the edges across which the raw
// normal index, the raw texture-coordinate index or the smoothing group
// changes. All zero on a prepared mesh and on one with neither raw normals
// nor raw texture coordinates.
void analyzeBoundaryEdges(const MeshGeometryBase& geometry, ProgressRecord* progress, std::uint32_t* edges,
                          std::uint32_t* normalEdges, std::uint32_t* uvEdges, std::uint32_t* smoothingEdges);

// Groups of border edges between the same two vertices, each counted once:
// a lone border edge is an open boundary, a group of several (surfaces that
// touch without being stitched) a touching edge. Both zero on a prepared mesh.
void analyzeWatertightness(const MeshGeometryBase& geometry, ProgressRecord* progress,
                           std::uint32_t* boundaryEdges, std::uint32_t* touchingEdges);
