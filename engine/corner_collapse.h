// The two local edits of the corner table that a level-of-detail step makes:
// collapsing a vertex u onto a neighbour t (its one or two faces on the edge
// go, its other corners move to t) and splitting t again, which re-creates u
// with exactly the faces, twins and borders it had. Both touch only the fans
// around the edge, and neither allocates once the tables have grown.
#pragma once

#include <cstdint>

#include "model/mesh_geometry.h"

// The third vertices (a, b) that splitVertex takes to undo a collapse.
struct SplitNeighbours {
    std::uint32_t a = kNoIndex;
    std::uint32_t b = kNoIndex;
};

// The corners of t whose edges run to a and b (the corners a split looks
// for) as the collapse that the split undoes left them, and whether a and b
// each lead from one corner of t only in the mesh the split starts from.
// Later steps may have renumbered the faces since, so a split takes the
// corners only after checking them, and only in a closed fan where each is
// the one corner to its neighbour: there the search round t would find them.
// That mesh has the same faces whatever the history, so once found out,
// single holds for every later split of the same step.
// Packed, so that a step entry holding one stays at 28 bytes: with its
// padding the hierarchy's entries took 2 MB more per million faces at the
// peak of a build.
struct __attribute__((packed)) SplitCorners {
    static constexpr std::uint8_t kUnknown = 0, kSingle = 1, kNotSingle = 2;
    std::uint32_t A = kNoIndex;
    std::uint32_t B = kNoIndex;
    std::uint8_t single = kUnknown;
    // The corner across A's edge once the collapse stitched it (A's twin),
    // in a face outside u's fan: the collapse writes its twin, and nothing
    // on the walk round u fetches that line.
    std::uint32_t acrossA = kNoIndex;
};

// a is the corner of u whose edge runs u -> t or, when the edge exists only as
// t -> u on a border, the corner of t on that edge. Removes u and the faces on
// the edge, gives u's corners to t and stitches the outer edges of the removed
// faces; undo, when given, receives what splitVertex needs to re-create them,
// and corners' A and B the corners of t that its search would find (B is
// kNoIndex when the collapse removed one face only); a refused collapse
// leaves them as they were.
// False, with nothing changed, when a is not such a corner or u is a vertex of
// several fans (whose corners a split could not tell apart).
bool collapseHalfedge(MeshGeometryBase& geometry, std::uint32_t a, std::uint32_t u, std::uint32_t t,
                      bool compact, SplitNeighbours* undo = nullptr, SplitCorners* corners = nullptr);

// The inverse of collapseHalfedge: a and b are the third vertices of the
// removed faces (t, a, u) and (t, u, b) as t sees them now; b is kNoIndex when
// only the first existed, and a = b names the border face (u, a, t) whose edge
// ran t -> u. False, with nothing changed, when t has no fan that holds a.
// corners, when given, are the collapse's (see SplitCorners); the split
// finds out and sets their single the first time it can check them, or,
// when no collapse noted any (A is kNoIndex), with its own search. A split
// leaves in them the corners that the collapse undoing it notes.
bool splitVertex(MeshGeometryBase& geometry, std::uint32_t t, std::uint32_t u, std::uint32_t a,
                 std::uint32_t b, const struct SplitRoom* room = nullptr, SplitCorners* corners = nullptr);

// Takes face f out of the connectivity onto the free-face list (it leaves its
// face set); listed corners that named its corners are not updated.
void removeFace(MeshGeometryBase& geometry, std::uint32_t f);
// Fills the holes of the free-face list with the last live faces and cuts the
// tables and channels to the face count. The holes below the face count are
// filled in list order (the last removed first), each by the last live face
// left; the faces that are not moved keep their numbers.
void compactFaces(MeshGeometryBase& geometry);
// compactFaces with the same result, for an edit that moved many corners onto
// few vertices (a weld): the nodes of further fans that name moved corners are
// set right in one walk of each such vertex's list after all moves, where
// compactFaces walks the list once per moved corner. It costs a byte per
// vertex and eight bytes per face past the face count; without memory for
// those tables it is compactFaces.
void compactFacesWalkingListsOnce(MeshGeometryBase& geometry);
// The two ways compactFaces takes, with the same result: walking the list, and
// ordering the holes below the face count by their depth in the list (false,
// with nothing changed, when the depths do not describe the list or memory
// runs out). compactFaces orders lists of at least kLongFreeList faces.
void compactFacesAlongTheList(MeshGeometryBase& geometry);
bool compactFacesByDepth(MeshGeometryBase& geometry);
// compactFaces in two halves. fillFaceHoles fills the holes the same way and
// empties the free-face list, but leaves the tables' and channels' counts
// where they were: the slots from the face count on then hold faces that are
// gone, which nothing reads while faceSlotCount is the face count.
// cutToFaceCount cuts the tables and channels to the face count. A long
// simplifying move fills at each step and cuts once at its end; the memory
// either way is the same, only the counts wait (channels that cannot shrink
// in place are cut at each step: channelsShrinkInPlace).
void fillFaceHoles(MeshGeometryBase& geometry);
void cutToFaceCount(MeshGeometryBase& geometry);
bool channelsShrinkInPlace(const MeshGeometryBase& geometry);
constexpr std::uint32_t kLongFreeList = 256;
// removeFace leaves in the third vertex slot of each free face its depth in
// the list, counted from the list's end (1 for the earliest face still listed).
inline std::uint32_t freeListDepth(const MeshGeometryBase& geometry, std::uint32_t f) {
    return geometry.cornerVertex[3 * f + 2];
}
// True when the head's depth is the list's length, as removeFace leaves it.
bool freeListDepthsHold(const MeshGeometryBase& geometry);
// Moves the live face from into the free slot to, re-pointing twins, listed
// corners and the face and corner channels.
void moveFace(MeshGeometryBase& geometry, std::uint32_t from, std::uint32_t to);
// Room that a long refining move reserved for the faces its splits append:
// the tables and channels hold faceSlots faces, so a split appends without
// growing them; with countsLater the channels already count faceSlots faces, and
// the move's end cuts them to the faces used (commitSplitRoom).
struct SplitRoom {
    std::uint32_t faceSlots = 0;
    bool countsLater = false;
};
// Room for faceSlots faces (more than the slots in use); false, with nothing
// reserved, when a table cannot grow.
bool reserveSplitRoom(MeshGeometryBase& geometry, std::uint32_t faceSlots, SplitRoom& room);
// Sets the channels' counts a room left for later.
void commitSplitRoom(MeshGeometryBase& geometry, SplitRoom& room);
// A new face (v0, v1, v2) without twins, in the head of the free-face list or
// a new slot, joined to faceSet (kNoIndex: none) with the smoothing group;
// kNoIndex when the tables cannot grow.
std::uint32_t addSplitFace(MeshGeometryBase& geometry, std::uint32_t v0, std::uint32_t v1, std::uint32_t v2,
                           std::uint32_t faceSet, std::uint32_t smoothingGroup,
                           const SplitRoom* room = nullptr);

// The start of the fan that holds corner c: the corner whose edge is a border
// when the fan is open, c itself when it is closed.
inline std::uint32_t fanStartOf(const MeshGeometryBase& geometry, std::uint32_t c) {
    const std::uint32_t* twin = geometry.cornerTwin.data();
    std::uint32_t d = c;
    for (;;) {
        const std::uint32_t tw = twin[cornerSlot(d)];
        if (tw == kNoIndex)
            return d;
        d = nextCorner(tw);
        if (d == c)
            return c;
    }
}
