// The link condition of a collapse across co-located copies: collapsing u
// onto t keeps the mesh a manifold when no vertex other than the two apexes
// of the collapsed edge is a neighbour of both u and t, copies counted as
// one vertex (the condition of Dey, Edelsbrunner, Guha and Nekhayev,
// "Topology preserving edge contraction", 1999, in the corner table). A
// neighbour list that runs long is looked up through marks, and the
// neighbours of a long '#Dup' ring are counted once and kept up to date, so
// that a crowded point does not make every test as long as its ring.
#include "engine/build/link_condition.h"

#include <algorithm>

#include "engine/build/builder_state.h"
#include "model/corner_walks.h"

namespace {

// Lists of u's neighbours longer than this are looked up through marks.
constexpr std::uint32_t kScannedNeighbours = 32;
// A target's ring longer than kLongRing (duplicate_ring_index.h) has what its
// members' fans reach counted.
// A ring's state in reachStates_.
constexpr std::uint8_t kUnasked = 0;
constexpr std::uint8_t kAskedOnce = 1;
constexpr std::uint8_t kCounted = 2;
// The copies of u's other neighbours this many times fewer than the
// target's are walked from their side, without counting the target's ring.
constexpr std::uint64_t kWalkRatio = 4;

std::uint64_t reachKey(std::uint32_t ring, std::uint32_t v) {
    return std::uint64_t(ring) << 32 | v;
}

// Whether v (of an indexed ring) is counted by its ring alone: without
// copies, it is its ring's only member, so the two counts are one.
bool lone(const LinkScope& s, std::uint32_t v) {
    return s.lonesByRing && s.ringIndex.sizeOf(v) == 1;
}

}  // namespace

void LinkCondition::release() {
    neighbours_.release();
    marks_.release();
    stamp_ = 0;
    reachStates_.release();
    ringReach_.release();
    vertexReach_.release();
    countedRings_ = 0;
    touchedVertices_.release();
    touchedWalks_.release();
    touchedWalkEnds_.release();
    walkAfter_.release();
}

bool LinkCondition::validateCollapse(const LinkScope& s, std::uint32_t u, std::uint32_t t, std::uint32_t e,
                                     bool* memoryShort) {
    const MeshGeometryBase& g = s.g;
    std::uint32_t x, y;
    if (!edgeFacesAllowCollapse(g, e, &x, &y))
        return false;

    // u's neighbours with their co-located copies: t and its copies must not
    // reach any of them except through the faces that go.
    const std::int32_t* dup = s.dup;
    bool answer = false;
    if (dup && s.indexLongRings && s.ringIndex.covers(g, dup) && sharedThroughRings(s, u, t, x, y, &answer))
        return !answer;
    const std::uint32_t n = g.vertexCount;
    neighbours_.clear();
    bool complete = true;
    forEachFanNeighbour(g, g.vertexCorner[u], [&](std::uint32_t w) {
        if (w == t || w == x || w == y)
            return;
        auto list = [&](std::uint32_t m) {
            if (!neighbours_.append(m))
                complete = false;
        };
        list(w);
        if (dup)
            forEachOtherCopy(dup, n, w, list);
    });
    if (!complete)
        return !(*memoryShort = true);
    // The list holds whole rings, so a copy of w is listed exactly when w is.
    std::uint32_t copies = 0;
    const bool shared = reachesListed<false>(s, u, t, x, y, &copies);
    // Long rings are answered per ring from the next removal on.
    if (dup && (neighbours_.count() > kScannedNeighbours || copies >= kLongRing) && s.indexLongRings &&
        !s.ringIndex.tried(g, dup))
        s.ringIndex.build(g, dup);
    return !shared;
}

template <bool kRings>
bool LinkCondition::reachesListed(const LinkScope& s, std::uint32_t u, std::uint32_t t, std::uint32_t x,
                                  std::uint32_t y, std::uint32_t* copies) {
    const MeshGeometryBase& g = s.g;
    const std::uint32_t n = g.vertexCount;
    const std::uint32_t* list = neighbours_.data();
    const std::uint32_t count = neighbours_.count();
    // A short list is scanned; a long one is marked once so that each vertex
    // reached is looked up at once. Without the memory for the marks the
    // scan gives the same answer.
    const std::uint32_t* marks = nullptr;
    if (count > kScannedNeighbours && (marks_.count() >= n || marks_.resize(n, 0))) {
        if (++stamp_ == 0) {
            for (std::uint32_t& m : marks_)
                m = 0;
            stamp_ = 1;
        }
        std::uint32_t* own = marks_.data();
        for (std::uint32_t k = 0; k < count; ++k)
            own[list[k]] = stamp_;
        marks = own;
    }
    bool shared = false;
    auto check = [&](std::uint32_t w) {
        if (shared || w == u || w == x || w == y)
            return;
        std::uint32_t key = w;
        if constexpr (kRings) {
            key = s.ringIndex.ringOf(w);
            if (key == kNoIndex)
                return;
        }
        if (marks) {
            shared = marks[key] == stamp_;
            return;
        }
        for (std::uint32_t k = 0; k < count; ++k) {
            if (list[k] == key) {
                shared = true;
                return;
            }
        }
    };
    auto reach = [&](std::uint32_t m) {
        if (shared || g.vertexCorner[m] == kNoIndex)
            return;
        forEachFanNeighbour(g, g.vertexCorner[m], check);
        for (const FanNode* node = g.furtherFans(m); node && !shared; node = node->next)
            forEachFanNeighbour(g, node->corner, check);
    };
    reach(t);
    if (const std::int32_t* dup = s.dup) {
        forEachOtherCopy(dup, n, t, [&](std::uint32_t m) {
            ++*copies;
            reach(m);
        });
    }
    return shared;
}

