// Face, vertex, byte and per-corner normals on small hand-checked meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model/mesh_geometry.h"
#include "model/mesh_tags.h"
#include "support/mesh_fixtures.h"

using namespace decimora_test;

namespace {

using Geometry = MeshGeometry<double>;

// Fatal gtest assertions need a function returning void, hence a helper that fills g. A failure
// returns from here only; the calling test runs on.
void build(const TestMesh& mesh, Geometry& g) {
    ASSERT_TRUE(buildGeometry(mesh, g));
}

// The components are checked by non-fatal expectations, so one bad normal reports all of its wrong
// components, labelled with what.
void expectNear(const Vec3f& n, double x, double y, double z, const char* what) {
    EXPECT_NEAR(n.x, x, 1e-6) << what;
    EXPECT_NEAR(n.y, y, 1e-6) << what;
    EXPECT_NEAR(n.z, z, 1e-6) << what;
}

// Plain comparison has two effects here: -0.0 passes as 0, and a NaN component never matches.
bool exactly(const Vec3f& n, float x, float y, float z) {
    return n.x == x && n.y == y && n.z == z;
}

// The unit normal of face f, computed independently of the code under test.
Vec3d unitFaceNormal(const Geometry& g, std::uint32_t f) {
    const Vec3d& a = g.positions[g.cornerVertex[3 * f]];
    const Vec3d& b = g.positions[g.cornerVertex[3 * f + 1]];
    const Vec3d& c = g.positions[g.cornerVertex[3 * f + 2]];
    const Vec3d u{b.x - a.x, b.y - a.y, b.z - a.z}, v{c.x - a.x, c.y - a.y, c.z - a.z};
    // The cross product of the two edges leaving the first corner, so the corner order decides
    // which way the normal points. A face without area would divide by zero below; the callers
    // pass cube faces only.
    Vec3d n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    const double l = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    return Vec3d{n.x / l, n.y / l, n.z / l};
}

// The cube with one raw normal table split per side (two faces each) and,
// optionally, texture coordinates split per side.
void buildCube(Geometry& g, bool splitNormals, bool splitUVs) {
    build(makeCube(), g);
    if (splitNormals) {
        ASSERT_TRUE(g.createRawNormalTable(6));
        for (std::uint32_t side = 0; side < 6; ++side) {
            // Faces 2 * side and 2 * side + 1 lie on the same side, so the first of them supplies
            // the normal for both.
            const Vec3d n = unitFaceNormal(g, 2 * side);
            g.rawNormals->values.append(Vec3f{float(n.x), float(n.y), float(n.z)});
        }
        // Six consecutive corner slots make up one side: slot 13 belongs to face 4 and takes value
        // 13 / 6 = 2.
        for (std::uint32_t s = 0; s < 36; ++s)
            g.rawNormals->index.as<std::uint32_t>()[s] = s / 6;
    }
    if (splitUVs) {
        // Each side has its own block of eight values, one per cube vertex. Slot 13 at vertex v
        // takes 2 * 8 + v, so two sides never share an index even where they share a vertex. A
        // side touches four vertices, which leaves half of the values unused.
        ASSERT_TRUE(g.createRawUVTable(48));
        for (std::uint32_t i = 0; i < 48; ++i)
            g.rawUVs->values.append(Vec2f{float(i), 0});
        for (std::uint32_t s = 0; s < 36; ++s)
            g.rawUVs->index.as<std::uint32_t>()[s] = (s / 6) * 8 + g.cornerVertex[s];
    }
}

}  // namespace

