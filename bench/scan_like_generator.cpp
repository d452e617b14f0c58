// decimora-scan-obj: writes an OBJ file (v and f lines only) of a surface like
// a scanned object, the input of the build and import benchmarks (big inputs
// are made, never committed):
//
//   decimora-scan-obj TRIANGLES OUTPUT [--shuffle] [--seed S] [--meshes K [--uneven]]
//
// The surface is a closed, bumpy blob. Its rings of latitude lie at uneven
// spacing and hold uneven counts of vertices, so that the density varies by
// about four times over the surface and the valences are irregular, as on a
// reconstructed scan; every vertex is pushed off the surface by noise of about
// a quarter of the local edge length. Vertices are written ring by ring and
// faces strip by strip between neighbouring rings, the row order in which a
// scanner's tools write their meshes. --shuffle writes the same mesh with its
// vertices and faces in random order (and each face started at a random
// corner); --seed changes the noise and the shuffle. TRIANGLES is a target:
// the count written is close to it and printed on standard output.
// --meshes K writes K such blobs side by side, each an object ("o") of its
// own with its own seed, so that the file loads as a model of K meshes; each
// holds about TRIANGLES, or with --uneven about TRIANGLES / k for the k-th.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char* const kUsage =
    "usage: decimora-scan-obj TRIANGLES OUTPUT [--shuffle] [--seed S] [--meshes K [--uneven]]";
constexpr double kPi = 3.14159265358979323846;

std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Uniform in [-0.5, 0.5), from a hash of the seed and two numbers.
double noise(std::uint64_t seed, std::uint64_t a, std::uint64_t b) {
    return double(mix(seed ^ mix(a * 0x100000001B3ull + b)) >> 11) * 0x1.0p-53 - 0.5;
}

// The latitude warp: rings crowd where its slope is small. t in [0, 1] -> [0, 1], increasing.
double latitude(double t) {
    return t - 0.03 * std::sin(2 * kPi * t) - 0.008 * std::sin(6 * kPi * t);
}
double latitudeSlope(double t) {
    return 1 - 0.03 * 2 * kPi * std::cos(2 * kPi * t) - 0.008 * 6 * kPi * std::cos(6 * kPi * t);
}
// The longitude warp of ring positions s in [0, 1) -> [0, 1), increasing.
double longitude(double s) {
    return s + 0.05 * std::sin(2 * kPi * s);
}

struct Ring {
    std::uint32_t first, count;
    double offset;  // of the ring's first vertex, in units of its spacing
};

struct Mesh {
    std::vector<float> positions;      // x, y, z per vertex
    std::vector<std::uint32_t> faces;  // three vertices per face
};

// The bumpy radius of the blob in direction (theta, phi).
double shape(double theta, double phi) {
    return 1.0 + 0.12 * std::sin(3 * theta) * std::cos(2 * phi) + 0.06 * std::sin(5 * phi + theta) +
           0.03 * std::cos(11 * theta - 7 * phi);
}

// Neighbouring rings differ by up to a tenth in count, so that the valences vary.
std::vector<std::uint32_t> ringCounts(std::uint32_t rings, double scale, std::uint64_t seed) {
    std::vector<std::uint32_t> counts(rings + 1);
    counts[0] = counts[rings] = 1;  // the poles
    for (std::uint32_t k = 1; k < rings; ++k) {
        const double t = double(k) / rings;
        const double theta = kPi * latitude(t);
        const double n = scale * std::sin(theta) / latitudeSlope(t) * (1.0 + 0.2 * noise(seed, 5, k));
        counts[k] = std::uint32_t(std::fmax(5.0, std::round(n)));
    }
    return counts;
}

std::uint64_t triangleCount(const std::vector<std::uint32_t>& counts) {
    std::uint64_t n = 0;
    for (std::size_t k = 0; k + 1 < counts.size(); ++k)
        n += counts[k] == 1 || counts[k + 1] == 1 ? counts[k] * counts[k + 1] : counts[k] + counts[k + 1];
    return n;
}

