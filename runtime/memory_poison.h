// Marks free allocator memory as unaddressable in AddressSanitizer builds, so
// that a use after free, or a write past an array's capacity into the
// uncommitted rest of its block, is reported although the pages stay mapped.
// Memory is always made addressable again before it is unmapped, since the
// system may hand the same addresses to someone else.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
inline void poisonMemory(const void* address, std::size_t bytes) {
    if (bytes)
        __asan_poison_memory_region(address, bytes);
}
inline void unpoisonMemory(const void* address, std::size_t bytes) {
    if (bytes)
        __asan_unpoison_memory_region(address, bytes);
}
#else
inline void poisonMemory(const void*, std::size_t) {}
inline void unpoisonMemory(const void*, std::size_t) {}
#endif
