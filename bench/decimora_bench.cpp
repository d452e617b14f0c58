// decimora-bench: runs, without a window, the sequence that the program's
// jobs run on a model file (load, build, level of detail, optional face
// ordering, save) and times each stage. Messages of the import and export go
// to standard error as the log pane shows them; the last line on standard
// output is one line of key=value figures, the geometric deviation of the
// level of detail reached among them: max_dev_pct and rms_dev_pct, the largest
// and the root-mean-square distance from the vertices of the full-resolution
// surface to the reduced one (each mesh to its own reduced faces, in mesh
// coordinates), in percent of the bounding-box diagonal of those vertices,
// and max_error, the error of that level under --error-limit in model units
// (-1 without a limit).
//
//   decimora-bench [--single|--double] [--faces N | --ratio R] [--error-limit E]
//                  [--order-faces [--strips]] [--sweep K] [--ascii] [--join] [--threads N]
//                  [--split] INPUT [OUTPUT]
//
// The output's extension picks the writer; --ascii writes PLY and STL as text.
// --split reads each object and group of an OBJ file as a mesh of its own,
// as the importer's split option does.
// --threads sets how many threads a stage may use (threads on the figures
// line; the program's own choice without it).
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/surface_deviation.h"
#include "engine/mesh_engine.h"
#include "formats/message_log.h"
#include "formats/obj_importer.h"
#include "formats/model_pipeline.h"
#include "formats/ply_exporter.h"
#include "formats/stl_exporter.h"
#include "model/scene.h"
#include "model/scene_node.h"
#include "runtime/parallel_work.h"
#include "runtime/string.h"

namespace {

const char* const kUsage =
    "usage: decimora-bench [--single|--double] [--faces N | --ratio R] [--error-limit E] "
    "[--order-faces [--strips]] [--sweep K] [--ascii] [--join] [--threads N] [--split] INPUT [OUTPUT]";

struct Arguments {
    bool doublePrecision = true;  // the program's default
    bool precisionGiven = false;
    std::uint32_t faces = 0;
    bool facesGiven = false;
    double ratio = 0.1;
    bool ratioGiven = false;
    double errorLimit = 0.0;
    bool errorLimitGiven = false;
    bool orderFaces = false;
    bool strips = false;
    std::uint32_t sweep = 0;
    bool ascii = false;
    // The joins that follow a load with the program's default post-import options.
    bool join = false;
    std::uint32_t threads = 0;  // 0: the program's own choice
    bool split = false;
    const char* input = nullptr;
    const char* output = nullptr;
};

int usageError(const char* problem, const char* detail = nullptr) {
    if (detail)
        std::fprintf(stderr, "decimora-bench: %s: %s\n", problem, detail);
    else
        std::fprintf(stderr, "decimora-bench: %s\n", problem);
    std::fprintf(stderr, "%s\n", kUsage);
    return 2;
}

bool parseCount(const char* text, std::uint32_t& out) {
    if (!text || *text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno || *end || value > 0xFFFFFFFFull)
        return false;
    out = std::uint32_t(value);
    return true;
}

bool parseReal(const char* text, double& out) {
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    if (errno || *end || !std::isfinite(value))
        return false;
    out = value;
    return true;
}

// 0: parsed; otherwise the exit code (2 for bad arguments, 0 after --help).
int parseArguments(int argc, char** argv, Arguments& a, bool& done) {
    done = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const bool isOption = !optionsEnded && arg[0] == '-' && arg[1] != 0;
        if (!isOption) {
            if (!a.input)
                a.input = arg;
            else if (!a.output)
                a.output = arg;
            else
                return usageError("too many file names", arg);
            continue;
        }
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                usageError("missing value after", name);
                return nullptr;
            }
            return argv[++i];
        };
        if (std::strcmp(arg, "--") == 0) {
            optionsEnded = true;
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::printf("%s\n", kUsage);
            done = true;
            return 0;
        } else if (std::strcmp(arg, "--single") == 0 || std::strcmp(arg, "--double") == 0) {
            const bool wantDouble = arg[2] == 'd';
            if (a.precisionGiven && a.doublePrecision != wantDouble)
                return usageError("--single and --double exclude each other");
            a.precisionGiven = true;
            a.doublePrecision = wantDouble;
        } else if (std::strcmp(arg, "--faces") == 0) {
            const char* v = value(arg);
            if (!v)
                return 2;
            if (!parseCount(v, a.faces))
                return usageError("--faces takes a face count (a whole number from 0)", v);
            a.facesGiven = true;
        } else if (std::strcmp(arg, "--ratio") == 0) {
            const char* v = value(arg);
            if (!v)
                return 2;
            if (!parseReal(v, a.ratio) || a.ratio < 0.0 || a.ratio > 1.0)
                return usageError("--ratio takes a fraction of the faces, from 0 to 1", v);
            a.ratioGiven = true;
        } else if (std::strcmp(arg, "--error-limit") == 0) {
            const char* v = value(arg);
            if (!v)
                return 2;
            if (!parseReal(v, a.errorLimit) || a.errorLimit <= 0.0)
                return usageError("--error-limit takes a positive distance in model units", v);
            a.errorLimitGiven = true;
        } else if (std::strcmp(arg, "--order-faces") == 0) {
            a.orderFaces = true;
        } else if (std::strcmp(arg, "--join") == 0) {
            a.join = true;
        } else if (std::strcmp(arg, "--strips") == 0) {
            a.strips = true;
        } else if (std::strcmp(arg, "--ascii") == 0) {
            a.ascii = true;
        } else if (std::strcmp(arg, "--split") == 0) {
            a.split = true;
        } else if (std::strcmp(arg, "--threads") == 0) {
            const char* v = value(arg);
            if (!v)
                return 2;
            if (!parseCount(v, a.threads) || a.threads < 1 || a.threads > 256)
                return usageError("--threads takes a number of threads, from 1 to 256", v);
        } else if (std::strcmp(arg, "--sweep") == 0) {
            const char* v = value(arg);
            if (!v)
                return 2;
            if (!parseCount(v, a.sweep) || a.sweep < 2)
                return usageError("--sweep takes a number of face counts, at least 2", v);
        } else {
            return usageError("unknown option", arg);
        }
    }
    if (!a.input)
        return usageError("no input file");
    if (a.facesGiven && a.ratioGiven)
        return usageError("--faces and --ratio exclude each other");
    if (a.strips && !a.orderFaces)
        return usageError("--strips orders the faces for strips and needs --order-faces");
    return 0;
}

