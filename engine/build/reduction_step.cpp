// Vertex removal: the reduction step of the hierarchy builder. The vertex with
// the highest removal priority leaves an indexed max-heap over the builder's
// slots and per-vertex pairs and the record's keys; it is removed, together with its co-located copies,
// by half-edge collapses onto the targets the priority chose, once the link
// condition, the cross-ring test and the fold-over tests agree. Each removal
// is recorded with a split code (or an explicit neighbour pair) that lets the
// split find its neighbours again, and the neighbours are re-evaluated. The
// face valence of every present vertex lives in its split-code byte until the
// vertex is removed.
//
// The loop is the greedy one of the simplifiers that keep their candidates in
// a priority queue (as in Garland and Heckbert, "Surface simplification using
// quadric error metrics", 1997): take the best, test it, collapse it, update
// its neighbours; the test is the link condition (link_condition.cpp).
#include <algorithm>
#include <utility>

#include "engine/build/builder_state.h"
#include "engine/build/candidate_heap.h"
#include "engine/build/reduction_prefetch.h"
#include "engine/corner_collapse.h"
#include "engine/hierarchy_record.h"
#include "model/corner_walks.h"
#include "model/mesh_tags.h"

namespace {

// A seam ring removed in one step is one the priority evaluated whole.
static_assert(RemovalPriority::kMostTargetWrites == 2 * RemovalRing::kMaxMembers);

constexpr std::uint8_t kRecount = 255;

double cross2(double ax, double ay, double bx, double by) {
    return ax * by - ay * bx;
}

}  // namespace

void HierarchyBuilder::useRecord(HierarchyRecord* r) {
    hierarchyRecord_ = r;
    linkCondition_.clear();
    priority_.useRecordArrays(r ? r->splitCode.data() : nullptr, nullptr);
    heapHighWater_ = 0;
    if (!r)
        return;
    // Without its slots the heap takes no vertex, and the build is given up;
    // without the pairs nothing is evaluated either.
    const std::uint32_t n = r->fullVertexCount;
    if (!heapSlots_.reserve(n))
        outOfMemory_ = true;
    if (!targetsAndPositions_.resizeUnwritten(n)) {
        outOfMemory_ = true;
        return;
    }
    TargetAndPosition* pairs = targetsAndPositions_.data();
    const std::uint32_t* targets = r->collapseTarget.data();
    for (std::uint32_t v = 0; v < n; ++v)
        pairs[v] = TargetAndPosition{targets[v], kNoIndex};
    priority_.useRecordArrays(r->splitCode.data(), pairs);
}

CandidateHeap HierarchyBuilder::candidateHeap() {
    return CandidateHeap(heapSlots_.data(), targetsAndPositions_.data(), &heapHighWater_, *hierarchyRecord_);
}

void HierarchyBuilder::heapPush(std::uint32_t v, double priority) {
    if (heapSlots_.capacity() < hierarchyRecord_->fullVertexCount || !priority_.collapseTargets())
        return;
    candidateHeap().push(v, priority);
}

void HierarchyBuilder::heapUpdate(std::uint32_t v, double priority) {
    candidateHeap().update(v, priority);
}

void HierarchyBuilder::heapRemove(std::uint32_t v) {
    candidateHeap().remove(v);
}

std::uint32_t HierarchyBuilder::heapPop() {
    return candidateHeap().pop();
}

void HierarchyBuilder::releaseHeapArrays() {
    if (hierarchyRecord_)
        priority_.useRecordArrays(hierarchyRecord_->splitCode.data(), nullptr);
    heapSlots_.release();
    targetsAndPositions_.release();
    heapHighWater_ = 0;
}

void HierarchyBuilder::heapClear() {
    candidateHeap().clear();
    if (!priority_.collapseTargets())
        return;
    std::uint32_t* targets = hierarchyRecord_->collapseTarget.data();
    for (std::uint32_t v = 0, n = hierarchyRecord_->fullVertexCount; v < n; ++v)
        targets[v] = priority_.collapseTargets()[v].target;
}

