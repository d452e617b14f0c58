// Face ordering for the vertex cache and for strips, measured as the save
// with the vertex-cache option runs it: the model is loaded from a PLY file,
// prepared (and, for the reduced case, built and moved to 10% of its faces),
// its faces are ordered, the model is written as PLY and read back, and the
// faces as written are put through a 16- and a 32-entry FIFO cache model
// (average cache misses per triangle, ACMR). Beside them stand the file's
// order before ordering and meshoptimizer's vertex cache optimizer on that
// same order, with the ordering time against meshoptimizer's.
//
// Inputs, generated: a UV sphere of about 1M triangles with its faces
// shuffled (with a fixed seed), the same at 10% after a build, and a
// scan-like surface of about 900k triangles (noisy heights, rows of varying
// sample count, faces in the scanner's row-by-row strip order). Last, the
// ordering alone on a 1000 x 1000 grid (2M triangles) whole and with 5,000
// one-face holes at seeded places, with and without a limit on the faces
// one path search may reach.
//
//   bench_face_order [--small] [--limit N ...] [sphere] [sphere10] [scan] [holes]
//                    [grid-whole] [grid-holed]
//
// --small runs every case at about a hundredth of its size; each --limit
// gives a search limit for the holes case (0: none; the default is the
// engine's). Without a limit the holed grid takes minutes. grid-whole and
// grid-holed are the two halves of holes, for timing each process alone.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/face_ordering.h"
#include "engine/mesh_engine.h"
#include "formats/format_registry.h"
#include "formats/message_log.h"
#include "model/mesh.h"
#include "model/scene.h"
#include "model/scene_node.h"
#include "runtime/string.h"

#ifdef DECIMORA_HAVE_MESHOPTIMIZER
#include <meshoptimizer.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Soup {
    std::vector<float> positions;  // x, y, z per vertex
    std::vector<std::uint32_t> indices;
    std::uint32_t vertexCount() const { return std::uint32_t(positions.size() / 3); }
    std::uint32_t faceCount() const { return std::uint32_t(indices.size() / 3); }
};

Soup uvSphere(std::uint32_t rings, std::uint32_t segments) {
    Soup s;
    const double pi = 3.14159265358979323846;
    s.positions.insert(s.positions.end(), {0, 0, 1});
    for (std::uint32_t r = 1; r < rings; ++r) {
        const double theta = pi * r / rings;
        for (std::uint32_t k = 0; k < segments; ++k) {
            const double phi = 2 * pi * k / segments;
            s.positions.insert(s.positions.end(),
                               {float(std::sin(theta) * std::cos(phi)),
                                float(std::sin(theta) * std::sin(phi)), float(std::cos(theta))});
        }
    }
    s.positions.insert(s.positions.end(), {0, 0, -1});
    const std::uint32_t south = s.vertexCount() - 1;
    auto at = [&](std::uint32_t r, std::uint32_t k) { return 1 + (r - 1) * segments + k % segments; };
    for (std::uint32_t k = 0; k < segments; ++k)
        s.indices.insert(s.indices.end(), {0, at(1, k), at(1, k + 1)});
    for (std::uint32_t r = 1; r + 1 < rings; ++r)
        for (std::uint32_t k = 0; k < segments; ++k) {
            s.indices.insert(s.indices.end(), {at(r, k), at(r + 1, k), at(r + 1, k + 1)});
            s.indices.insert(s.indices.end(), {at(r, k), at(r + 1, k + 1), at(r, k + 1)});
        }
    for (std::uint32_t k = 0; k < segments; ++k)
        s.indices.insert(s.indices.end(), {at(rings - 1, k), south, at(rings - 1, k + 1)});
    return s;
}

void shuffleFaces(Soup& s, std::uint32_t seed) {
    std::vector<std::uint32_t> order(s.faceCount());
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    std::vector<std::uint32_t> out;
    out.reserve(s.indices.size());
    for (std::uint32_t f : order)
        out.insert(out.end(), s.indices.begin() + 3 * f, s.indices.begin() + 3 * f + 3);
    s.indices.swap(out);
}

