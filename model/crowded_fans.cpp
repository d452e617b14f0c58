// Vertices whose edges are shared by a great many faces, as when a polygon of
// thousands of triangles is fanned over the same three points. Splitting such
// a vertex fan by fan detaches and re-stitches every face it moves, and each
// re-stitch searches the crowded fans of the face's other vertices, so the
// split would take time quadratic in the faces. Instead every fan moves to a
// copy of its own as it stands: a whole fan keeps its twins when its corners
// change vertex, since the twin across each of its edges comes back to the
// same fan. The result is sound (one fan per vertex, copies in the vertex's
// ring) but differs from a fan-by-fan split, which might have stitched some
// moved faces anew; vertices without crowded edges never come here.
#include <algorithm>

#include "model/fan_index.h"
#include "model/mesh_geometry.h"

bool MeshGeometryBase::hasCrowdedEdge(std::uint32_t v) const {
    // Without more fans than the limit, an edge is crowded only where a fan
    // comes back to the same neighbour, which the fan-by-fan split copes with.
    std::uint32_t fans = 1;
    for (const FanNode* node = vertexFans[v]; node && fans <= kCrowdedEdgeCorners; node = node->next)
        ++fans;
    if (fans <= kCrowdedEdgeCorners || vertexCorner[v] == kNoIndex)
        return false;
    static thread_local Array<std::uint32_t> ends;
    ends.clear();
    bool complete = true;
    auto collect = [&](std::uint32_t d) {
        complete = ends.append(vertexOf(nextCorner(d)));
        return !complete;
    };
    walkForward(vertexCorner[v], collect);
    for (const FanNode* node = vertexFans[v]; node && complete; node = node->next)
        walkForward(node->corner, collect);
    return endRepeatsPastCrowding(ends);
}

namespace {

// Sorts values in increasing order. The ends round a vertex of hundreds of
// thousands of corners (the shared point of a star of loose triangles) go
// by two passes of 16-bit digits, which take a small part of a comparison
// sort's time there.
void sortEnds(Array<std::uint32_t>& values) {
    constexpr std::uint32_t kRadixFrom = 8192;
    constexpr std::uint32_t kDigits = 1u << 16;
    const std::uint32_t n = values.count();
    static thread_local Array<std::uint32_t> other, counts;
    if (n < kRadixFrom || !other.resizeUnwritten(n) || !counts.resizeUnwritten(2 * kDigits)) {
        std::sort(values.begin(), values.end());
        return;
    }
    std::uint32_t* low = counts.data();
    std::uint32_t* high = low + kDigits;
    std::fill(low, low + 2 * kDigits, 0u);
    const std::uint32_t* in = values.data();
    for (std::uint32_t i = 0; i < n; ++i) {
        ++low[in[i] & 0xFFFF];
        ++high[in[i] >> 16];
    }
    for (std::uint32_t d = 0, sumLow = 0, sumHigh = 0; d < kDigits; ++d) {
        const std::uint32_t l = low[d], h = high[d];
        low[d] = sumLow;
        high[d] = sumHigh;
        sumLow += l;
        sumHigh += h;
    }
    std::uint32_t* out = other.data();
    for (std::uint32_t i = 0; i < n; ++i)
        out[low[in[i] & 0xFFFF]++] = in[i];
    std::uint32_t* back = values.data();
    for (std::uint32_t i = 0; i < n; ++i)
        back[high[out[i] >> 16]++] = out[i];
}

}  // namespace

bool MeshGeometryBase::endRepeatsPastCrowding(Array<std::uint32_t>& ends) {
    sortEnds(ends);
    for (std::uint32_t i = 0, run = 0; i < ends.count(); ++i) {
        run = i > 0 && ends[i] == ends[i - 1] ? run + 1 : 1;
        if (run > kCrowdedEdgeCorners)
            return true;
    }
    return false;
}

bool MeshGeometryBase::splitFansApart(std::uint32_t a, bool noRings,
                                      std::uint32_t (*addCopy)(MeshGeometryBase&, std::uint32_t)) {
    if (vertexCorner[a] == kNoIndex || !vertexFans[a])
        return false;
    // The walks answer for a from here on; its fans are gathered first, each
    // from its start (the corner whose own edge is a border; any corner of a
    // closed fan), so that a stale listed corner inside an open fan brings in
    // the whole fan, and a fan reached twice is taken once.
    abandonFanIndex(a);
    Array<std::uint32_t> corners, fanStart;
    FanIndexTable<std::uint8_t> seen;
    const std::uint32_t* twin = cornerTwin.data();
    bool ok = true;
    auto gather = [&](std::uint32_t listed) {
        if (seen.find(listed))
            return;
        std::uint32_t start = listed;
        for (std::uint32_t steps = 0; steps <= faceSlotCount; ++steps) {
            const std::uint32_t t = twin[cornerSlot(start)];
            if (t == kNoIndex || nextCorner(t) == listed)
                break;
            start = nextCorner(t);
        }
        ok = ok && fanStart.append(corners.count());
        walkForward(start, [&](std::uint32_t d) {
            if (seen.find(d))
                return true;
            ok = ok && seen.insert(d, 1) && corners.append(d);
            return !ok;
        });
    };
    gather(vertexCorner[a]);
    for (const FanNode* node = vertexFans[a]; node && ok; node = node->next)
        gather(node->corner);
    seen.release();
    const std::uint32_t fans = fanStart.count();
    if (!ok || !fanStart.append(corners.count()))
        return false;
    if (fans < 2) {
        // Every listed corner lies in one fan: only its start stays listed.
        releaseFanNodes(a);
        vertexCorner[a] = corners[0];
        return false;
    }

    // Every fan but the last moves to a copy; the last keeps a.
    flags &= KeptByEdits;
    std::uint32_t moved = 0;
    for (; moved + 1 < fans; ++moved) {
        const std::uint32_t d = addCopy(*this, a);
        if (d == kNoIndex)
            break;
        zeroVertexAttributes(d);
        const std::uint32_t begin = fanStart[moved], end = fanStart[moved + 1];
        for (std::uint32_t i = begin; i < end; ++i)
            moveCorner(corners[i], d, end - begin);
        vertexCorner[d] = corners[begin];
        if (!noRings)
            addToDuplicateRing(a, d);
        copySplitAttributes(d, a, corners[begin]);
    }
    // What stays (one fan, or more when no copy could be added) is listed anew.
    releaseFanNodes(a);
    vertexCorner[a] = corners[fanStart[moved]];
    for (std::uint32_t g = moved + 1; g < fans; ++g)
        pushFanNode(a, corners[fanStart[g]]);
    return moved > 0;
}
