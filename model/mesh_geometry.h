// The corner table that every triangle mesh embeds. A corner is 4 x face + k
// (k = 0, 1, 2); each corner knows its vertex and its twin, the corner across
// its edge in the neighbouring face (none on a border). Each vertex lists one
// corner per fan: its first corner and, at a non-manifold vertex, a chain of
// further-fan nodes. Around the topology live the positions, the tagged
// attribute channels of the vertex, corner and face domains, the per-mesh
// records and the face-set table.
#pragma once

#include <cstdint>

#include "model/channel_registry.h"
#include "model/face_set_table.h"
#include "model/fan_index.h"
#include "model/mesh_record.h"
#include "model/raw_attribute_table.h"
#include "model/twin_candidate_index.h"
#include "model/vector_types.h"
#include "runtime/array.h"
#include "runtime/debug_assert.h"
#include "runtime/object_pool.h"

struct ProgressRecord;
struct FanIndex;

// One further fan of a vertex.
struct FanNode {
    DECIMORA_POOLED(FanNode)

    FanNode* next;
    std::uint32_t corner;
};

inline constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;
// A corner id must fit 32 bits as 4 x face + 3.
inline constexpr std::uint32_t kMaxFaces = 0x3fffffffu;

inline constexpr std::uint32_t cornerOf(std::uint32_t face, std::uint32_t k) {
    return 4 * face + k;
}
inline constexpr std::uint32_t faceOfCorner(std::uint32_t c) {
    return c >> 2;
}
// Position of corner c in the per-corner tables (3 x face + k).
inline constexpr std::uint32_t cornerSlot(std::uint32_t c) {
    return c - (c >> 2);
}
inline constexpr std::uint32_t nextCorner(std::uint32_t c) {
    return (c & 3) == 2 ? c - 2 : c + 1;
}
inline constexpr std::uint32_t prevCorner(std::uint32_t c) {
    return (c & 3) == 0 ? c + 2 : c - 1;
}

class MeshGeometryBase;

// How the seam queries (twin candidates, seam rings, seam bits) find the
// members of a '#Dup' ring: by the ring ids and sorted entries of a
// twin-candidate index of the mesh as it stands, or by walking the ring,
// bounded to MeshGeometryBase::kWalkedRingMembers members where the caller
// could build no index of rings that may be huge.
struct RingWalk {
    const TwinCandidateIndex* index = nullptr;
    bool bounded = false;
};

// Told, while a FanWatchScope holds it over a geometry, of the building
// operations' changes to the vertices' lists of fans and to the twins, as
// they happen: a pass that keeps something derived from the lists follows
// them instead of walking a crowded vertex's list again.
class FanListWatch {
public:
    // c was listed at v: in the first slot (head false; a first slot named
    // again with its own corner is no change) or as a node pushed at the head
    // of the further fans.
    virtual void listed(std::uint32_t v, std::uint32_t c, bool head) = 0;
    virtual void unlisted(std::uint32_t v, std::uint32_t c) = 0;
    // A listed node of v now names to instead of from, in the same place.
    virtual void relisted(std::uint32_t v, std::uint32_t from, std::uint32_t to) = 0;
    // The twin of c changed (linked or cut).
    virtual void twinChanged(std::uint32_t c) = 0;

protected:
    ~FanListWatch() = default;
};

class MeshGeometryBase {
public:
    enum Flags : std::uint32_t {
        FaceNormals = 0x01,
        ByteFaceNormals = 0x02,
        VertexNormals = 0x04,
        EdgeClassesValid = 0x10,
        UsedVerticesValid = 0x40,
        // What an edit keeps: every bit above describes derived data.
        KeptByEdits = 0x0F,
    };

    MeshGeometryBase();
    ~MeshGeometryBase();
    MeshGeometryBase(const MeshGeometryBase&) = delete;
    MeshGeometryBase& operator=(const MeshGeometryBase&) = delete;

