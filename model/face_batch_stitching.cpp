// Stitching a batch of placed faces in one sweep per vertex range; see
// face_batch_stitching.h.
//
// In a clean batch every directed edge is used once, so the corner pairs of
// the twins are plain: a corner x of u whose edge runs to w pairs with the
// face whose edge runs back from w, and that face's corner at u is the one
// corner of u whose arriving edge comes from w. Everything a vertex's fans
// go through while the faces are stitched one by one is therefore decided
// by the corners of that vertex: which neighbour faces came earlier, and in
// which order each face stitches its edges. The replay below repeats those
// steps on the vertex's own corners (at most a few hundred) with the very
// rules of the face-by-face stitching: a free leaving edge registers the
// corner (first corner, else a node at the head); a link registers it only
// when no listed fan reaches it; the old corner across a newly linked
// arriving edge leaves the list when its backward walk then meets a border.
#include "model/face_batch_stitching.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "model/mesh_geometry.h"
#include "runtime/array.h"
#include "runtime/parallel_work.h"

namespace {

// A corner of one vertex: its id and the other two vertices of its face.
struct VertexCorner {
    std::uint32_t corner, nextVertex, prevVertex;
};

constexpr std::uint16_t kNone = 0xFFFF;
constexpr std::uint8_t kLeavingLinked = 1;
constexpr std::uint8_t kArrivingLinked = 2;
constexpr std::uint32_t kMaxRanges = 64;
// The most corners a range takes when the mesh allows more ranges.
constexpr std::uint32_t kRangeCorners = 0x80000;
// Corner tables below this are counted on the calling thread.
constexpr std::uint32_t kParallelCountCorners = 0x40000;

// Scratch of a quarter megabyte and more is reserved in whole 2 MB steps,
// which the allocator maps on large pages: its first touch then costs one
// page fault per 2 MB rather than one per 4 KB, and those are dear.
template <class T>
bool reserveScratch(Array<T>& a, std::uint32_t n) {
    constexpr std::size_t kLargePage = std::size_t(2) << 20;
    const std::size_t bytes = std::size_t(n) * sizeof(T);
    if (n > a.capacity() && bytes >= kLargePage / 8) {
        const std::size_t whole = (bytes + kLargePage - 1) / kLargePage * kLargePage;
        return a.reserve(n, std::uint32_t(whole / sizeof(T) < 0xFFFFFFFFu ? whole / sizeof(T) : n));
    }
    return a.reserve(n);
}

template <class T>
bool sizeScratch(Array<T>& a, std::uint32_t n) {
    return reserveScratch(a, n) && a.resize(n);
}

// Scratch of one thread, reused from range to range.
struct ReplayScratch {
    // Per vertex of the range, where its corners start, and the range's
    // corners sorted by vertex with their faces' other vertices (this
    // thread's shares of two blocks that the calling thread takes for all,
    // so that no helper maps memory while the others fault theirs in).
    std::uint32_t* starts = nullptr;
    VertexCorner* sorted = nullptr;
    // Per corner of the vertex being replayed: the corner of the same vertex
    // across its leaving edge (behind) and across its arriving edge (ahead),
    // and which of the two edges are stitched so far.
    Array<std::uint16_t> behind, ahead;
    Array<std::uint8_t> linked;
    // Listed corners other than the first one, the head node last.
    Array<std::uint16_t> nodes;
};

// What one range leaves for the fan lists, built afterwards on one thread:
// per vertex with further fans, the vertex, the node count and the node
// corners from the head on.
struct RangeResult {
    Array<std::uint32_t> fans;
};

class VertexReplay {
public:
    VertexReplay(ReplayScratch& s, const VertexCorner* e, std::uint32_t n)
        : e_(e), n_(n), behind_(s.behind.data()), ahead_(s.ahead.data()), linked_(s.linked.data()), nodes_(s.nodes) {}

