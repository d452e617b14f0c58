// The fan index of a stitching pass (see fan_index.h). Every answer it gives
// is the one the walks over all fans would give:
// - a walk from a listed corner L reaches corner e exactly when L lies on
//   e's backward walk, so a corner found in the edge table counts only when a
//   listed corner lies behind it;
// - behind a corner lie the corners seen walking back from it, up to its
//   fan's start; when the walk forward reaches the fan's end first, the index
//   knows the start, and between the two only a listed corner with a twin
//   (there are few) can still lie;
// - a walk longer than all open fans of the vertex together is in a closed
//   fan;
// - where several corners would compete for the walk order, the walk itself
//   decides.
// A vertex whose state the index cannot follow is abandoned: its walks run
// as before for the rest of the pass.
#include "model/fan_index.h"

#include "model/mesh_geometry.h"

bool FanSequences::add(std::uint32_t corner) {
    std::uint32_t n;
    if (!m_free.isEmpty()) {
        n = m_free.last();
        m_free.removeLast();
    } else {
        n = m_nodes.count();
        if (!m_nodes.append(Node{}))
            return false;
    }
    m_random ^= m_random << 13;
    m_random ^= m_random >> 17;
    m_random ^= m_random << 5;
    m_nodes[n] = Node{kNone, kNone, kNone, corner, m_random, 1, 0, false, false};
    if (!m_byCorner.insert(corner, n)) {
        m_free.append(n);
        return false;
    }
    return true;
}

void FanSequences::remove(std::uint32_t corner) {
    const std::uint32_t n = nodeOf(corner);
    if (n == kNone)
        return;
    m_byCorner.erase(corner);
    m_free.append(n);
}

bool FanSequences::contains(std::uint32_t corner) const {
    return nodeOf(corner) != kNone;
}

std::uint32_t FanSequences::nodeOf(std::uint32_t corner) const {
    const std::uint32_t* n = m_byCorner.find(corner);
    return n ? *n : kNone;
}

std::uint32_t FanSequences::rootOfNode(std::uint32_t n) const {
    while (m_nodes[n].parent != kNone)
        n = m_nodes[n].parent;
    return n;
}

std::uint32_t FanSequences::root(std::uint32_t corner) const {
    const std::uint32_t n = nodeOf(corner);
    return n == kNone ? kNone : rootOfNode(n);
}

std::uint32_t FanSequences::placeOfNode(std::uint32_t n) const {
    std::uint32_t place = size(m_nodes[n].left);
    for (std::uint32_t p = m_nodes[n].parent; p != kNone; n = p, p = m_nodes[p].parent) {
        if (m_nodes[p].right == n)
            place += size(m_nodes[p].left) + 1;
    }
    return place;
}

std::uint32_t FanSequences::place(std::uint32_t corner) const {
    return placeOfNode(nodeOf(corner));
}

void FanSequences::update(std::uint32_t n) {
    Node& node = m_nodes[n];
    node.size = 1;
    node.listedSum = node.listed;
    for (const std::uint32_t child : {node.left, node.right}) {
        if (child == kNone)
            continue;
        node.size += m_nodes[child].size;
        node.listedSum += m_nodes[child].listedSum;
        m_nodes[child].parent = n;
    }
}

std::uint32_t FanSequences::merge(std::uint32_t a, std::uint32_t b) {
    if (a == kNone)
        return b;
    if (b == kNone)
        return a;
    if (m_nodes[a].priority > m_nodes[b].priority) {
        m_nodes[a].right = merge(m_nodes[a].right, b);
        update(a);
        return a;
    }
    m_nodes[b].left = merge(a, m_nodes[b].left);
    update(b);
    return b;
}

void FanSequences::splitAt(std::uint32_t t, std::uint32_t k, std::uint32_t& left, std::uint32_t& right) {
    if (t == kNone) {
        left = right = kNone;
        return;
    }
    const std::uint32_t leftSize = size(m_nodes[t].left);
    if (k <= leftSize) {
        std::uint32_t l;
        splitAt(m_nodes[t].left, k, l, m_nodes[t].left);
        update(t);
        left = l;
        right = t;
    } else {
        std::uint32_t r;
        splitAt(m_nodes[t].right, k - leftSize - 1, m_nodes[t].right, r);
        update(t);
        left = t;
        right = r;
    }
    if (left != kNone)
        m_nodes[left].parent = kNone;
    if (right != kNone)
        m_nodes[right].parent = kNone;
}

