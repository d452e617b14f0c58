// The removal priority: whether a vertex may be collapsed onto one of its
// neighbours, onto which, and how urgently (removal_priority.cpp). It reads
// the mesh through the builder's units (the model scale with the tolerances
// derived from it), the fixed flags and weights of its vertices and, during a
// build, the face valences kept in the record being filled; it writes the
// collapse targets it chooses. It can be used on its own: set a mesh and a
// scale, and evaluate vertices.
#pragma once

#include <cmath>
#include <cstdint>

#include "engine/build/build_tuning.h"
#include "engine/build/candidate_heap.h"
#include "engine/build/duplicate_ring_index.h"
#include "engine/build/removal_priority_prefetch.h"
#include "model/channel_registry.h"
#include "model/corner_walks.h"
#include "model/fan_index.h"
#include "model/mesh_geometry.h"
#include "model/vector_types.h"
#include "runtime/array.h"

class LinkCondition;
struct LinkScope;

// One entry of a vertex's one-ring: a neighbour and the face from it to the
// next neighbour around the vertex.
struct OneRingFace {
    Vec3d offset;        // neighbour position minus the vertex position
    Vec3d normal;        // offset(this) x offset(next); the face's normal, unnormalised
    double normalSum;    // |n.x| + |n.y| + |n.z|; 0 marks a missing face
    double normalLen2;   // |n|^2
    double len2;         // |d|^2
    double opp2;         // |d(next) - d(this)|^2
    Vec3d targetOffset;  // offset minus the offset of the target being tried
    double tdist2;       // |t|^2
    double align;        // signed cos^2 between n and the sum of all face normals
    std::uint32_t vertex;
};

// What the two border edges of a border vertex offer: the target through the
// first border edge and through the last, each kNoIndex when none.
struct BorderTargets {
    std::uint32_t firstTarget = kNoIndex;
    double firstPriority = 0.0;
    std::uint32_t lastTarget = kNoIndex;
    double lastPriority = 0.0;
};

class RemovalPriority {
public:
    RemovalPriority() = default;
    RemovalPriority(const RemovalPriority&) = delete;
    RemovalPriority& operator=(const RemovalPriority&) = delete;

    // Stores s and recomputes every tolerance from it. A scale far from unit
    // size also sets the power of two that positions are read with, so that
    // cubes of lengths neither overflow nor underflow.
    void setScale(double s);
    // Replaces a scale that is still unset with the mesh's bounding-box
    // diagonal. A diagonal that is zero, infinite or NaN (an empty or broken
    // mesh) leaves the scale unset, so that the next mesh tries again. True
    // when the scale is set afterwards.
    template <class Real>
    bool adoptBoundingBoxScale(const MeshGeometry<Real>& geometry);
    // The scale in model units; 0 while unset.
    double scale() const { return scale_; }

    // Makes geometry the mesh being worked on: its positions are read
    // through the priority from now on.
    template <class Real>
    void setMesh(MeshGeometry<Real>* geometry);
    MeshGeometryBase* mesh() const { return mesh_; }
    // Reads the fixed flags and the weights of the mesh's vertices from g's
    // channels ('#FxV', '#w'), those that g has.
    void bindVertexChannels(MeshGeometryBase& g);
    // During a build, per-vertex arrays of the record being filled: the face
    // valence of every present vertex (null: counted from the mesh) and the
    // collapse target, beside the vertex's heap position in the builder's
    // pairs (null: not written).
    void useRecordArrays(std::uint8_t* valences, TargetAndPosition* collapseTargets) {
        valences_ = valences;
        collapseTargets_ = collapseTargets;
    }
    std::uint8_t* valences() const { return valences_; }
    TargetAndPosition* collapseTargets() const { return collapseTargets_; }
    // Non-zero: a border vertex without co-located copies is never removed.
    void setFixBoundaries(std::uint8_t fix) { fixBoundaries_ = fix; }
    std::uint8_t fixBoundaries() const { return fixBoundaries_; }
    // Set by a builder while no vertex of the mesh has a co-located copy (a
    // reduction adds none): the hot paths then skip the '#Dup' rings, whose
    // every answer would be "no copies".
    void setNoCopies(bool none) { noCopies_ = none; }
    // Whether two long '#Dup' rings are joined by an edge, asked by every
    // border vertex between them (at a crowded point, by thousands, each
    // walk as long as the ring), is walked once and kept: during a
    // reduction, the link condition of the builder that holds this priority
    // keeps it counted (null: walked every time); while rememberJoins is on
    // (for as long as the mesh stands still, as in the first evaluation of
    // every vertex), each answer walked is remembered per pair of rings.
    // Turning it on or off forgets what was remembered.
    void askReachesOf(LinkCondition* counts) { reaches_ = counts; }
    void rememberJoins(bool on);
    // The switches between equivalent ways of the evaluation (and of the
    // build that holds this priority); see build_tuning.h.
    BuildTuning& tuning() { return tuning_; }
    const BuildTuning& tuning() const { return tuning_; }

