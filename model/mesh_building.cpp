// Growing and rewiring the corner table: adding faces, stitching their
// corners to twins, detaching faces, and keeping exactly one listed corner
// per fan of every vertex.
//
// Connectivity comes from vertex indices alone. An edge shared by exactly two
// consistently oriented faces is stitched; an edge used twice in the same
// direction, or by three or more faces, stays a border on every side. The
// fan searches visit only the corners of the two vertices of an edge, and a
// vertex with a single fan keeps no nodes, so manifold meshes allocate nothing
// beyond their tables.
#include <atomic>

#include "model/face_batch_stitching.h"
#include "model/fan_index.h"
#include "model/mesh_building_prefetch.h"
#include "model/mesh_geometry.h"
#include "runtime/parallel_work.h"

bool MeshGeometryBase::backwardMeetsBorder(std::uint32_t c) const {
    const std::uint32_t* twin = cornerTwin.data();
    std::uint32_t d = c;
    do {
        const std::uint32_t t = twin[cornerSlot(d)];
        if (t == kNoIndex)
            return true;
        d = nextCorner(t);
    } while (d != c);
    return false;
}

bool MeshGeometryBase::pushFanNode(std::uint32_t v, std::uint32_t c) {
    auto* node = new FanNode;
    if (!node)
        return false;
    node->corner = c;
    node->next = vertexFans[v];
    vertexFans[v] = node;
    noteListed(v, c, node);
    return true;
}

void MeshGeometryBase::registerBorder(std::uint32_t v, std::uint32_t c) {
    if (vertexCorner[v] == kNoIndex) {
        vertexCorner[v] = c;
        noteListed(v, c, nullptr);
    } else {
        pushFanNode(v, c);
    }
}

bool MeshGeometryBase::isListed(std::uint32_t v, std::uint32_t c) const {
    if (vertexCorner[v] == c)
        return true;
    if (listsKept(v))
        return listedInIndex(v, c);
    for (const FanNode* node = vertexFans[v]; node; node = node->next) {
        if (node->corner == c)
            return true;
    }
    return false;
}

bool MeshGeometryBase::findListed(std::uint32_t v, std::uint32_t c, FanEntry& entry) const {
    entry = FanEntry{nullptr, nullptr};
    if (vertexCorner[v] == c)
        return true;
    if (listsKept(v)) {
        FanNode* const* node = fanIndex->listed.find(fanIndexKey(v, c));
        if (!node)
            return false;
        FanNode* const* before = *node ? fanIndex->previous.find(fanNodeKey(*node)) : nullptr;
        if (before && (*node)->corner == c) {
            entry = FanEntry{*node, *before};
            return true;
        }
        // Out of step with the list: walk it from now on.
        const_cast<MeshGeometryBase*>(this)->abandonFanIndex(v);
    }
    FanNode* previous = nullptr;
    for (FanNode* node = vertexFans[v]; node; previous = node, node = node->next) {
        if (node->corner == c) {
            entry = FanEntry{node, previous};
            return true;
        }
    }
    return false;
}

void MeshGeometryBase::dropFanEntry(std::uint32_t v, const FanEntry& entry) {
    if (entry.node) {
        noteUnlisted(v, entry.node->corner, entry.node, entry.previous);
        if (entry.previous) {
            entry.previous->next = entry.node->next;
        } else {
            vertexFans[v] = entry.node->next;
        }
        delete entry.node;
        return;
    }
    noteUnlisted(v, vertexCorner[v], nullptr, nullptr);
    if (FanNode* head = vertexFans[v]) {
        // The head's corner moves to the first slot.
        noteUnlisted(v, head->corner, head, nullptr);
        noteListed(v, head->corner, nullptr);
        vertexCorner[v] = head->corner;
        vertexFans[v] = head->next;
        delete head;
    } else {
        vertexCorner[v] = kNoIndex;
    }
}

