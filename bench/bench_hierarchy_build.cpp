// The whole hierarchy build on generated closed meshes (a torus with a little
// radial noise) of about 100k, 1M and 4M triangles: preparation, the build
// with the time of each of its stages, removals per second, peak memory per
// input triangle, and face-count moves from full resolution to 1% and back.
// With meshoptimizer at hand, its simplifier reduces the same mesh to 1% in
// the same run, as the yardstick for the build. Each size runs in a child
// process of its own, so that peak memory is that size's alone.
//
//   bench_hierarchy_build [--build-only | --meshopt-only] [triangles ...]
//   bench_hierarchy_build --error-limit E [--error-limit E ...] [triangles ...]
//
// The two options run one side alone (the build without the moves), so that
// the time of the whole process can be compared between the build and
// meshoptimizer's reduction. --error-limit (1M triangles by default) builds
// without a limit and under each limit E in model units, each down to its
// coarsest level, and runs meshoptimizer's simplifier with no face target
// and the same error (E over its own scale of the mesh), so that time, faces
// reached and error can be set side by side.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/noisy_torus.h"
#include "engine/mesh_engine.h"
#include "model/mesh.h"
#include "runtime/progress_record.h"

#ifdef DECIMORA_HAVE_MESHOPTIMIZER
#include <meshoptimizer.h>
#endif

