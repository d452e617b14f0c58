// One model file read through the registry in both precisions, as the
// window's load does, with its messages formatted.
#pragma once

#include <cstdint>
#include <string_view>

#include "formats/format_registry.h"
#include "formats/message_log.h"
#include "fuzz/fuzz_input.h"
#include "model/scene_node.h"

namespace fuzz {

inline void importInBothPrecisions(const char* name, std::string_view bytes) {
    const std::u32string path = inputFolder().write(name, bytes);
    if (path.empty())
        return;
    for (std::uint8_t doubleFlag : {0, 1}) {
        MessageLog log;
        log.initForImport();
        SceneNode* root = FormatRegistry::importFile(log, nullptr, path.c_str(), 1, doubleFlag);
        formatMessages(log);
        delete root;
    }
}

}  // namespace fuzz
