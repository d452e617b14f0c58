// The first evaluation of every vertex of a mesh before its reduction. The
// evaluations are independent: each reads the mesh, the face valences and the
// marks, and writes only the collapse targets of its own vertex (or of its
// seam ring, evaluated under its smallest member). So pieces of vertices are
// evaluated on several threads, each with scratch of its own and its target
// writes held back in a log of the piece, and the pieces that are done are
// walked in vertex order on the calling thread while the others still run:
// progress, the abort request, the target writes and the heap pushes happen
// exactly as if one thread had evaluated vertex after vertex.
#include <atomic>
#include <memory>
#include <mutex>
#include <new>

#include "engine/build/builder_state.h"
#include "engine/hierarchy_record.h"
#include "runtime/parallel_work.h"
#include "runtime/progress_record.h"

namespace {

// Vertices per piece of work: a multiple of the progress stride.
constexpr std::uint32_t kPiece = 1u << 11;
// Vertices whose fans are walked side by side before their evaluations, so
// that the walks' cache misses overlap (on a shuffled mesh every face and
// neighbour is one).
constexpr std::uint32_t kWalkGroup = 8;

// Evaluates vertices one after the other, each group of consecutive ones
// with its fans walked first: the evaluations of the same vertices without
// the walks give the same results.
struct GroupedEvaluation {
    explicit GroupedEvaluation(RemovalPriority& p) : priority(p) {}

    RemovalPriority& priority;
    std::uint32_t group[kWalkGroup] = {};
    std::uint32_t next = 0, count = 0;
    bool walked = false;

    // Evaluates v; first is where the vertices evaluated in order began,
    // end where they end.
    bool evaluate(std::uint32_t v, std::uint32_t first, std::uint32_t end, double* result) {
        if ((v - first) % kWalkGroup == 0) {
            count = end - v < kWalkGroup ? end - v : kWalkGroup;
            for (std::uint32_t k = 0; k < count; ++k)
                group[k] = v + k;
            next = 0;
            walked = priority.walkFansAhead(group, count);
        }
        if (walked && next < count && group[next] == v)
            priority.useWalkedFan(group, next);
        ++next;
        const bool candidate =
            priority.mesh()->vertexCorner[v] != kNoIndex && priority.evaluateCandidate(v, result, nullptr);
        priority.forgetWalkedFan();
        return candidate;
    }
};

}  // namespace

