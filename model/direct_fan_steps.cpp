// The direct fan steps of the preparation: where the fans around a seam's cut
// or a vertex's split are plain enough to know what detaching and stitching
// the faces would leave (the same twins, the same listed corners), the
// result is written at once; the lone corners of a pole move to their
// copies in one sweep on the cores. The pass's directFanSteps turns them off, for the
// tests that compare the two ways.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "model/fan_index.h"
#include "model/mesh_geometry.h"
#include "model/mesh_preparation.h"
#include "model/preparation_common.h"
#include "runtime/parallel_work.h"

using namespace preparation;

namespace {

// Pieces of a pole's lone corners that go to the cores.
constexpr std::uint32_t kLoneCornerGrain = 4096;

}  // namespace

template <class Real>
std::uint32_t MeshPreparation<Real>::slitArriving(std::uint32_t v) const {
    const std::uint32_t first = g_.vertexCorner[v];
    return first != kNoIndex && g_.twinOf(first) == kNoIndex ? slitArrivingAt(g_, first) : kNoIndex;
}

template <class Real>
void MeshPreparation<Real>::restitchSlit(std::uint32_t v) {
    const std::uint32_t first = g_.vertexCorner[v];
    if (first == kNoIndex || g_.twinOf(first) != kNoIndex)
        return;
    const std::uint32_t arriving = slitArrivingAt(g_, first);
    if (arriving == kNoIndex)
        return;
    const std::uint32_t f1 = faceOfCorner(first);
    const std::uint32_t f2 = faceOfCorner(arriving);
    if (directFanSteps_ && restitchSlitDirectly(first, arriving))
        return;
    g_.indexDeferredAround(v, false);
    for (const std::uint32_t f : {f1, f2}) {
        g_.detachFace(f);
        g_.stitchCorner(4 * f);
        g_.stitchCorner(4 * f + 1);
        g_.stitchCorner(4 * f + 2);
    }
}

template <class Real>
void MeshPreparation<Real>::relistSingleFan(std::uint32_t v, std::uint32_t c) {
    std::uint32_t& first = g_.vertexCorner[v];
    if (first == c)
        return;
    if (!FanIndex::keepsAny(g_.fanIndex) && !g_.fanWatch_) {
        first = c;
        return;
    }
    g_.noteUnlisted(v, first, nullptr, nullptr);
    first = c;
    g_.noteListed(v, c, nullptr);
}

namespace {

// Whether w's fan, walked from its listed corner, closes within a bounded
// number of steps and holds corner c.
bool closedShortFanHolds(const MeshGeometryBase& g, std::uint32_t w, std::uint32_t c) {
    constexpr std::uint32_t kMaxSteps = 256;
    const std::uint32_t start = g.vertexCorner[w];
    if (start == kNoIndex)
        return false;
    const std::uint32_t* twin = g.cornerTwin.data();
    bool holds = false;
    std::uint32_t d = start;
    for (std::uint32_t steps = 0; steps < kMaxSteps; ++steps) {
        holds = holds || d == c;
        d = twin[cornerSlot(prevCorner(d))];
        if (d == kNoIndex)
            return false;
        if (d == start)
            return holds;
    }
    return false;
}

// Whether the open fan that starts at s, walked within a bounded number of
// steps, ends at corner c.
bool openFanEndsAt(const MeshGeometryBase& g, std::uint32_t s, std::uint32_t c) {
    constexpr std::uint32_t kMaxSteps = 256;
    const std::uint32_t* twin = g.cornerTwin.data();
    std::uint32_t d = s;
    for (std::uint32_t steps = 0; steps < kMaxSteps; ++steps) {
        const std::uint32_t next = twin[cornerSlot(prevCorner(d))];
        if (next == kNoIndex)
            return d == c;
        if (next == s)
            return false;
        d = next;
    }
    return false;
}

}  // namespace

template <class Real>
bool MeshPreparation<Real>::slitFacesArePlain(std::uint32_t d, std::uint32_t t) const {
    // Face f1 of d is (v, x, y), face f2 of t is (x, v, y2): four vertices,
    // y and y2 with one closed fan each that holds the face, the faces'
    // other edges stitched.
    const std::uint32_t g = nextCorner(d), h = prevCorner(d);
    const std::uint32_t e = nextCorner(t), z = prevCorner(t);
    const std::uint32_t v = g_.vertexOf(d), x = g_.vertexOf(t), y = g_.vertexOf(h), y2 = g_.vertexOf(z);
    if (g_.vertexOf(e) != v || g_.vertexOf(g) != x || v == x || y == v || y == x || y2 == v || y2 == x ||
        y == y2)
        return false;
    if (g_.vertexFans[y] || g_.vertexFans[y2])
        return false;
    const std::uint32_t tg = g_.twinOf(g), th = g_.twinOf(h), te = g_.twinOf(e), tz = g_.twinOf(z);
    if (tg == kNoIndex || th == kNoIndex || te == kNoIndex || tz == kNoIndex)
        return false;
    return closedShortFanHolds(g_, y, tg) && closedShortFanHolds(g_, y2, te);
}