Mesh makeMesh(std::uint64_t target, std::uint64_t seed) {
    // Rings about as far apart as the vertices on them: 2 R * (4 R / pi) triangles.
    const auto rings = std::uint32_t(std::fmax(4.0, std::round(std::sqrt(double(target) * kPi / 8.0))));
    double scale = 2.0 * rings;
    std::vector<std::uint32_t> counts = ringCounts(rings, scale, seed);
    for (int pass = 0; pass < 3; ++pass) {
        const std::uint64_t got = triangleCount(counts);
        if (got == 0)
            break;
        scale *= double(target) / double(got);
        counts = ringCounts(rings, scale, seed);
    }

    Mesh m;
    std::vector<Ring> ringList(rings + 1);
    std::uint64_t vertexCount = 0;
    for (std::uint32_t k = 0; k <= rings; ++k) {
        ringList[k] = {std::uint32_t(vertexCount), counts[k], noise(seed, 7, k) + 0.5};
        vertexCount += counts[k];
    }
    m.positions.reserve(3 * vertexCount);
    for (std::uint32_t k = 0; k <= rings; ++k) {
        const double t = double(k) / rings;
        const double theta = kPi * latitude(t);
        // About a quarter of the local spacing between rings.
        const double amplitude = 0.25 * kPi * latitudeSlope(t) / rings;
        const Ring& r = ringList[k];
        for (std::uint32_t i = 0; i < r.count; ++i) {
            const double phi = 2 * kPi * longitude((i + r.offset) / r.count);
            const double radius = shape(theta, phi) + amplitude * noise(seed, 1, r.first + i);
            m.positions.push_back(float(radius * std::sin(theta) * std::cos(phi)));
            m.positions.push_back(float(radius * std::sin(theta) * std::sin(phi)));
            m.positions.push_back(float(radius * std::cos(theta)));
        }
    }

    m.faces.reserve(3 * triangleCount(counts));
    auto face = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        m.faces.push_back(a);
        m.faces.push_back(b);
        m.faces.push_back(c);
    };
    for (std::uint32_t k = 0; k < rings; ++k) {
        const Ring& a = ringList[k];  // nearer the north pole
        const Ring& b = ringList[k + 1];
        auto va = [&](std::uint32_t i) { return a.first + i % a.count; };
        auto vb = [&](std::uint32_t j) { return b.first + j % b.count; };
        if (a.count == 1) {
            for (std::uint32_t j = 0; j < b.count; ++j)
                face(a.first, vb(j), vb(j + 1));
        } else if (b.count == 1) {
            for (std::uint32_t i = 0; i < a.count; ++i)
                face(va(i), b.first, va(i + 1));
        } else {
            // Zip the two rings together, always advancing the ring whose next vertex comes first.
            std::uint32_t i = 0, j = 0;
            while (i < a.count || j < b.count) {
                const double nextA = (i + 1 + a.offset) / a.count;
                const double nextB = (j + 1 + b.offset) / b.count;
                if (j == b.count || (i < a.count && nextA < nextB)) {
                    face(va(i), vb(j), va(i + 1));
                    ++i;
                } else {
                    face(va(i), vb(j), vb(j + 1));
                    ++j;
                }
            }
        }
    }
    return m;
}

// A seeded Fisher-Yates shuffle with a generator of our own, the same on every platform.
void shuffle(Mesh& m, std::uint64_t seed) {
    const std::uint32_t vertices = std::uint32_t(m.positions.size() / 3);
    const std::uint32_t faces = std::uint32_t(m.faces.size() / 3);
    std::uint64_t state = mix(seed ^ 0x5CA9ull);
    auto below = [&](std::uint32_t n) {
        state = mix(state);
        return std::uint32_t((unsigned __int128)(state)*n >> 64);
    };
    std::vector<std::uint32_t> order(vertices);  // new position -> old vertex
    for (std::uint32_t v = 0; v < vertices; ++v)
        order[v] = v;
    for (std::uint32_t v = vertices; v > 1; --v)
        std::swap(order[v - 1], order[below(v)]);
    std::vector<std::uint32_t> renumber(vertices);
    std::vector<float> positions(m.positions.size());
    for (std::uint32_t v = 0; v < vertices; ++v) {
        renumber[order[v]] = v;
        std::memcpy(&positions[3 * std::size_t(v)], &m.positions[3 * std::size_t(order[v])],
                    3 * sizeof(float));
    }
    m.positions.swap(positions);
    for (std::uint32_t f = faces; f > 1; --f) {
        const std::uint32_t g = below(f);
        for (int k = 0; k < 3; ++k)
            std::swap(m.faces[3 * std::size_t(f - 1) + k], m.faces[3 * std::size_t(g) + k]);
    }
    for (std::uint32_t f = 0; f < faces; ++f) {
        std::uint32_t* c = &m.faces[3 * std::size_t(f)];
        const std::uint32_t turn = below(3);
        const std::uint32_t t[3] = {renumber[c[turn]], renumber[c[(turn + 1) % 3]],
                                    renumber[c[(turn + 2) % 3]]};
        std::memcpy(c, t, sizeof t);
    }
}

