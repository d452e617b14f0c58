// The order a record's steps must keep (see StepDependencies): how the
// one-by-one moves record it, and the moves that run the steps side by side
// on the job's threads.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <span>
#include <thread>

#include "engine/corner_collapse.h"
#include "engine/hierarchy_record.h"
#include "engine/record_prefetch.h"
#include "runtime/debug_assert.h"
#include "runtime/parallel_work.h"

void StepDependencies::release() {
    recorded = sorted = pendingFrom = waves = 0;
    stopped = false;
    levels.release();
    pairsBefore.release();
    vertexRegion.release();
    stepWave.release();
    stepRegion.release();
    stepPlace.release();
    afterBegin.release();
    after.release();
    for (Array<std::uint32_t>& steps : regionSteps)
        steps.release();
    beforeBegin.release();
    before.release();
    noted.release();
    lastStep.release();
    for (Array<std::uint32_t>& part : parts)
        part.release();
}

void HierarchyRecord::notePace(double& pace, double nanoseconds, std::uint32_t steps) {
    const double now = nanoseconds / steps;
    pace = pace > 0 ? (pace + now) / 2 : now;
}

bool HierarchyRecord::prefersSideBySide(bool collapsing) {
    const int d = collapsing ? 0 : 1;
    // Each way is measured first; then the faster one is taken, and the
    // other once in a while, as the machine's load changes.
    constexpr std::uint32_t kOtherWayEvery = 8;
    if (!pacesChoose || sidePace[d] == 0)
        return true;
    if (onePace[d] == 0)
        return recordPace > 0 && 3 * sidePace[d] < recordPace;
    const bool faster = sidePace[d] < onePace[d];
    if (++sinceOtherWay[d] < kOtherWayEvery)
        return faster;
    sinceOtherWay[d] = 0;
    return !faster;
}

void HierarchyRecord::noteStepFaceOrder() {
    MeshGeometryBase* g = geometry;
    if (!g || stepsApplied != stepCount || g->faceSlotCount != g->faceCount || g->freeFace != kNoIndex ||
        (g->flags & MeshGeometryBase::StepFaceOrder))
        return;
    g->flags |= MeshGeometryBase::StepFaceOrder;
    // A new epoch: the notes of the earlier ones may name other slots.
    faceOrderEpoch = std::uint8_t(faceOrderEpoch % 255 + 1);
    if (faceOrderEpoch == 1) {
        for (StepEntry& e : stepEntries)
            e.epoch = 0;
    }
}

bool HierarchyRecord::wantsVertexRegions() const {
    return geometry && !dependencies.stopped && dependencies.recorded == 0 && stepsApplied == 0 &&
           stepCount != 0 && stepCount >= sideBySideSteps && jobThreadCount() >= 3 &&
           dependencies.vertexRegion.count() != geometry->vertexCount;
}

bool HierarchyRecord::recordsDependencies() const {
    const MeshGeometryBase& g = *geometry;
    // The rings are walked without the further-fan lists, which a mesh
    // marked for a long move has none of.
    // A record too short for a move side by side is not recorded.
    // Nor one whose moves would not have the threads for it.
    return !dependencies.stopped && stepCount >= sideBySideSteps && jobThreadCount() >= 3 &&
           stepsApplied == dependencies.recorded && stepsApplied < stepCount && g.noFurtherFans &&
           (g.flags & MeshGeometryBase::StepFaceOrder) && hasStepEntries() && g.freeFace == kNoIndex &&
           g.faceSlotCount == g.faceCount && dependencies.vertexRegion.count() == g.vertexCount;
}

