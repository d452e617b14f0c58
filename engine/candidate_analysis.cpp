// The first evaluation of every vertex of a mesh before its reduction. The
// evaluations are independent: each reads the mesh, the face valences and the
// marks, and writes only the collapse targets of its own vertex (or of its
// seam ring, evaluated under its smallest member). So blocks of vertices are
// evaluated on several threads, each with scratch of its own and its target
// writes held back in a log, and then the block is walked in vertex order on
// the calling thread: progress, the abort request, the target writes and the
// heap pushes happen exactly as if one thread had evaluated vertex after
// vertex.
#include <memory>
#include <new>

#include "engine/builder_state.h"
#include "engine/hierarchy_record.h"
#include "runtime/parallel_work.h"
#include "runtime/progress_record.h"

namespace {

// Vertices evaluated before their pushes follow, and vertices per piece of
// work. The block is a multiple of the progress stride.
constexpr std::uint32_t kBlock = 1u << 16;
constexpr std::uint32_t kPiece = 1u << 11;
// At most this many collapse-target writes per evaluation: each member of a
// seam ring of 8 is analysed, then given its target.
constexpr std::uint32_t kWritesPerEvaluation = 2 * RemovalRing::kMaxMembers;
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
        const bool candidate = priority.mesh->vertexCorner[v] != kNoIndex &&
                               priority.evaluateCandidate(v, result, nullptr);
        priority.walkedVertex = kNoIndex;
        return candidate;
    }
};

struct Evaluated {
    double priority;
    // The evaluation's target writes in its worker's log.
    std::uint32_t logBegin, logEnd;
    std::uint8_t worker;
    std::uint8_t candidate;
};

}  // namespace

void HierarchyBuilder::analyzeCandidates() {
    const MeshGeometryBase& g = *mesh;
    const std::uint32_t n = g.vertexCount;
    const std::uint32_t workers = parallelWorkers(n < kBlock ? n : kBlock, kPiece);
    std::unique_ptr<RemovalPriority[]> helpers;
    Array<Evaluated> evaluated;
    if (workers > 1) {
        helpers.reset(new (std::nothrow) RemovalPriority[workers - 1]);
        if (!helpers || !evaluated.resize(n < kBlock ? n : kBlock)) {
            outOfMemory = true;
            return;
        }
        for (std::uint32_t w = 0; w + 1 < workers; ++w) {
            RemovalPriority& h = helpers[w];
            if (!h.oneRing.reserve(16)) {
                outOfMemory = true;
                return;
            }
            h.mesh = mesh;
            h.floatPositions = floatPositions;
            h.doublePositions = doublePositions;
            h.valences = valences;
            h.fixedFlags = fixedFlags;
            h.weights = weights;
            h.scale = scale;
            h.scaleExponent = scaleExponent;
            h.positionScale = positionScale;
            h.areaTolerance = areaTolerance;
            h.volumeTolerance = volumeTolerance;
            h.lengthTolerance = lengthTolerance;
            h.volumeScale = volumeScale;
            h.segmentTolerance = segmentTolerance;
            h.fixBoundaries = fixBoundaries;
            h.walkFans = walkFans;
            h.indexLongRings = indexLongRings;
            h.logTargets = true;
        }
    }
    auto builderOf = [&](std::uint32_t w) -> RemovalPriority& { return w == 0 ? *this : helpers[w - 1]; };

    for (std::uint32_t begin = 0; begin < n; begin += kBlock) {
        const std::uint32_t end = n - begin < kBlock ? n : begin + kBlock;
        if (workers > 1) {
            for (std::uint32_t w = 0; w < workers; ++w)
                builderOf(w).targetLog.clear();
            logTargets = true;
            bool grown = true;
            parallelFor(end - begin, kPiece, [&](std::uint32_t first, std::uint32_t last, std::uint32_t w) {
                RemovalPriority& h = builderOf(w);
                GroupedEvaluation evaluation{h};
                for (std::uint32_t i = first; i < last; ++i) {
                    const std::uint32_t v = begin + i;
                    Evaluated& e = evaluated[i];
                    e.worker = std::uint8_t(w);
                    e.logBegin = h.targetLog.count();
                    // A write that the log could not hold would be lost.
                    const std::uint32_t need = e.logBegin + kWritesPerEvaluation;
                    if (need > h.targetLog.capacity() && !h.targetLog.reserve(need, 2 * need)) {
                        grown = false;
                        e.candidate = 0;
                        e.logEnd = e.logBegin;
                        continue;
                    }
                    e.candidate = evaluation.evaluate(v, begin + first, begin + last, &e.priority);
                    e.logEnd = h.targetLog.count();
                }
            });
            logTargets = false;
            // An evaluation that met a scratch array unable to grow said no
            // without judging: the build is given up, as on one thread.
            for (std::uint32_t w = 1; w < workers; ++w)
                memoryShort = memoryShort || helpers[w - 1].memoryShort;
            if (memoryShort)
                return;
            if (!grown) {
                outOfMemory = true;
                return;
            }
        }
        GroupedEvaluation evaluation{*this};
        for (std::uint32_t v = begin; v < end; ++v) {
            if (progress && (v & ProgressRecord::FineStrideMask) == 0) {
                progress->setDone(v);
                if (progress->isAbortRequested()) {
                    progress->markAborted();
                    return;
                }
            }
            if (workers <= 1) {
                double priority;
                if (evaluation.evaluate(v, begin, end, &priority))
                    heapPush(v, priority);
                if (memoryShort)
                    return;
                continue;
            }
            const Evaluated& e = evaluated[v - begin];
            const TargetWrite* log = builderOf(e.worker).targetLog.data();
            for (std::uint32_t k = e.logBegin; k < e.logEnd; ++k)
                collapseTargets[log[k].vertex] = log[k].target;
            if (e.candidate)
                heapPush(v, e.priority);
        }
    }
}
