// One bit per item (vertex, face or raw value) for the writers' marks of what
// a save uses.
#pragma once

#include <cstdint>

#include "runtime/array.h"

class BitSet {
public:
    // n clear bits; false when they could not be had.
    bool init(std::uint32_t n) {
        sized_ = true;
        words_.clear();
        size_ = words_.resize((n + 63) / 64, 0) ? n : 0;
        return size_ == n;
    }
    // Out of range reads as clear and is not written.
    bool test(std::uint32_t i) const { return i < size_ && ((words_[i >> 6] >> (i & 63)) & 1); }
    void set(std::uint32_t i) {
        if (i < size_)
            words_[i >> 6] |= std::uint64_t(1) << (i & 63);
    }
    std::uint32_t size() const { return size_; }
    // Whether init was called at all.
    bool sized() const { return sized_; }

private:
    Array<std::uint64_t> words_;
    std::uint32_t size_ = 0;
    bool sized_ = false;
};