TEST(Normals, FlatSquareFromPositionsAndFromFaceNormals) {
    for (const bool fromFaces : {false, true}) {
        SCOPED_TRACE(fromFaces ? "face normals" : "positions");
        Geometry g;
        build(makeGrid(2, 1), g);
        if (fromFaces)
            g.computeFaceNormals();
        // With fromFaces set, the vertex pass reads stored face normals, so computeFaceNormals()
        // has to run first.
        g.computeVertexNormals(fromFaces);
        EXPECT_NE(g.flags & MeshGeometryBase::VertexNormals, 0u);
        for (std::uint32_t v = 0; v < g.vertexCount; ++v)
            EXPECT_TRUE(exactly(g.normals.as<Vec3f>()[v], 0, 0, 1)) << "vertex " << v;
        g.computeByteVertexNormals(fromFaces);
        const Vec3b* b = g.byteNormals.as<Vec3b>();
        for (std::uint32_t v = 0; v < g.vertexCount; ++v)
            EXPECT_TRUE(b[v].x == 0 && b[v].y == 0 && b[v].z == 127) << "vertex " << v;
    }
}

TEST(Normals, LargeAndTinyFacesAtRightAnglesCountAlike) {
    // A large face in z = 0 and a tiny one in x = 0 share the edge 0-2.
    TestMesh m;
    // The second face has edges (0, 10, 0) and (0, 0, -0.01) from vertex 0, so its unit normal is
    // (-1, 0, 0). The areas are 50 and 0.05: weighting by area would leave almost nothing of the
    // small face in the result.
    m.positions = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, -0.01}};
    m.triangles = {0, 1, 2, 0, 2, 3};
    for (const bool fromFaces : {false, true}) {
        SCOPED_TRACE(fromFaces ? "face normals" : "positions");
        Geometry g;
        build(m, g);
        if (fromFaces)
            g.computeFaceNormals();
        g.computeNormals(fromFaces);
        // Equal shares give (0, 0, 1) + (-1, 0, 0), normalised to (-h, 0, h). Vertex 2 also rules
        // out weighting by angle, as the large face has 45 degrees there and the small one far
        // less than one.
        const double h = std::sqrt(0.5);
        expectNear(g.normals.as<Vec3f>()[0], -h, 0, h, "vertex 0");
        expectNear(g.normals.as<Vec3f>()[2], -h, 0, h, "vertex 2");
        expectNear(g.normals.as<Vec3f>()[1], 0, 0, 1, "vertex 1");
        expectNear(g.normals.as<Vec3f>()[3], -1, 0, 0, "vertex 3");
    }
}

TEST(Normals, ByteEncodingTruncatesTowardZero) {
    struct Case {
        Vec3f in;
        int x, y, z;
    };
    const Case cases[] = {
        {{0.5f, -0.5f, 0.7071f}, 63, -63, 89},
        {{1, -1, 0}, 127, -127, 0},
        {{0.999f, -0.999f, 0.0078f}, 126, -126, 0},
        {{NAN, 2, -2}, 0, 127, -127},
    };
    // Components are scaled by 127 and cut off: 0.5 gives 63.5 and so 63, -0.5 gives -63, and
    // 0.0078 gives 0.99 and so 0. Values beyond 1 in size are clamped to 127 or -127, and NaN
    // becomes 0.
    for (const Case& c : cases) {
        const Vec3b b = encodeByteNormal(c.in);
        EXPECT_EQ(b.x, c.x);
        EXPECT_EQ(b.y, c.y);
        EXPECT_EQ(b.z, c.z);
    }
}

