// decimora-import-speed: the time an OBJ or PLY import takes, split into the
// parse (text or binary data into the reader's lists) and the mesh building
// (vertices, raw tables and faces with their twin stitching and fans), side by
// side with tinyobjloader's load of the same OBJ file in the same process. An
// STL import is timed whole (read, weld and mesh building in one call).
//
//   decimora-import-speed [--runs N] [--double] [--faces N] [--dir DIR] [--digest] [--keep] [--no-peer] [FILE...]
//
// Without files it writes a scan-like surface (a noisy torus of varying
// density, about N triangles, default 1M) into DIR in file order and shuffled
// (vertex numbers and faces permuted), each as OBJ (v/f only), ASCII PLY and
// binary PLY, and measures those. Every figure is the median of N runs
// (default 5); the runs of the two readers alternate so that both see the
// same load. --digest prints a fingerprint of every imported mesh (positions,
// corner table, twins, fan lists, raw tables) so that a change meant to keep
// the result can be checked to keep it bit for bit; --keep leaves the
// generated files in DIR, --no-peer leaves tinyobjloader out.
#include <sys/stat.h>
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

#include "bench/bench_figures.h"
#include "formats/format_registry.h"
#include "formats/message_log.h"
#include "formats/obj_reader.h"
#include "formats/ply_reader.h"
#include "formats/stl_importer.h"
#include "model/face_set_table.h"
#include "model/mesh.h"
#include "model/scene_iterator.h"
#include "model/scene_node.h"
#include "runtime/string.h"

#ifdef DECIMORA_HAVE_TINYOBJLOADER
#include <tiny_obj_loader.h>
#endif

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

using bench_figures::median;

using bench_figures::Digest;

// The presence flag goes in before the data, so a channel that is missing and one that is there
// change the digest differently. The caller must pass a count and an element size that the channel
// really holds, because size * count bytes are read from it without a further check.
void digestHandle(Digest& d, const ChannelHandle& handle, std::uint32_t count, std::size_t size) {
    d.value(handle.data != nullptr);
    if (handle.data)
        d.bytes(handle.data, size * count);
}

// The counts go in first, then the tables, then the optional channels. The order is part of the
// result: moving a line changes every digest, so figures from before and after such an edit can't
// be compared.
template <class Real>
void digestGeometry(Digest& d, MeshGeometry<Real>& g) {
    d.value(g.vertexCount);
    d.value(g.faceCount);
    d.value(g.faceSlotCount);
    d.array(g.positions);
    d.array(g.cornerVertex);
    d.array(g.cornerTwin);
    d.array(g.vertexCorner);
    for (std::uint32_t v = 0; v < g.vertexCount; ++v) {
        // The fan nodes are followed and their corners hashed, not the pointers, which differ from
        // one process to the next. The vertex goes in with each corner so that lists of
        // neighbouring vertices can't run together: corners 4 and 9 listed at vertex 2 give 2, 4,
        // 2, 9.
        for (const FanNode* node = g.vertexFans[v]; node; node = node->next) {
            d.value(v);
            d.value(node->corner);
        }
    }
    // Corner tables are addressed by face slot, three corners each, so the raw index channels are
    // read over faceSlotCount and not over faceCount.
    const std::uint32_t corners = 3 * g.faceSlotCount;
    if (g.rawNormals) {
        d.array(g.rawNormals->values);
        digestHandle(d, g.rawNormals->index, corners, 4);
    }
    if (g.rawUVs) {
        d.array(g.rawUVs->values);
        digestHandle(d, g.rawUVs->index, corners, 4);
    }
    if (g.rawUV2s) {
        d.array(g.rawUV2s->values);
        digestHandle(d, g.rawUV2s->index, corners, 4);
    }
    digestHandle(d, g.smoothingGroups, g.faceSlotCount, 4);
    if (g.faceSets)
        digestHandle(d, g.faceSets->faceSetIndex, g.faceSlotCount, 4);
}