template <class Real>
bool MeshPreparation<Real>::slitFacesArePillow(std::uint32_t d, std::uint32_t t) const {
    // Face f1 of d is (v, x, y), face f2 of t is (x, v, y): three vertices,
    // the faces' other edges stitched to each other, y without further fans
    // (its one fan is the two faces' corners, closed).
    const std::uint32_t g = nextCorner(d), h = prevCorner(d);
    const std::uint32_t e = nextCorner(t), z = prevCorner(t);
    const std::uint32_t v = g_.vertexOf(d), x = g_.vertexOf(t), y = g_.vertexOf(h);
    return g_.vertexOf(e) == v && g_.vertexOf(g) == x && g_.vertexOf(z) == y && v != x && y != v && y != x &&
           faceOfCorner(d) != faceOfCorner(t) && !g_.vertexFans[y] && g_.twinOf(g) == z && g_.twinOf(h) == e;
}

template <class Real>
inline void MeshPreparation<Real>::relistRestitchedFaces(std::uint32_t d, std::uint32_t t, bool keepX) {
    const std::uint32_t x = g_.vertexOf(t);
    // Where nothing follows the lists, the listings are set straight,
    // through locals (the kept cuts of a long run come one after another).
    const bool untold = !FanIndex::keepsAny(g_.fanIndex) && !g_.fanWatch_;
    const std::uint32_t* vertex = g_.cornerVertex.data();
    const std::uint32_t* twin = g_.cornerTwin.data();
    std::uint32_t* listedAt = g_.vertexCorner.data();
    for (const std::uint32_t f : {faceOfCorner(d), faceOfCorner(t)}) {
        const std::uint32_t listed[3] = {twin[3 * f + 2], 4 * f + 1, 4 * f + 2};
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t w = vertex[3 * f + k];
            if (w == x && keepX)
                continue;
            if (untold)
                listedAt[w] = listed[k];
            else
                relistSingleFan(w, listed[k]);
        }
    }
}

template <class Real>
bool MeshPreparation<Real>::restitchSlitDirectly(std::uint32_t d, std::uint32_t t) {
    // The slit at v runs from d (edge v -> x, a border) round to next(t)
    // (arriving edge x -> v, the same border the other way). Face f1 of d is
    // (v, x, y), face f2 of t is (x, v, y2). Where v, x, y and y2 are four
    // vertices, v, y and y2 have one fan each (v's open only here, y's and
    // y2's closed), the faces' other edges are stitched, and x either has
    // one fan listed at t (open only here) or one more listed fan before t
    // (the start of a fan that ends at the slit and is open elsewhere, whose
    // edge leads to neither v nor y2), detaching and stitching each face in
    // turn gives back every twin it took. Each face with corners c0, c1, c2
    // (in slot order) leaves vertex(c0) listed at twin(c2) and vertex(c1),
    // vertex(c2) at c1 and c2, f2's last; but x, when it had the other fan,
    // keeps it listed first and loses the entry of t. Two faces that are the
    // two sides of one triangle (y2 = y, their other edges stitched to each
    // other, as a fan that comes back to a neighbour leaves them at its
    // copy) come out the same way.
    const std::uint32_t v = g_.vertexOf(d), x = g_.vertexOf(t), y2 = g_.vertexOf(prevCorner(t));
    if ((!slitFacesArePillow(d, t) && !slitFacesArePlain(d, t)) || g_.vertexCorner[v] != d || g_.vertexFans[v])
        return false;
    FanNode* const other = g_.vertexFans[x];
    const std::uint32_t s = g_.vertexCorner[x];
    if (other) {
        if (other->corner != t || other->next || s == t || s == kNoIndex || g_.twinOf(s) != kNoIndex)
            return false;
        const std::uint32_t beyond = g_.vertexOf(nextCorner(s));
        if (beyond == v || beyond == y2)
            return false;
        // The fan started at s must be the one that ends at the slit (at
        // f1's corner of x): where t's fan ends there instead, the re-stitch
        // closes that fan and leaves s's as it is.
        if (!openFanEndsAt(g_, s, nextCorner(d)))
            return false;
    } else if (s != t) {
        return false;
    }
    g_.flags &= g_.KeptByEdits;
    std::uint32_t* twin = g_.cornerTwin.data();
    twin[cornerSlot(d)] = t;
    twin[cornerSlot(t)] = d;
    g_.noteLinked(d, t);
    if (other)
        g_.dropFanEntry(x, MeshGeometryBase::FanEntry{other, nullptr});
    relistRestitchedFaces(d, t, other != nullptr);
    return true;
}

template <class Real>
inline bool MeshPreparation<Real>::restitchedCutKeptAtFarEnd(std::uint32_t d, bool& openAtX) const {
    const std::uint32_t t = g_.twinOf(d);
    const std::uint32_t s = g_.vertexCorner[g_.vertexOf(t)];
    if (s == kNoIndex)
        return false;
    openAtX = g_.twinOf(s) == kNoIndex;
    if (openAtX) {
        const std::uint32_t beyond = g_.vertexOf(nextCorner(s));
        if (beyond == g_.vertexOf(d) || beyond == g_.vertexOf(prevCorner(t)))
            return false;
    }
    return true;
}