namespace {

// A part of more vertices than this (a vertex of thousands of faces) ends
// the record: each step would walk the whole fan again.
constexpr std::uint32_t kLargestPart = 256;

// Appends p and every vertex of a face round p (with no further fans, the
// fan of its listed corner), whichever corner lists the fan: the walk goes
// both ways from it. True when the fan is open.
bool appendClosedRing(const MeshGeometryBase& g, std::uint32_t p, Array<std::uint32_t>& part) {
    if (p >= g.vertexCount)
        return false;
    part.append(p);
    const std::uint32_t c0 = g.vertexCorner[p];
    if (c0 == kNoIndex)
        return false;
    const std::uint32_t* vertex = g.cornerVertex.data();
    const std::uint32_t* twin = g.cornerTwin.data();
    // Round a closed fan the next vertices of the corners are all the
    // neighbours. The fan is walked from the listed corner both ways at once
    // (two chains of misses instead of one) until the walks meet.
    part.append(vertex[cornerSlot(nextCorner(c0))]);
    std::uint32_t f = c0, b = c0;
    bool open = false;
    for (;;) {
        const std::uint32_t nf = twin[cornerSlot(prevCorner(f))];
        const std::uint32_t tb = twin[cornerSlot(b)];
        if (nf == kNoIndex || tb == kNoIndex) {
            open = true;
            break;
        }
        if (nf == b || part.count() > kLargestPart)
            break;
        part.append(vertex[cornerSlot(nextCorner(nf))]);
        f = nf;
        const std::uint32_t nb = nextCorner(tb);
        if (nb == f)
            break;
        part.append(vertex[cornerSlot(nextCorner(nb))]);
        b = nb;
    }
    if (!open)
        return false;
    // An open fan: every face from one border to the other, with both
    // vertices of each corner.
    auto face = [&](std::uint32_t e) {
        part.append(vertex[cornerSlot(nextCorner(e))]);
        part.append(vertex[cornerSlot(prevCorner(e))]);
    };
    std::uint32_t d = c0;
    do {
        face(d);
        d = twin[cornerSlot(prevCorner(d))];
    } while (d != kNoIndex && d != c0 && part.count() <= kLargestPart);
    for (std::uint32_t e = c0; part.count() <= kLargestPart;) {
        const std::uint32_t tw = twin[cornerSlot(e)];
        if (tw == kNoIndex)
            break;
        e = nextCorner(tw);
        if (e == c0)
            break;
        face(e);
    }
    return true;
}

// An open fan is listed at its border corner.
bool openFan(const MeshGeometryBase& g, std::uint32_t p) {
    if (p >= g.vertexCount)
        return false;
    const std::uint32_t c = g.vertexCorner[p];
    return c != kNoIndex && g.cornerTwin[cornerSlot(c)] == kNoIndex;
}

}  // namespace

void HierarchyRecord::recordDependencies(const StepNote& note) {
    MeshGeometryBase& g = *geometry;
    StepDependencies& s = dependencies;
    const std::uint32_t k = stepsApplied - 1;
    // A step that changed the order of the faces, or left free slots, is not
    // a step of a level the record can vouch for: the record ends before it
    // (until the moves reach it again from the last step recorded).
    if (k != s.recorded || note.refused || !(g.flags & MeshGeometryBase::StepFaceOrder) ||
        g.freeFace != kNoIndex || g.faceSlotCount != g.faceCount)
        return;
    auto stop = [&] {
        s.release();
        s.stopped = true;
    };
    if (k == 0) {
        if (!s.levels.resize(stepCount + 1, 0) || !s.pairsBefore.resize(stepCount + 1, 0) ||
            !s.afterBegin.resize(stepCount + 1, 0) || !s.stepWave.resize(stepCount, 0) ||
            !s.stepRegion.resize(stepCount, 0) || !s.lastStep.resize(g.vertexCount, kNoIndex)) {
            stop();
            return;
        }
        s.after.clear();
        s.noted.clear();
        s.after.reserve(0, stepCount / 2);
        s.noted.reserve(0, stepCount / 2);
        s.pendingFrom = 0;
        s.levels[0] = note.facesBefore;
        s.pairsBefore[0] = note.pairsBefore;
    }
    // The levels do not depend on the history: a record that disagrees with
    // itself is not one to run side by side.
    if (s.levels.count() != stepCount + 1 || s.levels[k] != note.facesBefore ||
        s.pairsBefore[k] != note.pairsBefore || s.lastStep.count() != g.vertexCount ||
        k - s.pendingFrom >= StepDependencies::kPending) {
        stop();
        return;
    }
    Array<std::uint32_t>& part = s.parts[k % StepDependencies::kPending];
    part.clear();
    for (std::uint32_t i = 0; i < note.count; ++i) {
        const std::uint32_t w = note.w[i], x = note.x[i];
        if (note.u[i] < g.vertexCount)
            part.append(note.u[i]);
        if (w < g.vertexCount)
            part.append(w);
        if (x < g.vertexCount)
            part.append(x);
        // The target's faces hold every face round the removed vertex before
        // the collapse; the third vertices' fans are walked only where a fan
        // is open (to find its start) or the two faces shared their third vertex.
        const bool open = appendClosedRing(g, note.t[i], part);
        if (open || x == w || openFan(g, w))
            appendClosedRing(g, w, part);
        if (x != w && (open || openFan(g, x)))
            appendClosedRing(g, x, part);
    }
    if (part.count() > kLargestPart) {
        stop();
        return;
    }
    // The region goes first in the part; the last steps of its vertices are
    // fetched now and read a few steps later, in step order.
    const std::uint32_t region = s.vertexRegion[note.u[0] < g.vertexCount ? note.u[0] : 0];
    if (!part.append(region)) {
        stop();
        return;
    }
    const std::uint32_t* last = s.lastStep.data();
    for (std::uint32_t i = 0, n = part.count() - 1; i < n; ++i)
        __builtin_prefetch(last + part[i], 1);
    s.levels[k + 1] = g.faceCount;
    s.pairsBefore[k + 1] = splitPairCursor;
    s.recorded = k + 1;
    if (s.recorded - s.pendingFrom == StepDependencies::kPending)
        settleDependencies();
}

