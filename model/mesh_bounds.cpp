// The mesh's bounds, vertex maps over duplicate rings, scaling and used-vertex
// list: see mesh.h.
#include <cmath>
#include <type_traits>

#include "model/corner_walks.h"
#include "model/mesh.h"
#include "model/mesh_tags.h"

namespace {

// Bounds of a point set, computed in the precision Real with start values
// that no coordinate of that precision exceeds.
template <class Real>
class BoundsAccumulator {
public:
    // 1e308 does not fit in a float, so each precision has its own start value.
    static constexpr Real kStart = std::is_same_v<Real, float> ? Real(1e38) : Real(1e308);

    // A point with an infinite or NaN coordinate (a file may hold one) has no
    // place to frame; left in, it would make the whole box infinite.
    static bool isFinite(const typename PositionOf<Real>::Type& p) {
        return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
    }
    // Lower and upper limits are tested independently, so the first point taken in can set both.
    // Chaining the two tests with an else would leave hi unset for a set of one point.
    void widen(const typename PositionOf<Real>::Type& p) {
        if (!isFinite(p))
            return;
        lo[0] = p.x < lo[0] ? p.x : lo[0];
        lo[1] = p.y < lo[1] ? p.y : lo[1];
        lo[2] = p.z < lo[2] ? p.z : lo[2];
        hi[0] = p.x > hi[0] ? p.x : hi[0];
        hi[1] = p.y > hi[1] ? p.y : hi[1];
        hi[2] = p.z > hi[2] ? p.z : hi[2];
    }
    // Must run after the last widen and before the first include, because include measures from
    // the centre set here. A box from (0,0,0) to (4,2,2) gives centre (2,1,1), half extents
    // (2,1,1), radius 2 and radiusSquared 4. With no points, lo and hi still hold their start
    // values: the centre comes out as 0 and the half extents and radius are negative.
    void finishBox() {
        radius = -kStart;
        for (int k = 0; k < 3; ++k) {
            centre[k] = (lo[k] + hi[k]) / 2;
            half[k] = (hi[k] - lo[k]) / 2;
            radius = half[k] > radius ? half[k] : radius;
        }
        radiusSquared = radius * radius;
    }
    // Grows the sphere so that it holds p.
    void include(const typename PositionOf<Real>::Type& p) {
        if (!isFinite(p))
            return;
        // The centre stays fixed and only the radius grows, so the order of the points does not
        // matter. For the box above, the point (4,2,2) lies at squared distance 4 + 1 + 1 = 6,
        // which exceeds 4, so the radius becomes about 2.449.
        const Real dx = p.x - centre[0], dy = p.y - centre[1], dz = p.z - centre[2];
        const Real d2 = dx * dx + dy * dy + dz * dz;
        // Comparing squares leaves the square root to the points that really enlarge the sphere.
        if (d2 > radiusSquared) {
            radiusSquared = d2;
            radius = std::sqrt(d2);
        }
    }
    // Narrowing to float happens only here, so a double mesh does its sums in full precision
    // first.
    BoundsRecord result() const {
        return BoundsRecord{
            {static_cast<float>(centre[0]), static_cast<float>(centre[1]), static_cast<float>(centre[2])},
            static_cast<float>(radius),
            {static_cast<float>(half[0]), static_cast<float>(half[1]), static_cast<float>(half[2])}};
    }

    // The box starts inside out, lo above hi, and stays so until a finite point arrives.
    Real lo[3] = {kStart, kStart, kStart};
    Real hi[3] = {-kStart, -kStart, -kStart};
    Real centre[3] = {0, 0, 0};
    Real half[3] = {0, 0, 0};
    Real radius = 0;
    Real radiusSquared = 0;
};

void scaleBounds(BoundsRecord& b, float factor) {
    b.centre.x *= factor;
    b.centre.y *= factor;
    b.centre.z *= factor;
    b.radius *= factor;
    b.halfExtents.x *= factor;
    b.halfExtents.y *= factor;
    b.halfExtents.z *= factor;
}

}  // namespace

