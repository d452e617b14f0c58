// The page map: for any address, the owner of its 1 MB region. Lets a block be
// freed or sized by its address alone, without a header or a size argument.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class SpaceMap {
public:
    // Low two bits of an entry: what kind of owner the rest of the entry points at.
    enum : std::uintptr_t {
        TagPageChunk = 0,  // the entry is the chunk's own address
        TagMedExpChunk = 1,
        TagLargeBlock = 2,
        TagMask = 3,
    };

    static constexpr unsigned kTopBits = 16;
    static constexpr unsigned kLeafBits = 12;
    static constexpr std::size_t kRegionBytes = std::size_t(1) << 20;

    // The entry of the region holding address; 0 when nobody registered it.
    static std::uintptr_t lookup(const void* address) noexcept {
        const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(address);
        const Leaf* leaf = s_top[(a >> 32) & 0xFFFF].load(std::memory_order_acquire);
        if (!leaf)
            return 0;
        return leaf->entries[(a >> 20) & 0xFFF].load(std::memory_order_acquire);
    }

    // Stores owner | tag for the region of regionAddress. False only when no
    // leaf could be mapped; the caller then undoes the allocation it was making.
    static bool registerOwner(std::uintptr_t regionAddress, std::uintptr_t owner,
                              std::uintptr_t tag) noexcept;
    static void clear(std::uintptr_t regionAddress) noexcept;

private:
    struct Leaf {
        std::atomic<std::uintptr_t> entries[1u << kLeafBits];
    };
    static constinit std::atomic<Leaf*> s_top[1u << kTopBits];
};
