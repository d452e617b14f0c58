// Hash index over a list of named items (groups, objects, face sets by
// material), so that finding the first item with a name does not scan the
// whole list: files with 10^5 groups must not cost 10^10 comparisons.
// Items are only appended or renamed while the index is in use; an entry left
// behind by a rename is harmless, since a hit is always checked against the
// item's current name.
#pragma once

#include <cstdint>

#include "runtime/array.h"
#include "runtime/string.h"

class NameIndex {
public:
    NameIndex() = default;
    NameIndex(const NameIndex&) = delete;
    NameIndex& operator=(const NameIndex&) = delete;

    // Index of the first of the count items whose name (nameOf(i), a String)
    // equals the key byte for byte, or -1.
    template <class NameOf>
    std::int32_t find(std::uint32_t count, const char* key, std::uint32_t keyLength, NameOf&& nameOf) {
        if (count <= scanLimit || !catchUp(count, nameOf)) {
            for (std::uint32_t i = 0; i < count; ++i) {
                if (equals(nameOf(i), key, keyLength))
                    return std::int32_t(i);
            }
            return -1;
        }
        std::uint32_t h = hash(key, keyLength);
        std::uint32_t mask = slots_.count() - 1;
        std::int32_t best = -1;
        for (std::uint32_t pos = h & mask; slots_[pos] != 0; pos = (pos + 1) & mask) {
            std::uint64_t slot = slots_[pos];
            if (std::uint32_t(slot >> 32) != h)
                continue;
            std::uint32_t index = std::uint32_t(slot) - 1;
            if (index < count && (best < 0 || index < std::uint32_t(best)) &&
                equals(nameOf(index), key, keyLength))
                best = std::int32_t(index);
        }
        return best;
    }

    // Item index was given a new name; call after the rename.
    void renamed(std::uint32_t index, const String& name) {
        if (index < indexed_ && !broken_)
            broken_ = !insert(hash(name.chars(), name.length()), index);
    }

    void release() {
        slots_.release();
        indexed_ = used_ = 0;
        broken_ = false;
    }

    static std::uint32_t hash(const char* text, std::uint32_t length) {
        std::uint32_t h = 2166136261u;  // FNV-1a
        for (std::uint32_t i = 0; i < length; ++i)
            h = (h ^ std::uint8_t(text[i])) * 16777619u;
        return h;
    }

private:
    static constexpr std::uint32_t scanLimit = 8;

    static bool equals(const String& name, const char* key, std::uint32_t keyLength);

    template <class NameOf>
    bool catchUp(std::uint32_t count, NameOf& nameOf) {
        while (!broken_ && indexed_ < count) {
            const String& name = nameOf(indexed_);
            broken_ = !insert(hash(name.chars(), name.length()), indexed_);
            ++indexed_;
        }
        return !broken_;
    }

    bool insert(std::uint32_t h, std::uint32_t index);

    Array<std::uint64_t> slots_;  // hash << 32 | (index + 1); 0 is a free slot
    std::uint32_t indexed_ = 0;   // items [0, indexed_) are in the index
    std::uint32_t used_ = 0;
    bool broken_ = false;  // memory ran out: fall back to scanning
};
