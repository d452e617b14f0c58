// decimora-digest: fingerprints of everything the hierarchy build decides, so
// that a change meant to keep behaviour can be checked to keep it bit for bit.
// For noisy tori of 100k and 1M triangles at three noise levels it hashes
// every record of the built hierarchy (its collapse order, step keys,
// removal priorities as bits, collapse targets, split codes and pairs); for a
// UV sphere with a texture seam read from OBJ text it hashes the record and
// the bytes of an OBJ and a PLY export of the level of detail at 10 %.
//
//   decimora-digest [--quick] [--sphere RINGS SEGMENTS] [--error-limit E] [--split] [--model FILE]...
//                   [--lanes avx2|avx512] WORK_DIR
//
// --quick runs the 100k tori and the sphere only. --sphere sets the sphere's
// size (120 x 240 by default; 501 x 1000 is a million faces). --error-limit
// builds every hierarchy under that limit in model units, so that the
// records' removal errors and maximum errors are fingerprinted as well.
// Each --model file (a scan-like surface, a model of many meshes) is read,
// built and exported as the sphere is, in single precision; with --split the
// objects and groups of an OBJ model become meshes of their own (the
// importer's split option), so that a model of several meshes is built.
// DECIMORA_THREADS sets the thread count, so that runs at different counts
// can be compared; --lanes the vector lanes of the removal priorities, so
// that the narrower ones can be compared on a processor that has both.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_figures.h"
#include "bench/noisy_torus.h"
#include "engine/mesh_engine.h"
#include "formats/format_registry.h"
#include "formats/message_log.h"
#include "formats/obj_importer.h"
#include "model/scene.h"
#include "model/scene_node.h"
#include "runtime/string.h"
#include "support/sphere_obj.h"

namespace {

using bench_figures::Digest;

// Every array of every record, over the entries the record defines.
std::uint64_t hierarchyDigest(SimplificationHierarchy& h) {
    Digest d;
    d.value(h.steps());
    d.value(h.fullFaces());
    d.value(h.fullVertices());
    for (std::uint32_t i = 0; i < h.records.count(); ++i) {
        const HierarchyRecord* r = h.records[i];
        d.value(i);
        if (!r)
            continue;
        const std::uint32_t n = r->fullVertexCount;
        d.value(r->stepCount);
        d.value(r->stepsApplied);
        d.value(r->vertexCount);
        d.array(r->collapseOrder, n);
        d.array(r->stepKey, n);
        d.array(r->removalError, n);
        d.array(r->collapseTarget, n);
        d.array(r->splitCode, n);
        d.array(r->splitPairs, r->splitPairs.count());
        d.value(r->maxError);
    }
    // Where a move lands: the faces at a few levels.
    for (std::uint32_t k = 1; k <= 4; ++k) {
        h.goToStep(std::uint32_t(std::uint64_t(h.steps()) * k / 4));
        d.value(h.currentFaceCount());
        d.value(h.currentVertexCount());
    }
    h.goToStep(0);
    d.value(h.currentFaceCount());
    return d.h;
}

struct Settings {
    bool quick = false;
    RingLanes lanes = ringLanesAvailable();
    std::uint32_t sphereRings = 120, sphereSegments = 240;
    float errorLimit = 0.0f;
};

// The lanes and the error limit of every build.
void applySettings(MeshEngine* engine, const Settings& settings) {
    engine->buildTuning.lanes = settings.lanes;
    if (settings.errorLimit > 0.0f)
        engine->simplificationHierarchy().setErrorLimit(true, settings.errorLimit);
}

std::uint64_t torusDigest(std::uint32_t triangles, double noise, const Settings& settings,
                          std::uint32_t* steps) {
    const decimora_bench::Torus torus = decimora_bench::torusFor(triangles, noise);
    Mesh* mesh = Mesh::create(SinglePrecisionMesh);
    auto& g = static_cast<MeshOf<float>*>(mesh)->geometry;
    g.reserveVertices(torus.vertexCount());
    g.reserveFaces(torus.triangles());
    decimora_bench::torusPositions(torus, [&](float x, float y, float z) {
        g.positions[g.addVertex()] = {x, y, z};
    });
    decimora_bench::torusFaces(
        torus, [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) { g.addFace(a, b, c); });
    mesh->bounds.radius = 1.5f;
    MeshEngine* engine = createMeshEngine(1, 1, 0);
    engine->addMesh(mesh);
    engine->computeModelSize();
    engine->prepareMeshes();
    applySettings(engine, settings);
    engine->buildHierarchy();
    *steps = engine->simplificationHierarchy().steps();
    const std::uint64_t digest = hierarchyDigest(engine->simplificationHierarchy());
    engine->removeAllMeshes();
    engine->simplificationHierarchy().clear();
    delete engine;
    delete mesh;
    return digest;
}

bool fileDigest(const std::string& path, std::uint64_t* out, std::uint64_t* size) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    Digest d;
    char buffer[1 << 16];
    std::size_t n;
    *size = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        d.bytes(buffer, n);
        *size += n;
    }
    std::fclose(f);
    *out = d.h;
    return true;
}

bool widePath(const std::string& path, WString& out) {
    return WString::fromUtf8(path.c_str(), std::int32_t(path.size()), out);
}

