// Local transforms of scene nodes and the world matrices propagated down the
// tree. Matrices are 4x4 floats in row-vector convention: a point is the row
// (x, y, z, 1) multiplied on the left, so the translation is the fourth row
// and a product A x B applies A first.
#pragma once

#include <cstdint>

#include "runtime/object_pool.h"

struct Matrix4 {
    float m[4][4];

    static Matrix4 identity();
    // this x other: each row of this combines the rows of other.
    Matrix4 operator*(const Matrix4& other) const;
};

// A node's world matrix, shared by a parent and every child without a
// transform of its own.
struct WorldMatrix {
    DECIMORA_POOLED(WorldMatrix)

    Matrix4 matrix;
    // Holders beyond the first: 0 means one holder.
    std::int32_t refCount = 0;

    void acquire() { ++refCount; }
    // Deletes the matrix when this was the last holder.
    void release();
};

// The transform a node carries relative to its parent. Every part is
// optional; the local matrix is built once, on first use.
class NodeTransform {
public:
    DECIMORA_POOLED(NodeTransform)

    // The product of, in the order a point meets them: minus the pivot, the
    // scale, the rotation about the axis (not normalised), the pivot and the
    // translation.
    const Matrix4& localMatrix();

    void acquire() { ++refCount; }
    void release();

    float pivot[3] = {0, 0, 0};
    float scale[3] = {1, 1, 1};
    float axis[3] = {0, 0, 1};
    float angle = 0;
    float translation[3] = {0, 0, 0};
    bool hasPivot = false;
    bool hasScale = false;
    bool hasRotation = false;
    bool hasTranslation = false;

    Matrix4 local = Matrix4::identity();
    bool valid = false;
    std::int32_t refCount = 0;
};

// Releases a shared object when the pointer is not null and sets it to null.
template <class T>
void releaseShared(T*& object) {
    if (object) {
        object->release();
        object = nullptr;
    }
}