    // Gives the evaluation's scratch its usual room; false when memory runs out.
    bool reserve() { return oneRing_.reserve(16); }
    // Between meshes: lets go of the record's arrays and of the channel
    // handles, forgets the ring index and a memory shortage.
    void reset();
    // Gives every array back and forgets the mesh.
    void release();
    // Makes helper evaluate as this priority does, for a first evaluation
    // on another thread: the same mesh, units, valences, flags, weights and
    // options, its collapse-target writes going to the log it is given
    // (logTargetsTo). False when the helper's scratch could not grow.
    bool shareEvaluation(RemovalPriority& helper) const;

    // Whether v (with its co-located copies on a seam) may be removed, with
    // the priority and the collapse target of every member. representative,
    // when given, receives the vertex under which the removal is keyed; without
    // it only that smallest member of a seam ring is evaluated.
    bool evaluateCandidate(std::uint32_t v, double* priority, std::uint32_t* representative);
    // Priority and best target of one vertex from its one-ring; on success the
    // vertex's collapse target is the best target.
    bool analyzeOneRing(std::uint32_t v, double* priority, BorderTargets* border);
    // Whether collapsing the edge of corner a keeps the mesh manifold; list
    // is scratch for the neighbours of a's vertex; *memoryShort is set when it
    // could not grow.
    static bool testLinkCondition(const MeshGeometryBase& geometry, std::uint32_t a,
                                  Array<std::uint32_t>& list, bool* memoryShort = nullptr);

    // Set when a scratch array could not grow: the evaluation (or, in the
    // builder, the removal test) that met it said no without judging, which
    // the caller must not take for a refusal. Cleared by reset.
    bool memoryShort() const { return memoryShort_; }
    void noteMemoryShort() { memoryShort_ = true; }

    // The position of v in the builder's units (see positionScale_).
    Vec3d position(std::uint32_t v) const {
        if (floatPositions_)
            return {floatPositions_[v].x * positionScale_, floatPositions_[v].y * positionScale_,
                    floatPositions_[v].z * positionScale_};
        const Vec3d& p = doublePositions_[v];
        return {p.x * positionScale_, p.y * positionScale_, p.z * positionScale_};
    }
    // Whether the builder's units differ from the model's.
    bool rescaled() const { return scaleExponent_ != 0; }
    // A removal priority computed in the builder's units, in model units: a
    // positive priority is a reciprocal length, a negative one a length.
    double priorityInModelUnits(double p) const {
        return p > 0.0 ? std::ldexp(p, -scaleExponent_) : std::ldexp(p, scaleExponent_);
    }
    // An error (a length) computed in the builder's units, in model units.
    float errorInModelUnits(float e) const { return std::ldexp(e, scaleExponent_); }
    // The tolerances of the removal error, in the builder's units.
    double areaTolerance() const { return areaTolerance_; }
    double segmentTolerance() const { return segmentTolerance_; }
    // The weight of every vertex ('#w'), or null when the mesh has none.
    const float* vertexWeights() const { return weights_.bound() ? weights_.as<float>() : nullptr; }
    // The '#Dup' rings, or null when they need not be read.
    const std::int32_t* copyRings() const { return noCopies_ ? nullptr : duplicateRing(*mesh_); }
    // The '#Dup' rings of the mesh, indexed once a walk along one runs long
    // (many texture copies at one position), for as long as the links and
    // the vertex count stay as they were; a builder clears it between
    // meshes (unless tuning().indexLongRings is off).
    DuplicateRingIndex& ringIndex() { return ringIndex_; }
    // What the link condition reads of this priority's mesh and rings.
    LinkScope linkScope();
    // What an evaluation or a removal of v reads first of v itself: its
    // corner, fans, position, '#Dup' ring, collapse target and valence,
    // fetched ahead (removal_priority_prefetch.h). Only a hint.
    void prefetchVertex(std::uint32_t v) const {
        prefetchVertexReads(*mesh_, floatPositions_, doublePositions_, noCopies_, collapseTargets_, valences_,
                            v);
    }

