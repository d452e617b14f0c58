// decimora-sphere-obj: writes a UV sphere with a texture seam as an OBJ file,
// the input of the pipeline benchmarks (big inputs are made, never committed).
//
//   decimora-sphere-obj RINGS SEGMENTS OUTPUT     (2 x SEGMENTS x (RINGS - 1) faces)
#include <cstdio>
#include <cstdlib>

#include "support/sphere_obj.h"

int main(int argc, char** argv) {
    const long rings = argc == 4 ? std::strtol(argv[1], nullptr, 10) : 0;
    const long segments = argc == 4 ? std::strtol(argv[2], nullptr, 10) : 0;
    if (rings < 2 || segments < 3 || rings > 100000 || segments > 100000) {
        std::fprintf(stderr,
                     "usage: decimora-sphere-obj RINGS SEGMENTS OUTPUT (RINGS >= 2, SEGMENTS >= 3)\n");
        return 2;
    }
    std::FILE* out = std::fopen(argv[3], "wb");
    if (!out) {
        std::fprintf(stderr, "decimora-sphere-obj: cannot create %s\n", argv[3]);
        return 1;
    }
    const bool written = decimora_test::writeSphereObj(out, std::uint32_t(rings), std::uint32_t(segments));
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "decimora-sphere-obj: cannot write %s\n", argv[3]);
        return 1;
    }
    std::printf("%llu faces\n", (unsigned long long)decimora_test::sphereFaceCount(std::uint32_t(rings),
                                                                                   std::uint32_t(segments)));
    return 0;
}
