// The preparation of a raw mesh as one pass over its geometry: the edges
// cut along seams, every vertex split until it has one fan, the copies of
// one position linked in '#Dup' rings, and the seam bits of border vertices.
// The pass owns its modes (the direct fan steps), the fan index it keeps
// while it stitches and the twin-candidate index it builds for the seam
// classification; the geometry keeps the topology, the channels, the walks
// and the building operations that the pass calls. The topology pass is in
// mesh_preparation.cpp, its shortcuts in direct_fan_steps.cpp.
#pragma once

#include <cstdint>

#include "model/fan_index.h"
#include "model/mesh_geometry.h"
#include "model/twin_candidate_index.h"
#include "runtime/array.h"

template <class Real>
class MeshPreparation {
public:
    using Position = typename MeshGeometry<Real>::Position;

    // directFanSteps: take the shortcuts that compute at once what some
    // common runs of detaching and stitching leave (same twins, same listed
    // corners); false makes the pass go step by step, as the tests that
    // compare the two ways need.
    explicit MeshPreparation(MeshGeometry<Real>& geometry, bool directFanSteps = true)
        : g_(geometry), mesh_(geometry), directFanSteps_(directFanSteps) {}
    MeshPreparation(const MeshPreparation&) = delete;
    MeshPreparation& operator=(const MeshPreparation&) = delete;