// The scene tree (kinds and names) and every mesh it holds.
std::uint64_t modelDigest(SceneNode* root) {
    // Tag and name are hashed for each node the iterator reaches, before the test for a mesh, so a
    // renamed or reordered group shows up even where the geometry is unchanged.
    Digest d;
    SceneIterator walk(root);
    for (SceneNode* node = walk.current; node; node = walk.next()) {
        d.value(node->tag);
        d.bytes(node->name.chars(), node->name.length());
        const MeshReference* ref = node->meshRef();
        if (!ref || !ref->mesh || node->tag != kTagMeshNode)
            continue;
        // The kind decides which cast is valid. It has to be read from the mesh itself, as the two
        // geometries store their positions in different widths.
        if (ref->mesh->kind == DoublePrecisionMesh) {
            digestGeometry(d, static_cast<MeshOf<double>*>(ref->mesh)->geometry);
        } else {
            digestGeometry(d, static_cast<MeshOf<float>*>(ref->mesh)->geometry);
        }
    }
    return d.h;
}

// A scan-like closed surface: a torus sampled unevenly (dense on one side,
// sparse on the other), with radial noise of about a tenth of the spacing.
struct Surface {
    std::vector<float> positions;  // xyz per vertex
    // Three zero-based vertex numbers per triangle; writeObj adds the 1 that OBJ needs.
    std::vector<std::uint32_t> triangles;
};

// Two triangles make one grid cell, and the grid gets about twice as many segments around the axis
// as around the tube. For 1000000 faces there are 500000 cells, so minor is sqrt(250000) = 500 and
// major 1000, which gives the count exactly. Other counts are rounded, and at least 3 segments
// each way are kept: 8 faces become a 3 x 3 grid with 18 triangles.
Surface scanSurface(std::uint32_t faces, bool shuffled) {
    const double cells = faces / 2.0;
    const auto minor = std::uint32_t(std::max(3.0, std::round(std::sqrt(cells / 2.0))));
    const auto major = std::uint32_t(std::max(3.0, std::round(cells / minor)));
    const double pi = 3.14159265358979323846;
    Surface s;
    s.positions.reserve(std::size_t(major) * minor * 3);
    // A fixed seed gives the same surface on each run with the same standard library, so times and
    // digests of separate runs can be compared.
    std::mt19937 noise(7);
    std::uniform_real_distribution<double> jitter(-0.5, 0.5);
    for (std::uint32_t i = 0; i < major; ++i) {
        const double t = double(i) / major;
        // The sine term makes the sampling uneven. The step around the axis is scaled by 1 + 0.24
        // * pi * cos(2 * pi * t), from about 1.75 at t = 0 down to about 0.25 at t = 0.5. It stays
        // positive, so the rings keep their order; a factor above 1 / (2 * pi), about 0.159, in
        // place of 0.12 would make them fold back.
        const double u = 2 * pi * (t + 0.12 * std::sin(2 * pi * t));
        for (std::uint32_t j = 0; j < minor; ++j) {
            const double q = double(j) / minor;
            const double v = 2 * pi * (q + 0.1 * std::sin(4 * pi * q));
            // Scaling by 2 * pi / minor ties the noise to the mean spacing around the tube, so it
            // stays at most 5 % of that spacing either way however fine the grid is.
            const double r = 0.35 * (1.0 + 0.1 * jitter(noise) * (2 * pi / minor));
            s.positions.push_back(float((1.0 + r * std::cos(v)) * std::cos(u)));
            s.positions.push_back(float((1.0 + r * std::cos(v)) * std::sin(u)));
            s.positions.push_back(float(r * std::sin(v)));
        }
    }
    for (std::uint32_t i = 0; i < major; ++i) {
        // The modulo here and for j1 joins the last ring and the last segment to the first, which
        // closes the surface without doubled vertices.
        const std::uint32_t i1 = (i + 1) % major;
        for (std::uint32_t j = 0; j < minor; ++j) {
            const std::uint32_t j1 = (j + 1) % minor;
            const std::uint32_t a = i * minor + j, b = i1 * minor + j, c = i1 * minor + j1, d = i * minor + j1;
            // Both triangles share the diagonal a-c and run along it in opposite directions, as
            // twin stitching expects of a consistently wound surface. In a 3 x 3 grid the last
            // cell (i = 2, j = 2) has a = 8, b = 2, c = 0, d = 6 and gives 8 2 0 and 8 0 6.
            s.triangles.insert(s.triangles.end(), {a, b, c, a, c, d});
        }
    }
    if (shuffled) {
        // A generator of its own leaves the noise sequence alone, so the shuffled surface has the
        // same shape as the one in file order.
        std::mt19937 rng(11);
        const std::uint32_t n = major * minor;
        std::vector<std::uint32_t> order(n);
        for (std::uint32_t k = 0; k < n; ++k)
            order[k] = k;
        std::shuffle(order.begin(), order.end(), rng);  // order[new] = old
        // The inverse of order, needed because triangles hold old numbers. With order = {2, 0, 1},
        // renumber becomes {1, 2, 0}, and the triangle 0 1 2 turns into 1 2 0.
        std::vector<std::uint32_t> renumber(n);
        std::vector<float> moved(s.positions.size());
        for (std::uint32_t k = 0; k < n; ++k) {
            renumber[order[k]] = k;
            std::copy_n(&s.positions[3 * std::size_t(order[k])], 3, &moved[3 * std::size_t(k)]);
        }
        s.positions.swap(moved);
        std::vector<std::uint32_t> faceOrder(s.triangles.size() / 3);
        for (std::uint32_t k = 0; k < faceOrder.size(); ++k)
            faceOrder[k] = k;
        std::shuffle(faceOrder.begin(), faceOrder.end(), rng);
        std::vector<std::uint32_t> tris;
        tris.reserve(s.triangles.size());
        // Whole faces are moved and the order of corners within a face is kept, so the winding
        // survives the shuffle.
        for (std::uint32_t f : faceOrder)
            for (int k = 0; k < 3; ++k)
                tris.push_back(renumber[s.triangles[3 * std::size_t(f) + k]]);
        s.triangles.swap(tris);
    }
    return s;
}