// Rows of samples across a height field, each row with its own sample count
// (the density varies across the surface), the heights noisy; consecutive
// rows are zipped together in scan order, so that the faces come in long
// strips as a scanner writes them.
Soup scanSurface(std::uint32_t rows, std::uint32_t meanSamples, std::uint32_t seed) {
    Soup s;
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 0.0015);
    std::vector<std::uint32_t> start(rows + 1, 0), count(rows, 0);
    for (std::uint32_t r = 0; r < rows; ++r) {
        const double v = double(r) / (rows - 1);
        count[r] = std::max<std::uint32_t>(
            8, std::uint32_t(meanSamples * (1.0 + 0.45 * std::sin(5.0 * v) + 0.2 * std::cos(17.0 * v))));
        start[r] = s.vertexCount();
        for (std::uint32_t i = 0; i < count[r]; ++i) {
            const double u = std::pow(double(i) / (count[r] - 1), 1.3);
            const double z = 0.08 * std::sin(6.0 * u) * std::cos(4.0 * v) + noise(random);
            s.positions.insert(s.positions.end(), {float(u), float(v), float(z)});
        }
    }
    for (std::uint32_t r = 0; r + 1 < rows; ++r) {
        std::uint32_t i = 0, j = 0;
        const std::uint32_t a = start[r], b = start[r + 1], na = count[r], nb = count[r + 1];
        while (i + 1 < na || j + 1 < nb) {
            // Advance along the row whose next sample lies further back.
            const bool stepA =
                j + 1 >= nb || (i + 1 < na && double(i + 1) / (na - 1) <= double(j + 1) / (nb - 1));
            if (stepA) {
                s.indices.insert(s.indices.end(), {a + i, a + i + 1, b + j});
                ++i;
            } else {
                s.indices.insert(s.indices.end(), {a + i, b + j + 1, b + j});
                ++j;
            }
        }
    }
    return s;
}

Soup grid(std::uint32_t n, std::uint32_t holes, std::uint32_t seed) {
    Soup s;
    for (std::uint32_t y = 0; y <= n; ++y)
        for (std::uint32_t x = 0; x <= n; ++x)
            s.positions.insert(s.positions.end(), {float(x), float(y), 0});
    std::vector<bool> dropped(2 * std::size_t(n) * n, false);
    std::mt19937 random(seed);
    for (std::uint32_t made = 0; made < holes;) {
        const std::uint32_t f = random() % dropped.size();
        if (!dropped[f]) {
            dropped[f] = true;
            ++made;
        }
    }
    for (std::uint32_t y = 0; y < n; ++y)
        for (std::uint32_t x = 0; x < n; ++x) {
            const std::uint32_t v = y * (n + 1) + x, f = 2 * (y * n + x);
            if (!dropped[f])
                s.indices.insert(s.indices.end(), {v, v + 1, v + n + 2});
            if (!dropped[f + 1])
                s.indices.insert(s.indices.end(), {v, v + n + 2, v + n + 1});
        }
    return s;
}

bool writePly(const Soup& s, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fprintf(
        f,
        "ply\nformat binary_little_endian 1.0\nelement vertex %u\nproperty float x\nproperty float y\n"
        "property float z\nelement face %u\nproperty list uchar int vertex_indices\nend_header\n",
        s.vertexCount(), s.faceCount());
    std::fwrite(s.positions.data(), sizeof(float), s.positions.size(), f);
    for (std::uint32_t t = 0; t < s.faceCount(); ++t) {
        const unsigned char three = 3;
        std::fwrite(&three, 1, 1, f);
        std::fwrite(&s.indices[3 * t], sizeof(std::uint32_t), 3, f);
    }
    return std::fclose(f) == 0;
}

WString wide(const std::string& path) {
    WString out;
    WString::fromUtf8(path.c_str(), std::int32_t(path.size()), out);
    return out;
}

// A model loaded as the load job loads it, with an engine over its meshes.
struct Model {
    Scene scene;
    MeshEngine* engine = createMeshEngine(1, 1, 1);