    // Pairs the corners; false when the batch is not clean at this vertex.
    bool match(std::uint32_t u) {
        for (std::uint32_t i = 0; i < n_; ++i) {
            behind_[i] = ahead_[i] = kNone;
            linked_[i] = 0;
            const VertexCorner& x = e_[i];
            if (x.nextVertex == u || x.prevVertex == u || x.nextVertex == x.prevVertex)
                return false;
        }
        for (std::uint32_t i = 0; i < n_; ++i) {
            const VertexCorner& x = e_[i];
            for (std::uint32_t j = i + 1; j < n_; ++j) {
                const VertexCorner& y = e_[j];
                // A directed edge used twice.
                if (y.nextVertex == x.nextVertex || y.prevVertex == x.prevVertex)
                    return false;
                if (y.prevVertex == x.nextVertex) {
                    behind_[i] = std::uint16_t(j);
                    ahead_[j] = std::uint16_t(i);
                }
                if (y.nextVertex == x.prevVertex) {
                    ahead_[i] = std::uint16_t(j);
                    behind_[j] = std::uint16_t(i);
                }
            }
        }
        return true;
    }

    void writeTwins(std::uint32_t* twin) const {
        for (std::uint32_t i = 0; i < n_; ++i) {
            const std::uint16_t b = behind_[i];
            twin[cornerSlot(e_[i].corner)] = b == kNone ? kNoIndex : prevCorner(e_[b].corner);
        }
    }

    // The stitching steps at this vertex in the order the faces make them:
    // a face stitches its corners' edges in corner order, so the corner 0
    // of a face stitches its leaving edge before its arriving edge, the
    // corners 1 and 2 the other way round. Returns the first corner.
    std::uint32_t replay() {
        nodes_.clear();
        for (std::uint32_t i = 0; i < n_; ++i) {
            if ((e_[i].corner & 3) == 0) {
                leave(i);
                arrive(i);
            } else {
                arrive(i);
                leave(i);
            }
        }
        return first_ == kNone ? kNoIndex : e_[first_].corner;
    }

private:
    // The corner's leaving edge is stitched: linked when the face across it
    // came earlier, else a border.
    void leave(std::uint16_t i) {
        const std::uint16_t b = behind_[i];
        const bool link = b != kNone && e_[b].corner < e_[i].corner;
        if (link) {
            linked_[i] |= kLeavingLinked;
            linked_[b] |= kArrivingLinked;
        }
        if (first_ == kNone) {
            first_ = i;
        } else if (!link || !reachable(i)) {
            nodes_.append(i);
        }
    }

    // The corner's arriving edge is stitched: when the face across it came
    // earlier, the old corner there may stop starting an open fan.
    void arrive(std::uint16_t i) {
        const std::uint16_t d = ahead_[i];
        if (d == kNone || e_[d].corner > e_[i].corner)
            return;
        linked_[i] |= kArrivingLinked;
        linked_[d] |= kLeavingLinked;
        if (backwardMeetsBorder(d))
            unlist(d);
    }

    // Some listed fan, walked forward, holds corner x.
    bool reachable(std::uint16_t x) const {
        if (walkReaches(first_, x))
            return true;
        for (std::uint32_t k = nodes_.count(); k-- > 0;) {
            if (walkReaches(nodes_[k], x))
                return true;
        }
        return false;
    }

    bool walkReaches(std::uint16_t start, std::uint16_t x) const {
        std::uint16_t d = start;
        do {
            if (d == x)
                return true;
            if (!(linked_[d] & kArrivingLinked))
                return false;
            d = ahead_[d];
        } while (d != start);
        return false;
    }

    bool backwardMeetsBorder(std::uint16_t c) const {
        std::uint16_t d = c;
        do {
            if (!(linked_[d] & kLeavingLinked))
                return true;
            d = behind_[d];
        } while (d != c);
        return false;
    }

    // Drops corner c from the listed corners when it is one; a dropped first
    // corner gives its place to the head node's corner.
    void unlist(std::uint16_t c) {
        if (first_ == c) {
            if (nodes_.isEmpty()) {
                first_ = kNone;
            } else {
                first_ = nodes_.last();
                nodes_.removeLast();
            }
            return;
        }
        const std::uint32_t n = nodes_.count();
        for (std::uint32_t k = 0; k < n; ++k) {
            if (nodes_[k] == c) {
                for (std::uint32_t j = k + 1; j < n; ++j)
                    nodes_[j - 1] = nodes_[j];
                nodes_.removeLast();
                return;
            }
        }
    }

