// Vertex removal on a 1M-triangle sphere: the face valences and the candidate
// heap filled as the builder fills them, then the mesh reduced with
// collapseCheapest until the heap is empty, in removals per second.
// DECIMORA_BENCH_SEGMENTS sets another sphere size (rings = segments / 2).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "engine/build/builder_state.h"
#include "engine/hierarchy_record.h"
#include "model/mesh_geometry.h"
#include "support/build_test_access.h"
#include "support/reduction_setup.h"

using BuilderAccess = HierarchyBuilderTestAccess;

namespace {

// 2 x 1000 x 499 = 998,000 triangles by default.
std::uint32_t segments() {
    // Unset, non-numeric or too small a value falls back to 1000, since atoi gives 0 for text that
    // is no number. The smallest accepted value, 4, gives 2 rings and an 8-triangle sphere.
    const char* s = std::getenv("DECIMORA_BENCH_SEGMENTS");
    return s && std::atoi(s) > 3 ? std::uint32_t(std::atoi(s)) : 1000;
}

void buildSphere(MeshGeometry<float>& g, std::uint32_t rings, std::uint32_t segs) {
    const double pi = 3.14159265358979323846;
    // Two poles plus rings - 1 circles of segs vertices: 500 rings of 1000 segments give 499,002
    // vertices and 998,000 faces.
    const std::uint32_t vertices = 2 + (rings - 1) * segs;
    g.reserveVertices(vertices);
    g.reserveFaces(2 * segs * (rings - 1));
    g.positions[g.addVertex()] = {0, 0, 1};
    for (std::uint32_t r = 1; r < rings; ++r) {
        const double theta = pi * r / rings;
        for (std::uint32_t s = 0; s < segs; ++s) {
            const double phi = 2 * pi * s / segs;
            g.positions[g.addVertex()] = {float(std::sin(theta) * std::cos(phi)),
                                          float(std::sin(theta) * std::sin(phi)), float(std::cos(theta))};
        }
    }
    const std::uint32_t south = g.addVertex();
    g.positions[south] = {0, 0, -1};
    // Circles start at index 1 because the north pole is vertex 0. The modulo joins the last
    // segment to the first: with 1000 segments, at(1, 1000) is at(1, 0), which is vertex 1.
    auto at = [&](std::uint32_t r, std::uint32_t s) { return 1 + (r - 1) * segs + s % segs; };
    for (std::uint32_t s = 0; s < segs; ++s)
        g.addFace(0, at(1, s), at(1, s + 1));
    for (std::uint32_t r = 1; r + 1 < rings; ++r)
        for (std::uint32_t s = 0; s < segs; ++s) {
            g.addFace(at(r, s), at(r + 1, s), at(r + 1, s + 1));
            g.addFace(at(r, s), at(r + 1, s + 1), at(r, s + 1));
        }
    // The south fan names s + 1 before s, the reverse of the north fan, so that its faces also
    // wind counter-clockwise seen from outside.
    for (std::uint32_t s = 0; s < segs; ++s)
        g.addFace(south, at(rings - 1, s + 1), at(rings - 1, s));
}

void BM_ReduceSphere(benchmark::State& state) {
    const std::uint32_t segs = segments();
    double removals = 0, analysis = 0;
    std::uint32_t faces = 0, left = 0, refused = 0;
    for (auto _ : state) {
        // Building and analysis stay out of the benchmark's time; the analysis has its own clock,
        // which covers both prepareReduction and fillHeap.
        state.PauseTiming();
        auto g = std::make_unique<MeshGeometry<float>>();
        buildSphere(*g, segs / 2, segs);
        faces = g->faceCount;
        HierarchyBuilder builder;
        MeshRecordRef<HierarchyRecord> record;
        const auto start = std::chrono::steady_clock::now();
        if (!decimora_test::prepareReduction(builder, *g, record)) {
            state.SkipWithError("no record");
            return;
        }
        decimora_test::fillHeap(builder);
        analysis = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.ResumeTiming();
        HierarchyRecord& r = *record;
        refused = 0;
        // The heap running empty ends the loop, not a target face count, so candidates that were
        // refused are counted as well.
        while (r.heapSize > 0)
            refused += builder.collapseCheapest() != RemovalResult::Removed;
        state.PauseTiming();
        removals = r.stepCount;
        left = g->faceCount;
        // The builder lets go of the record before it is unbound, and the geometry both worked on
        // is freed last, all with the timer paused.
        BuilderAccess::useRecord(builder, nullptr);
        record.unbind();
        g.reset();
        state.ResumeTiming();
    }
    state.counters["triangles"] = faces;
    state.counters["faces_left"] = left;
    state.counters["refused"] = refused;
    state.counters["analysis_s"] = analysis;
    // An invariant rate is multiplied by the iteration count and divided by the elapsed time, so
    // stepCount becomes removals per second.
    state.counters["removals"] = benchmark::Counter(removals, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_ReduceSphere)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
