// The orbit camera: projection and model-view with GLU's formulas on the
// CPU, navigation steps measured from the previous pointer position.
#include <GL/glew.h>

#include "view/view_3d.h"

#include <algorithm>
#include <cmath>

#include "view/gl_functions.h"
#include "view/scene_display.h"

namespace {

constexpr double kPi = 3.141592653589793;

// out = a x b, column-major 4 x 4.
void multiply(const double a[16], const double b[16], double out[16]) {
    // The product is built in a local array because out may be the same array as a or b;
    // modelViewMatrix multiplies into its own operand this way.
    double r[16];
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += a[k * 4 + row] * b[c * 4 + k];
            r[c * 4 + row] = s;
        }
    std::copy(r, r + 16, out);
}

void identity(double m[16]) {
    // Every fifth element, 0, 5, 10 and 15, lies on the diagonal.
    for (int i = 0; i < 16; ++i)
        m[i] = (i % 5 == 0) ? 1.0 : 0.0;
}

void translation(double x, double y, double z, double m[16]) {
    identity(m);
    // In column-major order the fourth column, elements 12 to 14, holds the translation.
    m[12] = x, m[13] = y, m[14] = z;
}

// glRotated's matrix: angle in degrees about the axis (x, y, z).
void rotationAbout(double angle, double x, double y, double z, double m[16]) {
    const double len = std::sqrt(x * x + y * y + z * z);
    identity(m);
    // An axis of length zero has no direction to normalise, so the result stays the identity
    // instead of filling with NaN.
    if (len == 0)
        return;
    x /= len, y /= len, z /= len;
    const double a = angle * kPi / 180.0, c = std::cos(a), s = std::sin(a), t = 1 - c;
    m[0] = x * x * t + c, m[4] = x * y * t - z * s, m[8] = x * z * t + y * s;
    m[1] = y * x * t + z * s, m[5] = y * y * t + c, m[9] = y * z * t - x * s;
    m[2] = x * z * t - y * s, m[6] = y * z * t + x * s, m[10] = z * z * t + c;
}

// Inverts by cofactors: each element of inv is a signed 3 x 3 determinant, already transposed, and
// the division by the full determinant comes last. On failure out is not written.
bool invert(const double m[16], double out[16]) {
    double inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // The first row of m times the first column of the cofactors gives the determinant. A zero or
    // non-finite value would spread infinities or NaN through the result, so it is refused.
    const double det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    if (det == 0 || !std::isfinite(det))
        return false;
    for (int i = 0; i < 16; ++i)
        out[i] = inv[i] / det;
    return true;
}

}  // namespace

View3D::View3D() = default;
View3D::~View3D() = default;

void View3D::projectionMatrix(double out[16], double* fovyDegrees) const {
    // A viewport not yet laid out may have a size of 0; the floor of 1 keeps the aspect finite and
    // above zero.
    const double w = std::max(viewportWidth, 1), h = std::max(viewportHeight, 1);
    const double aspect = w / h;
    const double z = zoom, d = distanceFactor, s = size;
    // A viewport narrower than it is high widens the vertical angle, so that the scene still fits
    // across. With zoom 1 and distance factor 2, an aspect of 1 or more gives atan(0.5), about
    // 26.6 degrees, and an aspect of 0.5 gives atan(1), 45 degrees.
    const double fovy = std::atan(1.0 / (z * d * std::min(aspect, 1.0))) * 180.0 / kPi;
    if (fovyDegrees)
        *fovyDegrees = fovy;
    // The eye is d * s - panOffset[2] from the centre, and the planes lie half a size before and
    // behind it. Since size is the diagonal of the box, no rotation can turn a corner past them.
    // For d = 2, s = 10 and no pan they are at 15 and 25.
    const double zNear = (d - 0.5) * s - panOffset[2], zFar = (d + 0.5) * s - panOffset[2];
    // Dividing by 360 instead of 180 gives half the angle in radians.
    const double f = 1.0 / std::tan(fovy * kPi / 360.0);
    for (int i = 0; i < 16; ++i)
        out[i] = 0;
    out[0] = f / aspect;
    out[5] = f;
    out[10] = (zFar + zNear) / (zNear - zFar);
    out[11] = -1;
    out[14] = 2 * zFar * zNear / (zNear - zFar);
}

