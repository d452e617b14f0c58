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
#include "model/mesh_geometry.h"
#include "model/vector_types.h"
#include "runtime/array.h"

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

    // Makes geometry the mesh being worked on: its positions are read
    // through the priority from now on.
    template <class Real>
    void setMesh(MeshGeometry<Real>* geometry);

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

    // The position of v in the builder's units (see positionScale).
    Vec3d position(std::uint32_t v) const {
        if (floatPositions)
            return {floatPositions[v].x * positionScale, floatPositions[v].y * positionScale,
                    floatPositions[v].z * positionScale};
        const Vec3d& p = doublePositions[v];
        return {p.x * positionScale, p.y * positionScale, p.z * positionScale};
    }
    // A removal priority computed in the builder's units, in model units: a
    // positive priority is a reciprocal length, a negative one a length.
    double priorityInModelUnits(double p) const {
        return p > 0.0 ? std::ldexp(p, -scaleExponent) : std::ldexp(p, scaleExponent);
    }
    // An error (a length) computed in the builder's units, in model units.
    float errorInModelUnits(float e) const { return std::ldexp(e, scaleExponent); }

    MeshGeometryBase* mesh = nullptr;
    const Vec3f* floatPositions = nullptr;
    const Vec3d* doublePositions = nullptr;
    // During a build, per-vertex arrays of the record being filled: the face
    // valence of every present vertex (null: counted from the mesh) and the
    // collapse target, beside the vertex's heap position in the builder's
    // pairs (null: not written).
    std::uint8_t* valences = nullptr;
    TargetAndPosition* collapseTargets = nullptr;
    ChannelHandle fixedFlags;  // '#FxV' bytes
    // Set by a builder while no vertex of the mesh has a co-located copy (a
    // reduction adds none): the hot paths then skip the '#Dup' rings, whose
    // every answer would be "no copies".
    bool noCopies = false;
    // The '#Dup' rings, or null when they need not be read.
    const std::int32_t* copyRings() const { return noCopies ? nullptr : duplicateRing(*mesh); }
    ChannelHandle weights;  // '#w' floats

    // The scale in model units. Positions are read multiplied by
    // positionScale = 2^-scaleExponent, and the tolerances below are in those
    // units: the exponent is 0 for every scale between 2^-60 and 2^60, and
    // brings any other scale to between 1 and 2. A power of two keeps every
    // product and quotient exact, so priorities and errors are scaled back
    // without a change of their bits.
    double scale = 0.0;
    int scaleExponent = 0;
    double positionScale = 1.0;
    double areaTolerance = 0.0;
    double volumeTolerance = 0.0;
    double lengthTolerance = 0.0;
    double volumeScale = 0.0;
    double segmentTolerance = 0.0;

    std::uint8_t fixBoundaries = 0;
    // Set when a scratch array could not grow: the evaluation (or, in the
    // builder, the removal test) that met it said no without judging, which
    // the caller must not take for a refusal. Cleared by the caller.
    bool memoryShort = false;

    // A fan walked ahead of its vertex's evaluation (the neighbours in the
    // order gatherOneRing lists them, the closing neighbour of an open fan
    // last): the next analysis of walkedVertex takes them instead of walking
    // the fan again. Whoever sets it keeps the mesh as it was walked until
    // it clears walkedVertex.
    std::uint32_t walkedVertex = kNoIndex;
    const std::uint32_t* walkedNeighbours = nullptr;
    std::uint32_t walkedCount = 0;
    bool walkedBorder = false;

    // The switches between equivalent ways of the evaluation (and of the
    // build that holds this priority); see build_tuning.h.
    BuildTuning tuning;

    // Fans walked side by side before their vertices' evaluations (see
    // walkFansAhead, off with tuning.walkFans).
    struct FanWalk {
        static constexpr std::uint32_t kMaxNeighbours = 24;
        enum State : std::uint8_t { Walking, Closed, Open, GivenUp };
        std::uint32_t start, corner, count;
        State state;
    };
    Array<FanWalk> fanWalks;
    // kMaxNeighbours per fan; a fan with more neighbours is given up.
    Array<std::uint32_t> walkedFans;
    // Walks the first fans of the count entries side by side into fanWalks
    // and walkedFans; false when the scratch could not grow (nothing walked).
    bool walkFansAhead(const std::uint32_t* entries, std::uint32_t count);
    // Makes the next analysis of entry k of the last walk take its walked
    // fan, when the walk listed it whole.
    void useWalkedFan(const std::uint32_t* entries, std::uint32_t k) {
        const FanWalk& f = fanWalks[k];
        if (f.state == FanWalk::GivenUp)
            return;
        walkedVertex = entries[k];
        walkedNeighbours = walkedFans.data() + k * FanWalk::kMaxNeighbours;
        walkedCount = f.count;
        walkedBorder = f.state == FanWalk::Open;
    }

    // The one-ring of the vertex being analysed: its first oneRingCount entries.
    Array<OneRingFace> oneRing;
    std::uint32_t oneRingCount = 0;
    // Scratch of the link condition of a seam ring's removal.
    Array<std::uint32_t> linkNeighbours;
    // The '#Dup' rings of the mesh, indexed once a walk along one runs long
    // (many texture copies at one position), for as long as the links and
    // the vertex count stay as they were; a builder clears it between
    // meshes (unless tuning.indexLongRings is off).
    DuplicateRingIndex ringIndex;

    // Collapse-target writes held back while logTargets is set, so that a
    // caller can evaluate several vertices first and apply the writes later.
    struct TargetWrite {
        std::uint32_t vertex;
        std::uint32_t target;
    };
    // At most this many writes one evaluation logs: each member of a seam
    // ring of eight is analysed, then given its target.
    static constexpr std::uint32_t kMostTargetWrites = 16;
    Array<TargetWrite> targetLog;
    bool logTargets = false;

protected:
    void setCollapseTarget(std::uint32_t v, std::uint32_t target) {
        if (logTargets)
            targetLog.append(TargetWrite{v, target});
        else if (collapseTargets)
            collapseTargets[v].target = target;
    }

private:
    // Lists v's neighbours in oneRing with their offsets from v; for a ring
    // that the vector lanes take, only the neighbours, also in wideList.
    bool gatherOneRing(std::uint32_t v, bool* border);
    const std::uint32_t* wideList_ = nullptr;
    std::uint32_t wideNeighbours_[8];
    bool evaluateSeamRing(std::uint32_t v, double* priority, std::uint32_t* representative);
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
    if (scale != 0.0)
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
    mesh = geometry;
    if constexpr (sizeof(Real) == 4) {
        floatPositions = geometry ? geometry->positions.data() : nullptr;
        doublePositions = nullptr;
    } else {
        doublePositions = geometry ? geometry->positions.data() : nullptr;
        floatPositions = nullptr;
    }
}