std::uint32_t FanSequences::edgeNode(std::uint32_t n, bool last) const {
    for (;;) {
        const std::uint32_t child = last ? m_nodes[n].right : m_nodes[n].left;
        if (child == kNone)
            return n;
        n = child;
    }
}

bool FanSequences::join(std::uint32_t b, std::uint32_t c) {
    const std::uint32_t nb = nodeOf(b), nc = nodeOf(c);
    if (nb == kNone || nc == kNone)
        return false;
    const std::uint32_t rb = rootOfNode(nb), rc = rootOfNode(nc);
    if (m_nodes[rb].closed || m_nodes[rc].closed || edgeNode(rb, true) != nb || edgeNode(rc, false) != nc)
        return false;
    if (rb == rc) {
        m_nodes[rb].closed = true;
        return true;
    }
    const std::uint32_t r = merge(rb, rc);
    m_nodes[r].parent = kNone;
    m_nodes[r].closed = false;
    return true;
}

bool FanSequences::split(std::uint32_t b, std::uint32_t c) {
    const std::uint32_t nb = nodeOf(b), nc = nodeOf(c);
    if (nb == kNone || nc == kNone)
        return false;
    const std::uint32_t r = rootOfNode(nb);
    const bool wasClosed = m_nodes[r].closed;
    std::uint32_t left, right;
    splitAt(r, placeOfNode(nb) + 1, left, right);
    m_nodes[left].closed = false;
    if (wasClosed) {
        // c starts what was cyclic; b ends it.
        const std::uint32_t joined = merge(right, left);
        m_nodes[joined].parent = kNone;
        m_nodes[joined].closed = false;
        return edgeNode(joined, false) == nc;
    }
    if (right == kNone)
        return false;
    m_nodes[right].closed = false;
    return edgeNode(right, false) == nc;
}

void FanSequences::setListed(std::uint32_t corner, bool listed) {
    std::uint32_t n = nodeOf(corner);
    if (n == kNone || m_nodes[n].listed == listed)
        return;
    m_nodes[n].listed = listed;
    for (; n != kNone; n = m_nodes[n].parent)
        m_nodes[n].listedSum += listed ? 1 : std::uint32_t(-1);
}

std::uint32_t FanSequences::listedAt(std::uint32_t r, std::uint32_t k, std::uint32_t* place) const {
    std::uint32_t n = r, before = 0;
    while (n != kNone) {
        const Node& node = m_nodes[n];
        const std::uint32_t inLeft = node.left == kNone ? 0 : m_nodes[node.left].listedSum;
        if (k < inLeft) {
            n = node.left;
            continue;
        }
        if (k == inLeft && node.listed) {
            if (place)
                *place = before + size(node.left);
            return node.corner;
        }
        k -= inLeft + (node.listed ? 1 : 0);
        before += size(node.left) + 1;
        n = node.right;
    }
    return kNone;
}

void FanSequences::release() {
    m_nodes.release();
    m_free.release();
    m_byCorner.release();
}

void MeshGeometryBase::beginFanIndex() {
    endFanIndex();
    if (fanIndexMinCorners == kNoIndex)
        return;
    Array<std::uint32_t> corners;
    if (!corners.resize(vertexCount, 0))
        return;
    const std::uint32_t* vertex = cornerVertex.data();
    for (std::uint32_t f = 0; f < faceSlotCount; ++f) {
        if (isFreeFace(f))
            continue;
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t v = vertex[3 * f + k];
            if (v < vertexCount)
                ++corners[v];
        }
    }
    bool any = false;
    for (std::uint32_t v = 0; v < vertexCount && !any; ++v)
        any = corners[v] > fanIndexMinCorners;
    if (!any)
        return;
    fanIndex = new FanIndex;
    if (!fanIndex || !fanIndex->state.resize(vertexCount, FanIndex::Walked)) {
        dropFanIndex();
        return;
    }
    fanIndex->builtVertexCount = vertexCount;
    std::uint32_t indexedCorners = 0;
    for (std::uint32_t v = 0; v < vertexCount; ++v) {
        if (corners[v] > fanIndexMinCorners) {
            fanIndex->state[v] = FanIndex::Indexed;
            indexedCorners += corners[v];
        }
    }
    corners.release();
    if (!fanIndex->edges.reserve(indexedCorners) || !fanIndex->fans.reserve(indexedCorners)) {
        dropFanIndex();
        return;
    }
    // Every corner of an indexed vertex, alone at first, then joined to the
    // one the forward walk comes to next.
    const std::uint32_t* twin = cornerTwin.data();
    for (std::uint32_t f = 0; f < faceSlotCount && fanIndex; ++f) {
        if (isFreeFace(f))
            continue;
        for (std::uint32_t k = 0; k < 3 && fanIndex; ++k) {
            const std::uint32_t c = 4 * f + k;
            indexEdge(c, true);
            if (fanIndex && fanIndexed(vertexOf(c)) && !fanIndex->fans.add(c))
                dropFanIndex();
        }
    }
    for (std::uint32_t f = 0; f < faceSlotCount && fanIndex; ++f) {
        if (isFreeFace(f))
            continue;
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t b = 4 * f + k;
            const std::uint32_t v = vertexOf(b);
            const std::uint32_t c = twin[cornerSlot(prevCorner(b))];
            if (!fanIndexed(v) || c == kNoIndex)
                continue;
            if (vertexOf(c) != v || twin[cornerSlot(c)] != prevCorner(b)) {
                abandonFanIndex(v);
                continue;
            }
            if (!fanIndex->fans.join(b, c))
                abandonFanIndex(v);
        }
    }
    for (std::uint32_t v = 0; v < vertexCount && fanIndex; ++v)
        indexListedCorners(v);
}