bool HierarchyBuilder::gatherRemovalRing(std::uint32_t b) {
    const MeshGeometryBase& g = *priority_.mesh();
    RemovalRing& ring = removalRing_;
    ring.ringVertices.clear();
    ring.ringFaces.clear();
    ring.memberCount = 1;
    ring.removed[0] = b;
    if (const std::int32_t* dup = priority_.copyRings()) {
        for (std::int32_t m = dup[b]; m >= 0 && static_cast<std::uint32_t>(m) != b; m = dup[m]) {
            if (ring.memberCount == RemovalRing::kMaxMembers ||
                static_cast<std::uint32_t>(m) >= g.vertexCount)
                return false;
            ring.removed[ring.memberCount++] = static_cast<std::uint32_t>(m);
        }
    }
    const std::uint32_t* vertex = g.cornerVertex.data();
    const std::uint32_t* twin = g.cornerTwin.data();
    for (std::uint32_t i = 0; i < ring.memberCount; ++i) {
        const std::uint32_t u = ring.removed[i];
        const std::uint32_t t = priority_.collapseTargets()[u].target;
        ring.target[i] = t;
        ring.targetEntry[i] = kNoIndex;
        ring.collapseCorner[i] = kNoIndex;
        ring.reversed[i] = 0;
        const std::uint32_t c0 = g.vertexCorner[u];
        // A collapse moves a single fan only; a member without corners has nothing to remove.
        if (c0 == kNoIndex || g.furtherFans(u) || t == kNoIndex)
            return false;
        ring.border[i] = twin[cornerSlot(c0)] == kNoIndex;
        ring.ringBegin[i] = ring.ringVertices.count();
        std::uint32_t d = c0, last = c0;
        do {
            const std::uint32_t w = vertex[cornerSlot(nextCorner(d))];
            if (w == t) {
                ring.collapseCorner[i] = d;
                ring.targetEntry[i] = ring.ringVertices.count();
            }
            if (!ring.ringVertices.append(w) || !ring.ringFaces.append(faceOfCorner(d))) {
                priority_.noteMemoryShort();
                return false;
            }
            last = d;
            d = twin[cornerSlot(prevCorner(d))];
        } while (d != kNoIndex && d != c0);
        if (d == kNoIndex) {
            const std::uint32_t w = vertex[cornerSlot(prevCorner(last))];
            if (w == t)
                ring.targetEntry[i] = ring.ringVertices.count();
            if (!ring.ringVertices.append(w) || !ring.ringFaces.append(kNoIndex)) {
                priority_.noteMemoryShort();
                return false;
            }
        }
        ring.ringEnd[i] = ring.ringVertices.count();
        // A target that is no longer a neighbour (its evaluation went stale)
        // has no edge to collapse.
        if (ring.targetEntry[i] == kNoIndex)
            return false;
        if (ring.collapseCorner[i] == kNoIndex) {
            ring.collapseCorner[i] = prevCorner(last);
            ring.reversed[i] = 1;
        }
    }
    return true;
}

// The parts report a shortage of memory through a flag of their own, which
// becomes the priority's, where every step looks for it.
float HierarchyBuilder::removalError() {
    bool shortOfMemory = false;
    const float error = errorMeter_.removalError(priority_, removalRing_, &shortOfMemory);
    if (shortOfMemory)
        priority_.noteMemoryShort();
    return error;
}

void HierarchyBuilder::distributeFaceErrors() {
    bool shortOfMemory = false;
    errorMeter_.distributeFaceErrors(*priority_.mesh(), removalRing_, *hierarchyRecord_, &shortOfMemory);
    if (shortOfMemory)
        priority_.noteMemoryShort();
}

bool HierarchyBuilder::validateCollapse(std::uint32_t u, std::uint32_t t, std::uint32_t e) {
    bool shortOfMemory = false;
    const bool valid = linkCondition_.validateCollapse(linkScope(), u, t, e, &shortOfMemory);
    if (shortOfMemory)
        priority_.noteMemoryShort();
    return valid;
}

