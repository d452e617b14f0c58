// The link condition of the reduction step (link_condition.cpp): whether
// collapsing a vertex onto a neighbour keeps the mesh a manifold, across the
// co-located copies of the vertices involved, with the scratch and the
// counted ring reaches that keep the test short around crowded points.
#pragma once

#include <cstdint>

#include "engine/build/duplicate_ring_index.h"
#include "model/fan_index.h"
#include "model/mesh_geometry.h"
#include "runtime/array.h"

struct RemovalRing;

// Counts under 64-bit keys, for the link condition's counted rings: a key
// once added stays (its count may fall back to 0).
class ReachCounts {
public:
    // Adds one to (or takes one from) key's count; false when memory runs
    // out or a count would fall below 0, and then the counts are not to be
    // trusted.
    bool change(std::uint64_t key, bool add);
    std::uint32_t get(std::uint64_t key) const;
    void clear() { counts_.release(); }
    void release() { counts_.release(); }

private:
    FanIndexTable<std::uint32_t> counts_;
};

// What the link condition reads of the reduction it serves: the mesh, its
// '#Dup' rings (null while no vertex has a copy), the ring index, which a
// long walk has built, whether long rings are answered through it, and
// whether a vertex without copies is counted by its ring alone (see
// BuildTuning::lonesCountedByRing).
struct LinkScope {
    const MeshGeometryBase& g;
    const std::int32_t* dup;
    DuplicateRingIndex& ringIndex;
    bool indexLongRings;
    bool lonesByRing;
};

class LinkCondition {
public:
    bool reserve() { return neighbours_.reserve(16); }
    // Forgets the counted rings (between meshes, or when memory ran short).
    void clear();
    // Gives every array back.
    void release();

    // The link condition of collapsing u onto t through corner e, across
    // co-located copies; *memoryShort is set when a list could not grow
    // (then the answer is no, without judging).
    bool validateCollapse(const LinkScope& s, std::uint32_t u, std::uint32_t t, std::uint32_t e,
                          bool* memoryShort);

    // Whether some ring's reaches are counted; the collapses must then keep
    // them: listTouched lists the vertices of counted rings among the
    // member's ring entries (false when there are none), noteTouchedWalks
    // notes their walks before the member's collapse and recountTouched
    // takes what changed from and to the counts after it.
    bool countsRings() const { return countedRings_ != 0; }
    // Whether a member of the indexed ring whose smallest member is ring
    // meets a member of the indexed ring other (at its smallest member) in
    // its fan walks, the neighbours as anyNeighbour lists them: *reaches,
    // read from the counts. A ring is counted the second time it is asked
    // about, here or by the test; false while it is not counted (or memory
    // ran short): then only a walk over its members answers.
    bool countedReach(const LinkScope& s, std::uint32_t ring, std::uint32_t other, bool* reaches);
    bool listTouched(const LinkScope& s, const RemovalRing& ring, std::uint32_t member);
    void noteTouchedWalks(const LinkScope& s);
    void recountTouched(const LinkScope& s);
    // The same from the corners instead of whole walks: a vertex's fan walk
    // meets, for each of its corners, the vertex at the next corner and,
    // when the previous corner's edge has no twin, the vertex there (the
    // closing neighbour of an open fan, which is listed at its border
    // corner). A collapse of u through corner e changes that only for the
    // corners of the faces round u and of the faces across the edges of the
    // two it removes. noteCollapse lists those corners' turns before the
    // collapse (false when memory ran short), and recountCollapsed those of
    // the faces still there after it, and changes the counts by what
    // differs; the cost is that of u's fan, however long the walks of its
    // neighbours.
    bool noteCollapse(const LinkScope& s, std::uint32_t e, std::uint32_t u);
    void recountCollapsed(const LinkScope& s);

private:
    friend struct LinkConditionTestAccess;