bool MeshGeometryBase::indexListedCorners(std::uint32_t v) {
    if (!fanIndexed(v) || vertexCorner[v] == kNoIndex)
        return fanIndexed(v);
    noteListed(v, vertexCorner[v], nullptr);
    FanNode* before = nullptr;
    for (FanNode* node = vertexFans[v]; node && fanIndexed(v); before = node, node = node->next) {
        if (listedInIndex(v, node->corner) || !fanIndex->fans.contains(node->corner)) {
            abandonFanIndex(v);
            break;
        }
        if (!fanIndex->listed.insert(fanIndexKey(v, node->corner), node) ||
            !fanIndex->twinned.insert(v, node->corner)) {
            dropFanIndex();
            break;
        }
        fanIndex->fans.setListed(node->corner, true);
        setPreviousNode(node, before);
    }
    return fanIndexed(v);
}

void MeshGeometryBase::endFanIndex() {
    dropFanIndex();
    fanCornerCounts.release();
}

void MeshGeometryBase::beginGrowingFanIndex() {
    beginFanIndex();
    if (fanIndexMinCorners == kNoIndex || !fanCornerCounts.resize(vertexCount, 0)) {
        fanCornerCounts.release();
        return;
    }
    // Faces already there count; a vertex the index already holds is never
    // promoted again (nor one past the threshold that it dropped).
    const std::uint32_t* vertex = cornerVertex.data();
    for (std::uint32_t f = 0; f < faceSlotCount; ++f) {
        if (isFreeFace(f))
            continue;
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t v = vertex[3 * f + k];
            if (v < vertexCount)
                ++fanCornerCounts[v];
        }
    }
    if (fanCornerCounts.isEmpty() && !fanCornerCounts.append(0))
        fanCornerCounts.release();
}

void MeshGeometryBase::countFanCorners(std::uint32_t v0, std::uint32_t v1, std::uint32_t v2) {
    for (const std::uint32_t v : {v0, v1, v2}) {
        if (v >= fanCornerCounts.count() && !fanCornerCounts.resize(v + 1, 0)) {
            // Without the counts nothing more is promoted; the walks answer.
            fanCornerCounts.release();
            return;
        }
        if (++fanCornerCounts[v] == fanIndexMinCorners + 1) {
            promoteToFanIndex(v);
            if (!fanIndex) {
                // Out of memory: the rest of the loop walks.
                fanCornerCounts.release();
                return;
            }
        }
    }
}