// Six decimals are coarser than a float near 1, so the text files can hold slightly other
// positions than the binary PLY. Digests are therefore to be compared for the same file, not
// between formats.
bool writeObj(const Surface& s, const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    for (std::size_t i = 0; i < s.positions.size(); i += 3)
        std::fprintf(f, "v %.6f %.6f %.6f\n", s.positions[i], s.positions[i + 1], s.positions[i + 2]);
    for (std::size_t i = 0; i < s.triangles.size(); i += 3)
        std::fprintf(f, "f %u %u %u\n", s.triangles[i] + 1, s.triangles[i + 1] + 1, s.triangles[i + 2] + 1);
    return std::fclose(f) == 0;
}

bool writePly(const Surface& s, const std::string& path, bool binary) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fprintf(f, "ply\nformat %s 1.0\nelement vertex %zu\nproperty float x\nproperty float y\n"
                    "property float z\nelement face %zu\nproperty list uchar int vertex_indices\nend_header\n",
                 binary ? "binary_little_endian" : "ascii", s.positions.size() / 3, s.triangles.size() / 3);
    if (binary) {
        // Vertices and indices are written as they lie in memory, which matches the header on a
        // little-endian host. A vertex takes 12 bytes and a face 13 (the count byte and three
        // 4-byte indices), so the default surface comes to about 19 MB.
        std::fwrite(s.positions.data(), sizeof(float), s.positions.size(), f);
        for (std::size_t i = 0; i < s.triangles.size(); i += 3) {
            const unsigned char n = 3;
            std::fwrite(&n, 1, 1, f);
            std::fwrite(&s.triangles[i], 4, 3, f);
        }
    } else {
        for (std::size_t i = 0; i < s.positions.size(); i += 3)
            std::fprintf(f, "%.6f %.6f %.6f\n", s.positions[i], s.positions[i + 1], s.positions[i + 2]);
        for (std::size_t i = 0; i < s.triangles.size(); i += 3)
            std::fprintf(f, "3 %u %u %u\n", s.triangles[i], s.triangles[i + 1], s.triangles[i + 2]);
    }
    return std::fclose(f) == 0;
}

// The figures of one file over its runs. On a successful run parse and build each gain one entry,
// so equal positions belong to the same run; main relies on this when it adds them up.
struct Figures {
    std::vector<double> parse, build, peer;
    std::uint64_t digest = 0;
    bool failed = false;
    // Timed as one (the build holds the whole import).
    bool whole = false;
    std::uint32_t faces = 0;
};

