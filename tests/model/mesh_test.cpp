// The mesh classes through Mesh and MeshInterface: creation, face sets,
// bounds and scale, the interface's corner numbering, its refusals, and the
// vertex maps over '#Dup' rings. Materials and their shared images.
#include "model/mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "model/material.h"
#include "model/mesh_tags.h"
#include "model/texture_image.h"
#include "support/mesh_fixtures.h"

using namespace decimora_test;

namespace {

// Releases the mesh when the test ends.
struct MeshHolder {
    // A refused kind leaves the pointer null, so a test that tries such kinds has to check it
    // before using the arrow operator.
    explicit MeshHolder(std::uint32_t kind) : mesh(Mesh::create(kind)) {}
    ~MeshHolder() { releaseObject(mesh); }
    Mesh* operator->() const { return mesh; }
    Mesh* mesh;
};

template <class Real>
MeshOf<Real>& typed(MeshHolder& holder) {
    return *static_cast<MeshOf<Real>*>(holder.mesh);
}

// The returned indices are dropped. Tests refer to the points by their place in the list, which
// holds as long as the mesh was empty before.
void addPoints(Mesh* mesh, const std::vector<Vec3f>& points) {
    std::uint32_t index = 0;
    for (const Vec3f& p : points)
        ASSERT_TRUE(mesh->addVertex(p.x, p.y, p.z, &index));
}

// The triangles carry the source's vertex numbers, so this too expects a mesh without vertices.
// The face count is compared because the bulk call skips bad faces and reports only how many it
// took.
void addMesh(Mesh* mesh, const TestMesh& source) {
    std::uint32_t index = 0;
    for (const Vec3d& p : source.positions)
        ASSERT_TRUE(mesh->addVertex(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z),
                                    &index));
    EXPECT_EQ(mesh->addFaces(source.triangles.data(), source.faceCount()), source.faceCount());
}

// Makes ring the '#Dup' ring of its vertices.
void linkRing(MeshGeometryBase& g, const std::vector<std::uint32_t>& ring) {
    // The channel is created on first use and then looked up by its tag, so further rings can be
    // linked in the same mesh.
    if (!g.vertexChannels.find(kTagDuplicates)) {
        ASSERT_TRUE(g.vertexChannels.create<std::int32_t>(g.duplicates, kTagDuplicates));
    }
    auto* dup = static_cast<std::int32_t*>(g.vertexChannels.find(kTagDuplicates)->data);
    // Each member stores the number of the next one, and the modulo closes the circle. For {0, 2,
    // 4} this gives dup[0] = 2, dup[2] = 4 and dup[4] = 0.
    for (std::size_t i = 0; i < ring.size(); ++i)
        dup[ring[i]] = static_cast<std::int32_t>(ring[(i + 1) % ring.size()]);
}

std::vector<std::uint32_t> toVector(const Array<std::uint32_t>& a) {
    return std::vector<std::uint32_t>(a.begin(), a.end());
}

}  // namespace

TEST(MeshCreate, KindsGiveTheirPrecisionAndOthersAreRefused) {
    struct Case {
        std::uint32_t kind;
        bool made;
        std::uint32_t positionType;
    };
    // Refused kinds leave the loop body before their position type is read, so the 0 in those rows
    // is only a filler.
    for (const Case& c :
         {Case{5, true, 4}, Case{7, true, 5}, Case{6, false, 0}, Case{0, false, 0}, Case{8, false, 0}}) {
        SCOPED_TRACE(c.kind);
        MeshHolder m(c.kind);
        ASSERT_EQ(m.mesh != nullptr, c.made);
        if (!c.made)
            continue;
        EXPECT_EQ(m->kind, c.kind);
        EXPECT_EQ(m->positionType, c.positionType);
        EXPECT_EQ(m->indexType, 3u);
        EXPECT_EQ(m->primitiveType, 7u);
        EXPECT_EQ(m->tag, 0x4D657368u);
        // A new mesh counts 0 although its creator holds it: the count is of holders beyond the
        // first.
        EXPECT_EQ(m->refCount, 0u);
        EXPECT_EQ(m->engineIndex, 0xFFFFFFFFu);
        EXPECT_TRUE(m->name.isEmpty());
        EXPECT_TRUE(m->altName.isEmpty());
        EXPECT_EQ(m->inputAttributes, 0u);
        EXPECT_EQ(m->bounds.radius, 0.0f);
        EXPECT_EQ(m->faceSetFlags.count(), 0u);
        EXPECT_EQ(m->vertexCount(), 0u);
        EXPECT_EQ(m->faceCount(), 0u);
        EXPECT_EQ(m->faceSetCount(), 0u);
        EXPECT_FALSE(m->isPrepared());
        EXPECT_EQ(m->boundaryEdges(), nullptr);
        EXPECT_EQ(m->boundaryEdgeCount(), 0u);
        // The interface and the mesh are one object.
        MeshInterface* asInterface = m.mesh;
        EXPECT_EQ(static_cast<Mesh*>(asInterface), m.mesh);
    }
}