namespace {

using decimora_bench::Torus;
using decimora_bench::torusFaces;
using decimora_bench::torusFor;
using decimora_bench::torusPositions;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A field of /proc/self/status in kB (VmRSS, VmHWM).
std::uint64_t statusKb(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    std::uint64_t kb = 0;
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
            kb = std::strtoull(line + n + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return kb;
}

struct BuildFigures {
    double prepareMs = 0, buildMs = 0, down1Ms = 0, upMs = 0;
    std::uint32_t triangles = 0, steps = 0, facesAt1 = 0, facesCoarsest = 0;
    float maxError = -1.0f;
    std::uint64_t baselineKb = 0, peakKb = 0;
    // Time of each build stage, in the order of the stage codes below.
    double stageMs[6] = {};
};

const char* const kStageNames[6] = {"SmA1", "SmA2", "SmSm", "SmRH", "SmHB", "SmHR"};
const Tag kStageCodes[6] = {makeTag("SmA1"), makeTag("SmA2"), makeTag("SmSm"),
                            makeTag("SmRH"), makeTag("SmHB"), makeTag("SmHR")};

struct StageClock {
    BuildFigures* figures;
    Tag current = 0;
    Clock::time_point since;

    void close() {
        for (int s = 0; s < 6; ++s)
            if (current == kStageCodes[s])
                figures->stageMs[s] += msSince(since);
    }
    static void observe(ProgressRecord& p, void* context) {
        auto& self = *static_cast<StageClock*>(context);
        if (p.stageCode == self.current)
            return;
        self.close();
        self.current = p.stageCode;
        self.since = Clock::now();
    }
};

// The build; with moves, the face-count moves afterwards; with an error limit
// above 0, the build is under that limit; with coarsest, a move to the
// coarsest level follows (after the timing).
BuildFigures runBuild(const Torus& torus, bool moves, float errorLimit = 0.0f, bool coarsest = false) {
    BuildFigures out;
    out.baselineKb = statusKb("VmRSS");
    out.triangles = torus.triangles();
    Mesh* mesh = Mesh::create(SinglePrecisionMesh);
    auto& g = static_cast<MeshOf<float>*>(mesh)->geometry;
    g.reserveVertices(torus.vertexCount());
    g.reserveFaces(torus.triangles());
    torusPositions(torus, [&](float x, float y, float z) { g.positions[g.addVertex()] = {x, y, z}; });
    torusFaces(torus, [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) { g.addFace(a, b, c); });
    mesh->bounds.radius = 1.5f;

    MeshEngine* engine = createMeshEngine(1, 1, 0);
    ProgressRecord progress;
    StageClock clock{&out, 0, Clock::now()};
    progress.observer = &StageClock::observe;
    progress.observerContext = &clock;
    engine->setProgressRecord(&progress);
    engine->addMesh(mesh);
    engine->computeModelSize();

    Clock::time_point t = Clock::now();
    engine->prepareMeshes();
    out.prepareMs = msSince(t);
    progress.reset();
    if (errorLimit > 0.0f)
        engine->simplificationHierarchy().setErrorLimit(true, errorLimit);
    t = Clock::now();
    engine->buildHierarchy();
    clock.close();
    clock.current = 0;
    out.buildMs = msSince(t);

    SimplificationHierarchy& h = engine->simplificationHierarchy();
    out.steps = h.steps();
    if (coarsest) {
        h.goToStep(h.steps());
        out.facesCoarsest = h.currentFaceCount();
        out.maxError = errorLimit > 0.0f ? h.maxError() : -1.0f;
    }
    if (!moves) {
        out.peakKb = statusKb("VmHWM");
        return out;
    }
    t = Clock::now();
    h.goToFaceCount(h.fullFaces() / 100);
    out.down1Ms = msSince(t);
    out.facesAt1 = h.currentFaceCount();
    t = Clock::now();
    h.goToFaceCount(h.fullFaces());
    out.upMs = msSince(t);
    out.peakKb = statusKb("VmHWM");
    // The process ends here: nothing is freed.
    return out;
}

struct MeshoptFigures {
    bool available = false;
    double ms = 0;
    std::uint32_t resultTriangles = 0;
    std::uint64_t baselineKb = 0, peakKb = 0;
};

#ifdef DECIMORA_HAVE_MESHOPTIMIZER
// The torus as meshoptimizer takes it: xyz floats and three indices per triangle.
void torusArrays(const Torus& torus, std::vector<float>& positions, std::vector<unsigned>& indices) {
    positions.reserve(3 * std::size_t(torus.vertexCount()));
    torusPositions(torus, [&](float x, float y, float z) { positions.insert(positions.end(), {x, y, z}); });
    indices.reserve(3 * std::size_t(torus.triangles()));
    torusFaces(torus, [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        indices.insert(indices.end(), {a, b, c});
    });
}
#endif

MeshoptFigures runMeshopt(const Torus& torus) {
    MeshoptFigures out;
#ifdef DECIMORA_HAVE_MESHOPTIMIZER
    out.available = true;
    out.baselineKb = statusKb("VmRSS");
    std::vector<float> positions;
    std::vector<unsigned> indices;
    torusArrays(torus, positions, indices);
    std::vector<unsigned> result(indices.size());
    const std::size_t target = indices.size() / 100 / 3 * 3;
    const Clock::time_point t = Clock::now();
    const std::size_t count =
        meshopt_simplify(result.data(), indices.data(), indices.size(), positions.data(), torus.vertexCount(),
                         3 * sizeof(float), target, 1.0f, 0, nullptr);
    out.ms = msSince(t);
    out.resultTriangles = std::uint32_t(count / 3);
    out.peakKb = statusKb("VmHWM");
#else
    (void)torus;
#endif
    return out;
}

struct MeshoptErrorFigures {
    bool available = false;
    double ms = 0;
    float scale = 0, targetError = 0, resultError = 0;
    std::uint32_t resultTriangles = 0;
};

// meshopt_simplify with no face target (target_index_count 0) and the error
// limit in meshoptimizer's relative units: as many faces go as the error allows.
MeshoptErrorFigures runMeshoptError(const Torus& torus, float limit) {
    MeshoptErrorFigures out;
#ifdef DECIMORA_HAVE_MESHOPTIMIZER
    out.available = true;
    std::vector<float> positions;
    std::vector<unsigned> indices;
    torusArrays(torus, positions, indices);
    std::vector<unsigned> result(indices.size());
    out.scale = meshopt_simplifyScale(positions.data(), torus.vertexCount(), 3 * sizeof(float));
    out.targetError = out.scale > 0 ? limit / out.scale : limit;
    float resultError = 0;
    const Clock::time_point t = Clock::now();
    const std::size_t count =
        meshopt_simplify(result.data(), indices.data(), indices.size(), positions.data(), torus.vertexCount(),
                         3 * sizeof(float), 0, out.targetError, 0, &resultError);
    out.ms = msSince(t);
    out.resultTriangles = std::uint32_t(count / 3);
    out.resultError = resultError * out.scale;
#else
    (void)torus;
    (void)limit;
#endif
    return out;
}

// Runs fn in a child process and hands its plain result back through a pipe.
template <class Result, class Fn>
bool inChild(Fn&& fn, Result* result) {
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        close(fds[0]);
        const Result r = fn();
        const ssize_t written = write(fds[1], &r, sizeof r);
        _exit(written == ssize_t(sizeof r) ? 0 : 1);
    }
    close(fds[1]);
    const ssize_t got = read(fds[0], result, sizeof *result);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return got == ssize_t(sizeof *result) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The build without a limit and under each limit, with meshoptimizer's
// simplifier to the same error in the same run.
int runErrorLimits(const std::vector<std::uint32_t>& sizes, const std::vector<float>& limits) {
    for (std::uint32_t wanted : sizes) {
        const Torus torus = torusFor(wanted);
        std::printf("torus %ux%u, %u triangles, built to the coarsest level:\n", torus.major, torus.minor,
                    torus.triangles());
        BuildFigures plain;
        if (!inChild([&] { return runBuild(torus, false, 0.0f, true); }, &plain)) {
            std::printf("  the build run failed\n");
            continue;
        }
        std::printf("  no limit: build %.1f ms, %u removals, %u faces\n", plain.buildMs, plain.steps,
                    plain.facesCoarsest);
        for (float limit : limits) {
            BuildFigures b;
            if (!inChild([&] { return runBuild(torus, false, limit, true); }, &b)) {
                std::printf("  limit %g: the build run failed\n", double(limit));
                continue;
            }
            std::printf(
                "  limit %g: build %.1f ms (%.2f of no limit), %u removals, %u faces, max_error %.6g\n",
                double(limit), b.buildMs, plain.buildMs > 0 ? b.buildMs / plain.buildMs : 0.0, b.steps,
                b.facesCoarsest, double(b.maxError));
            MeshoptErrorFigures m;
            if (!inChild([&] { return runMeshoptError(torus, limit); }, &m) || !m.available) {
                std::printf("    meshoptimizer: not available\n");
                continue;
            }
            std::printf(
                "    meshopt_simplify, target_error %.6g (= %g / scale %.6g): %.1f ms, %u triangles, "
                "result_error %.6g in model units; with limit / meshopt = %.2f\n",
                double(m.targetError), double(limit), double(m.scale), m.ms, m.resultTriangles,
                double(m.resultError), m.ms > 0 ? b.buildMs / m.ms : 0.0);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::uint32_t> sizes;
    std::vector<float> limits;
    bool build = true, meshopt = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--error-limit") == 0) {
            const float limit = i + 1 < argc ? std::strtof(argv[++i], nullptr) : 0.0f;
            if (!(limit > 0.0f)) {
                std::fprintf(stderr, "bench_hierarchy_build: --error-limit takes a positive distance\n");
                return 2;
            }
            limits.push_back(limit);
        } else if (std::strcmp(argv[i], "--build-only") == 0) {
            meshopt = false;
        } else if (std::strcmp(argv[i], "--meshopt-only") == 0) {
            build = false;
        } else {
            sizes.push_back(std::uint32_t(std::strtoul(argv[i], nullptr, 10)));
        }
    }
    if (!limits.empty())
        return runErrorLimits(sizes.empty() ? std::vector<std::uint32_t>{1000000} : sizes, limits);
    if (sizes.empty())
        sizes = {100000, 1000000, 4000000};

    for (std::uint32_t wanted : sizes) {
        const Torus torus = torusFor(wanted);
        BuildFigures b;
        if (!build) {
            MeshoptFigures m;
            if (inChild([&] { return runMeshopt(torus); }, &m) && m.available)
                std::printf("torus %ux%u, %u triangles: meshopt_simplify to 1%%: %.1f ms (%u triangles)\n",
                            torus.major, torus.minor, torus.triangles(), m.ms, m.resultTriangles);
            continue;
        }
        if (!inChild([&] { return runBuild(torus, meshopt); }, &b)) {
            std::printf("%u triangles: the build run failed\n", torus.triangles());
            continue;
        }
        const double removalsPerSecond = b.buildMs > 0 ? b.steps / (b.buildMs / 1000.0) : 0;
        const double bytesPerTriangle = double(b.peakKb - b.baselineKb) * 1024.0 / b.triangles;
        std::printf(
            "torus %ux%u, %u triangles: prepare %.1f ms, build %.1f ms, %u removals, %.2f M removals/s\n",
            torus.major, torus.minor, b.triangles, b.prepareMs, b.buildMs, b.steps, removalsPerSecond / 1e6);
        std::printf("  stages:");
        for (int s = 0; s < 6; ++s)
            std::printf(" %s %.1f ms", kStageNames[s], b.stageMs[s]);
        std::printf("\n");
        std::printf("  peak RSS %.1f MB, %.1f bytes per input triangle above the %.1f MB start\n",
                    b.peakKb / 1024.0, bytesPerTriangle, b.baselineKb / 1024.0);
        std::printf("  goToFaceCount 100%% -> 1%%: %.1f ms (%u faces); 1%% -> 100%%: %.1f ms\n", b.down1Ms,
                    b.facesAt1, b.upMs);

        MeshoptFigures m;
        if (!meshopt)
            continue;
        if (!inChild([&] { return runMeshopt(torus); }, &m) || !m.available) {
            std::printf("  meshoptimizer: not available\n");
            continue;
        }
        std::printf(
            "  meshopt_simplify to 1%%: %.1f ms (%u triangles), peak RSS %.1f MB; build / meshopt = %.2f\n",
            m.ms, m.resultTriangles, m.peakKb / 1024.0, m.ms > 0 ? b.buildMs / m.ms : 0.0);
    }
    return 0;
}