void HierarchyRecord::settleDependencies() {
    StepDependencies& s = dependencies;
    for (; s.pendingFrom < s.recorded; ++s.pendingFrom) {
        const std::uint32_t k = s.pendingFrom;
        const Array<std::uint32_t>& part = s.parts[k % StepDependencies::kPending];
        const std::uint32_t region = part[part.count() - 1];
        // The earlier steps that last held the part's vertices: the step's
        // wave follows theirs, and those of other regions are the ones it
        // waits for.
        std::uint32_t* last = s.lastStep.data();
        std::uint32_t wave = 0;
        std::uint32_t others[64];
        std::uint32_t otherCount = 0;
        bool kept = true;
        for (std::uint32_t i = 0, n = part.count() - 1; i < n; ++i) {
            const std::uint32_t q = last[part[i]];
            last[part[i]] = k;
            if (q == kNoIndex || q == k)
                continue;
            wave = std::max(wave, s.stepWave[q]);
            if (s.stepRegion[q] == region)
                continue;
            std::uint32_t j = 0;
            while (j < otherCount && others[j] != q)
                ++j;
            if (j < otherCount)
                continue;
            if (otherCount < 64) {
                others[otherCount++] = q;
            } else {
                kept &= s.after.append(q) && s.noted.append(std::uint64_t(q) << 32 | k);
            }
        }
        for (std::uint32_t j = 0; j < otherCount; ++j)
            kept &= s.after.append(others[j]) && s.noted.append(std::uint64_t(others[j]) << 32 | k);
        if (!kept) {
            s.release();
            s.stopped = true;
            return;
        }
        s.stepWave[k] = wave + 1;
        s.stepRegion[k] = std::uint8_t(region);
        s.afterBegin[k + 1] = s.after.count();
    }
    if (s.recorded == stepCount)
        s.lastStep.release();
}

void HierarchyRecord::sortDependencies() {
    StepDependencies& s = dependencies;
    settleDependencies();
    if (s.sorted == s.recorded || s.stopped)
        return;
    const std::uint32_t n = s.recorded;
    auto fail = [&] {
        s.sorted = 0;
        for (Array<std::uint32_t>& steps : s.regionSteps)
            steps.release();
        s.stepPlace.release();
        s.beforeBegin.release();
        s.before.release();
    };
    // The steps by wave (counting), then each region's in that order.
    // Bands of a few waves: a region's steps near each other in the step
    // order (and so often in the mesh) stay together, and a region whose
    // steps come late in the order still runs beside the others.
    const std::uint32_t band = StepDependencies::kBand;
    s.band = band;
    std::uint32_t top = 0, waves = 0;
    for (std::uint32_t k = 0; k < n; ++k)
        waves = std::max(waves, s.stepWave[k]);
    s.waves = waves;
    top = waves / band;
    Array<std::uint32_t> start, byWave;
    if (!start.resize(top + 2, 0) || !byWave.resize(n, 0) || !s.stepPlace.resize(stepCount, 0)) {
        fail();
        return;
    }
    for (std::uint32_t k = 0; k < n; ++k)
        ++start[s.stepWave[k] / band + 1];
    for (std::uint32_t w = 1; w < top + 2; ++w)
        start[w] += start[w - 1];
    for (std::uint32_t k = 0; k < n; ++k)
        byWave[start[s.stepWave[k] / band]++] = k;
    std::uint32_t counts[StepDependencies::kRegions] = {};
    for (std::uint32_t k = 0; k < n; ++k)
        ++counts[s.stepRegion[k]];
    for (std::uint32_t r = 0; r < StepDependencies::kRegions; ++r) {
        s.regionSteps[r].clear();
        if (!s.regionSteps[r].reserve(counts[r])) {
            fail();
            return;
        }
    }
    for (const std::uint32_t k : byWave) {
        Array<std::uint32_t>& steps = s.regionSteps[s.stepRegion[k]];
        s.stepPlace[k] = steps.count();
        steps.append(k);
    }
    // The noted pairs by earlier step (counting).
    if (!s.beforeBegin.resize(n + 1, 0) || !s.before.resize(s.noted.count(), 0)) {
        fail();
        return;
    }
    std::uint32_t* begin = s.beforeBegin.data();
    for (std::uint32_t k = 0; k <= n; ++k)
        begin[k] = 0;
    for (const std::uint64_t e : s.noted)
        ++begin[(e >> 32) + 1];
    for (std::uint32_t k = 1; k <= n; ++k)
        begin[k] += begin[k - 1];
    Array<std::uint32_t> cursor;
    if (!cursor.copyFrom(s.beforeBegin)) {
        fail();
        return;
    }
    for (const std::uint64_t e : s.noted)
        s.before[cursor[e >> 32]++] = std::uint32_t(e);
    s.sorted = n;
}