TEST(MeshCreate, HoldersShareTheMeshUntilTheLastRelease) {
    Mesh* mesh = Mesh::create(5);
    ASSERT_NE(mesh, nullptr);
    mesh->acquire();
    // The second holder brings the count to 1. The first release takes it back to 0 and the mesh
    // lives on; the next release, at 0, destroys it.
    EXPECT_EQ(mesh->refCount, 1u);
    mesh->release();
    EXPECT_EQ(mesh->refCount, 0u);
    // Filling the mesh here shows that it is still usable at count 0 and gives the last release
    // some storage to free.
    addMesh(mesh, makeCube());
    mesh->release();  // destroys; ASan reports a leak or a double free otherwise
}

TEST(MeshFaceSets, AddingSetsKeepsFlagsBoundsAndTableInStepAndRefusesLimits) {
    MeshHolder m(5);
    EXPECT_FALSE(m->addFaceSets(0));
    EXPECT_FALSE(m->addFaceSets(0x40000000));
    EXPECT_FALSE(m->hasFaceSets());
    EXPECT_EQ(m->addFaceSet(), 0u);
    EXPECT_TRUE(m->hasFaceSets());
    EXPECT_EQ(m->addFaceSet(), 1u);
    ASSERT_TRUE(m->addFaceSets(3));
    EXPECT_EQ(m->faceSetCount(), 5u);
    // The sum would pass the limit: refused before anything is allocated.
    EXPECT_FALSE(m->addFaceSets(0x3fffffff));
    // The request alone is below the 0x40000000 refused earlier, but with five sets present the
    // sum is 0x40000004. After the refusal the table, the flags and the bounds must still agree on
    // five.
    EXPECT_EQ(m->faceSetCount(), 5u);
    EXPECT_EQ(m->faceSetFlags.count(), 5u);
    EXPECT_EQ(m->faceSetBounds.count(), 5u);
    for (std::uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(m->faceSetFlags[i], 0u);
        EXPECT_EQ(m->faceSetBounds[i].radius, 0.0f);
        // A set without faces has no first face, which is given as all ones, and no triangle
        // pointer.
        EXPECT_EQ(m->faceSetFirstFace(i), 0xFFFFFFFFu);
        EXPECT_EQ(m->faceSetTriangles(i), nullptr);
    }
    // An index past the end reads just like an empty set, so callers cannot use this value to tell
    // the two apart.
    EXPECT_EQ(m->faceSetFirstFace(5), 0xFFFFFFFFu);
    EXPECT_FALSE(m->setCurrentFaceSet(5));
    EXPECT_TRUE(m->setCurrentFaceSet(4));
    EXPECT_EQ(m->currentFaceSet(), 4u);
}

