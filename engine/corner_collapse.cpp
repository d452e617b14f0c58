// Half-edge collapse and vertex split on the corner table. The collapse notes
// every corner it needs before it edits anything, so that the edit itself is
// a handful of stores; listed fan corners are repaired at the end by walking
// back to the start of their fan, which keeps open fans listed at their
// border corner whatever the edit did to the twins.
#include "engine/corner_collapse.h"

#include <algorithm>
#include <functional>

#include "engine/corner_collapse_prefetch.h"

namespace {

struct Fans {
    std::uint32_t* first;
    FanNode** further;
};

void unlinkTwin(std::uint32_t* twin, std::uint32_t c) {
    const std::uint32_t d = twin[cornerSlot(c)];
    if (d != kNoIndex && twin[cornerSlot(d)] == c)
        twin[cornerSlot(d)] = kNoIndex;
    twin[cornerSlot(c)] = kNoIndex;
}

void link(std::uint32_t* twin, std::uint32_t c, std::uint32_t d) {
    if (c == kNoIndex || d == kNoIndex)
        return;
    twin[cornerSlot(c)] = d;
    twin[cornerSlot(d)] = c;
}

// Every listed corner of v that lies in a removed face takes the survivor (a
// corner of the same fan), moved to the start of its fan. The other listed
// corners stay: a collapse stitches only edges that had twins and cuts only
// those of the removed faces, so an open fan keeps its border corner and a
// closed fan stays closed.
// Inlined into the collapse, which calls it up to three times per step (w, x, and t when its listing went).
[[gnu::always_inline]] inline void repairListed(MeshGeometryBase& g, std::uint32_t v, std::uint32_t f1,
                                                std::uint32_t f2, std::uint32_t survivor,
                                                bool closed = false) {
    auto fix = [&](std::uint32_t c) {
        if (c == kNoIndex || (faceOfCorner(c) != f1 && faceOfCorner(c) != f2))
            return c;
        return survivor == kNoIndex || closed ? survivor : fanStartOf(g, survivor);
    };
    g.vertexCorner[v] = fix(g.vertexCorner[v]);
    if (g.noFurtherFans)
        return;
    for (FanNode* node = g.vertexFans[v]; node; node = node->next)
        node->corner = fix(node->corner);
    if (g.vertexCorner[v] == kNoIndex && g.vertexFans[v]) {
        FanNode* head = g.vertexFans[v];
        g.vertexCorner[v] = head->corner;
        g.vertexFans[v] = head->next;
        delete head;
    }
}

// A split stitches one border corner of a neighbour at most, the trailing
// corner of an open fan; when that corner listed its fan, the fan's start has
// moved back. No other listed corner of the neighbours changes its role.
void relistStitched(MeshGeometryBase& g, std::uint32_t stitched) {
    if (stitched == kNoIndex)
        return;
    const std::uint32_t v = g.vertexOf(stitched);
    if (g.vertexCorner[v] == stitched) {
        g.vertexCorner[v] = fanStartOf(g, stitched);
        return;
    }
    if (g.noFurtherFans)
        return;
    for (FanNode* node = g.vertexFans[v]; node; node = node->next) {
        if (node->corner == stitched) {
            node->corner = fanStartOf(g, stitched);
            return;
        }
    }
}

// Makes the listed fan of t that holds corner c the first one.
void bringFanToFront(MeshGeometryBase& g, std::uint32_t t, std::uint32_t c) {
    if (g.noFurtherFans || !g.vertexFans[t])
        return;
    auto isC = [c](std::uint32_t d) { return d == c; };
    if (g.walkForward(g.vertexCorner[t], isC) != kNoIndex)
        return;
    for (FanNode* node = g.vertexFans[t]; node; node = node->next) {
        if (g.walkForward(node->corner, isC) != kNoIndex) {
            const std::uint32_t keep = node->corner;
            node->corner = g.vertexCorner[t];
            g.vertexCorner[t] = keep;
            return;
        }
    }
}

// True when corner c is a corner of t in a live face whose edge runs to v.
[[gnu::always_inline]] inline bool leadsTo(const MeshGeometryBase& g, std::uint32_t c, std::uint32_t t,
                                           std::uint32_t v) {
    if (c == kNoIndex || (c & 3) == 3 || faceOfCorner(c) >= g.faceSlotCount || g.isFreeFace(faceOfCorner(c)))
        return false;
    const std::uint32_t* vertex = g.cornerVertex.data();
    return vertex[cornerSlot(c)] == t && vertex[cornerSlot(nextCorner(c))] == v;
}

// True when the fan round listed is closed and exactly one of its corners
// leads to a and one to b.
bool leadOnceEach(const std::uint32_t* vertex, const std::uint32_t* twin, std::uint32_t listed,
                  std::uint32_t a, std::uint32_t b) {
    std::uint32_t toA = 0, toB = 0, d = listed;
    do {
        const std::uint32_t nv = vertex[cornerSlot(nextCorner(d))];
        toA += nv == a;
        toB += nv == b;
        d = twin[cornerSlot(prevCorner(d))];
        if (d == kNoIndex)
            return false;
    } while (d != listed);
    return toA == 1 && toB == 1;
}

void copyFaceChannels(MeshGeometryBase& g, std::uint32_t from, std::uint32_t to) {
    for (ChannelRecord* rec : g.faceChannels.records) {
        if (rec && rec->channel)
            rec->channel->copyElement(from, to);
    }
    for (ChannelRecord* rec : g.cornerChannels.records) {
        if (rec && rec->channel) {
            for (std::uint32_t k = 0; k < 3; ++k)
                rec->channel->copyElement(3 * from + k, 3 * to + k);
        }
    }
}

void leaveFaceSet(MeshGeometryBase& g, std::uint32_t f) {
    FaceSetTable* table = g.faceSets;
    if (!table || !table->faceSetIndex.data)
        return;
    std::uint32_t* index = table->faceSetIndex.as<std::uint32_t>();
    const std::uint32_t set = index[f];
    if (set < table->records.count() && table->records[set].faceCount)
        --table->records[set].faceCount;
    table->grouped = 0;
    index[f] = kNoIndex;
}

}  // namespace

