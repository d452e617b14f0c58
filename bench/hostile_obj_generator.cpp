// decimora-hostile-obj: writes one of the hostile OBJ files that
// decimora-hostile-sweep is run on, at SCALE times its base size (the files
// are made, never committed). The same arguments give the same bytes.
//
//   decimora-hostile-obj KIND SCALE OUTPUT
//
//   star          50,000 x SCALE loose triangles on one vertex, their other
//                 corners scattered round it: many lie on another's edge from
//                 the centre, so the T-junction pass splits at a vertex with
//                 tens of thousands of fans.
//   negative      20,000 x SCALE faces on one edge, written with relative
//                 (negative) indices, each with its own copies of the edge's
//                 ends: the join makes one edge that carries every face, and
//                 third corners lie on other faces' edges from its ends.
//   closedfans_4  5,000 x SCALE closed cones of four faces on one tip whose
//                 tips and rims coincide: after the join, four faces times
//                 5,000 x SCALE copies on five vertices, nothing to split.
//   huge          an N x N grid, N = 100 sqrt(SCALE), half of its vertices at
//                 z = 1e38, -1e38 or 3e38 and the rest near 0: the join welds
//                 the grid into four vertices whose edges carry thousands of
//                 faces.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// splitmix64: the same numbers on every platform and library.
struct Numbers {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // In [0, 1).
    double unit() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    std::uint32_t below(std::uint32_t n) { return std::uint32_t(next() % n); }
};

constexpr double kPi = 3.14159265358979323846;

void vertex(std::FILE* out, double x, double y, double z) { std::fprintf(out, "v %.9g %.9g %.9g\n", x, y, z); }

// Directions from the centre come from a few hundred spokes, so that corners
// of different triangles share a line; radii and a small wobble beside the
// spoke vary, so that some fall within the T-junction tolerance and some not.
void writeStar(std::FILE* out, std::uint64_t scale) {
    Numbers n{1};
    const std::uint64_t faces = 50000 * scale;
    const std::uint32_t spokes = 360;
    vertex(out, 0, 0, 0);
    for (std::uint64_t i = 0; i < faces; ++i) {
        for (int k = 0; k < 2; ++k) {
            const double a = 2 * kPi * (n.below(spokes) + 0.02 * (n.unit() - 0.5)) / spokes;
            const double r = 0.2 + 1.8 * n.unit();
            const double z = 0.3 * r * (n.below(4) == 0 ? n.unit() - 0.5 : 0.0);
            vertex(out, r * std::cos(a), r * std::sin(a), z);
        }
        // Both orientations, so that the centre's edges run both ways.
        if (n.below(2))
            std::fprintf(out, "f 1 %llu %llu\n", (unsigned long long)(2 * i + 2), (unsigned long long)(2 * i + 3));
        else
            std::fprintf(out, "f 1 %llu %llu\n", (unsigned long long)(2 * i + 3), (unsigned long long)(2 * i + 2));
    }
}

// Pages round the edge from (0,0,0) to (1,0,0), their third corners on a few
// dozen page angles at varied distances and places along the edge.
void writeNegative(std::FILE* out, std::uint64_t scale) {
    Numbers n{2};
    const std::uint64_t faces = 20000 * scale;
    const std::uint32_t pages = 48;
    for (std::uint64_t i = 0; i < faces; ++i) {
        const double a = 2 * kPi * (n.below(pages) + 0.01 * (n.unit() - 0.5)) / pages;
        const double h = 0.1 + 2.0 * n.unit();
        const double t = n.below(3) == 0 ? n.unit() : 0.5;
        vertex(out, 0, 0, 0);
        vertex(out, 1, 0, 0);
        vertex(out, t * (0.2 + h), h * std::cos(a), h * std::sin(a));
        std::fputs(n.below(2) ? "f -3 -2 -1\n" : "f -2 -3 -1\n", out);
    }
}

void writeClosedFans(std::FILE* out, std::uint64_t scale) {
    const std::uint64_t cones = 5000 * scale;
    for (std::uint64_t i = 0; i < cones; ++i) {
        vertex(out, 0, 0, 1);
        vertex(out, 1, 0, 0);
        vertex(out, 0, 1, 0);
        vertex(out, -1, 0, 0);
        vertex(out, 0, -1, 0);
        const unsigned long long tip = 5 * i + 1;
        for (unsigned long long k = 0; k < 4; ++k)
            std::fprintf(out, "f %llu %llu %llu\n", tip, tip + 1 + k, tip + 1 + (k + 1) % 4);
    }
}

void writeHuge(std::FILE* out, std::uint64_t scale) {
    Numbers n{4};
    const std::uint64_t side = std::uint64_t(std::llround(100 * std::sqrt(double(scale))));
    const double far[] = {1e38, -1e38, 3e38};
    for (std::uint64_t y = 0; y < side; ++y) {
        for (std::uint64_t x = 0; x < side; ++x) {
            if ((x + y) % 2)
                vertex(out, double(x), double(y), far[n.below(3)]);
            else
                vertex(out, double(x) * 1e-3, double(y) * 1e-3, 1e-3 * (n.unit() - 0.5));
        }
    }
    for (std::uint64_t y = 0; y + 1 < side; ++y) {
        for (std::uint64_t x = 0; x + 1 < side; ++x) {
            const unsigned long long a = y * side + x + 1, b = a + 1, c = a + side, d = c + 1;
            std::fprintf(out, "f %llu %llu %llu\nf %llu %llu %llu\n", a, b, d, a, d, c);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const long scale = argc == 4 ? std::strtol(argv[2], nullptr, 10) : 0;
    void (*write)(std::FILE*, std::uint64_t) = nullptr;
    if (argc == 4) {
        if (std::strcmp(argv[1], "star") == 0)
            write = writeStar;
        else if (std::strcmp(argv[1], "negative") == 0)
            write = writeNegative;
        else if (std::strcmp(argv[1], "closedfans_4") == 0)
            write = writeClosedFans;
        else if (std::strcmp(argv[1], "huge") == 0)
            write = writeHuge;
    }
    if (!write || scale < 1 || scale > 1024) {
        std::fprintf(stderr, "usage: decimora-hostile-obj star|negative|closedfans_4|huge SCALE OUTPUT (SCALE 1-1024)\n");
        return 2;
    }
    std::FILE* out = std::fopen(argv[3], "wb");
    if (!out) {
        std::fprintf(stderr, "decimora-hostile-obj: cannot create %s\n", argv[3]);
        return 1;
    }
    write(out, std::uint64_t(scale));
    const bool failed = std::ferror(out) != 0;
    if (std::fclose(out) != 0 || failed) {
        std::fprintf(stderr, "decimora-hostile-obj: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
