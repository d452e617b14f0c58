// decimora-prepare-probe: imports a model anew for each run (single
// precision), times its preparation and hashes (FNV-1a) the prepared tables:
// vertex and face counts, corner vertices and twins, listed corners, the
// number of vertices with further fans, positions and the normal, texture,
// '#Dup' and '#VFB' channels; beside the time, the process's processor
// time. Runs after the first are warm (the process's memory and helper
// threads in use already); decimora-bench's are cold.
// --double imports in double precision. --repairs runs the repairs that
// decimora-hostile-sweep runs before its preparation (the joins, the
// T-junctions, the weld) on each run, untimed; --write OUT then saves the
// repaired model to OUT once, before the first preparation, so that a later
// probe of OUT times the preparation of what the repairs leave alone.
//
//   decimora-prepare-probe [--threads T] [--runs N] [--double] [--repairs] [--write OUT] FILE
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench_figures.h"
#include "engine/mesh_engine.h"
#include "formats/message_log.h"
#include "formats/model_pipeline.h"
#include "model/mesh.h"
#include "model/scene.h"
#include "runtime/parallel_work.h"
#include "runtime/string.h"

namespace {

struct Fnv {
    std::uint64_t h = 0xcbf29ce484222325ull;
    void bytes(const void* p, std::size_t n) {
        const unsigned char* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) {
            h ^= b[i];
            h *= 0x100000001b3ull;
        }
    }
    void word(std::uint64_t w) { bytes(&w, sizeof w); }
};

template <class Real>
std::uint64_t hashGeometry(const MeshGeometry<Real>& g) {
    Fnv d;
    d.word(g.vertexCount);
    d.word(g.faceCount);
    d.word(g.faceSlotCount);
    d.bytes(g.cornerVertex.data(), 4 * std::size_t(3) * g.faceSlotCount);
    d.bytes(g.cornerTwin.data(), 4 * std::size_t(3) * g.faceSlotCount);
    d.bytes(g.vertexCorner.data(), 4 * std::size_t(g.vertexCount));
    std::uint64_t further = 0;
    for (std::uint32_t v = 0; v < g.vertexCount; ++v)
        further += g.vertexFans[v] != nullptr;
    d.word(further);
    d.bytes(g.positions.data(), sizeof(g.positions[0]) * std::size_t(g.vertexCount));
    // Each channel: whether it is there, then its values.
    const auto channel = [&d, &g](const void* data, std::size_t bytesPerVertex) {
        d.word(data != nullptr);
        if (data)
            d.bytes(data, bytesPerVertex * std::size_t(g.vertexCount));
    };
    channel(g.normals.data, 12);
    channel(g.uvs.data, 8);
    channel(g.uv2s.data, 8);
    channel(g.duplicates.data, 4);
    channel(g.vertexFeatures.data, 1);
    return d.h;
}

// The repairs of decimora-hostile-sweep, in its order and with its values.
void repair(MeshEngine& engine) {
    engine.computeModelSize();
    engine.joinVertices(true, 1e-4f, 30.0f);
    engine.joinNormals(30.0f);
    engine.joinUVs(1e-4f);
    engine.eliminateTJunctions(0.1f);
    std::uint32_t edges, normalEdges, uvEdges, groupEdges, open, touching;
    engine.analyzeBoundaries(&edges, &normalEdges, &uvEdges, &groupEdges);
    engine.testWatertightness(&open, &touching);
    engine.convertToRawAtVertexAttributes(0);
    engine.weldAtVertexAttribsToVDups(true, 1e-4f, 30.0f);
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t threads = 0, runs = 1;
    const char* input = nullptr;
    const char* written = nullptr;
    bool doublePrecision = false, repairs = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--double"))
            doublePrecision = true;
        else if (!std::strcmp(argv[i], "--repairs"))
            repairs = true;
        else if (!std::strcmp(argv[i], "--write") && i + 1 < argc)
            written = argv[++i];
        else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
            threads = std::uint32_t(std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::uint32_t(std::atoi(argv[++i]));
        else
            input = argv[i];
    }
    if (!input) {
        std::fprintf(stderr, "usage: decimora-prepare-probe [--threads T] [--runs N] [--double] [--repairs] "
                             "[--write OUT] FILE\n");
        return 2;
    }
    if (threads)
        setJobThreadCount(threads);
    WString path;
    if (!WString::fromUtf8(input, std::int32_t(std::strlen(input)), path))
        return 1;
    for (std::uint32_t run = 0; run < runs; ++run) {
        Scene scene;
        const std::uint8_t precision = doublePrecision ? 1 : 0;
        MeshEngine* engine = createMeshEngine(1, 1, precision);
        MessageLog log;
        log.initForImport();
        SceneNode* root = nullptr;
        if (!engine ||
            importModel(log, path.chars(), 1, precision, scene, *engine, &root) != ImportOutcome::Loaded) {
            std::fprintf(stderr, "decimora-prepare-probe: '%s' could not be loaded\n", input);
            if (engine)
                engine->removeAllMeshes();
            delete engine;
            return 1;
        }
        if (repairs)
            repair(*engine);
        if (written && run == 0) {
            WString out;
            MessageLog saveLog;
            saveLog.initForExport();
            if (!WString::fromUtf8(written, std::int32_t(std::strlen(written)), out) ||
                !exportModel(saveLog, scene, out.chars())) {
                std::fprintf(stderr, "decimora-prepare-probe: '%s' could not be saved\n", written);
                engine->removeAllMeshes();
                delete engine;
                return 1;
            }
        }
        const std::uint32_t parked = parkedHelpers();
        rusage r0{}, r1{};
        getrusage(RUSAGE_SELF, &r0);
        const double cpu0 = bench_figures::processCpuMs();
        const auto t = std::chrono::steady_clock::now();
        prepareModelForBuild(*engine);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
        const double cpuMs = bench_figures::processCpuMs() - cpu0;
        getrusage(RUSAGE_SELF, &r1);
        std::uint64_t h = 0;
        for (std::uint32_t m = 0; m < engine->meshCount(); ++m)
            h = h * 31 + (doublePrecision ? hashGeometry(static_cast<MeshOf<double>*>(engine->mesh(m))->geometry)
                                          : hashGeometry(static_cast<MeshOf<float>*>(engine->mesh(m))->geometry));
        std::printf("run=%u prepare_ms=%.2f cpu_ms=%.1f hash=%016llx parked_helpers=%u minor_faults=%ld\n", run, ms,
                    cpuMs, (unsigned long long)h, parked, r1.ru_minflt - r0.ru_minflt);
        engine->removeAllMeshes();
        delete engine;
    }
    return 0;
}