TEST(Normals, FaceNormalsReplaceByteOnesAndDegenerateFacesGetZero) {
    TestMesh m = makeGrid(1, 1);
    m.positions.push_back({5, 5, 5});
    // The extra point is vertex 4. Naming it twice makes a face without area, for which a plain
    // normalisation would divide zero by zero.
    m.triangles.insert(m.triangles.end(), {0, 4, 4});
    Geometry g;
    build(m, g);
    ChannelHandle bytes;
    ASSERT_TRUE(g.faceChannels.create<Vec3b>(bytes, kTagByteNormals));
    // The flags are set by hand to match the byte channel just made, so the mesh claims both kinds
    // of face normals before the call.
    g.flags |= MeshGeometryBase::FaceNormals | MeshGeometryBase::ByteFaceNormals;
    g.computeFaceNormals();
    EXPECT_EQ(g.faceChannels.find(kTagByteNormals), nullptr);
    ChannelRecord* record = g.faceChannels.find(kTagNormals);
    ASSERT_NE(record, nullptr);
    // Of the two low flag bits just bit 0 is left, in step with the channels: byte normals gone,
    // float normals present.
    EXPECT_EQ(g.flags & 3u, 1u);
    const Vec3f* n = static_cast<const Vec3f*>(record->data);
    EXPECT_TRUE(exactly(n[0], 0, 0, 1));
    EXPECT_TRUE(exactly(n[1], 0, 0, 1));
    EXPECT_TRUE(exactly(n[2], 0, 0, 0));
    // The pointer n leads into the channel dropped here, so it must not be read after this call.
    g.dropFaceNormals();
    EXPECT_EQ(g.faceChannels.find(kTagNormals), nullptr);
    EXPECT_EQ(g.flags & 1u, 0u);
}

TEST(Normals, CubeCornerNormalsBySmoothingGroups) {
    for (const bool separate : {false, true}) {
        SCOPED_TRACE(separate ? "six groups" : "one group");
        Geometry g;
        build(makeCube(), g);
        ASSERT_TRUE(g.faceChannels.createDefaulted<std::uint32_t>(g.smoothingGroups, kTagSmoothingGroups, 0));
        // Separate groups use one bit per side, for example 1 << 3 for faces 6 and 7, so faces of
        // different sides have no bit in common.
        for (std::uint32_t f = 0; f < 12; ++f)
            g.smoothingGroups.as<std::uint32_t>()[f] = separate ? 1u << (f / 2) : 1u;
        g.computeNormals(false);
        ASSERT_NE(g.rawNormals, nullptr);
        // Six sides with four corners each need 24 values when nothing is smoothed across the
        // edges; with a single group the eight vertices suffice.
        EXPECT_EQ(g.rawNormals->values.count(), separate ? 24u : 8u);
        for (std::uint32_t s = 0; s < 36; ++s) {
            const std::uint32_t f = s / 3, v = g.cornerVertex[s];
            // Expected: the normalised sum of the unit normals of the faces
            // at v (on f's side only when the sides are separate groups).
            Vec3d sum{0, 0, 0};
            for (std::uint32_t h = 0; h < 12; ++h) {
                if (separate && h / 2 != f / 2)
                    continue;
                // The sum runs over faces, not sides: where a side's diagonal ends at v, both of
                // its triangles contribute and pull the expected normal towards that side.
                for (std::uint32_t k = 0; k < 3; ++k) {
                    if (g.cornerVertex[3 * h + k] == v) {
                        const Vec3d n = unitFaceNormal(g, h);
                        sum = Vec3d{sum.x + n.x, sum.y + n.y, sum.z + n.z};
                    }
                }
            }
            const double l = std::sqrt(sum.x * sum.x + sum.y * sum.y + sum.z * sum.z);
            const std::uint32_t i = g.rawNormals->valueIndex(s);
            // This has to be fatal, because the next line uses i as an array index.
            ASSERT_NE(i, kNoIndex);
            expectNear(g.rawNormals->values[i], sum.x / l, sum.y / l, sum.z / l, "corner");
        }
    }
}

TEST(Normals, RawMeshWithTexturesGetsOneCornerNormalPerVertex) {
    Geometry g;
    buildCube(g, false, true);
    g.computeNormals(false);
    ASSERT_NE(g.rawNormals, nullptr);
    ASSERT_EQ(g.rawNormals->values.count(), 8u);
    // Split texture coordinates do not split the normals: the table has one entry per vertex, in
    // vertex order, and each corner's index is simply its vertex.
    for (std::uint32_t s = 0; s < 36; ++s)
        EXPECT_EQ(g.rawNormals->valueIndex(s), g.cornerVertex[s]);
    // Vertex 7 = (1, 1, 1): three sides, one or two faces each, all counted alike.
    const Vec3f n = g.normals.as<Vec3f>()[7];
    EXPECT_GT(n.x, 0);
    EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0, 1e-6);
    EXPECT_TRUE(exactly(g.rawNormals->values[7], n.x, n.y, n.z));
}