void MeshGeometryBase::promoteToFanIndex(std::uint32_t v) {
    if (!fanIndex) {
        fanIndex = new FanIndex;
        if (!fanIndex || !fanIndex->state.resize(vertexCount, FanIndex::Walked)) {
            dropFanIndex();
            return;
        }
        fanIndex->builtVertexCount = vertexCount;
    }
    Array<std::uint8_t>& state = fanIndex->state;
    if (v >= state.count() && !state.resize(v + 1, FanIndex::Walked)) {
        dropFanIndex();
        return;
    }
    if (state[v] != FanIndex::Walked)
        return;
    state[v] = FanIndex::Indexed;
    // Every corner of v lies on the forward walk of a listed corner; a walk
    // that meets a corner already seen has seen the rest of its fan too.
    FanSequences& fans = fanIndex->fans;
    Array<std::uint32_t>& corners = fanIndex->scratch;
    corners.clear();
    bool ok = true;
    auto collect = [&](std::uint32_t d) {
        if (fans.contains(d))
            return true;
        if (!fans.add(d) || !corners.append(d)) {
            ok = false;
            return true;
        }
        return false;
    };
    if (vertexCorner[v] != kNoIndex)
        walkForward(vertexCorner[v], collect);
    for (const FanNode* node = vertexFans[v]; node && ok; node = node->next)
        walkForward(node->corner, collect);
    if (!ok) {
        dropFanIndex();
        return;
    }
    if (corners.count() != fanCornerCounts[v]) {
        // Corners no listed fan reaches (or faces taken away): walk v.
        for (const std::uint32_t c : corners)
            fans.remove(c);
        abandonFanIndex(v);
        return;
    }
    for (std::uint32_t i = 0; i < corners.count() && fanIndex; ++i)
        indexEdge(corners[i], true);
    const std::uint32_t* twin = cornerTwin.data();
    for (std::uint32_t i = 0; fanIndex && i < corners.count() && fanIndexed(v); ++i) {
        const std::uint32_t b = corners[i];
        const std::uint32_t c = twin[cornerSlot(prevCorner(b))];
        if (c == kNoIndex)
            continue;
        if (vertexOf(c) != v || twin[cornerSlot(c)] != prevCorner(b) || !fans.join(b, c))
            abandonFanIndex(v);
    }
    if (fanIndex)
        indexListedCorners(v);
}

void MeshGeometryBase::dropFanIndex() {
    if (!fanIndex)
        return;
    fanIndex->release();
    delete fanIndex;
    fanIndex = nullptr;
}

bool MeshGeometryBase::fanIndexed(std::uint32_t v) const {
    return fanIndex && v < fanIndex->state.count() && fanIndex->state[v] == FanIndex::Indexed;
}

void MeshGeometryBase::abandonFanIndex(std::uint32_t v) {
    if (fanIndexed(v))
        fanIndex->state[v] = FanIndex::Abandoned;
}

void MeshGeometryBase::moveCorner(std::uint32_t c, std::uint32_t v, std::uint32_t fanCorners) {
    const std::uint32_t slot = cornerSlot(c);
    if (!fanIndex) {
        cornerVertex[slot] = v;
        return;
    }
    const std::uint32_t from = cornerVertex[slot];
    // A corner still listed at its old vertex leads that vertex's walks
    // elsewhere, and one with a twin takes part of a fan along; only the
    // walks follow those.
    const bool alone = twinOf(c) == kNoIndex && twinOf(prevCorner(c)) == kNoIndex;
    if (fanIndexed(from) && (listedInIndex(from, c) || !alone))
        abandonFanIndex(from);
    const bool fromIndexed = fanIndexed(from);
    if (fromIndexed)
        fanIndex->fans.remove(c);
    indexEdge(c, false);
    indexEdge(prevCorner(c), false);
    cornerVertex[slot] = v;
    // A copy split off an indexed vertex may take over one of its big fans:
    // a vertex added during the pass is indexed when its first corner comes
    // from an indexed vertex.
    if (v >= fanIndex->builtVertexCount && v < kNoIndex) {
        Array<std::uint8_t>& state = fanIndex->state;
        if (v >= state.count() && !state.resize(v + 1, FanIndex::Walked)) {
            dropFanIndex();
            return;
        }
        if (state[v] == FanIndex::Walked && vertexCorner[v] == kNoIndex && !vertexFans[v])
            state[v] = fromIndexed && alone && fanCorners > fanIndexMinCorners ? FanIndex::Indexed
                                                                                : FanIndex::Abandoned;
    }
    if (fanIndexed(v)) {
        if (!alone) {
            abandonFanIndex(v);
        } else if (!fanIndex->fans.add(c)) {
            dropFanIndex();
            return;
        }
    }
    indexEdge(c, true);
    if (fanIndex)
        indexEdge(prevCorner(c), true);
}

