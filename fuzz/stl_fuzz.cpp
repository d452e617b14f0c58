// libFuzzer target: an STL file (ASCII or binary).
#include <cstdint>

#include "fuzz/model_file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::importInBothPrecisions("model.stl", fuzz::bytesOf(data, size));
    return 0;
}
