// The build of the whole hierarchy (preparation included) against
// meshoptimizer's simplifier taking the same mesh to 1% of its triangles, in
// the same process on the same data, single precision. Every model file is
// read once per run and per side (the read is not timed); the two sides
// alternate which goes first, so that a change of the machine's load falls on
// both. Per run it prints the build's time, its stages and meshopt's time;
// per file the medians and their ratio, build / meshopt, and each side's
// fastest run with the ratio of the two. SmSm_cpu is the
// reduction's time on the processor (the calling thread's CPU time): on a
// loaded machine it moves far less than the wall times, which lose whatever
// the thread waits for a core.
//
//   bench_build_vs_meshopt [--runs K] [--threads N] [--lanes avx2|avx512] FILE.obj ...
//
// The files are meant to be the scan-like surfaces of decimora-scan-obj, in
// row order and shuffled.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench/bench_figures.h"
#include "engine/mesh_engine.h"
#include "formats/message_log.h"
#include "formats/model_pipeline.h"
#include "model/mesh.h"
#include "model/scene.h"
#include "runtime/parallel_work.h"
#include "runtime/progress_record.h"
#include "runtime/string.h"

#ifdef DECIMORA_HAVE_MESHOPTIMIZER
#include <meshoptimizer.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

constexpr int kStages = 6;
const char* const kStageNames[kStages] = {"SmA1", "SmA2", "SmSm", "SmRH", "SmHB", "SmHR"};
const Tag kStageCodes[kStages] = {makeTag("SmA1"), makeTag("SmA2"), makeTag("SmSm"),
                                  makeTag("SmRH"), makeTag("SmHB"), makeTag("SmHR")};

// The CPU time of the calling thread, in ms.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// Adds the time between progress stage changes to the stage that ran, and
// the calling thread's CPU time of that stage (the progress is published on
// the thread that builds).
struct StageTimes {
    double ms[kStages] = {};
    double cpuMs[kStages] = {};
    Tag current = 0;
    Clock::time_point since = Clock::now();
    double cpuSince = threadCpuMs();

    void stop() {
        for (int s = 0; s < kStages; ++s) {
            if (current == kStageCodes[s]) {
                ms[s] += msSince(since);
                cpuMs[s] += threadCpuMs() - cpuSince;
            }
        }
        current = 0;
    }
    static void observe(ProgressRecord& p, void* context) {
        auto& self = *static_cast<StageTimes*>(context);
        if (p.stageCode == self.current)
            return;
        self.stop();
        self.current = p.stageCode;
        self.since = Clock::now();
        self.cpuSince = threadCpuMs();
    }
};

constexpr int kReductionStage = 2;

struct Loaded {
    Scene scene;
    MeshEngine* engine = nullptr;
    ~Loaded() {
        if (!engine)
            return;
        engine->removeAllMeshes();
        engine->simplificationHierarchy().clear();
        scene.clear();
        delete engine;
    }
};

// The vector lanes every build evaluates its rings in (--lanes).
RingLanes buildLanes = ringLanesAvailable();

bool load(const char* file, Loaded& out) {
    WString path;
    if (!WString::fromUtf8(file, std::int32_t(std::strlen(file)), path))
        return false;
    out.engine = createMeshEngine(1, 1, 0);
    out.engine->buildTuning.lanes = buildLanes;
    MessageLog log;
    log.initForImport();
    SceneNode* root = nullptr;
    return importModel(log, path.chars(), 1, 0, out.scene, *out.engine, &root) == ImportOutcome::Loaded;
}

struct BuildRun {
    double prepareMs = 0, buildMs = 0;
    StageTimes stages;
    std::uint32_t faces = 0, steps = 0;
};

bool runBuild(const char* file, BuildRun& run) {
    Loaded model;
    if (!load(file, model))
        return false;
    ProgressRecord progress;
    progress.observer = &StageTimes::observe;
    progress.observerContext = &run.stages;
    model.engine->setProgressRecord(&progress);
    run.faces = model.engine->faceCount();
    Clock::time_point t = Clock::now();
    prepareModelForBuild(*model.engine);
    run.prepareMs = msSince(t);
    t = Clock::now();
    const bool built = buildPreparedModel(*model.engine, &progress) == BuildOutcome::Built;
    run.buildMs = msSince(t);
    run.stages.stop();
    run.steps = model.engine->simplificationHierarchy().steps();
    model.engine->setProgressRecord(nullptr);
    return built;
}

struct PeerRun {
    double ms = 0;
    std::uint32_t faces = 0, resultFaces = 0;
};