    // The triangle (v0, v1, v2), stitched to its neighbours; its index, or
    // kNoIndex when a vertex index is out of range, the face limit is reached
    // or a table cannot grow (the mesh is then unchanged).
    std::uint32_t addFace(std::uint32_t v0, std::uint32_t v1, std::uint32_t v2);
    // A reader that holds every face of a new mesh places them first and has
    // them stitched together at the end, which lets the stitching go in bulk:
    // between beginFaceBatch and endFaceBatch, placeFace adds the face as
    // addFace does (same index, same failures, same face set and smoothing
    // group) but leaves its edges and corners to endFaceBatch, which gives
    // exactly the twins and fans that adding the faces one by one gives.
    // Nothing else may change the mesh in between. Outside a batch, or when
    // the batch began with free face slots, placeFace is addFace.
    void beginFaceBatch();
    std::uint32_t placeFace(std::uint32_t v0, std::uint32_t v1, std::uint32_t v2);
    // n faces at once inside a batch, as n placeFace calls place them, with
    // their vertex triples read from rows (3n entries, each less base, modulo
    // 2^32); the index of the first. kNoIndex, with nothing changed, outside
    // a batch that can wait, when a vertex index is out of range, the face
    // limit would be passed or a table cannot grow: the caller then places
    // the faces one by one.
    std::uint32_t placeFaces(const std::uint32_t* rows, std::uint32_t n, std::uint32_t base = 0);
    void endFaceBatch();
    // Capacity for n faces in the corner tables and every face and corner channel.
    bool reserveFaces(std::uint32_t n);

    // Links corner c of a freshly placed face into the table.
    void stitchCorner(std::uint32_t c);
    // Takes face f out of the connectivity; its corner-vertex entries stay.
    void detachFace(std::uint32_t f);
    // Lists corner c of vertex v as the start of its fan, purging stale entries of v.
    void addFanStart(std::uint32_t v, std::uint32_t c);
    // Returns every further-fan node of v to the pool.
    void releaseFanNodes(std::uint32_t v);

    // From the fan index, when it holds the fans of c's vertex as sequences:
    // the first (last: the last) corner of c's fan in the forward walk,
    // kNoIndex in a closed fan; and the listed corners (up to 2) whose
    // forward walk reaches c. False when the index cannot tell; the caller
    // walks then.
    bool indexedFanEnd(std::uint32_t c, bool last, std::uint32_t& end) const {
        return fanIndex && indexedFanEndOf(c, last, end);
    }
    bool indexedListedBehind(std::uint32_t c, std::uint32_t listed[2], std::uint32_t& count) const {
        return fanIndex && fanIndexed(vertexOf(c)) && listedBehind(c, listed, count);
    }

    // Sets the vertex of corner c to v; fanCorners tells how many corners
    // the fan that moves with it has (a new vertex taking over a big fan is
    // indexed).
    void moveCorner(std::uint32_t c, std::uint32_t v, std::uint32_t fanCorners = 1);
    // The fan index (FanIndexSession) takes vertices with more corners than this.
    std::uint32_t fanIndexMinCorners = 48;
    // Takes v into a running (or new) fan index once it has grown past
    // fanIndexMinCorners corners, all on listed fans; nothing when it was
    // already there or is not that big.
    void indexGrowingVertex(std::uint32_t v);
    // More corners of one vertex than this on one edge (the same neighbour)
    // make the vertex crowded: the fan index leaves it to the walks, and
    // preparation moves its fans apart without re-stitching them.
    static constexpr std::uint32_t kCrowdedEdgeCorners = 64;
    // When classifyAllVertexSeams has no memory even for ring ids it walks
    // '#Dup' rings (RingWalk::bounded), each walk at most this many members: rings up to this
    // size give the index's candidates; in a longer ring a candidate farther
    // on is missed and its vertex may count as a border, where full walks of
    // rings of 100,000 copies made the pass quadratic.
    static constexpr std::uint32_t kWalkedRingMembers = 1024;

