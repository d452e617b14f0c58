// The cost of one parallel loop of a few small pieces: over the parked
// helper threads of the pool, and with every helper started for the loop
// (the pool emptied before each loop), in the same process. The difference
// is what a stage with many short loops saves per loop.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

#include "runtime/parallel_work.h"

namespace {

void smallPieces(benchmark::State& state, bool parked) {
    setJobThreadCount(std::uint32_t(state.range(0)));
    std::atomic<std::uint64_t> sum{0};
    for (auto _ : state) {
        if (!parked)
            endParkedHelpers();
        parallelFor(64, 1, [&](std::uint32_t begin, std::uint32_t end, std::uint32_t) {
            std::uint64_t local = 0;
            for (std::uint32_t i = begin; i < end; ++i) {
                for (std::uint32_t k = 0; k < 2000; ++k)
                    local += (i * 2654435761u) ^ k;
            }
            sum.fetch_add(local, std::memory_order_relaxed);
        });
    }
    benchmark::DoNotOptimize(sum.load());
    setJobThreadCount(0);
    endParkedHelpers();
}

void BM_LoopOverParkedHelpers(benchmark::State& state) {
    smallPieces(state, true);
}

void BM_LoopStartingItsHelpers(benchmark::State& state) {
    smallPieces(state, false);
}

}  // namespace

BENCHMARK(BM_LoopOverParkedHelpers)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoopStartingItsHelpers)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