namespace {

// Puts face f, whose twins are cut, on the free-face list.
[[gnu::always_inline]] inline void listFreeFace(MeshGeometryBase& g, std::uint32_t f) {
    leaveFaceSet(g, f);
    std::uint32_t* vertex = g.cornerVertex.data() + 3 * f;
    vertex[0] = kNoIndex;
    vertex[1] = g.freeFace;
    // The list's length with f on it (kNoIndex on a list of unknown length):
    // the head is the face removed last, so its line is usually at hand.
    const std::uint32_t below = g.freeFace == kNoIndex ? 0 : freeListDepth(g, g.freeFace);
    vertex[2] = below == kNoIndex ? kNoIndex : below + 1;
    g.freeFace = f;
    --g.faceCount;
}

// removeFace's body, inlined into the collapse that calls it per step.
[[gnu::always_inline]] inline void takeFaceOut(MeshGeometryBase& g, std::uint32_t f) {
    std::uint32_t* twin = g.cornerTwin.data();
    for (std::uint32_t k = 0; k < 3; ++k)
        unlinkTwin(twin, 4 * f + k);
    listFreeFace(g, f);
}

}  // namespace

void removeFace(MeshGeometryBase& g, std::uint32_t f) {
    takeFaceOut(g, f);
}

// Moves face from to slot to: vertices, twins and their back links, a
// vertex's first listed corner, the channels, and from's slot marked free. A
// corner that is not its vertex's first goes to further(v, k, oldCorner,
// newCorner), which looks after the vertex's further fans.
template <class Further>
void moveFaceWith(MeshGeometryBase& g, std::uint32_t from, std::uint32_t to, Further further) {
    std::uint32_t* vertex = g.cornerVertex.data();
    std::uint32_t* twin = g.cornerTwin.data();
    for (std::uint32_t k = 0; k < 3; ++k) {
        const std::uint32_t oldCorner = 4 * from + k;
        const std::uint32_t newCorner = 4 * to + k;
        const std::uint32_t v = vertex[3 * from + k];
        const std::uint32_t tw = twin[3 * from + k];
        vertex[3 * to + k] = v;
        twin[3 * to + k] = tw;
        if (tw != kNoIndex)
            twin[cornerSlot(tw)] = newCorner;
        if (g.vertexCorner[v] == oldCorner)
            g.vertexCorner[v] = newCorner;
        else
            further(v, k, oldCorner, newCorner);
    }
    copyFaceChannels(g, from, to);
    vertex[3 * from] = kNoIndex;
}

void moveFace(MeshGeometryBase& g, std::uint32_t from, std::uint32_t to) {
    moveFaceWith(g, from, to,
                 [&g](std::uint32_t v, std::uint32_t, std::uint32_t oldCorner, std::uint32_t newCorner) {
                     if (g.noFurtherFans)
                         return;
                     for (FanNode* node = g.vertexFans[v]; node; node = node->next) {
                         if (node->corner == oldCorner)
                             node->corner = newCorner;
                     }
                 });
}

