// Bounds of a point set as the scene and the meshes keep them: centre, radius
// of a sphere around all points, and half extents of the axis-aligned box.
// Radius 0 means empty or not computed yet.
#pragma once

#include "model/vector_types.h"

struct BoundsRecord {
    Vec3f centre;
    float radius;
    Vec3f halfExtents;
};