bool LinkCondition::sharedThroughRings(const LinkScope& s, std::uint32_t u, std::uint32_t t, std::uint32_t x,
                                       std::uint32_t y, bool* shared) {
    const MeshGeometryBase& g = s.g;
    const DuplicateRingIndex& index = s.ringIndex;
    const std::uint32_t target = index.ringOf(t);
    if (target == kNoIndex)
        return false;
    // The rings of u's other neighbours: a vertex is a copy of one of them
    // exactly when its ring is listed (a vertex of a broken ring is in no
    // indexed ring, so it is in none of them).
    neighbours_.clear();
    bool indexed = true, complete = true;
    forEachFanNeighbour(g, g.vertexCorner[u], [&](std::uint32_t w) {
        if (w == t || w == x || w == y)
            return;
        const std::uint32_t r = index.ringOf(w);
        if (r == kNoIndex)
            indexed = false;
        else if (!neighbours_.append(r))
            complete = false;
    });
    if (!indexed || !complete)
        return false;
    const std::uint32_t* rings = neighbours_.data();
    const std::uint32_t count = neighbours_.count();
    *shared = false;
    if (count == 0)
        return true;
    // The cost of walking from either side: t's copies, or the copies of
    // u's other neighbours.
    const std::uint32_t targetCopies = index.sizeOf(t);
    std::uint64_t listedCopies = 0;
    for (std::uint32_t k = 0; k < count; ++k)
        listedCopies += index.sizeOf(rings[k]);
    const bool fewListed = listedCopies * kWalkRatio < targetCopies;
    if (targetCopies > kLongRing && !fewListed && countedRing(s, target)) {
        // Each of u, x and y once: their own turns in the walks do not count.
        const std::uint32_t own[3] = {u, x, y};
        for (std::uint32_t k = 0; k < count && !*shared; ++k) {
            const std::uint32_t total = ringReach_.get(reachKey(target, rings[k]));
            if (total == 0)
                continue;
            std::uint32_t through = 0;
            for (std::uint32_t i = 0; i < 3; ++i) {
                const std::uint32_t v = own[i];
                if (v != kNoIndex && (i == 0 || v != own[0]) && (i < 2 || v != own[1]) &&
                    index.ringOf(v) == rings[k])
                    through += lone(s, v) ? total : vertexReach_.get(reachKey(target, v));
            }
            *shared = total > through;
        }
        return true;
    }
    if (listedCopies < targetCopies) {
        *shared = listedReachTarget(s, u, x, y, target);
        return true;
    }
    std::uint32_t copies = 0;
    *shared = reachesListed<true>(s, u, t, x, y, &copies);
    return true;
}

bool LinkCondition::listedReachTarget(const LinkScope& s, std::uint32_t u, std::uint32_t x, std::uint32_t y,
                                      std::uint32_t target) {
    // w is a neighbour of a member m in m's fan walk exactly when a corner
    // of w follows a corner of m in a face, or w's corner starts a border
    // edge that ends at m (the closing neighbour of m's open fan): so the
    // corners of the listed copies answer the question from their side,
    // fans being listed as the builder keeps them (an open fan at its
    // border corner).
    const MeshGeometryBase& g = s.g;
    const std::int32_t* dup = duplicateRing(g);
    const std::uint32_t n = g.vertexCount;
    bool found = false;
    auto corners = [&](std::uint32_t w) {
        if (found || w == u || w == x || w == y)
            return;
        forEachVertexCorner(g, w, [&](std::uint32_t c) {
            if (found)
                return;
            found = s.ringIndex.ringOf(g.vertexOf(prevCorner(c))) == target ||
                    (g.twinOf(c) == kNoIndex && s.ringIndex.ringOf(g.vertexOf(nextCorner(c))) == target);
        });
    };
    for (std::uint32_t k = 0; k < neighbours_.count() && !found; ++k) {
        corners(neighbours_[k]);
        forEachOtherCopy(dup, n, neighbours_[k], corners);
    }
    return found;
}