    // Appends n empty face sets (creating the table and '#FSi' on first use).
    // False, with nothing changed, for n = 0 or beyond kMaxFaceSets sets.
    bool addFaceSets(std::uint32_t n);
    std::uint32_t faceSetCount() const { return faceSets ? faceSets->count() : 0; }

    // Raw attribute tables (as read from a file). Each create gives every
    // corner the index -1; it fails, leaving no table, when the table exists
    // or its index tag is taken in the corner registry.
    bool createRawNormalTable(std::uint32_t n);
    bool createRawUVTable(std::uint32_t n);
    bool createRawUV2Table(std::uint32_t n);
    void dropRawNormals();
    void dropRawUVs();
    void dropRawUV2s();

    // Binds the cached handles to channels that others created meanwhile.
    void refreshHandles();
    // True once the mesh has duplicate rings ('#Dup').
    bool isPrepared() const;

    // Edge classes '#B' (seam bits per corner edge); nothing is built while
    // free face slots exist or the mesh has no vertex.
    void buildEdgeClasses(bool preventUVFoldovers);
    void classifyEdges(bool preventUVFoldovers);
    // The feature byte '#VFB' of v from its open fan's seam.
    void classifyVertexSeams(std::uint32_t v, bool preventUVFoldovers, RingWalk walk = {});
    // classifyVertexSeams for every vertex in index order; built, when
    // given, is the twin-candidate index of the mesh as it stands.
    void classifyAllVertexSeams(bool preventUVFoldovers, TwinCandidateIndex* built = nullptr);
    // Border corners across the seam from corner c's edge (at most 4).
    std::uint32_t gatherTwinCandidates(std::uint32_t c, std::uint32_t candidates[4],
                                       RingWalk walk = {}) const;
    // The corner across the seam from c's edge, or kNoIndex; candidateCount
    // (when given) receives how many there were to choose from.
    std::uint32_t chooseTwinCorner(std::uint32_t c, std::uint32_t* candidateCount = nullptr,
                                   RingWalk walk = {}) const;
    // v, then the duplicates of v reached across seams without the stop bits
    // (normal seams and hard smoothing edges; texture seams).
    void collectSeamRing(std::uint32_t v, Array<std::uint32_t>& list, RingWalk walk = {}) const;
    void collectUVSeamRing(std::uint32_t v, Array<std::uint32_t>& list, RingWalk walk = {}) const;

    // Puts the faces in face-set order, carrying every face and corner
    // channel along. Refuses meshes with free face slots or face sets that
    // do not describe the faces.
    void regroupFaces();
    void swapFaces(std::uint32_t a, std::uint32_t b);
    void swapFaceTopology(std::uint32_t a, std::uint32_t b);

    // Removes the face normals ('#N' or '#Nb' of the face registry).
    void dropFaceNormals();

    // Per-vertex weights '#w' from the face-set weights '#FSw': each vertex
    // gets the mean weight of the runs of face sets around it. True when it
    // wrote them (once per change of the face-set weights).
    bool applyFaceSetWeights();
    // Brings every per-vertex weight into [0.01, 100].
    void clampVertexWeights();

    std::uint32_t vertexOf(std::uint32_t c) const {
        DECIMORA_ASSERT(cornerSlot(c) < cornerVertex.count());
        return cornerVertex[cornerSlot(c)];
    }
    std::uint32_t twinOf(std::uint32_t c) const {
        DECIMORA_ASSERT(cornerSlot(c) < cornerTwin.count());
        return cornerTwin[cornerSlot(c)];
    }
    bool isFreeFace(std::uint32_t f) const { return cornerVertex[3 * f] == kNoIndex; }

    // Walks the fan of vertex(start) forward (across the edge arriving at the
    // vertex) and returns the first corner for which visit returns true, or
    // kNoIndex when the walk meets a border or comes back to start.
    template <class Visit>
    std::uint32_t walkForward(std::uint32_t start, Visit&& visit) const {
        const std::uint32_t* twin = cornerTwin.data();
        std::uint32_t d = start;
        do {
            if (visit(d))
                return d;
            d = twin[cornerSlot(prevCorner(d))];
        } while (d != kNoIndex && d != start);
        return kNoIndex;
    }
    // True when the backward walk from c meets a border.
    bool backwardMeetsBorder(std::uint32_t c) const;

