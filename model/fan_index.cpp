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

#include <algorithm>

#include "model/mesh_geometry.h"

std::uint64_t FanIndexMultiTable::pairKey(std::uint64_t key, std::uint32_t value) {
    const std::uint64_t mixed = key ^ (std::uint64_t(value) * 0x9e3779b97f4a7c15ull);
    // The two highest keys mark empty and erased slots.
    return mixed >= ~std::uint64_t(0) - 1 ? mixed - 2 : mixed;
}

std::uint32_t FanIndexMultiTable::findEntry(std::uint64_t key, std::uint32_t value) const {
    std::uint32_t found = kEnd;
    m_pairs.forEach(pairKey(key, value), [&](std::uint32_t e) {
        if (m_entries[e].key == key && m_entries[e].value == value)
            found = e;
    });
    return found;
}

bool FanIndexMultiTable::insert(std::uint64_t key, std::uint32_t value) {
    const std::uint32_t existing = findEntry(key, value);
    if (existing != kEnd) {
        ++m_entries[existing].copies;
        return true;
    }
    return insertNew(key, value);
}

bool FanIndexMultiTable::insertOnce(std::uint64_t key, std::uint32_t value) {
    return findEntry(key, value) != kEnd || insertNew(key, value);
}

bool FanIndexMultiTable::insertNew(std::uint64_t key, std::uint32_t value) {
    std::uint32_t e;
    if (!m_free.isEmpty()) {
        e = m_free.last();
        m_free.removeLast();
    } else {
        e = m_entries.count();
        if (e == kEnd || !m_entries.append(Entry{}))
            return false;
    }
    std::uint32_t* head = m_heads.find(key);
    m_entries[e] = Entry{key, value, 1, head ? *head : kEnd, kEnd};
    if (!m_pairs.insert(pairKey(key, value), e)) {
        m_free.append(e);
        return false;
    }
    if (head) {
        m_entries[*head].previous = e;
        *head = e;
    } else if (!m_heads.insert(key, e)) {
        m_pairs.erase(pairKey(key, value), e);
        m_free.append(e);
        return false;
    }
    return true;
}

bool FanIndexMultiTable::erase(std::uint64_t key, std::uint32_t value) {
    const std::uint32_t e = findEntry(key, value);
    if (e == kEnd)
        return false;
    Entry& entry = m_entries[e];
    if (--entry.copies > 0)
        return true;
    if (entry.previous != kEnd) {
        m_entries[entry.previous].next = entry.next;
    } else if (entry.next != kEnd) {
        *m_heads.find(key) = entry.next;
    } else {
        m_heads.erase(key);
    }
    if (entry.next != kEnd)
        m_entries[entry.next].previous = entry.previous;
    m_pairs.erase(pairKey(key, value), e);
    m_free.append(e);
    return true;
}

void FanIndexMultiTable::release() {
    m_entries.release();
    m_free.release();
    m_heads.release();
    m_pairs.release();
}

bool FanSequences::mapCorner(std::uint32_t corner, std::uint32_t node) {
    const std::uint32_t page = corner >> kPageBits;
    if (page >= m_pageOf.count()) {
        const std::uint32_t grown = page + 1 > 2 * m_pageOf.count() ? page + 1 : 2 * m_pageOf.count();
        if (!m_pageOf.reserve(grown) || !m_pageOf.resize(page + 1, kNone))
            return false;
    }
    if (m_pageOf[page] == kNone) {
        const std::uint32_t at = m_slots.count();
        if (at >= (kNone >> kPageBits) << kPageBits)
            return false;
        if (at + kPageSize > m_slots.capacity() && !m_slots.reserve(2 * at + kPageSize))
            return false;
        if (!m_slots.resize(at + kPageSize, kNone))
            return false;
        m_pageOf[page] = at >> kPageBits;
    }
    m_slots[(m_pageOf[page] << kPageBits) | (corner & (kPageSize - 1))] = node;
    return true;
}

bool FanSequences::reserve(const Array<std::uint32_t>& corners) {
    std::uint32_t pages = 0, lastPage = kNone;
    for (const std::uint32_t c : corners) {
        pages += (c >> kPageBits) != lastPage;
        lastPage = c >> kPageBits;
    }
    if (corners.isEmpty())
        return true;
    const std::uint32_t tableSize = (corners.last() >> kPageBits) + 1;
    if (pages > (kNone >> kPageBits))
        return false;
    return reservePassTable(m_nodes, corners.count()) && reservePassTable(m_slots, pages << kPageBits) &&
           (m_pageOf.count() >= tableSize ||
            (reservePassTable(m_pageOf, tableSize) && m_pageOf.resize(tableSize, kNone)));
}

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
    m_nodes[n] = Node{kNone, kNone, kNone, corner, 1, 0, false, false};
    if (!mapCorner(corner, n)) {
        m_free.append(n);
        return false;
    }
    return true;
}

void FanSequences::remove(std::uint32_t corner) {
    const std::uint32_t n = nodeOf(corner);
    if (n == kNone)
        return;
    m_slots[(m_pageOf[corner >> kPageBits] << kPageBits) | (corner & (kPageSize - 1))] = kNone;
    // Only a corner alone in its fan leaves; one still linked stays in its
    // tree (unreachable by its corner) rather than being reused under it.
    const Node& node = m_nodes[n];
    if (node.left == kNone && node.right == kNone && node.parent == kNone)
        m_free.append(n);
}

void FanSequences::pull(std::uint32_t n) {
    Node& node = m_nodes[n];
    node.size = 1 + size(node.left) + size(node.right);
    node.listedSum = std::uint32_t(node.listed) + listedSum(node.left) + listedSum(node.right);
}