void MeshGeometryBase::releaseFanNodes(std::uint32_t v) {
    abandonFanIndex(v);
    FanNode* node = vertexFans[v];
    while (node) {
        FanNode* following = node->next;
        delete node;
        node = following;
    }
    vertexFans[v] = nullptr;
}

std::uint32_t MeshGeometryBase::findEdgeFrom(std::uint32_t v, std::uint32_t w, std::uint32_t except,
                                             std::uint32_t exceptFace) const {
    const std::uint32_t* vertex = cornerVertex.data();
    auto runsToW = [&](std::uint32_t d) {
        return d != except && faceOfCorner(d) != exceptFace && vertex[cornerSlot(nextCorner(d))] == w;
    };
    const std::uint32_t first = vertexCorner[v];
    if (first == kNoIndex)
        return kNoIndex;
    std::uint32_t found = kNoIndex;
    if (fanIndexed(v) && indexedEdgeFrom(v, w, except, exceptFace, found))
        return found;
    if (crowdedEdgeFrom(v, w, except, exceptFace, found))
        return found;
    found = walkForward(first, runsToW);
    for (const FanNode* node = vertexFans[v]; node && found == kNoIndex; node = node->next)
        found = walkForward(node->corner, runsToW);
    return found;
}

void MeshGeometryBase::addFanStart(std::uint32_t v, std::uint32_t c) {
    if (isListed(v, c))
        return;
    // A node inside an open fan that starts elsewhere no longer starts anything.
    FanNode* previous = nullptr;
    for (FanNode* node = (fanIndexed(v) ? indexedPurge(v) : crowdedPurge(v)) ? nullptr : vertexFans[v];
         node;) {
        FanNode* following = node->next;
        if (twinOf(node->corner) != kNoIndex && backwardMeetsBorder(node->corner)) {
            dropFanEntry(v, FanEntry{node, previous});
        } else {
            previous = node;
        }
        node = following;
    }
    const std::uint32_t first = vertexCorner[v];
    if (first == kNoIndex) {
        vertexCorner[v] = c;
        noteListed(v, c, nullptr);
        return;
    }
    if (twinOf(first) != kNoIndex && backwardMeetsBorder(first)) {
        // The head node's corner may take the freed first slot, so c still
        // needs a place of its own: without one, its fan would be unreachable.
        dropFanEntry(v, FanEntry{nullptr, nullptr});
    }
    registerBorder(v, c);
}

void MeshGeometryBase::linkTwins(std::uint32_t c, std::uint32_t d) {
    std::uint32_t* twin = cornerTwin.data();
    twin[cornerSlot(c)] = d;
    twin[cornerSlot(d)] = c;
    const std::uint32_t u = vertexOf(c);
    const std::uint32_t w = vertexOf(d);
    noteTwinned(u, c);
    noteTwinned(w, d);
    noteLinked(c, d);
    if (vertexCorner[u] == kNoIndex) {
        vertexCorner[u] = c;
        noteListed(u, c, nullptr);
    } else if (findEdgeFrom(u, w, kNoIndex) == kNoIndex) {
        // c's fan is reached from no listed corner of u.
        pushFanNode(u, c);
    }
    FanEntry entry;
    if (findListed(w, d, entry) && backwardMeetsBorder(d))
        dropFanEntry(w, entry);
}

bool MeshGeometryBase::edgeTwinless(std::uint32_t v, std::uint32_t w) const {
    // edgeKept first: it also tells whether there is an index at all.
    if (!edgeKept(v) || !fanModes_.countEdgeTwins || fanIndex->edgeTwinsLost)
        return false;
    const std::uint32_t* twins = fanIndex->edgeTwins.find(fanIndexKey(v, w));
    return !twins || *twins == 0;
}

