// Preparing a 2M-triangle sphere whose texture coordinates have a seam along
// one meridian and whose normals are given per corner (one raw value per
// vertex), and computing the vertex normals of the prepared mesh over its
// duplicate rings.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>

#include "model/mesh_geometry.h"

namespace {

constexpr std::uint32_t kRings = 1000;     // latitude bands
constexpr std::uint32_t kSegments = 1000;  // longitude segments: 2 x 1000 x 999 = 1.998M triangles

// Vertex 0 is the north pole, then (kRings - 1) rings of kSegments, then the
// south pole. Texture coordinates: one value per vertex, plus one per ring for
// the seam column seen from the last segment (u = 1 instead of 0).
std::unique_ptr<MeshGeometry<float>> makeRawSphere() {
    auto g = std::make_unique<MeshGeometry<float>>();
    const std::uint32_t vertices = 2 + (kRings - 1) * kSegments;
    // The two polar fans have 1000 faces each and the 998 bands between rings have 2000 each: 2000
    // + 1,996,000 = 1,998,000.
    const std::uint32_t faces = 2 * kSegments * (kRings - 1);
    g->reserveVertices(vertices);
    g->reserveFaces(faces);
    const double pi = 3.14159265358979323846;
    auto add = [&](double x, double y, double z) {
        const std::uint32_t v = g->addVertex();
        g->positions[v] = {float(x), float(y), float(z)};
    };
    add(0, 0, 1);
    // Rings 0 and kRings are left out because a whole ring there would shrink to a pole, which is
    // a single vertex.
    for (std::uint32_t r = 1; r < kRings; ++r) {
        const double theta = pi * r / kRings;
        for (std::uint32_t s = 0; s < kSegments; ++s) {
            const double phi = 2 * pi * s / kSegments;
            add(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
        }
    }
    add(0, 0, -1);
    const std::uint32_t south = vertices - 1;
    g->createRawNormalTable(vertices);
    g->createRawUVTable(vertices + kRings);
    // Values are appended in vertex order, so up to here a raw index equals its vertex index. The
    // integer operations recover segment and ring: vertex 2006 gives 2005 % 1000 = 5, so u =
    // 0.005, and 2005 / 1000 + 1 = 3, so t = 0.003.
    for (std::uint32_t v = 0; v < vertices; ++v) {
        const Vec3f& p = g->positions[v];
        // On a unit sphere around the origin the position is also the outward normal.
        g->rawNormals->values.append(p);
        const float u = v == 0 || v == south ? 0.5f : float((v - 1) % kSegments) / kSegments;
        const float t = v == 0 ? 0.0f : v == south ? 1.0f : float((v - 1) / kSegments + 1) / kRings;
        g->rawUVs->values.append(Vec2f{u, t});
    }
    // These follow the per-vertex values in ring order, which puts ring r at raw index vertices +
    // r - 1; the seam lookup in face relies on that.
    for (std::uint32_t r = 1; r < kRings; ++r)
        g->rawUVs->values.append(Vec2f{1.0f, float(r) / kRings});
    // Rings count from 1 and the segment wraps: at(1, 1000) is at(1, 0), vertex 1, so the last
    // segment closes on the first column without extra vertices.
    auto at = [&](std::uint32_t r, std::uint32_t s) { return 1 + (r - 1) * kSegments + s % kSegments; };
    auto face = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, bool lastSegment) {
        const std::uint32_t f = g->addFace(a, b, c);
        if (f == kNoIndex)
            return;
        const std::uint32_t abc[3] = {a, b, c};
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t v = abc[k];
            g->rawNormals->index.as<std::uint32_t>()[3 * f + k] = v;
            // Only faces of the last segment see the first column as u = 1. The south pole has to
            // be excluded explicitly: it is vertex 999001, and 999000 % 1000 is 0, so it would
            // pass as a seam vertex and get index vertices + 999, one past the last of the 999
            // seam values.
            const bool seam = lastSegment && v != 0 && v != south && (v - 1) % kSegments == 0;
            g->rawUVs->index.as<std::uint32_t>()[3 * f + k] = seam ? vertices + (v - 1) / kSegments : v;
        }
    };
    for (std::uint32_t s = 0; s < kSegments; ++s)
        face(0, at(1, s), at(1, s + 1), s + 1 == kSegments);
    for (std::uint32_t r = 1; r + 1 < kRings; ++r)
        for (std::uint32_t s = 0; s < kSegments; ++s) {
            const bool last = s + 1 == kSegments;
            face(at(r, s), at(r + 1, s), at(r + 1, s + 1), last);
            face(at(r, s), at(r + 1, s + 1), at(r, s + 1), last);
        }
    // The ring corners come in the reverse order of the north fan, which keeps these faces wound
    // outward as well.
    for (std::uint32_t s = 0; s < kSegments; ++s)
        face(south, at(kRings - 1, s + 1), at(kRings - 1, s), s + 1 == kSegments);
    return g;
}

// Each iteration prepares a newly built raw sphere, since preparing changes the mesh. A separate
// clock around the call alone feeds the ms counter, so the cost of pausing and resuming the
// library's timer stays out of it.
void BM_Prepare(benchmark::State& state) {
    double seconds = 0;
    std::uint32_t vertices = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto g = makeRawSphere();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        g->prepare(false);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        vertices = g->vertexCount;
        state.PauseTiming();
        // Freed while the timer is paused; left to the end of the loop body, the destructor would
        // run in timed code.
        g.reset();
        state.ResumeTiming();
    }
    state.counters["faces"] = 2.0 * kSegments * (kRings - 1);
    state.counters["vertices_after"] = vertices;
    // Mean per iteration: 1.5 seconds summed over 3 iterations shows as 500.
    state.counters["ms"] = 1e3 * seconds / double(state.iterations());
}
BENCHMARK(BM_Prepare)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Takes the same steps as BM_Prepare except for the argument, so the difference between the two ms
// counters is what that argument costs.
void BM_PrepareWithFoldTest(benchmark::State& state) {
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto g = makeRawSphere();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        g->prepare(true);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        g.reset();
        state.ResumeTiming();
    }
    state.counters["ms"] = 1e3 * seconds / double(state.iterations());
}
BENCHMARK(BM_PrepareWithFoldTest)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The sphere is built and prepared once, before the loop and so untimed; each iteration recomputes
// the normals of the same mesh.
void BM_ComputeNormalsPrepared(benchmark::State& state) {
    auto g = makeRawSphere();
    g->prepare(false);
    for (auto _ : state) {
        g->computeNormals(false);
        benchmark::DoNotOptimize(g->normals.data);
    }
    state.counters["vertices"] = g->vertexCount;
}
BENCHMARK(BM_ComputeNormalsPrepared)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_ComputeNormalsFromFaceNormals(benchmark::State& state) {
    auto g = makeRawSphere();
    g->prepare(false);
    // Runs before the loop, so the cost of the face normals is not part of the figure.
    g->computeFaceNormals();
    for (auto _ : state) {
        g->computeNormals(true);
        benchmark::DoNotOptimize(g->normals.data);
    }
}
BENCHMARK(BM_ComputeNormalsFromFaceNormals)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_ComputeNormalsRaw(benchmark::State& state) {
    // The unprepared mesh: per-corner normals (it has texture coordinates)
    // and then the at-vertex ones.
    auto g = makeRawSphere();
    for (auto _ : state) {
        g->computeNormals(false);
        benchmark::DoNotOptimize(g->normals.data);
    }
}
BENCHMARK(BM_ComputeNormalsRaw)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
