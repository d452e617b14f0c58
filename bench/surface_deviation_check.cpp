// decimora-deviation-check: the deviation measure of decimora-bench against
// answers known in advance. Exits 1 with a line per failed case.
//  - point-to-triangle distances in each region of a triangle, and on a
//    degenerate one;
//  - a flat grid measured against a coarser triangulation of its square: 0
//    up to rounding;
//  - points of the unit sphere against its inscribed octahedron: the largest
//    distance, in a face's centre direction, is 1 - 1/sqrt(3) exactly, and
//    the tree's answer equals the brute-force one for every point.
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/surface_deviation.h"

using namespace decimora_bench;

namespace {

int failures = 0;

void expectNear(const char* what, double got, double want, double tolerance) {
    if (!(std::fabs(got - want) <= tolerance)) {
        std::printf("%s: %.12g, expected %.12g\n", what, got, want);
        ++failures;
    }
}

}  // namespace

int main() {
    const Point3 a{0, 0, 0}, b{2, 0, 0}, c{0, 2, 0};
    struct Case {
        const char* name;
        Point3 p;
        double distance;
    };
    const Case cases[] = {
        {"above the face", {0.5, 0.5, 3}, 3},
        {"beyond vertex a", {-3, -4, 0}, 5},
        {"beyond vertex b", {5, -4, 0}, 5},
        {"beyond edge ab", {1, -2, 2}, std::sqrt(8.0)},
        {"beyond the long edge", {2, 2, 0}, std::sqrt(2.0)},
        {"in the plane, inside", {0.3, 0.4, 0}, 0},
    };
    for (const Case& k : cases)
        expectNear(k.name, std::sqrt(pointTriangleDistance2(k.p, a, b, c)), k.distance, 1e-12);
    expectNear("degenerate triangle, beyond its far end",
               std::sqrt(pointTriangleDistance2({4, 1, 0}, a, b, {1, 0, 0})), std::sqrt(5.0), 1e-12);

    // A 20 x 20 grid of points on the unit square against two triangles.
    std::vector<Point3> grid;
    for (int i = 0; i <= 20; ++i)
        for (int j = 0; j <= 20; ++j)
            grid.push_back({i / 20.0, j / 20.0, 0});
    const TriangleTree square({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    const Deviation flat = deviationOf(square, grid);
    expectNear("flat grid, largest", flat.max, 0, 1e-12);
    expectNear("flat grid, rms", flat.rms, 0, 1e-12);

    const Point3 px{1, 0, 0}, nx{-1, 0, 0}, py{0, 1, 0}, ny{0, -1, 0}, pz{0, 0, 1}, nz{0, 0, -1};
    std::vector<Point3> corners;
    for (const Point3& x : {px, nx})
        for (const Point3& y : {py, ny})
            for (const Point3& z : {pz, nz})
                corners.insert(corners.end(), {x, y, z});
    std::vector<Point3> sphere;
    for (int i = 0; i <= 60; ++i) {
        const double theta = 3.14159265358979323846 * i / 60;
        for (int j = 0; j < 120; ++j) {
            const double phi = 2 * 3.14159265358979323846 * j / 120;
            sphere.push_back(
                {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)});
        }
    }
    const double s = 1 / std::sqrt(3.0);
    sphere.push_back({s, s, s});
    const TriangleTree octahedron(corners);
    const Deviation d = deviationOf(octahedron, sphere);
    expectNear("sphere on its octahedron, largest", d.max, 1 - s, 1e-12);
    int mismatches = 0;
    for (const Point3& p : sphere) {
        double brute = INFINITY;
        for (std::size_t t = 0; t < corners.size(); t += 3)
            brute = std::fmin(brute, pointTriangleDistance2(p, corners[t], corners[t + 1], corners[t + 2]));
        mismatches += octahedron.distance2(p) != brute;
    }
    expectNear("points where the tree and brute force differ", mismatches, 0, 0);
    if (!(d.rms > 0 && d.rms < d.max)) {
        std::printf("sphere on its octahedron, rms %.12g not within (0, %.12g)\n", d.rms, d.max);
        ++failures;
    }
    std::printf("%d failures\n", failures);
    return failures ? 1 : 0;
}
