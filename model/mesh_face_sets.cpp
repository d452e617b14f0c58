// The mesh's face sets, edge classes and boundary buckets: see mesh.h.
#include "model/mesh.h"
#include "model/mesh_tags.h"

// ---- Face sets ----

template <class Real>
bool MeshOf<Real>::hasFaceSets() const {
    return geometry.faceSets != nullptr;
}

template <class Real>
std::uint32_t MeshOf<Real>::faceSetCount() const {
    return geometry.faceSetCount();
}

// Zero can mean an empty set, an index past the last set or a mesh for which hasCompactFaces is
// false, so it alone does not tell a caller which.
template <class Real>
std::uint32_t MeshOf<Real>::faceSetFaceCount(std::uint32_t i) const {
    if (!hasCompactFaces() || i >= geometry.faceSetCount())
        return 0;
    return geometry.faceSets->records[i].faceCount;
}

template <class Real>
std::uint32_t MeshOf<Real>::faceSetCornerCount(std::uint32_t i) const {
    return 3 * faceSetFaceCount(i);
}

// A set that exists can still give kNoIndex: addFaceSets appends records without a first face, so
// the result does not prove that i is out of range.
template <class Real>
std::uint32_t MeshOf<Real>::faceSetFirstFace(std::uint32_t i) const {
    if (i >= geometry.faceSetCount())
        return kNoIndex;
    return geometry.faceSets->records[i].firstFace;
}

template <class Real>
const std::uint32_t* MeshOf<Real>::faceSetTriangles(std::uint32_t i) const {
    if (i >= geometry.faceSetCount())
        return nullptr;
    // The start is compared with the slot count first, so that the subtraction cannot wrap. With
    // 10 slots, a set starting at 8 with 3 faces fails because 3 is more than 10 - 8, and the
    // caller gets null.
    const FaceSetRecord& set = geometry.faceSets->records[i];
    // A stale range (faces added after the regrouping) must not lead a reader past the table.
    if (set.firstFace == kNoIndex || set.firstFace > geometry.faceSlotCount ||
        set.faceCount > geometry.faceSlotCount - set.firstFace)
        return nullptr;
    return geometry.cornerVertex.data() + 3 * static_cast<std::size_t>(set.firstFace);
}

// Grows the per-set flags and bounds together with the records in the geometry: entry i of each
// belongs to set i, so sets must be added through here and not by geometry.addFaceSets alone.
template <class Real>
bool MeshOf<Real>::addFaceSets(std::uint32_t n) {
    const std::uint32_t have = geometry.faceSetCount();
    if (n == 0 || n > kMaxFaces || n > kMaxFaces - have)
        return false;
    // Reserved first, so that a refusal changes nothing.
    if (!faceSetFlags.reserve(have + n) || !faceSetBounds.reserve(have + n) || !geometry.addFaceSets(n))
        return false;
    BoundsRecord fresh{};
    fresh.radius = 0.0f;
    for (std::uint32_t i = 0; i < n; ++i) {
        faceSetFlags.append(0);
        faceSetBounds.append(fresh);
    }
    return true;
}

template <class Real>
std::uint32_t MeshOf<Real>::addFaceSet() {
    // New sets go at the end, so the count before the call is the new set's index: with 3 sets
    // present it returns 3.
    const std::uint32_t have = geometry.faceSetCount();
    return addFaceSets(1) ? have : kNoIndex;
}

template <class Real>
std::uint32_t MeshOf<Real>::currentFaceSet() const {
    return geometry.faceSets ? geometry.faceSets->currentFaceSet : 0;
}

template <class Real>
bool MeshOf<Real>::setCurrentFaceSet(std::uint32_t i) {
    // Without a table the count is 0 and every index is refused, so the table is there when the
    // current set is written.
    if (i >= geometry.faceSetCount())
        return false;
    geometry.faceSets->currentFaceSet = i;
    return true;
}

// Reads the face's set from the face channel tagged kTagFaceSetIndex, not from the records, so it
// answers whether or not the faces are grouped. On failure *set is left as it was.
template <class Real>
bool MeshOf<Real>::getFaceFaceSet(std::uint32_t f, std::uint32_t* set) const {
    if (!geometry.faceSets || f >= geometry.faceCount)
        return false;
    const std::uint32_t* sets = channelData<std::uint32_t>(geometry.faceChannels, kTagFaceSetIndex);
    if (!sets)
        return false;
    *set = sets[f];
    return true;
}