std::uint32_t HierarchyRecord::sideBySideReach(std::uint32_t target) const {
    const std::uint32_t at = stepsApplied;
    const MeshGeometryBase* g = geometry;
    // The state the record vouches for: a level of the hierarchy with the faces
    // in step order and no free slots, the steps' entries, no further fans,
    // and the counts the one-by-one steps would have there.
    if (!g || target == at || dependencies.sorted == 0 || at > dependencies.sorted || !hasStepEntries() ||
        !g->noFurtherFans || !(g->flags & MeshGeometryBase::StepFaceOrder) || g->freeFace != kNoIndex ||
        g->faceSlotCount != g->faceCount || g->faceCount != dependencies.levels[at] ||
        splitPairCursor != dependencies.pairsBefore[at] || jobThreadCount() < 3)
        return at;
    // A short move is over before the threads are under way, and steps in
    // long chains (a mesh whose steps all meet at one vertex) would keep the
    // threads waiting for each other.
    if ((target > at ? std::min(target, dependencies.sorted) - at : at - target) < sideBySideSteps ||
        std::uint64_t(dependencies.sorted) < std::uint64_t(sideBySideWidth) * dependencies.waves)
        return at;
    if (target > at) {
        // Collapses fill their holes and leave the cut to the move's end.
        if (!cutLater)
            return at;
        return std::min(target, dependencies.sorted);
    }
    // Splits take the room the move reserved, whose channels count it.
    if (!splitRoom.countsLater || splitRoom.faceSlots < dependencies.levels[target] ||
        g->cornerVertex.capacity() < 3 * std::uint64_t(dependencies.levels[target]) ||
        g->cornerTwin.capacity() < 3 * std::uint64_t(dependencies.levels[target]))
        return at;
    return target;
}

std::uint32_t HierarchyRecord::levelForFaces(bool collapsing, std::int64_t faceLimit) const {
    const std::uint32_t at = stepsApplied;
    if (dependencies.sorted == 0 || at > dependencies.sorted)
        return at;
    const std::uint32_t* levels = dependencies.levels.data();
    if (collapsing) {
        // The first level from here on with at most faceLimit faces.
        const std::uint32_t* end = levels + dependencies.sorted + 1;
        const std::uint32_t* first = std::partition_point(
            levels + at, end, [&](std::uint32_t faces) { return std::int64_t(faces) > faceLimit; });
        return first == end ? dependencies.sorted : std::uint32_t(first - levels);
    }
    // The last level below here with at least faceLimit faces, or the full
    // resolution.
    const std::uint32_t* first = std::partition_point(
        levels, levels + at, [&](std::uint32_t faces) { return std::int64_t(faces) >= faceLimit; });
    return first == levels ? 0 : std::uint32_t(first - levels) - 1;
}

// One thread's share of a move side by side: what its steps changed of the
// counts that the move's end sets.
struct alignas(64) HierarchyRecord::SideBySideWorker {
    Array<std::uint32_t> setFaces;
    // Per face set, the last step (and member) of this thread that set the
    // set's error, plus one, and that error.
    Array<std::uint64_t> setErrorKey;
    Array<float> setError;
    std::uint32_t members = 0;
    std::uint32_t pairs = 0;
    std::uint32_t faces = 0;
    bool setsChanged = false;
    bool failed = false;
};

void HierarchyRecord::collapseAlongsideStep(std::uint32_t k, SideBySideWorker& worker) {
    MeshGeometryBase& g = *geometry;
    StepEntry* entry = stepEntries[k].alone ? &stepEntries[k] : nullptr;
    const std::uint32_t v = collapseOrder[fullVertexCount - 1 - k];
    std::uint32_t list[kMaxRingMembers];
    const std::uint32_t count = entry ? (list[0] = v, 1) : removalList(v, list);
    const float* err = errorChannel.as<float>();
    const bool faceSetUpdate = g.faceSets && err && faceSetError.count() == g.faceSetCount();
    StepFaces faces;
    faces.faceCount = dependencies.levels[k];
    faces.setFaces = worker.setFaces.data();
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t u = list[i];
        const std::uint32_t t = entry ? entry->target : collapseTarget[u];
        if ((entry ? entry->code : splitCode[u]) == 0)
            ++worker.pairs;
        auto runsToT = [&](std::uint32_t d) { return g.cornerVertex[cornerSlot(nextCorner(d))] == t; };
        std::uint32_t a = kNoIndex;
        if (g.vertexCorner[u] != kNoIndex)
            a = g.walkForward(g.vertexCorner[u], runsToT);
        if (a == kNoIndex)
            a = g.vertexCorner[t];
        SplitNeighbours undo;
        SplitCorners corners;
        const bool collapsed =
            collapseAlongside(g, a, u, t, faces, entry ? &undo : nullptr, entry ? &corners : nullptr);
        worker.failed |= !collapsed;
        if (entry) {
            // The entries of steps near in the order share lines, and other
            // threads run those steps: an entry is written only when its
            // notes change (the steps leave the same ones each time).
            const std::uint32_t a = collapsed && entry->code != 0 ? undo.a : kNoIndex;
            if (entry->a != a || entry->b != undo.b || entry->A != corners.A || entry->B != corners.B ||
                entry->acrossA != corners.acrossA || entry->epoch != faceOrderEpoch) {
                entry->a = a;
                entry->b = undo.b;
                entry->A = corners.A;
                entry->B = corners.B;
                entry->acrossA = corners.acrossA;
                entry->epoch = faceOrderEpoch;
            }
        }
        ++worker.members;
        if (faceSetUpdate) {
            const std::uint32_t c = g.vertexCorner[t];
            if (c != kNoIndex) {
                const std::uint32_t set = g.faceSets->faceSetIndex.as<std::uint32_t>()[faceOfCorner(c)];
                const std::uint64_t key = (std::uint64_t(k) * kMaxRingMembers + i) + 1;
                if (set < faceSetError.count() && key > worker.setErrorKey[set]) {
                    worker.setErrorKey[set] = key;
                    worker.setError[set] = err[u];
                }
            }
        }
    }
    worker.setsChanged |= faces.setsChanged;
    worker.failed |= faces.faceCount != dependencies.levels[k + 1];
    worker.faces += dependencies.levels[k] - dependencies.levels[k + 1];
}