    ~Model() {
        engine->removeAllMeshes();
        engine->simplificationHierarchy().clear();
        scene.clear();
        delete engine;
    }
    bool load(const std::string& path) {
        MessageLog log;
        log.initForImport();
        SceneNode* root = FormatRegistry::importFile(log, nullptr, wide(path).chars(), 1, 1);
        if (!root || root->tag != kTagGroupNode || !scene.addModel(root)) {
            delete root;
            return false;
        }
        root->updateWorldMatrix();
        scene.models->updateBounds();
        return engine->setMeshes(scene) && engine->meshCount() > 0;
    }
    bool save(const std::string& path) {
        MessageLog log;
        log.initForExport();
        return FormatRegistry::exportFile(log, scene.models, nullptr, wide(path).chars());
    }
    // The faces of every mesh as vertex triples in face order, vertices
    // numbered through the meshes.
    Soup faces() const {
        Soup s;
        std::uint32_t base = 0;
        for (std::uint32_t i = 0; i < engine->meshCount(); ++i) {
            const MeshGeometryBase& g = engine->mesh(i)->baseGeometry();
            for (std::uint32_t f = 0; f < g.faceSlotCount; ++f)
                if (!g.isFreeFace(f))
                    for (std::uint32_t k = 0; k < 3; ++k)
                        s.indices.push_back(base + g.cornerVertex[3 * f + k]);
            base += g.vertexCount;
        }
        s.positions.resize(3 * std::size_t(base));
        return s;
    }
};

// The faces of a PLY file as written.
bool readBack(const std::string& path, Soup& out) {
    Model m;
    if (!m.load(path))
        return false;
    out = m.faces();
    return true;
}

struct Acmr {
    double fifo16 = 0, fifo32 = 0;
};

Acmr acmrOf(const Soup& s) {
    Acmr a;
#ifdef DECIMORA_HAVE_MESHOPTIMIZER
    a.fifo16 = meshopt_analyzeVertexCache(s.indices.data(), s.indices.size(), s.vertexCount(), 16, 0, 0).acmr;
    a.fifo32 = meshopt_analyzeVertexCache(s.indices.data(), s.indices.size(), s.vertexCount(), 32, 0, 0).acmr;
#else
    (void)s;
#endif
    return a;
}

std::string scratch(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/bench_face_order_" + std::to_string(getpid()) + "_" +
           name;
}

