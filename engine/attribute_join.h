// Joining the raw per-corner normals and texture coordinates of a mesh as
// read: around every vertex, neighbouring corners of one fan whose values are
// equal or close end up referencing one common value (the normalised sum of
// the normals, the mean of the texture coordinates). Values left without
// corners are reused for later groups before the value list grows. Positions
// and topology stay untouched.
#pragma once

#include <cstdint>

#include "model/mesh_geometry.h"

// The cosine that joinNormals compares against for an angle in degrees
// (clamped to [0, 180]; not a number counts as 0).
float normalJoinThreshold(float angleDegrees);
// The texture-coordinate tolerance that joinUVs uses: at least 1e-8.
float uvJoinTolerance(float tolerance);

// Joins the raw normals: two neighbouring corners join when they reference
// the same value or their normals' dot product exceeds threshold. The number
// of vertices at which some group got a new common value; 0 without raw
// normals or when a work list cannot be had (nothing changes then).
std::uint32_t joinVertexNormals(MeshGeometryBase& geometry, float threshold);
// The same for the first (secondSet false) or second raw texture-coordinate
// set, joining corners whose coordinates lie closer than tolerance.
std::uint32_t joinVertexUVs(MeshGeometryBase& geometry, float tolerance, bool secondSet);

// Both joins on one mesh as the weld with attribute limits runs them: the
// normals within normalAngle degrees, both texture-coordinate sets within
// uvTolerance. Clears the mesh's derived data first and drops its join
// analysis when something changed.
void joinMeshAttributes(MeshGeometryBase& geometry, float normalAngle, float uvTolerance,
                        std::uint32_t* normalsJoined, std::uint32_t* uvsJoined);