    // Walks the first fans of the count entries side by side into fanWalks_
    // and walkedFans_; false when the scratch could not grow (nothing walked).
    bool walkFansAhead(const std::uint32_t* entries, std::uint32_t count);
    // Makes the next analysis of entry k of the last walk take its walked
    // fan, when the walk listed it whole.
    void useWalkedFan(const std::uint32_t* entries, std::uint32_t k) {
        const FanWalk& f = fanWalks_[k];
        if (f.state == FanWalk::GivenUp)
            return;
        walkedVertex_ = entries[k];
        walkedNeighbours_ = walkedFans_.data() + k * FanWalk::kMaxNeighbours;
        walkedCount_ = f.count;
        walkedBorder_ = f.state == FanWalk::Open;
    }
    // Lets go of the walked fan, before the mesh changes.
    void forgetWalkedFan() { walkedVertex_ = kNoIndex; }

    // Collapse-target writes held back in a caller's log, so that it can
    // evaluate several vertices first and apply the writes later.
    struct TargetWrite {
        std::uint32_t vertex;
        std::uint32_t target;
    };
    // At most this many writes one evaluation logs: each member of a seam
    // ring of eight is analysed, then given its target.
    static constexpr std::uint32_t kMostTargetWrites = 16;
    // Appends every collapse-target write to log from now on; null writes
    // them to the collapse targets again.
    void logTargetsTo(Array<TargetWrite>* log) { targetLog_ = log; }

private:
    friend struct RemovalPriorityTestAccess;

    void setCollapseTarget(std::uint32_t v, std::uint32_t target) {
        if (targetLog_)
            targetLog_->append(TargetWrite{v, target});
        else if (collapseTargets_)
            collapseTargets_[v].target = target;
    }
    // Lists v's neighbours in oneRing_ with their offsets from v; for a ring
    // that the vector lanes take, only the neighbours, also in wideList_.
    bool gatherOneRing(std::uint32_t v, bool* border);
    bool evaluateSeamRing(std::uint32_t v, double* priority, std::uint32_t* representative);
    // Whether a member of the indexed ring ring (at its smallest member)
    // meets one of the ring other in its fan walks, when the counts or the
    // remembered answers tell (false: walk, then rememberJoin).
    bool knownJoin(std::uint32_t ring, std::uint32_t other, bool* joined);
    void rememberJoin(std::uint32_t ring, std::uint32_t other, bool joined);

    MeshGeometryBase* mesh_ = nullptr;
    const Vec3f* floatPositions_ = nullptr;
    const Vec3d* doublePositions_ = nullptr;
    std::uint8_t* valences_ = nullptr;
    TargetAndPosition* collapseTargets_ = nullptr;
    ChannelHandle fixedFlags_;  // '#FxV' bytes
    ChannelHandle weights_;     // '#w' floats
    bool noCopies_ = false;
    LinkCondition* reaches_ = nullptr;
    bool rememberJoins_ = false;
    // Per pair of rings (ring << 32 | other), 1 when joined.
    FanIndexTable<std::uint8_t> joinedRings_;

    // The scale in model units. Positions are read multiplied by
    // positionScale_ = 2^-scaleExponent_, and the tolerances below are in
    // those units: the exponent is 0 for every scale between 2^-60 and 2^60,
    // and brings any other scale to between 1 and 2. A power of two keeps
    // every product and quotient exact, so priorities and errors are scaled
    // back without a change of their bits.
    double scale_ = 0.0;
    int scaleExponent_ = 0;
    double positionScale_ = 1.0;
    double areaTolerance_ = 0.0;
    double volumeTolerance_ = 0.0;
    double lengthTolerance_ = 0.0;
    double volumeScale_ = 0.0;
    double segmentTolerance_ = 0.0;

