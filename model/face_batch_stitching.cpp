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
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/mesh_geometry.h"
#include "runtime/array.h"
#include "runtime/array_allocator.h"
#include "runtime/parallel_work.h"

namespace {

// The corners of one vertex side by side, each with the other two vertices
// of its face, one array for each.
struct VertexCorners {
    const std::uint32_t* corner;
    const std::uint32_t* nextVertex;
    const std::uint32_t* prevVertex;
};

constexpr std::uint16_t kNone = 0xFFFF;
// Corners of a vertex that are paired side by side in vector lanes.
constexpr std::uint32_t kLanes = 8;
constexpr std::uint8_t kLeavingLinked = 1;
constexpr std::uint8_t kArrivingLinked = 2;
// Vertex ranges and face pieces: at most this many of each (their table
// has an entry per piece and range).
constexpr std::uint32_t kMaxRanges = 4096;
constexpr std::uint32_t kMaxPieces = 64;
// The pieces a range's corners come from, on average, above which the twins
// go through the partition.
constexpr std::uint32_t kSpreadPieces = 8;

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
    // corners sorted by vertex with their faces' other vertices, one array
    // for each (this thread's shares of blocks that the calling thread takes
    // for all, so that no helper maps memory while the others fault theirs
    // in). The arrays have room for kLanes corners past the range's last, so
    // that the lanes of a vertex's corners can be loaded whole.
    std::uint32_t* starts = nullptr;
    std::uint32_t* sortedCorner = nullptr;
    std::uint32_t* sortedNext = nullptr;
    std::uint32_t* sortedPrev = nullptr;
    std::uint32_t* sortedEntry = nullptr;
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
    VertexReplay(ReplayScratch& s, const VertexCorners& e, std::uint32_t n)
        : corner_(e.corner),
          next_(e.nextVertex),
          prev_(e.prevVertex),
          n_(n),
          behind_(s.behind.data()),
          ahead_(s.ahead.data()),
          linked_(s.linked.data()),
          nodes_(s.nodes) {}

    // Pairs the corners; false when the batch is not clean at this vertex.
    bool match(std::uint32_t u) {
#if defined(__SSE2__)
        if (n_ <= kLanes)
            return matchFew(u);
#endif
        for (std::uint32_t i = 0; i < n_; ++i) {
            behind_[i] = ahead_[i] = kNone;
            if (next_[i] == u || prev_[i] == u || next_[i] == prev_[i])
                return false;
        }
        for (std::uint32_t i = 0; i < n_; ++i) {
            for (std::uint32_t j = i + 1; j < n_; ++j) {
                // A directed edge used twice.
                if (next_[j] == next_[i] || prev_[j] == prev_[i])
                    return false;
                if (prev_[j] == next_[i]) {
                    behind_[i] = std::uint16_t(j);
                    ahead_[j] = std::uint16_t(i);
                }
                if (next_[j] == prev_[i]) {
                    ahead_[i] = std::uint16_t(j);
                    behind_[j] = std::uint16_t(i);
                }
            }
        }
        return true;
    }

#if defined(__SSE2__)
    // The corners of a vertex of at most eight, side by side in vector
    // lanes and without a branch on what they hold: in a file whose faces
    // are out of order, which corner pairs with which is a coin toss, and
    // the branches of the pairwise loop then miss half the time. Each corner
    // finds the corners across its two edges at once. Of the corners'
    // checks one is left to the other vertex: two corners of this vertex
    // whose leaving edges run to the same vertex w are two corners of w
    // whose arriving edges come from here, which w refuses; unless one of
    // them is paired here (and is then refused here), the pairs stay one to
    // one, so that the walks over them end.
    bool matchFew(std::uint32_t u) {
        // The lanes past the vertex's corners hold other corners, masked off.
        const __m128i n0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next_));
        const __m128i n1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next_ + 4));
        const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev_));
        const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev_ + 4));
        // Lane bits where a0:a1 equals b0:b1, among the corners.
        const std::uint32_t corners = (1u << n_) - 1;
        auto equal = [corners](__m128i a0, __m128i a1, __m128i b0, __m128i b1) {
            const std::uint32_t low =
                std::uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a0, b0))));
            const std::uint32_t high =
                std::uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a1, b1))));
            return (low | high << 4) & corners;
        };
        const __m128i self = _mm_set1_epi32(int(u));
        std::uint32_t bad = equal(n0, n1, self, self) | equal(p0, p1, self, self) | equal(n0, n1, p0, p1);
        for (std::uint32_t i = 0; i < n_; ++i) {
            const __m128i w = _mm_set1_epi32(int(next_[i])), p = _mm_set1_epi32(int(prev_[i]));
            const std::uint32_t behind = equal(p0, p1, w, w), ahead = equal(n0, n1, p, p);
            // Itself alone arrives from its prev: else a directed edge used twice.
            bad |= (equal(p0, p1, p, p) ^ (1u << i)) | (ahead & (ahead - 1));
            behind_[i] = behind ? std::uint16_t(__builtin_ctz(behind)) : kNone;
            ahead_[i] = ahead ? std::uint16_t(__builtin_ctz(ahead)) : kNone;
        }
        return bad == 0;
    }