template <class Real>
void checkKnownBounds(std::uint32_t kind) {
    MeshHolder m(kind);
    // The first four points span the box from (0, 0, 0) to (2, 4, 6). The fifth is its centre and
    // must change nothing.
    addPoints(m.mesh, {{0, 0, 0}, {2, 0, 0}, {0, 4, 0}, {0, 0, 6}, {1, 2, 3}});
    m->recomputeBounds();
    const BoundsRecord& b = m->bounds;
    EXPECT_FLOAT_EQ(b.centre.x, 1.0f);
    EXPECT_FLOAT_EQ(b.centre.y, 2.0f);
    EXPECT_FLOAT_EQ(b.centre.z, 3.0f);
    EXPECT_FLOAT_EQ(b.halfExtents.x, 1.0f);
    EXPECT_FLOAT_EQ(b.halfExtents.y, 2.0f);
    EXPECT_FLOAT_EQ(b.halfExtents.z, 3.0f);
    // The box corner points lie sqrt(14) from the centre, beyond the largest half extent.
    EXPECT_FLOAT_EQ(b.radius, std::sqrt(14.0f));
    float lo[3], hi[3];
    // The box is rebuilt as centre minus and plus half extents: 1 ± 1, 2 ± 2 and 3 ± 3.
    m->getBoundingBox(lo, hi);
    EXPECT_EQ(std::vector<float>(lo, lo + 3), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(std::vector<float>(hi, hi + 3), (std::vector<float>{2, 4, 6}));

    // No recomputation follows, so scale itself has to carry the stored bounds along with the
    // positions. The z of vertex 3 goes from 6 to 12 and the centre's z from 3 to 6.
    m->scale(2.0);
    float p[3];
    ASSERT_TRUE(m->getVertexFloat(3, p));
    EXPECT_EQ(p[2], 12.0f);
    EXPECT_FLOAT_EQ(m->bounds.centre.z, 6.0f);
    EXPECT_FLOAT_EQ(m->bounds.halfExtents.y, 4.0f);
    EXPECT_FLOAT_EQ(m->bounds.radius, 2 * std::sqrt(14.0f));
}

TEST(MeshBounds, KnownPointSetGivesCentreHalfExtentsAndRadiusInBothPrecisions) {
    {
        SCOPED_TRACE("single");
        checkKnownBounds<float>(5);
    }
    {
        SCOPED_TRACE("double");
        checkKnownBounds<double>(7);
    }
}

// A file may hold infinite or NaN coordinates: such points frame nothing,
// and the rest of the mesh keeps the bounds it has without them.
void checkBoundsWithoutNonFinitePoints(std::uint32_t kind) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Two meshes of the same kind: one gets only the finite points, the other the same points in
    // the same order with bad ones in between.
    MeshHolder clean(kind), spoilt(kind);
    addPoints(clean.mesh, {{0, 0, 0}, {2, 0, 0}, {0, 4, 0}, {0, 0, 6}});
    // One bad coordinate drops the whole point, as with (nan, 1, 1), whose y and z are finite.
    addPoints(spoilt.mesh,
              {{0, 0, 0}, {inf, 0, 0}, {2, 0, 0}, {0, 4, 0}, {nan, 1, 1}, {0, -inf, 0}, {0, 0, 6}});
    clean->recomputeBounds();
    spoilt->recomputeBounds();
    const BoundsRecord& a = clean->bounds;
    const BoundsRecord& b = spoilt->bounds;
    // Exact equality is fair here, because both meshes run the same arithmetic on the same
    // remaining points. A NaN on either side would also fail, since NaN is not equal to itself.
    EXPECT_EQ(std::vector<float>({a.centre.x, a.centre.y, a.centre.z, a.radius, a.halfExtents.x,
                                  a.halfExtents.y, a.halfExtents.z}),
              std::vector<float>({b.centre.x, b.centre.y, b.centre.z, b.radius, b.halfExtents.x,
                                  b.halfExtents.y, b.halfExtents.z}));
    // Two equal infinities would pass the comparison above, so the radius is checked for being
    // finite as well.
    EXPECT_TRUE(std::isfinite(b.radius));
}

TEST(MeshBounds, InfiniteAndNaNPointsAreLeftOutInBothPrecisions) {
    {
        SCOPED_TRACE("single");
        checkBoundsWithoutNonFinitePoints(5);
    }
    {
        SCOPED_TRACE("double");
        checkBoundsWithoutNonFinitePoints(7);
    }
}

