// The mesh interface over raw attribute tables and preparation: appending
// raw values and per-face indices with their refusals, edge classes on
// demand, texture coordinates filled from the raw ones, the choice of the
// current normals, and vertex maps over seam rings.
#include <gtest/gtest.h>

#include <vector>

#include "model/mesh.h"
#include "model/mesh_tags.h"
#include "support/mesh_fixtures.h"

using namespace decimora_test;

namespace {

// Owns one mesh for the length of a test. The destructor runs even when a failed ASSERT leaves the
// test early, so the mesh is released on that path too. Pass it by reference: a copy would hold
// the same pointer and release the mesh a second time.
struct MeshHolder {
    explicit MeshHolder(std::uint32_t kind) : mesh(Mesh::create(kind)) {}
    ~MeshHolder() { releaseObject(mesh); }
    Mesh* operator->() const { return mesh; }
    Mesh* mesh;
};

// The faces use the source's own vertex numbers, so the mesh has to be empty beforehand for them
// to point at the right positions. A failed ASSERT in here returns from this helper only, and the
// calling test goes on.
void addMesh(Mesh* mesh, const TestMesh& source) {
    std::uint32_t index = 0;
    for (const Vec3d& p : source.positions)
        ASSERT_TRUE(mesh->addVertex(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z),
                                    &index));
    ASSERT_EQ(mesh->addFaces(source.triangles.data(), source.faceCount()), source.faceCount());
}

std::vector<std::uint32_t> toVector(const Array<std::uint32_t>& a) {
    return std::vector<std::uint32_t>(a.begin(), a.end());
}

// A 2 x 1 grid whose right quad takes its texture coordinates from a second
// copy of the middle column: a texture seam along x = 1.
void addSeamedGrid(Mesh* mesh) {
    addMesh(mesh, makeGrid(2, 1));
    // Vertices 0..2 bottom row, 3..5 top row; values 0..5 per vertex, 6 and 7
    // the right-hand copies of vertices 1 and 4.
    const float uvs[] = {0, 0, 0.5f, 0, 1, 0, 0, 1, 0.5f, 1, 1, 1, 0.6f, 0, 0.6f, 1};
    // Eight pairs for six vertices: a raw table is not tied to the vertex count, because the
    // corners choose their values by index.
    ASSERT_EQ(mesh->addRawUVs(uvs, 8), 8u);
    for (std::uint32_t f = 0; f < mesh->faceCount(); ++f) {
        std::uint32_t v[3];
        ASSERT_TRUE(mesh->getFaceVertices(f, &v[0], &v[1], &v[2]));
        // Vertices 2 and 5 lie only in the right quad. That quad is 1, 2, 4, 5, and a triangle
        // takes three of the four, so it must touch 2 or 5. The test therefore finds both
        // right-hand triangles and no left-hand one.
        const bool right = v[0] == 2 || v[1] == 2 || v[2] == 2 || v[0] == 5 || v[1] == 5 || v[2] == 5;
        std::uint32_t i[3];
        for (int k = 0; k < 3; ++k)
            i[k] = right && v[k] == 1 ? 6 : right && v[k] == 4 ? 7 : v[k];
        // Only vertices 1 and 4 are redirected, and only in the right quad. A right-hand triangle
        // 1, 2, 5 would get the indices 6, 2, 5, while a left-hand one keeps its vertex numbers.
        ASSERT_TRUE(mesh->setFaceUVIndices(f, i[0], i[1], i[2]));
    }
}

}  // namespace

TEST(MeshRawTables, AppendingValuesAndIndicesWithTheirRefusals) {
    MeshHolder m(5);
    addMesh(m.mesh, makeGrid(1, 1));
    // A null source adds nothing and leaves no empty table behind, which is why setting face
    // indices just below is still refused.
    EXPECT_EQ(m->addRawNormals(nullptr, 3), 0u);
    EXPECT_FALSE(m->hasRawNormals());
    EXPECT_FALSE(m->setFaceNormalIndices(0, 0, 0, 0));
    const float normals[] = {0, 0, 1, 0, 1, 0, 1, 0, 0};
    EXPECT_EQ(m->addRawNormals(normals, 3), 3u);
    EXPECT_TRUE(m->hasRawNormals());
    EXPECT_TRUE(m->hasRawNormalsOrUVs());
    // The three appended normals have already made the table, so creating it again is refused and
    // the values stay.
    EXPECT_FALSE(m->createRawNormals(4));
    std::uint32_t index = 0;
    ASSERT_TRUE(m->addRawNormal(0, 0, -1, &index));
    EXPECT_EQ(index, 3u);
    EXPECT_EQ(m->rawNormalCount(), 4u);
    // Starting from 9 shows that the read really wrote its outputs.
    float x = 9, y = 9, z = 9;
    ASSERT_TRUE(m->getRawNormal(1, &x, &y, &z));
    EXPECT_EQ(y, 1.0f);
    EXPECT_FALSE(m->getRawNormal(4, &x, &y, &z));

    // New corners start without a value.
    std::uint32_t i0 = 0, i1 = 0, i2 = 0;
    ASSERT_TRUE(m->getFaceNormalIndices(1, &i0, &i1, &i2));
    EXPECT_EQ(i0, kNoIndex);
    // A 1 x 1 grid has faces 0 and 1, so face 2 is the first one out of range.
    EXPECT_FALSE(m->setFaceNormalIndices(2, 0, 1, 2));
    // Four normals are stored, so 3 is the last valid index. One bad index is enough to refuse the
    // whole face.
    EXPECT_FALSE(m->setFaceNormalIndices(1, 0, 1, 4));
    ASSERT_TRUE(m->setFaceNormalIndices(1, 3, 2, 1));
    ASSERT_TRUE(m->getFaceNormalIndices(1, &i0, &i1, &i2));
    EXPECT_EQ(std::vector<std::uint32_t>({i0, i1, i2}), (std::vector<std::uint32_t>{3, 2, 1}));
    EXPECT_FALSE(m->getFaceNormalIndices(2, &i0, &i1, &i2));

    MeshGeometryBase& g = m->baseGeometry();
    // Both bits are set by hand so that their clearing can be put down to the removal.
    g.flags |= 0x50;
    ASSERT_TRUE(m->removeRawNormals());
    EXPECT_EQ(g.flags & 0x50, 0u);
    EXPECT_FALSE(m->removeRawNormals());
    EXPECT_EQ(m->rawNormalCount(), 0u);
}