// Creating the table and recording a face in a set both clear the mark, so a caller that adds
// faces has to regroup before it relies on set ranges.
template <class Real>
bool MeshOf<Real>::areFacesGrouped() const {
    return geometry.faceSets && geometry.faceSets->grouped;
}

// ---- Edge classes and boundary buckets ----

template <class Real>
void MeshOf<Real>::removeEdgeClasses() {
    removeChannel(geometry.cornerChannels, kTagEdgeClasses);
    // The flag has to go with the channel: buildEdgeClasses returns true at once while it is set,
    // and would then report classes that no longer exist.
    geometry.flags &= ~static_cast<std::uint32_t>(MeshGeometryBase::EdgeClassesValid);
}

// The classes lie three bytes to a face, so face 5 reads bytes 15, 16 and 17. The outputs are
// written only on success.
template <class Real>
bool MeshOf<Real>::getFaceEdgeClasses(std::uint32_t f, std::uint8_t* e0, std::uint8_t* e1,
                                      std::uint8_t* e2) const {
    const std::uint8_t* classes = edgeClasses();
    if (!classes || f >= geometry.faceCount)
        return false;
    *e0 = classes[3 * f];
    *e1 = classes[3 * f + 1];
    *e2 = classes[3 * f + 2];
    return true;
}

// y is a position in the compact per-corner tables (3 x face + k), not a corner id (4 x face + k).
// Corner 1 of face 2 is y = 7, while its corner id is 9; cornerSlot turns 9 into 7.
template <class Real>
bool MeshOf<Real>::getCornerEdgeClass(std::uint32_t y, std::uint8_t* bits) const {
    const std::uint8_t* classes = edgeClasses();
    if (!classes || y >= 3 * geometry.faceCount)
        return false;
    *bits = classes[y];
    return true;
}

// Looks the channel up by tag without testing EdgeClassesValid. An added vertex clears that flag
// and leaves the channel, so a non-null result alone does not mean that the classes match the
// present mesh.
template <class Real>
const std::uint8_t* MeshOf<Real>::edgeClasses() const {
    return channelData<std::uint8_t>(geometry.cornerChannels, kTagEdgeClasses);
}

template <class Real>
const std::uint8_t* MeshOf<Real>::faceSetEdgeClasses(std::uint32_t i) const {
    const std::uint8_t* classes = edgeClasses();
    // A set is one run of faces only while they are grouped; otherwise a single pointer could not
    // cover it.
    if (!classes || !areFacesGrouped() || i >= geometry.faceSetCount())
        return nullptr;
    const std::uint32_t first = geometry.faceSets->records[i].firstFace;
    if (first == kNoIndex || first > geometry.faceSlotCount)
        return nullptr;
    return classes + 3 * static_cast<std::size_t>(first);
}

// The buckets are made by the first classification and reused by later ones. Until then the
// accessors below answer null or 0, so this call has to come before them.
template <class Real>
std::uint32_t MeshOf<Real>::classifyBoundaryEdges(std::uint8_t categoryMask) {
    if (!boundaryBuckets) {
        boundaryBuckets = new BoundaryEdgeBuckets;
        if (!boundaryBuckets)
            return 0;
    }
    return boundaryBuckets->classify(geometry, categoryMask);
}

template <class Real>
const BoundaryEdge* MeshOf<Real>::boundaryEdges() const {
    return boundaryBuckets ? boundaryBuckets->allEdges() : nullptr;
}

template <class Real>
std::uint32_t MeshOf<Real>::boundaryEdgeCount() const {
    return boundaryBuckets ? boundaryBuckets->edgeCount() : 0;
}

template <class Real>
const BoundaryEdge* MeshOf<Real>::boundaryEdgesOfCategory(std::uint32_t category) const {
    return boundaryBuckets ? boundaryBuckets->edgesOfCategory(category) : nullptr;
}

template <class Real>
std::uint32_t MeshOf<Real>::boundaryEdgeCountOfCategory(std::uint32_t category) const {
    return boundaryBuckets ? boundaryBuckets->countOfCategory(category) : 0;
}

// Takes the face-set index first and the category second; both are plain std::uint32_t, so the
// compiler will not notice a swap.
template <class Real>
const BoundaryEdge* MeshOf<Real>::faceSetBoundaryEdgesOfCategory(std::uint32_t i,
                                                                 std::uint32_t category) const {
    return boundaryBuckets ? boundaryBuckets->faceSetEdgesOfCategory(i, category) : nullptr;
}