TEST(MeshBounds, EmptyMeshesGiveNegativeRadius) {
    MeshHolder single(5), dbl(7);
    single->recomputeBounds();
    // With no point to frame, the half extents and the radius stay negative. A reader must test
    // for a negative radius before using the bounds.
    EXPECT_EQ(single->bounds.radius, -1e38f);
    EXPECT_EQ(single->bounds.halfExtents.x, -1e38f);
    EXPECT_EQ(single->bounds.centre.x, 0.0f);
    dbl->recomputeBounds();
    // The double form gives minus infinity instead of -1e38, so a test for emptiness should look
    // at the sign and not compare with one fixed value.
    EXPECT_EQ(dbl->bounds.radius, -std::numeric_limits<float>::infinity());
    float lo[3], hi[3];
    single->getBoundingBox(lo, hi);
    // The box comes out inverted, from 0 - (-1e38) = 1e38 down to 0 + (-1e38) = -1e38, so its low
    // corner lies above its high one.
    EXPECT_EQ(lo[0], 1e38f);
    EXPECT_EQ(hi[0], -1e38f);
}

TEST(MeshBounds, FaceSetBoundsFollowTheFacesOfEachSetBeforeRegrouping) {
    MeshHolder m(5);
    ASSERT_TRUE(m->addFaceSets(2));
    addPoints(m.mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {10, 0, 0}, {12, 0, 0}, {10, 2, 0}});
    std::uint32_t f = 0;
    // Set 1 first, then set 0, then set 1 again: the sets are not contiguous
    // and their first faces are still unknown.
    ASSERT_TRUE(m->setCurrentFaceSet(1));
    // New faces go to whichever set is current, so each switch has to come before the face it is
    // meant for.
    ASSERT_TRUE(m->addFace(3, 4, 5, &f));
    ASSERT_TRUE(m->setCurrentFaceSet(0));
    ASSERT_TRUE(m->addFace(0, 1, 2, &f));
    // The set has a face but its first face is still unset. The bounds must therefore come from
    // each face's own set and not from a range of faces.
    EXPECT_EQ(m->faceSetFirstFace(1), 0xFFFFFFFFu);
    m->recomputeBounds();
    EXPECT_FLOAT_EQ(m->faceSetBounds[0].centre.x, 0.5f);
    EXPECT_FLOAT_EQ(m->faceSetBounds[0].halfExtents.y, 0.5f);
    // Set 1 spans x from 10 to 12 and y from 0 to 2: centre (11, 1), half extents of 1, and so a
    // radius of sqrt(2).
    EXPECT_FLOAT_EQ(m->faceSetBounds[1].centre.x, 11.0f);
    EXPECT_FLOAT_EQ(m->faceSetBounds[1].centre.y, 1.0f);
    EXPECT_FLOAT_EQ(m->faceSetBounds[1].radius, std::sqrt(2.0f));
    // Scaling has to reach the bounds of each set too: the centre moves from 11 to 5.5 and the
    // radius is halved.
    m->scale(0.5);
    EXPECT_FLOAT_EQ(m->faceSetBounds[1].centre.x, 5.5f);
    EXPECT_FLOAT_EQ(m->faceSetBounds[1].radius, std::sqrt(2.0f) / 2);
}