template <class Real>
bool MeshPreparation<Real>::restitchedCutKept(std::uint32_t d, bool& openAtX) const {
    const std::uint32_t t = g_.twinOf(d);
    if (t == kNoIndex)
        return false;
    const std::uint32_t v = g_.vertexOf(d), x = g_.vertexOf(t);
    if (g_.vertexFans[v] || g_.fanIndexed(v) || g_.vertexFans[x] || !slitFacesArePlain(d, t))
        return false;
    return restitchedCutKeptAtFarEnd(d, openAtX);
}

template <class Real>
bool MeshPreparation<Real>::keepRestitchedCut(std::uint32_t d) {
    // The one cut of v, whose only fan is closed, would open it into a slit
    // from d (v -> x) round to next(t) (x -> v), t = twin(d); with the faces
    // plain, the re-stitch would give the twins back at once
    // (restitchSlitDirectly). So the edge stays stitched and the fans are
    // listed as cut and re-stitch leave them: the cut lists d at v; at x it
    // lists t when x had one closed fan, or adds t's node to x's one open fan
    // (its start s leading to neither v nor y2), which the re-stitch drops.
    bool openAtX = false;
    if (!restitchedCutKept(d, openAtX))
        return false;
    const std::uint32_t v = g_.vertexOf(d), t = g_.twinOf(d);
    g_.flags &= g_.KeptByEdits;
    // Where nothing follows the lists, the faces' relisting below sets v's
    // listing anyway (v is in both faces).
    if (FanIndex::keepsAny(g_.fanIndex) || g_.fanWatch_)
        relistSingleFan(v, d);
    takeRawAttributes(v, d);
    relistRestitchedFaces(d, t, openAtX);
    return true;
}

template <class Real>
void MeshPreparation<Real>::cutWholeFan(std::uint32_t v, const Array<std::uint32_t>& cuts, bool closed,
                                        Array<std::uint32_t>& listing) {
    // Cut one by one, every corner of v would go through addFanStart, which
    // (v's list holding only corners whose edges are cut by then) never
    // purges anything and lists each as a new node; the index need not
    // follow that, as the split leaves fans of one corner to the walks.
    g_.abandonFanIndex(v);
    std::uint32_t* twins = g_.cornerTwin.data();
    g_.flags &= g_.KeptByEdits;
    // With nothing kept in the index and no watch on the lists, a far end
    // with one listed fan only needs that listing set; the rest goes through
    // addFanStart.
    const bool plain = !FanIndex::keepsAny(g_.fanIndex) && !g_.fanWatch_;
    for (std::uint32_t j = cuts.count(); j-- > 0;) {
        const std::uint32_t d = cuts[j];
        const std::uint32_t t = twins[cornerSlot(d)];
        twins[cornerSlot(d)] = kNoIndex;
        twins[cornerSlot(t)] = kNoIndex;
        const std::uint32_t w = g_.vertexOf(t);
        if (plain && !g_.vertexFans[w]) {
            std::uint32_t& first = g_.vertexCorner[w];
            if (first == t)
                continue;
            if (first == kNoIndex ||
                (twins[cornerSlot(first)] != kNoIndex && g_.backwardMeetsBorder(first))) {
                first = t;
                continue;
            }
        }
        if (!plain)
            g_.noteCut(d, t);
        g_.addFanStart(w, t);
    }
    // v's list as the cuts one by one leave it: a closed fan lists its last
    // corner first, then (each cut pushing a node at the head) the others in
    // walk order; an open fan keeps its start first.
    listing.clear();
    const std::uint32_t n = cuts.count();
    const std::uint32_t nodes = closed ? n - 1 : n;
    if (!listing.reserve(nodes + 1)) {
        if (closed)
            g_.vertexCorner[v] = cuts[n - 1];
        for (std::uint32_t j = nodes; j-- > 0;)
            g_.pushFanNode(v, cuts[j]);
        return;
    }
    listing.append(closed ? cuts[n - 1] : g_.vertexCorner[v]);
    for (std::uint32_t j = 0; j < nodes; ++j)
        listing.append(cuts[j]);
}