namespace {

// The k-th hole below the face count in list order takes the k-th live face
// from the end.
template <class NextHole, class Move>
void fillHoles(MeshGeometryBase& g, NextHole&& nextHole, Move&& move) {
    std::uint32_t last = g.faceSlotCount;
    for (std::uint32_t f = nextHole(); f != kNoIndex; f = nextHole()) {
        do {
            --last;
        } while (g.isFreeFace(last));
        move(last, f);
    }
}

struct MoveEachFace {
    MeshGeometryBase& g;
    void operator()(std::uint32_t from, std::uint32_t to) const { moveFace(g, from, to); }
};

// The slots from the face count on are gone; the tables and channels keep
// their counts until cutToFaceCount.
void dropTheTail(MeshGeometryBase& g) {
    g.freeFace = kNoIndex;
    g.faceSlotCount = g.faceCount;
}

template <class Move>
void fillAlongTheList(MeshGeometryBase& g, Move&& move) {
    const std::uint32_t n = g.faceCount;
    std::uint32_t f = g.freeFace;
    const auto nextHole = [&]() {
        while (f != kNoIndex) {
            const std::uint32_t hole = f;
            f = g.cornerVertex[3 * hole + 1];
            if (hole < n)
                return hole;
        }
        return kNoIndex;
    };
    fillHoles(g, nextHole, move);
    dropTheTail(g);
}

template <class Move>
bool fillByDepth(MeshGeometryBase& g, Move&& move) {
    if (!freeListDepthsHold(g))
        return false;
    // The holes below the face count, deepest first: the list's order, read
    // from one pass over the front slots instead of a walk over every free
    // face, which is one scattered read per face removed.
    const std::uint32_t n = g.faceCount;
    Array<std::uint64_t> holes;
    const std::uint32_t* vertex = g.cornerVertex.data();
    std::uint32_t count = 0;
    for (std::uint32_t f = 0; f < n; ++f)
        count += vertex[3 * f] == kNoIndex;
    if (!holes.reserve(count))
        return false;
    for (std::uint32_t f = 0; f < n; ++f) {
        if (vertex[3 * f] == kNoIndex)
            holes.append(std::uint64_t(vertex[3 * f + 2]) << 32 | f);
    }
    std::sort(holes.begin(), holes.end(), std::greater<std::uint64_t>());
    std::uint32_t next = 0;
    const auto nextHole = [&]() { return next < count ? std::uint32_t(holes[next++]) : kNoIndex; };
    fillHoles(g, nextHole, move);
    holes.release();
    dropTheTail(g);
    return true;
}

}  // namespace

void cutToFaceCount(MeshGeometryBase& g) {
    const std::uint32_t n = g.faceCount;
    dropTheTail(g);
    g.cornerVertex.resize(3 * n);
    g.cornerTwin.resize(3 * n);
    g.faceChannels.commitResize(n);
    g.cornerChannels.commitResize(3 * n);
}

bool freeListDepthsHold(const MeshGeometryBase& g) {
    return g.freeFace == kNoIndex || freeListDepth(g, g.freeFace) == g.faceSlotCount - g.faceCount;
}

void compactFacesAlongTheList(MeshGeometryBase& g) {
    if (g.faceSlotCount == g.faceCount)
        return;
    fillAlongTheList(g, MoveEachFace{g});
    cutToFaceCount(g);
}

bool compactFacesByDepth(MeshGeometryBase& g) {
    if (g.faceSlotCount == g.faceCount)
        return true;
    if (!fillByDepth(g, MoveEachFace{g}))
        return false;
    cutToFaceCount(g);
    return true;
}

namespace {

template <class Move>
void fillFaceHolesBy(MeshGeometryBase& g, Move&& move) {
    const std::uint32_t n = g.faceCount;
    // A long list (a whole reduction's faces) is cheaper to order than to walk.
    const std::uint32_t listed = g.faceSlotCount - n;
    if (listed >= kLongFreeList && listed >= n / 4 && fillByDepth(g, move))
        return;
    fillAlongTheList(g, move);
}

// Moves faces as moveFace does, except that a corner listed as a node of its
// vertex's further fans is not looked for at once: the move notes which
// corners moveFace would have looked for, and fixNodes then walks the list of
// each such vertex once. A vertex with thousands of fans that the moved faces
// touch thousands of times is walked once instead of once per corner.
struct MoveFacesFixNodesLater {
    MeshGeometryBase& g;
    std::uint32_t firstMoved;
    // Per slot from firstMoved on: the slot it moved to, with the corners
    // whose nodes are to be fixed as bits 32 to 34.
    Array<std::uint64_t> moves;
    // The vertices to walk, each once.
    Array<std::uint32_t> vertices;
    Array<std::uint8_t> walked;

