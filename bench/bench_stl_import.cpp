// Import of one UV sphere written as OBJ, binary STL and ASCII STL, each
// through the registry as the load job does it (parse, weld or index, build
// the mesh): MB/s, facets per second, milliseconds and the peak resident set
// of a process that does only that import. The STL files are written by the
// program's own STL writer from the OBJ model.
//
//   bench_stl_import [--single] [--rings R --segments S] [--keep DIR]
//   bench_stl_import [--single] --import FILE
//
// The second form imports one file (of those --keep leaves) and prints its
// figures, for timing whole processes side by side.
// The default sphere, 501 rings of 1000 segments, has 1,000,000 triangles.
// Each import runs in a child process forked before anything is loaded, so
// that its peak resident set is its own.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formats/format_registry.h"
#include "formats/message_log.h"
#include "formats/stl_exporter.h"
#include "model/mesh.h"
#include "model/scene_iterator.h"
#include "model/scene_node.h"
#include "support/sphere_obj.h"

namespace {

std::u32string wide(const std::string& s) {
    return std::u32string(s.begin(), s.end());
}

std::uint64_t fileSize(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? std::uint64_t(info.st_size) : 0;
}

std::uint32_t faceCount(SceneNode* root) {
    std::uint32_t faces = 0;
    SceneIterator walk(root);
    walk.reserveStack(64);
    for (SceneNode* n = walk.current; n; n = walk.next()) {
        if (n->tag == kTagMeshNode && n->meshRef() && n->meshRef()->mesh)
            faces += n->meshRef()->mesh->faceCount();
    }
    return faces;
}

// Writes the STL files from the OBJ model; false when a step fails.
bool writeInputs(const std::string& obj, const std::string& binary, const std::string& ascii,
                 std::uint8_t doubleFlag) {
    MessageLog log;
    log.initForImport();
    SceneNode* model = FormatRegistry::importFile(log, nullptr, wide(obj).c_str(), 1, doubleFlag);
    if (!model)
        return false;
    bool ok = true;
    StlExportOptions* options = StlExporter::options();
    for (int pass = 0; pass < 2 && ok; ++pass) {
        options->binary = pass == 0 ? 1 : 0;
        MessageLog out;
        out.initForExport();
        ok = FormatRegistry::exportFile(out, model, nullptr, wide(pass == 0 ? binary : ascii).c_str());
    }
    options->binary = 1;
    delete model;
    return ok;
}

struct Figures {
    double ms = 0;
    std::uint32_t faces = 0;
    std::uint32_t messages = 0;
};

// Runs one import in a child; its figures come back through a pipe and its
// peak resident set from wait4.
bool importInChild(const std::string& path, std::uint8_t doubleFlag, Figures& figures, double& peakMb) {
    int channel[2];
    if (pipe(channel) != 0)
        return false;
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        close(channel[0]);
        const auto start = std::chrono::steady_clock::now();
        MessageLog log;
        log.initForImport();
        SceneNode* model = FormatRegistry::importFile(log, nullptr, wide(path).c_str(), 1, doubleFlag);
        Figures f;
        f.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        f.faces = model ? faceCount(model) : 0;
        f.messages = log.count();
        const ssize_t written = write(channel[1], &f, sizeof f);
        _exit(written == ssize_t(sizeof f) && model ? 0 : 1);
    }
    close(channel[1]);
    const ssize_t got = read(channel[0], &figures, sizeof figures);
    close(channel[0]);
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child)
        return false;
    peakMb = double(usage.ru_maxrss) / 1024.0;
    return got == ssize_t(sizeof figures) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t rings = 501, segments = 1000;
    std::uint8_t doubleFlag = 1;
    std::string keep, only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--single") {
            doubleFlag = 0;
        } else if (arg == "--rings" && i + 1 < argc) {
            rings = std::uint32_t(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--segments" && i + 1 < argc) {
            segments = std::uint32_t(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--keep" && i + 1 < argc) {
            keep = argv[++i];
        } else if (arg == "--import" && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::fprintf(stderr, "usage: bench_stl_import [--single] [--rings R --segments S] [--keep DIR]\n"
                                 "       bench_stl_import [--single] --import FILE\n");
            return 2;
        }
    }
    if (!only.empty()) {
        Figures f;
        double peak = 0;
        if (!importInChild(only, doubleFlag, f, peak))
            return 1;
        std::printf("ms=%.1f facets=%u peak_mb=%.1f messages=%u\n", f.ms, f.faces, peak, f.messages);
        return 0;
    }
    if (rings < 2 || segments < 3) {
        std::fprintf(stderr, "bench_stl_import: at least 2 rings and 3 segments\n");
        return 2;
    }
    char dirTemplate[] = "/tmp/decimora-stl-bench-XXXXXX";
    const std::string dir = keep.empty() ? std::string(mkdtemp(dirTemplate) ? dirTemplate : "") : keep;
    if (dir.empty())
        return 1;
    const std::string obj = dir + "/sphere.obj", binary = dir + "/sphere.stl", ascii = dir + "/sphere-ascii.stl";
    std::FILE* out = std::fopen(obj.c_str(), "wb");
    const bool generated = out && decimora_test::writeSphereObj(out, rings, segments);
    if (out)
        std::fclose(out);
    // The STL files come from a child too, so that the parent stays small.
    int status = 1;
    const pid_t writer = generated ? fork() : -1;
    if (writer == 0)
        _exit(writeInputs(obj, binary, ascii, doubleFlag) ? 0 : 1);
    if (writer < 0 || waitpid(writer, &status, 0) != writer || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_stl_import: cannot write the inputs in %s\n", dir.c_str());
        return 1;
    }

    std::printf("sphere: %u rings x %u segments, %llu triangles, %s precision\n", rings, segments,
                static_cast<unsigned long long>(decimora_test::sphereFaceCount(rings, segments)),
                doubleFlag ? "double" : "single");
    std::printf("%-11s %9s %9s %9s %12s %9s %5s\n", "file", "MB", "ms", "MB/s", "facets/s", "peak_MB", "msgs");
    int failures = 0;
    const struct {
        const char* label;
        std::string path;
    } inputs[] = {{"obj", obj}, {"stl-binary", binary}, {"stl-ascii", ascii}};
    for (const auto& input : inputs) {
        Figures f;
        double peak = 0;
        if (!importInChild(input.path, doubleFlag, f, peak)) {
            std::printf("%-11s import failed\n", input.label);
            ++failures;
            continue;
        }
        const double mb = double(fileSize(input.path)) / 1e6;
        std::printf("%-11s %9.1f %9.1f %9.1f %12.0f %9.1f %5u\n", input.label, mb, f.ms, mb / (f.ms / 1000.0),
                    f.faces / (f.ms / 1000.0), peak, f.messages);
    }
    if (keep.empty()) {
        for (const auto& input : inputs)
            std::remove(input.path.c_str());
        rmdir(dir.c_str());
    }
    return failures == 0 ? 0 : 1;
}