template <class Real>
bool MeshPreparation<Real>::cutWholeOnVisit(const MeshGeometryBase& g, std::uint32_t v, bool splitAll) {
    // The conditions under which validateVertexTopology's visit of v goes
    // to cutWholeFan, read before the pass: with every neighbour later in
    // the order, nothing changes v's fans before then.
    const std::uint8_t* b = g.edgeClasses.as<std::uint8_t>();
    const std::uint32_t first = v < g.vertexCount ? g.vertexCorner[v] : kNoIndex;
    if ((!splitAll && !b) || first == kNoIndex || g.vertexFans[v])
        return false;
    const std::uint32_t* twin = g.cornerTwin.data();
    std::uint32_t walked = 0, stitched = 0, last = first;
    const bool stopped = g.walkForward(first, [&](std::uint32_t d) {
        const std::uint32_t s = cornerSlot(d);
        ++walked;
        last = d;
        if (g.vertexOf(nextCorner(d)) <= v || g.vertexOf(prevCorner(d)) <= v)
            return true;
        if (twin[s] == kNoIndex)
            return false;
        ++stitched;
        return !splitAll && b[s] == 0;
    }) != kNoIndex;
    if (stopped)
        return false;
    const bool closed = twin[cornerSlot(prevCorner(last))] == first;
    return closed ? stitched == walked && stitched >= 2
                  : twin[cornerSlot(first)] == kNoIndex && stitched + 1 == walked && stitched >= 1;
}

template <class Real>
void MeshPreparation<Real>::listFans(std::uint32_t v, const Array<std::uint32_t>& listing,
                                     std::uint32_t from) {
    if (from >= listing.count())
        return;
    g_.vertexCorner[v] = listing[from];
    for (std::uint32_t j = listing.count(); j-- > from + 1;)
        g_.pushFanNode(v, listing[j]);
}

namespace {

// Whether the far ends of the listed corners (in listing order) fall into a
// few strictly rising, or strictly falling, runs whose ranges do not overlap:
// then no end comes twice. The ends of a pole's corners come round it in
// order, so this spares the sort of the full test.
bool endsInDisjointRuns(const MeshGeometryBase& g, const Array<std::uint32_t>& listing, bool rising) {
    constexpr std::uint32_t kMaxRuns = 4;
    std::uint32_t low[kMaxRuns], high[kMaxRuns];
    std::uint32_t runs = 0, previous = 0;
    for (std::uint32_t j = 0; j < listing.count(); ++j) {
        const std::uint32_t end = g.vertexOf(nextCorner(listing[j]));
        if (j == 0 || (rising ? end <= previous : end >= previous)) {
            if (runs == kMaxRuns)
                return false;
            low[runs] = high[runs] = end;
            ++runs;
        } else if (rising) {
            high[runs - 1] = end;
        } else {
            low[runs - 1] = end;
        }
        previous = end;
    }
    for (std::uint32_t i = 0; i < runs; ++i) {
        for (std::uint32_t k = i + 1; k < runs; ++k) {
            if (low[i] <= high[k] && low[k] <= high[i])
                return false;
        }
    }
    return true;
}

}  // namespace

template <class Real>
bool MeshPreparation<Real>::crowdedLoneCorners(const Array<std::uint32_t>& listing) const {
    if (listing.count() <= g_.kCrowdedEdgeCorners)
        return false;
    if (endsInDisjointRuns(g_, listing, true) || endsInDisjointRuns(g_, listing, false))
        return false;
    static thread_local Array<std::uint32_t> ends;
    ends.clear();
    if (!ends.reserve(listing.count()))
        return true;
    for (const std::uint32_t d : listing)
        ends.append(g_.vertexOf(nextCorner(d)));
    return g_.endRepeatsPastCrowding(ends);
}

template <class Real>
bool MeshPreparation<Real>::loneCornerMoves(std::uint32_t c) const {
    return g_.vertexCorner[g_.vertexOf(c)] == c && loneCornerWouldMove(c);
}

template <class Real>
bool MeshPreparation<Real>::loneCornerWouldMove(std::uint32_t c) const {
    // c at a is a fan of its own in face (a, p, q), listed first at a; the
    // edge p -> q is stitched to r, p and q have one fan each, q's listed at
    // prev(c) (the start of its fan, open at q -> a). Detaching the face
    // hands q's fan to r and unlists c; stitching it again (in any corner
    // order) links p -> q back to r, leaves p's and q's lists as they were
    // and lists c first at the new copy.
    const std::uint32_t a = g_.vertexOf(c), c1 = nextCorner(c), c2 = prevCorner(c);
    const std::uint32_t p = g_.vertexOf(c1), q = g_.vertexOf(c2);
    if (g_.fanIndexed(a) || p == q || p == a || q == a || g_.twinOf(c) != kNoIndex ||
        g_.twinOf(c2) != kNoIndex || g_.twinOf(c1) == kNoIndex)
        return false;
    return !g_.vertexFans[p] && !g_.vertexFans[q] && g_.vertexCorner[q] == c2 && g_.vertexCorner[p] != c1 &&
           g_.vertexCorner[p] != kNoIndex;
}

template <class Real>
std::uint32_t MeshPreparation<Real>::firstStayingLoneCorner(const Array<std::uint32_t>& listing,
                                                            std::uint32_t n) const {
    ThreadShare share(lightTestThreads());
    return firstFailing(n, kLoneCornerGrain,
                        [&](std::uint32_t k) { return loneCornerWouldMove(listing[k]); });
}