bool runSaveCase(const char* name, const Soup& input, bool reduce) {
    const std::string in = scratch("in.ply"), out = scratch("out.ply");
    if (!writePly(input, in)) {
        std::fprintf(stderr, "%s: cannot write %s\n", name, in.c_str());
        return false;
    }
    Model model;
    if (!model.load(in)) {
        std::fprintf(stderr, "%s: cannot load %s\n", name, in.c_str());
        return false;
    }
    model.engine->prepareMeshes();
    if (reduce) {
        model.engine->buildHierarchy();
        SimplificationHierarchy& h = model.engine->simplificationHierarchy();
        h.goToFaceCount(std::uint32_t(std::llround(0.1 * h.fullFaces())));
    }
    // The file order before ordering, and meshoptimizer on it.
    Soup before;
    if (!model.save(out) || !readBack(out, before)) {
        std::fprintf(stderr, "%s: the unordered save failed\n", name);
        return false;
    }
    const Acmr file = acmrOf(before);
    double meshoptMs = 0;
    Acmr meshopt;
#ifdef DECIMORA_HAVE_MESHOPTIMIZER
    {
        Soup optimized = before;
        const Clock::time_point t = Clock::now();
        meshopt_optimizeVertexCache(optimized.indices.data(), before.indices.data(), before.indices.size(),
                                    before.vertexCount());
        meshoptMs = msSince(t);
        meshopt = acmrOf(optimized);
    }
#endif
    std::printf("%s: %u triangles, %u vertices\n", name, before.faceCount(), before.vertexCount());
    std::printf("  file order:              ACMR16 %.3f  ACMR32 %.3f\n", file.fifo16, file.fifo32);
    std::printf("  meshopt_optimizeVertexCache: ACMR16 %.3f  ACMR32 %.3f  %.1f ms\n", meshopt.fifo16,
                meshopt.fifo32, meshoptMs);
    for (bool forStrips : {false, true}) {
        const Clock::time_point t = Clock::now();
        model.engine->orderFaces(forStrips);
        const double orderMs = msSince(t);
        Soup written;
        if (!model.save(out) || !readBack(out, written) || written.faceCount() != before.faceCount()) {
            std::fprintf(stderr, "%s: the ordered save failed\n", name);
            return false;
        }
        const Acmr a = acmrOf(written);
        std::printf(
            "  ordered %-16s ACMR16 %.3f  ACMR32 %.3f  %.1f ms (%.2fx meshopt's time)  ACMR16 %+.1f%% "
            "against meshopt\n",
            forStrips ? "for strips:" : "for the cache:", a.fifo16, a.fifo32, orderMs,
            meshoptMs > 0 ? orderMs / meshoptMs : 0.0,
            meshopt.fifo16 > 0 ? 100.0 * (a.fifo16 / meshopt.fifo16 - 1.0) : 0.0);
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    return true;
}

// The three passes of one ordering, on a mesh built in memory.
double orderingMs(const MeshGeometryBase& g, bool forStrips, std::uint32_t searchLimit,
                  std::uint32_t* chains) {
    const Clock::time_point t = Clock::now();
    FaceOrdering ordering(&g, nullptr);
    ordering.searchLimit = searchLimit;
    Array<std::uint32_t> order;
    ordering.pairFaces();
    ordering.analyzeNeighbors(true);
    if (forStrips)
        ordering.buildSequencesForStrips(order);
    else
        ordering.buildSequences(order);
    *chains = ordering.chainLength.count();
    return msSince(t);
}

void runHoles(std::uint32_t n, const std::vector<std::uint32_t>& holeCounts,
              const std::vector<std::uint32_t>& limits) {
    for (std::uint32_t h : holeCounts) {
        const Soup s = grid(n, h, 11);
        MeshGeometry<float> g;
        g.reserveVertices(s.vertexCount());
        g.reserveFaces(s.faceCount());
        for (std::uint32_t v = 0; v < s.vertexCount(); ++v) {
            const std::uint32_t i = g.addVertex();
            g.positions[i] = {s.positions[3 * v], s.positions[3 * v + 1], s.positions[3 * v + 2]};
        }
        for (std::uint32_t f = 0; f < s.faceCount(); ++f)
            g.addFace(s.indices[3 * f], s.indices[3 * f + 1], s.indices[3 * f + 2]);
        for (std::uint32_t limit : limits) {
            for (bool forStrips : {false, true}) {
                std::uint32_t chains = 0;
                const double ms = orderingMs(g, forStrips, limit, &chains);
                std::printf(
                    "grid %ux%u, %u triangles, %u one-face holes, search limit %u, %s: %.1f ms, %u chains\n",
                    n, n, g.faceCount, h, limit, forStrips ? "for strips" : "for the cache", ms, chains);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool small = false;
    std::vector<std::string> cases;
    std::vector<std::uint32_t> limits;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--small") == 0) {
            small = true;
        } else if (std::strcmp(argv[i], "--limit") == 0 && i + 1 < argc) {
            limits.push_back(std::uint32_t(std::strtoul(argv[++i], nullptr, 10)));
        } else {
            cases.push_back(argv[i]);
        }
    }
    if (limits.empty())
        limits = {FaceOrdering::kDefaultSearchLimit};
    if (cases.empty())
        cases = {"sphere", "sphere10", "scan", "holes"};
#ifndef DECIMORA_HAVE_MESHOPTIMIZER
    std::printf("meshoptimizer is not at hand: ACMR figures read 0\n");
#endif
    const std::uint32_t scale = small ? 10 : 1;
    for (const std::string& c : cases) {
        bool ok = true;
        if (c == "sphere" || c == "sphere10") {
            Soup s = uvSphere(500 / scale, 1000 / scale);
            shuffleFaces(s, 1);
            ok = runSaveCase(c == "sphere" ? "sphere, faces shuffled" : "sphere, faces shuffled, at 10%", s,
                             c == "sphere10");
        } else if (c == "scan") {
            ok = runSaveCase("scan-like surface", scanSurface(600 / scale, 750 / scale, 3), false);
        } else if (c == "holes" || c == "grid-whole" || c == "grid-holed") {
            const std::uint32_t holes = 5000 / (scale * scale);
            runHoles(1000 / scale,
                     c == "holes" ? std::vector<std::uint32_t>{0, holes}
                                  : std::vector<std::uint32_t>{c == "grid-whole" ? 0 : holes},
                     limits);
        } else {
            std::fprintf(stderr, "unknown case %s (sphere, sphere10, scan, holes, grid-whole, grid-holed)\n",
                         c.c_str());
            return 2;
        }
        if (!ok)
            return 1;
        std::fflush(stdout);
    }
    return 0;
}