bool LinkCondition::countedRing(const LinkScope& s, std::uint32_t ring) {
    const MeshGeometryBase& g = s.g;
    const std::uint32_t n = g.vertexCount;
    if (reachStates_.count() < n && !reachStates_.resize(n, kUnasked))
        return false;
    if (reachStates_[ring] == kCounted)
        return true;
    if (reachStates_[ring] == kUnasked) {
        reachStates_[ring] = kAskedOnce;
        return false;
    }
    bool complete = countReach(s, ring, ring, true);
    forEachOtherCopy(duplicateRing(g), n, ring, [&](std::uint32_t m) {
        if (complete)
            complete = countReach(s, ring, m, true);
    });
    if (!complete) {
        clear();
        return false;
    }
    reachStates_[ring] = kCounted;
    ++countedRings_;
    return true;
}

bool LinkCondition::countedReach(const LinkScope& s, std::uint32_t ring, std::uint32_t other, bool* reaches) {
    if (!countedRing(s, ring))
        return false;
    *reaches = ringReach_.get(reachKey(ring, other)) != 0;
    return true;
}

bool LinkCondition::countReach(const LinkScope& s, std::uint32_t ring, std::uint32_t v, bool add) {
    const MeshGeometryBase& g = s.g;
    bool complete = true;
    forEachFanCorner(g, v, [&](std::uint32_t c) {
        forEachFanNeighbour(g, c, [&](std::uint32_t w) {
            if (complete && s.ringIndex.ringOf(w) != kNoIndex)
                complete = changeReach(s, ring, w, add);
        });
    });
    return complete;
}

bool LinkCondition::changeReach(const LinkScope& s, std::uint32_t ring, std::uint32_t w, bool add) {
    return ringReach_.change(reachKey(ring, s.ringIndex.ringOf(w)), add) &&
           (lone(s, w) || vertexReach_.change(reachKey(ring, w), add));
}

bool LinkCondition::listTouched(const LinkScope& s, const RemovalRing& ring, std::uint32_t member) {
    touchedVertices_.clear();
    bool complete = true;
    auto touch = [&](std::uint32_t v) {
        const std::uint32_t r = s.ringIndex.ringOf(v);
        if (r != kNoIndex && reachStates_[r] == kCounted && !touchedVertices_.append(v))
            complete = false;
    };
    // u's ring, which the step removes whole, is too short to be counted.
    for (std::uint32_t k = ring.ringBegin[member]; k < ring.ringEnd[member]; ++k)
        touch(ring.ringVertices[k]);
    if (!complete) {
        clear();
        return false;
    }
    // A vertex met twice in the ring is recounted once.
    std::sort(touchedVertices_.begin(), touchedVertices_.end());
    touchedVertices_.resize(static_cast<std::uint32_t>(
        std::unique(touchedVertices_.begin(), touchedVertices_.end()) - touchedVertices_.begin()));
    return !touchedVertices_.isEmpty();
}

bool LinkCondition::listWalk(const LinkScope& s, std::uint32_t v, Array<std::uint32_t>& out) {
    const MeshGeometryBase& g = s.g;
    bool complete = true;
    forEachFanCorner(g, v, [&](std::uint32_t c) {
        forEachFanNeighbour(g, c, [&](std::uint32_t w) {
            if (complete && s.ringIndex.ringOf(w) != kNoIndex)
                complete = out.append(w);
        });
    });
    return complete;
}

void LinkCondition::noteTouchedWalks(const LinkScope& s) {
    touchedWalks_.clear();
    touchedWalkEnds_.clear();
    for (const std::uint32_t v : touchedVertices_) {
        if (!listWalk(s, v, touchedWalks_) || !touchedWalkEnds_.append(touchedWalks_.count())) {
            clear();
            return;
        }
    }
}

void LinkCondition::recountTouched(const LinkScope& s) {
    std::uint32_t begin = 0;
    for (std::uint32_t i = 0; i < touchedVertices_.count(); ++i) {
        const std::uint32_t v = touchedVertices_[i];
        const std::uint32_t ring = s.ringIndex.ringOf(v);
        const std::uint32_t* before = touchedWalks_.data() + begin;
        const std::uint32_t beforeCount = touchedWalkEnds_[i] - begin;
        begin = touchedWalkEnds_[i];
        walkAfter_.clear();
        if (!listWalk(s, v, walkAfter_)) {
            clear();
            return;
        }
        // The walks agree up to where the collapse changed the fan and again
        // after it: what lies between is what left and what joined.
        const std::uint32_t* after = walkAfter_.data();
        const std::uint32_t afterCount = walkAfter_.count();
        std::uint32_t head = 0;
        while (head < beforeCount && head < afterCount && before[head] == after[head])
            ++head;
        std::uint32_t tail = 0;
        while (tail < beforeCount - head && tail < afterCount - head &&
               before[beforeCount - 1 - tail] == after[afterCount - 1 - tail])
            ++tail;
        bool complete = true;
        for (std::uint32_t k = head; k + tail < beforeCount && complete; ++k)
            complete = changeReach(s, ring, before[k], false);
        for (std::uint32_t k = head; k + tail < afterCount && complete; ++k)
            complete = changeReach(s, ring, after[k], true);
        if (!complete) {
            clear();
            return;
        }
    }
}

