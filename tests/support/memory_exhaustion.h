// Running a step with the program's allocator out of memory: a child process
// caps its address space a little above what it maps now and then takes
// large blocks until none is left, so that the step under test meets a
// failed allocation where it would meet one on a full machine.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "runtime/array.h"

namespace decimora_test {

// Bytes of address space the process maps now.
inline std::size_t addressSpaceBytes() {
    unsigned long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lu", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Caps the address space at what is mapped now plus headroom bytes; false
// when the limit cannot be read or set.
inline bool limitAddressSpace(std::size_t headroom) {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0)
        return false;
    limit.rlim_cur = addressSpaceBytes() + headroom;
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

// Takes blocks of each size in turn, largest first, into held until one
// cannot be had or held is full (its capacity is reserved by the caller
// before the limit, so that holding costs nothing). True when a block could
// not be had, that is when the sizes ran out of memory.
inline bool takeBlocks(std::vector<Array<std::uint8_t>>& held, std::initializer_list<std::uint32_t> sizes) {
    bool exhausted = false;
    for (std::uint32_t bytes : sizes) {
        while (held.size() < held.capacity()) {
            Array<std::uint8_t> block;
            if (!block.reserve(bytes)) {
                exhausted = true;
                break;
            }
            held.push_back(std::move(block));
        }
    }
    return exhausted;
}

}  // namespace decimora_test