// The model read, built, moved to 10 % of its faces and written as OBJ and PLY.
bool modelDigests(const std::string& label, const std::string& input, const std::string& dir,
                  const Settings& settings, int precision) {
    {
        WString path;
        if (!widePath(input, path))
            return false;
        Scene scene;
        MeshEngine* engine = createMeshEngine(1, 1, precision);
        MessageLog log;
        log.initForImport();
        SceneNode* root = FormatRegistry::importFile(log, nullptr, path.chars(), 1, precision);
        if (!root || !scene.addModel(root))
            return false;
        root->updateWorldMatrix();
        scene.models->updateBounds();
        if (!engine->setMeshes(scene))
            return false;
        SimplificationHierarchy& h = engine->simplificationHierarchy();
        engine->dropFaceNormals();
        engine->prepareMeshes();
        applySettings(engine, settings);
        engine->buildHierarchy();
        const std::uint32_t steps = h.steps();
        const std::uint64_t records = hierarchyDigest(h);
        h.goToFaceCount(h.fullFaces() / 10);
        std::printf("%s %s: %u steps, records %016llx\n", label.c_str(), precision ? "double" : "single",
                    steps, (unsigned long long)records);
        for (const char* extension : {"obj", "ply"}) {
            const std::string output = dir + "/digest_out." + extension;
            WString out;
            MessageLog exportLog;
            exportLog.initForExport();
            if (!widePath(output, out) ||
                !FormatRegistry::exportFile(exportLog, scene.models, nullptr, out.chars()))
                return false;
            std::uint64_t digest = 0, size = 0;
            if (!fileDigest(output, &digest, &size))
                return false;
            std::printf("%s %s: %s export %llu bytes %016llx\n", label.c_str(),
                        precision ? "double" : "single", extension, (unsigned long long)size,
                        (unsigned long long)digest);
        }
        engine->removeAllMeshes();
        h.clear();
        scene.clear();
        delete engine;
    }
    return true;
}

// The sphere with its texture seam, in both precisions.
bool sphereDigests(const std::string& dir, const Settings& settings) {
    const std::string input = dir + "/digest_sphere.obj";
    std::FILE* f = std::fopen(input.c_str(), "wb");
    if (!f || !decimora_test::writeSphereObj(f, settings.sphereRings, settings.sphereSegments) ||
        std::fclose(f) != 0)
        return false;
    return modelDigests("sphere", input, dir, settings, 0) && modelDigests("sphere", input, dir, settings, 1);
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    const char* dir = nullptr;
    std::vector<std::string> models;
    bool bad = false;
    for (int i = 1; i < argc && !bad; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            settings.quick = true;
        } else if (std::strcmp(argv[i], "--sphere") == 0 && i + 2 < argc) {
            const long rings = std::strtol(argv[++i], nullptr, 10),
                       segments = std::strtol(argv[++i], nullptr, 10);
            bad = rings < 2 || segments < 3 || rings > 100000 || segments > 100000;
            settings.sphereRings = std::uint32_t(rings);
            settings.sphereSegments = std::uint32_t(segments);
        } else if (std::strcmp(argv[i], "--error-limit") == 0 && i + 1 < argc) {
            settings.errorLimit = std::strtof(argv[++i], nullptr);
            bad = !(settings.errorLimit > 0.0f);
        } else if (std::strcmp(argv[i], "--split") == 0) {
            ObjImporter::options()->split = 1;
        } else if (std::strcmp(argv[i], "--model") == 0 && i + 1 < argc) {
            models.push_back(argv[++i]);
        } else if (std::strcmp(argv[i], "--lanes") == 0 && i + 1 < argc) {
            bad = !bench_figures::lanesNamed(argv[++i], &settings.lanes);
        } else if (argv[i][0] == '-') {
            bad = true;
        } else {
            dir = argv[i];
        }
    }
    if (!dir || bad) {
        std::fprintf(stderr,
                     "usage: decimora-digest [--quick] [--sphere RINGS SEGMENTS] [--error-limit E] [--split] "
                     "[--model FILE]... "
                     "[--lanes avx2|avx512] WORK_DIR\n");
        return 2;
    }
    if (settings.errorLimit > 0.0f)
        std::printf("error limit %g\n", double(settings.errorLimit));
    if (settings.sphereRings != 120 || settings.sphereSegments != 240)
        std::printf("sphere of %u rings and %u segments\n", settings.sphereRings, settings.sphereSegments);
    std::vector<std::uint32_t> sizes = {100000};
    if (!settings.quick)
        sizes.push_back(1000000);
    for (std::uint32_t size : sizes) {
        for (double noise : {1.0, 30.0, 1000.0}) {
            std::uint32_t steps = 0;
            const std::uint64_t digest = torusDigest(size, noise, settings, &steps);
            std::printf("torus %u noise %g: %u steps, records %016llx\n", size, noise, steps,
                        (unsigned long long)digest);
        }
    }
    if (!sphereDigests(dir, settings)) {
        std::fprintf(stderr, "decimora-digest: the sphere run failed\n");
        return 1;
    }
    for (const std::string& model : models) {
        if (!modelDigests(model, model, dir, settings, 0)) {
            std::fprintf(stderr, "decimora-digest: the run of %s failed\n", model.c_str());
            return 1;
        }
    }
    return 0;
}