void MeshGeometryBase::noteNewFace(std::uint32_t f) {
    for (std::uint32_t k = 0; k < 3 && fanIndex; ++k) {
        const std::uint32_t c = 4 * f + k;
        indexEdge(c, true);
        if (fanIndex && fanIndexed(vertexOf(c)) && !fanIndex->fans.add(c))
            dropFanIndex();
    }
}

void MeshGeometryBase::indexEdge(std::uint32_t k, bool add) {
    const std::uint32_t v = vertexOf(k);
    if (!fanIndexed(v))
        return;
    const std::uint64_t key = fanIndexKey(v, vertexOf(nextCorner(k)));
    if (add) {
        if (!fanIndex->edges.insert(key, k))
            dropFanIndex();
    } else {
        fanIndex->edges.erase(key, k);
    }
}

void MeshGeometryBase::setPreviousNode(FanNode* node, FanNode* previous) {
    fanIndex->previous.erase(fanNodeKey(node));
    if (!fanIndex->previous.insert(fanNodeKey(node), previous))
        dropFanIndex();
}

void MeshGeometryBase::noteListed(std::uint32_t v, std::uint32_t c, FanNode* node) {
    if (!fanIndexed(v))
        return;
    if (listedInIndex(v, c) || !fanIndex->fans.contains(c)) {
        // Listed twice (only the walks know which entry comes first), or a
        // corner the fans do not hold.
        abandonFanIndex(v);
        return;
    }
    if (!fanIndex->listed.insert(fanIndexKey(v, c), node)) {
        dropFanIndex();
        return;
    }
    fanIndex->fans.setListed(c, true);
    if (!node)
        return;
    // Pushed at the head.
    setPreviousNode(node, nullptr);
    if (fanIndex && node->next)
        setPreviousNode(node->next, node);
    if (fanIndex && !fanIndex->twinned.insert(v, c))
        dropFanIndex();
}

void MeshGeometryBase::noteUnlisted(std::uint32_t v, std::uint32_t c, FanNode* node, FanNode* previous) {
    if (!fanIndexed(v))
        return;
    fanIndex->listed.erase(fanIndexKey(v, c));
    fanIndex->fans.setListed(c, false);
    if (!node)
        return;
    if (node->next)
        setPreviousNode(node->next, previous);
    if (fanIndex)
        fanIndex->previous.erase(fanNodeKey(node));
}

void MeshGeometryBase::noteRelisted(std::uint32_t v, std::uint32_t from, std::uint32_t to, FanNode* node) {
    if (!fanIndexed(v))
        return;
    fanIndex->listed.erase(fanIndexKey(v, from));
    fanIndex->fans.setListed(from, false);
    if (listedInIndex(v, to) || !fanIndex->fans.contains(to)) {
        abandonFanIndex(v);
        return;
    }
    if (!fanIndex->listed.insert(fanIndexKey(v, to), node) || !fanIndex->twinned.insert(v, to)) {
        dropFanIndex();
        return;
    }
    fanIndex->fans.setListed(to, true);
}

void MeshGeometryBase::noteTwinned(std::uint32_t v, std::uint32_t c) {
    if (!fanIndexed(v))
        return;
    FanNode* const* node = fanIndex->listed.find(fanIndexKey(v, c));
    if (node && *node && !fanIndex->twinned.insert(v, c))
        dropFanIndex();
}

bool MeshGeometryBase::listedInIndex(std::uint32_t v, std::uint32_t c) const {
    return fanIndex->listed.find(fanIndexKey(v, c)) != nullptr;
}

void MeshGeometryBase::fanSplit(std::uint32_t v, std::uint32_t c, std::uint32_t b) {
    // The edge between b and c (forward from b came c) was just cut.
    if (fanIndexed(v) && !fanIndex->fans.split(b, c))
        abandonFanIndex(v);
}

void MeshGeometryBase::fanJoin(std::uint32_t v, std::uint32_t b, std::uint32_t c) {
    // b ended a fan and c started one; forward from b now comes c.
    if (fanIndexed(v) && !fanIndex->fans.join(b, c))
        abandonFanIndex(v);
}

void MeshGeometryBase::noteCut(std::uint32_t x, std::uint32_t y) {
    if (!fanIndex)
        return;
    fanSplit(vertexOf(x), x, nextCorner(y));
    fanSplit(vertexOf(y), y, nextCorner(x));
}

void MeshGeometryBase::noteLinked(std::uint32_t c, std::uint32_t d) {
    if (!fanIndex)
        return;
    fanJoin(vertexOf(c), nextCorner(d), c);
    fanJoin(vertexOf(d), nextCorner(c), d);
}