bool HierarchyBuilder::testFoldover(FoldoverPlane plane) {
    const MeshGeometryBase& g = *priority_.mesh();
    const Vec2f* uv = nullptr;
    if (plane != FoldoverPlane::PositionXY) {
        const bool first = plane == FoldoverPlane::UV;
        const ChannelHandle& handle = first ? g.uvs : g.uv2s;
        if (handle.bound()) {
            uv = handle.as<Vec2f>();
        } else if (const ChannelRecord* record = g.vertexChannels.find(first ? kTagUVs : kTagUV2s)) {
            uv = static_cast<const Vec2f*>(record->data);
        }
        if (!uv)
            return true;
    }
    auto coordinates = [&](std::uint32_t v, double* cx, double* cy) {
        if (uv) {
            *cx = uv[v].x;
            *cy = uv[v].y;
        } else {
            const Vec3d p = priority_.position(v);
            *cx = p.x;
            *cy = p.y;
        }
    };
    const RemovalRing& ring = removalRing_;
    const std::uint32_t* entries = ring.ringVertices.data();
    for (std::uint32_t i = 0; i < ring.memberCount; ++i) {
        const std::uint32_t t = ring.target[i];
        double px, py, tx, ty;
        coordinates(ring.removed[i], &px, &py);
        coordinates(t, &tx, &ty);
        std::uint32_t positive = 0, negative = 0;
        bool bad = false;
        const std::uint32_t begin = ring.ringBegin[i], end = ring.ringEnd[i];
        for (std::uint32_t k = begin; k < end; ++k) {
            if (entries[k] == t)
                continue;
            std::uint32_t next = k + 1;
            if (next == end) {
                if (ring.border[i])
                    continue;
                next = begin;
            }
            if (entries[next] == t)
                continue;
            double ax, ay, bx, by;
            coordinates(entries[k], &ax, &ay);
            coordinates(entries[next], &bx, &by);
            const double before = cross2(ax - px, ay - py, bx - px, by - py);
            if (before == 0.0)
                continue;
            if (before > 0.0)
                ++positive;
            else
                ++negative;
            const double after = cross2(ax - tx, ay - ty, bx - tx, by - ty);
            if (after == 0.0 || (before > 0.0) != (after > 0.0))
                bad = true;
        }
        // A region that is folded already cannot be judged by orientation.
        if (positive && negative)
            continue;
        if (bad)
            return false;
    }
    return true;
}

void HierarchyBuilder::updateValences(std::uint32_t u, std::uint32_t t, std::uint32_t left,
                                      std::uint32_t right) {
    const MeshGeometryBase& g = *priority_.mesh();
    std::uint8_t* val = priority_.valences();
    if (val[u] == kRecount || val[t] == kRecount) {
        val[t] = static_cast<std::uint8_t>(faceValence(g, t));
    } else {
        const int sum = int(val[u]) + int(val[t]) + (right == kNoIndex ? 2 : 0) - 4;
        val[t] = static_cast<std::uint8_t>(sum < 0 || sum > 255 ? 255 : sum);
    }
    for (std::uint32_t apex : {left, right}) {
        if (apex == kNoIndex)
            continue;
        if (val[apex] == kRecount || val[apex] == 0)
            val[apex] = static_cast<std::uint8_t>(faceValence(g, apex));
        else
            --val[apex];
    }
}

std::uint8_t HierarchyBuilder::ringPositionCode(HierarchyRecord& record, std::uint32_t t, std::uint32_t first,
                                                std::uint32_t second) {
    const MeshGeometryBase& g = *record.geometry;
    const std::uint32_t c0 = g.vertexCorner[t];
    if (g.furtherFans(t) || c0 == kNoIndex)
        return 0;
    // The positions along the ring the decoder lists (its first fan, the
    // border neighbour last), found in one walk without listing it.
    const bool closed = g.twinOf(c0) != kNoIndex;
    std::uint32_t len = 0, smallest = kNoIndex, start = 0;
    std::uint32_t pf = kNoIndex, ps = kNoIndex;
    forEachFanNeighbour(g, c0, [&](std::uint32_t w) {
        if (w < smallest) {
            smallest = w;
            start = len;
        }
        if (w == first)
            pf = len;
        else if (w == second)
            ps = len;
        ++len;
    });
    if (!closed)
        start = 0;
    if (pf == kNoIndex)
        return 0;
    std::uint32_t high = HierarchyRecord::kNoSecond;
    if (second != kNoIndex) {
        if (second == first)
            ps = pf;
        if (ps == kNoIndex)
            return 0;
        high = (ps + len - start) % len;
        if (high > 14)
            return 0;
    }
    const std::uint32_t low = (pf + len - start) % len;
    if (low >= 16)
        return 0;
    return static_cast<std::uint8_t>(high * 16 + low);
}

bool HierarchyBuilder::reserveSplitPairs(std::uint32_t members) {
    Array<IndexPair>& pairs = hierarchyRecord_->splitPairs;
    if (members > 0xffffffffu - pairs.count())
        return false;
    const std::uint32_t need = pairs.count() + members;
    if (need <= pairs.capacity())
        return true;
    // Growing geometrically keeps the reduction from reallocating per step.
    std::uint32_t grown = pairs.capacity() < 8 ? 16 : pairs.capacity();
    grown = grown > 0x7fffffffu ? 0xffffffffu : 2 * grown;
    if (grown < need)
        grown = need;
    return pairs.reserve(grown) || pairs.reserve(need);
}

void HierarchyBuilder::reconsider(std::uint32_t v) {
    double priority = 0.0;
    std::uint32_t representative = v;
    const bool candidate = priority_.evaluateCandidate(v, &priority, &representative);
    applyMove(candidate, representative, priority);
}

