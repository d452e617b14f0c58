// decimora-hostile-sweep: runs a model file through every stage a user can
// reach without a window, in the order the window offers them: load, the
// repairs (vertex, normal and texture-coordinate joins, T-junctions, the
// boundary and watertightness counts, the weld into rings), preparation,
// the build, level-of-detail moves and saving as OBJ, PLY and STL. Each
// stage prints one line with its time, the process's processor time and its
// counts, so that a file that makes a stage slow, or a stage that never ends,
// shows where; on a loaded machine the processor time is the steadier one.
//
//   decimora-hostile-sweep [--single|--double] INPUT OUTPUT_PREFIX
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_figures.h"
#include "engine/mesh_engine.h"
#include "engine/simplification_hierarchy.h"
#include "formats/message_log.h"
#include "formats/model_pipeline.h"
#include "model/scene.h"
#include "runtime/string.h"

namespace {

using Clock = std::chrono::steady_clock;

// Start readings of the stage being timed. There is one pair for the whole run, so stages cannot
// nest: each begin() overwrites the readings of the one before.
Clock::time_point stageStart;
double stageCpuStart = 0;

void begin() {
    stageStart = Clock::now();
    stageCpuStart = bench_figures::processCpuMs();
}

// The wall time is read first, so formatting and printing stay out of it. The counts text is an
// argument and is built before the call, so the queries in it still fall within the stage's time.
// The flush puts the line out even into a pipe or file, so if the next stage never ends, the last
// line printed names the stage before it.
void end(const char* stage, const std::string& counts) {
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - stageStart).count();
    std::printf("%-12s %9.1f ms  cpu %9.1f ms  %s\n", stage, ms, bench_figures::processCpuMs() - stageCpuStart, counts.c_str());
    std::fflush(stdout);
}

// A count as text, with a dash for the engine's kNotDone value, so that an operation that was not
// done does not read as a huge number.
std::string u(std::uint32_t value) { return value == MeshEngine::kNotDone ? "-" : std::to_string(value); }

bool wide(const std::string& path, WString& out) {
    return WString::fromUtf8(path.c_str(), std::int32_t(path.size()), out);
}

// Prints the log indented under its stage's line. Callers run it after end(), so the printing is
// not timed.
void report(const MessageLog& log, bool exporting) {
    for (const MessageRecord* r = log.first(); r; r = log.next(r))
        std::printf("    %s\n", messageLine(*r, exporting).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    bool doublePrecision = true;
    int i = 1;
    // Stops at the first argument that is not one of the two options, and that argument then
    // counts as a file name. If both options are given, the last one wins.
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (std::strcmp(argv[i], "--single") == 0)
            doublePrecision = false;
        else if (std::strcmp(argv[i], "--double") == 0)
            doublePrecision = true;
        else
            break;
    }
    if (argc - i != 2) {
        std::fprintf(stderr, "usage: decimora-hostile-sweep [--single|--double] INPUT OUTPUT_PREFIX\n");
        return 2;
    }
    const std::string input = argv[i], prefix = argv[i + 1];
    WString path;
    if (!wide(input, path)) {
        std::fprintf(stderr, "decimora-hostile-sweep: the input name is not valid UTF-8\n");
        return 2;
    }
    Scene scene;
    MeshEngine* engine = createMeshEngine(1, 1, doublePrecision ? 1 : 0);
    if (!engine)
        return 1;

    begin();
    ImportOutcome outcome;
    {
        MessageLog log;
        log.initForImport();
        SceneNode* root = nullptr;
        outcome = importModel(log, path.chars(), 1, doublePrecision ? 1 : 0, scene, *engine, &root);
        // Printed before the outcome is tested, so a failed import still shows its time and
        // messages.
        end("import", "outcome " + std::to_string(int(outcome)) + " vertices " + u(engine->vertexCount()) +
                          " faces " + u(engine->faceCount()));
        report(log, false);
    }
    if (outcome != ImportOutcome::Loaded) {
        delete engine;
        return 1;
    }
    // Falls between two stages, so its time appears on no line.
    engine->computeModelSize();

    begin();
    const std::uint32_t joined = engine->joinVertices(true, 1e-4f, 30.0f);
    end("join", "clusters " + u(joined) + " faces " + u(engine->faceCount()));
    begin();
    const std::uint32_t normals = engine->joinNormals(30.0f);
    end("normals", "vertices " + u(normals));
    begin();
    const std::uint32_t uvs = engine->joinUVs(1e-4f);
    end("uvs", "vertices " + u(uvs));
    begin();
    const std::uint32_t added = engine->eliminateTJunctions(0.1f);
    end("tjunctions", "added " + u(added) + " faces " + u(engine->faceCount()));
    begin();
    std::uint32_t edges, normalEdges, uvEdges, groupEdges;
    engine->analyzeBoundaries(&edges, &normalEdges, &uvEdges, &groupEdges);
    end("boundaries", "edges " + u(edges) + " " + u(normalEdges) + " " + u(uvEdges) + " " + u(groupEdges));
    begin();
    std::uint32_t open, touching;
    const bool seen = engine->testWatertightness(&open, &touching);
    end("watertight", "open " + u(open) + " touching " + u(touching) + (seen ? "" : " (prepared skipped)"));
    begin();
    // Timed together with the weld: the line's figures cover both calls.
    engine->convertToRawAtVertexAttributes(0);
    const std::uint32_t linked = engine->weldAtVertexAttribsToVDups(true, 1e-4f, 30.0f);
    end("weld", "linked " + u(linked) + " vertices " + u(engine->vertexCount()));

    begin();
    prepareModelForBuild(*engine);
    end("prepare", "vertices " + u(engine->vertexCount()) + " faces " + u(engine->faceCount()));
    begin();
    // The outcome is only printed; the moves and the saves follow whatever it is.
    const BuildOutcome built = buildPreparedModel(*engine, nullptr);
    SimplificationHierarchy& h = engine->simplificationHierarchy();
    end("build", "outcome " + std::to_string(int(built)) + " steps " + u(h.steps()));

    begin();
    const std::uint32_t full = h.fullFaces();
    h.goToStep(h.steps());
    // Must be read while the hierarchy stands at its last step, since it is the target of a later
    // move. With 1001 full faces and 900 steps, the moves go to step 900, 500 faces, step 300, the
    // coarsest count and step 0.
    const std::uint32_t coarsest = h.currentFaceCount();
    h.goToFaceCount(full / 2);
    h.goToStep(h.steps() / 3);
    h.goToFaceCount(coarsest);
    h.goToStep(0);
    end("jumps", "full " + u(full) + " coarsest " + u(coarsest) + " back " + u(h.currentFaceCount()));
    // Sets the level that all three files are saved at, outside the timed moves.
    h.goToFaceCount(full / 2);

    int status = 0;
    for (const char* ext : {".obj", ".ply", ".stl"}) {
        WString out;
        if (!wide(prefix + ext, out))
            return 2;
        begin();
        MessageLog log;
        log.initForExport();
        const bool saved = exportModel(log, scene, out.chars());
        end(ext, saved ? "saved" : "failed");
        report(log, true);
        // One failed save makes the exit code 1, but the remaining formats are still tried.
        status |= saved ? 0 : 1;
    }
    engine->removeAllMeshes();
    // h refers to the engine's own hierarchy, so it is cleared before the engine is deleted.
    h.clear();
    scene.clear();
    delete engine;
    return status;
}
