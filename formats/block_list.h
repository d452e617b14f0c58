// Append-only list of fixed-size blocks, used by the readers to collect what
// they read without ever moving it: appended at the newest block, read back
// and released from either end, so a consumer can free the blocks as it goes.
#pragma once

#include <cstdint>
#include <new>

#include "runtime/object_pool.h"

template <class T>
constexpr std::uint32_t defaultBlockEntries() {
    // About half a kilobyte per block: 41 triples of 12 bytes, 62 pairs of 8.
    return sizeof(T) >= 12 ? 41 : sizeof(T) >= 8 ? 62 : 123;
}

template <class T, std::uint32_t N = defaultBlockEntries<T>()>
class BlockList {
public:
    static constexpr std::uint32_t blockEntries = N;

    struct Block {
        DECIMORA_POOLED(Block)
        Block* older;
        Block* newer;
        T items[N];
    };

    BlockList() = default;
    ~BlockList() { clear(); }
    BlockList(const BlockList&) = delete;
    BlockList& operator=(const BlockList&) = delete;

    // Room for one more element at the end, or null when no block can be had.
    T* append() {
        if (fill_ == N) {
            Block* block = new Block;
            if (!block)
                return nullptr;
            block->older = newest_;
            block->newer = nullptr;
            if (newest_) {
                newest_->newer = block;
            } else {
                oldest_ = block;
            }
            newest_ = block;
            fill_ = 0;
        }
        ++count_;
        return &newest_->items[fill_++];
    }

    bool push(const T& value) {
        T* slot = append();
        if (!slot)
            return false;
        *slot = value;
        return true;
    }

    // Elements appended and not yet released.
    std::uint64_t count() const { return count_; }
    bool isEmpty() const { return count_ == 0; }

    // The oldest block's elements; null when the list is empty.
    const T* oldestItems(std::uint32_t* itemCount) const {
        if (!oldest_) {
            *itemCount = 0;
            return nullptr;
        }
        *itemCount = oldest_ == newest_ ? fill_ : N;
        return oldest_->items;
    }

    void releaseOldest() {
        if (!oldest_)
            return;
        Block* block = oldest_;
        count_ -= block == newest_ ? fill_ : N;
        oldest_ = block->newer;
        if (oldest_) {
            oldest_->older = nullptr;
        } else {
            newest_ = nullptr;
            fill_ = N;
        }
        delete block;
    }

    // The newest block's elements, for consumers that go back to front;
    // null when the list is empty.
    const T* newestItems(std::uint32_t* itemCount) const {
        if (!newest_) {
            *itemCount = 0;
            return nullptr;
        }
        *itemCount = fill_;
        return newest_->items;
    }

    void releaseNewest() {
        if (!newest_)
            return;
        Block* block = newest_;
        count_ -= fill_;
        newest_ = block->older;
        if (newest_) {
            newest_->newer = nullptr;
        } else {
            oldest_ = nullptr;
        }
        fill_ = N;  // an older block is full; the next append opens a new one
        delete block;
    }

    // Returns every block; the next append opens a new one.
    void clear() {
        while (oldest_)
            releaseOldest();
        count_ = 0;
        fill_ = N;
    }

    template <class F>
    void forEach(F&& visit) const {
        for (const Block* b = oldest_; b; b = b->newer) {
            std::uint32_t n = b == newest_ ? fill_ : N;
            for (std::uint32_t i = 0; i < n; ++i)
                visit(b->items[i]);
        }
    }

private:
    Block* oldest_ = nullptr;
    Block* newest_ = nullptr;
    std::uint32_t fill_ = N;  // elements in the newest block; N makes the next append open one
    std::uint64_t count_ = 0;
};

// The OBJ reader's name for the same lists.
template <class T>
using ChunkList = BlockList<T>;
