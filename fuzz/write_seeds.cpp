// Writes the fuzz targets' seed corpora: decimora-fuzz-seeds FILES OUT.
// FILES holds the files the format tests wrote (scripts/fuzz runs them with
// DECIMORA_KEEP_TEST_FILES=FILES); they are sorted by extension into
// OUT/obj, OUT/ply, OUT/stl and OUT/image. An OBJ file that names a material
// library found beside it gets the library appended after the marker line
// that the OBJ target splits at, and a library alone becomes an OBJ that
// names it. OUT/version gets the version files of the update check's tests.
// Files are named by a hash of their bytes, so a repeated fixture is kept once.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/version_file_samples.h"

namespace fs = std::filesystem;

namespace {

// A larger fixture only slows every mutation down.
constexpr std::uintmax_t kMaxSeedBytes = 256 * 1024;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool writeSeed(const fs::path& folder, const std::string& bytes) {
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : bytes)
        hash = (hash ^ c) * 1099511628211ull;
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
    std::ofstream out(folder / name, std::ios::binary);
    out << bytes;
    return bool(out.flush());
}

std::string lowerExtension(const fs::path& path) {
    std::string ext = path.extension().string();
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext.empty() ? ext : ext.substr(1);
}

// The OBJ with its first "mtllib" renamed to the target's "m.mtl" and that
// library appended, when it is found beside the file.
std::string withLibrary(const fs::path& path, const std::string& text) {
    std::istringstream lines(text);
    std::string line, out, library;
    bool renamed = false;
    while (std::getline(lines, line)) {
        if (!renamed && line.rfind("mtllib ", 0) == 0) {
            std::string name = line.substr(7);
            while (!name.empty() && (name.back() == '\r' || name.back() == ' '))
                name.pop_back();
            const fs::path beside = path.parent_path() / name;
            std::error_code error;
            if (fs::is_regular_file(beside, error) && fs::file_size(beside, error) <= kMaxSeedBytes) {
                library = slurp(beside);
                line = "mtllib m.mtl";
                renamed = true;
            }
        }
        out += line + "\n";
    }
    return renamed ? out + "#%mtl\n" + library : text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILES OUT\n", argv[0]);
        return 2;
    }
    const fs::path files = argv[1], out = argv[2];
    std::error_code error;
    for (const char* target : {"obj", "ply", "stl", "image", "version"})
        fs::create_directories(out / target, error);
    unsigned written = 0;
    bool ok = true;
    auto seed = [&](const char* target, const std::string& bytes) {
        ok &= writeSeed(out / target, bytes);
        ++written;
    };
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(files, error)) {
        if (!entry.is_regular_file(error) || entry.file_size(error) > kMaxSeedBytes)
            continue;
        const std::string ext = lowerExtension(entry.path());
        if (ext == "obj")
            seed("obj", withLibrary(entry.path(), slurp(entry.path())));
        else if (ext == "mtl")
            seed("obj", "mtllib m.mtl\nf 1 2 3\n#%mtl\n" + slurp(entry.path()));
        else if (ext == "ply" || ext == "stl")
            seed(ext.c_str(), slurp(entry.path()));
        else if (ext == "jpg" || ext == "jpeg" || ext == "bmp" || ext == "png" || ext == "pbm" ||
                 ext == "ppm" || ext == "tif" || ext == "tiff" || ext == "tga")
            seed("image", slurp(entry.path()));
    }
    for (const decimora_test::VersionFileSample& sample : decimora_test::firstLineSamples())
        seed("version", sample.body);
    seed("version", decimora_test::kAnnouncementsFile);
    std::printf("%u seeds written to %s\n", written, out.c_str());
    return ok ? 0 : 1;
}