    // The whole preparation: attribute seams become split vertices linked
    // in '#Dup' rings; nothing happens on a prepared mesh.
    void run(bool preventUVFoldovers);
    // Cuts the chosen edges ('#B' non-zero, or every stitched edge when
    // splitAll) and splits every vertex that has several fans. With
    // seamIndex given, the pass may build the twin-candidate index of the
    // mesh it leaves on the side; true when it did.
    bool validateVertexTopology(bool noRings, bool splitAll, TwinCandidateIndex* seamIndex = nullptr);
    bool splitVertexFans(std::uint32_t a, bool noRings);

private:
    // The at-vertex normal and texture coordinates of v from the raw values
    // of corner c, zero where c has none.
    void takeRawAttributes(std::uint32_t v, std::uint32_t c);
    // Whether v's attributes are already what takeRawAttributes(v, c) would
    // write, bit for bit.
    bool holdsRawAttributes(std::uint32_t v, std::uint32_t c) const;
    // Re-joins the two border edges of v's open fan when both lead to the
    // same neighbour.
    void restitchSlit(std::uint32_t v);
    // Where restitchSlit has something to stitch at v, the corner whose edge
    // comes back to v, in another face, from the neighbour that v's open
    // first corner leads to; kNoIndex otherwise.
    std::uint32_t slitArriving(std::uint32_t v) const;
    // The confirming passes of validateVertexTopology: the first vertex
    // whose visit would do more than find its attributes taken from its
    // listed corner already (no further fans, no slit), searched on the
    // cores, or vertexCount: the visits before it would change nothing.
    // With one thread, 0 (the loop visits them all). With seamIndex given,
    // the caller builds that index (classifyAllVertexSeams's) beside the
    // search and keeps it, seamIndexBuilt set, where the search finds no
    // such vertex.
    // The attributes that the runs of visits made at once left to take
    // (takeAttributesOfRuns) are taken in the same loop, unless runsTaken;
    // runsTaken is set where the loop ran.
    std::uint32_t confirmVerticesAtOnce(TwinCandidateIndex* seamIndex, bool& seamIndexBuilt,
                                        const Array<std::uint32_t>& taken, const Array<std::uint32_t>& runs,
                                        bool& runsTaken);
    // How many copies the topology pass may make of the given vertices at
    // most, from their listed fans and the edges to be cut there (every
    // stitched edge with splitAll, else those with edge classes); mostCorners
    // receives the most corners one of them has on its listed fans.
    std::uint32_t copiesAhead(const Array<std::uint32_t>& vertices, bool splitAll,
                              std::uint32_t& mostCorners) const;
    // restitchSlit's re-stitch of the faces of d (v -> x) and t (x -> v) in
    // one step, where the fans of v, x and the faces' third vertices are
    // plain enough to know what detaching and stitching would leave; false
    // (nothing changed) otherwise.
    bool restitchSlitDirectly(std::uint32_t d, std::uint32_t t);
    // Whether the faces of d (v -> x) and t (x -> v) are plain enough for
    // that: v, x and the faces' third vertices y, y2 are four vertices, y
    // and y2 have one closed fan each, the faces' other edges are stitched.
    bool slitFacesArePlain(std::uint32_t d, std::uint32_t t) const;
    // Or the faces are two sides of one triangle (v, x, y): stitched to each
    // other along both other edges, y without further fans.
    bool slitFacesArePillow(std::uint32_t d, std::uint32_t t) const;
    // The listing that the re-stitch of those faces leaves: each face's
    // vertices listed in turn as detaching and stitching it lists them
    // (x left as it is when keepX).
    void relistRestitchedFaces(std::uint32_t d, std::uint32_t t, bool keepX);
    // The cut loop of a vertex whose one closed fan loses only corner d's
    // edge, where that cut would leave a slit that restitchSlitDirectly
    // closes again: the edge stays and the fans are listed as the two steps
    // leave them. False (nothing changed) where that is not known.
    bool keepRestitchedCut(std::uint32_t d);
    // keepRestitchedCut's test alone; openAtX receives whether x's listed
    // corner starts an open fan (x is then not relisted).
    bool restitchedCutKept(std::uint32_t d, bool& openAtX) const;
    // The part of that test that reads x's listed corner.
    bool restitchedCutKeptAtFarEnd(std::uint32_t d, bool& openAtX) const;
    // Whether the topology pass's visit of v (an original vertex, edge
    // classes b, not splitting every edge) only takes v's attributes from one
    // of its corners, after keeping its one cut (keepRestitchedCut) or with
    // nothing to cut, split or re-stitch; that corner goes to corner
    // (kNoIndex where v has no corners, whose visit does nothing).
    bool visitOnlyTakesAttributes(std::uint32_t v, const std::uint8_t* b, std::uint32_t& corner) const;
    // The visits of the original vertices from, from + 1, ... up to before
    // to made at once while each of them would only take its attributes
    // (visitOnlyTakesAttributes): the tests go to the cores, the kept cuts'
    // relisting stays in order. Returns the vertex whose visit is left to
    // the caller (from when none was made, to when all were); the corners
    // whose attributes the visits take go to taken (one entry per vertex),
    // for takeAttributesOfRuns. Only with the direct steps, with nothing
    // following the lists and with helpers to share the tests.
    std::uint32_t visitAttributeRunAtOnce(std::uint32_t from, std::uint32_t to, Array<std::uint32_t>& taken);
    // The attributes of the vertices of runs (pairs of first and end vertex,
    // in order) taken from their corners in taken, on the cores; the same
    // for the vertices of [begin, end).
    void takeAttributesOfRuns(const Array<std::uint32_t>& taken, const Array<std::uint32_t>& runs);
    void takeAttributesInRuns(const Array<std::uint32_t>& taken, const Array<std::uint32_t>& runs,
                              std::uint32_t begin, std::uint32_t end);
    // Whether the topology pass will cut every stitched edge of v at v's own
    // visit, before any other vertex's visit touches v's fans (each
    // neighbour comes later in index order), so that cutWholeFan takes v
    // out of the fan index at once.
    static bool cutWholeOnVisit(const MeshGeometryBase& g, std::uint32_t v, bool splitAll);
    // Relists v's only fan at corner c.
    void relistSingleFan(std::uint32_t v, std::uint32_t c);
    // The cut loop of a vertex v with one fan whose every stitched corner is
    // to be cut: cuts (in walk order from v's listed corner) are cut last
    // first as one by one, each far end listing its corner as addFanStart
    // does. What the cuts one by one leave of v's own list (each fan now a
    // single corner) goes to listing, first corner first, for
    // splitLoneCorners: a closed fan's last corner, then the others in walk
    // order; an open fan's start, then every cut corner. Without memory for
    // the listing, v's list itself is set so and listing left empty.
    void cutWholeFan(std::uint32_t v, const Array<std::uint32_t>& cuts, bool closed,
                     Array<std::uint32_t>& listing);
    // Lists listing[from] first at v and the corners after it as further
    // fans, in order.
    void listFans(std::uint32_t v, const Array<std::uint32_t>& listing, std::uint32_t from);
    // Whether a vertex whose fans are the single corners of listing has a
    // crowded edge (hasCrowdedEdge, without the list in nodes).
    bool crowdedLoneCorners(const Array<std::uint32_t>& listing) const;
    // Whether the split's move of corner c, a fan of its own listed first at
    // its vertex, to a fresh copy can be made in one step: the face's other
    // two vertices are plain enough to know what detaching and stitching the
    // face would leave.
    bool loneCornerMoves(std::uint32_t c) const;
    // The same for c once it is listed first at its vertex, whatever is
    // listed there now.
    bool loneCornerWouldMove(std::uint32_t c) const;
    // The first k < n for which listing[k] would not move so
    // (loneCornerWouldMove), or n: the tests go to the cores, since each
    // reads only its face's other two vertices.
    std::uint32_t firstStayingLoneCorner(const Array<std::uint32_t>& listing, std::uint32_t n) const;
    // That move, to copy d: c's vertex lists next first in c's place (or,
    // with next kNoIndex, the corner of its head node, which it pops).
    void moveLoneCorner(std::uint32_t c, std::uint32_t d, std::uint32_t next);
    // The moves of a's lone corners listing[0, n) to the fresh copies
    // copies, copies + 1, ... in one sweep, a listing listing[n] first, where
    // the fan index keeps nothing and a does not wait to be indexed; false
    // (nothing changed, place not called) otherwise. The positions are the
    // caller's: the sweep calls place(context, begin, end) for the copies
    // copies + [begin, end) of each of its pieces, on the piece's thread.
    using PlaceCopies = void (*)(void* context, std::uint32_t begin, std::uint32_t end);
    bool moveLoneCornersAtOnce(std::uint32_t a, const Array<std::uint32_t>& listing, std::uint32_t copies,
                               std::uint32_t n, bool noRings, PlaceCopies place, void* context);
    // The split's move of corner c to the fresh copy d in one step where
    // loneCornerMoves; false (nothing changed) otherwise.
    bool moveLoneCornerDirectly(std::uint32_t c, std::uint32_t d);
    // Whether the split's move of fan (corners in walk order from a's first
    // listed corner, an open fan) to a fresh copy can be made in one step:
    // its neighbours are plain enough to know that detaching and stitching
    // its faces one by one would leave every twin as it is, and their lists
    // as they are but for the fan's far end, whose entry (lastEntry) goes to
    // the head of its nodes where relistLast.
    bool openFanMoves(const Array<std::uint32_t>& fan, MeshGeometryBase::FanEntry& lastEntry,
                      bool& relistLast) const;
    // That move, to the fresh copy d, where openFanMoves; false (nothing
    // changed) otherwise.
    bool moveOpenFanDirectly(const Array<std::uint32_t>& fan, std::uint32_t d);
    // splitVertexFans of a vertex whose fans are the single corners of
    // listing (as cutWholeFan leaves them, not yet in a's list), with the
    // same result.
    bool splitLoneCorners(std::uint32_t a, const Array<std::uint32_t>& listing, bool noRings);

    MeshGeometryBase& g_;
    MeshGeometry<Real>& mesh_;
    const bool directFanSteps_;
    // The seam index that the topology pass may build beside its last
    // confirming search, for the seam classification that follows.
    TwinCandidateIndex seamIndex_;
};