template <class Real>
void MeshPreparation<Real>::moveLoneCorner(std::uint32_t c, std::uint32_t d, std::uint32_t next) {
    g_.flags &= g_.KeptByEdits;
    const std::uint32_t a = g_.vertexOf(c);
    const bool plain = !FanIndex::keepsAny(g_.fanIndex) && !g_.fanWatch_;
    if (next == kNoIndex) {
        g_.dropFanEntry(a, MeshGeometryBase::FanEntry{nullptr, nullptr});
    } else {
        // What dropping the first entry does when the head node (next) takes its place.
        if (!plain)
            g_.noteUnlisted(a, c, nullptr, nullptr);
        g_.vertexCorner[a] = next;
    }
    g_.moveCorner(c, d);
    g_.vertexCorner[d] = c;
    if (!plain)
        g_.noteListed(d, c, nullptr);
}

template <class Real>
bool MeshPreparation<Real>::moveLoneCornersAtOnce(std::uint32_t a, const Array<std::uint32_t>& listing,
                                                  std::uint32_t copies, std::uint32_t n, bool noRings,
                                                  PlaceCopies place, void* context) {
    // While the fan index keeps nothing, a waits for nothing and no watch is
    // on the lists, a move changes no more than the two vertices' tables and
    // the state the index gives a new copy (moveLoneCorner's steps without
    // their book-keeping).
    FanIndex* const index = g_.fanIndex;
    if (n == 0 || n >= listing.count() || FanIndex::keepsAny(index) || g_.fanWatch_ ||
        (index && (index->waiting(a) || (copies + n > index->state.count() &&
                                         !index->state.resize(copies + n, FanIndex::Walked)))))
        return false;
    g_.flags &= g_.KeptByEdits;
    // Each move writes its own copy's entries and its own corner's vertex,
    // so the moves go to the cores. Added one by one to a's ring, the copies
    // leave a pointing at the last, each copy at the one before and the
    // first at what a pointed at (a itself without a ring).
    std::int32_t* const dup = noRings ? nullptr : g_.duplicates.as<std::int32_t>();
    const std::int32_t ringBefore = dup && dup[a] >= 0 ? dup[a] : static_cast<std::int32_t>(a);
    parallelFor(n, kLoneCornerGrain, [&](std::uint32_t begin, std::uint32_t end, std::uint32_t) {
        place(context, begin, end);
        for (std::uint32_t k = begin; k < end; ++k) {
            const std::uint32_t c = listing[k];
            const std::uint32_t d = copies + k;
            g_.zeroVertexAttributes(d);
            if (index && d >= index->builtVertexCount)
                index->settleNewCopy(d, g_.vertexCorner[d] == kNoIndex && !g_.vertexFans[d],
                                     FanIndex::Abandoned);
            g_.cornerVertex[cornerSlot(c)] = d;
            g_.vertexCorner[d] = c;
            if (dup)
                dup[d] = k == 0 ? ringBefore : static_cast<std::int32_t>(d - 1);
            g_.copySplitAttributes(d, a, c);
        }
    });
    if (dup)
        dup[a] = static_cast<std::int32_t>(copies + n - 1);
    g_.vertexCorner[a] = listing[n];
    return true;
}

template <class Real>
bool MeshPreparation<Real>::moveLoneCornerDirectly(std::uint32_t c, std::uint32_t d) {
    if (g_.vertexCorner[d] != kNoIndex || !loneCornerMoves(c))
        return false;
    moveLoneCorner(c, d, kNoIndex);
    return true;
}

