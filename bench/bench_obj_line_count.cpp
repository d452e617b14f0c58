// The counting pass of the OBJ pieces on the text of a scan-like surface of
// 1M triangles (v/f lines as decimora-scan-obj writes them, 37 MB): the count
// byte after byte (argument 0) against the count in blocks of 64 bytes in
// SSE2 lanes (1) and in AVX2 lanes (2, as 1 where the processor lacks them),
// in MB/s of text, on one thread.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "formats/obj_line_count.h"

namespace {

const std::string& scanText() {
    static const std::string text = [] {
        std::string t;
        char line[96];
        const int vertices = 500001;
        for (int i = 0; i < vertices; ++i) {
            std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\n", 0.001 * (i % 997), -0.002 * (i % 991),
                          1.0 + 0.0001 * (i % 89));
            t += line;
        }
        for (int i = 0; i < 999998; ++i) {
            const int a = 1 + i / 2;
            std::snprintf(line, sizeof line, "f %d %d %d\n", a, a + 1 + i % 2, a + 2);
            t += line;
        }
        return t;
    }();
    return text;
}

void BM_ObjLineCount(benchmark::State& state) {
    const std::string& text = scanText();
    const bool blocks = state.range(0) != 0;
    const ObjCountLanes lanes = state.range(0) == 2 ? ObjCountLanes::Avx2 : ObjCountLanes::Sse2;
    ObjLineCounts counts;
    for (auto _ : state) {
        counts = blocks ? countObjLinesIn(lanes, text.data(), text.data() + text.size())
                        : countObjLinesByByte(text.data(), text.data() + text.size());
        benchmark::DoNotOptimize(counts);
    }
    state.counters["MB_per_s"] = benchmark::Counter(double(text.size()) * 1e-6 * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    state.counters["triangles"] = double(counts.triangles);
}

}  // namespace

BENCHMARK(BM_ObjLineCount)->Arg(0)->Arg(1)->Arg(2)->ArgName("blocks")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