class Output {
public:
    explicit Output(std::FILE* file) : file_(file) { buffer_.resize(1 << 20); }
    void line(char tag, const float* v) {
        reserve(64);
        put(tag);
        for (int k = 0; k < 3; ++k) {
            put(' ');
            used_ = std::size_t(std::to_chars(&buffer_[used_], &buffer_[0] + buffer_.size(), v[k],
                                              std::chars_format::fixed, 6)
                                    .ptr -
                                &buffer_[0]);
        }
        put('\n');
    }
    void line(char tag, const std::uint32_t* v) {
        reserve(40);
        put(tag);
        for (int k = 0; k < 3; ++k) {
            put(' ');
            used_ = std::size_t(
                std::to_chars(&buffer_[used_], &buffer_[0] + buffer_.size(), std::uint64_t(v[k]) + 1).ptr -
                &buffer_[0]);
        }
        put('\n');
    }
    void text(const char* line) {
        const std::size_t n = std::strlen(line);
        reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            put(line[i]);
    }
    bool finish() {
        flush();
        return ok_;
    }

private:
    void put(char c) { buffer_[used_++] = c; }
    void reserve(std::size_t n) {
        if (used_ + n > buffer_.size())
            flush();
    }
    void flush() {
        if (used_ && std::fwrite(buffer_.data(), 1, used_, file_) != used_)
            ok_ = false;
        used_ = 0;
    }
    std::FILE* file_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    bool ok_ = true;
};

int usageError(const char* problem, const char* detail) {
    std::fprintf(stderr, "decimora-scan-obj: %s: %s\n%s\n", problem, detail, kUsage);
    return 2;
}

bool parseNumber(const char* text, std::uint64_t limit, std::uint64_t& out) {
    const char* end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, out);
    return ec == std::errc() && ptr == end && out <= limit;
}

}  // namespace

int main(int argc, char** argv) {
    const char* count = nullptr;
    const char* path = nullptr;
    bool shuffled = false, uneven = false;
    std::uint64_t seed = 1, meshes = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--shuffle") == 0) {
            shuffled = true;
        } else if (std::strcmp(argv[i], "--uneven") == 0) {
            uneven = true;
        } else if (std::strcmp(argv[i], "--meshes") == 0) {
            if (i + 1 >= argc)
                return usageError("missing value after", argv[i]);
            if (!parseNumber(argv[++i], 1000, meshes) || meshes < 1)
                return usageError("--meshes takes a whole number from 1 to 1000", argv[i]);
        } else if (std::strcmp(argv[i], "--seed") == 0) {
            if (i + 1 >= argc)
                return usageError("missing value after", argv[i]);
            if (!parseNumber(argv[++i], UINT64_MAX, seed))
                return usageError("--seed takes a whole number from 0", argv[i]);
        } else if (argv[i][0] == '-' && argv[i][1] != 0) {
            return usageError("unknown option", argv[i]);
        } else if (!count) {
            count = argv[i];
        } else if (!path) {
            path = argv[i];
        } else {
            return usageError("too many arguments", argv[i]);
        }
    }
    std::uint64_t triangles = 0;
    if (!count || !path) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    // Up to 400 million triangles: the vertex numbers stay far inside 32 bits.
    if (!parseNumber(count, 400000000, triangles) || triangles < 100)
        return usageError("TRIANGLES takes a whole number from 100 to 400000000", count);

    if (uneven && meshes == 1)
        return usageError("--uneven needs", "--meshes");
    if (triangles * meshes > 400000000)
        return usageError("more than 400000000 triangles in all", count);

    std::FILE* file = std::fopen(path, "wb");
    if (!file) {
        std::fprintf(stderr, "decimora-scan-obj: cannot create %s\n", path);
        return 1;
    }
    Output out(file);
    std::size_t vertices = 0, faces = 0;
    for (std::uint64_t k = 0; k < meshes; ++k) {
        const std::uint64_t target = uneven ? std::max<std::uint64_t>(100, triangles / (k + 1)) : triangles;
        Mesh mesh = makeMesh(target, seed + k);
        if (shuffled)
            shuffle(mesh, seed + k);
        if (meshes > 1) {
            // Blobs are about 2.4 across: 3 apart keeps them clear of each other.
            char name[32];
            std::snprintf(name, sizeof name, "o blob%llu\n", (unsigned long long)(k + 1));
            out.text(name);
            for (std::size_t v = 0; v < mesh.positions.size(); v += 3)
                mesh.positions[v] += float(3.0 * double(k));
        }
        const std::size_t n = mesh.positions.size() / 3, f = mesh.faces.size() / 3;
        for (std::size_t v = 0; v < n; ++v)
            out.line('v', &mesh.positions[3 * v]);
        for (std::uint32_t& index : mesh.faces)
            index += std::uint32_t(vertices);
        for (std::size_t i = 0; i < f; ++i)
            out.line('f', &mesh.faces[3 * i]);
        vertices += n;
        faces += f;
    }
    const bool written = out.finish();
    if (std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "decimora-scan-obj: cannot write %s\n", path);
        return 1;
    }
    std::printf("%zu vertices %zu faces\n", vertices, faces);
    return 0;
}