    // Topology: three entries per face slot, indexed by cornerSlot.
    Array<std::uint32_t> cornerVertex;
    Array<std::uint32_t> cornerTwin;
    // Per vertex: the listed corner of its first fan (kNoIndex when unused)
    // and the chain of further fans (null for at most one fan).
    Array<std::uint32_t> vertexCorner;
    Array<FanNode*> vertexFans;
    std::uint32_t vertexCount = 0;
    std::uint32_t faceCount = 0;
    std::uint32_t faceSlotCount = 0;
    // First freed face slot; the next is kept in the second corner-vertex entry.
    std::uint32_t freeFace = kNoIndex;
    ProgressRecord* progress = nullptr;
    ChannelHandle edgeClasses;

    ChannelRegistry vertexChannels;
    ChannelRegistry cornerChannels;
    ChannelRegistry faceChannels;
    MeshRecordRegistry meshRecords;
    std::uint32_t flags = 0;
    Array<std::uint32_t> usedVertices;

    ChannelHandle normals;
    ChannelHandle byteNormals;
    RawNormalTable* rawNormals = nullptr;
    RawUVTable* rawUVs = nullptr;
    RawUVTable* rawUV2s = nullptr;
    ChannelHandle uvs;
    ChannelHandle uv2s;
    ChannelHandle duplicates;
    ChannelHandle vertexFeatures;
    FaceSetTable* faceSets = nullptr;
    // While set, no vertex has further fans, so the reduction, the
    // reconstruction and the level-of-detail steps skip reading the
    // further-fan lists. Each sets it after checking and clears it when it
    // ends; collapses and splits never add fans.
    bool noFurtherFans = false;
    // The further fans of v, null while noFurtherFans is set.
    FanNode* furtherFans(std::uint32_t v) const { return noFurtherFans ? nullptr : vertexFans[v]; }
    ChannelHandle smoothingGroups;
    std::uint32_t currentSmoothingGroup = 0;

protected:
    // Tells the fan index that the twins x and y were just cut apart.
    void noteCut(std::uint32_t x, std::uint32_t y);
    // Before v is split: when every listed fan of v is a single corner, the
    // walks answer each step of the split at once, and the index leaves v to
    // them rather than keep its tables in step fan by fan.
    void leaveSingleCornerFansToWalks(std::uint32_t v);
    // Before a step at v that may walk the fans of v and its neighbours:
    // indexes v if it waits (or, with skipSelf, leaves it to the walks), and
    // each waiting neighbour once a few such visits have come to it.
    void indexDeferredAround(std::uint32_t v, bool skipSelf);
    // Stage start and counter publishing; nothing without a progress record.
    void startProgressStage(const char* name, Tag code, std::uint32_t total);
    void publishProgress(std::uint32_t done);
    void publishProgress(std::uint32_t done, std::uint32_t total);
    // A new copy d of vertex a gets the attributes of the fan it takes over.
    void copySplitAttributes(std::uint32_t d, std::uint32_t a, std::uint32_t fanCorner);
    // Sets the normal and texture channels of a fresh vertex to zero.
    void zeroVertexAttributes(std::uint32_t v);
    // Puts the new copy d of a into a's '#Dup' ring (none yet: a ring of one).
    void addToDuplicateRing(std::uint32_t a, std::uint32_t d);
    // True when more than kCrowdedEdgeCorners corners of v, in more than as
    // many fans, have edges to one neighbour.
    bool hasCrowdedEdge(std::uint32_t v) const;
    // Sorts ends (the far vertices of a vertex's corners) and tells whether
    // one of them comes more than kCrowdedEdgeCorners times.
    static bool endRepeatsPastCrowding(Array<std::uint32_t>& ends);
    // Moves every fan of v but one, as it stands (twins kept, faces not
    // re-stitched), to a copy of v that addCopy makes (kNoIndex when it
    // cannot); copies join v's '#Dup' ring unless noRings. True when a fan
    // moved; false when memory runs out first (nothing changed then) or all
    // of v's listed corners lie in one fan (that fan alone stays listed).
    bool splitFansApart(std::uint32_t v, bool noRings,
                        std::uint32_t (*addCopy)(MeshGeometryBase&, std::uint32_t));
    // True when v is ringStart or in its '#Dup' ring (by the walk's index's
    // ring ids where it has one).
    bool inRing(std::uint32_t ringStart, std::uint32_t v, RingWalk walk) const;
    // Steps of one ring walk of gatherTwinCandidates and inRing.
    std::uint32_t ringWalkLimit(RingWalk walk) const {
        return walk.bounded ? kWalkedRingMembers - 1 : vertexCount;
    }
    void collectRing(std::uint32_t v, Array<std::uint32_t>& list, std::uint8_t stopMask, RingWalk walk) const;
    bool dropRawTablesAndGroups();