    bool reserve() {
        const std::uint32_t tail = g.faceSlotCount - firstMoved;
        return moves.resize(tail, 0) &&
               vertices.reserve(std::min(g.vertexCount, 3 * std::min(tail, firstMoved))) &&
               walked.resize(g.vertexCount, 0);
    }

    void operator()(std::uint32_t from, std::uint32_t to) {
        std::uint64_t bits = 0;
        moveFaceWith(g, from, to, [&](std::uint32_t v, std::uint32_t k, std::uint32_t, std::uint32_t) {
            if (g.noFurtherFans || !g.vertexFans[v])
                return;
            bits |= std::uint64_t(1) << (32 + k);
            if (!walked[v]) {
                walked[v] = 1;
                vertices.append(v);
            }
        });
        moves[from - firstMoved] = bits | to;
    }

    void fixNodes() {
        const std::uint32_t* vertex = g.cornerVertex.data();
        const std::uint32_t tail = moves.count();
        for (const std::uint32_t v : vertices) {
            for (FanNode* node = g.vertexFans[v]; node; node = node->next) {
                const std::uint32_t c = node->corner;
                const std::uint32_t f = faceOfCorner(c);
                if (f < firstMoved || f - firstMoved >= tail)
                    continue;
                const std::uint64_t move = moves[f - firstMoved];
                const std::uint32_t k = c & 3;
                const std::uint32_t to = std::uint32_t(move);
                if ((move >> (32 + k) & 1) && vertex[3 * to + k] == v)
                    node->corner = 4 * to + k;
            }
        }
    }
};

// Out of line: fillFaceHoles stays a short call for the collapses that find
// no hole.
[[gnu::noinline]] void fillListedHoles(MeshGeometryBase& g) {
    fillFaceHolesBy(g, MoveEachFace{g});
}

}  // namespace

void fillFaceHoles(MeshGeometryBase& g) {
    if (g.faceSlotCount == g.faceCount)
        return;
    // A level-of-detail collapse usually removes the faces added last: when
    // the few listed faces all lie past the face count there is no hole to
    // fill, and the list is dropped.
    const std::uint32_t n = g.faceCount;
    std::uint32_t f = g.freeFace;
    for (int k = 0; k < 4 && f != kNoIndex && f >= n; ++k)
        f = g.cornerVertex[3 * f + 1];
    if (f == kNoIndex) {
        dropTheTail(g);
        return;
    }
    fillListedHoles(g);
}

void compactFaces(MeshGeometryBase& g) {
    if (g.faceSlotCount == g.faceCount)
        return;
    fillFaceHoles(g);
    cutToFaceCount(g);
}

void compactFacesWalkingListsOnce(MeshGeometryBase& g) {
    if (g.faceSlotCount == g.faceCount)
        return;
    MoveFacesFixNodesLater later{g, g.faceCount, {}, {}, {}};
    if (!later.reserve()) {
        compactFaces(g);
        return;
    }
    fillFaceHolesBy(g, later);
    later.fixNodes();
    cutToFaceCount(g);
}

namespace {

bool shrinksInPlace(const ChannelRegistry& registry) {
    for (const ChannelRecord* rec : registry.records) {
        if (rec && rec->channel && !rec->shrinkInPlace)
            return false;
    }
    return true;
}

}  // namespace

bool channelsShrinkInPlace(const MeshGeometryBase& g) {
    return shrinksInPlace(g.faceChannels) && shrinksInPlace(g.cornerChannels);
}

bool reserveSplitRoom(MeshGeometryBase& g, std::uint32_t wanted, SplitRoom& room) {
    room = SplitRoom{};
    if (wanted <= g.faceSlotCount || wanted > kMaxFaces || !makeRoom(g.cornerVertex, 3 * wanted) ||
        !makeRoom(g.cornerTwin, 3 * wanted) || !g.faceChannels.prepareResize(wanted) ||
        !g.cornerChannels.prepareResize(3 * wanted))
        return false;
    room.faceSlots = wanted;
    // The channels take their counts for the whole room at once: a channel
    // that fills new elements fills them now, before the splits write theirs,
    // as it would one face at a time; the move's end cuts them back to the
    // slots used.
    room.countsLater = channelsShrinkInPlace(g);
    if (room.countsLater) {
        g.faceChannels.commitResize(wanted);
        g.cornerChannels.commitResize(3 * wanted);
    }
    return true;
}

void commitSplitRoom(MeshGeometryBase& g, SplitRoom& room) {
    if (room.countsLater) {
        g.faceChannels.commitResize(g.faceSlotCount);
        g.cornerChannels.commitResize(3 * g.faceSlotCount);
    }
    room = SplitRoom{};
}