    // The question (does t or a copy of it reach a copy of one of u's
    // neighbours other than t, x and y, through a vertex other than u, x and
    // y?) answered per ring through the ring index; false when a ring
    // involved is broken or memory runs short, and then only the walk over
    // the copies can answer.
    bool sharedThroughRings(const LinkScope& s, std::uint32_t u, std::uint32_t t, std::uint32_t x,
                            std::uint32_t y, bool* shared);
    // Whether t or a copy of it reaches, through a vertex other than u, x
    // and y, a vertex listed in neighbours_ (with kRings, a vertex whose ring
    // is listed); *copies is raised by the number of t's copies walked.
    // Inlined into the test, which every removal takes.
    template <bool kRings>
    [[gnu::always_inline]] inline bool reachesListed(const LinkScope& s, std::uint32_t u, std::uint32_t t,
                                                     std::uint32_t x, std::uint32_t y, std::uint32_t* copies);
    // The walk of sharedThroughRings from the side of the rings listed in
    // neighbours_: whether a copy other than u, x and y is a neighbour of a
    // member of the indexed ring target.
    bool listedReachTarget(const LinkScope& s, std::uint32_t u, std::uint32_t x, std::uint32_t y,
                           std::uint32_t target);
    // Whether the indexed ring whose smallest member is ring is counted;
    // counts it the second time it is asked about. False also when memory
    // runs out (the caller walks).
    bool countedRing(const LinkScope& s, std::uint32_t ring);
    // Adds v's fan walks to (or takes them from) the counts of ring.
    bool countReach(const LinkScope& s, std::uint32_t ring, std::uint32_t v, bool add);
    // One turn of w (a vertex of an indexed ring) in those walks.
    bool changeReach(const LinkScope& s, std::uint32_t ring, std::uint32_t w, bool add);
    // Appends v's fan walks (the neighbours as countReach takes them) to out.
    bool listWalk(const LinkScope& s, std::uint32_t v, Array<std::uint32_t>& out);
    // Lists in out the turns of the corners of the faces in changedFaces_
    // whose vertices are in counted rings, as reachKey(ring, neighbour),
    // sorted; false when the list could not grow (then the counts are
    // cleared).
    bool listFaceCorners(const LinkScope& s, Array<std::uint64_t>& out);

    // u's neighbours with their copies (or their rings). A long list is
    // looked up through marks, one per vertex, stamped with stamp_: a scan
    // of it per vertex reached grows with the square of the copies.
    Array<std::uint32_t> neighbours_;
    Array<std::uint32_t> marks_;
    std::uint32_t stamp_ = 0;
    // What the fans of a long ring's members reach: for each counted ring T
    // (at its smallest member), how often a vertex turns up in the fan walks
    // of T's members, per ring of the vertex (ringReach_, key T << 32 | ring)
    // and per vertex (vertexReach_, key T << 32 | vertex; a vertex without
    // copies is a ring of its own, whose ringReach_ count is the same, and
    // with LinkScope::lonesByRing it is not kept twice). A ring is counted
    // the second time it is asked about, and its counts follow every
    // collapse that changes a member's fans, so a ring that changes at every
    // step is not walked again.
    Array<std::uint8_t> reachStates_;
    ReachCounts ringReach_;
    ReachCounts vertexReach_;
    std::uint32_t countedRings_ = 0;
    // The vertices of counted rings whose fans one collapse changes, and
    // their fan walks before it (touchedWalks_, each vertex's walk ending at
    // its touchedWalkEnds_ entry): a collapse changes a few entries of a
    // walk, so only what differs after it is taken from and added to the
    // counts.
    Array<std::uint32_t> touchedVertices_;
    Array<std::uint32_t> touchedWalks_;
    Array<std::uint32_t> touchedWalkEnds_;
    Array<std::uint32_t> walkAfter_;
    // The faces whose corners' turns one collapse may change.
    Array<std::uint32_t> changedFaces_;
    Array<std::uint64_t> turnsBefore_;
    Array<std::uint64_t> turnsAfter_;
};
