// Local transforms and world matrices of scene nodes: see node_transform.h.
#include "model/node_transform.h"

#include <cmath>

// Composes a node's local matrix from its optional pivot, scale, rotation and translation, and
// caches it until valid is cleared. Matrices act on row vectors, so the left factor of a product
// applies first and translation sits in row 3. The shared objects here count their own references.
Matrix4 Matrix4::identity() {
    Matrix4 r{};
    for (int i = 0; i < 4; ++i)
        r.m[i][i] = 1.0f;
    return r;
}

Matrix4 Matrix4::operator*(const Matrix4& other) const {
    Matrix4 r{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += m[i][k] * other.m[k][j];
            r.m[i][j] = sum;
        }
    }
    return r;
}

// The count excludes the last reference: at 1 two releases are needed, and the one that finds 0
// deletes the object.
void WorldMatrix::release() {
    if (refCount == 0)
        delete this;
    else
        --refCount;
}

void NodeTransform::release() {
    if (refCount == 0)
        delete this;
    else
        --refCount;
}

namespace {

Matrix4 translationMatrix(float x, float y, float z) {
    Matrix4 t = Matrix4::identity();
    t.m[3][0] = x;
    t.m[3][1] = y;
    t.m[3][2] = z;
    return t;
}

}  // namespace

const Matrix4& NodeTransform::localMatrix() {
    if (valid)
        return local;
    Matrix4 r = Matrix4::identity();
    if (hasPivot)
        r = r * translationMatrix(-pivot[0], -pivot[1], -pivot[2]);
    // Scaling the columns in row 3 too scales the pivot offset: pivot x 2 and scale 3 give -6, and
    // adding 2 back maps x = 2 to itself.
    if (hasScale) {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 3; ++j)
                r.m[i][j] *= scale[j];
    }
    if (hasRotation) {
        // The angle is in radians and the axis must have unit length, or the result is no pure
        // rotation.
        const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
        const float x = axis[0], y = axis[1], z = axis[2];
        // Column-vector rotation rows, stored transposed for row vectors.
        const float col[3][3] = {
            {t * x * x + c, t * x * y - s * z, t * x * z + s * y},
            {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
            {t * x * z - s * y, t * y * z + s * x, t * z * z + c},
        };
        Matrix4 rot = Matrix4::identity();
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                rot.m[i][j] = col[j][i];
        r = r * rot;
    }
    if (hasPivot)
        r = r * translationMatrix(pivot[0], pivot[1], pivot[2]);
    if (hasTranslation)
        r = r * translationMatrix(translation[0], translation[1], translation[2]);
    local = r;
    valid = true;
    return local;
}