    // Room for one more vertex in every per-vertex table but the positions.
    bool prepareVertex();
    // Appends the prepared vertex; returns its index.
    std::uint32_t commitVertex();
    // The same for n vertices at once.
    bool prepareVertices(std::uint32_t n);
    std::uint32_t commitVertices(std::uint32_t n);
    bool reserveVertexTables(std::uint32_t n);

private:
    friend class FanIndexSession;
    template <class Real>
    friend class MeshPreparation;
    friend class FanWatchScope;

    // The fan index's begin and end, for FanIndexSession.
    void beginFanIndex(bool (*leftToWalks)(const MeshGeometryBase&, std::uint32_t) = nullptr,
                       bool deferred = false, Array<std::uint32_t>* manyCorners = nullptr);
    void endFanIndex();
    void beginGrowingFanIndex();
    // The modes of the running fan index session (none outside one).
    FanIndexModes fanModes_;
    // While set (FanWatchScope), told of every change to the lists of fans
    // and the twins.
    FanListWatch* fanWatch_ = nullptr;

    // A listed corner: the first corner (node null) or a further-fan node.
    struct FanEntry {
        FanNode* node;
        FanNode* previous;
    };

    void registerBorder(std::uint32_t v, std::uint32_t c);
    bool pushFanNode(std::uint32_t v, std::uint32_t c);
    bool isListed(std::uint32_t v, std::uint32_t c) const;
    bool findListed(std::uint32_t v, std::uint32_t c, FanEntry& entry) const;
    // Removes one listed corner; a dropped first corner is replaced by the
    // corner of the head node (popped) or by kNoIndex.
    void dropFanEntry(std::uint32_t v, const FanEntry& entry);
    // Makes c and d twins and updates the fans at both ends.
    void linkTwins(std::uint32_t c, std::uint32_t d);
    // A corner, other than except and outside exceptFace, in a listed fan of v
    // whose edge runs to w; kNoIndex when none.
    std::uint32_t findEdgeFrom(std::uint32_t v, std::uint32_t w, std::uint32_t except,
                               std::uint32_t exceptFace = kNoIndex) const;
    void handOverFan(std::uint32_t v, std::uint32_t t, std::uint32_t b);
    void unlistCorner(std::uint32_t v, std::uint32_t c);
    void recordNewFace(std::uint32_t f);
    // addFace's steps: a slot with the three vertices and no twins (kNoIndex
    // when no table can grow), its stitching, and its count for a growing
    // fan index.
    std::uint32_t appendFaceSlot(std::uint32_t v0, std::uint32_t v1, std::uint32_t v2);
    void stitchNewFace(std::uint32_t f);
    void countNewFace(std::uint32_t f);
    // The first face of the open batch; kNoIndex outside one.
    std::uint32_t batchFirstFace = kNoIndex;
    // The twin slots of faces placed in bulk into a batch that began on an
    // empty mesh are left unwritten: the bulk stitching writes every one, and
    // endFaceBatch clears them when the batch goes face by face instead.
    bool batchTwinsUnwritten = false;