void FanSequences::rotate(std::uint32_t x) {
    Node& nx = m_nodes[x];
    const std::uint32_t p = nx.parent;
    Node& np = m_nodes[p];
    const std::uint32_t g = np.parent;
    std::uint32_t moved;
    if (np.left == x) {
        moved = nx.right;
        np.left = moved;
        nx.right = p;
    } else {
        moved = nx.left;
        np.right = moved;
        nx.left = p;
    }
    if (moved != kNone)
        m_nodes[moved].parent = p;
    np.parent = x;
    nx.parent = g;
    if (g != kNone) {
        Node& ng = m_nodes[g];
        if (ng.left == p)
            ng.left = x;
        else
            ng.right = x;
    } else {
        // x becomes the root and carries its tree's flag.
        nx.closed = np.closed;
        np.closed = false;
    }
    // x now spans what p spanned.
    nx.size = np.size;
    nx.listedSum = np.listedSum;
    pull(p);
}

void FanSequences::splay(std::uint32_t x) {
    for (;;) {
        const std::uint32_t p = m_nodes[x].parent;
        if (p == kNone)
            return;
        const std::uint32_t g = m_nodes[p].parent;
        if (g != kNone)
            rotate((m_nodes[g].left == p) == (m_nodes[p].left == x) ? p : x);
        rotate(x);
    }
}

std::uint32_t FanSequences::splayEnd(std::uint32_t n, bool last) {
    for (;;) {
        const std::uint32_t child = last ? m_nodes[n].right : m_nodes[n].left;
        if (child == kNone)
            break;
        n = child;
    }
    splay(n);
    return n;
}

std::uint32_t FanSequences::listedNode(std::uint32_t n, std::uint32_t k) const {
    while (n != kNone) {
        const Node& node = m_nodes[n];
        const std::uint32_t inLeft = listedSum(node.left);
        if (k < inLeft) {
            n = node.left;
            continue;
        }
        if (k == inLeft && node.listed)
            return n;
        k -= inLeft + (node.listed ? 1 : 0);
        n = node.right;
    }
    return kNone;
}

bool FanSequences::join(std::uint32_t b, std::uint32_t c) {
    const std::uint32_t nb = nodeOf(b), nc = nodeOf(c);
    if (nb == kNone || nc == kNone)
        return false;
    splay(nb);
    if (m_nodes[nb].closed || m_nodes[nb].right != kNone)
        return false;
    splay(nc);
    if (m_nodes[nc].closed || m_nodes[nc].left != kNone)
        return false;
    if (sameTree(nb, nc)) {
        // b ends and c starts the same fan: it closes.
        m_nodes[nc].closed = true;
        return true;
    }
    m_nodes[nc].left = nb;
    m_nodes[nb].parent = nc;
    pull(nc);
    return true;
}

bool FanSequences::split(std::uint32_t b, std::uint32_t c, bool& opened) {
    opened = false;
    const std::uint32_t nb = nodeOf(b), nc = nodeOf(c);
    if (nb == kNone || nc == kNone)
        return false;
    splay(nb);
    const bool wasClosed = m_nodes[nb].closed;
    opened = wasClosed;
    m_nodes[nb].closed = false;
    const std::uint32_t right = m_nodes[nb].right;
    if (right != kNone) {
        m_nodes[nb].right = kNone;
        m_nodes[right].parent = kNone;
        pull(nb);
    }
    if (right == kNone) {
        // b ended its sequence: c must start it again (a closed fan opens
        // there) or the cut was not in the sequences.
        if (!wasClosed)
            return false;
        splay(nc);
        return sameTree(nb, nc) && m_nodes[nc].left == kNone;
    }
    splay(nc);
    if (!sameTree(right, nc) || m_nodes[nc].left != kNone)
        return false;
    if (wasClosed) {
        // c starts what was cyclic; b ends it.
        const std::uint32_t first = splayEnd(nb, false);
        m_nodes[first].left = nc;
        m_nodes[nc].parent = first;
        pull(first);
    }
    return true;
}

void FanSequences::setListed(std::uint32_t corner, bool listed) {
    const std::uint32_t n = nodeOf(corner);
    if (n == kNone || m_nodes[n].listed == listed)
        return;
    splay(n);
    m_nodes[n].listed = listed;
    pull(n);
}

bool FanSequences::listedUpTo(std::uint32_t corner, std::uint32_t listed[2], std::uint32_t& count) {
    count = 0;
    const std::uint32_t n = nodeOf(corner);
    if (n == kNone)
        return false;
    splay(n);
    const Node& node = m_nodes[n];
    const std::uint32_t total =
        node.closed ? node.listedSum : listedSum(node.left) + std::uint32_t(node.listed);
    if (total > 2)
        return false;
    // The first listed nodes of the whole fan are the ones up to corner.
    std::uint32_t root = n;
    for (std::uint32_t k = 0; k < total; ++k) {
        const std::uint32_t x = listedNode(root, k);
        if (x == kNone)
            return false;
        listed[count++] = m_nodes[x].corner;
        splay(x);
        root = x;
    }
    return true;
}

bool FanSequences::fanEnd(std::uint32_t corner, bool last, std::uint32_t& end) {
    const std::uint32_t n = nodeOf(corner);
    if (n == kNone)
        return false;
    splay(n);
    end = m_nodes[n].closed ? kNone : m_nodes[splayEnd(n, last)].corner;
    return true;
}

bool FanSequences::appendListed(std::uint32_t corner, Array<std::uint32_t>& out) {
    std::uint32_t root = nodeOf(corner);
    if (root == kNone)
        return true;
    splay(root);
    const std::uint32_t total = m_nodes[root].listedSum;
    for (std::uint32_t k = 0; k < total; ++k) {
        const std::uint32_t x = listedNode(root, k);
        if (x == kNone)
            return true;
        if (!out.append(m_nodes[x].corner))
            return false;
        splay(x);
        root = x;
    }
    return true;
}

