// libFuzzer target: a PLY file (ASCII, binary little- or big-endian).
#include <cstdint>

#include "fuzz/model_file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::importInBothPrecisions("model.ply", fuzz::bytesOf(data, size));
    return 0;
}