// ---- Vertex maps, bounds, state ----

template <class Real>
bool MeshOf<Real>::mapVerticesByDuplicateRing(bool usedOnly, bool ignoreRings, Array<std::uint32_t>& out,
                                              std::uint32_t* count) const {
    // Numbers vertices in ascending order, giving the copies in one ring a shared number. A false
    // return leaves the count at 0; a mesh without vertices succeeds with a count of 0.
    const std::uint32_t vertices = geometry.vertexCount;
    out.clear();
    *count = 0;
    if (vertices && !out.resize(vertices, kNoIndex))
        return false;
    // Without a ring table, m stays i below and each numbered vertex gets a number of its own.
    const std::int32_t* ring =
        ignoreRings ? nullptr : channelData<std::int32_t>(geometry.vertexChannels, kTagDuplicates);
    const std::uint32_t* corner = geometry.vertexCorner.data();
    std::uint32_t next = 0;
    for (std::uint32_t i = 0; i < vertices; ++i) {
        const bool used = corner[i] != kNoIndex;
        if (usedOnly && !used) {
            out[i] = kNoIndex;
            continue;
        }
        // The ring's smallest member (its smallest used member when only used
        // vertices get numbers).
        std::uint32_t m = i;
        if (ring) {
            forEachOtherCopy(ring, vertices, i, [&](std::uint32_t v) {
                if (v < m && (!usedOnly || corner[v] != kNoIndex))
                    m = v;
            });
        }
        // m is never above i, so out[m] was settled in an earlier turn of the loop and can be
        // copied.
        if (m == i) {
            out[i] = next++;
        } else {
            out[i] = out[m];
            // When unused vertices are numbered too, a copy still uses up a number, so a ring's
            // smallest member maps to its own index and the count equals the vertex count. With
            // vertices 0 and 1 in one ring and 2 alone, the map is 0, 0, 2 and the count 3. With
            // usedOnly and all three used, it is 0, 0, 1 and the count 2.
            if (!usedOnly)
                ++next;
        }
    }
    *count = next;
    return true;
}

// Measures the positions afresh instead of reading the stored bounds, so it does not depend on
// recomputeBounds having run. Both min and max must have room for three floats.
template <class Real>
void MeshOf<Real>::getBoundingBox(float* min, float* max) const {
    BoundsAccumulator<Real> box;
    for (std::uint32_t i = 0, n = geometry.vertexCount; i < n; ++i)
        box.widen(geometry.positions[i]);
    for (int k = 0; k < 3; ++k) {
        min[k] = static_cast<float>(box.lo[k]);
        max[k] = static_cast<float>(box.hi[k]);
    }
}

// Derived from the geometry on each call, so there is no separate state to keep in step.
template <class Real>
bool MeshOf<Real>::isPrepared() const {
    return hasDuplicateRings(geometry);
}

// ---- Mesh ----

template <class Real>
bool MeshOf<Real>::hasFaceNormals() const {
    return (geometry.flags & MeshGeometryBase::FaceNormals) != 0;
}