void FanSequences::release() {
    m_nodes.release();
    m_free.release();
    m_pageOf.release();
    m_slots.release();
}

namespace {

// Calls fn(corner, vertex) for each corner of every face in use whose vertex
// is in range, in face order; stops when fn returns false and says so.
template <class Fn>
bool forEachFaceCorner(const MeshGeometryBase& g, Fn fn) {
    const std::uint32_t* vertex = g.cornerVertex.data();
    for (std::uint32_t f = 0; f < g.faceSlotCount; ++f) {
        if (g.isFreeFace(f))
            continue;
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t v = vertex[3 * f + k];
            if (v < g.vertexCount && !fn(4 * f + k, v))
                return false;
        }
    }
    return true;
}

// Adds up the corners of every face in use per vertex in range, into counts
// (one per vertex, zero at first); bytes stop at 255. The tables are read
// through locals, so that each count's store does not make the compiler
// read the mesh's sizes again.
template <class Count>
void countFaceCorners(const MeshGeometryBase& g, Count* counts) {
    const std::uint32_t* vertex = g.cornerVertex.data();
    const std::uint32_t vertices = g.vertexCount, faces = g.faceSlotCount;
    auto add = [&](std::uint32_t v) {
        if (v >= vertices)
            return;
        if constexpr (sizeof(Count) == 1)
            counts[v] += counts[v] != 255;
        else
            ++counts[v];
    };
    for (const std::uint32_t* row = vertex; row != vertex + 3 * std::size_t(faces); row += 3) {
        const std::uint32_t a = row[0], b = row[1], c = row[2];
        // A free face slot keeps kNoIndex in its first entry.
        if (a == kNoIndex)
            continue;
        add(a);
        add(b);
        add(c);
    }
}

// The corners under an edge's key in the edge table, but except and those of
// exceptFace, counted up to limit; the first size of them go to found. Kept
// inline: most questions find nothing or stop at the first corner.
inline std::uint32_t edgeCornersUpTo(const FanIndexMultiTable& edges, std::uint64_t key, std::uint32_t except,
                                     std::uint32_t exceptFace, std::uint32_t limit, std::uint32_t* found,
                                     std::uint32_t size) {
    std::uint32_t matches = 0;
    edges.forEach(key, [&](std::uint32_t d) {
        if (d == except || faceOfCorner(d) == exceptFace)
            return true;
        if (matches < size)
            found[matches] = d;
        return ++matches < limit;
    });
    return matches;
}

}  // namespace

bool MeshGeometryBase::countVertexCorners(Array<std::uint32_t>& counts) const {
    counts.clear();
    if (!counts.resize(vertexCount, 0))
        return false;
    forEachFaceCorner(*this, [&](std::uint32_t, std::uint32_t v) {
        ++counts[v];
        return true;
    });
    return true;
}