    // Fan index upkeep and lookups (mesh_building.cpp).
    bool fanIndexed(std::uint32_t v) const;
    void dropFanIndex();
    void abandonFanIndex(std::uint32_t v);
    void indexEdge(std::uint32_t k, bool add);
    void noteListed(std::uint32_t v, std::uint32_t c, FanNode* node);
    void noteUnlisted(std::uint32_t v, std::uint32_t c, FanNode* node, FanNode* previous);
    void noteTwinned(std::uint32_t v, std::uint32_t c);
    void noteRelisted(std::uint32_t v, std::uint32_t from, std::uint32_t to, FanNode* node);
    void setPreviousNode(FanNode* node, FanNode* previous);
    bool listedInIndex(std::uint32_t v, std::uint32_t c) const;
    // The listed corners (up to 2) whose forward walk reaches e; false when
    // the index cannot tell.
    bool listedBehind(std::uint32_t e, std::uint32_t listed[2], std::uint32_t& count) const;
    bool indexedFanEndOf(std::uint32_t c, bool last, std::uint32_t& end) const;
    void fanSplit(std::uint32_t v, std::uint32_t c, std::uint32_t b);
    void fanJoin(std::uint32_t v, std::uint32_t b, std::uint32_t c);
    void noteLinked(std::uint32_t c, std::uint32_t d);
    void noteNewFace(std::uint32_t f);

    bool indexedEdgeFrom(std::uint32_t v, std::uint32_t w, std::uint32_t except, std::uint32_t exceptFace,
                         std::uint32_t& found) const;
    // Moves v's entries of the twinned set into the index's scratch list;
    // false, taking none, when memory for the list runs out (the purge is
    // then left to the walk).
    bool takeTwinned(std::uint32_t v);
    bool indexedPurge(std::uint32_t v);
    // Whether the edge table holds v's corners (v indexed or crowded).
    bool edgeKept(std::uint32_t v) const;
    bool indexedHandOver(std::uint32_t v, std::uint32_t t, std::uint32_t b);
    // Hands v's fan over from the listed corner chosen, whose forward walk
    // reaches t (as handOverFan does); false, abandoning v, when the index
    // does not list chosen as it should.
    bool handOverTo(std::uint32_t v, std::uint32_t t, std::uint32_t b, std::uint32_t chosen);
    // Whether v is crowded (its edges in the index), and whether the index
    // keeps its lists too.
    bool isCrowded(std::uint32_t v) const;
    bool crowdedListsKept(std::uint32_t v) const;
    struct CrowdedBehind {
        bool first = false;             // v's first corner lies behind
        std::uint32_t nodes = 0;        // listed nodes behind
        std::uint32_t node = kNoIndex;  // the corner of the first node found
    };
    // The listed corners on c's backward walk at v (to its fan's start, the
    // whole fan when closed): those whose forward walk reaches c. With
    // anyOne it stops at the first one. False when the index's lists do not
    // match v's.
    bool crowdedListedBehind(std::uint32_t v, std::uint32_t c, bool anyOne, CrowdedBehind& behind) const;
    // findEdgeFrom at a crowded vertex: no corner on the edge (a walk of its
    // fans would find none) or, where its lists are kept, the answer of one
    // fan's walk; false when only the walks can tell.
    bool crowdedEdgeFrom(std::uint32_t v, std::uint32_t w, std::uint32_t except, std::uint32_t exceptFace,
                         std::uint32_t& found) const;
    // handOverFan at a crowded vertex whose lists are kept, answered from one
    // fan's walk; false when only the walks can tell.
    bool crowdedHandOver(std::uint32_t v, std::uint32_t t, std::uint32_t b);
    // stitchCorner's search for another corner of u on the edge to w (besides
    // c) at a crowded vertex: none on the edge or, where its lists are kept,
    // the one a listed fan reaches; false when only the walks can tell.
    bool crowdedSameEdge(std::uint32_t u, std::uint32_t w, std::uint32_t c, std::uint32_t& same) const;
    // Whether the session counts edge twins and no corner of v on the edge
    // to w has one.
    bool edgeTwinless(std::uint32_t v, std::uint32_t w) const;
    // stitchCorner's search at an indexed vertex whose edge to w holds
    // several corners besides c, none with a twin: one that a listed fan
    // reaches; false when only the walks can tell.
    bool indexedTwinlessSameEdge(std::uint32_t u, std::uint32_t w, std::uint32_t c, std::uint32_t& same) const;
    // Whether w's corners on the edge to u have no twin and at least two of
    // them are listed, so that stitchCorner's partner search would leave the
    // edge a border whatever it found.
    bool twinlessOffersMany(std::uint32_t w, std::uint32_t u) const;
    // Adds change to the count of corners with a twin on k's edge.
    void countEdgeTwin(std::uint32_t k, int change);
    // Whether v is crowded with kept lists and the index's twinned set holds
    // its nodes with a twin (while the session counts edge twins).
    bool crowdedTwinsKept(std::uint32_t v) const;
    // Enters v's nodes with a twin in the twinned set; false when memory runs
    // out (the index is dropped).
    bool noteTwinnedNodes(std::uint32_t v);
    // addFanStart's purge of v's nodes from the twinned set; false when only
    // the walk can do it.
    bool crowdedPurge(std::uint32_t v);