TEST(MeshInterfaceCorners, TwinsAndEdgesUseDenseNumberingBothWays) {
    MeshHolder m(7);
    addMesh(m.mesh, makeGrid(2, 2));
    const MeshGeometryBase& g = m->baseGeometry();
    const std::uint32_t corners = m->cornerCount();
    // Eight triangles with three corners each.
    ASSERT_EQ(corners, 24u);
    std::uint32_t borders = 0;
    for (std::uint32_t y = 0; y < corners; ++y) {
        // The interface numbers corners without gaps, three to a face, while the mesh's own ids
        // skip those whose low two bits are both set. Every number must survive the round trip.
        const std::uint32_t x = interfaceToCornerId(y);
        EXPECT_EQ(cornerIdToInterface(x), y);
        EXPECT_NE(x & 3, 3u);
        // The 99 is a mark: a corner without a twin has to leave it untouched.
        std::uint32_t from = 0, to = 0, twin = 99, face = 0;
        ASSERT_TRUE(m->getCornerEdge(y, &from, &to));
        EXPECT_EQ(from, g.vertexOf(x));
        EXPECT_EQ(to, g.vertexOf(nextCorner(x)));
        ASSERT_TRUE(m->getCornerFace(y, &face));
        EXPECT_EQ(face, y / 3);
        // Along the border there is no opposite corner. The interface reports that by returning
        // false, and the mesh's own table by kNoIndex.
        if (!m->getTwinCorner(y, &twin)) {
            EXPECT_EQ(twin, 99u);
            EXPECT_EQ(g.twinOf(x), kNoIndex);
            ++borders;
            continue;
        }
        std::uint32_t back = 0, twinFrom = 0, twinTo = 0;
        // Twins point at each other, and the two faces run along the shared edge in opposite
        // directions, so its ends appear swapped.
        ASSERT_TRUE(m->getTwinCorner(twin, &back));
        EXPECT_EQ(back, y);
        ASSERT_TRUE(m->getCornerEdge(twin, &twinFrom, &twinTo));
        EXPECT_EQ(twinFrom, to);
        EXPECT_EQ(twinTo, from);
    }
    // The outline of a 2 x 2 grid has eight edges. The other 16 corners pair up into eight inner
    // edges, which accounts for all 24.
    EXPECT_EQ(borders, 8u);
    std::uint32_t out = 0;
    EXPECT_FALSE(m->getCornerEdge(corners, &out, &out));
    EXPECT_FALSE(m->getTwinCorner(corners, &out));
    EXPECT_FALSE(m->getCornerFace(corners, &out));
    std::uint32_t a, b, c;
    ASSERT_TRUE(m->getFaceCorners(7, &a, &b, &c));
    // Face 7 starts at corner 7 * 3 = 21.
    EXPECT_EQ(std::vector<std::uint32_t>({a, b, c}), (std::vector<std::uint32_t>{21, 22, 23}));
    EXPECT_FALSE(m->getFaceVertices(8, &a, &b, &c));
    std::uint32_t group = 5;
    EXPECT_FALSE(m->getFaceSmoothingGroup(8, &group));
    // Unlike the twin lookup, this refusal does write its output: the 5 becomes 0.
    EXPECT_EQ(group, 0u);
}

TEST(MeshInterfaceCorners, AFreedFaceHidesTheFaceAndCornerCounts) {
    MeshHolder m(5);
    addMesh(m.mesh, makeGrid(2, 1));
    MeshGeometryBase& g = m->baseGeometry();
    // Detaching comes first, so that no neighbour still names the face as a twin when it is freed.
    g.detachFace(1);
    freeFace(g, 1);
    EXPECT_FALSE(m->hasCompactFaces());
    // With a gap in the face numbering the dense corner numbers no longer hold, so both counts
    // read as zero although three faces remain.
    EXPECT_EQ(m->faceCount(), 0u);
    EXPECT_EQ(m->cornerCount(), 0u);
}