bool MeshGeometryBase::indexedTwinlessSameEdge(std::uint32_t u, std::uint32_t w, std::uint32_t c,
                                               std::uint32_t& same) const {
    // Several corners of u on the edge, none with a twin: the walk's first
    // one only makes c a border, as any other would, so one that a listed
    // fan reaches answers.
    if (!edgeTwinless(u, w))
        return false;
    constexpr std::uint32_t kTried = 4;
    std::uint32_t tried = 0;
    bool answered = false;
    fanIndex->edges.forEach(fanIndexKey(u, w), [&](std::uint32_t e) {
        if (e == c)
            return true;
        std::uint32_t listed[2], count = 0;
        if (vertexOf(e) != u || vertexOf(nextCorner(e)) != w || !listedBehind(e, listed, count))
            return false;
        if (count > 0) {
            same = e;
            answered = true;
            return false;
        }
        return ++tried < kTried;
    });
    return answered;
}

bool MeshGeometryBase::twinlessOffersMany(std::uint32_t w, std::uint32_t u) const {
    if (!listsKept(w) || !edgeTwinless(w, u))
        return false;
    std::uint32_t offers = 0;
    fanIndex->edges.forEach(fanIndexKey(w, u), [&](std::uint32_t e) {
        offers += listedInIndex(w, e);
        return offers < 2;
    });
    return offers >= 2;
}

void MeshGeometryBase::stitchCorner(std::uint32_t c) {
    flags &= KeptByEdits;
    std::uint32_t* twin = cornerTwin.data();
    const std::uint32_t u = vertexOf(c);
    const std::uint32_t w = vertexOf(nextCorner(c));

    // An edge used twice in the same direction is a border for every face on it.
    // The same walk notes a corner of u whose arriving edge comes from w: the
    // corner before it in its face is a partner candidate, saving the walk
    // around w in the common manifold case (checked below).
    const std::uint32_t* vertex = cornerVertex.data();
    const std::uint32_t ownFace = faceOfCorner(c);
    std::uint32_t candidate = kNoIndex;
    auto sameOrPartner = [&](std::uint32_t e) {
        if (e == c)
            return false;
        if (vertex[cornerSlot(nextCorner(e))] == w)
            return true;
        if (candidate == kNoIndex && faceOfCorner(e) != ownFace && vertex[cornerSlot(prevCorner(e))] == w)
            candidate = prevCorner(e);
        return false;
    };
    std::uint32_t same = kNoIndex;
    // The index answers without the partner candidate; the partner search
    // below then finds the same corner.
    // At a crowded vertex with no other corner on the edge the walk finds
    // nothing; its partner candidate only saves the search below.
    const bool indexedSame = (fanIndexed(u) && (indexedEdgeFrom(u, w, c, kNoIndex, same) ||
                                                indexedTwinlessSameEdge(u, w, c, same))) ||
                             crowdedSameEdge(u, w, c, same);
    if (!indexedSame && vertexCorner[u] != kNoIndex) {
        same = walkForward(vertexCorner[u], sameOrPartner);
        for (const FanNode* node = vertexFans[u]; node && same == kNoIndex; node = node->next)
            same = walkForward(node->corner, sameOrPartner);
    }
    // In a face with a repeated index (w, u, w) the previous corner has just
    // been stitched to a corner of u whose edge also runs u -> w; that link
    // unlisted the corner (its fan now runs on into this face, whose start c
    // is not listed yet), so the walks above cannot see it.
    if (same == kNoIndex && vertex[cornerSlot(prevCorner(c))] == w) {
        const std::uint32_t d = twin[cornerSlot(prevCorner(c))];
        if (d != kNoIndex && d != c && vertex[cornerSlot(nextCorner(d))] == w)
            same = d;
    }
    if (same != kNoIndex) {
        const std::uint32_t t = twin[cornerSlot(same)];
        if (t != kNoIndex) {
            twin[cornerSlot(same)] = kNoIndex;
            twin[cornerSlot(t)] = kNoIndex;
            noteCut(same, t);
            addFanStart(u, same);
            addFanStart(w, t);
        }
        registerBorder(u, c);
        return;
    }

    // A face is never its own neighbour: in a degenerate face (a, a, b) the
    // edges a-b and b-a fold onto each other and stay borders.
    // When the candidate is the only listed corner of w and is free, the walk
    // around w would find it first and it is the only offer: link at once.
    if (candidate != kNoIndex && vertexCorner[w] == candidate && !vertexFans[w] &&
        twin[cornerSlot(candidate)] == kNoIndex) {
        linkTwins(c, candidate);
        return;
    }
    if (twinlessOffersMany(w, u)) {
        // Whichever corner the search below found, it would have no twin and
        // more than one fan would offer the edge.
        registerBorder(u, c);
        return;
    }
    const std::uint32_t d = findEdgeFrom(w, u, c, ownFace);
    if (d == kNoIndex) {
        registerBorder(u, c);
        return;
    }
    const std::uint32_t t = twin[cornerSlot(d)];
    if (t != kNoIndex) {
        // A third face on the edge: all of them keep it as a border.
        twin[cornerSlot(d)] = kNoIndex;
        twin[cornerSlot(t)] = kNoIndex;
        noteCut(d, t);
        addFanStart(w, d);
        addFanStart(vertexOf(t), t);
        registerBorder(u, c);
        return;
    }

    // Two fans of w that both offer an edge to u make the edge ambiguous.
    std::uint32_t offers = 0;
    if (listsKept(w)) {
        fanIndex->edges.forEach(fanIndexKey(w, u), [&](std::uint32_t e) {
            offers += listedInIndex(w, e);
            return offers < 2;
        });
    } else {
        if (vertexCorner[w] != kNoIndex && vertex[cornerSlot(nextCorner(vertexCorner[w]))] == u)
            ++offers;
        for (const FanNode* node = vertexFans[w]; node; node = node->next) {
            if (vertex[cornerSlot(nextCorner(node->corner))] == u)
                ++offers;
        }
    }
    if (offers == 1) {
        linkTwins(c, d);
    } else {
        registerBorder(u, c);
    }
}