    // Lists corners of v that are in the index; false when it cannot follow v.
    bool indexListedCorners(std::uint32_t v);
    // A vertex added during the pass (v at or past builtVertexCount) takes
    // the state given when its first corner comes (it is walked and lists
    // nothing yet); false when the state table cannot grow (the index is
    // dropped).
    bool settleNewCopy(std::uint32_t v, std::uint8_t given);
    void countFanCorners(std::uint32_t v0, std::uint32_t v1, std::uint32_t v2);
    // Corners of the live faces per vertex; false when memory runs out.
    bool countVertexCorners(Array<std::uint32_t>& counts) const;
    // Indexes v, whose fans hold corners corners, making the index first if
    // there is none; a vertex not left to the walks stays as it is.
    void promoteToFanIndex(std::uint32_t v, std::uint32_t corners);
    // Builds v's part of the index from its listed fans, which must reach
    // all of its corners, expected of them; else v is left to the walks.
    void indexVertexFans(std::uint32_t v, std::uint32_t expected);
    // Whether some vertex still waits to be indexed.
    bool anyDeferredFanIndex() const;
    // Whether the index holds v's listed corners (v indexed, or crowded
    // while the session keeps crowded lists).
    bool listsKept(std::uint32_t v) const;
    bool listCrowdedVertex(std::uint32_t v);

    FanIndex* fanIndex = nullptr;
    // Corners per vertex while the index grows (empty otherwise).
    Array<std::uint32_t> fanCornerCounts;
    void prefetchFans(std::uint32_t v0, std::uint32_t v1, std::uint32_t v2) const;
};

// Keeps a face batch open over a reader's face loop and stitches it on every
// way out (or earlier, by finish).
class FaceBatch {
public:
    explicit FaceBatch(MeshGeometryBase& geometry) : m_geometry(geometry) { geometry.beginFaceBatch(); }
    ~FaceBatch() { m_geometry.endFaceBatch(); }
    void finish() { m_geometry.endFaceBatch(); }
    FaceBatch(const FaceBatch&) = delete;
    FaceBatch& operator=(const FaceBatch&) = delete;

private:
    MeshGeometryBase& m_geometry;
};