void HierarchyBuilder::applyMove(bool candidate, std::uint32_t representative, double priority) {
    const bool inHeap = priority_.collapseTargets()[representative].position != kNoIndex;
    if (candidate) {
        if (inHeap)
            heapUpdate(representative, priority);
        else
            heapPush(representative, priority);
    } else if (inHeap) {
        heapRemove(representative);
        priority_.collapseTargets()[representative].target = kNoIndex;
    }
}

RemovalResult HierarchyBuilder::collapseCheapest() {
    if (!hierarchyRecord_ || !priority_.mesh())
        return RemovalResult::Refused;
    const std::uint32_t b = heapPop();
    if (b == kNoIndex)
        return RemovalResult::Refused;
    // The vertex most likely taken next, whose data the step's own work can
    // fetch in its shadow.
    const std::uint32_t likely = candidateHeap().top();
    if (likely != kNoIndex)
        priority_.prefetchVertex(likely);
    if (!gatherRemovalRing(b))
        return priority_.memoryShort() ? RemovalResult::OutOfMemory : RemovalResult::Refused;
    prefetchListedCorners(*priority_.mesh(), removalRing_);
    const RemovalResult check = checkRemoval();
    if (check != RemovalResult::Removed)
        return check;
    collapseMembers(b);
    reevaluateNeighbours();
    if (errorLimitOn_)
        distributeFaceErrors();
    HierarchyRecord& r = *hierarchyRecord_;
    ++r.stepCount;
    ++r.stepsApplied;
    r.collapseOrder[r.fullVertexCount - r.stepsApplied] = b;
    // The step is whole, but a re-evaluation that ran short may have left a
    // removable neighbour out of the heap.
    return priority_.memoryShort() ? RemovalResult::OutOfMemory : RemovalResult::Removed;
}

RemovalResult HierarchyBuilder::checkRemoval() {
    const RemovalRing& ring = removalRing_;
    const std::uint32_t members = ring.memberCount;
    // A test that could not get its scratch memory has said no without
    // judging the removal.
    const auto refused = [this]() {
        return priority_.memoryShort() ? RemovalResult::OutOfMemory : RemovalResult::Refused;
    };
    for (std::uint32_t i = 0; i < members; ++i) {
        if (!validateCollapse(ring.removed[i], ring.target[i], ring.collapseCorner[i]))
            return refused();
    }
    // Co-located removals must not touch each other's neighbourhoods.
    for (std::uint32_t j = 0; j < members && members > 1; ++j) {
        for (std::uint32_t k = ring.ringBegin[j]; k < ring.ringEnd[j]; ++k) {
            const std::uint32_t w = ring.ringVertices[k];
            for (std::uint32_t i = 0; i < members; ++i) {
                if (i != j && (w == ring.removed[i] || w == ring.target[i]))
                    return RemovalResult::Refused;
            }
        }
    }
    if (preventXYFoldovers_ && !testFoldover(FoldoverPlane::PositionXY))
        return RemovalResult::Refused;
    if (testUV_ && !testFoldover(FoldoverPlane::UV))
        return RemovalResult::Refused;
    if (testUV2_ && !testFoldover(FoldoverPlane::UV2))
        return RemovalResult::Refused;
    // Refused outright whatever the limit; written so that an error that is
    // not a number is refused as well.
    if (errorLimitOn_) {
        const float error = removalError();
        if (error == kRefusedError || !(error <= errorLimit_))
            return refused();
    }
    // An uncoded member needs its pair: a pair that could not be stored would
    // make a later split read another step's neighbours.
    if (!reserveSplitPairs(members)) {
        priority_.noteMemoryShort();
        return RemovalResult::OutOfMemory;
    }
    return RemovalResult::Removed;
}