void MeshGeometryBase::prefetchFans(std::uint32_t v0, std::uint32_t v1, std::uint32_t v2) const {
    prefetchFaceFans(*this, v0, v1, v2);
}

std::uint32_t MeshGeometryBase::appendFaceSlot(std::uint32_t v0, std::uint32_t v1, std::uint32_t v2) {
    std::uint32_t f;
    if (freeFace != kNoIndex) {
        f = freeFace;
        freeFace = cornerVertex[3 * f + 1];
        cornerVertex[3 * f + 1] = kNoIndex;
        ++faceCount;
    } else {
        if (faceSlotCount >= kMaxFaces)
            return kNoIndex;
        // Every table and channel makes room first, so a failed growth leaves
        // all of them at the old size.
        const std::uint32_t n = 3 * faceSlotCount;
        if (!makeRoom(cornerVertex, n + 3) || !makeRoom(cornerTwin, n + 3) ||
            !faceChannels.prepareResize(faceSlotCount + 1) || !cornerChannels.prepareResize(n + 3))
            return kNoIndex;
        for (int k = 0; k < 3; ++k) {
            cornerVertex.append(kNoIndex);
            cornerTwin.append(kNoIndex);
        }
        f = faceSlotCount++;
        ++faceCount;
        faceChannels.commitResize(faceSlotCount);
        cornerChannels.commitResize(n + 3);
    }
    std::uint32_t* vertex = cornerVertex.data() + 3 * f;
    vertex[0] = v0;
    vertex[1] = v1;
    vertex[2] = v2;
    std::uint32_t* twin = cornerTwin.data() + 3 * f;
    twin[0] = twin[1] = twin[2] = kNoIndex;
    return f;
}

void MeshGeometryBase::stitchNewFace(std::uint32_t f) {
    if (fanIndex)
        noteNewFace(f);
    stitchCorner(4 * f);
    stitchCorner(4 * f + 1);
    stitchCorner(4 * f + 2);
}

void MeshGeometryBase::countNewFace(std::uint32_t f) {
    if (!fanCornerCounts.isEmpty())
        countFanCorners(cornerVertex[3 * f], cornerVertex[3 * f + 1], cornerVertex[3 * f + 2]);
}