TEST(MeshInterfaceBuilding, FacesWithRepeatedOrMissingVerticesAreRefused) {
    MeshHolder m(5);
    addPoints(m.mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
    std::uint32_t face = 77;
    EXPECT_FALSE(m->addFace(0, 0, 1, &face));
    // Only vertices 0 to 3 exist, so 4 is one past the end. The calls around it repeat a vertex,
    // in neighbouring places and then in the first and last.
    EXPECT_FALSE(m->addFace(0, 1, 4, &face));
    EXPECT_FALSE(m->addFace(2, 1, 2, &face));
    // None of the three refusals may write the face index.
    EXPECT_EQ(face, 77u);
    const std::uint32_t triples[] = {0, 1, 2, 1, 1, 3, 1, 3, 2};
    // The middle triple (1, 1, 3) repeats a vertex and is skipped. The bulk call goes on after it,
    // so the result is 2 and not 1.
    EXPECT_EQ(m->addFaces(triples, 3), 2u);
    EXPECT_EQ(m->faceCount(), 2u);
    EXPECT_EQ(m->addFaces(nullptr, 3), 0u);
    // Refused faces must not leave half-made links among the accepted ones.
    EXPECT_EQ(checkTopology(m->baseGeometry()), "");
}

TEST(MeshInterfaceBuilding, BulkVerticesStepByTheStrideAndNeverLessThanATriple) {
    MeshHolder m(7);
    const float padded[] = {1, 2, 3, -1, 4, 5, 6, -1, 7, 8, 9, -1};
    EXPECT_EQ(m->addVertices(nullptr, 3, 16), 0u);
    // A stride of 16 bytes is four floats, so the -1 after each triple is stepped over.
    EXPECT_EQ(m->addVertices(padded, 3, 16), 3u);
    const float packed[] = {10, 11, 12, 13, 14, 15};
    // A stride of 4 bytes is less than the 12 of one triple and is raised to that. The second
    // vertex then starts at 13; a literal step of 4 bytes would start it at 11.
    EXPECT_EQ(m->addVertices(packed, 2, 4), 2u);
    ASSERT_EQ(m->vertexCount(), 5u);
    double p[3];
    ASSERT_TRUE(m->getVertexDouble(2, p));
    EXPECT_EQ(std::vector<double>(p, p + 3), (std::vector<double>{7, 8, 9}));
    ASSERT_TRUE(m->getVertexDouble(4, p));
    EXPECT_EQ(p[0], 13.0);
    EXPECT_FALSE(m->getVertexDouble(5, p));
}

TEST(MeshInterfaceAttributes, NormalsNeedExactlyTheVertexCountAndUVsAcceptMore) {
    MeshHolder m(5);
    addMesh(m.mesh, makeGrid(1, 1));
    // Twenty floats are more than five packed normals need, so the refusals below come from the
    // count and not from a short buffer.
    const std::vector<float> five(5 * 4, 0.5f);
    EXPECT_FALSE(m->setVertexNormals(five.data(), 5, 12));
    EXPECT_FALSE(m->setVertexNormals(five.data(), 3, 12));
    EXPECT_FALSE(m->setVertexNormals(nullptr, 4, 12));
    EXPECT_FALSE(m->hasVertexNormals());
    EXPECT_EQ(m->vertexNormalFormat(), 0u);
    const float normals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 0};
    // A stride of 0 means packed triples, by the same lower limit as for positions.
    ASSERT_TRUE(m->setVertexNormals(normals, 4, 0));
    EXPECT_EQ(m->vertexNormalFormat(), 4u);
    // Normals already present are not overwritten; the second call is refused.
    EXPECT_FALSE(m->setVertexNormals(normals, 4, 0));
    float n[3];
    ASSERT_TRUE(m->getVertexNormal(3, n));
    EXPECT_EQ(n[1], 1.0f);
    EXPECT_FALSE(m->getVertexNormal(4, n));

    const float uvs[] = {0, 0, 9, 1, 0, 9, 0, 1, 9, 1, 1, 9, 5, 5, 9};
    // Three pairs cannot cover four vertices. Five can, and the channel keeps only the first four.
    EXPECT_FALSE(m->setVertexUVs(uvs, 3, 12));
    ASSERT_TRUE(m->setVertexUVs(uvs, 5, 12));
    EXPECT_EQ(m->baseGeometry().vertexChannels.find(kTagUVs)->count, 4u);
    float uv[2];
    ASSERT_TRUE(m->getVertexUV(3, uv));
    // With a stride of 12 bytes the 9 after each pair is skipped, so vertex 3 reads (1, 1).
    EXPECT_EQ(uv[0], 1.0f);
    EXPECT_EQ(uv[1], 1.0f);
    EXPECT_FALSE(m->setVertexUVs(uvs, 5, 12));
    EXPECT_TRUE(m->hasVertexNormalsOrUVs());
    EXPECT_FALSE(m->hasVertexUV2s());
    // Writing a single value does not create the missing channel.
    EXPECT_FALSE(m->setVertexUV2(0, uv));
}

TEST(MeshInterfaceAttributes, RemovingNormalsClearsTheComputedBitAndRemovingUVsDoesNot) {
    MeshHolder m(5);
    addMesh(m.mesh, makeGrid(1, 1));
    // Twelve floats serve both calls: four normals of three floats, or four pairs, which use the
    // first eight.
    const std::vector<float> values(12, 0.0f);
    ASSERT_TRUE(m->setVertexNormals(values.data(), 4, 12));
    ASSERT_TRUE(m->setVertexUVs(values.data(), 4, 8));
    MeshGeometryBase& g = m->baseGeometry();
    // Removing the texture coordinates takes only 0x10 away, and removing the normals then takes
    // 0x04: 0x14, 0x04, 0.
    g.flags |= 0x04 | 0x10;
    ASSERT_TRUE(m->removeVertexUVs());
    EXPECT_EQ(g.flags, 0x04u);
    EXPECT_FALSE(m->removeVertexUVs());
    ASSERT_TRUE(m->removeVertexNormals());
    EXPECT_EQ(g.flags, 0u);
    EXPECT_FALSE(m->removeVertexNormals());
    EXPECT_EQ(m->vertexNormals(), nullptr);
    // The geometry's own handle must be unbound as well, or it would still refer to the removed
    // channel.
    EXPECT_FALSE(g.normals.bound());
}