// Walks the points twice, for the mesh and again for the face sets: the box must be complete
// before its centre can serve for the sphere.
template <class Real>
void MeshOf<Real>::recomputeBounds() {
    const std::uint32_t vertices = geometry.vertexCount;
    BoundsAccumulator<Real> all;
    for (std::uint32_t i = 0; i < vertices; ++i)
        all.widen(geometry.positions[i]);
    all.finishBox();
    for (std::uint32_t i = 0; i < vertices; ++i)
        all.include(geometry.positions[i]);
    bounds = all.result();

    // Each set's bounds come from the faces that '#FSi' puts in it, so they
    // hold whether or not the faces have been regrouped yet; a freed face
    // slot belongs to no set.
    const std::uint32_t sets = faceSetBounds.count();
    if (!sets)
        return;
    // If this allocation fails, the mesh's own bounds are already new while the sets keep their
    // previous ones.
    Array<BoundsAccumulator<Real>> scratch;
    if (!scratch.resize(sets))
        return;
    const std::uint32_t* setOf = channelData<std::uint32_t>(geometry.faceChannels, kTagFaceSetIndex);
    const std::uint32_t* cornerVertex = geometry.cornerVertex.data();
    const std::uint32_t slots = geometry.faceSlotCount;
    // Pass 0 widens each set's box and pass 1 grows its sphere. A vertex shared by several faces
    // is visited repeatedly, which changes nothing in a minimum or maximum.
    for (int pass = 0; pass < 2; ++pass) {
        // Without a set index channel, no face is visited and each set receives the result of an
        // empty point set.
        for (std::uint32_t f = 0; setOf && f < slots; ++f) {
            const std::uint32_t s = setOf[f];
            if (s >= sets || geometry.isFreeFace(f))
                continue;
            for (std::uint32_t k = 0; k < 3; ++k) {
                const std::uint32_t v = cornerVertex[3 * f + k];
                if (v >= vertices)
                    continue;
                if (pass == 0)
                    scratch[s].widen(geometry.positions[v]);
                else
                    scratch[s].include(geometry.positions[v]);
            }
        }
        // Every set's centre has to be ready before pass 1 begins, since faces of different sets
        // may be interleaved.
        if (pass == 0) {
            for (std::uint32_t s = 0; s < sets; ++s)
                scratch[s].finishBox();
        }
    }
    for (std::uint32_t s = 0; s < sets; ++s)
        faceSetBounds[s] = scratch[s].result();
}

// Scales about the origin, so the stored centres, radii and half extents scale along with the
// positions and need no new walk over the points. With factor 2, a centre of (2,1,1) becomes
// (4,2,2) and a radius of 3 becomes 6.
template <class Real>
void MeshOf<Real>::scale(double factor) {
    const Real by = static_cast<Real>(factor);
    for (std::uint32_t i = 0, n = geometry.vertexCount; i < n; ++i) {
        auto& p = geometry.positions[i];
        p.x *= by;
        p.y *= by;
        p.z *= by;
    }
    const float byFloat = static_cast<float>(factor);
    scaleBounds(bounds, byFloat);
    for (std::uint32_t s = 0, n = faceSetBounds.count(); s < n; ++s)
        scaleBounds(faceSetBounds[s], byFloat);
}

// Reads the stored list without refreshing it; rebuildUsedVertices is what fills it.
template <class Real>
std::uint32_t MeshOf<Real>::usedVertexCount() const {
    return geometry.usedVertices.count();
}

// Returns null for an empty list. The pointer leads into the mesh's own array, so a rebuild may
// invalidate it.
template <class Real>
const std::uint32_t* MeshOf<Real>::usedVertices() const {
    return geometry.usedVertices.count() ? geometry.usedVertices.data() : nullptr;
}

// Does nothing while the flag says the list is valid. Otherwise it collects, in ascending order,
// the vertices that have a listed corner.
template <class Real>
void MeshOf<Real>::rebuildUsedVertices() {
    if (geometry.flags & MeshGeometryBase::UsedVerticesValid)
        return;
    Array<std::uint32_t>& used = geometry.usedVertices;
    used.clear();
    // On failure the list stays empty and the flag unset, so a later call tries again.
    if (!used.reserve(geometry.vertexCount))
        return;
    for (std::uint32_t v = 0, n = geometry.vertexCount; v < n; ++v) {
        if (geometry.vertexCorner[v] != kNoIndex)
            used.append(v);
    }
    geometry.flags |= MeshGeometryBase::UsedVerticesValid;
}

// Hands over the mesh as its concrete type, so the caller need not know its precision.
template <class Real>
void MeshOf<Real>::accept(MeshVisitor& visitor) {
    visitor.visit(*this);
}

template <class Real>
void MeshOf<Real>::acceptDrawing(MeshVisitor& visitor) {
    visitor.visit(*this);
}