std::uint32_t MeshGeometryBase::addFace(std::uint32_t v0, std::uint32_t v1, std::uint32_t v2) {
    if (v0 >= vertexCount || v1 >= vertexCount || v2 >= vertexCount)
        return kNoIndex;
    prefetchFans(v0, v1, v2);
    const std::uint32_t f = appendFaceSlot(v0, v1, v2);
    if (f == kNoIndex)
        return kNoIndex;
    stitchNewFace(f);
    recordNewFace(f);
    countNewFace(f);
    return f;
}

void MeshGeometryBase::beginFaceBatch() {
    // Only appended faces can wait: a reused slot lies among stitched ones.
    batchFirstFace = freeFace == kNoIndex ? faceSlotCount : kNoIndex;
}

std::uint32_t MeshGeometryBase::placeFace(std::uint32_t v0, std::uint32_t v1, std::uint32_t v2) {
    if (batchFirstFace == kNoIndex)
        return addFace(v0, v1, v2);
    if (v0 >= vertexCount || v1 >= vertexCount || v2 >= vertexCount)
        return kNoIndex;
    const std::uint32_t f = appendFaceSlot(v0, v1, v2);
    if (f != kNoIndex)
        recordNewFace(f);
    return f;
}

namespace {

// Rows of at least this many faces are checked and copied in pieces side by
// side.
constexpr std::uint32_t kParallelPlaceFaces = 0x10000;
constexpr std::uint32_t kPlacePieceFaces = 0x8000;

// Copies rows (3 n vertex indices, each less base) to to, in pieces side by
// side when they are many; false when an index is limit or above (to may
// then hold a part of the rows).
bool copyRowsInRange(std::uint32_t* to, const std::uint32_t* rows, std::uint32_t n, std::uint32_t limit,
                     std::uint32_t base) {
    auto copy = [&](std::uint32_t begin, std::uint32_t end) {
        bool inRange = true;
        for (std::uint32_t i = 3 * begin; i < 3 * end; ++i) {
            const std::uint32_t v = rows[i] - base;
            to[i] = v;
            inRange &= v < limit;
        }
        return inRange;
    };
    if (n < kParallelPlaceFaces)
        return copy(0, n);
    std::atomic<bool> inRange{true};
    parallelFor(n, kPlacePieceFaces, [&](std::uint32_t begin, std::uint32_t end, std::uint32_t) {
        if (!copy(begin, end))
            inRange.store(false, std::memory_order_relaxed);
    });
    return inRange.load();
}

}  // namespace

std::uint32_t MeshGeometryBase::placeFaces(const std::uint32_t* rows, std::uint32_t n, std::uint32_t base) {
    if (batchFirstFace == kNoIndex || n == 0 || n > kMaxFaces - faceSlotCount)
        return kNoIndex;
    const std::uint32_t f = faceSlotCount;
    const std::uint32_t total = 3 * (f + n);
    // The rows are copied past the table's count, which takes them in only
    // once every index is known to be in range.
    if (!makeRoom(cornerVertex, total) ||
        !copyRowsInRange(cornerVertex.data() + 3 * f, rows, n, vertexCount, base) || !makeRoom(cornerTwin, total) ||
        !faceChannels.prepareResize(f + n) || !cornerChannels.prepareResize(total))
        return kNoIndex;
    cornerVertex.extendUnwritten(total);
    if (batchFirstFace == 0) {
        cornerTwin.extendUnwritten(total);
        batchTwinsUnwritten = true;
    } else {
        cornerTwin.resize(total, kNoIndex);
    }
    faceSlotCount += n;
    faceCount += n;
    faceChannels.commitResize(faceSlotCount);
    cornerChannels.commitResize(total);
    if (faceSets || smoothingGroups.data) {
        for (std::uint32_t i = 0; i < n; ++i)
            recordNewFace(f + i);
    }
    return f;
}