void HierarchyRecord::splitAlongsideStep(std::uint32_t k, SideBySideWorker& worker) {
    MeshGeometryBase& g = *geometry;
    StepEntry* entry = stepEntries[k].alone ? &stepEntries[k] : nullptr;
    const std::uint32_t v = collapseOrder[fullVertexCount - 1 - k];
    std::uint32_t list[kMaxRingMembers];
    const std::uint32_t count = entry ? (list[0] = v, 1) : removalList(v, list);
    StepFaces faces;
    faces.faceCount = dependencies.levels[k + 1];
    faces.setFaces = worker.setFaces.data();
    // The pairs of the uncoded members come off the list from where the
    // steps below this one leave its cursor.
    std::uint32_t cursor = dependencies.pairsBefore[k + 1];
    for (std::uint32_t i = count; i-- > 0;) {
        const std::uint32_t u = list[i];
        const std::uint32_t t = entry ? entry->target : collapseTarget[u];
        const std::uint8_t code = entry ? entry->code : splitCode[u];
        IndexPair pair;
        // Corners noted in this epoch name the faces round t that they named
        // then (they lie in the step's part); others could name any face,
        // which another thread may be changing: the split searches then.
        SplitCorners corners;
        const bool noted = code != 0 && entry && entry->a != kNoIndex;
        const bool notedCorners = noted && entry->epoch == faceOrderEpoch;
        if (notedCorners)
            corners = SplitCorners{entry->A, entry->B, entry->single};
        if (noted) {
            pair = {entry->a, entry->b};
        } else if (code != 0) {
            pair = decodeSplitNeighbors(code, t);
        } else if (cursor != 0 && cursor <= splitPairs.count()) {
            pair = splitPairs[--cursor];
            ++worker.pairs;
        } else {
            worker.failed = true;
            continue;
        }
        worker.failed |=
            !splitAlongside(g, t, u, pair.first, pair.second, faces, notedCorners ? &corners : nullptr);
        if (notedCorners && entry->single != corners.single)
            entry->single = corners.single;
        ++worker.members;
    }
    worker.setsChanged |= faces.setsChanged;
    worker.failed |= faces.faceCount != dependencies.levels[k];
    worker.faces += dependencies.levels[k] - dependencies.levels[k + 1];
}