// The parse and the build of one OBJ import, as the importer runs them.
template <class Real>
void runObj(const std::u32string& path, Figures& out, bool digest) {
    ObjImportOptions options;
    ObjImportOptions::setDefaults(options);
    MessageLog log;
    log.initForImport();
    SceneNode* root = nullptr;
    {
        // The inner scope ends the reader's life before the digest is taken, and neither the
        // digest nor the release of the scene falls into a timed stretch.
        ObjReader<Real> reader(options, nullptr, nullptr);
        auto t = std::chrono::steady_clock::now();
        const bool parsed = reader.parse(path.c_str());
        out.parse.push_back(millisecondsSince(t));
        if (!parsed) {
            out.failed = true;
            return;
        }
        t = std::chrono::steady_clock::now();
        reader.buildMeshes();
        out.build.push_back(millisecondsSince(t));
        if (reader.errorFlag || reader.outOfMemory) {
            out.failed = true;
            return;
        }
        // The scene is taken over from the reader, as this function deletes it below; the reader
        // must no longer point to it when it is destroyed.
        root = reader.root;
        reader.root = nullptr;
    }
    if (digest)
        out.digest = modelDigest(root);
    delete root;
}

template <class Real>
void runPly(const std::u32string& path, Figures& out, bool digest) {
    SceneNode* root = nullptr;
    {
        PlyReader<Real> reader(nullptr, nullptr);
        auto t = std::chrono::steady_clock::now();
        const bool parsed = reader.readHeaderAndData(path.c_str());
        out.parse.push_back(millisecondsSince(t));
        if (!parsed) {
            out.failed = true;
            reader.clearElements();
            return;
        }
        // The group that receives the mesh has to exist before buildMesh runs. It is made between
        // the two timed stretches and counts towards neither.
        reader.root = new GroupNode;
        t = std::chrono::steady_clock::now();
        reader.buildMesh();
        out.build.push_back(millisecondsSince(t));
        root = reader.root;
        reader.root = nullptr;
        reader.clearElements();
    }
    if (digest)
        out.digest = modelDigest(root);
    delete root;
}

// The whole STL import, as the importer runs it; no parse time of its own.
template <class Real>
void runStl(const std::u32string& path, Figures& out, bool digest) {
    StlReadState state(nullptr, nullptr);
    const auto t = std::chrono::steady_clock::now();
    SceneNode* root = StlImporter::readFile(state, path.c_str(), false,
                                            sizeof(Real) == sizeof(double) ? DoublePrecisionMesh : SinglePrecisionMesh);
    out.build.push_back(millisecondsSince(t));
    // The zero keeps parse as long as build, so the sum for each run is simply the time of the
    // whole import.
    out.parse.push_back(0);
    out.whole = true;
    if (!root) {
        out.failed = true;
        return;
    }
    if (digest)
        out.digest = modelDigest(root);
    delete root;
}

#ifdef DECIMORA_HAVE_TINYOBJLOADER
// tinyobjloader's load: positions and triangulated faces, no connectivity.
void runTinyObj(const std::string& path, Figures& out) {
    tinyobj::ObjReaderConfig config;
    config.triangulate = true;
    config.vertex_color = false;
    auto t = std::chrono::steady_clock::now();
    tinyobj::ObjReader reader;
    const bool ok = reader.ParseFromFile(path, config);
    // The time is taken while the reader is still alive, so releasing its data isn't counted.
    out.peer.push_back(millisecondsSince(t));
    if (!ok)
        out.failed = true;
}
#endif