namespace {

// addSplitFace's body, inlined into the split that calls it twice per step.
[[gnu::always_inline]] inline std::uint32_t addFace(MeshGeometryBase& g, std::uint32_t v0, std::uint32_t v1,
                                                    std::uint32_t v2, std::uint32_t faceSet,
                                                    std::uint32_t smoothingGroup, const SplitRoom* room) {
    std::uint32_t f = g.freeFace;
    if (f != kNoIndex) {
        g.freeFace = g.cornerVertex[3 * f + 1];
    } else if (room && g.faceSlotCount < room->faceSlots) {
        // The room's capacity is there: the tables take the face's slots
        // unwritten, and the face's vertices and twins are written below.
        const std::uint32_t n = 3 * g.faceSlotCount;
        g.cornerVertex.extendUnwritten(n + 3);
        g.cornerTwin.extendUnwritten(n + 3);
        f = g.faceSlotCount++;
        if (!room->countsLater) {
            g.faceChannels.commitResize(g.faceSlotCount);
            g.cornerChannels.commitResize(n + 3);
        }
    } else {
        if (g.faceSlotCount >= kMaxFaces)
            return kNoIndex;
        const std::uint32_t n = 3 * g.faceSlotCount;
        if (!makeRoom(g.cornerVertex, n + 3) || !makeRoom(g.cornerTwin, n + 3) ||
            !g.faceChannels.prepareResize(g.faceSlotCount + 1) || !g.cornerChannels.prepareResize(n + 3))
            return kNoIndex;
        for (int k = 0; k < 3; ++k) {
            g.cornerVertex.append(kNoIndex);
            g.cornerTwin.append(kNoIndex);
        }
        f = g.faceSlotCount++;
        g.faceChannels.commitResize(g.faceSlotCount);
        g.cornerChannels.commitResize(n + 3);
    }
    ++g.faceCount;
    std::uint32_t* vertex = g.cornerVertex.data() + 3 * f;
    vertex[0] = v0;
    vertex[1] = v1;
    vertex[2] = v2;
    std::uint32_t* twin = g.cornerTwin.data() + 3 * f;
    twin[0] = twin[1] = twin[2] = kNoIndex;
    if (FaceSetTable* table = g.faceSets) {
        if (faceSet < table->records.count()) {
            ++table->records[faceSet].faceCount;
            table->grouped = 0;
        }
        if (table->faceSetIndex.data)
            table->faceSetIndex.as<std::uint32_t>()[f] = faceSet;
    }
    if (g.smoothingGroups.data)
        g.smoothingGroups.as<std::uint32_t>()[f] = smoothingGroup;
    return f;
}

}  // namespace

std::uint32_t addSplitFace(MeshGeometryBase& g, std::uint32_t v0, std::uint32_t v1, std::uint32_t v2,
                           std::uint32_t faceSet, std::uint32_t smoothingGroup, const SplitRoom* room) {
    return addFace(g, v0, v1, v2, faceSet, smoothingGroup, room);
}