namespace {

void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

namespace {

// One region's run in a move: its steps from done on (collapses: up to stop,
// splits: down to stop), and whether a thread runs them now. On a line of
// its own: the thread running the region writes done after every step, and
// the others read it when one of their steps waits for one of its.
struct alignas(64) RegionRun {
    std::uint32_t done = 0;
};
// Which thread may run the region, and where it stands for the threads
// choosing one: the step it runs next (kNoIndex when through), written when
// a thread lets go of the region. On a line apart from done, which the
// owner writes after each step.
struct alignas(64) RegionTurn {
    std::uint32_t owned = 0;
    std::uint32_t stop = 0;
    std::uint64_t next = ~std::uint64_t(0);
};

}  // namespace

void HierarchyRecord::moveSideBySide(std::uint32_t target, const MoveProgress& progress) {
    const auto startTime = std::chrono::steady_clock::now();
    MeshGeometryBase& g = *geometry;
    const StepDependencies& s = dependencies;
    const std::uint32_t at = stepsApplied;
    const bool collapsing = target > at;
    const std::uint32_t low = std::min(at, target), high = std::max(at, target);
    constexpr std::uint32_t kRegions = StepDependencies::kRegions;
    RegionRun regions[kRegions];
    RegionTurn turns[kRegions];
    // A region's steps come by wave, and the move takes those in [low, high);
    // the others are passed over where they come.
    auto inRange = [&](std::uint32_t k) { return k >= low && k < high; };
    const std::uint32_t* stepWave = s.stepWave.data();
    const std::uint8_t* stepRegion = s.stepRegion.data();
    const std::uint32_t* stepPlace = s.stepPlace.data();
    // Where the step a region runs next from place i on stands in the
    // regions' order (its band of waves, then its index), passing over the
    // steps out of the move; all ones when through.
    constexpr std::uint64_t kThrough = ~std::uint64_t(0);
    const std::uint32_t band = s.band;
    auto key = [&](std::uint32_t k) { return std::uint64_t(stepWave[k] / band) << 32 | k; };
    auto nextOf = [&](std::uint32_t r, std::uint32_t i) {
        const Array<std::uint32_t>& steps = s.regionSteps[r];
        if (collapsing) {
            while (i < steps.count() && !inRange(steps[i]))
                ++i;
            return i == steps.count() ? kThrough : key(steps[i]);
        }
        while (i > 0 && !inRange(steps[i - 1]))
            --i;
        return i == 0 ? kThrough : key(steps[i - 1]);
    };
    for (std::uint32_t r = 0; r < kRegions; ++r) {
        regions[r].done = collapsing ? 0 : s.regionSteps[r].count();
        turns[r].stop = collapsing ? s.regionSteps[r].count() : 0;
        turns[r].next = nextOf(r, regions[r].done);
    }
    const std::uint32_t total = high - low;
    const std::uint32_t threads = parallelWorkers(jobThreadCount(), 1);
    std::unique_ptr<SideBySideWorker[]> workers(new (std::nothrow) SideBySideWorker[threads]);
    const std::uint32_t sets = g.faceSetCount();
    const std::uint32_t errorSets = faceSetError.count();
    if (!workers)
        return;
    for (std::uint32_t t = 0; t < threads; ++t) {
        SideBySideWorker& w = workers[t];
        if (!w.setFaces.resize(sets, 0) || !w.setErrorKey.resize(errorSets, 0) ||
            !w.setError.resize(errorSets, 0))
            return;
    }
    // A split move's steps write the faces of their levels straight into
    // the room: the tables count every slot of the target level at once.
    if (!collapsing) {
        g.cornerVertex.extendUnwritten(3 * s.levels[target]);
        g.cornerTwin.extendUnwritten(3 * s.levels[target]);
    }
    const std::uint32_t* after = s.after.data();
    const std::uint32_t* afterBegin = s.afterBegin.data();
    const std::uint32_t* before = s.before.data();
    const std::uint32_t* beforeBegin = s.beforeBegin.data();
    // Whether a step may run now: every step of another region that it
    // waits for has run (a collapse) or been undone (a split). A region has
    // passed the places below done (collapses), or from done on (splits).
    auto doneIn = [&](std::uint32_t q) {
        return std::atomic_ref<std::uint32_t>(regions[stepRegion[q]].done).load(std::memory_order_acquire);
    };
    auto ready = [&](std::uint32_t k) {
        for (std::uint32_t i = afterBegin[k], e = afterBegin[k + 1]; i < e; ++i) {
            const std::uint32_t q = after[i];
            if (q >= low && doneIn(q) <= stepPlace[q])
                return false;
        }
        return true;
    };
    auto readyToSplit = [&](std::uint32_t k) {
        for (std::uint32_t i = beforeBegin[k], e = beforeBegin[k + 1]; i < e; ++i) {
            const std::uint32_t q = before[i];
            if (q < high && doneIn(q) > stepPlace[q])
                return false;
        }
        return true;
    };
    std::uint32_t processed = 0, facesDone = 0, published = 0;
    constexpr std::uint32_t kPublishSteps = 16384;
    // Runs region r's steps until it is through or a step must wait; the
    // steps run.
    // The step entries and removed vertices of a region's next steps lie
    // apart (the region's steps are a part of the step order): fetched
    // well ahead. What the steps read of the mesh is fetched as the moves
    // one by one fetch it, for the steps that may run: their faces are no
    // other thread's to change.
    const StepEntry* entries = stepEntries.data();
    const std::uint32_t* order = collapseOrder.data();
    const std::uint32_t n = fullVertexCount;
    const std::uint32_t* levels = s.levels.data();
    const std::uint32_t* vertexSlots = g.cornerVertex.data();
    const std::uint32_t* twinSlots = g.cornerTwin.data();
    const std::uint32_t* setSlots =
        g.faceSets && g.faceSets->faceSetIndex.data ? g.faceSets->faceSetIndex.as<std::uint32_t>() : nullptr;
    constexpr std::uint32_t kEntryAhead = 16, kSlotsAhead = 8, kMeshAhead = 9;
    // The lines a step reads by its index: its entry, removed vertex, level
    // and dependencies (the steps one by one read them in a row).
    auto fetchEntry = [&](std::uint32_t k, std::uint32_t) {
        __builtin_prefetch(entries + k);
        __builtin_prefetch(order + (n - 1 - k));
        __builtin_prefetch(levels + k);
        __builtin_prefetch(collapsing ? afterBegin + k : beforeBegin + k);
        if (!collapsing)
            __builtin_prefetch(s.pairsBefore.data() + k + 1);
    };
    // The face slots of the step's level, which it empties or fills: the
    // slots of the steps one by one are the last ones in turn, here apart.
    auto fetchSlots = [&](std::uint32_t k) {
        const std::uint32_t f = levels[k + 1];
        __builtin_prefetch(vertexSlots + 3 * f, 1);
        __builtin_prefetch(twinSlots + 3 * f, 1);
        if (levels[k] - f > 1) {
            __builtin_prefetch(vertexSlots + 3 * f + 5, 1);
            __builtin_prefetch(twinSlots + 3 * f + 5, 1);
        }
        if (setSlots)
            __builtin_prefetch(setSlots + f, 1);
    };
    const std::uint8_t epoch = faceOrderEpoch;
    // A split move's noted corners may lie in any slot up to its target's.
    const std::uint32_t slots = collapsing ? g.faceSlotCount : s.levels[target];
    auto runRegion = [&](RegionRun& run, const Array<std::uint32_t>& steps, SideBySideWorker& mine) {
        std::atomic_ref<std::uint32_t> done(run.done);
        std::uint32_t i = done.load(std::memory_order_relaxed);
        std::uint32_t ran = 0;
        const std::uint32_t* list = steps.data();
        const std::uint32_t end = steps.count();
        // The next steps of the move that may run, from i on: fetched ahead.
        // (sized for the furthest step the fetch may name)
        std::uint32_t window[17];
        if (collapsing) {
            for (std::uint32_t j = 1; j < kEntryAhead && i + j < end; ++j)
                fetchEntry(list[i + j], 0);
            for (std::uint32_t j = 1; j < kSlotsAhead && i + j < end; ++j)
                fetchSlots(list[i + j]);
            // Places from i up to readyEnd are out of the move or may run.
            std::uint32_t readyEnd = i;
            for (;;) {
                const std::uint32_t from = i;
                while (i < end && !inRange(list[i]))
                    ++i;
                if (i != from)
                    done.store(i, std::memory_order_release);
                if (i == end)
                    break;
                readyEnd = std::max(readyEnd, i);
                while (readyEnd < end && readyEnd < i + kMeshAhead &&
                       (!inRange(list[readyEnd]) || ready(list[readyEnd])))
                    ++readyEnd;
                if (readyEnd == i)
                    break;
                std::uint32_t ahead = 0;
                for (std::uint32_t p = i; p < readyEnd; ++p) {
                    if (inRange(list[p]))
                        window[ahead++] = list[p];
                }
                if (i + kEntryAhead < end)
                    fetchEntry(list[i + kEntryAhead], 0);
                if (i + kSlotsAhead < end && inRange(list[i + kSlotsAhead]))
                    fetchSlots(list[i + kSlotsAhead]);
                prefetchRecordSteps(*this, true, ahead, epoch, slots,
                                    [&](std::uint32_t j) { return window[j]; });
                collapseAlongsideStep(list[i], mine);
                ++ran;
                done.store(++i, std::memory_order_release);
            }
            return ran;
        }
        for (std::uint32_t j = 1; j < kEntryAhead && i > j; ++j)
            fetchEntry(list[i - 1 - j], list[i - 1 - j]);
        for (std::uint32_t j = 1; j < kSlotsAhead && i > j; ++j)
            fetchSlots(list[i - 1 - j]);
        // Places from readyEnd up to i - 1 are out of the move or may run.
        std::uint32_t readyEnd = i;
        for (;;) {
            const std::uint32_t from = i;
            while (i > 0 && !inRange(list[i - 1]))
                --i;
            if (i != from)
                done.store(i, std::memory_order_release);
            if (i == 0)
                break;
            readyEnd = std::min(readyEnd, i);
            while (readyEnd > 0 && readyEnd + kMeshAhead > i &&
                   (!inRange(list[readyEnd - 1]) || readyToSplit(list[readyEnd - 1])))
                --readyEnd;
            if (readyEnd == i)
                break;
            std::uint32_t ahead = 0;
            for (std::uint32_t p = i; p > readyEnd; --p) {
                if (inRange(list[p - 1]))
                    window[ahead++] = list[p - 1];
            }
            if (i > kEntryAhead)
                fetchEntry(list[i - 1 - kEntryAhead], list[i - 1 - kEntryAhead]);
            if (i > kSlotsAhead && inRange(list[i - 1 - kSlotsAhead]))
                fetchSlots(list[i - 1 - kSlotsAhead]);
            prefetchRecordSteps(*this, false, ahead, epoch, slots,
                                [&](std::uint32_t j) { return window[j]; });
            splitAlongsideStep(list[i - 1], mine);
            ++ran;
            done.store(--i, std::memory_order_release);
        }
        return ran;
    };
    auto work = [&](std::uint32_t, std::uint32_t, std::uint32_t worker) {
        SideBySideWorker& mine = workers[worker];
        std::atomic_ref<std::uint32_t> allDone(processed);
        for (std::uint32_t idle = 0; allDone.load(std::memory_order_acquire) < total;) {
            // The region furthest behind that no thread runs: its next step
            // waits for nothing before it when it is the first step left of
            // all, and the regions move on about together.
            std::uint32_t best = kRegions;
            std::uint64_t bestNext = 0;
            for (std::uint32_t r = 0; r < kRegions; ++r) {
                const std::uint64_t next =
                    std::atomic_ref<std::uint64_t>(turns[r].next).load(std::memory_order_relaxed);
                if (next == kThrough ||
                    std::atomic_ref<std::uint32_t>(turns[r].owned).load(std::memory_order_relaxed))
                    continue;
                if (best == kRegions || (collapsing ? next < bestNext : next > bestNext)) {
                    best = r;
                    bestNext = next;
                }
            }
            std::uint32_t ran = 0;
            if (best != kRegions) {
                std::atomic_ref<std::uint32_t> owned(turns[best].owned);
                if (!owned.exchange(1, std::memory_order_acquire)) {
                    const std::uint32_t faces = mine.faces;
                    ran = runRegion(regions[best], s.regionSteps[best], mine);
                    std::atomic_ref<std::uint64_t>(turns[best].next)
                        .store(nextOf(best, regions[best].done), std::memory_order_relaxed);
                    owned.store(0, std::memory_order_release);
                    if (ran) {
                        allDone.fetch_add(ran, std::memory_order_release);
                        std::atomic_ref<std::uint32_t>(facesDone).fetch_add(mine.faces - faces,
                                                                            std::memory_order_relaxed);
                    }
                }
            }
            if (worker == 0 && progress.publish) {
                const std::uint32_t steps = allDone.load(std::memory_order_relaxed);
                if (steps - published >= kPublishSteps) {
                    progress.publish(
                        progress.context, steps,
                        std::atomic_ref<std::uint32_t>(facesDone).load(std::memory_order_relaxed));
                    published = steps;
                }
            }
            // Every region left waits for one that another thread runs.
            if (ran) {
                idle = 0;
            } else if (++idle < 64) {
                spinPause();
            } else {
                std::this_thread::yield();
            }
        }
    };
    parallelFor(threads, 1, work);

    // The counts the steps one by one leave, from the step index.
    const std::uint32_t faces = s.levels[target];
    g.faceCount = g.faceSlotCount = faces;
    g.freeFace = kNoIndex;
    g.flags &= MeshGeometryBase::KeptBySteps;
    std::uint32_t members = 0, pairs = 0;
    bool setsChanged = false, failed = false;
    for (const SideBySideWorker& w : std::span(workers.get(), threads)) {
        members += w.members;
        pairs += w.pairs;
        setsChanged |= w.setsChanged;
        failed |= w.failed;
    }
    if (FaceSetTable* table = g.faceSets) {
        for (std::uint32_t set = 0; set < sets && set < table->records.count(); ++set) {
            std::uint32_t changed = 0;
            for (const SideBySideWorker& w : std::span(workers.get(), threads))
                changed += w.setFaces[set];
            std::uint32_t& n = table->records[set].faceCount;
            // One by one, a collapse leaves an empty set's count at 0.
            n = collapsing ? (n > changed ? n - changed : 0) : n + changed;
        }
        if (setsChanged)
            table->grouped = 0;
    }
    for (std::uint32_t set = 0; set < errorSets; ++set) {
        std::uint64_t best = 0;
        float value = 0.0f;
        for (const SideBySideWorker& w : std::span(workers.get(), threads)) {
            if (w.setErrorKey[set] > best) {
                best = w.setErrorKey[set];
                value = w.setError[set];
            }
        }
        if (best)
            faceSetError[set] = value;
    }
    if (collapsing) {
        vertexCount -= members;
        splitPairCursor += pairs;
    } else {
        vertexCount += members;
        splitPairCursor -= pairs;
    }
    stepsApplied = target;
    if (const float* err = errorChannel.as<float>())
        maxError = collapsing || target ? err[collapseOrder[fullVertexCount - target]] : 0.0f;
    stepsSideBySide += high - low;
    notePace(sidePace[collapsing ? 0 : 1],
             std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - startTime).count(),
             high - low);
    // Nothing of the above can fail on a record that vouches for its steps;
    // should a step have found its faces elsewhere, the order is not vouched
    // for again.
    DECIMORA_ASSERT(!failed);
    if (failed)
        g.flags &= ~std::uint32_t(MeshGeometryBase::StepFaceOrder);
}
