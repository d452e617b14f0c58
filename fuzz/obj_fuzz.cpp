// libFuzzer target: an OBJ file with its material library. The input is the
// OBJ text, optionally followed by the marker line "#%mtl" and the text of
// the library that the OBJ names as "m.mtl" (scripts/fuzz writes the seeds
// that way from the tests' files).
#include <cstdint>
#include <string_view>

#include "fuzz/model_file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::string_view marker = "\n#%mtl\n";
    std::string_view obj = fuzz::bytesOf(data, size);
    const std::size_t split = obj.find(marker);
    if (split == std::string_view::npos) {
        fuzz::inputFolder().remove("m.mtl");
    } else {
        fuzz::inputFolder().write("m.mtl", obj.substr(split + marker.size()));
        obj = obj.substr(0, split + 1);
    }
    fuzz::importInBothPrecisions("model.obj", obj);
    return 0;
}