#endif

    void writeTwins(std::uint32_t* twin) const {
        for (std::uint32_t i = 0; i < n_; ++i) {
            const std::uint16_t b = behind_[i];
            twin[cornerSlot(corner_[i])] = b == kNone ? kNoIndex : prevCorner(corner_[b]);
        }
    }

    // Each corner's twin, over the vertex of its entry in the partition
    // (entry: where each corner's is).
    template <class Entry>
    void writeTwins(Entry* entries, const std::uint32_t* entry) const {
        for (std::uint32_t i = 0; i < n_; ++i) {
            const std::uint16_t b = behind_[i];
            entries[entry[i]].vertex = b == kNone ? kNoIndex : prevCorner(corner_[b]);
        }
    }

    // The first corner of a vertex whose corners make one fan, closed or
    // open, without a replay: such a vertex ends with one listed corner and
    // no nodes. Replaying it, one fan start stays listed for each piece of
    // the fan that has come so far: a piece that grows at its end keeps its
    // start, one that grows at its start lists the new start, and two that
    // are joined keep the start of the earlier one in fan order. So an open
    // fan lists its start. A closed fan is closed by its last face, which
    // links both edges of its corner L: with the leaving edge first (corner
    // 0 of its face) the start of the open fan before it, the corner ahead
    // of L, stays listed; with the arriving edge first, that start is
    // dropped and then L is listed. kNone when the corners make several
    // fans, which the replay then takes.
    std::uint32_t singleFanFirst() const {
        std::uint16_t start = 0;
        std::uint32_t starts = 0;
        for (std::uint32_t i = 0; i < n_; ++i) {
            const bool open = behind_[i] == kNone;
            starts += open;
            start = open ? std::uint16_t(i) : start;
        }
        if (starts > 1)
            return kNoIndex;
        // The fan from its start (any corner of a closed one) must hold
        // every corner.
        std::uint32_t steps = 1;
        for (std::uint16_t d = ahead_[start]; d != kNone && d != start; d = ahead_[d])
            ++steps;
        if (steps != n_)
            return kNoIndex;
        if (starts == 1)
            return corner_[start];
        const std::uint32_t last = n_ - 1;
        return (corner_[last] & 3) == 0 ? corner_[ahead_[last]] : corner_[last];
    }

    // The stitching steps at this vertex in the order the faces make them:
    // a face stitches its corners' edges in corner order, so the corner 0
    // of a face stitches its leaving edge before its arriving edge, the
    // corners 1 and 2 the other way round. Returns the first corner.
    std::uint32_t replay() {
        nodes_.clear();
        for (std::uint32_t i = 0; i < n_; ++i)
            linked_[i] = 0;
        for (std::uint32_t i = 0; i < n_; ++i) {
            if ((corner_[i] & 3) == 0) {
                leave(i);
                arrive(i);
            } else {
                arrive(i);
                leave(i);
            }
        }
        return first_ == kNone ? kNoIndex : corner_[first_];
    }

private:
    // The corner's leaving edge is stitched: linked when the face across it
    // came earlier, else a border.
    void leave(std::uint16_t i) {
        const std::uint16_t b = behind_[i];
        const bool link = b != kNone && corner_[b] < corner_[i];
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
        if (d == kNone || corner_[d] > corner_[i])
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

    const std::uint32_t* corner_;
    const std::uint32_t* next_;
    const std::uint32_t* prev_;
    std::uint32_t n_;
    std::uint16_t* behind_;
    std::uint16_t* ahead_;
    std::uint8_t* linked_;
    Array<std::uint16_t>& nodes_;
    std::uint16_t first_ = kNone;
};