// The comparison is case-sensitive, and the length test comes first so that the subtraction can't
// wrap for a name shorter than the suffix.
bool endsWith(const std::string& s, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

const char* const kUsage =
    "usage: decimora-import-speed [--runs N] [--double] [--faces N] [--dir DIR] [--digest] [--keep] [--no-peer] [FILE...]";

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    bool doublePrecision = false, digest = false, keep = false, peer = true;
    std::uint32_t faces = 1000000;
    std::string dir = "/tmp";
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            // At least one run is made, so the medians have a value to work on; text that isn't a
            // number reads as 0 and also ends up as 1.
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--faces" && i + 1 < argc) {
            faces = std::uint32_t(std::max(8L, std::strtol(argv[++i], nullptr, 10)));
        } else if (a == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (a == "--double") {
            doublePrecision = true;
        } else if (a == "--digest") {
            digest = true;
        } else if (a == "--no-peer") {
            peer = false;
        } else if (a == "--keep") {
            keep = true;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "%s\n", kUsage);
            return 2;
        } else {
            files.push_back(a);
        }
    }
    // Kept apart from files so that the removal at the end touches only what was written here, not
    // a file named on the command line.
    std::vector<std::string> generated;
    if (files.empty()) {
        for (bool shuffled : {false, true}) {
            const Surface s = scanSurface(faces, shuffled);
            const std::string base = dir + "/decimora-import-" + std::to_string(faces) + (shuffled ? "-shuffled" : "");
            const std::string obj = base + ".obj", ascii = base + "-ascii.ply", binary = base + "-binary.ply";
            if (!writeObj(s, obj) || !writePly(s, ascii, false) || !writePly(s, binary, true)) {
                std::fprintf(stderr, "decimora-import-speed: cannot write the inputs in %s\n", dir.c_str());
                return 1;
            }
            for (const std::string& f : {obj, ascii, binary}) {
                files.push_back(f);
                generated.push_back(f);
            }
        }
    }
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 0)
        load[0] = load[1] = load[2] = -1;
    std::printf("load average %.2f %.2f %.2f, %d runs, %s precision\n", load[0], load[1], load[2], runs,
                doublePrecision ? "double" : "single");
    int status = 0;
    for (const std::string& file : files) {
        struct stat info;
        if (stat(file.c_str(), &info) != 0) {
            std::fprintf(stderr, "decimora-import-speed: cannot read %s\n", file.c_str());
            status = 1;
            continue;
        }
        const double megabytes = double(info.st_size) / 1e6;
        const std::u32string wide(file.begin(), file.end());
        // The ending alone picks the reader, and whatever is neither .obj nor .stl goes to the PLY
        // reader.
        const bool obj = endsWith(file, ".obj"), stl = endsWith(file, ".stl");
        Figures fig;
        for (int r = 0; r < runs && !fig.failed; ++r) {
            // One digest per file is enough, so only the last run computes it.
            const bool last = r + 1 == runs;
            if (obj) {
                if (doublePrecision)
                    runObj<double>(wide, fig, digest && last);
                else
                    runObj<float>(wide, fig, digest && last);
#ifdef DECIMORA_HAVE_TINYOBJLOADER
                if (peer)
                    runTinyObj(file, fig);
#endif
            } else if (stl) {
                if (doublePrecision)
                    runStl<double>(wide, fig, digest && last);
                else
                    runStl<float>(wide, fig, digest && last);
            } else if (doublePrecision) {
                runPly<double>(wide, fig, digest && last);
            } else {
                runPly<float>(wide, fig, digest && last);
            }
        }
        if (fig.failed) {
            std::fprintf(stderr, "decimora-import-speed: the import of %s failed\n", file.c_str());
            status = 1;
            continue;
        }
        const double parse = median(fig.parse), build = median(fig.build);
        std::vector<double> totals;
        // Totals are formed per run and the median taken afterwards, so import_ms need not equal
        // parse_ms plus build_ms. Parse times 10, 20, 30 with build times 5, 30, 6 give totals 15,
        // 50, 36 and a median of 36, while the separate medians add up to 26.
        for (std::size_t k = 0; k < fig.parse.size(); ++k)
            totals.push_back(fig.parse[k] + fig.build[k]);
        const double total = median(totals);
        // Without a slash rfind returns npos, and adding 1 wraps to 0, so the whole name is kept.
        const std::string name = file.substr(file.rfind('/') + 1);
        if (fig.whole)
            std::printf("%s: %.1f MB import_ms=%.1f MB_per_s=%.0f", name.c_str(), megabytes, total,
                        megabytes / total * 1e3);
        else
            std::printf("%s: %.1f MB import_ms=%.1f parse_ms=%.1f build_ms=%.1f MB_per_s=%.0f parse_MB_per_s=%.0f",
                        name.c_str(), megabytes, total, parse, build, megabytes / total * 1e3,
                        megabytes / parse * 1e3);
        if (!fig.peer.empty()) {
            const double peer = median(fig.peer);
            // A ratio above 1 means tinyobjloader took longer: 600 ms against 400 ms prints 1.50.
            std::printf(" tinyobj_ms=%.1f ratio=%.2f", peer, peer / total);
        }
        if (digest)
            std::printf(" digest=%016llx", (unsigned long long)fig.digest);
        std::printf("\n");
        std::fflush(stdout);
    }
    if (!keep) {
        for (const std::string& f : generated)
            std::remove(f.c_str());
    }
    return status;
}
