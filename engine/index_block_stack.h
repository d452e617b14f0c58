// A last-in first-out list of 32-bit indices in pooled blocks of 14 entries
// and a link. The octree leaves and the member, face and corner lists of the
// joins use it, so that building and emptying them never touches the general
// heap. Two pools serve the blocks; the second fills each new block with -1
// and serves the corner lists.
#pragma once

#include <cstdint>

#include "runtime/object_pool.h"

struct IndexBlock {
    static constexpr std::uint32_t kEntries = 14;

    std::uint32_t entries[kEntries];
    IndexBlock* next;
};

// The pool of the corner lists: a distinct type, so that it has its own pool.
struct FilledIndexBlock : IndexBlock {};

template <bool Filled>
class IndexBlockStackOf {
public:
    using Block = IndexBlock;

    IndexBlockStackOf() = default;
    IndexBlockStackOf(IndexBlock* head_, std::uint32_t headCount_) : head(head_), headCount(headCount_) {}
    ~IndexBlockStackOf() { release(); }
    IndexBlockStackOf(const IndexBlockStackOf&) = delete;
    IndexBlockStackOf& operator=(const IndexBlockStackOf&) = delete;

    bool isEmpty() const { return head == nullptr; }

    // False, with the stack unchanged, when no block can be had.
    bool push(std::uint32_t x) {
        if (headCount == IndexBlock::kEntries) {
            IndexBlock* block = takeBlock();
            if (!block)
                return false;
            block->next = head;
            head = block;
            headCount = 0;
        }
        head->entries[headCount++] = x;
        return true;
    }

    // The newest entry, removed; the stack must not be empty.
    std::uint32_t pop() {
        const std::uint32_t x = head->entries[--headCount];
        if (headCount == 0) {
            IndexBlock* older = head->next;
            giveBlock(head);
            head = older;
            headCount = IndexBlock::kEntries;
        }
        return x;
    }

    // Visits the entries newest first without removing them.
    template <class Visit>
    void forEach(Visit&& visit) const {
        std::uint32_t n = headCount;
        for (const IndexBlock* block = head; block; block = block->next, n = IndexBlock::kEntries) {
            for (std::uint32_t k = n; k-- > 0;)
                visit(block->entries[k]);
        }
    }

    void release() {
        while (head) {
            IndexBlock* older = head->next;
            giveBlock(head);
            head = older;
        }
        headCount = IndexBlock::kEntries;
    }

    // Gives up the blocks to a new owner; the stack is empty afterwards.
    void handOver(IndexBlock*& toHead, std::uint32_t& toCount) {
        toHead = head;
        toCount = headCount;
        head = nullptr;
        headCount = IndexBlock::kEntries;
    }

    static void releaseBlocks(IndexBlock* block) {
        while (block) {
            IndexBlock* older = block->next;
            giveBlock(block);
            block = older;
        }
    }

    IndexBlock* head = nullptr;
    std::uint32_t headCount = IndexBlock::kEntries;

private:
    static IndexBlock* takeBlock() {
        if constexpr (Filled) {
            auto* block = static_cast<IndexBlock*>(PoolOf<FilledIndexBlock>::pool.allocate());
            if (block)
                for (std::uint32_t& e : block->entries)
                    e = 0xFFFFFFFFu;
            return block;
        } else {
            return static_cast<IndexBlock*>(PoolOf<IndexBlock>::pool.allocate());
        }
    }
    static void giveBlock(IndexBlock* block) {
        if constexpr (Filled)
            PoolOf<FilledIndexBlock>::pool.free(block);
        else
            PoolOf<IndexBlock>::pool.free(block);
    }
};

using IndexBlockStack = IndexBlockStackOf<false>;
using CornerBlockStack = IndexBlockStackOf<true>;
