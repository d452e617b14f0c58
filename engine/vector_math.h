// Double-precision vector arithmetic shared by the builder's removal
// priority and removal error measures, which must compute the same products
// the same way.
#pragma once

#include "model/vector_types.h"

namespace vector_math {

inline Vec3d sub(const Vec3d& a, const Vec3d& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

inline Vec3d cross(const Vec3d& a, const Vec3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline double dot(const Vec3d& a, const Vec3d& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

}  // namespace vector_math