void MeshGeometryBase::beginFanIndex(bool (*leftToWalks)(const MeshGeometryBase&, std::uint32_t),
                                     bool deferred, Array<std::uint32_t>* manyCorners) {
    endFanIndex();
    if (manyCorners)
        manyCorners->clear();
    if (fanIndexMinCorners == kNoIndex)
        return;
    // Corners per vertex, counted in bytes that stop at 255 while that says
    // enough; the counts then become the vertices' states in place.
    // (A deferred vertex keeps its exact count for later, so deferring
    // counts in full.)
    const bool byteCounts = fanIndexMinCorners < 255 && !deferred;
    Array<std::uint8_t> small;
    Array<std::uint32_t> corners;
    if (byteCounts ? !reservePassTable(small, vertexCount) || !small.resize(vertexCount, 0)
                   : !reservePassTable(corners, vertexCount) || !corners.resize(vertexCount, 0))
        return;
    if (byteCounts)
        countFaceCorners(*this, small.data());
    else
        countFaceCorners(*this, corners.data());
    auto count = [&](std::uint32_t v) { return byteCounts ? std::uint32_t(small[v]) : corners[v]; };
    bool any = false;
    for (std::uint32_t v = 0; v < vertexCount && !any; ++v)
        any = count(v) > fanIndexMinCorners;
    if (!any)
        return;
    fanIndex = new FanIndex;
    if (!fanIndex) {
        dropFanIndex();
        return;
    }
    // A crowded vertex, and any the caller names, is left to the walks from
    // the start.
    // A vertex with several fans already is indexed at once when deferring:
    // walking its further fans is what the index saves.
    auto indexedState = [this, leftToWalks, deferred](std::uint32_t v) {
        if (leftToWalks && leftToWalks(*this, v))
            return FanIndex::Abandoned;
        if (hasCrowdedEdge(v))
            return FanIndex::Crowded;
        return deferred && !vertexFans[v] ? FanIndex::Deferred : FanIndex::Indexed;
    };
    bool anyIndexed = false;
    if (byteCounts) {
        for (std::uint32_t v = 0; v < vertexCount; ++v) {
            if (small[v] <= fanIndexMinCorners) {
                small[v] = FanIndex::Walked;
                continue;
            }
            if (manyCorners && !manyCorners->append(v))
                manyCorners->release();
            small[v] = indexedState(v);
            anyIndexed = anyIndexed || small[v] == FanIndex::Indexed || small[v] == FanIndex::Crowded;
        }
        fanIndex->state = std::move(small);
    } else {
        // The copies that the vertices with many corners split into get a
        // state each: room for as many as they could make, taken at once.
        // (A block that moves to grow is handed back, and handing back
        // costs a flush of every core's address translations.)
        std::uint64_t copies = 0;
        for (std::uint32_t v = 0; v < vertexCount; ++v) {
            if (corners[v] <= fanIndexMinCorners)
                continue;
            copies += corners[v] - 1;
            if (manyCorners && !manyCorners->append(v))
                manyCorners->release();
        }
        const std::uint64_t room = std::min<std::uint64_t>(vertexCount + copies, kNoIndex - 1);
        if (!fanIndex->state.reserve(vertexCount, static_cast<std::uint32_t>(room)) ||
            !fanIndex->state.resize(vertexCount, FanIndex::Walked)) {
            dropFanIndex();
            return;
        }
        for (std::uint32_t v = 0; v < vertexCount; ++v) {
            if (corners[v] <= fanIndexMinCorners)
                continue;
            const FanIndex::State state = indexedState(v);
            fanIndex->state[v] = state;
            anyIndexed = anyIndexed || state == FanIndex::Indexed || state == FanIndex::Crowded;
            // A deferred vertex's part is built later from its listed fans,
            // which must reach all its corners.
            if (state == FanIndex::Deferred) {
                FanIndex::Waiting waiting;
                waiting.corners = corners[v];
                if (!fanIndex->deferred.insert(v, waiting)) {
                    dropFanIndex();
                    return;
                }
                ++fanIndex->deferredCount;
            }
        }
        corners.release();
    }
    fanIndex->builtVertexCount = vertexCount;
    fanIndex->anyKept = anyIndexed;
    if (!anyIndexed)
        return;
    // The corners of indexed vertices in face order: the passes below visit
    // only them.
    Array<std::uint32_t>& indexed = fanIndex->scratch;
    const bool listed = forEachFaceCorner(*this, [&](std::uint32_t c, std::uint32_t v) {
        return fanIndex->state[v] != FanIndex::Indexed || indexed.append(c);
    });
    if (!listed) {
        dropFanIndex();
        return;
    }
    const std::uint32_t indexedCorners = indexed.count();
    if (!fanIndex->edges.reserve(indexedCorners) || !fanIndex->fans.reserve(indexed)) {
        dropFanIndex();
        return;
    }
    // The edges of crowded vertices, for the questions without an answer.
    forEachFaceCorner(*this, [&](std::uint32_t c, std::uint32_t v) {
        if (fanIndex->state[v] == FanIndex::Crowded)
            indexEdge(c, true);
        return fanIndex != nullptr;
    });
    for (std::uint32_t v = 0; fanModes_.crowdedLists && fanIndex && v < vertexCount; ++v) {
        if (fanIndex->state[v] == FanIndex::Crowded && !listCrowdedVertex(v))
            dropFanIndex();
    }
    if (!fanIndex)
        return;
    // Every corner of an indexed vertex, alone at first, then joined to the
    // one the forward walk comes to next.
    for (std::uint32_t i = 0; i < indexedCorners && fanIndex; ++i) {
        const std::uint32_t c = indexed[i];
        indexEdge(c, true);
        if (fanIndex && !fanIndex->fans.add(c))
            dropFanIndex();
    }
    const std::uint32_t* twin = cornerTwin.data();
    for (std::uint32_t i = 0; i < indexedCorners && fanIndex; ++i) {
        const std::uint32_t b = indexed[i];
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
    if (fanIndex)
        fanIndex->scratch.release();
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

void FanIndexSession::begin(MeshGeometryBase& geometry, FanIndexModes modes, LeftToWalks leftToWalks,
                            bool deferred, Array<std::uint32_t>* manyCorners) {
    end();
    geometry_ = &geometry;
    geometry.fanModes_ = modes;
    geometry.beginFanIndex(leftToWalks, deferred, manyCorners);
}

void FanIndexSession::beginGrowing(MeshGeometryBase& geometry) {
    end();
    geometry_ = &geometry;
    geometry.fanModes_ = FanIndexModes{};
    geometry.beginGrowingFanIndex();
}

void FanIndexSession::end() {
    if (!geometry_)
        return;
    geometry_->endFanIndex();
    geometry_->fanModes_ = FanIndexModes{};
    geometry_ = nullptr;
}

void MeshGeometryBase::endFanIndex() {
    dropFanIndex();
    fanCornerCounts.release();
}

void MeshGeometryBase::beginGrowingFanIndex() {
    beginFanIndex();
    // Faces already there count; a vertex the index already holds is never
    // promoted again (nor one past the threshold that it dropped).
    if (fanIndexMinCorners == kNoIndex || !countVertexCorners(fanCornerCounts)) {
        fanCornerCounts.release();
        return;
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
            promoteToFanIndex(v, fanCornerCounts[v]);
            if (!fanIndex) {
                // Out of memory: the rest of the loop walks.
                fanCornerCounts.release();
                return;
            }
        }
    }
}

void MeshGeometryBase::promoteToFanIndex(std::uint32_t v, std::uint32_t corners) {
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
    indexVertexFans(v, corners);
}

void MeshGeometryBase::indexVertexFans(std::uint32_t v, std::uint32_t expected) {
    fanIndex->state[v] = FanIndex::Indexed;
    fanIndex->anyKept = true;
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
    if (corners.count() != expected) {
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
    if (!fanIndex || v >= fanIndex->state.count())
        return;
    std::uint8_t& state = fanIndex->state[v];
    if (state == FanIndex::Deferred)
        --fanIndex->deferredCount;
    if (state == FanIndex::Indexed || state == FanIndex::Deferred ||
        (state == FanIndex::Crowded && fanModes_.crowdedLists))
        state = FanIndex::Abandoned;
}

bool MeshGeometryBase::anyDeferredFanIndex() const {
    return fanIndex && fanIndex->deferredCount > 0;
}

void MeshGeometryBase::indexDeferredAround(std::uint32_t v, bool skipSelf) {
    if (!anyDeferredFanIndex())
        return;
    auto waiting = [this](std::uint32_t w) { return fanIndex ? fanIndex->waiting(w) : nullptr; };
    auto index = [this](std::uint32_t w, std::uint32_t corners) {
        --fanIndex->deferredCount;
        indexVertexFans(w, corners);
    };
    if (FanIndex::Waiting* own = waiting(v)) {
        if (skipSelf)
            abandonFanIndex(v);
        else
            index(v, own->corners);
    }
    // A few visits of neighbours walk a deferred vertex's fans, which costs
    // less than indexing it (the vertex may be cut whole at its own visit);
    // further ones find it indexed.
    auto visit = [&](std::uint32_t d) {
        for (const std::uint32_t w : {vertexOf(nextCorner(d)), vertexOf(prevCorner(d))}) {
            FanIndex::Waiting* entry = waiting(w);
            if (!entry || entry->lastVisitor == v)
                continue;
            entry->lastVisitor = v;
            if (++entry->visits > FanIndex::kWalkedVisits)
                index(w, entry->corners);
        }
        return !anyDeferredFanIndex();
    };
    if (vertexCorner[v] != kNoIndex && walkForward(vertexCorner[v], visit) != kNoIndex)
        return;
    for (const FanNode* node = vertexFans[v]; node && anyDeferredFanIndex(); node = node->next)
        walkForward(node->corner, visit);
}

bool MeshGeometryBase::listsKept(std::uint32_t v) const {
    if (!fanIndex || v >= fanIndex->state.count())
        return false;
    const std::uint8_t state = fanIndex->state[v];
    return state == FanIndex::Indexed || (state == FanIndex::Crowded && fanModes_.crowdedLists);
}

bool MeshGeometryBase::listCrowdedVertex(std::uint32_t v) {
    // The first corner and the nodes of a vertex the index starts as crowded.
    if (vertexCorner[v] == kNoIndex)
        return true;
    if (!fanIndex->listed.insert(fanIndexKey(v, vertexCorner[v]), nullptr))
        return false;
    FanNode* before = nullptr;
    for (FanNode* node = vertexFans[v]; node && listsKept(v); before = node, node = node->next) {
        if (listedInIndex(v, node->corner)) {
            abandonFanIndex(v);
            break;
        }
        if (!fanIndex->listed.insert(fanIndexKey(v, node->corner), node))
            return false;
        setPreviousNode(node, before);
        if (!fanIndex)
            return false;
    }
    return !crowdedTwinsKept(v) || noteTwinnedNodes(v);
}

bool MeshGeometryBase::crowdedTwinsKept(std::uint32_t v) const {
    return fanModes_.countEdgeTwins && crowdedListsKept(v);
}

bool MeshGeometryBase::noteTwinnedNodes(std::uint32_t v) {
    // A vertex that turns crowded while indexed has most of its nodes in the
    // set already; held twice, each would be purged twice.
    for (const FanNode* node = vertexFans[v]; node; node = node->next) {
        if (twinOf(node->corner) != kNoIndex && !fanIndex->twinned.insertOnce(v, node->corner)) {
            dropFanIndex();
            return false;
        }
    }
    return true;
}

void MeshGeometryBase::indexGrowingVertex(std::uint32_t v) {
    if (fanIndexMinCorners == kNoIndex || v >= vertexCount || vertexCorner[v] == kNoIndex)
        return;
    if (fanIndex && v < fanIndex->state.count() && fanIndex->state[v] != FanIndex::Walked)
        return;
    std::uint32_t corners = 0;
    auto count = [&](std::uint32_t) {
        ++corners;
        return false;
    };
    walkForward(vertexCorner[v], count);
    for (const FanNode* node = vertexFans[v]; node; node = node->next)
        walkForward(node->corner, count);
    promoteToFanIndex(v, corners);
}

void MeshGeometryBase::leaveSingleCornerFansToWalks(std::uint32_t v) {
    if (!fanIndexed(v) || vertexCorner[v] == kNoIndex)
        return;
    auto single = [&](std::uint32_t c) { return twinOf(c) == kNoIndex && twinOf(prevCorner(c)) == kNoIndex; };
    if (!single(vertexCorner[v]))
        return;
    for (const FanNode* node = vertexFans[v]; node; node = node->next) {
        if (!single(node->corner))
            return;
    }
    abandonFanIndex(v);
}

bool MeshGeometryBase::settleNewCopy(std::uint32_t v, std::uint8_t given) {
    Array<std::uint8_t>& state = fanIndex->state;
    if (v >= state.count() && !state.resize(v + 1, FanIndex::Walked)) {
        dropFanIndex();
        return false;
    }
    fanIndex->settleNewCopy(v, vertexCorner[v] == kNoIndex && !vertexFans[v], given);
    return true;
}

void MeshGeometryBase::moveCorner(std::uint32_t c, std::uint32_t v, std::uint32_t fanCorners) {
    const std::uint32_t slot = cornerSlot(c);
    if (!fanIndex) {
        cornerVertex[slot] = v;
        return;
    }
    const std::uint32_t from = cornerVertex[slot];
    if (fanIndex->deferredCount > 0) {
        for (const std::uint32_t w : {from, v}) {
            if (FanIndex::Waiting* entry = fanIndex->waiting(w))
                entry->corners = w == from ? entry->corners - 1 : entry->corners + 1;
        }
    }
    if (!fanIndex->anyKept) {
        // Neither end keeps anything in the index; a new copy taking its
        // first corner is left to the walks.
        cornerVertex[slot] = v;
        if (v >= fanIndex->builtVertexCount && v != kNoIndex)
            settleNewCopy(v, FanIndex::Abandoned);
        return;
    }
    // A corner still listed at its old vertex leads that vertex's walks
    // elsewhere, and one with a twin takes part of a fan along; only the
    // walks follow those.
    const bool alone = twinOf(c) == kNoIndex && twinOf(prevCorner(c)) == kNoIndex;
    if (fanIndexed(from) && (listedInIndex(from, c) || !alone))
        abandonFanIndex(from);
    const bool fromIndexed = fanIndexed(from);
    if (fromIndexed)
        fanIndex->fans.remove(c);
    // Most corners move between vertices that keep no edges (a pole's
    // copies): checked here, the calls are spared.
    const std::uint32_t before = prevCorner(c);
    if (edgeKept(from))
        indexEdge(c, false);
    if (edgeKept(vertexOf(before)))
        indexEdge(before, false);
    cornerVertex[slot] = v;
    // A copy split off an indexed vertex may take over one of its big fans:
    // a vertex added during the pass is indexed when its first corner comes
    // from an indexed vertex.
    if (v >= fanIndex->builtVertexCount && v != kNoIndex &&
        !settleNewCopy(v, fromIndexed && alone && fanCorners > fanIndexMinCorners ? FanIndex::Indexed
                                                                                  : FanIndex::Abandoned))
        return;
    if (fanIndexed(v)) {
        if (!alone) {
            abandonFanIndex(v);
        } else if (!fanIndex->fans.add(c)) {
            dropFanIndex();
            return;
        }
    }
    if (edgeKept(v))
        indexEdge(c, true);
    if (edgeKept(vertexOf(before)))
        indexEdge(before, true);
}

void MeshGeometryBase::noteNewFace(std::uint32_t f) {
    for (std::uint32_t k = 0; k < 3 && fanIndex; ++k) {
        const std::uint32_t c = 4 * f + k;
        indexEdge(c, true);
        if (fanIndex && fanIndexed(vertexOf(c)) && !fanIndex->fans.add(c))
            dropFanIndex();
    }
}

bool MeshGeometryBase::edgeKept(std::uint32_t v) const {
    return fanIndex && v < fanIndex->state.count() &&
           (fanIndex->state[v] == FanIndex::Indexed || fanIndex->state[v] == FanIndex::Crowded);
}

void MeshGeometryBase::indexEdge(std::uint32_t k, bool add) {
    const std::uint32_t v = vertexOf(k);
    if (!edgeKept(v))
        return;
    const std::uint64_t key = fanIndexKey(v, vertexOf(nextCorner(k)));
    const bool twinned = fanModes_.countEdgeTwins && twinOf(k) != kNoIndex;
    if (add) {
        if (!fanIndex->edges.insert(key, k)) {
            dropFanIndex();
            return;
        }
        if (fanIndexed(v) && fanIndex->edges.countUpTo(key, kCrowdedEdgeCorners + 1) > kCrowdedEdgeCorners) {
            // The index answers for at most one corner per edge; a crowded
            // edge would have it fall back to the walks at every question.
            fanIndex->state[v] = FanIndex::Crowded;
            if (crowdedTwinsKept(v) && !noteTwinnedNodes(v))
                return;
        }
        if (twinned)
            countEdgeTwin(k, 1);
    } else if (fanIndex->edges.erase(key, k) && twinned) {
        countEdgeTwin(k, -1);
    }
}

void MeshGeometryBase::countEdgeTwin(std::uint32_t k, int change) {
    const std::uint64_t key = fanIndexKey(vertexOf(k), vertexOf(nextCorner(k)));
    std::uint32_t* count = fanIndex->edgeTwins.find(key);
    if (count && (change > 0 || *count > 0)) {
        *count += change;
    } else if (change < 0 || !fanIndex->edgeTwins.insert(key, 1)) {
        fanIndex->edgeTwinsLost = true;
    }
}

void MeshGeometryBase::setPreviousNode(FanNode* node, FanNode* previous) {
    // One entry per node: rewritten where it stands.
    if (FanNode** entry = fanIndex->previous.find(fanNodeKey(node))) {
        *entry = previous;
        return;
    }
    if (!fanIndex->previous.insert(fanNodeKey(node), previous))
        dropFanIndex();
}

void MeshGeometryBase::noteListed(std::uint32_t v, std::uint32_t c, FanNode* node) {
    if (fanWatch_)
        fanWatch_->listed(v, c, node != nullptr);
    if (!listsKept(v))
        return;
    // A crowded vertex keeps its lists alone, without fan sequences.
    const bool indexed = fanIndexed(v);
    if (listedInIndex(v, c) || (indexed && !fanIndex->fans.contains(c))) {
        // Listed twice (only the walks know which entry comes first), or a
        // corner the fans do not hold.
        abandonFanIndex(v);
        return;
    }
    if (!fanIndex->listed.insert(fanIndexKey(v, c), node)) {
        dropFanIndex();
        return;
    }
    if (indexed)
        fanIndex->fans.setListed(c, true);
    if (!node)
        return;
    // Pushed at the head.
    setPreviousNode(node, nullptr);
    if (fanIndex && node->next)
        setPreviousNode(node->next, node);
    if (fanIndex && (indexed || crowdedTwinsKept(v)) && !fanIndex->twinned.insert(v, c))
        dropFanIndex();
}

void MeshGeometryBase::noteUnlisted(std::uint32_t v, std::uint32_t c, FanNode* node, FanNode* previous) {
    if (fanWatch_)
        fanWatch_->unlisted(v, c);
    if (!listsKept(v))
        return;
    fanIndex->listed.erase(fanIndexKey(v, c));
    if (fanIndexed(v))
        fanIndex->fans.setListed(c, false);
    if (!node)
        return;
    if (node->next)
        setPreviousNode(node->next, previous);
    if (fanIndex)
        fanIndex->previous.erase(fanNodeKey(node));
}

void MeshGeometryBase::noteRelisted(std::uint32_t v, std::uint32_t from, std::uint32_t to, FanNode* node) {
    if (fanWatch_)
        fanWatch_->relisted(v, from, to);
    if (!listsKept(v))
        return;
    const bool indexed = fanIndexed(v);
    fanIndex->listed.erase(fanIndexKey(v, from));
    if (indexed)
        fanIndex->fans.setListed(from, false);
    if (listedInIndex(v, to) || (indexed && !fanIndex->fans.contains(to))) {
        abandonFanIndex(v);
        return;
    }
    if (!fanIndex->listed.insert(fanIndexKey(v, to), node) ||
        ((indexed || crowdedTwinsKept(v)) && !fanIndex->twinned.insert(v, to))) {
        dropFanIndex();
        return;
    }
    if (indexed)
        fanIndex->fans.setListed(to, true);
}

void MeshGeometryBase::noteTwinned(std::uint32_t v, std::uint32_t c) {
    if (!fanIndexed(v) && !crowdedTwinsKept(v))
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
    if (!fanIndexed(v))
        return;
    bool opened = false;
    if (!fanIndex->fans.split(b, c, opened)) {
        abandonFanIndex(v);
        return;
    }
    if (!opened)
        return;
    // The nodes of a closed fan that a purge passed over may now lie inside
    // an open one: the next purge looks at them again.
    Array<std::uint32_t>& listed = fanIndex->reopened;
    listed.clear();
    if (!fanIndex->fans.appendListed(b, listed)) {
        dropFanIndex();
        return;
    }
    for (const std::uint32_t d : listed) {
        FanNode* const* node = fanIndex->listed.find(fanIndexKey(v, d));
        if (node && *node && !fanIndex->twinned.insert(v, d)) {
            dropFanIndex();
            return;
        }
    }
}

void MeshGeometryBase::fanJoin(std::uint32_t v, std::uint32_t b, std::uint32_t c) {
    // b ended a fan and c started one; forward from b now comes c.
    if (fanIndexed(v) && !fanIndex->fans.join(b, c))
        abandonFanIndex(v);
}

void MeshGeometryBase::noteCut(std::uint32_t x, std::uint32_t y) {
    if (fanWatch_) {
        fanWatch_->twinChanged(x);
        fanWatch_->twinChanged(y);
    }
    if (!fanIndex)
        return;
    for (const std::uint32_t k : {x, y}) {
        if (fanModes_.countEdgeTwins && edgeKept(vertexOf(k)))
            countEdgeTwin(k, -1);
    }
    fanSplit(vertexOf(x), x, nextCorner(y));
    fanSplit(vertexOf(y), y, nextCorner(x));
}

void MeshGeometryBase::noteLinked(std::uint32_t c, std::uint32_t d) {
    if (fanWatch_) {
        fanWatch_->twinChanged(c);
        fanWatch_->twinChanged(d);
    }
    if (!fanIndex)
        return;
    for (const std::uint32_t k : {c, d}) {
        if (fanModes_.countEdgeTwins && edgeKept(vertexOf(k)))
            countEdgeTwin(k, 1);
    }
    fanJoin(vertexOf(c), nextCorner(d), c);
    fanJoin(vertexOf(d), nextCorner(c), d);
}

bool MeshGeometryBase::indexedFanEndOf(std::uint32_t c, bool last, std::uint32_t& end) const {
    if (!fanIndexed(vertexOf(c)) || !fanIndex->fans.fanEnd(c, last, end))
        return false;
    if (end == FanSequences::kNone)
        end = kNoIndex;
    return true;
}

bool MeshGeometryBase::listedBehind(std::uint32_t e, std::uint32_t listed[2], std::uint32_t& count) const {
    // In an open fan the listed corners at or before e's place; in a closed
    // one all of them.
    return fanIndex->fans.listedUpTo(e, listed, count);
}

bool MeshGeometryBase::indexedEdgeFrom(std::uint32_t v, std::uint32_t w, std::uint32_t except,
                                       std::uint32_t exceptFace, std::uint32_t& found) const {
    // Two corners on the edge are as many as the index can answer for.
    std::uint32_t e = kNoIndex;
    const std::uint32_t matches =
        edgeCornersUpTo(fanIndex->edges, fanIndexKey(v, w), except, exceptFace, 2, &e, 1);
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

bool MeshGeometryBase::takeTwinned(std::uint32_t v) {
    Array<std::uint32_t>& candidates = fanIndex->scratch;
    candidates.clear();
    bool ok = true;
    fanIndex->twinned.forEach(v, [&](std::uint32_t c) { return ok = candidates.append(c); });
    if (!ok)
        return false;
    for (const std::uint32_t c : candidates)
        fanIndex->twinned.erase(v, c);
    return true;
}

bool MeshGeometryBase::indexedPurge(std::uint32_t v) {
    if (!takeTwinned(v))
        return false;
    const Array<std::uint32_t>& candidates = fanIndex->scratch;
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
        // In a closed fan: it stays listed, and out of the set until a cut
        // opens the fan (fanSplit).
    }
    return fanIndexed(v);
}

bool MeshGeometryBase::crowdedPurge(std::uint32_t v) {
    if (!crowdedTwinsKept(v))
        return false;
    // The nodes with a twin are in the set; a node found in a closed fan
    // stays there (no fan sequences tell when a cut opens it).
    if (!takeTwinned(v))
        return false;
    const Array<std::uint32_t>& candidates = fanIndex->scratch;
    for (std::uint32_t i = 0; i < candidates.count(); ++i) {
        const std::uint32_t c = candidates[i];
        if (!crowdedTwinsKept(v))
            return false;
        FanNode* const* node = fanIndex->listed.find(fanIndexKey(v, c));
        if (!node || !*node || twinOf(c) == kNoIndex)
            continue;
        FanNode* const* before = fanIndex->previous.find(fanNodeKey(*node));
        if (!before || (*node)->corner != c) {
            abandonFanIndex(v);
            return false;
        }
        if (backwardMeetsBorder(c)) {
            dropFanEntry(v, FanEntry{*node, *before});
        } else if (!fanIndex->twinned.insert(v, c)) {
            dropFanIndex();
            return false;
        }
    }
    return crowdedTwinsKept(v);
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
    return handOverTo(v, t, b, chosen);
}

bool MeshGeometryBase::handOverTo(std::uint32_t v, std::uint32_t t, std::uint32_t b, std::uint32_t chosen) {
    std::uint32_t& first = vertexCorner[v];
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

bool MeshGeometryBase::crowdedListsKept(std::uint32_t v) const {
    return fanModes_.crowdedLists && isCrowded(v);
}

bool MeshGeometryBase::isCrowded(std::uint32_t v) const {
    return fanIndex && v < fanIndex->state.count() && fanIndex->state[v] == FanIndex::Crowded;
}

bool MeshGeometryBase::crowdedListedBehind(std::uint32_t v, std::uint32_t c, bool anyOne,
                                           CrowdedBehind& behind) const {
    // A forward walk from L reaches c exactly when L lies on c's backward
    // walk: the listed corners there are the candidates, found through the
    // index's lists in one fan's steps instead of a walk of every fan.
    behind = CrowdedBehind{};
    const std::uint32_t* twin = cornerTwin.data();
    const std::uint32_t first = vertexCorner[v];
    std::uint32_t d = c;
    // A sound table returns to c or meets a border within its corners.
    for (std::uint32_t steps = cornerTwin.count() + 1; steps > 0; --steps) {
        if (d == first) {
            behind.first = true;
        } else if (FanNode* const* node = fanIndex->listed.find(fanIndexKey(v, d))) {
            if (!*node || (*node)->corner != d)
                return false;
            if (behind.nodes++ == 0)
                behind.node = d;
        }
        if (anyOne && (behind.first || behind.nodes > 0))
            return true;
        const std::uint32_t e = twin[cornerSlot(d)];
        if (e == kNoIndex)
            return true;
        d = nextCorner(e);
        if (d == c)
            return true;
    }
    return false;
}

bool MeshGeometryBase::crowdedEdgeFrom(std::uint32_t v, std::uint32_t w, std::uint32_t except,
                                       std::uint32_t exceptFace, std::uint32_t& found) const {
    if (!isCrowded(v))
        return false;
    // Without the lists only "none" is an answer.
    std::uint32_t e = kNoIndex;
    const std::uint32_t matches = edgeCornersUpTo(fanIndex->edges, fanIndexKey(v, w), except, exceptFace,
                                                  fanModes_.crowdedLists ? 2 : 1, &e, 1);
    if (matches == 0) {
        found = kNoIndex;
        return true;
    }
    // With one corner on the edge the walk finds it when some listed fan
    // reaches it; with more, the walk's order decides.
    if (!fanModes_.crowdedLists || matches != 1 || vertexOf(e) != v || vertexOf(nextCorner(e)) != w)
        return false;
    CrowdedBehind behind;
    if (!crowdedListedBehind(v, e, true, behind))
        return false;
    found = behind.first || behind.nodes > 0 ? e : kNoIndex;
    return true;
}

bool MeshGeometryBase::crowdedSameEdge(std::uint32_t u, std::uint32_t w, std::uint32_t c,
                                       std::uint32_t& same) const {
    if (!isCrowded(u))
        return false;
    constexpr std::uint32_t kTried = 4;
    std::uint32_t found[kTried];
    const std::uint32_t matches = edgeCornersUpTo(fanIndex->edges, fanIndexKey(u, w), c, kNoIndex,
                                                  fanModes_.crowdedLists ? kTried + 1 : 1, found, kTried);
    // No other corner on the edge: the walk finds none. Several, none with a
    // twin: the walk's first one only makes c a border too, so any listed fan
    // reaching one of them answers. One corner: the walk finds it when a
    // listed fan reaches it.
    if (matches == 0) {
        same = kNoIndex;
        return true;
    }
    if (!fanModes_.crowdedLists)
        return false;
    if (matches > 1 && !edgeTwinless(u, w))
        return false;
    for (std::uint32_t i = 0; i < matches && i < kTried; ++i) {
        const std::uint32_t e = found[i];
        CrowdedBehind behind;
        if (vertexOf(e) != u || vertexOf(nextCorner(e)) != w || !crowdedListedBehind(u, e, true, behind))
            return false;
        if (behind.first || behind.nodes > 0) {
            same = e;
            return true;
        }
    }
    if (matches > 1)
        return false;
    same = kNoIndex;
    return true;
}

bool MeshGeometryBase::crowdedHandOver(std::uint32_t v, std::uint32_t t, std::uint32_t b) {
    if (!crowdedListsKept(v))
        return false;
    CrowdedBehind behind;
    if (!crowdedListedBehind(v, t, false, behind))
        return false;
    // The walks try the first corner before the nodes; among several nodes
    // only the list order decides.
    if (behind.first)
        return handOverTo(v, t, b, vertexCorner[v]);
    if (behind.nodes == 0) {
        // No listed fan reaches t: list it so that its fan stays reachable.
        registerBorder(v, t);
        return true;
    }
    if (behind.nodes > 1)
        return false;
    return handOverTo(v, t, b, behind.node);
}