TEST(MeshRawTables, TextureCoordinateSetsAreIndependentAndTheSecondKeepsTheFlagsWhenRemoved) {
    MeshHolder m(7);
    addMesh(m.mesh, makeGrid(1, 1));
    const float uvs[] = {0, 0, 1, 0, 0, 1, 1, 1};
    EXPECT_EQ(m->addRawUV2s(uvs, 4), 4u);
    EXPECT_FALSE(m->hasRawUVs());
    EXPECT_FALSE(m->hasRawNormalsOrUVs());
    // The size given here does not count as stored values: the first append still gets index 0,
    // and reading value 1 is refused afterwards.
    ASSERT_TRUE(m->createRawUVs(2));
    EXPECT_FALSE(m->createRawUVs(2));
    std::uint32_t index = 0;
    ASSERT_TRUE(m->addRawUV(0.25f, 0.75f, &index));
    EXPECT_EQ(index, 0u);
    float u = 0, v = 0;
    ASSERT_TRUE(m->getRawUV2(3, &u, &v));
    EXPECT_EQ(u, 1.0f);
    EXPECT_FALSE(m->getRawUV(1, &u, &v));
    ASSERT_TRUE(m->setFaceUV2Indices(0, 0, 1, 2));
    // The same indices were accepted for the second set, which holds four values. The first set
    // holds one, so 1 and 2 lie past its end.
    EXPECT_FALSE(m->setFaceUVIndices(0, 0, 1, 2));
    MeshGeometryBase& g = m->baseGeometry();
    g.flags |= 0x40;
    // The second set goes first, while the bit is still up. Removing the first set would clear it
    // and hide the difference.
    ASSERT_TRUE(m->removeRawUV2s());
    EXPECT_EQ(g.flags & 0x40, 0x40u);
    ASSERT_TRUE(m->removeRawUVs());
    EXPECT_EQ(g.flags & 0x40, 0u);
}

TEST(MeshRawTables, FillingVertexUVsTakesEachVertexsFirstCornerAndZeroWithoutOne) {
    MeshHolder m(5);
    addSeamedGrid(m.mesh);
    std::uint32_t lone = 0;
    // This vertex belongs to no face, so it has no corner to take a value from.
    ASSERT_TRUE(m->addVertex(5, 5, 5, &lone));
    m->fillVertexUVsFromRaw();
    ASSERT_TRUE(m->hasVertexUVs());
    float uv[2] = {9, 9};
    ASSERT_TRUE(m->getVertexUV(lone, uv));
    EXPECT_EQ(uv[0], 0.0f);
    EXPECT_EQ(uv[1], 0.0f);
    ASSERT_TRUE(m->getVertexUV(3, uv));
    EXPECT_EQ(uv[0], 0.0f);
    EXPECT_EQ(uv[1], 1.0f);
    ASSERT_TRUE(m->getVertexUV(1, uv));
    // Vertex 1 lies on the seam and has corners with raw value 1 (u = 0.5) and raw value 6 (u =
    // 0.6). Either may come first in corner order, so both are accepted.
    EXPECT_TRUE(uv[0] == 0.5f || uv[0] == 0.6f);
}

