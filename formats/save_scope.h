// Which nodes the model writers save: set by the save dialog, read by every
// writer at the start of an export.
#pragma once

#include <cstdint>

struct SaveScope {
    std::uint8_t visibleOnly;   // skip hidden nodes with their subtrees
    std::uint8_t selectedOnly;  // write only nodes in the selection

    static SaveScope current;
};