// An option never pretends to do what this build of the engine cannot.
int unavailableOption(const MeshEngine& engine, const Arguments& a) {
    if (a.orderFaces && !engine.provides(MeshEngine::Operation::OrderFaces))
        return usageError(
            "--order-faces is not available in this build: the engine has no face ordering yet");
    if (a.join && !engine.provides(MeshEngine::Operation::JoinVertices))
        return usageError("--join is not available in this build: the engine has no vertex join yet");
    if (a.errorLimitGiven && !engine.provides(MeshEngine::Operation::ErrorLimitedBuild))
        return usageError(
            "--error-limit is not available in this build: the hierarchy builder has no "
            "removal error measure yet");
    return 0;
}

// As the log pane shows them.
void reportMessages(const MessageLog& log, bool exporting) {
    for (const MessageRecord* r = log.first(); r; r = log.next(r))
        std::fprintf(stderr, "%s\n", messageLine(*r, exporting).c_str());
}

bool widePath(const char* path, WString& out) {
    return WString::fromUtf8(path, std::int32_t(std::strlen(path)), out);
}

using Clock = std::chrono::steady_clock;

// The vertices that faces use, of every mesh of the engine, as they stand,
// in the engine's precision (the copy lives through the moves, beside the
// model whose peak memory this tool reports).
template <class Real>
using UsedPositions = std::vector<std::vector<typename MeshGeometry<Real>::Position>>;
template <class Real>
UsedPositions<Real> usedPositions(MeshEngine& engine) {
    UsedPositions<Real> out(engine.meshCount());
    for (std::uint32_t i = 0; i < engine.meshCount(); ++i) {
        const MeshGeometry<Real>& g = static_cast<MeshOf<Real>*>(engine.mesh(i))->geometry;
        std::vector<bool> used(g.vertexCount, false);
        for (std::uint32_t f = 0; f < g.faceSlotCount; ++f)
            for (std::uint32_t k = 0; k < 3 && !g.isFreeFace(f); ++k)
                used[g.cornerVertex[3 * f + k]] = true;
        std::size_t count = 0;
        for (std::uint32_t v = 0; v < g.vertexCount; ++v)
            count += used[v];
        out[i].reserve(count);
        for (std::uint32_t v = 0; v < g.vertexCount; ++v)
            if (used[v])
                out[i].push_back(g.positions[v]);
    }
    return out;
}