namespace {

// Dense numbers over the seam rings. A vertex without corners has no seam
// ring to collect (its first corner is none), so it keeps a number of its own.
bool mapAcrossSeams(const MeshGeometryBase& g, bool usedOnly, bool uvRings, Array<std::uint32_t>& out,
                    std::uint32_t* count) {
    // Works like mapVerticesByDuplicateRing, but merges only the copies that the chosen seam ring
    // collects, and a merged copy never uses up a number. If vertices 0 and 2 of four used ones
    // merge, the map is 0, 1, 0, 2 and the count 3.
    const std::uint32_t vertices = g.vertexCount;
    out.clear();
    *count = 0;
    if (vertices && !out.resize(vertices, kNoIndex))
        return false;
    const std::int32_t* ring = channelData<std::int32_t>(g.vertexChannels, kTagDuplicates);
    Array<std::uint32_t> members;
    std::uint32_t next = 0;
    for (std::uint32_t i = 0; i < vertices; ++i) {
        const bool used = g.vertexCorner[i] != kNoIndex;
        if (usedOnly && !used) {
            out[i] = kNoIndex;
            continue;
        }
        std::uint32_t m = i;
        // A ring entry of -1 skips the collecting, so such a vertex stays its own smallest member.
        if (used && ring && ring[i] != -1) {
            if (uvRings)
                g.collectUVSeamRing(i, members);
            else
                g.collectSeamRing(i, members);
            for (std::uint32_t k = 0; k < members.count(); ++k)
                m = members[k] < m ? members[k] : m;
        }
        // The smallest member may itself have been left without a number, as an unused vertex is
        // under usedOnly. Copying that would mark a used vertex as unmapped, so i takes a new
        // number instead.
        if (m == i || out[m] == kNoIndex)
            out[i] = next++;
        else
            out[i] = out[m];
    }
    *count = next;
    return true;
}

}  // namespace

template <class Real>
bool MeshOf<Real>::mapVerticesAcrossSeams(bool usedOnly, Array<std::uint32_t>& out,
                                          std::uint32_t* count) const {
    return mapAcrossSeams(geometry, usedOnly, false, out, count);
}

// The unnamed attribute argument is ignored; this map follows the UV seam rings whatever its
// value.
template <class Real>
bool MeshOf<Real>::mapVerticesAcrossSeamsByAttribute(bool usedOnly, std::uint8_t, Array<std::uint32_t>& out,
                                                     std::uint32_t* count) const {
    return mapAcrossSeams(geometry, usedOnly, true, out, count);
}

// The member templates are defined in this source file, so other translation units can link to
// them only through these explicit instantiations. A member added here needs its line in the
// macro, which then covers both float and double.
#define DECIMORA_MESH_BOUNDS(Real)                                                               \
    template bool MeshOf<Real>::mapVerticesByDuplicateRing(                                      \
        bool usedOnly, bool ignoreRings, Array<std::uint32_t>& out, std::uint32_t* count) const; \
    template void MeshOf<Real>::getBoundingBox(float* min, float* max) const;                    \
    template bool MeshOf<Real>::isPrepared() const;                                              \
    template bool MeshOf<Real>::hasFaceNormals() const;                                          \
    template void MeshOf<Real>::recomputeBounds();                                               \
    template void MeshOf<Real>::scale(double factor);                                            \
    template std::uint32_t MeshOf<Real>::usedVertexCount() const;                                \
    template const std::uint32_t* MeshOf<Real>::usedVertices() const;                            \
    template void MeshOf<Real>::rebuildUsedVertices();                                           \
    template void MeshOf<Real>::accept(MeshVisitor& visitor);                                    \
    template void MeshOf<Real>::acceptDrawing(MeshVisitor& visitor);                             \
    template bool MeshOf<Real>::mapVerticesAcrossSeams(bool usedOnly, Array<std::uint32_t>& out, \
                                                       std::uint32_t* count) const;              \
    template bool MeshOf<Real>::mapVerticesAcrossSeamsByAttribute(                               \
        bool usedOnly, std::uint8_t, Array<std::uint32_t>& out, std::uint32_t* count) const;
DECIMORA_MESH_BOUNDS(float)
DECIMORA_MESH_BOUNDS(double)
#undef DECIMORA_MESH_BOUNDS
