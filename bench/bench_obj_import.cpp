// Import of a generated OBJ grid of 2M triangles with normals and texture
// coordinates, through the registry as the load job does it: throughput in
// MB/s, time per import (parse and build), and the process's peak resident set.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "formats/format_registry.h"
#include "formats/message_log.h"
#include "model/scene_node.h"

namespace {

// A grid of (n + 1)^2 vertices and 2 n^2 triangles; n = 1000 gives 2M.
std::string writeGrid(int n) {
    char dir[] = "/tmp/decimora-bench-XXXXXX";
    if (!mkdtemp(dir))
        return std::string();
    std::string path = std::string(dir) + "/grid.obj";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return std::string();
    for (int y = 0; y <= n; ++y) {
        for (int x = 0; x <= n; ++x) {
            std::fprintf(f, "v %.7g %.7g %.7g\n", x * 0.01, y * 0.01, 0.001 * ((x * 7 + y * 13) % 17));
            std::fprintf(f, "vt %.7g %.7g\n", double(x) / n, double(y) / n);
            std::fprintf(f, "vn 0 0 1\n");
        }
    }
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            int a = y * (n + 1) + x + 1, b = a + 1, c = a + n + 1, d = c + 1;
            std::fprintf(f, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, d, d, d);
            std::fprintf(f, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, d, d, d, c, c, c);
        }
    }
    std::fclose(f);
    return path;
}

// The grid file is written once per run and removed at exit.
struct GridFile {
    std::string path = writeGrid(1000);
    ~GridFile() {
        if (path.empty())
            return;
        std::remove(path.c_str());
        rmdir(path.substr(0, path.rfind('/')).c_str());
    }
};

void BM_ObjImport(benchmark::State& state) {
    static const GridFile grid;
    const std::string& path = grid.path;
    struct stat info;
    if (path.empty() || stat(path.c_str(), &info) != 0) {
        state.SkipWithError("cannot write the grid file");
        return;
    }
    std::u32string widePath(path.begin(), path.end());
    const std::uint8_t doubleFlag = std::uint8_t(state.range(0));
    for (auto _ : state) {
        MessageLog log;
        log.initForImport();
        SceneNode* model = FormatRegistry::importFile(log, nullptr, widePath.c_str(), 1, doubleFlag);
        if (!model || !log.isEmpty())
            state.SkipWithError("the import failed or reported messages");
        state.PauseTiming();
        delete model;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * info.st_size);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = double(usage.ru_maxrss) / 1024.0;
    state.counters["file_MB"] = double(info.st_size) / (1024.0 * 1024.0);
}

}  // namespace

BENCHMARK(BM_ObjImport)->Arg(0)->Arg(1)->ArgName("double")->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