bool MeshGeometryBase::listedBehind(std::uint32_t e, std::uint32_t listed[2],
                                    std::uint32_t& count) const {
    // In an open fan the listed corners at or before e's place; in a closed
    // one all of them.
    const FanSequences& fans = fanIndex->fans;
    const std::uint32_t root = fans.root(e);
    if (root == FanSequences::kNone)
        return false;
    const bool closed = fans.closed(root);
    const std::uint32_t place = closed ? fans.size(root) : fans.place(e);
    const std::uint32_t total = fans.listedCount(root);
    count = 0;
    for (std::uint32_t k = 0; k < total; ++k) {
        std::uint32_t at = 0;
        const std::uint32_t x = fans.listedAt(root, k, &at);
        if (x == FanSequences::kNone)
            return false;
        if (!closed && at > place)
            break;
        if (count == 2)
            return false;
        listed[count++] = x;
    }
    return true;
}
bool MeshGeometryBase::indexedEdgeFrom(std::uint32_t v, std::uint32_t w, std::uint32_t except,
                                       std::uint32_t exceptFace, std::uint32_t& found) const {
    std::uint32_t matches = 0, e = kNoIndex;
    fanIndex->edges.forEach(fanIndexKey(v, w), [&](std::uint32_t d) {
        if (d != except && faceOfCorner(d) != exceptFace) {
            e = d;
            ++matches;
        }
    });
    if (matches == 0) {
        found = kNoIndex;
        return true;
    }
    if (matches > 1)
        return false;
    std::uint32_t listed[2], count = 0;
    if (!listedBehind(e, listed, count))
        return false;
    found = count ? e : kNoIndex;
    return true;
}

bool MeshGeometryBase::indexedPurge(std::uint32_t v) {
    Array<std::uint32_t>& candidates = fanIndex->scratch;
    candidates.clear();
    fanIndex->twinned.forEach(v, [&](std::uint32_t c) { candidates.append(c); });
    for (const std::uint32_t c : candidates)
        fanIndex->twinned.erase(v, c);
    for (std::uint32_t i = 0; i < candidates.count(); ++i) {
        const std::uint32_t c = candidates[i];
        if (!fanIndexed(v))
            return false;
        FanNode* const* node = fanIndex->listed.find(fanIndexKey(v, c));
        if (!node || !*node || twinOf(c) == kNoIndex)
            continue;
        if (backwardMeetsBorder(c)) {
            FanNode* const* before = fanIndex->previous.find(fanNodeKey(*node));
            if (!before || (*node)->corner != c) {
                abandonFanIndex(v);
                return false;
            }
            dropFanEntry(v, FanEntry{*node, *before});
            continue;
        }
        bool kept = false;
        for (std::uint32_t j = 0; j < i && !kept; ++j)
            kept = candidates[j] == c;
        if (!kept && !fanIndex->twinned.insert(v, c)) {
            dropFanIndex();
            return false;
        }
    }
    return fanIndexed(v);
}

bool MeshGeometryBase::indexedHandOver(std::uint32_t v, std::uint32_t t, std::uint32_t b) {
    // The listed corners whose forward walk reaches t lie on t's backward walk.
    std::uint32_t listed[2], count = 0;
    if (!listedBehind(t, listed, count))
        return false;
    std::uint32_t& first = vertexCorner[v];
    if (count == 0) {
        // No listed fan reaches t: list it so that its fan stays reachable.
        registerBorder(v, t);
        return true;
    }
    // The walks try the first corner before the nodes; among nodes only
    // the list order decides.
    std::uint32_t chosen = listed[0];
    if (count == 2) {
        if (listed[1] == first) {
            chosen = listed[1];
        } else if (listed[0] != first) {
            return false;
        }
    }
    if (chosen != b && twinOf(chosen) == kNoIndex) {
        pushFanNode(v, t);
        return true;
    }
    if (chosen == first) {
        noteUnlisted(v, first, nullptr, nullptr);
        first = t;
        noteListed(v, t, nullptr);
        return true;
    }
    FanNode* const* node = fanIndex->listed.find(fanIndexKey(v, chosen));
    if (!node || !*node || (*node)->corner != chosen) {
        abandonFanIndex(v);
        return false;
    }
    FanNode* chosenNode = *node;
    noteRelisted(v, chosen, t, chosenNode);
    chosenNode->corner = t;
    return true;
}
