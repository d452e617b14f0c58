// What the OBJ reader takes from its format handler: the option record, and
// how many message numbers there are (the texts are the handler's table).
#pragma once

#include <cstdint>

struct ObjImportOptions {
    // "g" and "o" statements make independent meshes instead of face sets.
    std::uint8_t split;
    // In split mode, names of several words become nested group nodes.
    std::uint8_t buildHierarchy;

    static void setDefaults(ObjImportOptions& options);
};

constexpr std::uint16_t objMessageCount = 21;