// The triangles of every mesh as they stand, three corners each.
template <class Real>
std::vector<decimora_bench::Point3> currentTriangles(const MeshEngine& engine, std::uint32_t i) {
    const MeshGeometry<Real>& g = static_cast<MeshOf<Real>*>(engine.mesh(i))->geometry;
    std::vector<decimora_bench::Point3> corners;
    corners.reserve(3 * std::size_t(g.faceCount));
    for (std::uint32_t f = 0; f < g.faceSlotCount; ++f) {
        for (std::uint32_t k = 0; k < 3 && !g.isFreeFace(f); ++k) {
            const auto& p = g.positions[g.cornerVertex[3 * f + k]];
            corners.push_back({double(p.x), double(p.y), double(p.z)});
        }
    }
    return corners;
}

// max_dev_pct and rms_dev_pct of the current level against the full-resolution vertices.
template <class Real>
void surfaceDeviation(const MeshEngine& engine, const UsedPositions<Real>& full, double* maxPercent,
                      double* rmsPercent) {
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    double largest = 0.0, sum = 0.0;
    std::uint64_t count = 0;
    for (std::uint32_t i = 0; i < full.size(); ++i) {
        for (const auto& p : full[i]) {
            const double c[3] = {double(p.x), double(p.y), double(p.z)};
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::fmin(lo[k], c[k]);
                hi[k] = std::fmax(hi[k], c[k]);
            }
        }
        const decimora_bench::TriangleTree tree(currentTriangles<Real>(engine, i));
        const decimora_bench::Deviation d = decimora_bench::deviationOf(tree, full[i]);
        largest = std::fmax(largest, d.max);
        sum += d.rms * d.rms * double(d.points);
        count += d.points;
    }
    const double diagonal =
        count ? std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                          (hi[2] - lo[2]) * (hi[2] - lo[2]))
              : 0.0;
    const double rms = count ? std::sqrt(sum / double(count)) : 0.0;
    *maxPercent = diagonal > 0 ? 100.0 * largest / diagonal : 0.0;
    *rmsPercent = diagonal > 0 ? 100.0 * rms / diagonal : 0.0;
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double peakRssMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