TEST(MeshEdgeClassesOnDemand, BuildingSaysWhetherTheClassesExist) {
    MeshHolder m(5);
    addSeamedGrid(m.mesh);
    ASSERT_TRUE(m->buildEdgeClasses(0));
    ASSERT_NE(m->edgeClasses(), nullptr);
    // A repeated call still answers true: the result says that classes exist, not that this call
    // built them.
    EXPECT_TRUE(m->buildEdgeClasses(0));
    std::uint32_t seams = 0;
    for (std::uint32_t y = 0; y < m->cornerCount(); ++y) {
        std::uint8_t bits = 0;
        ASSERT_TRUE(m->getCornerEdgeClass(y, &bits));
        seams += (bits & 0x04) ? 1 : 0;
    }
    EXPECT_EQ(seams, 2u);  // the middle edge, seen from both sides

    MeshHolder holed(5);
    addMesh(holed.mesh, makeGrid(2, 1));
    MeshGeometryBase& g = holed->baseGeometry();
    // The face is detached from its neighbours before it is freed. The gap it leaves in the face
    // numbering makes the build refuse.
    g.detachFace(3);
    freeFace(g, 3);
    EXPECT_FALSE(holed->buildEdgeClasses(0));
}

TEST(MeshNormalsThroughTheInterface, CurrentNormalsFollowTheMeshsFormAndAFlatSheetFacesUp) {
    MeshHolder m(7);
    addMesh(m.mesh, makeGrid(2, 2));
    EXPECT_FALSE(m->hasCurrentNormals());
    m->computeNormals();
    ASSERT_TRUE(m->hasCurrentNormals());
    ASSERT_EQ(m->vertexNormalFormat(), 4u);
    for (std::uint32_t v = 0; v < m->vertexCount(); ++v) {
        float n[3];
        ASSERT_TRUE(m->getVertexNormal(v, n));
        EXPECT_FLOAT_EQ(n[2], 1.0f);
    }
    // A raw mesh with texture coordinates answers by its raw normals.
    MeshHolder raw(5);
    addSeamedGrid(raw.mesh);
    EXPECT_FALSE(raw->hasCurrentNormals());
    raw->computeNormals();
    EXPECT_TRUE(raw->hasRawNormals());
    EXPECT_TRUE(raw->hasCurrentNormals());

    m->computeFaceNormals();
    EXPECT_TRUE(m->hasFaceNormals());
    m->dropFaceNormals();
    EXPECT_FALSE(m->hasFaceNormals());
}

TEST(MeshVertexMaps, SeamRingsShareNumbersAfterPreparation) {
    MeshHolder m(5);
    addSeamedGrid(m.mesh);
    // The cast is valid only because kind 5 creates the float form of the mesh.
    auto& typed = *static_cast<MeshOf<float>*>(m.mesh);
    typed.geometry.prepare(false);
    ASSERT_TRUE(m->isPrepared());
    // Vertices 1 and 4 each carry two texture values, so preparation splits both: 6 + 2 = 8.
    ASSERT_EQ(m->vertexCount(), 8u);
    Array<std::uint32_t> byRing, acrossSeams, byUV;
    std::uint32_t ringCount = 0, seamCount = 0, uvCount = 0;
    ASSERT_TRUE(m->mapVerticesByDuplicateRing(true, false, byRing, &ringCount));
    ASSERT_TRUE(m->mapVerticesAcrossSeams(true, acrossSeams, &seamCount));
    ASSERT_TRUE(m->mapVerticesAcrossSeamsByAttribute(true, 0, byUV, &uvCount));
    EXPECT_EQ(ringCount, 6u);
    // A texture seam does not stop the normal-sharing ring, but it stops the texture one.
    EXPECT_EQ(toVector(acrossSeams), toVector(byRing));
    EXPECT_EQ(seamCount, 6u);
    // Each side of the texture seam keeps its own number, so the map is the identity over all
    // eight vertices.
    EXPECT_EQ(uvCount, 8u);
    for (std::uint32_t v = 0; v < 8; ++v)
        EXPECT_EQ(byUV[v], v);
}

TEST(MeshVertexMaps, AVertexWithoutCornersInARingIsNumberedWithoutWalkingItsFan) {
    MeshHolder m(5);
    addSeamedGrid(m.mesh);
    auto& typed = *static_cast<MeshOf<float>*>(m.mesh);
    typed.geometry.prepare(false);
    // An unused copy joined to a ring, as a collapse leaves it.
    std::uint32_t lone = 0;
    ASSERT_TRUE(m->addVertex(1, 0, 0, &lone));
    auto* dup = typed.geometry.duplicates.as<std::int32_t>();
    // An entry of -1 means the vertex is in no ring. The seam split vertices 1 and 4, so one of
    // them serves as the ring to join.
    const std::int32_t partner = dup[1] == -1 ? 4 : 1;
    // The new vertex takes over the partner's successor before the partner is pointed at it. In
    // the other order that successor would be lost and the ring cut.
    dup[lone] = dup[partner];
    dup[partner] = static_cast<std::int32_t>(lone);
    Array<std::uint32_t> out;
    std::uint32_t count = 0;
    ASSERT_TRUE(m->mapVerticesAcrossSeams(false, out, &count));
    // Without the used-only flag, the six shared numbers come first and the lone vertex gets the
    // next one, 6, although it sits in a ring.
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(out[lone], 6u);
    // With the flag set, a vertex without corners gets no number and the count falls back to six.
    ASSERT_TRUE(m->mapVerticesAcrossSeams(true, out, &count));
    EXPECT_EQ(out[lone], kNoIndex);
    EXPECT_EQ(count, 6u);
}