template <class Real>
bool MeshPreparation<Real>::openFanMoves(const Array<std::uint32_t>& fan, MeshGeometryBase::FanEntry& lastEntry,
                                         bool& relistLast) const {
    // The fan of corners c_0 ... c_{k-1} at a, open at both ends, runs over
    // the neighbours p_0 ... p_k (c_j's face is a, p_j, p_{j+1}), which are
    // told apart from each other and from a. Detaching and stitching the
    // faces one by one, last first, cuts every twin of the faces and links
    // it back and hands each neighbour's fan over and takes it back; a's
    // first fan is gone and the copy lists c_0. A neighbour with one fan
    // listed at its open start is listed there again. Of one with further
    // fans, the entry that reaches the fan's corner there must be an open
    // start: at p_0 ... p_{k-1} not that corner itself, and the list comes
    // out as it was; at p_k it is prev(c_{k-1}), whose fan ends up listed
    // at the head of the nodes (relistLast, lastEntry the entry now), unless
    // the entry is first and the face stitches prev(c_{k-1}) before its
    // edge across (c_{k-1} in the face's second slot), which is left to the
    // steps. (Only a's corners change vertex, so the moves tell the fan
    // index all it needs: the twins, the neighbours' fans and lists end as
    // said.)
    const std::uint32_t k = fan.count();
    const std::uint32_t a = g_.vertexOf(fan[0]);
    // A crowded vertex's lists, which the fan index keeps apart from its
    // fan sequences, are left to the steps.
    auto crowdedLists = [&](std::uint32_t v) { return !g_.fanIndexed(v) && g_.fanIndex && g_.listsKept(v); };
    if (k == 0 || g_.fanWatch_ || g_.fanIndexed(a) || (g_.fanIndex && g_.listsKept(a)) ||
        g_.twinOf(fan[0]) != kNoIndex || g_.twinOf(prevCorner(fan[k - 1])) != kNoIndex)
        return false;
    // Neighbours with many corners on their further fans are left to the
    // steps: the search of their lists would cost as much.
    constexpr std::uint32_t kMostWalked = 64;
    auto plainNeighbour = [&](std::uint32_t p, std::uint32_t ours) {
        const std::uint32_t listed = g_.vertexCorner[p];
        // An indexed neighbour's fan sequences and listed corners come out
        // as they were too.
        if (p == a || listed == kNoIndex || crowdedLists(p))
            return false;
        if (!g_.vertexFans[p])
            return g_.twinOf(listed) == kNoIndex;
        std::uint32_t walked = 0, reaching = 0, entry = kNoIndex;
        auto reaches = [&](std::uint32_t start) {
            return g_.walkForward(start, [&](std::uint32_t e) { return ++walked > kMostWalked || e == ours; }) !=
                   kNoIndex;
        };
        if (reaches(listed)) {
            ++reaching;
            entry = listed;
        }
        for (const FanNode* node = g_.vertexFans[p]; node && walked <= kMostWalked; node = node->next) {
            if (reaches(node->corner)) {
                ++reaching;
                entry = node->corner;
            }
        }
        return walked <= kMostWalked && reaching == 1 && entry != ours && g_.twinOf(entry) == kNoIndex;
    };
    const std::uint32_t end = prevCorner(fan[k - 1]);
    const std::uint32_t last = g_.vertexOf(end);
    for (std::uint32_t j = 0; j < k; ++j) {
        const std::uint32_t p = g_.vertexOf(nextCorner(fan[j]));
        if (p == last || !plainNeighbour(p, nextCorner(fan[j])))
            return false;
        // The faces of one fan share no vertex but a and the edges between
        // them, so a repeat is among the other neighbours' faces' vertices.
        for (std::uint32_t i = 0; i < j; ++i) {
            if (g_.vertexOf(nextCorner(fan[i])) == p)
                return false;
        }
    }
    relistLast = false;
    lastEntry = MeshGeometryBase::FanEntry{nullptr, nullptr};
    if (last == a || g_.vertexCorner[last] == kNoIndex || crowdedLists(last))
        return false;
    if (!g_.vertexFans[last])
        return g_.twinOf(g_.vertexCorner[last]) == kNoIndex;
    // end starts its fan (no twin), so only an entry of end itself reaches it.
    if (g_.vertexCorner[last] == end)
        return relistLast = (fan[k - 1] & 3) != 1;
    std::uint32_t walked = 0;
    for (FanNode *node = g_.vertexFans[last], *previous = nullptr; node && ++walked <= kMostWalked;
         previous = node, node = node->next) {
        if (node->corner == end) {
            lastEntry = MeshGeometryBase::FanEntry{node, previous};
            // Already at the head: nothing to relist.
            relistLast = previous != nullptr;
            return true;
        }
    }
    return false;
}

template <class Real>
bool MeshPreparation<Real>::moveOpenFanDirectly(const Array<std::uint32_t>& fan, std::uint32_t d) {
    MeshGeometryBase::FanEntry lastEntry;
    bool relistLast = false;
    if (g_.vertexCorner[d] != kNoIndex || !openFanMoves(fan, lastEntry, relistLast))
        return false;
    g_.flags &= g_.KeptByEdits;
    const std::uint32_t a = g_.vertexOf(fan[0]);
    g_.dropFanEntry(a, MeshGeometryBase::FanEntry{nullptr, nullptr});
    if (relistLast) {
        const std::uint32_t end = prevCorner(fan[fan.count() - 1]);
        const std::uint32_t last = g_.vertexOf(end);
        g_.dropFanEntry(last, lastEntry);
        g_.pushFanNode(last, end);
    }
    for (std::uint32_t j = fan.count(); j-- > 0;)
        g_.moveCorner(fan[j], d, fan.count());
    g_.vertexCorner[d] = fan[0];
    g_.noteListed(d, fan[0], nullptr);
    return true;
}

template <class Real>
bool MeshPreparation<Real>::visitOnlyTakesAttributes(std::uint32_t v, const std::uint8_t* b,
                                                     std::uint32_t& corner) const {
    // validateVertexTopology's visit of v, read without changing anything.
    const std::uint32_t first = g_.vertexCorner[v];
    corner = first;
    if (first == kNoIndex)
        return true;
    if (g_.vertexFans[v])
        return false;
    const std::uint32_t* twin = g_.cornerTwin.data();
    std::uint32_t walked = 0, stitched = 0, cuts = 0, cut = kNoIndex, last = first;
    g_.walkForward(first, [&](std::uint32_t d) {
        const std::uint32_t s = cornerSlot(d);
        ++walked;
        last = d;
        if (twin[s] != kNoIndex) {
            ++stitched;
            if (b[s] != 0) {
                ++cuts;
                cut = d;
            }
        }
        return false;
    });
    // Nothing to cut: the split finds one fan and the re-stitch no slit.
    if (cuts == 0)
        return twin[cornerSlot(first)] != kNoIndex || slitArrivingAt(g_, first) == kNoIndex;
    bool openAtX = false;
    if (cuts != 1 || stitched != walked || twin[cornerSlot(prevCorner(last))] != first ||
        !restitchedCutKept(cut, openAtX))
        return false;
    corner = cut;
    return true;
}