void View3D::modelViewMatrix(double out[16]) const {
    double t[16], r[16], c[16];
    // The third component moves the scene away from the eye by the same distance that
    // projectionMatrix builds its near and far planes around; the two must change together.
    translation(panOffset[0], panOffset[1], panOffset[2] - double(distanceFactor) * size, t);
    for (int i = 0; i < 16; ++i)
        r[i] = rotationMatrix[i];
    translation(-centre[0], -centre[1], -centre[2], c);
    // The product applies from right to left: the centre goes to the origin, the rotation turns
    // the scene about it, and the translation comes last. Pan therefore follows the screen's axes
    // whatever the rotation.
    multiply(t, r, out);
    multiply(out, c, out);
}

void View3D::applyProjection() {
    double m[16];
    projectionMatrix(m);
    gl().MatrixMode(GL_PROJECTION);
    gl().LoadMatrixd(m);
}

void View3D::applyModelView() {
    gl().MatrixMode(GL_MODELVIEW);
    applyPerspectiveModelView();
}

void View3D::applyPerspectiveModelView() {
    // Loads into the current matrix stack, so callers select GL_MODELVIEW first.
    double m[16];
    modelViewMatrix(m);
    gl().LoadMatrixd(m);
}

void View3D::resetView() {
    gl().MatrixMode(GL_MODELVIEW);
    gl().LoadIdentity();
    // Only rotation, pan and zoom are reset; the box, its centre and the size still describe the
    // scene.
    for (int i = 0; i < 16; ++i)
        rotationMatrix[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    panOffset[0] = panOffset[1] = panOffset[2] = 0;
    zoom = 1.0;
}

void View3D::setSceneBounds(const double min[3], const double max[3], bool reset) {
    projectionDirty = modelViewDirty = true;
    // The reset is only recorded here, and the camera itself is not touched.
    resetPending = reset;
    double sum = 0;
    for (int i = 0; i < 3; ++i) {
        boundsMin[i] = min[i];
        boundsMax[i] = max[i];
        centre[i] = (min[i] + max[i]) * 0.5;
        sum += (max[i] - min[i]) * (max[i] - min[i]);
    }
    // The size is the diagonal of the box: the initial box from -1 to 1 gives the root of 12,
    // about 3.46.
    size = std::sqrt(sum);
}

void View3D::fitToScene(bool reset) {
    if (!display || !display->hasScene())
        return;
    // An empty scene writes no box: the previous one is kept.
    float min[3], max[3];
    for (int i = 0; i < 3; ++i) {
        min[i] = static_cast<float>(boundsMin[i]);
        max[i] = static_cast<float>(boundsMax[i]);
    }
    display->sceneBounds(min, max);
    const double lo[3] = {min[0], min[1], min[2]}, hi[3] = {max[0], max[1], max[2]};
    setSceneBounds(lo, hi, reset);
}

bool View3D::rotate(int x, int y) {
    // Besides saving work, this keeps length above zero for the division that makes the axis.
    if (x == pressPoint[0] && y == pressPoint[1])
        return false;
    const double dx = x - pressPoint[0], dy = y - pressPoint[1];
    const double length = std::sqrt(dx * dx + dy * dy);
    const double m = std::max(std::min(viewportWidth, viewportHeight), 1);
    // A drag over the shorter side of the viewport turns the scene by 180 degrees at zoom 1. With
    // a shorter side of 800, 400 pixels give 90 degrees, and 45 at zoom 2, so close views turn
    // more gently.
    const double angle = length * 180.0 / (m * zoom);
    double turn[16], current[16], result[16];
    // The axis lies in the screen plane: a sideways drag turns about the vertical axis and an
    // upright drag about the horizontal one.
    rotationAbout(angle, dy / length, dx / length, 0, turn);
    for (int i = 0; i < 16; ++i)
        current[i] = rotationMatrix[i];
    // The new turn stands on the left, so it acts about the screen's axes and not about the
    // already rotated model axes.
    multiply(turn, current, result);
    for (int i = 0; i < 16; ++i)
        rotationMatrix[i] = static_cast<float>(result[i]);
    gl().MatrixMode(GL_MODELVIEW);
    applyPerspectiveModelView();
    mousePressed(x, y);
    return true;
}

bool View3D::pan(int x, int y) {
    if (x == pressPoint[0] && y == pressPoint[1])
        return false;
    const double m = std::max(std::min(viewportWidth, viewportHeight), 1);
    // Model units per pixel. With size 10, a shorter side of 500 and zoom 2, one pixel moves the
    // scene by 0.01.
    const double s = size / (m * zoom);
    panOffset[0] += s * (x - pressPoint[0]);
    // Window y grows downward and eye y upward, hence the sign.
    panOffset[1] += s * -(y - pressPoint[1]);
    projectionDirty = true;
    gl().MatrixMode(GL_MODELVIEW);
    applyPerspectiveModelView();
    mousePressed(x, y);
    return true;
}

bool View3D::dragZoom(int x, int y) {
    if (x == pressPoint[0] && y == pressPoint[1])
        return false;
    const int dx = x - pressPoint[0], dy = y - pressPoint[1];
    // The axis with the larger movement decides, with its sign; on a tie it is y.
    const double d = std::abs(dx) > std::abs(dy) ? dx : dy;
    const double h = std::max(viewportHeight, 1);
    // The step is proportional to the zoom: dragging by half the height doubles it, from 1 to 2 or
    // from 3 to 6. The floor of 0.03 keeps it positive, because projectionMatrix, rotate and pan
    // divide by it.
    zoom = std::max(0.03, zoom + d * (2 * zoom / h));
    projectionDirty = true;
    mousePressed(x, y);
    return true;
}

bool View3D::wheelZoom(int delta) {
    // A delta of 120 takes 5 percent off the zoom, from 1 to 0.95, and -120 adds 5 percent. The
    // same floor holds as for the drag.
    zoom = std::max(0.03, zoom + delta * (-0.05 * zoom / 120.0));
    projectionDirty = true;
    return true;
}

bool View3D::unproject(int x, int y, double depth, double out[3]) const {
    double p[16], m[16], pm[16], inv[16];
    projectionMatrix(p);
    modelViewMatrix(m);
    // Inverting projection times model-view undoes both in one step, from normalised device
    // coordinates back to model coordinates.
    multiply(p, m, pm);
    if (!invert(pm, inv))
        return false;
    const double w = std::max(viewportWidth, 1), h = std::max(viewportHeight, 1);
    // Maps pixels and depth to the range from -1 to 1 and turns y over. In a viewport 100 high, y
    // = 99 gives -1 and y = 0 gives 0.98; a depth of 0 is the near plane.
    const double in[4] = {2 * x / w - 1, 2 * (h - 1 - y) / h - 1, 2 * depth - 1, 1};
    double r[4];
    for (int row = 0; row < 4; ++row)
        r[row] = inv[row] * in[0] + inv[4 + row] * in[1] + inv[8 + row] * in[2] + inv[12 + row] * in[3];
    // The perspective divide needs a nonzero fourth component; without one there is no finite
    // point, and out stays unwritten.
    if (r[3] == 0)
        return false;
    for (int i = 0; i < 3; ++i)
        out[i] = r[i] / r[3];
    return true;
}

void View3D::pickPoint(int x, int y) {
    double p[3];
    if (display && unproject(x, y, 0.5, p))
        display->pointPicked();
}

void View3D::pickNearPoint(int x, int y) {
    double p[3];
    if (display && unproject(x, y, 0.0, p))
        display->nearPointPicked(0, 0, 0);
}

void View3D::drawBoundingBox() {
    gl().PolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    gl().Color3f(0.3f, 1.0f, 0.7f);
    gl().LineWidth(1.0f);
    const float min[3] = {float(boundsMin[0]), float(boundsMin[1]), float(boundsMin[2])};
    const float max[3] = {float(boundsMax[0]), float(boundsMax[1]), float(boundsMax[2])};
    renderState.drawBox(min, max);
}

void View3D::publishCamera() {
    if (display)
        display->setCameraProvider(this);
}

void View3D::viewDirection(double out[3]) const {
    // The third row of the rotation is the model direction that ends up on the eye's z axis, which
    // points at the viewer. The identity gives (0, 0, 1).
    out[0] = rotationMatrix[2], out[1] = rotationMatrix[6], out[2] = rotationMatrix[10];
}

void View3D::rotation(double out[9]) const {
    // Skips elements 3, 7 and 11, the bottom row of the 4 x 4 matrix, and stops before its
    // translation column.
    static constexpr int kIndex[9] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
    for (int i = 0; i < 9; ++i)
        out[i] = rotationMatrix[kIndex[i]];
}