void HierarchyBuilder::collapseMembers(std::uint32_t b) {
    HierarchyRecord& r = *hierarchyRecord_;
    MeshGeometryBase& g = *priority_.mesh();
    const RemovalRing& ring = removalRing_;
    for (std::uint32_t i = 0; i < ring.memberCount; ++i) {
        const std::uint32_t u = ring.removed[i];
        const std::uint32_t t = ring.target[i];
        const std::uint32_t e = ring.collapseCorner[i];
        const std::uint32_t left = g.vertexOf(prevCorner(e));
        const std::uint32_t te = g.twinOf(e);
        const std::uint32_t right = te == kNoIndex ? kNoIndex : g.vertexOf(prevCorner(te));
        if (i > 0 && priority_.collapseTargets()[u].position != kNoIndex)
            heapRemove(u);
        // The ring walk checked everything the collapse requires, and the
        // cross-ring test keeps the members' faces apart.
        // Every vertex whose fans the collapse changes is u or a neighbour of
        // it: the neighbours' turns in the counted rings' walks are counted
        // anew, from the corners that change or from their whole walks.
        if (tuning().recountFromCorners) {
            const bool recount = linkCondition_.countsRings() && linkCondition_.noteCollapse(linkScope(), e, u);
            collapseHalfedge(g, e, u, t, false);
            if (recount && linkCondition_.countsRings())
                linkCondition_.recountCollapsed(linkScope());
        } else {
            const bool recount = linkCondition_.countsRings() && linkCondition_.listTouched(linkScope(), ring, i);
            if (recount)
                linkCondition_.noteTouchedWalks(linkScope());
            collapseHalfedge(g, e, u, t, false);
            if (recount && linkCondition_.countsRings())
                linkCondition_.recountTouched(linkScope());
        }
        --r.vertexCount;
        updateValences(u, t, left, right);
        const std::uint32_t second = ring.reversed[i] ? left : right;
        const std::uint8_t code = ringPositionCode(r, t, left, second);
        r.splitCode[u] = code;
        r.noteNeighbours(u, left, second);
        if (code == 0)
            r.splitPairs.append(IndexPair{left, second});
        if (i > 0)
            r.removalError[u] = r.removalError[b];
    }
}

void HierarchyBuilder::reevaluateNeighbours() {
    // Taken again: a co-located copy removed with the step's vertex has left the heap.
    const std::uint32_t next = candidateHeap().top();
    if (next != kNoIndex)
        prefetchFirstFace(*priority_.mesh(), next);
    if (tuning().batchReevaluation && reevaluateInBatch(next))
        return;
    const RemovalRing& ring = removalRing_;
    for (std::uint32_t i = 0; i < ring.memberCount; ++i) {
        for (std::uint32_t k = ring.ringBegin[i]; k < ring.ringEnd[i]; ++k)
            reconsider(ring.ringVertices[k]);
    }
}

bool HierarchyBuilder::reevaluateInBatch(std::uint32_t next) {
    // The evaluations read only the mesh, the valences and the fixed flags,
    // which the heap moves leave alone: running them all first keeps their
    // cache misses apart from the sifts'. Their collapse-target writes are
    // held back and replayed in order between the moves, so every array ends
    // as if each neighbour had been evaluated and moved in turn. Since the
    // mesh stands still meanwhile, the neighbours' fans can be walked first,
    // all side by side, and each evaluation takes its walked fan.
    const RemovalRing& ring = removalRing_;
    const std::uint32_t* entries = ring.ringVertices.data();
    const std::uint32_t entryCount = ring.ringVertices.count();
    if (!priority_.collapseTargets() || entryCount > 0xffffffffu / RemovalPriority::kMostTargetWrites ||
        !pendingMoves_.reserve(entryCount) ||
        !targetLog_.reserve(entryCount * RemovalPriority::kMostTargetWrites))
        return false;
    pendingMoves_.clear();
    targetLog_.clear();
    priority_.logTargetsTo(&targetLog_);
    ReevaluationPrefetch schedule{ReductionReads{priority_, heapSlots_}, entries, entryCount};
    schedule.fetchEntries();
    const bool walked = priority_.walkFansAhead(entries, entryCount);
    schedule.startAhead(next);
    for (std::uint32_t k = 0; k < entryCount; ++k) {
        schedule.beforeEvaluation(k, walked);
        if (walked)
            priority_.useWalkedFan(entries, k);
        PendingMove m{0.0, entries[k], 0, false};
        m.candidate = priority_.evaluateCandidate(m.representative, &m.priority, &m.representative);
        m.logEnd = targetLog_.count();
        pendingMoves_.append(m);
        priority_.forgetWalkedFan();
    }
    priority_.logTargetsTo(nullptr);
    replayPendingMoves();
    return true;
}

void HierarchyBuilder::replayPendingMoves() {
    const RemovalPriority::TargetWrite* log = targetLog_.data();
    std::uint32_t written = 0;
    for (std::uint32_t j = 0; j < pendingMoves_.count(); ++j) {
        const PendingMove& m = pendingMoves_[j];
        for (; written < m.logEnd; ++written)
            priority_.collapseTargets()[log[written].vertex].target = log[written].target;
        applyMove(m.candidate, m.representative, m.priority);
    }
}