bool collapseHalfedge(MeshGeometryBase& g, std::uint32_t a, std::uint32_t u, std::uint32_t t, bool compact,
                      SplitNeighbours* undo, SplitCorners* corners) {
    if (u >= g.vertexCount || t >= g.vertexCount || u == t || g.furtherFans(u) ||
        faceOfCorner(a) >= g.faceSlotCount || g.isFreeFace(faceOfCorner(a)))
        return false;
    std::uint32_t* vertex = g.cornerVertex.data();
    std::uint32_t* twin = g.cornerTwin.data();
    const std::uint32_t n1 = nextCorner(a);
    const std::uint32_t p1 = prevCorner(a);
    const std::uint32_t va = vertex[cornerSlot(a)];
    const std::uint32_t vn = vertex[cornerSlot(n1)];
    const bool onlyReversed = va == t && vn == u;
    if (!onlyReversed && !(va == u && vn == t))
        return false;
    if (onlyReversed && twin[cornerSlot(a)] != kNoIndex)
        return false;

    const std::uint32_t w = vertex[cornerSlot(p1)];
    const std::uint32_t f1 = faceOfCorner(a);
    const std::uint32_t a2 = onlyReversed ? kNoIndex : twin[cornerSlot(a)];
    const std::uint32_t f2 = a2 == kNoIndex ? kNoIndex : faceOfCorner(a2);
    // Outer twins: o1 and o2 become each other's twins, so do o3 and o4.
    const std::uint32_t o1 = twin[cornerSlot(n1)];
    const std::uint32_t o2 = twin[cornerSlot(p1)];
    std::uint32_t n2 = kNoIndex, p2 = kNoIndex, o3 = kNoIndex, o4 = kNoIndex, x = kNoIndex;
    if (a2 != kNoIndex) {
        n2 = nextCorner(a2);
        p2 = prevCorner(a2);
        x = vertex[cornerSlot(p2)];
        o3 = twin[cornerSlot(n2)];
        o4 = twin[cornerSlot(p2)];
    }
    // The outer faces across t's edges are not on the walk round u, and the
    // third vertices' entries are read at the end: start their misses now,
    // under the walk.
    prefetchOuterFaces(g, o1, o4, w, x);
    // A corner of w (and x) that stays in the same fan.
    const std::uint32_t keepW = o1 != kNoIndex ? o1 : (o2 != kNoIndex ? nextCorner(o2) : kNoIndex);
    const std::uint32_t keepX = o3 != kNoIndex ? o3 : (o4 != kNoIndex ? nextCorner(o4) : kNoIndex);
    const std::uint32_t tCornerInF1 = onlyReversed ? a : n1;
    bringFanToFront(g, t, tCornerInF1);

    // An open fan is listed at its border corner, so a listed corner with a
    // twin names a closed fan.
    const bool closedT = g.vertexCorner[t] != kNoIndex && twin[cornerSlot(g.vertexCorner[t])] != kNoIndex;
    // u's corners go to t; one outside the removed faces lists t's merged fan.
    std::uint32_t keepT = kNoIndex;
    bool closedU = false;
    const std::uint32_t start = g.vertexCorner[u];
    if (start != kNoIndex) {
        // The first corner outside the removed faces comes within a few
        // hops; the rest of the walk only hands the corners over.
        std::uint32_t d = start;
        bool walking = true;
        while (keepT == kNoIndex) {
            vertex[cornerSlot(d)] = t;
            if (faceOfCorner(d) != f1 && faceOfCorner(d) != f2)
                keepT = d;
            d = twin[cornerSlot(prevCorner(d))];
            if (d == kNoIndex || d == start) {
                walking = false;
                break;
            }
        }
        while (walking) {
            vertex[cornerSlot(d)] = t;
            d = twin[cornerSlot(prevCorner(d))];
            walking = d != kNoIndex && d != start;
        }
        closedU = d == start;
    }
    // Two closed fans joined across two faces whose outer edges all have
    // twins make a closed fan, which any of its corners lists.
    const bool mergedClosed =
        closedT && closedU && o1 != kNoIndex && o2 != kNoIndex && o3 != kNoIndex && o4 != kNoIndex;
    if (keepT == kNoIndex) {
        if (onlyReversed) {
            keepT = o2;
        } else {
            keepT = o4 != kNoIndex ? o4 : (o1 != kNoIndex ? nextCorner(o1) : kNoIndex);
        }
    }

    // When every outer edge of the two faces has a twin and their shared
    // edge is twinned both ways, cutting the faces' twins one by one writes
    // only the faces' own slots and those of the outer twins, and the
    // stitch below overwrites the outer ones whatever the cuts left there:
    // the outer twins need not be read (their lines are off the walk round
    // u), only written.
    if (o1 != kNoIndex && o2 != kNoIndex && o3 != kNoIndex && o4 != kNoIndex && twin[cornerSlot(a2)] == a) {
        std::uint32_t* own1 = twin + 3 * f1;
        own1[0] = own1[1] = own1[2] = kNoIndex;
        listFreeFace(g, f1);
        std::uint32_t* own2 = twin + 3 * f2;
        own2[0] = own2[1] = own2[2] = kNoIndex;
        listFreeFace(g, f2);
    } else {
        takeFaceOut(g, f1);
        if (f2 != kNoIndex)
            takeFaceOut(g, f2);
    }
    link(twin, o1, o2);
    link(twin, o3, o4);

    g.vertexCorner[u] = kNoIndex;
    g.vertexCorner[t] = keepT == kNoIndex ? kNoIndex : (mergedClosed ? keepT : fanStartOf(g, keepT));
    if (g.vertexCorner[t] == kNoIndex)
        repairListed(g, t, f1, f2, kNoIndex);
    // A vertex of one fan whose listed corner, in a removed face, had a twin
    // had a closed fan (an open fan is listed at its border corner). When the
    // removed face's other edge at that vertex had a twin too, the stitch
    // joins the two and the fan stays closed: any corner lists it, and the
    // walk round it to find its start is not needed.
    const bool oneFanEach = g.noFurtherFans && x != w;
    repairListed(g, w, f1, f2, keepW, oneFanEach && o1 != kNoIndex && o2 != kNoIndex);
    if (x != kNoIndex && x != w)
        repairListed(g, x, f1, f2, keepX, oneFanEach && o3 != kNoIndex && o4 != kNoIndex);
    g.flags &= MeshGeometryBase::KeptByEdits;
    if (compact)
        compactFaces(g);
    // The removed faces were (u, t, w) and (t, u, x); a border face t -> u
    // comes back as (u, w, t), which the split names by a = b.
    if (undo)
        *undo = SplitNeighbours{w, onlyReversed ? w : x};
    // u's corner across from w and t's across from x: now t's corners to w and x.
    if (corners) {
        corners->A = o2;
        corners->B = o4;
        corners->acrossA = o1;
    }
    return true;
}