    const VertexCorner* e_;
    std::uint32_t n_;
    std::uint16_t* behind_;
    std::uint16_t* ahead_;
    std::uint8_t* linked_;
    Array<std::uint16_t>& nodes_;
    std::uint16_t first_ = kNone;
};

struct BatchStitch {
    MeshGeometryBase& g;
    std::uint32_t maxCorners;
    std::uint32_t ranges;
    ReplayScratch* scratch;
    RangeResult* results;
    // Per vertex, the corners of all vertices before it (vertexCount + 1).
    const std::uint32_t* cornersBefore;
    // The first vertex of each range (ranges + 1).
    const std::uint32_t* rangeStarts;
    std::atomic<bool> clean{true};

    // Sorts the corners of the range's vertices by vertex (keeping face
    // order) in one sweep over the corner table, which reads each face row
    // in order and so takes the faces' other vertices along, then replays
    // every vertex.
    void runRange(std::uint32_t r, ReplayScratch& s) {
        const std::uint32_t begin = rangeStarts[r], end = rangeStarts[r + 1], span = end - begin;
        const std::uint32_t slots = 3 * g.faceSlotCount;
        const std::uint32_t* vertex = g.cornerVertex.data();
        const std::uint32_t base = cornersBefore[begin];
        if (span == 0)
            return;
        const std::uint32_t total = cornersBefore[end] - base;
        // starts[k] ends up at the end of vertex k's run.
        std::uint32_t* starts = s.starts;
        for (std::uint32_t k = 0; k <= span; ++k)
            starts[k] = cornersBefore[begin + k] - base;
        VertexCorner* sorted = s.sorted;
        for (std::uint32_t slot = 0, corner = 0; slot < slots; slot += 3, corner += 4) {
            const std::uint32_t a = vertex[slot], b = vertex[slot + 1], c = vertex[slot + 2];
            if (a - begin < span)
                sorted[starts[a - begin]++] = {corner, b, c};
            if (b - begin < span)
                sorted[starts[b - begin]++] = {corner + 1, c, a};
            if (c - begin < span)
                sorted[starts[c - begin]++] = {corner + 2, a, b};
        }

        std::uint32_t* twin = g.cornerTwin.data();
        std::uint32_t* first = g.vertexCorner.data();
        Array<std::uint32_t>& fans = results[r].fans;
        fans.clear();
        std::uint32_t from = 0;
        // The twin slots of a vertex's corners lie anywhere in the table:
        // their lines are asked for a few vertices ahead.
        constexpr std::uint32_t kAhead = 64;
        for (std::uint32_t j = 0; j < kAhead && j < total; ++j)
            __builtin_prefetch(twin + cornerSlot(sorted[j].corner), 1);
        for (std::uint32_t k = 0; k < span; ++k) {
            const std::uint32_t to = starts[k];
            for (std::uint32_t j = from + kAhead; j < to + kAhead && j < total; ++j)
                __builtin_prefetch(twin + cornerSlot(sorted[j].corner), 1);
            const std::uint32_t n = to - from;
            if (n > 0) {
                const std::uint32_t u = begin + k;
                const VertexCorner* local = sorted + from;
                VertexReplay replay(s, local, n);
                if (!replay.match(u))
                    return fail();
                replay.writeTwins(twin);
                first[u] = replay.replay();
                if (!s.nodes.isEmpty()) {
                    if (!fans.append(u) || !fans.append(s.nodes.count()))
                        return fail();
                    for (std::uint32_t j = s.nodes.count(); j-- > 0;) {
                        if (!fans.append(local[s.nodes[j]].corner))
                            return fail();
                    }
                }
            }
            from = to;
        }
    }