// Tells watch of the building operations' changes to the geometry's lists
// of fans and twins while it lives (one watch at a time).
class FanWatchScope {
public:
    FanWatchScope(MeshGeometryBase& geometry, FanListWatch& watch) : geometry_(geometry) {
        geometry.fanWatch_ = &watch;
    }
    ~FanWatchScope() { geometry_.fanWatch_ = nullptr; }
    FanWatchScope(const FanWatchScope&) = delete;
    FanWatchScope& operator=(const FanWatchScope&) = delete;

private:
    MeshGeometryBase& geometry_;
};

// The geometry with positions of coordinate type Real (float or double).
template <class Real>
class MeshGeometry : public MeshGeometryBase {
public:
    using Position = typename PositionOf<Real>::Type;

    // A new vertex without corners or fans; its position is (0, 0, 0) until
    // the caller writes it, its channels hold their defaults. kNoIndex when the
    // vertex limit is reached or a table cannot grow (nothing changes then).
    std::uint32_t addVertex() {
        if (!prepareVertex() || !makeRoom(positions, vertexCount + 1))
            return kNoIndex;
        positions.append(Position{0, 0, 0});
        return commitVertex();
    }

    // n new vertices at once, as n addVertex calls give them, their positions
    // copied from values (null: left at (0, 0, 0)); the index of the first,
    // or kNoIndex when the vertex limit would be passed or a table cannot grow
    // (nothing changes then).
    std::uint32_t addVertices(const Position* values, std::uint32_t n) {
        if (!prepareVertices(n) || !makeRoom(positions, vertexCount + n))
            return kNoIndex;
        if (values)
            positions.append(values, n);
        else
            positions.resize(vertexCount + n, Position{0, 0, 0});
        return commitVertices(n);
    }

    // addVertices with the positions left unwritten, for the caller to write
    // before anything reads them.
    std::uint32_t addVerticesUnwritten(std::uint32_t n) {
        if (!prepareVertices(n) || !makeRoom(positions, vertexCount + n))
            return kNoIndex;
        positions.extendUnwritten(vertexCount + n);
        return commitVertices(n);
    }

    // Capacity for n vertices in every per-vertex table and channel.
    bool reserveVertices(std::uint32_t n) {
        const bool ok = positions.reserve(0, n);
        return reserveVertexTables(n) && ok;
    }

    // The whole preparation: attribute seams become split vertices linked
    // in '#Dup' rings; nothing happens on a prepared mesh.
    void prepare(bool preventUVFoldovers);
    // Raw tables to at-vertex channels, cutting edges so that the channels
    // can hold the raw values exactly (every corner on its own vertex when
    // splitAll). Prepared meshes are left alone. directFanSteps as for
    // MeshPreparation.
    void convertToRawAtVertexAttributes(bool splitAll, bool directFanSteps = true);

    // Normals, each an unweighted mean of unit face normals.
    void computeNormals(bool useFaceNormals);
    void computeFaceNormals();
    void computeVertexNormals(bool useFaceNormals);
    void computeVertexNormalsOverDuplicates(bool useFaceNormals);
    void computeByteVertexNormals(bool useFaceNormals);
    void computeCornerNormals(bool useFaceNormals);
    void computeCornerNormalsBySmoothingGroups();
    // The normal of v's first fan, from face normals when faceNormals is
    // given, else from the edge vectors around v.
    Vec3f fanNormal(std::uint32_t v, const Vec3f* faceNormals) const;
    // One raw normal from the n + 1 edge vectors of a run of n corners,
    // appended to the raw values and given to those corners.
    void appendCornerNormal(const Array<Position>& vectors, const Array<std::uint32_t>& corners);

    Array<Position> positions;
};

// Two faces fold over their shared edge P-Q in texture space when their
// third points R and S lie on the same side of it (opposite orientations);
// faces nearly degenerate in texture space never count.
bool isTextureFold(const Vec2f& P, const Vec2f& Q, const Vec2f& R, const Vec2f& S);

// A unit normal as signed bytes, each component truncated toward zero from x * 127.
Vec3b encodeByteNormal(const Vec3f& n);