// A corner as the partition by vertex range holds it: its vertex, its id and
// its face's other two vertices. Once its range is sorted, the replay writes
// the corner's twin over its vertex.
struct RangeCorner {
    std::uint32_t vertex, corner, nextVertex, prevVertex;
};
// The spare entries of the pieces (see partitionPiece) are a cache line apart.
constexpr std::uint32_t kSpareStride = 64 / sizeof(RangeCorner);

struct BatchStitch {
    MeshGeometryBase& g;
    std::uint32_t maxCorners;
    // Vertex ranges of 2^shift vertices (the last one shorter), and pieces
    // of pieceFaces faces.
    std::uint32_t shift, ranges, pieceFaces, pieces;
    ReplayScratch* scratch = nullptr;
    RangeResult* results = nullptr;
    // Per piece and range (piece-major), first the piece's corners in the
    // range, then where the piece writes them into the partition.
    std::uint32_t* slices = nullptr;
    // Per range, where its corners start among all corners (ranges + 1).
    std::uint32_t* rangeBegin = nullptr;
    // The ranges of the current pass, firstRange up to endRange, whose
    // corners the partition holds from passBase on.
    RangeCorner* partition = nullptr;
    std::uint32_t firstRange = 0, endRange = 0, passBase = 0;
    // The most corners a pass holds; the partition has a spare entry past
    // them for each piece, a cache line apart.
    std::uint32_t passCorners = 0;
    // Per piece, the lowest and the highest range its corners reach (in face
    // order a piece's vertices are mostly those of a few ranges).
    std::uint32_t pieceLow[kMaxPieces] = {}, pieceHigh[kMaxPieces] = {};
    std::atomic<bool> clean{true};

    // The face after the piece's last one.
    std::uint32_t pieceEnd(std::uint32_t p) const {
        const std::uint64_t end = (p + std::uint64_t(1)) * pieceFaces;
        return end < g.faceSlotCount ? std::uint32_t(end) : g.faceSlotCount;
    }

    // Counts the piece's corners per range, and checks that the piece's
    // share of the vertices lists nothing yet.
    void countPiece(std::uint32_t p) {
        std::uint32_t* counts = slices + std::size_t(p) * ranges;
        std::memset(counts, 0, std::size_t(ranges) * sizeof(std::uint32_t));
        const std::uint32_t* vertex = g.cornerVertex.data();
        const std::uint32_t vertices = g.vertexCount;
        const std::uint32_t from = 3 * p * pieceFaces, to = 3 * pieceEnd(p);
        for (std::uint32_t slot = from; slot < to; ++slot) {
            const std::uint32_t v = vertex[slot];
            if (v >= vertices)
                return fail();
            ++counts[v >> shift];
        }
        const std::uint32_t vBegin = std::uint32_t(std::uint64_t(vertices) * p / pieces);
        const std::uint32_t vEnd = std::uint32_t(std::uint64_t(vertices) * (p + 1) / pieces);
        const std::uint32_t* first = g.vertexCorner.data();
        FanNode* const* fans = g.vertexFans.data();
        for (std::uint32_t v = vBegin; v < vEnd; ++v) {
            if (first[v] != kNoIndex || fans[v])
                return fail();
        }
    }

