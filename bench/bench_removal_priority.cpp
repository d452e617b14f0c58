// The removal priority of every vertex of a noisy sphere (analyzeOneRing: the
// one-ring gathered, every neighbour tried as target), as the reduction
// computes it for each neighbour it re-evaluates, in nanoseconds per vertex.
// The small sphere stays in the cache: its figure is the evaluation's own
// arithmetic and moves by a few per cent on a busy machine, where a whole
// build moves by a fifth, so it is the one to compare changes to the
// arithmetic with. The large one (about 1M faces) adds the memory traffic.
// The second argument picks how interior rings of up to eight neighbours
// are evaluated: 0 face by face, 1 in AVX2 lanes, 2 in AVX-512 lanes
// (skipped where the processor lacks them).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "engine/build/builder_state.h"
#include "engine/build/removal_priority_wide.h"
#include "engine/hierarchy_record.h"
#include "model/mesh_geometry.h"
#include "support/build_test_access.h"
#include "support/reduction_setup.h"

using BuilderAccess = HierarchyBuilderTestAccess;

namespace {

// A UV sphere of 2 x segments x (segments / 2 - 1) faces whose radius varies
// by 0.4 %, so that no two evaluations are alike.
std::unique_ptr<MeshGeometry<float>> noisySphere(std::uint32_t segments) {
    const double pi = 3.14159265358979323846;
    const std::uint32_t rings = segments / 2;
    auto g = std::make_unique<MeshGeometry<float>>();
    g->reserveVertices(2 + (rings - 1) * segments);
    g->reserveFaces(2 * segments * (rings - 1));
    std::uint32_t seed = 7;
    auto noise = [&]() {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) / double(1 << 24) - 0.5;
    };
    g->positions[g->addVertex()] = {0, 0, 1};
    for (std::uint32_t r = 1; r < rings; ++r)
        for (std::uint32_t s = 0; s < segments; ++s) {
            const double theta = pi * r / rings, phi = 2 * pi * s / segments, radius = 1 + 0.004 * noise();
            g->positions[g->addVertex()] = {float(radius * std::sin(theta) * std::cos(phi)),
                                            float(radius * std::sin(theta) * std::sin(phi)),
                                            float(radius * std::cos(theta))};
        }
    const std::uint32_t south = g->addVertex();
    g->positions[south] = {0, 0, -1};
    auto at = [&](std::uint32_t r, std::uint32_t s) { return 1 + (r - 1) * segments + s % segments; };
    for (std::uint32_t s = 0; s < segments; ++s)
        g->addFace(0, at(1, s), at(1, s + 1));
    for (std::uint32_t r = 1; r + 1 < rings; ++r)
        for (std::uint32_t s = 0; s < segments; ++s) {
            g->addFace(at(r, s), at(r + 1, s), at(r + 1, s + 1));
            g->addFace(at(r, s), at(r + 1, s + 1), at(r, s + 1));
        }
    for (std::uint32_t s = 0; s < segments; ++s)
        g->addFace(south, at(rings - 1, s + 1), at(rings - 1, s));
    return g;
}

void BM_AnalyzeOneRing(benchmark::State& state) {
    const auto lanes = static_cast<RingLanes>(state.range(1));
    if (lanes > ringLanesAvailable()) {
        state.SkipWithError("the processor lacks these lanes");
        return;
    }
    auto g = noisySphere(static_cast<std::uint32_t>(state.range(0)));
    HierarchyBuilder builder;
    BuilderAccess::tuning(builder).wideRings = lanes != RingLanes::None;
    BuilderAccess::tuning(builder).lanes = lanes;
    MeshRecordRef<HierarchyRecord> record;
    if (!decimora_test::prepareReduction(builder, *g, record)) {
        state.SkipWithError("no record");
        return;
    }
    double sum = 0.0;
    for (auto _ : state) {
        for (std::uint32_t v = 0; v < g->vertexCount; ++v) {
            double priority = 0.0;
            if (BuilderAccess::priority(builder).analyzeOneRing(v, &priority, nullptr))
                sum += priority;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.counters["vertices"] = g->vertexCount;
    // Seconds per evaluated vertex (shown as e.g. 330n).
    state.counters["per_vertex"] = benchmark::Counter(
        double(g->vertexCount), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    BuilderAccess::useRecord(builder, nullptr);
    record.unbind();
}

}  // namespace

BENCHMARK(BM_AnalyzeOneRing)
    ->ArgsProduct({{160, 1414}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

BENCHMARK_MAIN();