TEST(Normals, PreparedCubeSharesNormalsAcrossTextureSeamsOnly) {
    for (const bool splitNormals : {false, true}) {
        SCOPED_TRACE(splitNormals ? "split for normals" : "split for texture coordinates");
        Geometry g;
        buildCube(g, splitNormals, true);
        g.prepare(false);
        // Either kind of split gives each of the eight cube vertices one copy per adjoining side,
        // 8 * 3 = 24. The two variants therefore differ in their normals and not in their vertex
        // count.
        ASSERT_EQ(g.vertexCount, 24u);
        g.computeNormals(false);
        const double c = 1 / std::sqrt(3.0);
        for (std::uint32_t v = 0; v < 24; ++v) {
            const Vec3d& p = g.positions[v];
            const Vec3f& n = g.normals.as<Vec3f>()[v];
            if (splitNormals) {
                // After the split a vertex has faces of one side only, so the face of its listed
                // corner stands for all of them.
                const Vec3d side = unitFaceNormal(g, faceOfCorner(g.vertexCorner[v]));
                expectNear(n, side.x, side.y, side.z, "own side");
            } else {
                // Across a pure texture seam the copies share one normal in which the three sides
                // weigh the same, so each component is 1 / sqrt(3) in size, with its sign given by
                // the cube corner's position.
                expectNear(n, p.x > 0.5 ? c : -c, p.y > 0.5 ? c : -c, p.z > 0.5 ? c : -c, "shared");
            }
        }
    }
}

TEST(Normals, EveryVertexOfAnAsymmetricSeamRingGetsItsNormal) {
    // A flat 2 x 2 grid with a texture seam down its middle column; the seam
    // bits are then edited so that the interior seam vertex 4 finds only
    // itself while its copy finds both: the copy must still be written.
    Geometry g;
    build(makeGrid(2, 2), g);
    ASSERT_TRUE(g.createRawUVTable(12));
    for (std::uint32_t v = 0; v < 12; ++v)
        g.rawUVs->values.append(Vec2f{float(v), 0});
    // Odd quads form the right column. There the middle vertices 1, 4 and 7 take values 9, 10 and
    // 11 in place of their own, which makes the middle column a seam and turns 9 vertices into 12.
    for (std::uint32_t s = 0; s < 24; ++s) {
        const std::uint32_t v = g.cornerVertex[s];
        g.rawUVs->index.as<std::uint32_t>()[s] = (s / 6) % 2 == 1 && v % 3 == 1 ? 9 + v / 3 : v;
    }
    g.prepare(false);
    ASSERT_EQ(g.vertexCount, 12u);
    std::uint8_t* vfb = g.vertexFeatures.as<std::uint8_t>();
    // The bit goes to the original vertices alone, not to their copies. This is what makes the
    // rings disagree: from 4 the collection stops at once, from its copy it still reaches both.
    for (std::uint32_t v : {1u, 4u, 7u})
        vfb[v] |= 0x02;
    Array<std::uint32_t> ring;
    g.collectSeamRing(4, ring);
    ASSERT_EQ(ring.count(), 1u);
    // The ring of vertex 4 has two members, so its next link is the copy.
    const std::uint32_t copy = static_cast<std::uint32_t>(g.duplicates.as<std::int32_t>()[4]);
    g.collectSeamRing(copy, ring);
    ASSERT_EQ(ring.count(), 2u);
    g.computeNormals(false);
    // All faces lie in one plane, so any vertex that was passed over would stand out by not
    // reading exactly (0, 0, 1).
    for (std::uint32_t v = 0; v < g.vertexCount; ++v)
        EXPECT_TRUE(exactly(g.normals.as<Vec3f>()[v], 0, 0, 1)) << "vertex " << v;
}