template <class Real>
std::uint32_t MeshPreparation<Real>::visitAttributeRunAtOnce(std::uint32_t from, std::uint32_t to,
                                                             Array<std::uint32_t>& taken) {
    // Such a visit changes no twin, no fan and no vertex of a corner: what
    // the tests of the later visits read stays as it is, but for listed
    // corners, which only a kept cut changes (its faces' vertices). A vertex
    // with one closed fan tests the same from any corner of it, and the far
    // end's listing is tested again in order; a vertex without a cut whose
    // listed corner a kept cut changes before its turn ends the run there.
    // The attributes are left to takeAttributesOfRuns: nothing in the pass
    // reads them before.
    // Pieces of 2048 left the tests of 30,000 kept cuts to three or four
    // threads at most: the helpers come 50 to 150 us after the caller.
    constexpr std::uint32_t kGrain = 512;
    static_assert(kGrain % 64 == 0, "each word of kept cuts is one piece's");
    const std::uint8_t* b = g_.edgeClasses.as<std::uint8_t>();
    if (!b || to <= from || to > taken.count() || !directFanSteps_ || FanIndex::keepsAny(g_.fanIndex) ||
        g_.fanWatch_ || parallelWorkers(to - from, kGrain) < 2)
        return from;
    // The caller's test of the first visit spares a loop that would stop there.
    std::uint32_t firstCorner = kNoIndex;
    if (!visitOnlyTakesAttributes(from, b, firstCorner))
        return from;
    const std::uint32_t n = to - from;
    static thread_local Array<std::uint64_t> kept;
    kept.clear();
    if (!kept.resize((n + 63) / 64, 0))
        return from;
    std::uint32_t* corner = taken.data() + from;
    std::uint64_t* keptWords = kept.data();
    const std::uint32_t* twin = g_.cornerTwin.data();
    // The loop comes right after the visit of a pole or the run before it,
    // while some helpers of that loop are still on their way back to park.
    std::uint32_t tested = 0;
    {
        NoHelperStartsForReturning noStarts;
        ThreadShare share(lightTestThreads());
        tested = firstFailing(n, kGrain, [&](std::uint32_t k) {
            if (!visitOnlyTakesAttributes(from + k, b, corner[k]))
                return false;
            const std::uint32_t c = corner[k];
            if (c != kNoIndex && twin[cornerSlot(c)] != kNoIndex && b[cornerSlot(c)] != 0)
                keptWords[k / 64] |= std::uint64_t(1) << (k % 64);
            return true;
        });
    }
    // The kept cuts in order: keepRestitchedCut's far-end test and its
    // relisting.
    auto isKept = [&](std::uint32_t k) { return (keptWords[k / 64] >> (k % 64)) & 1; };
    const std::uint32_t* vertex = g_.cornerVertex.data();
    const std::uint32_t* listed = g_.vertexCorner.data();
    std::uint32_t end = tested;
    bool anyKept = false;
    for (std::uint32_t word = 0; word < (tested + 63) / 64 && 64 * word < end; ++word) {
        for (std::uint64_t bits = keptWords[word]; bits != 0; bits &= bits - 1) {
            const std::uint32_t k = 64 * word + static_cast<std::uint32_t>(__builtin_ctzll(bits));
            if (k >= end)
                break;
            const std::uint32_t c = corner[k], t = twin[cornerSlot(c)];
            bool openAtX = false;
            if (!restitchedCutKeptAtFarEnd(c, openAtX)) {
                end = k;
                break;
            }
            anyKept = true;
            relistRestitchedFaces(c, t, openAtX);
            // A vertex without a cut of its own, relisted before its turn.
            for (const std::uint32_t f : {faceOfCorner(c), faceOfCorner(t)}) {
                for (std::uint32_t j = 0; j < 3; ++j) {
                    const std::uint32_t w = vertex[3 * f + j] - from;
                    if (w > k && w < end && !isKept(w) && listed[from + w] != corner[w])
                        end = w;
                }
            }
        }
    }
    if (anyKept)
        g_.flags &= g_.KeptByEdits;
    return from + end;
}