    // Writes the piece's corners of the pass's ranges, in face order, to its
    // slice of each range.
    void partitionPiece(std::uint32_t p) {
        std::uint32_t* at = slices + std::size_t(p) * ranges;
        const std::uint32_t* vertex = g.cornerVertex.data();
        const std::uint32_t faceBegin = p * pieceFaces, faceEnd = pieceEnd(p);
        const std::uint32_t s = shift;
        if (pieceHigh[p] < firstRange || pieceLow[p] >= endRange)
            return;
        if (pieceLow[p] >= firstRange && pieceHigh[p] < endRange) {
            RangeCorner* out = partition;
            const std::uint32_t base = passBase;
            for (std::uint32_t f = faceBegin; f < faceEnd; ++f) {
                const std::uint32_t a = vertex[3 * f], b = vertex[3 * f + 1], c = vertex[3 * f + 2];
                out[at[a >> s]++ - base] = {a, 4 * f, b, c};
                out[at[b >> s]++ - base] = {b, 4 * f + 1, c, a};
                out[at[c >> s]++ - base] = {c, 4 * f + 2, a, b};
            }
            return;
        }
        // A corner of another pass's range goes to the spare entry past the
        // pass's corners, without a branch that faces out of order would
        // miss half the time.
        RangeCorner* out = partition;
        const std::uint32_t first = firstRange, count = endRange - firstRange, base = passBase;
        const std::uint32_t spare = passCorners + kSpareStride * p;
        auto put = [&](std::uint32_t v, std::uint32_t corner, std::uint32_t next, std::uint32_t prev) {
            const std::uint32_t r = v >> s;
            const bool mine = r - first < count;
            out[mine ? at[r] - base : spare] = {v, corner, next, prev};
            at[r] += mine;
        };
        for (std::uint32_t f = faceBegin; f < faceEnd; ++f) {
            const std::uint32_t a = vertex[3 * f], b = vertex[3 * f + 1], c = vertex[3 * f + 2];
            put(a, 4 * f, b, c);
            put(b, 4 * f + 1, c, a);
            put(c, 4 * f + 2, a, b);
        }
    }

    // Sorts the range's corners by vertex (keeping face order), then
    // replays every vertex.
    void runRange(std::uint32_t r, ReplayScratch& s) {
        const std::uint32_t begin = r << shift;
        const std::uint32_t span =
            g.vertexCount - begin > (1u << shift) ? 1u << shift : g.vertexCount - begin;
        RangeCorner* in = partition + (rangeBegin[r] - passBase);
        const std::uint32_t total = rangeBegin[r + 1] - rangeBegin[r];
        // starts[k + 1] counts vertex k's corners, then starts[k] becomes
        // where they go, and after the sort the end of vertex k's run.
        std::uint32_t* starts = s.starts;
        std::memset(starts, 0, (std::size_t(span) + 1) * sizeof(std::uint32_t));
        for (std::uint32_t j = 0; j < total; ++j)
            ++starts[in[j].vertex - begin + 1];
        for (std::uint32_t k = 1; k <= span; ++k) {
            if (starts[k] > maxCorners)
                return fail();
            starts[k] += starts[k - 1];
        }
        std::uint32_t* const corner = s.sortedCorner;
        std::uint32_t* const next = s.sortedNext;
        std::uint32_t* const prev = s.sortedPrev;
        std::uint32_t* const entry = s.sortedEntry;
        for (std::uint32_t j = 0; j < total; ++j) {
            const RangeCorner& x = in[j];
            const std::uint32_t at = starts[x.vertex - begin]++;
            corner[at] = x.corner;
            next[at] = x.nextVertex;
            prev[at] = x.prevVertex;
            entry[at] = j;
        }

        std::uint32_t* twin = g.cornerTwin.data();
        std::uint32_t* first = g.vertexCorner.data();
        Array<std::uint32_t>& fans = results[r].fans;
        fans.clear();
        std::uint32_t from = 0;
        for (std::uint32_t k = 0; k < span; ++k) {
            const std::uint32_t to = starts[k];
            const std::uint32_t n = to - from;
            if (n > 0) {
                const std::uint32_t u = begin + k;
                const std::uint32_t* local = corner + from;
                VertexReplay replay(s, VertexCorners{local, next + from, prev + from}, n);
                if (!replay.match(u))
                    return fail();
                if (twinsThroughPartition)
                    replay.writeTwins(in, entry + from);
                else
                    replay.writeTwins(twin);
                const std::uint32_t single = replay.singleFanFirst();
                if (single != kNoIndex) {
                    first[u] = single;
                    from = to;
                    continue;
                }
                first[u] = replay.replay();
                if (!s.nodes.isEmpty()) {
                    if (!fans.append(u) || !fans.append(s.nodes.count()))
                        return fail();
                    for (std::uint32_t j = s.nodes.count(); j-- > 0;) {
                        if (!fans.append(local[s.nodes[j]]))
                            return fail();
                    }
                }
            }
            from = to;
        }
    }

