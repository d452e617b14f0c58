// The 1 MB blocks that the file streams hand between the caller and their
// thread. A buffer belongs to exactly one side at a time; its length and
// sequence number change only under the stream's mutex.
#pragma once

#include <cstdint>

struct FileBuffer {
    static constexpr uint32_t Size = 0x100000;

    char* data = nullptr;
    uint32_t length = 0;    // bytes held; 0 means the buffer is free
    uint32_t sequence = 0;  // order of filling, which keeps the bytes in file order

    // Gives the buffer its block when it has none yet; false when memory is out.
    bool allocate();
    void release();
};
