// A UV sphere of radius 1 written as OBJ text, for the pipeline test and the
// benchmark inputs: one "v" and one "vn" per position, and texture
// coordinates that wrap around, so the meridian at u = 0 is a texture seam
// (one position, two "vt") and each pole has one "vt" per segment.
// Header-only, so that the benchmark tools can use it without the test
// libraries.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace decimora_test {

// Faces: 2 x segments x (rings - 1), outward facing. rings >= 2, segments >= 3.
inline std::uint64_t sphereFaceCount(std::uint32_t rings, std::uint32_t segments) {
    return 2ull * segments * (rings - 1);
}

// Writes the sphere to out; false when a write fails.
inline bool writeSphereObj(std::FILE* out, std::uint32_t rings, std::uint32_t segments) {
    const double pi = 3.14159265358979323846;
    // Positions: the top pole (1), the rings 1 .. rings - 1 of `segments`
    // each, the bottom pole.
    const std::uint64_t bottom = 2 + std::uint64_t(rings - 1) * segments;
    auto position = [&](std::uint32_t ring, std::uint32_t j) -> std::uint64_t {
        return 2 + std::uint64_t(ring - 1) * segments + j % segments;
    };
    // Texture coordinates: `segments` at the top pole, then segments + 1 per
    // ring (the last repeats the first position at u = 1), then `segments` at
    // the bottom pole.
    auto texture = [&](std::uint32_t ring, std::uint32_t j) -> std::uint64_t {
        return 1 + segments + std::uint64_t(ring - 1) * (segments + 1) + j;
    };
    auto topTexture = [&](std::uint32_t j) -> std::uint64_t { return 1 + j; };
    auto bottomTexture = [&](std::uint32_t j) -> std::uint64_t {
        return 1 + segments + std::uint64_t(rings - 1) * (segments + 1) + j;
    };

    bool ok = std::fprintf(out, "v 0 0 1\n") > 0;
    for (std::uint32_t i = 1; i < rings; ++i) {
        const double theta = pi * i / rings;
        for (std::uint32_t j = 0; j < segments; ++j) {
            const double phi = 2 * pi * j / segments;
            ok &= std::fprintf(out, "v %.9g %.9g %.9g\n", std::sin(theta) * std::cos(phi),
                               std::sin(theta) * std::sin(phi), std::cos(theta)) > 0;
        }
    }
    ok &= std::fprintf(out, "v 0 0 -1\n") > 0;
    ok &= std::fprintf(out, "vn 0 0 1\n") > 0;
    for (std::uint32_t i = 1; i < rings; ++i) {
        const double theta = pi * i / rings;
        for (std::uint32_t j = 0; j < segments; ++j) {
            const double phi = 2 * pi * j / segments;
            ok &= std::fprintf(out, "vn %.7g %.7g %.7g\n", std::sin(theta) * std::cos(phi),
                               std::sin(theta) * std::sin(phi), std::cos(theta)) > 0;
        }
    }
    ok &= std::fprintf(out, "vn 0 0 -1\n") > 0;
    for (std::uint32_t j = 0; j < segments; ++j)
        ok &= std::fprintf(out, "vt %.7g 1\n", (j + 0.5) / segments) > 0;
    for (std::uint32_t i = 1; i < rings; ++i) {
        for (std::uint32_t j = 0; j <= segments; ++j)
            ok &= std::fprintf(out, "vt %.7g %.7g\n", double(j) / segments, 1.0 - double(i) / rings) > 0;
    }
    for (std::uint32_t j = 0; j < segments; ++j)
        ok &= std::fprintf(out, "vt %.7g 0\n", (j + 0.5) / segments) > 0;

    auto corner = [&](std::uint64_t v, std::uint64_t t) {
        return std::fprintf(out, " %llu/%llu/%llu", (unsigned long long)v, (unsigned long long)t,
                            (unsigned long long)v) > 0;
    };
    for (std::uint32_t j = 0; j < segments && ok; ++j) {
        ok &= std::fputc('f', out) != EOF;
        ok &= corner(1, topTexture(j)) && corner(position(1, j), texture(1, j)) &&
              corner(position(1, j + 1), texture(1, j + 1));
        ok &= std::fputc('\n', out) != EOF;
    }
    for (std::uint32_t i = 1; i + 1 < rings && ok; ++i) {
        for (std::uint32_t j = 0; j < segments && ok; ++j) {
            const std::uint64_t a = position(i, j), b = position(i + 1, j);
            const std::uint64_t c = position(i + 1, j + 1), d = position(i, j + 1);
            const std::uint64_t ta = texture(i, j), tb = texture(i + 1, j);
            const std::uint64_t tc = texture(i + 1, j + 1), td = texture(i, j + 1);
            ok &= std::fputc('f', out) != EOF && corner(a, ta) && corner(b, tb) && corner(c, tc) &&
                  std::fputc('\n', out) != EOF;
            ok &= std::fputc('f', out) != EOF && corner(a, ta) && corner(c, tc) && corner(d, td) &&
                  std::fputc('\n', out) != EOF;
        }
    }
    for (std::uint32_t j = 0; j < segments && ok; ++j) {
        ok &= std::fputc('f', out) != EOF;
        ok &= corner(position(rings - 1, j), texture(rings - 1, j)) && corner(bottom, bottomTexture(j)) &&
              corner(position(rings - 1, j + 1), texture(rings - 1, j + 1));
        ok &= std::fputc('\n', out) != EOF;
    }
    return ok;
}

}  // namespace decimora_test