TEST(MeshVertexMaps, RingMembersShareTheNumberOfTheirSmallestMember) {
    MeshHolder m(5);
    addMesh(m.mesh, makeGrid(1, 1));
    linkRing(m->baseGeometry(), {0, 2});
    Array<std::uint32_t> out;
    std::uint32_t count = 0;
    // Without the first flag the numbers are not closed up: vertex 2 takes the number 0, vertex 3
    // keeps 3, and the count remains that of all four vertices.
    ASSERT_TRUE(m->mapVerticesByDuplicateRing(false, false, out, &count));
    EXPECT_EQ(toVector(out), (std::vector<std::uint32_t>{0, 1, 0, 3}));
    EXPECT_EQ(count, 4u);
    // With the flag the numbers run without gaps, so vertex 3 moves down to 2 and the count is 3.
    ASSERT_TRUE(m->mapVerticesByDuplicateRing(true, false, out, &count));
    EXPECT_EQ(toVector(out), (std::vector<std::uint32_t>{0, 1, 0, 2}));
    EXPECT_EQ(count, 3u);
    ASSERT_TRUE(m->mapVerticesByDuplicateRing(true, true, out, &count));
    EXPECT_EQ(toVector(out), (std::vector<std::uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(count, 4u);
}

TEST(MeshVertexMaps, AnUnusedRingMemberNeverGivesAUsedVertexMinusOne) {
    MeshHolder m(5);
    // Vertex 0 is left in the ring of vertex 2 without faces, as a collapse leaves it.
    addPoints(m.mesh, {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
    std::uint32_t f = 0;
    ASSERT_TRUE(m->addFace(1, 2, 3, &f));
    ASSERT_TRUE(m->addFace(2, 4, 3, &f));
    // Vertex 0 is the smallest member of the ring but has no corner, so a map of used vertices
    // cannot let it speak for the others.
    linkRing(m->baseGeometry(), {0, 2, 4});
    Array<std::uint32_t> out;
    std::uint32_t count = 0;
    ASSERT_TRUE(m->mapVerticesByDuplicateRing(true, false, out, &count));
    // Vertex 0 gets no number, and 2 takes over as the ring's first used member. Vertices 1, 2 and
    // 3 get 0, 1 and 2, and 4 shares the 1 of vertex 2.
    EXPECT_EQ(toVector(out), (std::vector<std::uint32_t>{kNoIndex, 0, 1, 2, 1}));
    EXPECT_EQ(count, 3u);
    ASSERT_TRUE(m->mapVerticesByDuplicateRing(false, false, out, &count));
    // When unused vertices count too, the smallest member leads again, so 2 and 4 take the number
    // 0.
    EXPECT_EQ(toVector(out), (std::vector<std::uint32_t>{0, 1, 0, 3, 0}));
    EXPECT_EQ(count, 5u);
}

TEST(MeshEdgeClasses, ReadersSeeNothingWithoutClassesAndTheBytesWithThem) {
    MeshHolder m(5);
    addMesh(m.mesh, makeGrid(1, 1));
    std::uint8_t a, b, c;
    EXPECT_EQ(m->edgeClasses(), nullptr);
    EXPECT_FALSE(m->getFaceEdgeClasses(0, &a, &b, &c));
    MeshGeometryBase& g = m->baseGeometry();
    // The channel and its flag are set up by hand, so this test of the readers does not depend on
    // how classes are built.
    ASSERT_TRUE(g.cornerChannels.createDefaulted<std::uint8_t>(g.edgeClasses, kTagEdgeClasses, 0));
    // Corner 4 is the second corner of face 1, since 4 = 1 * 3 + 1. It therefore comes back in b
    // below.
    g.edgeClasses.as<std::uint8_t>()[4] = 0x08;
    g.flags |= 0x10;
    ASSERT_TRUE(m->getFaceEdgeClasses(1, &a, &b, &c));
    EXPECT_EQ(b, 0x08);
    ASSERT_TRUE(m->getCornerEdgeClass(4, &a));
    EXPECT_EQ(a, 0x08);
    // Two faces have corners 0 to 5, so 6 is out of range.
    EXPECT_FALSE(m->getCornerEdgeClass(6, &a));
    EXPECT_EQ(m->faceSetEdgeClasses(0), nullptr);
    m->removeEdgeClasses();
    EXPECT_EQ(m->edgeClasses(), nullptr);
    EXPECT_EQ(g.flags & 0x10, 0u);
}

TEST(MeshUsedVertices, RebuildListsVerticesWithCornersUntilAnEdit) {
    MeshHolder m(5);
    // The second point, vertex 1, is used by no face and must be missing from the list.
    addPoints(m.mesh, {{0, 0, 0}, {5, 5, 5}, {1, 0, 0}, {0, 1, 0}});
    std::uint32_t f = 0;
    ASSERT_TRUE(m->addFace(0, 2, 3, &f));
    EXPECT_EQ(m->usedVertices(), nullptr);
    m->rebuildUsedVertices();
    ASSERT_EQ(m->usedVertexCount(), 3u);
    // The list is {0, 2, 3}, so its second entry is already vertex 2.
    EXPECT_EQ(m->usedVertices()[1], 2u);
    EXPECT_NE(m->baseGeometry().flags & 0x40, 0u);
    std::uint32_t v = 0;
    ASSERT_TRUE(m->addVertex(0, 0, 1, &v));
    // Even a vertex without faces counts as an edit: the bit drops, and the list has to be rebuilt
    // before it is relied on again.
    EXPECT_EQ(m->baseGeometry().flags & 0x40, 0u);
}

TEST(MeshVisitors, EachPrecisionReachesItsOwnVisit) {
    // Notes the kind number of the overload that was reached, so a call sent to the wrong
    // precision shows in the sequence.
    struct Recorder : MeshVisitor {
        void visit(MeshOf<float>&) override { seen.push_back(5); }
        void visit(MeshOf<double>&) override { seen.push_back(7); }
        std::vector<int> seen;
    } recorder;
    MeshHolder single(5), dbl(7);
    single->accept(recorder);
    dbl->accept(recorder);
    // The drawing calls run in reverse order. Only visit is overridden here, so they too have to
    // end up in the overload for their own precision.
    dbl->acceptDrawing(recorder);
    single->acceptDrawing(recorder);
    EXPECT_EQ(recorder.seen, (std::vector<int>{5, 7, 7, 5}));
}

TEST(MaterialRecord, StartsWithDefaultsAndHoldsItsImagesByReference) {
    Material* material = new Material;
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->tag, 0x4D74726Cu);
    EXPECT_EQ(material->ambient, nullptr);
    EXPECT_EQ(material->diffuseMap, nullptr);
    EXPECT_EQ(material->opacity, 1.0f);
    EXPECT_EQ(material->shininess, 0.0f);
    EXPECT_EQ(material->opticalDensity, 1.0f);
    EXPECT_EQ(material->reserved, -1);
    EXPECT_EQ(material->placeholder, 0);
    // The first call finds a null pointer and allocates the colour. The second writes into the
    // same record, so a pointer taken in between remains good.
    ASSERT_TRUE(Material::setColor(material->diffuse, 0.72f, 0.72f, 0.72f, 1.0f));
    ColorRGBA* kept = material->diffuse;
    ASSERT_TRUE(Material::setColor(material->diffuse, 0.1f, 0.2f, 0.3f, 1.0f));
    EXPECT_EQ(material->diffuse, kept);
    EXPECT_EQ(material->diffuse->g, 0.2f);

    TextureImage* image = new TextureImage;
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->tag, 0x496D6765u);
    EXPECT_EQ(image->textureName, -1);
    Material::setTexture(material->diffuseMap, image);
    Material::setTexture(material->ambientMap, image);
    // The image starts at 0 with the test as its holder, and each of the two maps adds one, even
    // though they share the image.
    EXPECT_EQ(image->refCount, 2u);
    material->release();
    // Releasing the material gives back both references and leaves the test's own hold, which the
    // last line gives up.
    EXPECT_EQ(image->refCount, 0u);
    image->release();
}
