// libFuzzer target: a texture image read by the image readers through the
// registry, as a material's map is. The file gets the extension that its
// first bytes suggest (TGA, which has no signature, for the rest), so that
// each seed reaches the reader of its own kind and mutations reach the
// second, by-content try of a picture that does not match its extension.
#include <QCoreApplication>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "formats/format_registry.h"
#include "formats/images/image_importer.h"
#include "formats/message_log.h"
#include "fuzz/fuzz_input.h"
#include "model/scene_node.h"

namespace {

const char* nameFor(std::string_view bytes) {
    auto startsWith = [&](std::string_view magic) { return bytes.substr(0, magic.size()) == magic; };
    if (startsWith("\x89PNG"))
        return "texture.png";
    if (startsWith("\xff\xd8"))
        return bytes.size() % 2 ? "texture.jpeg" : "texture.jpg";
    if (startsWith("BM"))
        return "texture.bmp";
    if (startsWith("II*") || startsWith("MM\0*"))
        return bytes.size() % 2 ? "texture.tiff" : "texture.tif";
    if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6')
        return bytes[1] == '1' || bytes[1] == '4' ? "texture.pbm" : "texture.ppm";
    return "texture.tga";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The decoders of JPEG, TIFF and TGA are plugins, which need the
    // application object; no display is used.
    static QCoreApplication app(*argc, *argv);
    registerImageImporters();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::bytesOf(data, size);
    const std::u32string path = fuzz::inputFolder().write(nameFor(bytes), bytes);
    if (path.empty())
        return 0;
    MessageLog log;
    log.initForImport();
    SceneNode* root = FormatRegistry::importFile(log, nullptr, path.c_str(), 1, 0);
    fuzz::formatMessages(log);
    delete root;
    return 0;
}
