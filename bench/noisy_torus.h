// A closed torus with a little radial noise, the input of the hierarchy build
// benchmark and of the record digests: 2 x major x minor triangles, every
// vertex of valence 6, the tube radius varied by a hash of the vertex so that
// no two removals look alike.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace decimora_bench {

struct Torus {
    std::uint32_t major, minor;
    // Multiplies the radial noise; 1 is the benchmark's torus.
    double noise = 1.0;
    std::uint32_t triangles() const { return 2 * major * minor; }
    std::uint32_t vertexCount() const { return major * minor; }
};

inline Torus torusFor(std::uint32_t triangles, double noise = 1.0) {
    // Twice as many segments around the axis as around the tube.
    const double cells = triangles / 2.0;
    const auto minor = std::uint32_t(std::max(3.0, std::round(std::sqrt(cells / 2.0))));
    const auto major = std::uint32_t(std::max(3.0, std::round(cells / minor)));
    return {major, minor, noise};
}

// Calls emit(x, y, z) for vertex (i, j) in order i * minor + j.
template <class Emit>
void torusPositions(const Torus& t, Emit&& emit) {
    const double R = 1.0, r = 0.35, pi = 3.14159265358979323846;
    for (std::uint32_t i = 0; i < t.major; ++i) {
        const double u = 2 * pi * i / t.major;
        for (std::uint32_t j = 0; j < t.minor; ++j) {
            const double v = 2 * pi * j / t.minor;
            std::uint32_t h = (i * 73856093u) ^ (j * 19349663u);
            h = (h ^ (h >> 13)) * 0x5bd1e995u;
            const double noise = ((h >> 8) & 0xFFFF) / 65535.0 - 0.5;
            const double rr = r * (1.0 + t.noise * 0.2 * noise * (2 * pi / t.minor));
            emit(float((R + rr * std::cos(v)) * std::cos(u)), float((R + rr * std::cos(v)) * std::sin(u)),
                 float(rr * std::sin(v)));
        }
    }
}

// Calls emit(a, b, c) for every triangle, outward facing.
template <class Emit>
void torusFaces(const Torus& t, Emit&& emit) {
    for (std::uint32_t i = 0; i < t.major; ++i) {
        const std::uint32_t i1 = (i + 1) % t.major;
        for (std::uint32_t j = 0; j < t.minor; ++j) {
            const std::uint32_t j1 = (j + 1) % t.minor;
            const std::uint32_t a = i * t.minor + j, b = i1 * t.minor + j, c = i1 * t.minor + j1,
                                d = i * t.minor + j1;
            emit(a, b, c);
            emit(a, c, d);
        }
    }
}

}  // namespace decimora_bench
