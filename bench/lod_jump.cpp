// decimora-lod-jump: times the level-of-detail moves a user makes with the
// panel's slider on one model: the jump from full resolution to 1 % of the
// faces and back, and a sweep of 1 % nudges down to 1 % and up again. The
// model is loaded and built as the program's jobs do it (not timed); each
// jump is repeated and its median, largest and fastest later time printed,
// and the first jump each way after the build apart (it also finds out what
// the later ones reuse); the last line is one line of key=value figures.
//
//   decimora-lod-jump [--single|--double] [--repeat R] [--low FRACTION] INPUT
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_figures.h"
#include "engine/mesh_engine.h"
#include "formats/message_log.h"
#include "formats/model_pipeline.h"
#include "model/scene.h"
#include "runtime/string.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kUsage = "usage: decimora-lod-jump [--single|--double] [--repeat R] [--low FRACTION] INPUT";

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

using bench_figures::median;

double largest(const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

// The fastest of the later jumps (the first one apart): on a host that
// slows down and speeds up by the minute, the figure to compare builds by.
double fastestLater(const std::vector<double>& v) {
    return v.size() < 2 ? 0.0 : *std::min_element(v.begin() + 1, v.end());
}

// The mesh a move reaches, as far as a later move or an export can see it:
// the corner table with its listed fans and the per-face set and group.
void addMeshState(bench_figures::Digest& d, SimplificationHierarchy& h) {
    for (std::uint32_t i = 0; i < h.geometries.count(); ++i) {
        const MeshGeometryBase* g = h.geometries[i];
        if (!g)
            continue;
        d.value(g->faceCount);
        d.array(g->cornerVertex);
        d.array(g->cornerTwin);
        d.array(g->vertexCorner);
        for (std::uint32_t v = 0; v < g->vertexFans.count(); ++v) {
            for (const FanNode* node = g->vertexFans[v]; node; node = node->next)
                d.value(node->corner);
        }
        if (g->faceSets && g->faceSets->faceSetIndex.data)
            d.bytes(g->faceSets->faceSetIndex.data, sizeof(std::uint32_t) * g->faceCount);
        if (g->smoothingGroups.data)
            d.bytes(g->smoothingGroups.data, sizeof(std::uint32_t) * g->faceCount);
    }
}

bool widePath(const char* path, WString& out) {
    return WString::fromUtf8(path, std::int32_t(std::strlen(path)), out);
}

}  // namespace

int main(int argc, char** argv) {
    bool doublePrecision = true;
    unsigned repeat = 5;
    double low = 0.01;
    const char* input = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--single") == 0) {
            doublePrecision = false;
        } else if (std::strcmp(arg, "--double") == 0) {
            doublePrecision = true;
        } else if (std::strcmp(arg, "--repeat") == 0 && i + 1 < argc) {
            repeat = unsigned(std::strtoul(argv[++i], nullptr, 10));
        } else if (std::strcmp(arg, "--low") == 0 && i + 1 < argc) {
            low = std::strtod(argv[++i], nullptr);
        } else if (arg[0] == '-' || input) {
            std::fprintf(stderr, "%s\n", kUsage);
            return 2;
        } else {
            input = arg;
        }
    }
    if (!input || repeat == 0 || !(low > 0.0 && low < 1.0)) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    const Clock::time_point begin = Clock::now();
    WString path;
    if (!widePath(input, path)) {
        std::fprintf(stderr, "decimora-lod-jump: the input name is not valid UTF-8: %s\n", input);
        return 1;
    }
    Scene scene;
    MeshEngine* engine = createMeshEngine(1, 1, doublePrecision ? 1 : 0);
    if (!engine)
        return 1;
    ImportOutcome outcome;
    {
        MessageLog log;
        log.initForImport();
        SceneNode* root = nullptr;
        outcome = importModel(log, path.chars(), 1, doublePrecision ? 1 : 0, scene, *engine, &root);
    }
    if (outcome != ImportOutcome::Loaded || buildModelHierarchy(*engine, nullptr) != BuildOutcome::Built) {
        std::fprintf(stderr, "decimora-lod-jump: '%s' could not be loaded and built\n", input);
        engine->removeAllMeshes();
        delete engine;
        return 1;
    }
    SimplificationHierarchy& h = engine->simplificationHierarchy();
    const std::uint32_t full = h.fullFaces();
    const std::uint32_t goal = std::uint32_t(std::llround(low * full));

    auto timed = [&](std::uint32_t faces) {
        const Clock::time_point t = Clock::now();
        h.goToFaceCount(faces);
        return millisecondsSince(t);
    };
    // The state after the first jump down and up and after each sweep: any
    // change to how a move runs must leave it as it was.
    bench_figures::Digest state;
    std::vector<double> down, up;
    for (unsigned r = 0; r < repeat; ++r) {
        down.push_back(timed(goal));
        if (r == 0)
            addMeshState(state, h);
        up.push_back(timed(full));
        if (r == 0)
            addMeshState(state, h);
    }
    const std::uint32_t reached = [&] {
        h.goToFaceCount(goal);
        const std::uint32_t f = h.currentFaceCount();
        h.goToFaceCount(full);
        return f;
    }();

    // Nudges of 1 % of the full face count, as the slider's arrow keys make them.
    std::vector<double> nudgeDown, nudgeUp;
    const unsigned nudges = unsigned(std::lround((1.0 - low) * 100.0));
    auto level = [&](unsigned k) { return std::uint32_t(std::llround(full * (1.0 - 0.01 * k))); };
    for (unsigned k = 1; k <= nudges; ++k)
        nudgeDown.push_back(timed(level(k)));
    addMeshState(state, h);
    for (unsigned k = nudges; k-- > 0;)
        nudgeUp.push_back(timed(level(k)));
    addMeshState(state, h);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "faces_in=%u faces_low=%u steps=%u jump_down_ms=%.1f jump_down_max_ms=%.1f jump_up_ms=%.1f "
        "jump_up_max_ms=%.1f jump_down_min_ms=%.1f jump_up_min_ms=%.1f first_down_ms=%.1f first_up_ms=%.1f "
        "nudge_down_ms=%.2f nudge_down_max_ms=%.2f "
        "nudge_up_ms=%.2f nudge_up_max_ms=%.2f "
        "total_ms=%.0f peak_mib=%.0f state=%016llx\n",
        full, reached, h.steps(), median(down), largest(down), median(up), largest(up), fastestLater(down),
        fastestLater(up), down.front(), up.front(), median(nudgeDown), largest(nudgeDown), median(nudgeUp),
        largest(nudgeUp), millisecondsSince(begin), double(usage.ru_maxrss) / 1024.0,
        (unsigned long long)state.h);
    engine->removeAllMeshes();
    delete engine;
    return 0;
}