    void fail() { clean.store(false, std::memory_order_relaxed); }
};

// Adds every vertex's corners to counts (zeroed by the caller); false when a
// corner's vertex is out of range. Big tables are counted side by side: each
// piece of the corner table into a tally of its own, 16 bits a vertex held at
// 0xFFFF once reached (more than any accepted vertex has), then the tallies
// summed per vertex range. The counts are the same whatever the pieces.
bool countCorners(const MeshGeometryBase& g, std::uint32_t* counts) {
    const std::uint32_t corners = 3 * g.faceSlotCount, vertices = g.vertexCount;
    const std::uint32_t* vertex = g.cornerVertex.data();
    const std::uint32_t pieces = corners < kParallelCountCorners ? 1 : parallelWorkers(kMaxRanges, 1);
    Array<std::uint16_t> tallies;
    if (pieces < 2 || std::uint64_t(pieces) * vertices > 0xFFFFFFFFu ||
        !reserveScratch(tallies, pieces * vertices)) {
        for (std::uint32_t slot = 0; slot < corners; ++slot) {
            if (vertex[slot] >= vertices)
                return false;
            ++counts[vertex[slot]];
        }
        return true;
    }
    std::atomic<bool> inRange{true};
    std::uint16_t* const tally = tallies.data();
    parallelFor(pieces, 1, [&](std::uint32_t begin, std::uint32_t end, std::uint32_t) {
        for (std::uint32_t p = begin; p < end; ++p) {
            std::uint16_t* t = tally + std::size_t(p) * vertices;
            std::memset(t, 0, std::size_t(vertices) * sizeof(std::uint16_t));
            const std::uint32_t from = std::uint32_t(std::uint64_t(corners) * p / pieces);
            const std::uint32_t to = std::uint32_t(std::uint64_t(corners) * (p + 1) / pieces);
            for (std::uint32_t slot = from; slot < to; ++slot) {
                const std::uint32_t v = vertex[slot];
                if (v >= vertices) {
                    inRange.store(false, std::memory_order_relaxed);
                    return;
                }
                t[v] += t[v] != 0xFFFF;
            }
        }
    });
    if (!inRange.load())
        return false;
    parallelFor(pieces, 1, [&](std::uint32_t begin, std::uint32_t end, std::uint32_t) {
        for (std::uint32_t p = begin; p < end; ++p) {
            const std::uint32_t from = std::uint32_t(std::uint64_t(vertices) * p / pieces);
            const std::uint32_t to = std::uint32_t(std::uint64_t(vertices) * (p + 1) / pieces);
            for (std::uint32_t v = from; v < to; ++v) {
                std::uint32_t sum = 0;
                for (std::uint32_t q = 0; q < pieces; ++q)
                    sum += tally[std::size_t(q) * vertices + v];
                counts[v] = sum;
            }
        }
    });
    return true;
}

}  // namespace

