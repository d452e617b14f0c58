// Append-only list of blocks, used by the readers to collect what
// they read without ever moving it: appended at the newest block, read back
// and released from either end, so a consumer can free the blocks as it goes.
#pragma once

#include <cstdint>
#include <new>

#include "runtime/array_allocator.h"

template <class T>
constexpr std::uint32_t defaultBlockEntries() {
    // About half a kilobyte per block: 41 triples of 12 bytes, 62 pairs of 8.
    return sizeof(T) >= 12 ? 41 : sizeof(T) >= 8 ? 62 : 123;
}

// The first block holds N elements; each further one twice as many as the
// one before, up to about four megabytes, so that a short list stays small
// and a long one costs few allocations (and its big blocks can be mapped
// with large pages).
template <class T, std::uint32_t N = defaultBlockEntries<T>()>
class BlockList {
public:
    static constexpr std::uint32_t blockEntries = N;

    struct Block {
        Block* older;
        Block* newer;
        std::uint32_t capacity;
        T* items() { return reinterpret_cast<T*>(reinterpret_cast<char*>(this) + kItemsOffset); }
    };
    static constexpr std::size_t kItemsOffset = (sizeof(Block) + alignof(T) - 1) / alignof(T) * alignof(T);
    static constexpr std::uint32_t kMaxEntries = (0x400000 - kItemsOffset) / sizeof(T) > N
                                                     ? std::uint32_t((0x400000 - kItemsOffset) / sizeof(T))
                                                     : N;

    BlockList() = default;
    ~BlockList() { clear(); }
    BlockList(const BlockList&) = delete;
    BlockList& operator=(const BlockList&) = delete;

    // Room for one more element at the end, or null when no block can be had.
    T* append() {
        if (fill_ == capacity_ && !openBlock())
            return nullptr;
        ++count_;
        return &newestItems_[fill_++];
    }

    // Room for up to wanted more elements at the end, side by side in the
    // newest block: *room receives how many (at least 1), which the caller
    // then fills. A new block holds at least as many as wanted, up to the
    // largest block. Null when no block can be had.
    T* appendRun(std::uint64_t wanted, std::uint32_t* room) {
        if (fill_ == capacity_) {
            if (wanted > nextEntries_)
                nextEntries_ = wanted < kMaxEntries ? std::uint32_t(wanted) : kMaxEntries;
            if (!openBlock())
                return nullptr;
        }
        const std::uint32_t free = capacity_ - fill_;
        const std::uint32_t n = wanted < free ? std::uint32_t(wanted) : free;
        T* run = newestItems_ + fill_;
        fill_ += n;
        count_ += n;
        *room = n;
        return run;
    }

    // A block of room for entries elements that a writer fills apart (on any
    // thread), then hands to a list with adoptBlock or gives back with
    // freeItems; from a quarter megabyte on it takes whole large pages.
    // Null when no memory can be had.
    static T* newBlockItems(std::uint32_t entries) {
        constexpr std::size_t kLargePage = std::size_t(2) << 20;
        std::size_t bytes = kItemsOffset + std::size_t(entries) * sizeof(T);
        if (bytes >= kLargePage / 8)
            bytes = (bytes + kLargePage - 1) / kLargePage * kLargePage;
        void* memory = allocator().allocate(bytes, bytes);
        if (!memory)
            return nullptr;
        return (new (memory) Block{nullptr, nullptr, entries})->items();
    }

    static void freeItems(T* items) {
        if (items)
            freeBlock(blockOf(items));
    }

    // Appends the first n elements of a block from newBlockItems, block and
    // all, without a copy; the list owns the block from then on. The newest
    // block, when not full, is closed at its fill, so the order stays that
    // of the appends.
    void adoptBlock(T* items, std::uint32_t n) {
        Block* block = blockOf(items);
        if (n == 0) {
            freeBlock(block);
            return;
        }
        block->capacity = n;
        block->older = newest_;
        block->newer = nullptr;
        if (newest_) {
            newest_->capacity = fill_;
            newest_->newer = block;
        } else {
            oldest_ = block;
        }
        setNewest(block);
        count_ += n;
    }

    // Appends items[0..n) or, with items null, n copies of value. False when memory runs out (a prefix may then be appended).
    bool appendItems(const T* items, std::uint64_t n, const T& value = T()) {
        while (n > 0) {
            std::uint32_t room = 0;
            T* run = appendRun(n, &room);
            if (!run)
                return false;
            for (std::uint32_t i = 0; i < room; ++i)
                run[i] = items ? items[i] : value;
            if (items)
                items += room;
            n -= room;
        }
        return true;
    }