bool splitVertex(MeshGeometryBase& g, std::uint32_t t, std::uint32_t u, std::uint32_t a, std::uint32_t b,
                 const SplitRoom* room, SplitCorners* corners) {
    if (t >= g.vertexCount || u >= g.vertexCount || a >= g.vertexCount)
        return false;
    const bool borderFace = a == b;
    if (borderFace)
        b = kNoIndex;
    const std::uint32_t* vertex = g.cornerVertex.data();
    const std::uint32_t* twin = g.cornerTwin.data();

    // Find A (t -> a), its fan's listed start S, B (t -> b) and the fan's last
    // corner. A neighbour that no corner of t leads to is the open fan's
    // trailing border neighbour: its corner in the last face stands in for
    // the missing corner's twin.
    std::uint32_t A = kNoIndex, B = kNoIndex, S = kNoIndex, trailing = kNoIndex;
    // A step no collapse has noted corners for yet (the reconstruction's
    // splits) finds out single with its search, walking on round the closed
    // fan once it has found the corners (the faces behind the listed corner,
    // where that walk ends, are fetched ahead with those in front of it): the
    // first splits of a jump then take their notes as the later ones do.
    const bool findOut = corners && corners->A == kNoIndex && corners->single == SplitCorners::kUnknown &&
                         g.noFurtherFans && !borderFace && b != kNoIndex;
    auto search = [&](std::uint32_t listed) {
        if (listed == kNoIndex)
            return false;
        // An open fan is listed at its border corner, so a listed corner with
        // a twin names a closed fan, which has no trailing corner: once A and
        // B are found the rest of the walk finds nothing. Each face of the
        // walk waits for the one before; the long moves and the replay fetch
        // the faces round the fan, both ways from the listed corner, steps
        // ahead (HierarchyRecord::prefetchSteps).
        const bool closed = g.noFurtherFans && twin[cornerSlot(listed)] != kNoIndex;
        std::uint32_t foundA = kNoIndex, foundB = kNoIndex, d = listed, previous = listed;
        std::uint32_t toA = 0, toB = 0;
        do {
            const std::uint32_t nv = vertex[cornerSlot(nextCorner(d))];
            toA += nv == a;
            toB += nv == b;
            if (nv == a)
                foundA = d;
            else if (nv == b)
                foundB = d;
            if (closed && foundA != kNoIndex && (b == kNoIndex || foundB != kNoIndex)) {
                if (findOut) {
                    for (std::uint32_t e = twin[cornerSlot(prevCorner(d))]; e != listed;
                         e = twin[cornerSlot(prevCorner(e))]) {
                        if (e == kNoIndex) {
                            toA = 0;
                            break;
                        }
                        const std::uint32_t ev = vertex[cornerSlot(nextCorner(e))];
                        toA += ev == a;
                        toB += ev == b;
                    }
                    corners->single = toA == 1 && toB == 1 ? SplitCorners::kSingle : SplitCorners::kNotSingle;
                }
                d = listed;
                break;
            }
            previous = d;
            d = twin[cornerSlot(prevCorner(d))];
        } while (d != kNoIndex && d != listed);
        const std::uint32_t last = d == kNoIndex ? prevCorner(previous) : kNoIndex;
        if (foundA == kNoIndex && (last == kNoIndex || vertex[cornerSlot(last)] != a))
            return false;
        A = foundA;
        B = foundB;
        S = listed;
        trailing = last;
        return true;
    };
    // The collapse's corners, when both still lead from t to the neighbours
    // and each is the one corner to its neighbour in t's closed fan, are the
    // corners the search would find, and the search is not needed.
    // Whether the fan is closed is found out with single, once: the listed
    // corner is then not needed, as the hand-back from A reaches B.
    bool noted = false;
    if (corners && corners->single != SplitCorners::kNotSingle && g.noFurtherFans && !borderFace &&
        b != kNoIndex && leadsTo(g, corners->A, t, a) && leadsTo(g, corners->B, t, b)) {
        if (corners->single == SplitCorners::kUnknown) {
            const std::uint32_t listed = g.vertexCorner[t];
            corners->single = listed != kNoIndex && twin[cornerSlot(listed)] != kNoIndex &&
                                      leadOnceEach(vertex, twin, listed, a, b)
                                  ? SplitCorners::kSingle
                                  : SplitCorners::kNotSingle;
        }
        if (corners->single == SplitCorners::kSingle) {
            A = corners->A;
            B = corners->B;
            S = A;
            noted = true;
        }
    }
    if (!noted && !search(g.vertexCorner[t])) {
        FanNode* node = g.furtherFans(t);
        while (node && !search(node->corner))
            node = node->next;
        if (!node)
            return false;
        node->corner = g.vertexCorner[t];
        g.vertexCorner[t] = S;
    }
    const std::uint32_t trailingVertex = trailing == kNoIndex ? kNoIndex : vertex[cornerSlot(trailing)];
    if (b != kNoIndex && B == kNoIndex && (A == kNoIndex || trailingVertex != b))
        return false;
    std::uint32_t PA = A != kNoIndex ? twin[cornerSlot(A)] : trailing;
    std::uint32_t PB = B != kNoIndex ? twin[cornerSlot(B)] : (b != kNoIndex ? trailing : kNoIndex);

    const std::uint32_t faceA = faceOfCorner(A != kNoIndex ? A : PA);
    const std::uint32_t set = g.faceSets && g.faceSets->faceSetIndex.data
                                  ? g.faceSets->faceSetIndex.as<std::uint32_t>()[faceA]
                                  : kNoIndex;
    const std::uint32_t group = g.smoothingGroups.data ? g.smoothingGroups.as<std::uint32_t>()[faceA] : 0;
    const std::uint32_t F1 =
        borderFace ? addFace(g, u, a, t, set, group, room) : addFace(g, t, a, u, set, group, room);
    if (F1 == kNoIndex)
        return false;
    std::uint32_t F2 = kNoIndex;
    if (b != kNoIndex) {
        F2 = addFace(g, t, u, b, set, group, room);
        if (F2 == kNoIndex) {
            removeFace(g, F1);
            compactFaces(g);
            return false;
        }
    }
    std::uint32_t* vtx = g.cornerVertex.data();
    std::uint32_t* tw = g.cornerTwin.data();

    // Hand t's corners back to u: those after A up to B, or in the border case
    // those from the fan start up to A.
    auto give = [&](std::uint32_t from, std::uint32_t stop) {
        std::uint32_t d = from;
        do {
            if (d == stop)
                return true;
            vtx[cornerSlot(d)] = u;
            d = tw[cornerSlot(prevCorner(d))];
        } while (d != kNoIndex && d != from);
        return false;
    };
    if (borderFace) {
        give(S, A);
    } else if (A != kNoIndex) {
        // When the fan opened at u's border, the rest of u's corners lead up to B from the start.
        if (!give(A, B) && B != kNoIndex)
            give(S, B);
    } else if (B != kNoIndex) {
        give(S, B);
    }

    if (A != kNoIndex) {
        tw[cornerSlot(A)] = kNoIndex;
        if (PA != kNoIndex)
            tw[cornerSlot(PA)] = kNoIndex;
    }
    if (B != kNoIndex) {
        tw[cornerSlot(B)] = kNoIndex;
        if (PB != kNoIndex)
            tw[cornerSlot(PB)] = kNoIndex;
    }
    const std::uint32_t c0 = 4 * F1, c1 = 4 * F1 + 1, c2 = 4 * F1 + 2;
    link(tw, c0, PA);
    link(tw, c1, A);
    if (F2 != kNoIndex) {
        link(tw, c2, 4 * F2);
        link(tw, 4 * F2 + 1, PB);
        link(tw, 4 * F2 + 2, B);
    }

    // Splitting a closed fan between two twinned pairs on either side leaves
    // no border edge: both fans are closed, and any corner lists them.
    if (trailing == kNoIndex && F2 != kNoIndex && A != kNoIndex && B != kNoIndex && PA != kNoIndex &&
        PB != kNoIndex) {
        g.vertexCorner[u] = c2;
        g.vertexCorner[t] = c0;
    } else {
        g.vertexCorner[u] = fanStartOf(g, borderFace ? c0 : c2);
        g.vertexCorner[t] = fanStartOf(g, borderFace ? c2 : c0);
    }
    if (trailing != kNoIndex && tw[cornerSlot(trailing)] != kNoIndex)
        relistStitched(g, trailing);
    g.flags &= MeshGeometryBase::KeptByEdits;
    // The corners the collapse of this split would note: it removes F1 and
    // F2 again and stitches A to PA and B to PB.
    if (corners) {
        corners->A = A;
        corners->B = B;
        corners->acrossA = PA;
    }
    return true;
}