void MeshGeometryBase::endFaceBatch() {
    const std::uint32_t first = batchFirstFace;
    const bool unwritten = batchTwinsUnwritten;
    batchFirstFace = kNoIndex;
    batchTwinsUnwritten = false;
    if (first == kNoIndex)
        return;
    // The whole mesh at once when it was empty; the index, when one was kept
    // all along, would have to follow every step, so then face by face.
    if (first == 0 && !fanIndex && stitchFaceBatch(*this)) {
        // The vertices that would have joined a growing index are walked.
        fanCornerCounts.release();
        return;
    }
    if (unwritten) {
        std::uint32_t* twin = cornerTwin.data();
        for (std::uint32_t k = 0, n = cornerTwin.count(); k < n; ++k)
            twin[k] = kNoIndex;
    }
    // From an empty mesh, the fans and twins change only through these
    // stitches, so the index may keep the lists of vertices whose edges
    // crowd and count those edges' twins from the first face on: without
    // them each face at such a vertex walks all of its fans.
    const FanIndexModes modes = fanModes_;
    if (first == 0 && !FanIndex::keepsAny(fanIndex))
        fanModes_ = FanIndexModes{true, true};
    for (std::uint32_t f = first; f < faceSlotCount; ++f) {
        prefetchFans(cornerVertex[3 * f], cornerVertex[3 * f + 1], cornerVertex[3 * f + 2]);
        stitchNewFace(f);
        countNewFace(f);
    }
    fanModes_ = modes;
}

void MeshGeometryBase::handOverFan(std::uint32_t v, std::uint32_t t, std::uint32_t b) {
    if (fanIndexed(v) ? indexedHandOver(v, t, b) : crowdedHandOver(v, t, b))
        return;
    auto isT = [t](std::uint32_t d) { return d == t; };
    std::uint32_t& first = vertexCorner[v];
    if (first != kNoIndex && walkForward(first, isT) != kNoIndex) {
        if (first == b || twinOf(first) != kNoIndex) {
            noteUnlisted(v, first, nullptr, nullptr);
            first = t;
            noteListed(v, t, nullptr);
        } else {
            pushFanNode(v, t);
        }
        return;
    }
    for (FanNode* node = vertexFans[v]; node; node = node->next) {
        if (walkForward(node->corner, isT) == kNoIndex)
            continue;
        if (node->corner == b || twinOf(node->corner) != kNoIndex) {
            noteRelisted(v, node->corner, t, node);
            node->corner = t;
        } else {
            pushFanNode(v, t);
        }
        return;
    }
    // No listed fan reaches t: list it so that its fan stays reachable.
    registerBorder(v, t);
}

void MeshGeometryBase::unlistCorner(std::uint32_t v, std::uint32_t c) {
    FanEntry entry;
    if (findListed(v, c, entry))
        dropFanEntry(v, entry);
}

void MeshGeometryBase::detachFace(std::uint32_t f) {
    flags &= KeptByEdits;
    const std::uint32_t k[3] = {4 * f, 4 * f + 1, 4 * f + 2};
    std::uint32_t* twin = cornerTwin.data() + 3 * f;
    const std::uint32_t* vertex = cornerVertex.data() + 3 * f;
    const std::uint32_t t[3] = {twin[0], twin[1], twin[2]};
    // Each twin starts what remains of the fan on its side, found while the
    // face still connects the fans.
    for (int i = 0; i < 3; ++i) {
        const int j = i == 2 ? 0 : i + 1;
        if (t[i] != kNoIndex)
            handOverFan(vertex[j], t[i], k[j]);
    }
    for (int i = 0; i < 3; ++i) {
        const int before = i == 0 ? 2 : i - 1;
        if (t[before] == kNoIndex && t[i] == kNoIndex)
            unlistCorner(vertex[i], k[i]);
    }
    std::uint32_t* all = cornerTwin.data();
    for (int i = 0; i < 3; ++i) {
        if (t[i] != kNoIndex) {
            all[cornerSlot(t[i])] = kNoIndex;
            twin[i] = kNoIndex;
            noteCut(k[i], t[i]);
        }
    }
}