    // Gives back the last n elements of the newest block, which a caller
    // took with appendRun and did not fill (n at most that run).
    void dropNewest(std::uint32_t n) {
        fill_ -= n;
        count_ -= n;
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
        *itemCount = oldest_ == newest_ ? fill_ : oldest_->capacity;
        return oldest_->items();
    }

    void releaseOldest() {
        if (!oldest_)
            return;
        Block* block = oldest_;
        count_ -= block == newest_ ? fill_ : block->capacity;
        oldest_ = block->newer;
        if (oldest_) {
            oldest_->older = nullptr;
        } else {
            setNewest(nullptr);
        }
        freeBlock(block);
    }

    // The newest block's elements, for consumers that go back to front;
    // null when the list is empty.
    const T* newestItems(std::uint32_t* itemCount) const {
        if (!newest_) {
            *itemCount = 0;
            return nullptr;
        }
        *itemCount = fill_;
        return newestItems_;
    }

    void releaseNewest() {
        if (!newest_)
            return;
        Block* block = newest_;
        count_ -= fill_;
        Block* older = block->older;
        if (older) {
            older->newer = nullptr;
        } else {
            oldest_ = nullptr;
        }
        setNewest(older);  // an older block is full
        freeBlock(block);
    }

    // Returns every block; the next append opens a new one.
    void clear() {
        while (oldest_)
            releaseOldest();
        count_ = 0;
        nextEntries_ = N;
    }

    // The size of the first block of an empty list, for a writer that knows
    // roughly how much comes.
    void expect(std::uint32_t entries) {
        if (!newest_ && entries > N)
            nextEntries_ = entries;
    }

    // Every element, in order, rewritten by change(T&).
    template <class F>
    void forEachMutable(F&& change) {
        for (Block* b = oldest_; b; b = b->newer) {
            const std::uint32_t n = b == newest_ ? fill_ : b->capacity;
            T* items = b->items();
            for (std::uint32_t i = 0; i < n; ++i)
                change(items[i]);
        }
    }

    // Moves every element of other to the end of this list, blocks and all:
    // nothing is copied, and other is left empty. The newest block, when not
    // full, is closed at its fill, so the order stays that of the appends.
    void splice(BlockList& other) {
        if (!other.oldest_)
            return;
        if (newest_) {
            newest_->capacity = fill_;
            newest_->newer = other.oldest_;
            other.oldest_->older = newest_;
        } else {
            oldest_ = other.oldest_;
        }
        newest_ = other.newest_;
        newestItems_ = other.newestItems_;
        fill_ = other.fill_;
        capacity_ = other.capacity_;
        count_ += other.count_;
        if (other.nextEntries_ > nextEntries_)
            nextEntries_ = other.nextEntries_;
        other.oldest_ = other.newest_ = nullptr;
        other.newestItems_ = nullptr;
        other.fill_ = other.capacity_ = 0;
        other.count_ = 0;
        other.nextEntries_ = N;
    }

    template <class F>
    void forEach(F&& visit) const {
        for (Block* b = oldest_; b; b = b->newer) {
            const std::uint32_t n = b == newest_ ? fill_ : b->capacity;
            const T* items = b->items();
            for (std::uint32_t i = 0; i < n; ++i)
                visit(items[i]);
        }
    }

private:
    bool openBlock() {
        const std::uint32_t entries = nextEntries_;
        void* memory = allocator().allocate(kItemsOffset + std::size_t(entries) * sizeof(T));
        if (!memory)
            return false;
        Block* block = new (memory) Block{newest_, nullptr, entries};
        if (newest_) {
            newest_->newer = block;
        } else {
            oldest_ = block;
        }
        setNewest(block);
        fill_ = 0;
        nextEntries_ = entries > kMaxEntries / 2 ? kMaxEntries : entries * 2;
        return true;
    }

    void setNewest(Block* block) {
        newest_ = block;
        newestItems_ = block ? block->items() : nullptr;
        capacity_ = block ? block->capacity : 0;
        fill_ = capacity_;
    }

    static void freeBlock(Block* block) { ArrayAllocator::free(block); }
    static Block* blockOf(T* items) { return reinterpret_cast<Block*>(reinterpret_cast<char*>(items) - kItemsOffset); }

    static ArrayAllocator& allocator() {
        static constinit ArrayAllocator blocks{alignof(T) > 16 ? alignof(T) : 16, "BlockList"};
        return blocks;
    }

    Block* oldest_ = nullptr;
    Block* newest_ = nullptr;
    T* newestItems_ = nullptr;
    std::uint32_t fill_ = 0;      // elements in the newest block; equal to capacity_ when it is full
    std::uint32_t capacity_ = 0;  // of the newest block; 0 while there is none
    std::uint32_t nextEntries_ = N;
    std::uint64_t count_ = 0;
};

// The OBJ reader's name for the same lists.
template <class T>
using ChunkList = BlockList<T>;
