// Level-of-detail steps on a 1M-triangle grid: a removal sequence recorded
// once with the test encoder (random exact collapses, one pass over the
// vertices in random order), then the whole sequence split back to full
// resolution and collapsed again, in ns per step.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

#include "engine/hierarchy_record.h"
#include "model/mesh_geometry.h"
#include "model/mesh_tags.h"
#include "support/hierarchy_encoder.h"

namespace {

// 2 x 708 x 708 = 1.0M triangles; DECIMORA_BENCH_SIDE sets another side.
std::uint32_t gridSide() {
    // Unset, non-numeric and values below 2 all give 708, since atoi returns 0 for text it cannot
    // read.
    const char* side = std::getenv("DECIMORA_BENCH_SIDE");
    return side && std::atoi(side) > 1 ? std::uint32_t(std::atoi(side)) : 708;
}

struct Recorded {
    MeshGeometry<float> geometry;
    MeshRecordRef<HierarchyRecord> record;
};

// The mesh and its sequence are built on the first call and kept behind a static pointer for the
// rest of the run, so both benchmark cases step over the same record and the recording stays
// outside the timed loop.
Recorded& recorded() {
    static Recorded* r = nullptr;
    if (r)
        return *r;
    r = new Recorded;
    MeshGeometry<float>& g = r->geometry;
    const std::uint32_t kSide = gridSide();
    const std::uint32_t row = kSide + 1;
    g.reserveVertices(row * row);
    g.reserveFaces(2 * kSide * kSide);
    for (std::uint32_t y = 0; y < row; ++y)
        for (std::uint32_t x = 0; x < row; ++x)
            g.positions[g.addVertex()] = {float(x), float(y), 0.0f};
    for (std::uint32_t y = 0; y < kSide; ++y)
        for (std::uint32_t x = 0; x < kSide; ++x) {
            // Vertices are numbered row by row: with a side of 708 a row holds 709 of them, so the
            // quad at x = 2, y = 1 starts at vertex 711.
            const std::uint32_t v = y * row + x;
            g.addFace(v, v + 1, v + row + 1);
            g.addFace(v, v + row + 1, v + row);
        }
    createHierarchyRecord(g.meshRecords, r->record, kTagHierarchy);
    HierarchyRecord& rec = *r->record;
    initHierarchyRecord(rec, g);
    std::vector<std::uint32_t> order(g.vertexCount);
    std::iota(order.begin(), order.end(), 0u);
    std::shuffle(order.begin(), order.end(), std::mt19937(1));
    // The second pass retries vertices for which no neighbour was accepted in the first, now that
    // other collapses have changed their surroundings.
    for (int pass = 0; pass < 2; ++pass)
        for (std::uint32_t v : order) {
            if (g.vertexCorner[v] == kNoIndex)
                continue;
            // The first neighbour that recordStep accepts ends the search, so a visit adds at most
            // one step.
            for (std::uint32_t t : decimora_test::fanNeighbours(g, v)) {
                if (decimora_test::recordStep(rec, v, &t, rec.stepCount))
                    break;
            }
        }
    return *r;
}

void BM_LevelOfDetailSteps(benchmark::State& state) {
    Recorded& r = recorded();
    HierarchyRecord& rec = *r.record;
    const std::uint32_t steps = rec.stepCount;
    const bool split = state.range(0) == 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The move to the opposite end runs with the timer paused, so that each timed call covers
        // the whole sequence: step 0 is full resolution, stepCount the coarsest mesh.
        rec.goToStep(split ? steps : 0);
        state.ResumeTiming();
        rec.goToStep(split ? 0 : steps);
    }
    state.counters["steps"] = steps;
    state.counters["faces"] = r.geometry.faceCount;
    state.counters["ns_per_step"] = benchmark::Counter(
        double(steps) * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(split ? "split all" : "collapse all");
}

}  // namespace

BENCHMARK(BM_LevelOfDetailSteps)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