bool LinkCondition::noteCollapse(const LinkScope& s, std::uint32_t e, std::uint32_t u) {
    const MeshGeometryBase& g = s.g;
    changedFaces_.clear();
    bool complete = true;
    auto note = [&](std::uint32_t c) {
        if (c == kNoIndex)
            return;
        const std::uint32_t f = faceOfCorner(c);
        for (const std::uint32_t listed : changedFaces_) {
            if (listed == f)
                return;
        }
        if (!changedFaces_.append(f))
            complete = false;
    };
    // The faces round u: their corners at u go to t, and the others' next
    // or previous vertex with them.
    forEachVertexCorner(g, u, note);
    // The removed faces, and those across their edges, whose twins the
    // collapse cuts and stitches anew.
    const std::uint32_t te = g.twinOf(e);
    for (const std::uint32_t removed : {e, te}) {
        if (removed == kNoIndex)
            continue;
        note(removed);
        for (std::uint32_t c = removed, k = 0; k < 3; ++k, c = nextCorner(c))
            note(g.twinOf(c));
    }
    if (!complete) {
        clear();
        return false;
    }
    return listFaceCorners(s, turnsBefore_);
}

void LinkCondition::recountCollapsed(const LinkScope& s) {
    if (!listFaceCorners(s, turnsAfter_))
        return;
    // Both lists sorted: what only the walks before had leaves the counts,
    // what only those after have joins them.
    const std::uint64_t* before = turnsBefore_.data();
    const std::uint64_t* after = turnsAfter_.data();
    const std::uint32_t beforeCount = turnsBefore_.count(), afterCount = turnsAfter_.count();
    std::uint32_t i = 0, j = 0;
    bool complete = true;
    auto change = [&](std::uint64_t key, bool add) {
        const std::uint32_t ring = static_cast<std::uint32_t>(key >> 32);
        complete = changeReach(s, ring, static_cast<std::uint32_t>(key), add);
    };
    while (complete && (i < beforeCount || j < afterCount)) {
        if (j == afterCount || (i < beforeCount && before[i] < after[j])) {
            change(before[i++], false);
        } else if (i == beforeCount || after[j] < before[i]) {
            change(after[j++], true);
        } else {
            ++i;
            ++j;
        }
    }
    if (!complete)
        clear();
}

bool LinkCondition::listFaceCorners(const LinkScope& s, Array<std::uint64_t>& out) {
    const MeshGeometryBase& g = s.g;
    const DuplicateRingIndex& index = s.ringIndex;
    out.clear();
    bool complete = true;
    for (const std::uint32_t f : changedFaces_) {
        if (g.isFreeFace(f))
            continue;
        for (std::uint32_t k = 0; k < 3 && complete; ++k) {
            const std::uint32_t c = cornerOf(f, k);
            const std::uint32_t ring = index.ringOf(g.vertexOf(c));
            if (ring == kNoIndex || ring >= reachStates_.count() || reachStates_[ring] != kCounted)
                continue;
            const std::uint32_t next = g.vertexOf(nextCorner(c));
            if (index.ringOf(next) != kNoIndex)
                complete = out.append(reachKey(ring, next));
            const std::uint32_t before = prevCorner(c);
            if (complete && g.twinOf(before) == kNoIndex) {
                const std::uint32_t closing = g.vertexOf(before);
                if (index.ringOf(closing) != kNoIndex)
                    complete = out.append(reachKey(ring, closing));
            }
        }
    }
    if (!complete) {
        clear();
        return false;
    }
    std::sort(out.begin(), out.end());
    return true;
}

void LinkCondition::clear() {
    reachStates_.clear();
    ringReach_.clear();
    vertexReach_.clear();
    countedRings_ = 0;
}

bool ReachCounts::change(std::uint64_t key, bool add) {
    if (std::uint32_t* count = counts_.find(key)) {
        if (!add && *count == 0)
            return false;
        *count += add ? 1 : std::uint32_t(-1);
        return true;
    }
    return add && counts_.insert(key, 1);
}

std::uint32_t ReachCounts::get(std::uint64_t key) const {
    const std::uint32_t* count = counts_.find(key);
    return count ? *count : 0;
}