bool stitchFaceBatch(MeshGeometryBase& g, std::uint32_t maxCorners) {
    if (maxCorners > kNone - 1)
        maxCorners = kNone - 1;
    if (g.freeFace != kNoIndex || g.faceCount != g.faceSlotCount || g.faceSlotCount == 0)
        return false;
    for (std::uint32_t v = 0; v < g.vertexCount; ++v) {
        if (g.vertexCorner[v] != kNoIndex || g.vertexFans[v])
            return false;
    }
    // The corners of every vertex, counted once; a vertex with too many
    // declines the batch before anything is written.
    const std::uint32_t corners = 3 * g.faceSlotCount;
    Array<std::uint32_t> before;
    if (!sizeScratch(before, g.vertexCount + 1) || !countCorners(g, before.data() + 1))
        return false;
    const std::uint32_t vertices = g.vertexCount;
    for (std::uint32_t v = 0; v < vertices; ++v) {
        if (before[v + 1] > maxCorners)
            return false;
        before[v + 1] += before[v];
    }
    // Ranges of vertices with about equal shares of the corners, each sorted
    // by one sweep over the corner table: one per thread at hand (a vertex's
    // result depends on its own corners only, so any cut gives the same
    // result), and no more than about half a million corners each, which
    // bounds the scratch.
    std::uint32_t ranges = parallelWorkers(kMaxRanges, 1);
    if (ranges < corners / kRangeCorners + 1)
        ranges = corners / kRangeCorners + 1;
    if (ranges > kMaxRanges)
        ranges = kMaxRanges;
    std::uint32_t rangeStarts[kMaxRanges + 1];
    rangeStarts[0] = 0;
    for (std::uint32_t r = 1, v = 0; r <= ranges; ++r) {
        const std::uint64_t share = std::uint64_t(corners) * r / ranges;
        while (v < g.vertexCount && before[v] < share)
            ++v;
        rangeStarts[r] = r == ranges ? g.vertexCount : v;
    }
    const std::uint32_t workers = parallelWorkers(ranges, 1);
    std::unique_ptr<ReplayScratch[]> scratch(new (std::nothrow) ReplayScratch[workers]);
    std::unique_ptr<RangeResult[]> results(new (std::nothrow) RangeResult[ranges]);
    if (!scratch || !results)
        return false;
    // Each thread's shares hold the starts and sorted corners of any range.
    std::uint64_t startsShare = 0, sortedShare = 0;
    for (std::uint32_t r = 0; r < ranges; ++r) {
        const std::uint64_t span = rangeStarts[r + 1] - rangeStarts[r] + std::uint64_t(1);
        const std::uint64_t total = before[rangeStarts[r + 1]] - before[rangeStarts[r]];
        startsShare = span > startsShare ? span : startsShare;
        sortedShare = total > sortedShare ? total : sortedShare;
    }
    // Raw room, first written by the threads that use it.
    Array<std::uint32_t> startsSpace;
    Array<VertexCorner> sortedSpace;
    if (startsShare * workers > 0xFFFFFFFFu || sortedShare * workers > 0xFFFFFFFFu ||
        !reserveScratch(startsSpace, std::uint32_t(startsShare * workers)) ||
        !reserveScratch(sortedSpace, std::uint32_t(sortedShare * workers)))
        return false;
    for (std::uint32_t w = 0; w < workers; ++w) {
        ReplayScratch& s = scratch[w];
        s.starts = startsSpace.data() + startsShare * w;
        s.sorted = sortedSpace.data() + sortedShare * w;
        if (!s.behind.resize(maxCorners) || !s.ahead.resize(maxCorners) || !s.linked.resize(maxCorners) ||
            !s.nodes.reserve(maxCorners))
            return false;
    }
    BatchStitch batch{g, maxCorners, ranges, scratch.get(), results.get(), before.data(), rangeStarts};
    parallelFor(ranges, 1, [&batch](std::uint32_t begin, std::uint32_t end, std::uint32_t worker) {
        for (std::uint32_t r = begin; r < end && batch.clean.load(std::memory_order_relaxed); ++r)
            batch.runRange(r, batch.scratch[worker]);
    });
    if (!batch.clean.load()) {
        // Back to placed and unstitched: the caller stitches face by face.
        std::uint32_t* twin = g.cornerTwin.data();
        for (std::uint32_t k = 0; k < corners; ++k)
            twin[k] = kNoIndex;
        for (std::uint32_t v = 0; v < g.vertexCount; ++v)
            g.vertexCorner[v] = kNoIndex;
        return false;
    }
    for (std::uint32_t r = 0; r < ranges; ++r) {
        const std::uint32_t* f = results[r].fans.data();
        const std::uint32_t* stop = f + results[r].fans.count();
        while (f < stop) {
            const std::uint32_t v = f[0], count = f[1];
            f += 2;
            // Pushed from the tail, so that the head ends up first.
            for (std::uint32_t j = count; j-- > 0;) {
                auto* node = new FanNode;
                if (!node)
                    continue;
                node->corner = f[j];
                node->next = g.vertexFans[v];
                g.vertexFans[v] = node;
            }
            f += count;
        }
    }
    g.flags &= MeshGeometryBase::KeptByEdits;
    return true;
}