int run(const Arguments& a) {
    if (a.threads)
        setJobThreadCount(a.threads);
    if (a.split)
        ObjImporter::options()->split = 1;
    const Clock::time_point begin = Clock::now();
    WString input;
    if (!widePath(a.input, input)) {
        std::fprintf(stderr, "decimora-bench: the input name is not valid UTF-8: %s\n", a.input);
        return 1;
    }
    Scene scene;
    MeshEngine* engine = createMeshEngine(1, 1, a.doublePrecision ? 1 : 0);
    if (!engine) {
        std::fprintf(stderr, "decimora-bench: no mesh engine\n");
        return 1;
    }
    if (const int code = unavailableOption(*engine, a)) {
        delete engine;
        return code;
    }

    // Load, as the load job does.
    Clock::time_point t = Clock::now();
    bool loaded = false;
    {
        MessageLog log;
        log.initForImport();
        SceneNode* root = nullptr;
        const ImportOutcome outcome =
            importModel(log, input.chars(), 1, a.doublePrecision ? 1 : 0, scene, *engine, &root);
        reportMessages(log, false);
        loaded = outcome == ImportOutcome::Loaded;
        if (outcome == ImportOutcome::NotTaken)
            std::fprintf(stderr, "decimora-bench: the model could not be taken in full (out of memory)\n");
    }
    const double importMs = millisecondsSince(t);
    if (!loaded) {
        std::fprintf(stderr, "decimora-bench: import of '%s' failed\n", a.input);
        engine->removeAllMeshes();
        delete engine;
        return 1;
    }
    const std::uint32_t verticesIn = engine->vertexCount();
    const std::uint32_t facesIn = engine->faceCount();

    // Post-import joins, as the load runs them with the default options: 1e-4 percent of the
    // model size, vertices with normals within 30 degrees kept apart.
    double joinMs = 0.0;
    std::uint32_t joined = 0;
    if (a.join) {
        t = Clock::now();
        joined = engine->joinVertices(true, 1e-4f, 30.0f);
        joinMs = millisecondsSince(t);
    }

    // Build, as the build job does.
    SimplificationHierarchy& hierarchy = engine->simplificationHierarchy();
    hierarchy.setErrorLimit(a.errorLimitGiven, float(a.errorLimit));
    t = Clock::now();
    prepareModelForBuild(*engine);
    const double prepareMs = millisecondsSince(t);
    t = Clock::now();
    const BuildOutcome built = buildPreparedModel(*engine, nullptr);
    const double buildMs = millisecondsSince(t);
    if (built != BuildOutcome::Built)
        std::fprintf(stderr, "decimora-bench: the hierarchy build ran out of memory\n");

    // The full-resolution surface that the deviation is measured from.
    UsedPositions<double> fullDoubles;
    UsedPositions<float> fullSingles;
    if (a.doublePrecision)
        fullDoubles = usedPositions<double>(*engine);
    else
        fullSingles = usedPositions<float>(*engine);

    // Moves over the whole range, from full to the coarsest and back.
    double sweepMax = 0.0, sweepSum = 0.0;
    std::uint32_t sweepMoves = 0;
    if (a.sweep >= 2) {
        const std::uint32_t full = hierarchy.fullFaces();
        hierarchy.goToStep(hierarchy.steps());
        const std::uint32_t coarsest = hierarchy.currentFaceCount();
        hierarchy.goToStep(0);
        auto target = [&](std::uint32_t k) {
            return full - std::uint32_t(std::llround(double(full - coarsest) * k / (a.sweep - 1)));
        };
        auto timedMove = [&](std::uint32_t faces) {
            const Clock::time_point m = Clock::now();
            hierarchy.goToFaceCount(faces);
            const double ms = millisecondsSince(m);
            sweepMax = ms > sweepMax ? ms : sweepMax;
            sweepSum += ms;
            ++sweepMoves;
        };
        for (std::uint32_t k = 1; k < a.sweep; ++k)
            timedMove(target(k));
        for (std::uint32_t k = a.sweep - 1; k-- > 0;)
            timedMove(target(k));
    }

    // The level of detail.
    const std::uint32_t full = hierarchy.fullFaces();
    std::uint32_t goal = a.facesGiven ? a.faces : std::uint32_t(std::llround(a.ratio * full));
    if (goal > full)
        goal = full;
    t = Clock::now();
    hierarchy.goToFaceCount(goal);
    const double lodMs = millisecondsSince(t);
    double maxDeviation = 0.0, rmsDeviation = 0.0;
    if (a.doublePrecision)
        surfaceDeviation<double>(*engine, fullDoubles, &maxDeviation, &rmsDeviation);
    else
        surfaceDeviation<float>(*engine, fullSingles, &maxDeviation, &rmsDeviation);

    double orderMs = 0.0;
    if (a.orderFaces) {
        t = Clock::now();
        orderModelFaces(*engine, a.strips);
        orderMs = millisecondsSince(t);
    }

    double exportMs = 0.0;
    bool exported = true;
    if (a.output) {
        WString output;
        if (!widePath(a.output, output)) {
            std::fprintf(stderr, "decimora-bench: the output name is not valid UTF-8: %s\n", a.output);
            exported = false;
        } else {
            PlyExporter::options()->binary = a.ascii ? 0 : 1;
            StlExporter::options()->binary = a.ascii ? 0 : 1;
            t = Clock::now();
            MessageLog log;
            log.initForExport();
            exported = exportModel(log, scene, output.chars());
            exportMs = millisecondsSince(t);
            reportMessages(log, true);
            if (!exported)
                std::fprintf(stderr, "decimora-bench: export to '%s' failed\n", a.output);
        }
    }
    const std::uint32_t facesOut = engine->faceCount();
    const std::uint32_t steps = hierarchy.steps();
    // The error of the level reached, in model units.
    const double maxError = a.errorLimitGiven ? double(hierarchy.maxError()) : -1.0;

    // The model closes before the engine goes, as in the program.
    engine->removeAllMeshes();
    hierarchy.clear();
    scene.clear();
    delete engine;
    const double totalMs = millisecondsSince(begin);

    std::printf(
        "import_ms=%.1f prepare_ms=%.1f build_ms=%.1f lod_ms=%.1f order_ms=%.1f export_ms=%.1f "
        "total_ms=%.1f vertices_in=%u faces_in=%u faces_out=%u steps=%u threads=%u peak_rss_mb=%.1f "
        "max_dev_pct=%.4f rms_dev_pct=%.4f max_error=%.6g",
        importMs, prepareMs, buildMs, lodMs, orderMs, exportMs, totalMs, verticesIn, facesIn, facesOut, steps,
        jobThreadCount(), peakRssMegabytes(), maxDeviation, rmsDeviation, maxError);
    if (a.join)
        std::printf(" join_ms=%.1f joined=%u", joinMs, joined);
    if (a.sweep >= 2)
        std::printf(" sweep_max_ms=%.2f sweep_mean_ms=%.2f", sweepMax,
                    sweepMoves ? sweepSum / sweepMoves : 0.0);
    std::printf("\n");
    return exported ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    bool done = false;
    const int code = parseArguments(argc, argv, arguments, done);
    if (code != 0 || done)
        return code;
    return run(arguments);
}
