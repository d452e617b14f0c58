// Allocator and Array throughput beside the C library heap and std::vector,
// measured in one run and printed as ratios at the end (ours / reference; below
// 1 means ours is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "runtime/array.h"
#include "runtime/array_allocator.h"

namespace {

ArrayAllocator benchAllocator{8};

// Allocates a batch of blocks of one size, then frees them all: the pattern of
// tables that are built and dropped together. Blocks are not touched, so the
// figures are the allocators' own cost, not page faults.
constexpr int kBatch = 256;

void allocFreeOurs(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    void* blocks[kBatch];
    for (auto _ : state) {
        for (void*& b : blocks)
            b = benchAllocator.allocate(bytes);
        benchmark::DoNotOptimize(blocks);
        for (void* b : blocks)
            ArrayAllocator::free(b);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void allocFreeMalloc(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    void* blocks[kBatch];
    for (auto _ : state) {
        for (void*& b : blocks)
            b = std::malloc(bytes);
        benchmark::DoNotOptimize(blocks);
        for (void* b : blocks)
            std::free(b);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// Interleaved allocate and free with a steady population: the pattern of
// nodes and short-lived scratch blocks.
void churnOurs(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    std::vector<void*> live(kBatch);
    for (void*& b : live)
        b = benchAllocator.allocate(bytes);
    unsigned i = 0;
    for (auto _ : state) {
        ArrayAllocator::free(live[i]);
        live[i] = benchAllocator.allocate(bytes);
        benchmark::DoNotOptimize(live[i]);
        i = (i * 7 + 1) % kBatch;
    }
    for (void* b : live)
        ArrayAllocator::free(b);
}

void churnMalloc(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    std::vector<void*> live(kBatch);
    for (void*& b : live)
        b = std::malloc(bytes);
    unsigned i = 0;
    for (auto _ : state) {
        std::free(live[i]);
        live[i] = std::malloc(bytes);
        benchmark::DoNotOptimize(live[i]);
        i = (i * 7 + 1) % kBatch;
    }
    for (void* b : live)
        std::free(b);
}

constexpr std::uint32_t kAppends = 10000000;

void appendArray(benchmark::State& state) {
    for (auto _ : state) {
        Array<std::uint32_t> a;
        for (std::uint32_t i = 0; i < kAppends; ++i)
            a.append(i);
        benchmark::DoNotOptimize(a.data());
    }
    state.SetItemsProcessed(state.iterations() * kAppends);
}

void appendVector(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<std::uint32_t> v;
        for (std::uint32_t i = 0; i < kAppends; ++i)
            v.push_back(i);
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * kAppends);
}

void appendArrayReserved(benchmark::State& state) {
    for (auto _ : state) {
        Array<std::uint32_t> a;
        a.reserve(0, kAppends);
        for (std::uint32_t i = 0; i < kAppends; ++i)
            a.append(i);
        benchmark::DoNotOptimize(a.data());
    }
    state.SetItemsProcessed(state.iterations() * kAppends);
}

void appendVectorReserved(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<std::uint32_t> v;
        v.reserve(kAppends);
        for (std::uint32_t i = 0; i < kAppends; ++i)
            v.push_back(i);
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * kAppends);
}

// Sizes per tier: three pool sizes, three page-run classes, two large blocks.
void tierSizes(benchmark::internal::Benchmark* b) {
    for (long bytes : {16L, 256L, 4096L, 8192L, 65536L, 262144L, 1L << 20, 4L << 20})
        b->Arg(bytes);
}

BENCHMARK(allocFreeOurs)->Name("alloc_free/decimora")->Apply(tierSizes);
BENCHMARK(allocFreeMalloc)->Name("alloc_free/malloc")->Apply(tierSizes);
BENCHMARK(churnOurs)->Name("churn/decimora")->Arg(16)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(churnMalloc)->Name("churn/malloc")->Arg(16)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(appendArray)->Name("append_1e7/decimora")->Unit(benchmark::kMillisecond);
BENCHMARK(appendVector)->Name("append_1e7/std_vector")->Unit(benchmark::kMillisecond);
BENCHMARK(appendArrayReserved)->Name("append_1e7_reserved/decimora")->Unit(benchmark::kMillisecond);
BENCHMARK(appendVectorReserved)->Name("append_1e7_reserved/std_vector")->Unit(benchmark::kMillisecond);

// Keeps the mean real time of each run so that the pairs can be compared at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            m_seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios() const {
        std::printf("\nRatios (decimora / reference real time; < 1 is faster):\n");
        for (const auto& [name, seconds] : m_seconds) {
            const std::size_t at = name.find("/decimora");
            if (at == std::string::npos)
                continue;
            for (const char* reference : {"/malloc", "/std_vector"}) {
                std::string other = name;
                other.replace(at, 9, reference);
                auto it = m_seconds.find(other);
                if (it != m_seconds.end() && it->second > 0) {
                    std::printf("  %-40s %6.2f\n", name.c_str(), seconds / it->second);
                }
            }
        }
    }

private:
    std::map<std::string, double> m_seconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