void HierarchyBuilder::analyzeCandidates() {
    const MeshGeometryBase& g = *priority_.mesh();
    const std::uint32_t n = g.vertexCount;
    const std::uint32_t workers = parallelWorkers(n, kPiece);
    if (workers <= 1) {
        GroupedEvaluation evaluation{priority_};
        for (std::uint32_t v = 0; v < n; ++v) {
            if (progress_ && (v & ProgressRecord::FineStrideMask) == 0) {
                progress_->setDone(v);
                if (progress_->isAbortRequested()) {
                    progress_->markAborted();
                    return;
                }
            }
            double priority;
            if (evaluation.evaluate(v, 0, n, &priority))
                heapPush(v, priority);
            if (priority_.memoryShort())
                return;
        }
        return;
    }

    // Per vertex: its count of collapse-target writes, and kCandidate when it
    // is one; its priority waits in the heap's key array, where its push
    // puts it again. Per piece: its writes in order, and whether it is done.
    constexpr std::uint8_t kCandidate = 0x80;
    const std::uint32_t pieces = (n + kPiece - 1) / kPiece;
    std::unique_ptr<RemovalPriority[]> helpers(new (std::nothrow) RemovalPriority[workers - 1]);
    std::unique_ptr<Array<RemovalPriority::TargetWrite>[]> logs(
        new (std::nothrow) Array<RemovalPriority::TargetWrite>[pieces]);
    Array<std::uint8_t> outcome, done;
    // The pieces whose logs the calling thread has replayed: a piece about
    // to start takes over one of their buffers instead of a fresh one. A
    // buffer per piece, committed on a helper and given back on the calling
    // thread, cost the caller more in the frees than in the replay itself.
    Array<std::uint32_t> replayed;
    std::mutex replayedLock;
    if (!helpers || !logs || !outcome.resize(n) || !done.resize(pieces, 0) || !replayed.reserve(pieces)) {
        outOfMemory_ = true;
        return;
    }
    for (std::uint32_t w = 0; w + 1 < workers; ++w) {
        if (!priority_.shareEvaluation(helpers[w])) {
            outOfMemory_ = true;
            return;
        }
    }
    auto builderOf = [&](std::uint32_t w) -> RemovalPriority& { return w == 0 ? priority_ : helpers[w - 1]; };
    double* keys = hierarchyRecord_->removalError.data();

    // The calling thread takes the pieces that are done, in order, between
    // its own: it publishes progress, reads the abort request, replays the
    // target writes and pushes the candidates exactly as one thread going
    // vertex after vertex would, while the helpers evaluate further pieces.
    std::atomic<bool> stop{false};
    std::uint32_t taken = 0;
    auto takeDone = [&]() {
        while (taken < pieces && !stop.load(std::memory_order_relaxed) &&
               std::atomic_ref<std::uint8_t>(done[taken]).load(std::memory_order_acquire)) {
            const std::uint32_t begin = taken * kPiece;
            const std::uint32_t end = n - begin < kPiece ? n : begin + kPiece;
            const RemovalPriority::TargetWrite* log = logs[taken].data();
            for (std::uint32_t v = begin; v < end; ++v) {
                if (progress_ && (v & ProgressRecord::FineStrideMask) == 0) {
                    progress_->setDone(v);
                    if (progress_->isAbortRequested()) {
                        progress_->markAborted();
                        stop.store(true, std::memory_order_relaxed);
                        return;
                    }
                }
                const std::uint8_t o = outcome[v];
                for (std::uint32_t k = o & ~kCandidate; k != 0; --k, ++log)
                    priority_.collapseTargets()[log->vertex].target = log->target;
                if (o & kCandidate)
                    heapPush(v, keys[v]);
            }
            logs[taken].clear();
            {
                std::lock_guard<std::mutex> lock(replayedLock);
                replayed.append(taken);
            }
            ++taken;
        }
    };

    std::atomic<bool> grown{true};
    parallelFor(n, kPiece, [&](std::uint32_t first, std::uint32_t last, std::uint32_t w) {
        if (stop.load(std::memory_order_relaxed))
            return;
        RemovalPriority& h = builderOf(w);
        const std::uint32_t piece = first / kPiece;
        Array<RemovalPriority::TargetWrite>& log = logs[piece];
        {
            std::lock_guard<std::mutex> lock(replayedLock);
            if (!replayed.isEmpty()) {
                log = std::move(logs[replayed.last()]);
                replayed.removeLast();
            }
        }
        log.reserve(last - first + RemovalPriority::kMostTargetWrites);
        h.logTargetsTo(&log);
        GroupedEvaluation evaluation{h};
        for (std::uint32_t v = first; v < last; ++v) {
            const std::uint32_t logBegin = log.count();
            // A write that the log could not hold would be lost.
            const std::uint32_t need = logBegin + RemovalPriority::kMostTargetWrites;
            if (need > log.capacity() && !log.reserve(need, 2 * need)) {
                grown.store(false, std::memory_order_relaxed);
                outcome[v] = 0;
                continue;
            }
            double priority;
            const bool candidate = evaluation.evaluate(v, first, last, &priority);
            if (candidate)
                keys[v] = priority;
            outcome[v] = std::uint8_t((log.count() - logBegin) | (candidate ? kCandidate : 0));
        }
        h.logTargetsTo(nullptr);
        std::atomic_ref<std::uint8_t>(done[piece]).store(1, std::memory_order_release);
        if (w == 0)
            takeDone();
    });
    for (std::uint32_t w = 1; w < workers; ++w)
        if (helpers[w - 1].memoryShort())
            priority_.noteMemoryShort();
    if (stop.load(std::memory_order_relaxed) || priority_.memoryShort())
        return;
    // An evaluation that met a scratch array unable to grow said no without
    // judging: the build is given up, as on one thread.
    if (!grown.load(std::memory_order_relaxed)) {
        outOfMemory_ = true;
        return;
    }
    takeDone();
}
