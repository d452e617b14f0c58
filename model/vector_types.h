// Small value types of mesh attributes and positions: plain aggregates so that
// channel and position arrays stay flat and trivially copyable.
#pragma once

#include <cstdint>

struct Vec2f {
    float x, y;
};

struct Vec3f {
    float x, y, z;
};

struct Vec3d {
    double x, y, z;
};

// A unit vector scaled by 127 and stored as three signed bytes.
struct Vec3b {
    std::int8_t x, y, z;
};

// The position type of a mesh of coordinate type Real.
template <class Real>
struct PositionOf;
template <>
struct PositionOf<float> {
    using Type = Vec3f;
};
template <>
struct PositionOf<double> {
    using Type = Vec3d;
};