    std::uint8_t fixBoundaries_ = 0;
    bool memoryShort_ = false;

    // A fan walked ahead of its vertex's evaluation (the neighbours in the
    // order gatherOneRing lists them, the closing neighbour of an open fan
    // last): the next analysis of walkedVertex_ takes them instead of walking
    // the fan again. Whoever sets it keeps the mesh as it was walked until
    // it clears walkedVertex_.
    std::uint32_t walkedVertex_ = kNoIndex;
    const std::uint32_t* walkedNeighbours_ = nullptr;
    std::uint32_t walkedCount_ = 0;
    bool walkedBorder_ = false;

    BuildTuning tuning_;

    // Fans walked side by side before their vertices' evaluations (see
    // walkFansAhead, off with tuning_.walkFans).
    struct FanWalk {
        static constexpr std::uint32_t kMaxNeighbours = 24;
        enum State : std::uint8_t { Walking, Closed, Open, GivenUp };
        std::uint32_t start, corner, count;
        State state;
    };
    Array<FanWalk> fanWalks_;
    // kMaxNeighbours per fan; a fan with more neighbours is given up.
    Array<std::uint32_t> walkedFans_;

    // The one-ring of the vertex being analysed: its first oneRingCount_ entries.
    Array<OneRingFace> oneRing_;
    std::uint32_t oneRingCount_ = 0;
    // Scratch of the link condition of a seam ring's removal.
    Array<std::uint32_t> linkNeighbours_;
    DuplicateRingIndex ringIndex_;
    // Where collapse-target writes go while they are held back; null: to
    // the collapse targets.
    Array<TargetWrite>* targetLog_ = nullptr;

    const std::uint32_t* wideList_ = nullptr;
    std::uint32_t wideNeighbours_[8];
};

// The length of the box diagonal from lo to hi, computed in doubles with the
// extents divided by the largest one first: it stays finite where the sum of
// squares overflows or underflows. 0 for an empty or flat-to-a-point box,
// infinite or NaN when the box is.
double scaledDiagonal(double loX, double loY, double loZ, double hiX, double hiY, double hiZ);

// Componentwise minimum and maximum of the positions; an empty geometry
// leaves the start values (+-1e38 in single precision, +-1e308 in double).
// Positions with an infinite or NaN coordinate are left out, so that one
// such vertex cannot make the scale of the whole mesh infinite.
template <class Real>
void getBoundingBox(const MeshGeometry<Real>& geometry, typename MeshGeometry<Real>::Position* min,
                    typename MeshGeometry<Real>::Position* max) {
    const Real big = sizeof(Real) == 4 ? Real(1e38) : Real(1e308);
    *min = {big, big, big};
    *max = {-big, -big, -big};
    for (std::uint32_t v = 0; v < geometry.vertexCount; ++v) {
        const auto& p = geometry.positions[v];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            continue;
        if (p.x < min->x)
            min->x = p.x;
        if (p.y < min->y)
            min->y = p.y;
        if (p.z < min->z)
            min->z = p.z;
        if (p.x > max->x)
            max->x = p.x;
        if (p.y > max->y)
            max->y = p.y;
        if (p.z > max->z)
            max->z = p.z;
    }
}

template <class Real>
bool RemovalPriority::adoptBoundingBoxScale(const MeshGeometry<Real>& geometry) {
    if (scale_ != 0.0)
        return true;
    typename MeshGeometry<Real>::Position lo, hi;
    getBoundingBox(geometry, &lo, &hi);
    const Real dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
    const Real diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
    double s = static_cast<double>(diagonal);
    if (!(s > 0.0) || s - s != 0.0)
        s = scaledDiagonal(lo.x, lo.y, lo.z, hi.x, hi.y, hi.z);
    // s - s is NaN for an infinite or NaN diagonal.
    if (!(s > 0.0) || s - s != 0.0)
        return false;
    setScale(s);
    return true;
}

template <class Real>
void RemovalPriority::setMesh(MeshGeometry<Real>* geometry) {
    mesh_ = geometry;
    if constexpr (sizeof(Real) == 4) {
        floatPositions_ = geometry ? geometry->positions.data() : nullptr;
        doublePositions_ = nullptr;
    } else {
        doublePositions_ = geometry ? geometry->positions.data() : nullptr;
        floatPositions_ = nullptr;
    }
}