template <class Real>
std::uint32_t MeshOf<Real>::faceSetBoundaryEdgeCountOfCategory(std::uint32_t i,
                                                               std::uint32_t category) const {
    return boundaryBuckets ? boundaryBuckets->faceSetCountOfCategory(i, category) : 0;
}

// ---- Preparation-dependent operations ----

template <class Real>
void MeshOf<Real>::regroupFaces() {
    // Without a table there is no order to put the faces in. Nothing is returned, so a caller that
    // needs the grouping asks areFacesGrouped afterwards.
    if (geometry.faceSets)
        geometry.regroupFaces();
}

template <class Real>
bool MeshOf<Real>::buildEdgeClasses(std::uint8_t preventUVFoldovers) {
    // Classes that are still valid are kept whatever preventUVFoldovers says. To have them built
    // with the other setting, call removeEdgeClasses first.
    if (geometry.flags & MeshGeometryBase::EdgeClassesValid)
        return true;
    geometry.buildEdgeClasses(preventUVFoldovers != 0);
    return (geometry.flags & MeshGeometryBase::EdgeClassesValid) != 0;
}
// The member templates are defined in this source file, so other sources can link only to the
// instantiations listed here. A new member needs a line in this list, or its callers elsewhere
// fail at link time.
#define DECIMORA_MESH_FACE_SETS(Real)                                                                        \
    template bool MeshOf<Real>::hasFaceSets() const;                                                         \
    template std::uint32_t MeshOf<Real>::faceSetCount() const;                                               \
    template std::uint32_t MeshOf<Real>::faceSetFaceCount(std::uint32_t i) const;                            \
    template std::uint32_t MeshOf<Real>::faceSetCornerCount(std::uint32_t i) const;                          \
    template std::uint32_t MeshOf<Real>::faceSetFirstFace(std::uint32_t i) const;                            \
    template const std::uint32_t* MeshOf<Real>::faceSetTriangles(std::uint32_t i) const;                     \
    template bool MeshOf<Real>::addFaceSets(std::uint32_t n);                                                \
    template std::uint32_t MeshOf<Real>::addFaceSet();                                                       \
    template std::uint32_t MeshOf<Real>::currentFaceSet() const;                                             \
    template bool MeshOf<Real>::setCurrentFaceSet(std::uint32_t i);                                          \
    template bool MeshOf<Real>::getFaceFaceSet(std::uint32_t f, std::uint32_t* set) const;                   \
    template bool MeshOf<Real>::areFacesGrouped() const;                                                     \
    template void MeshOf<Real>::removeEdgeClasses();                                                         \
    template bool MeshOf<Real>::getFaceEdgeClasses(std::uint32_t f, std::uint8_t* e0, std::uint8_t* e1,      \
                                                   std::uint8_t* e2) const;                                  \
    template bool MeshOf<Real>::getCornerEdgeClass(std::uint32_t y, std::uint8_t* bits) const;               \
    template const std::uint8_t* MeshOf<Real>::edgeClasses() const;                                          \
    template const std::uint8_t* MeshOf<Real>::faceSetEdgeClasses(std::uint32_t i) const;                    \
    template std::uint32_t MeshOf<Real>::classifyBoundaryEdges(std::uint8_t categoryMask);                   \
    template const BoundaryEdge* MeshOf<Real>::boundaryEdges() const;                                        \
    template std::uint32_t MeshOf<Real>::boundaryEdgeCount() const;                                          \
    template const BoundaryEdge* MeshOf<Real>::boundaryEdgesOfCategory(std::uint32_t category) const;        \
    template std::uint32_t MeshOf<Real>::boundaryEdgeCountOfCategory(std::uint32_t category) const;          \
    template const BoundaryEdge* MeshOf<Real>::faceSetBoundaryEdgesOfCategory(std::uint32_t i,               \
                                                                              std::uint32_t category) const; \
    template std::uint32_t MeshOf<Real>::faceSetBoundaryEdgeCountOfCategory(std::uint32_t i,                 \
                                                                            std::uint32_t category) const;   \
    template void MeshOf<Real>::regroupFaces();                                                              \
    template bool MeshOf<Real>::buildEdgeClasses(std::uint8_t preventUVFoldovers);
DECIMORA_MESH_FACE_SETS(float)
DECIMORA_MESH_FACE_SETS(double)
#undef DECIMORA_MESH_FACE_SETS
