// What the preparation's files share: the seam bits of '#B' and '#VFB', the
// exact comparisons of attribute values, the slit test, and the searches on
// the cores for the first vertex or corner that fails a light test.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "model/mesh_geometry.h"
#include "model/twin_candidate_index.h"
#include "runtime/parallel_work.h"

namespace preparation {

inline constexpr std::uint8_t kBorder = 0x01;
inline constexpr std::uint8_t kNormalSeam = 0x02;
inline constexpr std::uint8_t kUVSeam = 0x04;
inline constexpr std::uint8_t kFaceSetBorder = 0x08;
inline constexpr std::uint8_t kGroupsDiffer = 0x10;
inline constexpr std::uint8_t kHardGroups = 0x20;

inline bool sameVec(const Vec3f& a, const Vec3f& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}
inline bool sameVec(const Vec2f& a, const Vec2f& b) {
    return a.x == b.x && a.y == b.y;
}

// slitArriving for v's listed corner `first`, open.
inline std::uint32_t slitArrivingAt(const MeshGeometryBase& g, std::uint32_t first) {
    // The last corner of the open fan: its arriving edge is the other border.
    std::uint32_t last = first;
    for (std::uint32_t steps = 0;; ++steps) {
        const std::uint32_t next = g.twinOf(prevCorner(last));
        if (next == kNoIndex)
            break;
        if (next == first || steps > g.faceSlotCount)
            return kNoIndex;
        last = next;
    }
    const std::uint32_t arriving = prevCorner(last);
    return g.vertexOf(nextCorner(first)) == g.vertexOf(arriving) &&
                   faceOfCorner(first) != faceOfCorner(arriving)
               ? arriving
               : kNoIndex;
}

// The threads of a search through light tests (a pole's lone corners, a run
// of visits tried at once): of seven helpers woken, the last ones came after
// its pieces were gone, and each wake-up (about 15 us here) came before the
// caller's own first piece.
// The calling thread's own share, where smaller, stays.
inline std::uint32_t lightTestThreads() {
    constexpr std::uint32_t kLightTestThreads = 4;
    return std::min(kLightTestThreads, parallelWorkers(kNoIndex, 1));
}

// One piece of a search on the cores: lowers first to the piece's first k
// that fails passes(k), stopping there or once past a failure found already.
template <class Passes>
void lowerToFirstFailure(std::uint32_t begin, std::uint32_t end, std::atomic<std::uint32_t>& first,
                         Passes& passes) {
    for (std::uint32_t k = begin; k < end && k < first.load(std::memory_order_relaxed); ++k) {
        if (passes(k))
            continue;
        std::uint32_t seen = first.load(std::memory_order_relaxed);
        while (k < seen && !first.compare_exchange_weak(seen, k, std::memory_order_relaxed)) {
        }
        return;
    }
}

// The least k < n that fails passes(k), n when none does, searched on the
// cores: each piece stops at its first failure, or early once past a
// failure found already, so the least one is always seen and the answer is
// the one-by-one search's. each(begin, end) runs on every piece's range
// before its search.
template <class Passes, class Each>
std::uint32_t firstFailingAfter(std::uint32_t n, std::uint32_t grain, Passes passes, Each each) {
    std::atomic<std::uint32_t> first{n};
    parallelFor(n, grain, [&](std::uint32_t begin, std::uint32_t end, std::uint32_t) {
        each(begin, end);
        lowerToFirstFailure(begin, end, first, passes);
    });
    return first.load(std::memory_order_relaxed);
}

template <class Passes>
std::uint32_t firstFailing(std::uint32_t n, std::uint32_t grain, Passes passes) {
    return firstFailingAfter(n, grain, passes, [](std::uint32_t, std::uint32_t) {});
}

// The same search with the seam index built beside it: the caller numbers
// the rings, a first piece of its own, while the helpers search, each search
// piece writing the members of its vertices in no ring first. Then the
// rings' entries, task by task, go to the caller and to every helper that
// ends a search piece after the numbering; the caller takes whatever tasks
// are left, and nobody waits. The index reads what passes and each read, and
// nothing that each writes. built: whether the index came out whole; it is
// released otherwise.
template <class Passes, class Each>
std::uint32_t firstFailingBuildingIndex(const MeshGeometryBase& g, TwinCandidateIndex& index, bool& built,
                                        std::uint32_t n, std::uint32_t grain, Passes passes, Each each) {
    built = index.begin(g);
    if (!built)
        return firstFailingAfter(n, grain, passes, each);
    constexpr std::uint32_t kTasks = TwinCandidateIndex::kEntryTasks;
    const std::uint32_t searches = (n + grain - 1) / grain;
    std::atomic<std::uint32_t> first{n};
    std::atomic<bool> numbered{false}, failed{false};
    std::atomic<std::uint32_t> nextTask{0};
    auto takeTasks = [&] {
        for (std::uint32_t task = nextTask.fetch_add(1, std::memory_order_relaxed); task < kTasks;
             task = nextTask.fetch_add(1, std::memory_order_relaxed)) {
            if (!index.ringEntries(g, task))
                failed.store(true, std::memory_order_relaxed);
        }
    };
    parallelFor(1 + searches, 1, [&](std::uint32_t piece, std::uint32_t, std::uint32_t) {
        if (piece == 0) {
            if (!index.numberRings(g)) {
                failed.store(true, std::memory_order_relaxed);
                return;
            }
            numbered.store(true, std::memory_order_release);
            takeTasks();
            return;
        }
        const std::uint32_t begin = (piece - 1) * grain, end = std::min(n, begin + grain);
        index.loneMembers(g, begin, end);
        each(begin, end);
        lowerToFirstFailure(begin, end, first, passes);
        if (numbered.load(std::memory_order_acquire))
            takeTasks();
    });
    if (failed.load(std::memory_order_relaxed)) {
        index.release();
        built = false;
    }
    return first.load(std::memory_order_relaxed);
}

}  // namespace preparation