    // Copies the twins of the piece's corners from the partition, where the
    // replays left them, into the twin table: the piece's slice of each of
    // the pass's ranges in turn, each read as one stream, so that the writes
    // stay inside the piece's part of the table.
    void twinPiece(std::uint32_t p) {
        const std::uint32_t* end = slices + std::size_t(p) * ranges;
        std::uint32_t* twin = g.cornerTwin.data();
        for (std::uint32_t r = firstRange; r < endRange; ++r) {
            const std::uint32_t from = p == 0 ? rangeBegin[r] : slices[std::size_t(p - 1) * ranges + r];
            for (const RangeCorner *x = partition + (from - passBase), *stop = partition + (end[r] - passBase);
                 x < stop; ++x)
                twin[cornerSlot(x->corner)] = x->vertex;
        }
    }

    void fail() { clean.store(false, std::memory_order_relaxed); }

    bool twinsThroughPartition = false;
};

}  // namespace

bool stitchFaceBatch(MeshGeometryBase& g, std::uint32_t maxCorners, BatchStitchCuts cuts) {
    if (maxCorners > kNone - 1)
        maxCorners = kNone - 1;
    if (g.freeFace != kNoIndex || g.faceCount != g.faceSlotCount || g.faceSlotCount == 0 ||
        g.vertexCount == 0)
        return false;
    const std::uint32_t faces = g.faceSlotCount, vertices = g.vertexCount;
    const std::uint32_t corners = 3 * faces;
    // The cuts decide only which thread does what: each vertex's corners
    // reach its replay in face order whatever they are. Their counts are
    // bounded, so that the tables of piece and range stay small.
    std::uint32_t shift = cuts.rangeShift < 31 ? cuts.rangeShift : 31;
    while (shift < 31 && ((vertices - 1) >> shift) >= kMaxRanges)
        ++shift;
    const std::uint32_t ranges = ((vertices - 1) >> shift) + 1;
    std::uint32_t pieceFaces = cuts.pieceFaces > 0 ? cuts.pieceFaces : 1;
    if (faces / pieceFaces >= kMaxPieces)
        pieceFaces = faces / kMaxPieces + 1;
    const std::uint32_t pieces = (faces - 1) / pieceFaces + 1;

    Array<std::uint32_t> sliceTable, rangeTable;
    if (!sizeScratch(sliceTable, pieces * ranges) || !sizeScratch(rangeTable, ranges + 1))
        return false;
    const std::uint32_t workers = parallelWorkers(ranges > pieces ? ranges : pieces, 1);
    std::unique_ptr<ReplayScratch[]> scratch(new (std::nothrow) ReplayScratch[workers]);
    std::unique_ptr<RangeResult[]> results(new (std::nothrow) RangeResult[ranges]);
    if (!scratch || !results)
        return false;
    BatchStitch batch{g, maxCorners, shift, ranges, pieceFaces, pieces};
    batch.scratch = scratch.get();
    batch.results = results.get();
    batch.slices = sliceTable.data();
    batch.rangeBegin = rangeTable.data();
    parallelFor(pieces, 1, [&batch](std::uint32_t begin, std::uint32_t end, std::uint32_t) {
        for (std::uint32_t p = begin; p < end; ++p)
            batch.countPiece(p);
    });
    // A corner out of range, or a vertex that lists corners already: nothing
    // has been written.
    if (!batch.clean.load())
        return false;
    // The partition holds range after range, and inside each range the
    // pieces' slices in piece order, so that a range reads its corners in
    // face order.
    std::uint32_t* slices = sliceTable.data();
    std::uint32_t* rangeBegin = rangeTable.data();
    std::uint32_t at = 0, largest = 0;
    std::uint64_t filledSlices = 0;
    for (std::uint32_t p = 0; p < pieces; ++p) {
        batch.pieceLow[p] = ranges;
        batch.pieceHigh[p] = 0;
    }
    for (std::uint32_t r = 0; r < ranges; ++r) {
        rangeBegin[r] = at;
        for (std::uint32_t p = 0; p < pieces; ++p) {
            std::uint32_t& slice = slices[std::size_t(p) * ranges + r];
            const std::uint32_t n = slice;
            filledSlices += n != 0;
            if (n != 0) {
                batch.pieceLow[p] = r < batch.pieceLow[p] ? r : batch.pieceLow[p];
                batch.pieceHigh[p] = r;
            }
            slice = at;
            at += n;
        }
        largest = at - rangeBegin[r] > largest ? at - rangeBegin[r] : largest;
    }
    rangeBegin[ranges] = at;
    // The passes (see BatchStitchCuts): runs of whole ranges, pass k taking
    // the ranges that start in its share of the corners.
    const std::uint32_t passes = cuts.passCorners > 0 && corners / 2 >= cuts.passCorners ? 2 : 1;
    auto passOf = [&](std::uint32_t r) { return std::uint64_t(rangeBegin[r]) * passes / corners; };
    auto passEnd = [&](std::uint32_t first) {
        std::uint32_t end = first + 1;
        while (end < ranges && passOf(end) == passOf(first))
            ++end;
        return end;
    };
    std::uint32_t held = 0;
    for (std::uint32_t first = 0; first < ranges; first = passEnd(first)) {
        const std::uint32_t n = rangeBegin[passEnd(first)] - rangeBegin[first];
        held = n > held ? n : held;
    }
    // The freed tables the allocator keeps for reuse (a reader's parsed
    // lists) go back first: beside the partition they would stay resident
    // until the import ends.
    ArrayAllocator::releaseFreedMappings();
    Array<RangeCorner> partitionSpace;
    if (!reserveScratch(partitionSpace, held + kSpareStride * pieces))
        return false;
    batch.partition = partitionSpace.data();
    batch.passCorners = held;
    // A range whose corners come from a few pieces writes its twins into
    // their few parts of the twin table, which the cache holds. When they
    // come from many (the faces out of order), its twins land anywhere in
    // the table, one cache miss each: they then go into the partition, and
    // each piece copies its own out in a second pass.
    batch.twinsThroughPartition = filledSlices > std::uint64_t(kSpreadPieces) * ranges;
    // Raw room for each thread's sort of one range, first written by the
    // thread that uses it; the calling thread reserves it for all, so that
    // no helper maps memory while the others fault theirs in.
    const std::uint64_t span = std::uint64_t(1) << shift;
    const std::uint64_t startsShare = (span < vertices ? span : vertices) + 1;
    const std::uint64_t sortedShare = largest + std::uint64_t(kLanes);
    Array<std::uint32_t> startsSpace, sortedSpace;
    if (startsShare * workers > 0xFFFFFFFFu || 4 * sortedShare * workers > 0xFFFFFFFFu ||
        !reserveScratch(startsSpace, std::uint32_t(startsShare * workers)) ||
        !reserveScratch(sortedSpace, std::uint32_t(4 * sortedShare * workers)))
        return false;
    for (std::uint32_t w = 0; w < workers; ++w) {
        ReplayScratch& s = scratch[w];
        s.starts = startsSpace.data() + startsShare * w;
        s.sortedCorner = sortedSpace.data() + 4 * sortedShare * w;
        s.sortedNext = s.sortedCorner + sortedShare;
        s.sortedPrev = s.sortedNext + sortedShare;
        s.sortedEntry = s.sortedPrev + sortedShare;
        if (!s.behind.resize(maxCorners) || !s.ahead.resize(maxCorners) || !s.linked.resize(maxCorners) ||
            !s.nodes.reserve(maxCorners))
            return false;
    }
    for (std::uint32_t first = 0; first < ranges && batch.clean.load();) {
        const std::uint32_t end = passEnd(first);
        batch.firstRange = first;
        batch.endRange = end;
        batch.passBase = rangeBegin[first];
        parallelFor(pieces, 1, [&batch](std::uint32_t begin, std::uint32_t stop, std::uint32_t) {
            for (std::uint32_t p = begin; p < stop; ++p)
                batch.partitionPiece(p);
        });
        parallelFor(end - first, 1, [&batch](std::uint32_t begin, std::uint32_t stop, std::uint32_t worker) {
            for (std::uint32_t r = batch.firstRange + begin;
                 r < batch.firstRange + stop && batch.clean.load(std::memory_order_relaxed); ++r)
                batch.runRange(r, batch.scratch[worker]);
        });
        if (batch.twinsThroughPartition && batch.clean.load()) {
            parallelFor(pieces, 1, [&batch](std::uint32_t begin, std::uint32_t stop, std::uint32_t) {
                for (std::uint32_t p = begin; p < stop; ++p)
                    batch.twinPiece(p);
            });
        }
        first = end;
    }
    if (!batch.clean.load()) {
        // Back to placed and unstitched: the caller stitches face by face.
        std::uint32_t* twin = g.cornerTwin.data();
        for (std::uint32_t k = 0; k < corners; ++k)
            twin[k] = kNoIndex;
        for (std::uint32_t v = 0; v < vertices; ++v)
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