// The positions and triangles of every mesh as read, one index space.
bool runMeshopt(const char* file, PeerRun& run) {
#ifdef DECIMORA_HAVE_MESHOPTIMIZER
    Loaded model;
    if (!load(file, model))
        return false;
    std::vector<float> positions;
    std::vector<unsigned> indices;
    for (std::uint32_t i = 0; i < model.engine->meshCount(); ++i) {
        const MeshGeometry<float>& g = static_cast<MeshOf<float>*>(model.engine->mesh(i))->geometry;
        const auto base = unsigned(positions.size() / 3);
        for (std::uint32_t v = 0; v < g.vertexCount; ++v)
            positions.insert(positions.end(), {g.positions[v].x, g.positions[v].y, g.positions[v].z});
        for (std::uint32_t f = 0; f < g.faceSlotCount; ++f) {
            if (g.isFreeFace(f))
                continue;
            for (std::uint32_t k = 0; k < 3; ++k)
                indices.push_back(base + g.cornerVertex[3 * f + k]);
        }
    }
    std::vector<unsigned> result(indices.size());
    const std::size_t target = indices.size() / 100 / 3 * 3;
    const Clock::time_point t = Clock::now();
    const std::size_t count =
        meshopt_simplify(result.data(), indices.data(), indices.size(), positions.data(),
                         positions.size() / 3, 3 * sizeof(float), target, 1.0f, 0, nullptr);
    run.ms = msSince(t);
    run.faces = unsigned(indices.size() / 3);
    run.resultFaces = unsigned(count / 3);
    return true;
#else
    (void)file;
    (void)run;
    return false;
#endif
}

using bench_figures::median;

double loadAverage() {
    double load = 0.0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = 0.0;
        std::fclose(f);
    }
    return load;
}

int usage() {
    std::fprintf(
        stderr,
        "usage: bench_build_vs_meshopt [--runs K] [--threads N] [--lanes avx2|avx512] FILE.obj ...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
            if (runs < 1 || runs > 1000)
                return usage();
        } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            const int threads = std::atoi(argv[++i]);
            if (threads < 1 || threads > 256)
                return usage();
            setJobThreadCount(std::uint32_t(threads));
        } else if (std::strcmp(argv[i], "--lanes") == 0 && i + 1 < argc) {
            if (!bench_figures::lanesNamed(argv[++i], &buildLanes))
                return usage();
        } else if (argv[i][0] == '-') {
            return usage();
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.empty())
        return usage();
    std::printf("threads=%u runs=%d load_before=%.2f\n", jobThreadCount(), runs, loadAverage());
    for (const char* file : files) {
        std::vector<double> build, prepare, peer, ratios;
        std::vector<double> stages[kStages];
        std::vector<double> reductionCpu;
        for (int run = 0; run < runs; ++run) {
            BuildRun b;
            PeerRun p;
            bool built = false, peered = false;
            for (int side = 0; side < 2; ++side) {
                if ((side == 0) == (run % 2 == 0))
                    built = runBuild(file, b);
                else
                    peered = runMeshopt(file, p);
            }
            if (!built) {
                std::fprintf(stderr, "bench_build_vs_meshopt: %s: the build failed\n", file);
                return 1;
            }
            const double total = b.prepareMs + b.buildMs;
            build.push_back(total);
            prepare.push_back(b.prepareMs);
            for (int s = 0; s < kStages; ++s)
                stages[s].push_back(b.stages.ms[s]);
            reductionCpu.push_back(b.stages.cpuMs[kReductionStage]);
            std::printf("%s run %d: faces=%u steps=%u prepare_ms=%.1f build_ms=%.1f", file, run + 1, b.faces,
                        b.steps, b.prepareMs, b.buildMs);
            for (int s = 0; s < kStages; ++s)
                std::printf(" %s=%.1f", kStageNames[s], b.stages.ms[s]);
            std::printf(" SmSm_cpu=%.1f", b.stages.cpuMs[kReductionStage]);
            if (peered) {
                peer.push_back(p.ms);
                ratios.push_back(total / p.ms);
                std::printf(" meshopt_ms=%.1f meshopt_faces=%u ratio=%.2f", p.ms, p.resultFaces,
                            total / p.ms);
            }
            std::printf("\n");
        }
        std::printf("%s median: prepare_build_ms=%.1f prepare_ms=%.1f", file, median(build), median(prepare));
        for (int s = 0; s < kStages; ++s)
            std::printf(" %s=%.1f", kStageNames[s], median(stages[s]));
        std::printf(" SmSm_cpu=%.1f", median(reductionCpu));
        if (!peer.empty())
            std::printf(" meshopt_ms=%.1f ratio=%.2f (per-run ratios %.2f .. %.2f)", median(peer),
                        median(build) / median(peer), *std::min_element(ratios.begin(), ratios.end()),
                        *std::max_element(ratios.begin(), ratios.end()));
        else
            std::printf(" meshopt: not available");
        std::printf("\n");
        // Other work on the machine only ever adds time: each side's fastest
        // run is the one it disturbed least.
        const double fastestBuild = *std::min_element(build.begin(), build.end());
        std::printf("%s fastest: prepare_build_ms=%.1f SmSm_cpu=%.1f", file, fastestBuild,
                    *std::min_element(reductionCpu.begin(), reductionCpu.end()));
        if (!peer.empty()) {
            const double fastestPeer = *std::min_element(peer.begin(), peer.end());
            std::printf(" meshopt_ms=%.1f ratio=%.2f", fastestPeer, fastestBuild / fastestPeer);
        }
        std::printf("\n");
    }
    std::printf("load_after=%.2f\n", loadAverage());
    return 0;
}