template <class Real>
void MeshPreparation<Real>::takeAttributesInRuns(const Array<std::uint32_t>& taken,
                                                 const Array<std::uint32_t>& runs, std::uint32_t begin,
                                                 std::uint32_t end) {
    for (std::uint32_t r = 0; r + 1 < runs.count(); r += 2) {
        for (std::uint32_t v = std::max(begin, runs[r]); v < std::min(end, runs[r + 1]); ++v) {
            if (taken[v] != kNoIndex)
                takeRawAttributes(v, taken[v]);
        }
    }
}

template <class Real>
void MeshPreparation<Real>::takeAttributesOfRuns(const Array<std::uint32_t>& taken,
                                                 const Array<std::uint32_t>& runs) {
    constexpr std::uint32_t kGrain = 4096;
    parallelFor(taken.count(), kGrain, [&](std::uint32_t begin, std::uint32_t end, std::uint32_t) {
        takeAttributesInRuns(taken, runs, begin, end);
    });
}

// The members defined here, for both coordinate types.
#define DECIMORA_DIRECT_FAN_STEPS(Real)                                                                   \
    template bool MeshPreparation<Real>::crowdedLoneCorners(const Array<std::uint32_t>& listing) const;   \
    template bool MeshPreparation<Real>::cutWholeOnVisit(const MeshGeometryBase& g, std::uint32_t v,      \
                                                         bool splitAll);                                  \
    template bool MeshPreparation<Real>::keepRestitchedCut(std::uint32_t d);                              \
    template bool MeshPreparation<Real>::loneCornerMoves(std::uint32_t c) const;                          \
    template bool MeshPreparation<Real>::loneCornerWouldMove(std::uint32_t c) const;                      \
    template bool MeshPreparation<Real>::moveLoneCornerDirectly(std::uint32_t c, std::uint32_t d);        \
    template bool MeshPreparation<Real>::openFanMoves(const Array<std::uint32_t>& fan,                   \
                                                      MeshGeometryBase::FanEntry& lastEntry,              \
                                                      bool& relistLast) const;                            \
    template bool MeshPreparation<Real>::moveOpenFanDirectly(const Array<std::uint32_t>& fan,            \
                                                             std::uint32_t d);                           \
    template bool MeshPreparation<Real>::moveLoneCornersAtOnce(                                           \
        std::uint32_t a, const Array<std::uint32_t>& listing, std::uint32_t copies, std::uint32_t n,      \
        bool noRings, PlaceCopies place, void* context);                                                  \
    template bool MeshPreparation<Real>::restitchSlitDirectly(std::uint32_t d, std::uint32_t t);          \
    template bool MeshPreparation<Real>::restitchedCutKept(std::uint32_t d, bool& openAtX) const;         \
    template bool MeshPreparation<Real>::restitchedCutKeptAtFarEnd(std::uint32_t d, bool& openAtX) const; \
    template bool MeshPreparation<Real>::slitFacesArePlain(std::uint32_t d, std::uint32_t t) const;       \
    template bool MeshPreparation<Real>::slitFacesArePillow(std::uint32_t d, std::uint32_t t) const;      \
    template bool MeshPreparation<Real>::visitOnlyTakesAttributes(std::uint32_t v, const std::uint8_t* b, \
                                                                  std::uint32_t& corner) const;           \
    template std::uint32_t MeshPreparation<Real>::firstStayingLoneCorner(                                 \
        const Array<std::uint32_t>& listing, std::uint32_t n) const;                                      \
    template std::uint32_t MeshPreparation<Real>::slitArriving(std::uint32_t v) const;                    \
    template std::uint32_t MeshPreparation<Real>::visitAttributeRunAtOnce(                                \
        std::uint32_t from, std::uint32_t to, Array<std::uint32_t>& taken);                               \
    template void MeshPreparation<Real>::cutWholeFan(std::uint32_t v, const Array<std::uint32_t>& cuts,   \
                                                     bool closed, Array<std::uint32_t>& listing);         \
    template void MeshPreparation<Real>::listFans(std::uint32_t v, const Array<std::uint32_t>& listing,   \
                                                  std::uint32_t from);                                    \
    template void MeshPreparation<Real>::moveLoneCorner(std::uint32_t c, std::uint32_t d,                 \
                                                        std::uint32_t next);                              \
    template void MeshPreparation<Real>::relistRestitchedFaces(std::uint32_t d, std::uint32_t t,          \
                                                               bool keepX);                               \
    template void MeshPreparation<Real>::relistSingleFan(std::uint32_t v, std::uint32_t c);               \
    template void MeshPreparation<Real>::restitchSlit(std::uint32_t v);                                   \
    template void MeshPreparation<Real>::takeAttributesInRuns(const Array<std::uint32_t>& taken,          \
                                                              const Array<std::uint32_t>& runs,           \
                                                              std::uint32_t begin, std::uint32_t end);    \
    template void MeshPreparation<Real>::takeAttributesOfRuns(const Array<std::uint32_t>& taken,          \
                                                              const Array<std::uint32_t>& runs);
DECIMORA_DIRECT_FAN_STEPS(float)
DECIMORA_DIRECT_FAN_STEPS(double)
#undef DECIMORA_DIRECT_FAN_STEPS
