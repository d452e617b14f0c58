// Building the corner table of a 2M-triangle grid: faces in scan order, and
// the same indexed mesh as a triangle soup in random face order, where every
// edge is found by stitching against fans built out of order.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "model/mesh_geometry.h"

namespace {

// A side of 1000 gives 1001 x 1001 = 1002001 vertices and 2000000 triangles.
constexpr std::uint32_t kSide = 1000;  // kSide x kSide quads, two triangles each

// Three consecutive indices form a face, so the length of triangles is a multiple of 3.
struct Soup {
    std::uint32_t vertices = 0;
    std::vector<std::uint32_t> triangles;
};

// Each order is made once and kept in a static, where a non-empty list marks it as done. Callers
// can hold the reference for the whole run.
const Soup& gridTriangles(bool shuffled) {
    static Soup ordered, soup;
    Soup& out = shuffled ? soup : ordered;
    if (!out.triangles.empty())
        return out;
    const std::uint32_t row = kSide + 1;
    out.vertices = row * row;
    std::vector<std::uint32_t> tris;
    tris.reserve(std::size_t(kSide) * kSide * 6);
    for (std::uint32_t y = 0; y < kSide; ++y)
        for (std::uint32_t x = 0; x < kSide; ++x) {
            const std::uint32_t v = y * row + x;
            // The first quad gives the triangles 0, 1, 1002 and 0, 1002, 1001, which share the
            // diagonal from 0 to 1002.
            tris.insert(tris.end(), {v, v + 1, v + row + 1, v, v + row + 1, v + row});
        }
    if (shuffled) {
        std::vector<std::uint32_t> order(tris.size() / 3);
        for (std::uint32_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::mt19937 random(12345);
        std::shuffle(order.begin(), order.end(), random);
        out.triangles.reserve(tris.size());
        // Whole faces are moved, three indices at a time, so each keeps its winding and only the
        // order of the faces changes.
        for (std::uint32_t f : order)
            out.triangles.insert(out.triangles.end(), &tris[3 * f], &tris[3 * f + 3]);
    } else {
        out.triangles = std::move(tris);
    }
    return out;
}

void build(benchmark::State& state, bool shuffled, bool reserve) {
    const Soup& soup = gridTriangles(shuffled);
    const std::uint32_t faces = static_cast<std::uint32_t>(soup.triangles.size() / 3);
    // Summed from a clock of its own, covering construction, reserving and filling but not the
    // release of the mesh.
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto g = std::make_unique<MeshGeometry<float>>();
        if (reserve) {
            g->reserveVertices(soup.vertices);
            g->reserveFaces(faces);
        }
        for (std::uint32_t v = 0; v < soup.vertices; ++v)
            g->addVertex();
        const std::uint32_t* t = soup.triangles.data();
        for (std::uint32_t f = 0; f < faces; ++f, t += 3)
            g->addFace(t[0], t[1], t[2]);
        benchmark::DoNotOptimize(g->cornerTwin.data());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        // Freeing the tables happens while the timer is paused, so that the reported time is for
        // building alone.
        g.reset();
        state.ResumeTiming();
    }
    // For example, 2 seconds over 10 iterations of 2000000 faces is 100 ns per face.
    state.counters["ns_per_face"] = seconds * 1e9 / (double(faces) * double(state.iterations()));
    state.counters["faces"] = faces;
}

void BM_BuildGrid(benchmark::State& state) {
    build(state, false, true);
}
void BM_BuildTriangleSoup(benchmark::State& state) {
    build(state, true, true);
}
// Set beside BM_BuildGrid, this shows the cost of growing the tables during the build, as the
// faces and their order are the same.
void BM_BuildGridUnreserved(benchmark::State& state) {
    build(state, false, false);
}

}  // namespace

BENCHMARK(BM_BuildGrid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildTriangleSoup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildGridUnreserved)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
