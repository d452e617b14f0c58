// Page map storage. Leaves are 32 KB mappings of their own, taken straight from
// the system and never returned: taking one must not re-enter the allocator
// tiers whose chunks it is about to register, and registration may run while
// those tiers hold their locks.
#include "runtime/space_map.h"

#include <sys/mman.h>

#include <cassert>

#include "runtime/alloc_lock.h"

constinit std::atomic<SpaceMap::Leaf*> SpaceMap::s_top[1u << SpaceMap::kTopBits] = {};

namespace {
constinit AllocLock s_leafLock;
}

bool SpaceMap::registerOwner(std::uintptr_t regionAddress, std::uintptr_t owner,
                             std::uintptr_t tag) noexcept {
    std::atomic<Leaf*>& slot = s_top[(regionAddress >> 32) & 0xFFFF];
    Leaf* leaf = slot.load(std::memory_order_acquire);
    if (!leaf) {
        AllocGuard guard(s_leafLock);
        leaf = slot.load(std::memory_order_acquire);
        if (!leaf) {
            void* mem =
                mmap(nullptr, sizeof(Leaf), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (mem == MAP_FAILED)
                return false;
            // Fresh anonymous memory reads as zero: every entry starts unregistered.
            leaf = static_cast<Leaf*>(mem);
            slot.store(leaf, std::memory_order_release);
        }
    }
    leaf->entries[(regionAddress >> 20) & 0xFFF].store(owner | tag, std::memory_order_release);
    return true;
}

void SpaceMap::clear(std::uintptr_t regionAddress) noexcept {
    Leaf* leaf = s_top[(regionAddress >> 32) & 0xFFFF].load(std::memory_order_acquire);
    assert(leaf && "clearing a region that was never registered");
    if (leaf)
        leaf->entries[(regionAddress >> 20) & 0xFFF].store(0, std::memory_order_release);
}
