// Hash index over named items: see name_index.h.
#include "formats/name_index.h"

#include <cstring>

// The length test comes first, so memcmp reads keyLength bytes only from a name that has exactly
// that many.
bool NameIndex::equals(const String& name, const char* key, std::uint32_t keyLength) {
    return std::uint32_t(name.length()) == keyLength && std::memcmp(name.chars(), key, keyLength) == 0;
}

// Keeps at least half the slots free, so each probe reaches a 0 slot and ends: with 32 slots the
// 16th entry still fits, the 17th grows the table to 64. On false the callers set broken_ and find
// scans instead.
bool NameIndex::insert(std::uint32_t h, std::uint32_t index) {
    std::uint32_t capacity = slots_.count();
    if ((used_ + 1) * 2 > capacity) {
        std::uint32_t grown = capacity ? capacity * 2 : 32;
        if (grown <= capacity)
            return false;
        Array<std::uint64_t> old;
        // Move the old slots aside, then rehash them by their stored hashes.
        if (!old.reserve(capacity, 0))
            return false;
        for (std::uint32_t i = 0; i < capacity; ++i)
            old.append(slots_[i]);
        slots_.clear();
        if (!slots_.reserve(grown, 0))
            return false;
        for (std::uint32_t i = 0; i < grown; ++i)
            slots_.append(0);
        // The capacity starts at 32 and doubles, so it is a power of two and the mask replaces a
        // modulo.
        std::uint32_t mask = grown - 1;
        for (std::uint32_t i = 0; i < capacity; ++i) {
            std::uint64_t slot = old[i];
            if (slot == 0)
                continue;
            std::uint32_t pos = std::uint32_t(slot >> 32) & mask;
            while (slots_[pos] != 0)
                pos = (pos + 1) & mask;
            slots_[pos] = slot;
        }
    }
    std::uint32_t mask = slots_.count() - 1;
    std::uint32_t pos = h & mask;
    while (slots_[pos] != 0)
        pos = (pos + 1) & mask;
    // Storing index + 1 keeps item 0 with hash 0 distinct from a free slot.
    slots_[pos] = (std::uint64_t(h) << 32) | (std::uint64_t(index) + 1);
    ++used_;
    return true;
}
