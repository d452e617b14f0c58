// Finding and joining coincident vertices on a soup: a sphere's faces each
// on vertices of their own (about 1M vertices), exact and with every copy
// moved by up to 1e-4 of the model size. Prints the time of each stage of the
// find and of the weld, peak memory (VmHWM) and bytes per vertex; with
// meshoptimizer at hand, meshopt_generateVertexRemap on the exact soup is the
// floor, with the ratio. Each case runs in a child process of its own, so
// that peak memory is that case's alone.
//
//   bench_join_vertices [vertices]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "engine/vertex_weld.h"
#include "runtime/progress_record.h"

#ifdef DECIMORA_HAVE_MESHOPTIMIZER
#include <meshoptimizer.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

long statusKb(const char* key) {
    long kb = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const std::size_t n = std::strlen(key);
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, key, n) == 0)
                kb = std::strtol(line + n, nullptr, 10);
        std::fclose(f);
    }
    return kb;
}

// Stage times from the progress record's stage starts.
struct StageClock {
    Tag code = 0;
    Clock::time_point since = Clock::now();
    std::vector<std::pair<Tag, double>> stages;
    static void note(ProgressRecord& record, void* context) {
        auto* self = static_cast<StageClock*>(context);
        if (record.stageCode != self->code) {
            self->close();
            self->code = record.stageCode;
        }
    }
    void close() {
        if (code)
            stages.push_back({code, msSince(since)});
        since = Clock::now();
    }
};

// A UV sphere of radius 1 with 2 s (r - 1) faces, s = 2 r, each face on
// three vertices of its own.
std::vector<float> soupPositions(std::uint32_t vertices, double jitter) {
    std::uint32_t rings = 2;
    while (3ull * 2 * (2 * rings) * (rings - 1) < vertices)
        ++rings;
    const std::uint32_t segments = 2 * rings;
    const double pi = 3.14159265358979323846;
    auto at = [&](std::uint32_t r, std::uint32_t s, double p[3]) {
        const double theta = pi * r / rings, phi = 2 * pi * (s % segments) / segments;
        p[0] = std::sin(theta) * std::cos(phi);
        p[1] = std::sin(theta) * std::sin(phi);
        p[2] = std::cos(theta);
    };
    std::mt19937 random(1);
    std::uniform_real_distribution<double> offset(-jitter, jitter);
    std::vector<float> out;
    out.reserve(std::size_t(18) * segments * (rings - 1));
    auto corner = [&](std::uint32_t r, std::uint32_t s) {
        double p[3];
        at(r, s, p);
        for (double c : p)
            out.push_back(float(c + offset(random)));
    };
    for (std::uint32_t r = 0; r < rings; ++r)
        for (std::uint32_t s = 0; s < segments; ++s) {
            if (r > 0) {
                corner(r, s);
                corner(r + 1, s);
                corner(r, s + 1);
            }
            if (r + 1 < rings) {
                corner(r, s + 1);
                corner(r + 1, s);
                corner(r + 1, s + 1);
            }
        }
    return out;
}

void runCase(std::uint32_t vertices, double jitter) {
    const std::vector<float> soup = soupPositions(vertices, jitter);
    const std::uint32_t V = std::uint32_t(soup.size() / 3);
    MeshGeometry<float> g;
    g.reserveVertices(V);
    g.reserveFaces(V / 3);
    for (std::uint32_t v = 0; v < V; ++v) {
        g.addVertex();
        g.positions[v] = {soup[3 * v], soup[3 * v + 1], soup[3 * v + 2]};
    }
    for (std::uint32_t f = 0; f < V / 3; ++f)
        g.addFace(3 * f, 3 * f + 1, 3 * f + 2);
    const long before = statusKb("VmHWM:");

    ProgressRecord progress;
    StageClock clock;
    progress.observer = &StageClock::note;
    progress.observerContext = &clock;
    g.progress = &progress;
    // Exact: the program's default, 1e-4 percent of the model size (radius 1). Jittered: a
    // tolerance that covers the jitter. Normals within 30 degrees are kept apart.
    const float tolerance = jitter == 0 ? 1e-6f : 4e-4f;
    const Clock::time_point t0 = Clock::now();
    const std::uint32_t found = findJoinableVertices<float>(g, nullptr, tolerance, 30.0f);
    clock.close();
    const double findMs = msSince(t0);
    const Clock::time_point t1 = Clock::now();
    const std::uint32_t merged = weldVertices<float>(g, true, nullptr, tolerance, 30.0f);
    clock.close();
    const double weldMs = msSince(t1);
    const long after = statusKb("VmHWM:");

    std::printf("soup %s: vertices=%u faces=%u found=%u merged=%u find_ms=%.1f weld_ms=%.1f",
                jitter == 0 ? "exact" : "jittered", V, V / 3, found, merged, findMs, weldMs);
    for (const auto& [code, ms] : clock.stages)
        std::printf(" %c%c%c%c_ms=%.1f", char(code >> 24), char(code >> 16), char(code >> 8), char(code), ms);
    std::printf(" peak_rss_mb=%.1f join_bytes_per_vertex=%.1f", after / 1024.0,
                double(after - before) * 1024.0 / V);
#ifdef DECIMORA_HAVE_MESHOPTIMIZER
    if (jitter == 0) {
        std::vector<unsigned int> remap(V);
        const Clock::time_point t2 = Clock::now();
        const std::size_t unique =
            meshopt_generateVertexRemap(remap.data(), nullptr, V, soup.data(), V, 3 * sizeof(float));
        const double remapMs = msSince(t2);
        std::printf(" meshopt_remap_ms=%.1f meshopt_unique=%zu ratio=%.2f", remapMs, unique,
                    (findMs + weldMs) / remapMs);
    }
#endif
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint32_t vertices = argc > 1 ? std::uint32_t(std::strtoul(argv[1], nullptr, 10)) : 1000000u;
    for (const double jitter : {0.0, 1e-4}) {
        const pid_t child = fork();
        if (child == 0) {
            runCase(vertices, jitter);
            std::_Exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
    }
    return 0;
}
