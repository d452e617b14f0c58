// Raw attribute tables, preparation (edge classes, cuts, splits, '#Dup'
// rings, vertex seam bits) and the raw-to-at-vertex conversion.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "model/mesh_geometry.h"
#include "model/mesh_preparation.h"
#include "model/mesh_tags.h"
#include "runtime/parallel_work.h"
#include "runtime/progress_record.h"
#include "support/memory_exhaustion.h"
#include "support/mesh_fixtures.h"
#include "support/prepared_state.h"

using namespace decimora_test;

namespace {

using Geometry = MeshGeometry<double>;

void build(const TestMesh& mesh, Geometry& g) {
    ASSERT_TRUE(buildGeometry(mesh, g));
    ASSERT_EQ(checkTopology(g), "");
}

void setIndex(RawNormalTable* table, std::uint32_t f, std::uint32_t k, std::uint32_t i) {
    table->index.as<std::uint32_t>()[3 * f + k] = i;
}

// Members of v's '#Dup' ring, v first; just v when it has none.
std::vector<std::uint32_t> ringOf(const Geometry& g, std::uint32_t v) {
    std::vector<std::uint32_t> ring{v};
    const std::int32_t* dup = g.duplicates.as<std::int32_t>();
    if (!dup || dup[v] < 0)
        return ring;
    for (std::uint32_t x = std::uint32_t(dup[v]); x != v && ring.size() <= g.vertexCount;
         x = std::uint32_t(dup[x]))
        ring.push_back(x);
    return ring;
}

bool samePosition(const Vec3d& a, const Vec3d& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// The cube, its six sides (two faces each) with one raw normal per side.
void buildCubeWithSideNormals(Geometry& g) {
    build(makeCube(), g);
    ASSERT_TRUE(g.createRawNormalTable(6));
    const Vec3f sides[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
    for (const Vec3f& n : sides)
        g.rawNormals->values.append(n);
    for (std::uint32_t f = 0; f < 12; ++f)
        for (std::uint32_t k = 0; k < 3; ++k)
            setIndex(g.rawNormals, f, k, f / 2);
}

// A UV sphere as files give it: each pole one vertex with a texture
// coordinate per segment (so every pole face has its own), a seam along one
// meridian, faces in file order or shuffled.
// growFanIndex: the faces are added under a growing fan index, as a reader adds them.
void buildPoleSphere(Geometry& g, std::uint32_t rings, std::uint32_t segments, bool shuffled,
                     bool growFanIndex = false) {
    const std::uint32_t bottom = 1 + (rings - 1) * segments;
    auto at = [&](std::uint32_t ring, std::uint32_t j) { return 1 + (ring - 1) * segments + j % segments; };
    for (std::uint32_t v = 0; v <= bottom; ++v)
        g.positions[g.addVertex()] = {double(v % segments), double(v / segments), 0};
    // Corner (vertex, texture index) triples.
    std::vector<std::array<std::uint32_t, 6>> faces;
    const std::uint32_t rowUVs = segments + 1, bottomUV = segments + (rings - 1) * rowUVs;
    auto uv = [&](std::uint32_t ring, std::uint32_t j) { return segments + (ring - 1) * rowUVs + j; };
    for (std::uint32_t j = 0; j < segments; ++j)
        faces.push_back({0, j, at(1, j), uv(1, j), at(1, j + 1), uv(1, j + 1)});
    for (std::uint32_t i = 1; i + 1 < rings; ++i) {
        for (std::uint32_t j = 0; j < segments; ++j) {
            faces.push_back({at(i, j), uv(i, j), at(i + 1, j), uv(i + 1, j), at(i + 1, j + 1), uv(i + 1, j + 1)});
            faces.push_back({at(i, j), uv(i, j), at(i + 1, j + 1), uv(i + 1, j + 1), at(i, j + 1), uv(i, j + 1)});
        }
    }
    for (std::uint32_t j = 0; j < segments; ++j)
        faces.push_back({at(rings - 1, j), uv(rings - 1, j), bottom, bottomUV + j, at(rings - 1, j + 1),
                         uv(rings - 1, j + 1)});
    if (shuffled)
        std::shuffle(faces.begin(), faces.end(), std::mt19937(7));
    FanIndexSession fanIndex;
    if (growFanIndex)
        fanIndex.beginGrowing(g);
    for (const auto& f : faces)
        ASSERT_NE(g.addFace(f[0], f[2], f[4]), kNoIndex);
    fanIndex.end();
    ASSERT_TRUE(g.createRawUVTable(bottomUV + segments));
    for (std::uint32_t t = 0; t < bottomUV + segments; ++t)
        g.rawUVs->values.append(Vec2f{float(t % rowUVs), float(t / rowUVs)});
    for (std::uint32_t f = 0; f < faces.size(); ++f)
        for (std::uint32_t k = 0; k < 3; ++k)
            g.rawUVs->index.as<std::uint32_t>()[3 * f + k] = faces[f][2 * k + 1];
}

}  // namespace

TEST(RawTables, NewTableGivesEveryCornerNoIndex) {
    Geometry g;
    build(makeGrid(2, 1), g);
    ASSERT_TRUE(g.createRawUVTable(4));
    const std::uint32_t* index = g.rawUVs->index.as<std::uint32_t>();
    for (std::uint32_t s = 0; s < 12; ++s)
        EXPECT_EQ(index[s], kNoIndex);
    // A face added later starts with no index either.
    g.addFace(0, 1, 4);
    EXPECT_EQ(g.rawUVs->index.as<std::uint32_t>()[12], kNoIndex);
    g.dropRawUVs();
    EXPECT_EQ(g.rawUVs, nullptr);
    EXPECT_EQ(g.cornerChannels.find(kTagUVs), nullptr);
}

TEST(RawTables, TakenIndexTagLeavesNoTable) {
    Geometry g;
    build(makeGrid(1, 1), g);
    ChannelHandle squatter;
    ASSERT_TRUE(g.cornerChannels.createDefaulted<std::uint32_t>(squatter, kTagRawNormalIndex, 0));
    EXPECT_FALSE(g.createRawNormalTable(0));
    EXPECT_EQ(g.rawNormals, nullptr);
    // A second table of a kind that exists is refused as well.
    ASSERT_TRUE(g.createRawUVTable(0));
    RawUVTable* first = g.rawUVs;
    EXPECT_FALSE(g.createRawUVTable(0));
    EXPECT_EQ(g.rawUVs, first);
}

TEST(Preparation, CubeWithSixSideNormalsBecomesTwentyFourVerticesInRingsOfThree) {
    Geometry g;
    buildCubeWithSideNormals(g);
    g.prepare(false);
    ASSERT_EQ(checkTopology(g), "");
    EXPECT_EQ(g.vertexCount, 24u);
    EXPECT_EQ(g.rawNormals, nullptr);
    EXPECT_EQ(g.cornerChannels.find(kTagRawNormalIndex), nullptr);
    EXPECT_EQ(g.cornerChannels.find(kTagEdgeClasses), nullptr);
    EXPECT_EQ(g.flags & MeshGeometryBase::EdgeClassesValid, 0u);
    ASSERT_TRUE(g.isPrepared());
    const Vec3f* n = g.normals.as<Vec3f>();
    const std::uint8_t* vfb = g.vertexFeatures.as<std::uint8_t>();
    std::set<std::uint32_t> seen;
    for (std::uint32_t v = 0; v < g.vertexCount; ++v) {
        const std::vector<std::uint32_t> ring = ringOf(g, v);
        EXPECT_EQ(ring.size(), 3u) << "vertex " << v;
        for (std::uint32_t m : ring)
            EXPECT_TRUE(samePosition(g.positions[m], g.positions[v]));
        if (v < 8)
            seen.insert(ring.begin(), ring.end());
        EXPECT_EQ(vfb[v] & 0x03, 0x02) << "vertex " << v;
        EXPECT_EQ(g.vertexFans[v], nullptr);
        // Every face around the vertex lies on the side whose normal it took.
        g.walkForward(g.vertexCorner[v], [&](std::uint32_t c) {
            const std::uint32_t f = faceOfCorner(c);
            const Vec3d& p0 = g.positions[g.cornerVertex[3 * f]];
            const Vec3d& p1 = g.positions[g.cornerVertex[3 * f + 1]];
            const Vec3d& p2 = g.positions[g.cornerVertex[3 * f + 2]];
            const double cx = (p1.y - p0.y) * (p2.z - p0.z) - (p1.z - p0.z) * (p2.y - p0.y);
            const double cy = (p1.z - p0.z) * (p2.x - p0.x) - (p1.x - p0.x) * (p2.z - p0.z);
            const double cz = (p1.x - p0.x) * (p2.y - p0.y) - (p1.y - p0.y) * (p2.x - p0.x);
            EXPECT_EQ(n[v].x, float(cx));
            EXPECT_EQ(n[v].y, float(cy));
            EXPECT_EQ(n[v].z, float(cz));
            return false;
        });
    }
    EXPECT_EQ(seen.size(), 24u) << "the rings of the eight cube corners cover every vertex";

    // A second preparation changes nothing.
    std::vector<std::uint32_t> corners(g.cornerVertex.begin(), g.cornerVertex.end());
    std::vector<std::uint32_t> twins(g.cornerTwin.begin(), g.cornerTwin.end());
    g.prepare(false);
    EXPECT_EQ(g.vertexCount, 24u);
    EXPECT_EQ(std::vector<std::uint32_t>(g.cornerVertex.begin(), g.cornerVertex.end()), corners);
    EXPECT_EQ(std::vector<std::uint32_t>(g.cornerTwin.begin(), g.cornerTwin.end()), twins);
}

namespace {

// Two triangles (0, 1, 3) and (0, 3, 2) of the unit square sharing the
// diagonal 0-3; the diagonal's corners sit at slots 2 (face 0) and 3 (face 1).
struct EdgeCase {
    const char* name;
    std::uint32_t groups[2];  // 0xFFFFFFFF: no '#SG'
    std::uint32_t sets[2];    // 0xFFFFFFFF: no face sets
    bool splitNormals;
    int uvCase;  // 0 none, 1 split indices, 2 folded, 3 folded but thin, 4 flat
    bool preventFolds;
    std::uint8_t expected;
};

const EdgeCase kEdgeCases[] = {
    {"nothing", {kNoIndex, 0}, {kNoIndex, 0}, false, 0, false, 0x00},
    {"groups 1 and 3 share a bit", {1, 3}, {kNoIndex, 0}, false, 0, false, 0x10},
    {"groups 1 and 2 share none", {1, 2}, {kNoIndex, 0}, false, 0, false, 0x20},
    {"groups 0 and 0", {0, 0}, {kNoIndex, 0}, false, 0, false, 0x00},
    {"groups 0 and 4", {0, 4}, {kNoIndex, 0}, false, 0, false, 0x20},
    {"equal groups", {6, 6}, {kNoIndex, 0}, false, 0, false, 0x00},
    {"face sets differ", {kNoIndex, 0}, {0, 1}, false, 0, false, 0x08},
    {"face sets equal", {kNoIndex, 0}, {1, 1}, false, 0, false, 0x00},
    {"normal indices differ", {kNoIndex, 0}, {kNoIndex, 0}, true, 0, false, 0x02},
    {"uv indices differ", {kNoIndex, 0}, {kNoIndex, 0}, false, 1, false, 0x04},
    {"uv fold, prevented", {kNoIndex, 0}, {kNoIndex, 0}, false, 2, true, 0x04},
    {"uv fold, allowed", {kNoIndex, 0}, {kNoIndex, 0}, false, 2, false, 0x00},
    {"thin texture face never folds", {kNoIndex, 0}, {kNoIndex, 0}, false, 3, true, 0x00},
    {"flat texture, prevented", {kNoIndex, 0}, {kNoIndex, 0}, false, 4, true, 0x00},
    {"everything", {1, 2}, {0, 1}, true, 1, true, 0x2E},
};

}  // namespace

TEST(Preparation, EdgeClassTable) {
    for (const EdgeCase& e : kEdgeCases) {
        SCOPED_TRACE(e.name);
        Geometry g;
        build(makeGrid(1, 1), g);
        ASSERT_EQ(g.cornerVertex[2], 3u);
        ASSERT_EQ(g.cornerVertex[3], 0u);
        if (e.groups[0] != kNoIndex) {
            ASSERT_TRUE(
                g.faceChannels.createDefaulted<std::uint32_t>(g.smoothingGroups, kTagSmoothingGroups, 0));
            g.smoothingGroups.as<std::uint32_t>()[0] = e.groups[0];
            g.smoothingGroups.as<std::uint32_t>()[1] = e.groups[1];
        }
        if (e.sets[0] != kNoIndex) {
            ASSERT_TRUE(g.addFaceSets(2));
            g.faceSets->faceSetIndex.as<std::uint32_t>()[0] = e.sets[0];
            g.faceSets->faceSetIndex.as<std::uint32_t>()[1] = e.sets[1];
        }
        if (e.splitNormals) {
            ASSERT_TRUE(g.createRawNormalTable(2));
            g.rawNormals->values.append(Vec3f{0, 0, 1});
            g.rawNormals->values.append(Vec3f{0, 0, 1});
            for (std::uint32_t k = 0; k < 3; ++k) {
                setIndex(g.rawNormals, 0, k, 0);
                setIndex(g.rawNormals, 1, k, 1);
            }
        }
        if (e.uvCase) {
            // One texture coordinate per vertex; vertex 2's one moves to fold the square.
            ASSERT_TRUE(g.createRawUVTable(5));
            const Vec2f s2 = e.uvCase == 2   ? Vec2f{0.9f, 0.2f}
                             : e.uvCase == 3 ? Vec2f{0.5f, 0.499f}
                                             : Vec2f{0, 1};
            for (const Vec2f& uv : {Vec2f{0, 0}, Vec2f{1, 0}, s2, Vec2f{1, 1}, Vec2f{0, 0}})
                g.rawUVs->values.append(uv);
            for (std::uint32_t s = 0; s < 6; ++s)
                g.rawUVs->index.as<std::uint32_t>()[s] = g.cornerVertex[s];
            if (e.uvCase == 1)
                g.rawUVs->index.as<std::uint32_t>()[3] = 4;  // vertex 0 of face 1: same value, other index
        }
        g.buildEdgeClasses(e.preventFolds);
        ASSERT_NE(g.flags & MeshGeometryBase::EdgeClassesValid, 0u);
        const std::uint8_t* b = g.edgeClasses.as<std::uint8_t>();
        EXPECT_EQ(b[2], e.expected);
        EXPECT_EQ(b[3], e.expected);
        for (std::uint32_t s : {0u, 1u, 4u, 5u})
            EXPECT_EQ(b[s], 0x01) << "border slot " << s;
    }
}

TEST(Preparation, EdgeClassesComeOutTheSameOnOneCoreAsOnSeveral) {
    // More faces than one piece of the classification holds, with texture
    // and normal seams, smoothing groups and face sets all over: each edge's
    // bits reach both its sides whichever core takes the edge. An edge whose
    // two ends are one vertex is classified from both ends, which the pieces
    // cannot share: with one anywhere the pass goes one by one.
    const TestMesh mesh = makeGrid(130, 90);
    const std::uint32_t faces = mesh.faceCount();
    std::mt19937 random(5);
    std::vector<std::uint32_t> uvIndex(mesh.triangles), normalIndex(mesh.triangles);
    std::vector<std::uint32_t> groups(faces), sets(faces);
    std::uint32_t values = mesh.vertexCount();
    for (std::uint32_t k = 0; k < uvIndex.size(); ++k) {
        if (random() % 5 == 0)
            uvIndex[k] = values++;
        if (random() % 7 == 0)
            normalIndex[k] = values++;
    }
    for (std::uint32_t f = 0; f < faces; ++f) {
        groups[f] = 1u << (random() % 3);
        sets[f] = random() % 11 == 0;
    }
    for (const bool oneVertexEdge : {false, true}) {
        SCOPED_TRACE(oneVertexEdge ? "an edge from a vertex to itself" : "sound edges");
        std::vector<std::uint8_t> bytes[2];
        for (const std::uint32_t threads : {1u, 4u}) {
            Geometry g;
            build(mesh, g);
            ASSERT_TRUE(g.createRawUVTable(values));
            ASSERT_TRUE(g.createRawNormalTable(values));
            for (std::uint32_t i = 0; i < values; ++i) {
                g.rawUVs->values.append(Vec2f{float(i % 13), float(i / 13)});
                g.rawNormals->values.append(Vec3f{0, 0, 1});
            }
            for (std::uint32_t k = 0; k < uvIndex.size(); ++k) {
                g.rawUVs->index.as<std::uint32_t>()[k] = uvIndex[k];
                g.rawNormals->index.as<std::uint32_t>()[k] = normalIndex[k];
            }
            ASSERT_TRUE(g.faceChannels.createDefaulted<std::uint32_t>(g.smoothingGroups, kTagSmoothingGroups, 0));
            ASSERT_TRUE(g.addFaceSets(2));
            for (std::uint32_t f = 0; f < faces; ++f) {
                g.smoothingGroups.as<std::uint32_t>()[f] = groups[f];
                g.faceSets->faceSetIndex.as<std::uint32_t>()[f] = sets[f];
            }
            // Deep in the last piece, where the others are done by the time it comes.
            if (oneVertexEdge)
                g.cornerVertex[3 * (faces - 5)] = g.cornerVertex[3 * (faces - 5) + 1];
            setJobThreadCount(threads);
            g.buildEdgeClasses(true);
            setJobThreadCount(0);
            ASSERT_NE(g.flags & MeshGeometryBase::EdgeClassesValid, 0u);
            const std::uint8_t* b = g.edgeClasses.as<std::uint8_t>();
            bytes[threads > 1].assign(b, b + 3 * faces);
        }
        ASSERT_GT(faces, 16384u);
        EXPECT_GT(std::count_if(bytes[0].begin(), bytes[0].end(), [](std::uint8_t b) { return (b & 0x3E) != 0; }),
                  10000);
        EXPECT_TRUE(bytes[0] == bytes[1]);
    }
}

TEST(Preparation, NoEdgeClassesWhileFaceSlotsAreFree) {
    Geometry g;
    build(makeGrid(2, 2), g);
    g.detachFace(3);
    freeFace(g, 3);
    g.buildEdgeClasses(false);
    EXPECT_EQ(g.flags & MeshGeometryBase::EdgeClassesValid, 0u);
    EXPECT_EQ(g.cornerChannels.find(kTagEdgeClasses), nullptr);
}

TEST(Preparation, OneEdgeSeamIsStitchedAgainAndALongerSeamLeavesSlits) {
    // 3 x 3 quads; vertices 5, 6, 9, 10 are interior.
    for (const bool longer : {false, true}) {
        SCOPED_TRACE(longer ? "seam 5-6-10" : "seam 5-6");
        Geometry g;
        build(makeGrid(3, 3), g);
        ASSERT_TRUE(g.cornerChannels.create<std::uint8_t>(g.edgeClasses, kTagEdgeClasses));
        std::uint8_t* b = g.edgeClasses.as<std::uint8_t>();
        for (std::uint32_t s = 0; s < g.cornerVertex.count(); ++s) {
            const std::uint32_t c = s + s / 3;
            const std::uint32_t u = g.vertexOf(c), w = g.vertexOf(nextCorner(c));
            const bool seam = (u == 5 && w == 6) || (u == 6 && w == 5) ||
                              (longer && ((u == 6 && w == 10) || (u == 10 && w == 6)));
            b[s] = seam ? 0x04 : 0;
        }
        const std::uint32_t borders = borderCornerCount(g);
        MeshPreparation(g).validateVertexTopology(true, false);
        ASSERT_EQ(checkTopology(g), "");
        if (!longer) {
            EXPECT_EQ(g.vertexCount, 16u);
            EXPECT_EQ(borderCornerCount(g), borders);
        } else {
            EXPECT_EQ(g.vertexCount, 17u) << "the middle vertex splits";
            EXPECT_EQ(borderCornerCount(g), borders + 4);
            // The seam's ends stay whole, each with an open fan.
            EXPECT_EQ(g.twinOf(g.vertexCorner[5]), kNoIndex);
            EXPECT_EQ(g.twinOf(g.vertexCorner[10]), kNoIndex);
            EXPECT_TRUE(samePosition(g.positions[16], g.positions[6]));
        }
    }
}

TEST(Preparation, BowTieVertexBecomesARingOfTwo) {
    Geometry g;
    build(makeBowTie(), g);
    const std::uint32_t before = g.vertexCount;
    g.prepare(false);
    ASSERT_EQ(checkTopology(g), "");
    ASSERT_EQ(g.vertexCount, before + 1);
    EXPECT_EQ(ringOf(g, 0), (std::vector<std::uint32_t>{0, before}));
    EXPECT_TRUE(samePosition(g.positions[before], g.positions[0]));
    EXPECT_EQ(fanNodeCount(g), 0u);
}

TEST(Preparation, OpenSheetMarksItsBorderVertices) {
    Geometry g;
    build(makeGrid(3, 2), g);
    g.prepare(false);
    ASSERT_EQ(g.vertexCount, 12u);
    const std::uint8_t* vfb = g.vertexFeatures.as<std::uint8_t>();
    for (std::uint32_t v = 0; v < 12; ++v) {
        const bool interior = v == 5 || v == 6;
        EXPECT_EQ(vfb[v], interior ? 0 : 0x01) << "vertex " << v;
        EXPECT_EQ(g.duplicates.as<std::int32_t>()[v], -1);
    }
}

TEST(Preparation, UVSeamSplitsAndMarksBothSides) {
    // 2 x 2 quads whose middle column (vertices 1, 4, 7) gets other texture
    // coordinates on its right side: the column is a texture seam.
    Geometry g;
    build(makeGrid(2, 2), g);
    ASSERT_TRUE(g.createRawUVTable(12));
    for (std::uint32_t v = 0; v < 12; ++v)
        g.rawUVs->values.append(Vec2f{float(v), 0});
    for (std::uint32_t s = 0; s < 24; ++s) {
        const std::uint32_t v = g.cornerVertex[s];
        const bool right = (s / 6) % 2 == 1;
        g.rawUVs->index.as<std::uint32_t>()[s] = right && v % 3 == 1 ? 9 + v / 3 : v;
    }
    g.prepare(false);
    ASSERT_EQ(checkTopology(g), "");
    ASSERT_EQ(g.vertexCount, 12u);
    const Vec2f* uv = g.uvs.as<Vec2f>();
    const std::uint8_t* vfb = g.vertexFeatures.as<std::uint8_t>();
    for (std::uint32_t v : {1u, 4u, 7u}) {
        const std::vector<std::uint32_t> ring = ringOf(g, v);
        ASSERT_EQ(ring.size(), 2u);
        // One of the two holds the left value, the other the right one.
        std::set<float> values{uv[v].x, uv[ring[1]].x};
        EXPECT_EQ(values, (std::set<float>{float(v), float(9 + v / 3)}));
    }
    // The interior seam vertex: both copies carry the texture bit and the
    // normal ring crosses the seam while the texture ring stops at it.
    const std::uint32_t copy = ringOf(g, 4)[1];
    EXPECT_EQ(vfb[4], 0x04);
    EXPECT_EQ(vfb[copy], 0x04);
    Array<std::uint32_t> list;
    g.collectSeamRing(4, list);
    EXPECT_EQ(list.count(), 2u);
    g.collectUVSeamRing(4, list);
    EXPECT_EQ(list.count(), 1u);
    EXPECT_EQ(g.chooseTwinCorner(g.chooseTwinCorner(g.vertexCorner[4])), g.vertexCorner[4]);
    for (std::uint32_t v : {0u, 2u, 3u, 5u, 6u, 8u})
        EXPECT_EQ(vfb[v], 0x01) << "vertex " << v;
}

TEST(Preparation, RingMemberWithoutCornersIsSkipped) {
    Geometry g;
    buildCubeWithSideNormals(g);
    g.prepare(false);
    // A vertex left in a ring without corners, as a collapse leaves it.
    const std::uint32_t lone = g.addVertex();
    ASSERT_NE(lone, kNoIndex);
    g.positions[lone] = g.positions[0];
    std::int32_t* dup = g.duplicates.as<std::int32_t>();
    dup[lone] = dup[0];
    dup[0] = std::int32_t(lone);
    Array<std::uint32_t> list;
    g.collectSeamRing(lone, list);
    ASSERT_EQ(list.count(), 1u);
    EXPECT_EQ(list[0], lone);
    g.collectUVSeamRing(lone, list);
    EXPECT_EQ(list.count(), 1u);
    // Matching across the seams of vertex 0's neighbours walks past it.
    for (std::uint32_t s = 0; s < g.cornerVertex.count(); ++s) {
        const std::uint32_t c = s + s / 3;
        if (g.twinOf(c) != kNoIndex)
            continue;
        std::uint32_t candidates[4];
        const std::uint32_t n = g.gatherTwinCandidates(c, candidates);
        for (std::uint32_t i = 0; i < n; ++i)
            EXPECT_NE(g.vertexOf(candidates[i]), lone);
    }
    g.computeNormals(false);
}

TEST(Preparation, OutOfRangeRawIndicesCountAsNone) {
    Geometry g;
    build(makeGrid(1, 1), g);
    ASSERT_TRUE(g.createRawNormalTable(1));
    g.rawNormals->values.append(Vec3f{0, 0, 1});
    for (std::uint32_t k = 0; k < 3; ++k) {
        setIndex(g.rawNormals, 0, k, 0);
        setIndex(g.rawNormals, 1, k, 1000000);
    }
    g.convertToRawAtVertexAttributes(true);
    ASSERT_EQ(g.vertexCount, 6u);
    const Vec3f* n = g.normals.as<Vec3f>();
    for (std::uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(n[g.cornerVertex[k]].z, 1.0f);
        const Vec3f& other = n[g.cornerVertex[3 + k]];
        EXPECT_TRUE(other.x == 0 && other.y == 0 && other.z == 0);
    }
}

TEST(Preparation, SplitVerticesWithoutRawValueReadZero) {
    // '#N' made elsewhere without a default and with stale storage behind
    // its end: the copies made by a split must not show that storage.
    Geometry g;
    build(makeBowTie(), g);
    ASSERT_TRUE(g.vertexChannels.create<Vec3f>(g.normals, kTagNormals));
    ChannelRecord* record = g.vertexChannels.find(kTagNormals);
    ASSERT_TRUE(record->channel->reserve(64));
    record->channel->repointHandles();
    Vec3f* storage = static_cast<Vec3f*>(record->data);
    for (std::uint32_t i = record->count; i < record->capacity; ++i)
        storage[i] = Vec3f{7, 7, 7};
    ASSERT_TRUE(g.createRawNormalTable(0));  // every corner without a value
    const std::uint32_t before = g.vertexCount;
    g.prepare(false);
    ASSERT_EQ(g.vertexCount, before + 1);
    for (std::uint32_t v = 0; v < g.vertexCount; ++v) {
        const Vec3f& n = g.normals.as<Vec3f>()[v];
        EXPECT_TRUE(n.x == 0 && n.y == 0 && n.z == 0) << "vertex " << v;
    }
}

TEST(Preparation, NewAttributeChannelsReadZeroWhereNoValueReachesThem) {
    for (const bool convert : {false, true}) {
        SCOPED_TRACE(convert ? "conversion" : "preparation");
        // Storage of the size the channels will take, left dirty for reuse.
        {
            Array<Vec3f> dirtyNormals;
            Array<Vec2f> dirtyUVs;
            dirtyNormals.resize(8, Vec3f{7, 7, 7});
            dirtyUVs.resize(8, Vec2f{7, 7});
        }
        Geometry g;
        build(makeGrid(1, 1), g);
        const std::uint32_t unused = g.addVertex();
        ASSERT_TRUE(g.createRawNormalTable(0));
        ASSERT_TRUE(g.createRawUVTable(0));
        if (convert) {
            g.convertToRawAtVertexAttributes(true);
        } else {
            g.prepare(false);
        }
        for (std::uint32_t v = 0; v < g.vertexCount; ++v) {
            const Vec3f& n = g.normals.as<Vec3f>()[v];
            const Vec2f& uv = g.uvs.as<Vec2f>()[v];
            EXPECT_TRUE(n.x == 0 && n.y == 0 && n.z == 0)
                << "vertex " << v << (v == unused ? " (unused)" : "");
            EXPECT_TRUE(uv.x == 0 && uv.y == 0) << "vertex " << v;
        }
    }
}

TEST(Preparation, PolesWithManyCopiesSplitTheSameWithTheFanIndexAsByWalking) {
    // Each pole becomes one copy per segment. The building and the stitching
    // passes index the fans of the poles; the tables must come out as the
    // walks leave them.
    for (const bool shuffled : {false, true}) {
        SCOPED_TRACE(shuffled ? "shuffled faces" : "faces in file order");
        Geometry walked, indexed;
        walked.fanIndexMinCorners = kNoIndex;
        ASSERT_LT(indexed.fanIndexMinCorners, 200u);
        buildPoleSphere(walked, 4, 200, shuffled);
        // The poles join the index part way through the face loop.
        buildPoleSphere(indexed, 4, 200, shuffled, true);
        ASSERT_TRUE(preparedState(walked) == preparedState(indexed)) << "after building";
        walked.prepare(false);
        indexed.prepare(false);
        ASSERT_EQ(checkTopology(indexed), "");
        EXPECT_EQ(ringOf(indexed, 0).size(), 200u);
        EXPECT_EQ(ringOf(indexed, 1 + 3 * 200).size(), 200u);
        EXPECT_TRUE(preparedState(walked) == preparedState(indexed));
        // The ring next to the bottom pole closes its slits by the shortcut.
        Geometry stepwise;
        stepwise.fanIndexMinCorners = kNoIndex;
        buildPoleSphere(stepwise, 4, 200, shuffled);
        MeshPreparation(stepwise, false).run(false);
        EXPECT_TRUE(preparedState(stepwise) == preparedState(indexed)) << "step by step";
    }
}

TEST(Preparation, PolesIndexedOnlyWhenStepsComeToThemSplitAsByWalking) {
    // The stitching pass indexes a big vertex only once a step may walk its
    // fans. Around the bottom pole, every `every`-th vertex of the last ring
    // has a texture index of its own in its pole face (its two edges there
    // are seams, so its visit cuts and splits next to the pole); with a
    // texture index per pole corner the pole is cut whole at its own visit,
    // with one for all of them it is split by the general steps. Few such
    // neighbours leave the pole to the walks until its own visit, many get it
    // indexed part way through the ring; each way the tables must come out as
    // the walks and the steps one by one leave them.
    struct Case {
        std::uint32_t every;
        bool onePoleIndex;
    };
    const Case cases[] = {{1, false}, {3, false}, {50, false}, {1, true}, {7, true}, {50, true}};
    constexpr std::uint32_t kRings = 4, kSegments = 120;
    const std::uint32_t bottom = 1 + (kRings - 1) * kSegments;
    for (const Case& c : cases) {
        for (const bool shuffled : {false, true}) {
            SCOPED_TRACE(testing::Message() << "every " << c.every << (c.onePoleIndex ? ", one pole index" : "")
                                            << (shuffled ? ", shuffled" : ""));
            std::vector<double> states[3];
            for (std::uint32_t way = 0; way < 3; ++way) {
                Geometry g;
                g.fanIndexMinCorners = way == 0 ? kNoIndex : g.fanIndexMinCorners;
                if (way == 1)
                    g.fanIndexMinCorners = kNoIndex;
                buildPoleSphere(g, kRings, kSegments, shuffled);
                RawUVTable& uvs = *g.rawUVs;
                std::uint32_t* index = uvs.index.as<std::uint32_t>();
                const std::uint32_t shared = uvs.values.count();
                uvs.values.append(Vec2f{-1, -1});
                for (std::uint32_t f = 0; f < g.faceSlotCount; ++f) {
                    for (std::uint32_t k = 0; k < 3; ++k) {
                        if (g.cornerVertex[3 * f + k] != bottom)
                            continue;
                        if (c.onePoleIndex)
                            index[3 * f + k] = shared;
                        // The pole face's corner at ring vertex j (the one before the pole).
                        const std::uint32_t ringCorner = 3 * f + (k + 2) % 3;
                        const std::uint32_t j = g.cornerVertex[ringCorner] - (bottom - kSegments);
                        if (j % c.every == 0) {
                            index[ringCorner] = uvs.values.count();
                            uvs.values.append(Vec2f{float(j), -2});
                        }
                    }
                }
                MeshPreparation(g, way != 1).run(false);
                ASSERT_EQ(checkTopology(g), "");
                states[way] = preparedState(g);
            }
            EXPECT_TRUE(states[0] == states[2]) << "indexed vs walked";
            EXPECT_TRUE(states[1] == states[2]) << "indexed vs step by step";
        }
    }
}

// Meshes with texture seams that are often a single edge (a corner with a
// texture index of its own makes seams of the two edges of its face at its
// vertex) and vertices whose every edge is a seam, faces rotated and
// shuffled: the vertices at the far ends of single seams are slits that
// preparation closes again, the others are cut all round; its shortcuts for
// both must leave the tables exactly as cutting, detaching and stitching
// step by step. Every fourth seed converts to raw at-vertex form with every
// edge cut instead.
TEST(Preparation, SlitsAndWholeCutsComeOutTheSameByTheShortcutsAsStepByStep) {
    struct Case {
        const char* name;
        TestMesh mesh;
    };
    const Case cases[] = {
        {"sphere", makeSphere(6, 9)},
        {"torus", makeTorus(8, 6)},
        {"grid (borders)", makeGrid(5, 4)},
        {"grid with a hole", makeGridWithHole()},
    };
    for (const Case& c : cases) {
        for (std::uint32_t seed = 1; seed <= 40; ++seed) {
            SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
            std::mt19937 random(seed);
            TestMesh mesh = shuffledFaces(c.mesh, seed);
            for (std::uint32_t f = 0; f < mesh.faceCount(); ++f)
                std::rotate(mesh.triangles.begin() + 3 * f, mesh.triangles.begin() + 3 * f + random() % 3,
                            mesh.triangles.begin() + 3 * f + 3);
            // Index = vertex, but now and then a corner's own value, and one of
            // its own at every corner of some vertices; every third seed also
            // seams whole faces by smoothing groups.
            std::vector<std::uint32_t> index(mesh.triangles);
            std::uint32_t values = mesh.vertexCount();
            const std::uint32_t oneIn = 6 + seed % 20;
            std::vector<bool> allRound(mesh.vertexCount());
            for (std::uint32_t v = 0; v < allRound.size(); ++v)
                allRound[v] = random() % 5 == 0;
            for (std::uint32_t k = 0; k < index.size(); ++k) {
                if (allRound[mesh.triangles[k]] || random() % oneIn == 0)
                    index[k] = values++;
            }
            std::vector<double> states[3];
            // Step by step, by the shortcuts, and by the shortcuts with the
            // pass's parallel pieces on several cores.
            for (std::uint32_t way = 0; way < 3; ++way) {
                const bool direct = way > 0;
                Geometry g;
                build(mesh, g);
                ASSERT_TRUE(g.createRawUVTable(values));
                for (std::uint32_t i = 0; i < values; ++i)
                    g.rawUVs->values.append(Vec2f{float(i % 7), float(i / 7)});
                for (std::uint32_t k = 0; k < index.size(); ++k)
                    g.rawUVs->index.as<std::uint32_t>()[k] = index[k];
                if (seed % 3 == 0) {
                    ASSERT_TRUE(g.faceChannels.createDefaulted<std::uint32_t>(g.smoothingGroups,
                                                                              kTagSmoothingGroups, 1));
                    for (std::uint32_t f = 0; f < g.faceCount; f += 5)
                        g.smoothingGroups.as<std::uint32_t>()[f] = 2;
                }
                setJobThreadCount(way == 2 ? 4 : 1);
                if (seed % 4 == 0) {
                    g.convertToRawAtVertexAttributes(true, direct);
                } else {
                    MeshPreparation(g, direct).run(false);
                }
                setJobThreadCount(0);
                ASSERT_EQ(checkTopology(g), "");
                states[way] = preparedState(g);
            }
            EXPECT_TRUE(states[0] == states[1]);
            EXPECT_TRUE(states[1] == states[2]) << "on several cores";
        }
    }
}

// With several threads parts of the topology pass run on the cores (the
// edge classes among them). Poles with a texture index per face (a ring of
// kept cuts beside each), single-corner seams strewn over a shuffled grid
// (plain vertices between cut, split and re-stitched ones), unused vertices
// between the used ones, faces rotated, corners without a texture value
// (no seam on their edges, so a fan may hold corners with a value and
// without, and a vertex's values depend on the corner listed when it is
// visited), a mesh that has no edge classes, and seams few and far between
// (long runs of visits that only take attributes, which go to the cores at
// once, broken by a few): the tables must come out as one thread leaves
// them.
TEST(Preparation, TopologyPassComesOutTheSameOnOneCoreAsOnSeveral) {
    struct Case {
        const char* name;
        std::uint32_t kind;
    };
    const Case cases[] = {{"pole sphere", 0},          {"shuffled pole sphere", 1},
                          {"grid with seams", 2},      {"grid with seams and unused vertices", 3},
                          {"grid without edge classes", 4}, {"grid with corners without a texture value", 5},
                          {"grid with a few corners without a texture value", 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> states[2];
        for (const std::uint32_t threads : {1u, 4u}) {
            Geometry g;
            if (c.kind <= 1) {
                buildPoleSphere(g, 4, 10000, c.kind == 1, true);
            } else {
                // Shuffled faces leave further fans listed at many vertices.
                TestMesh mesh = c.kind == 6 ? makeGrid(150, 150) : shuffledFaces(makeGrid(150, 150), 5);
                std::mt19937 random(9);
                for (std::uint32_t f = 0; f < mesh.faceCount(); ++f)
                    std::rotate(mesh.triangles.begin() + 3 * f, mesh.triangles.begin() + 3 * f + random() % 3,
                                mesh.triangles.begin() + 3 * f + 3);
                if (c.kind == 3) {
                    // Every vertex moves to an even index; the odd ones stay unused.
                    TestMesh spread;
                    for (const Vec3d& p : mesh.positions)
                        spread.positions.insert(spread.positions.end(), {p, p});
                    for (const std::uint32_t v : mesh.triangles)
                        spread.triangles.push_back(2 * v);
                    mesh = spread;
                }
                build(mesh, g);
                // Index = vertex, now and then a corner's own value, one of its
                // own at every corner of a few vertices.
                std::uint32_t values = mesh.vertexCount();
                std::vector<std::uint32_t> index(mesh.triangles);
                for (std::uint32_t k = 0; k < index.size(); ++k) {
                    if (c.kind == 6)
                        index[k] = random() % 40000 == 0 ? kNoIndex : index[k];
                    else if (mesh.triangles[k] % 211 == 0 || random() % 150 == 0)
                        index[k] = values++;
                    else if (c.kind == 5 && random() % 3 == 0)
                        index[k] = kNoIndex;
                }
                ASSERT_TRUE(g.createRawUVTable(values));
                for (std::uint32_t i = 0; i < values; ++i)
                    g.rawUVs->values.append(Vec2f{float(i % 7), float(i / 7)});
                for (std::uint32_t k = 0; k < index.size(); ++k)
                    g.rawUVs->index.as<std::uint32_t>()[k] = index[k];
                if (c.kind == 4) {
                    // A free face slot leaves the pass without edge classes.
                    g.detachFace(17);
                    freeFace(g, 17);
                }
            }
            setJobThreadCount(threads);
            g.prepare(false);
            setJobThreadCount(0);
            ASSERT_EQ(checkTopology(g), "");
            ASSERT_GT(g.vertexCount, 20000u);

            states[threads > 1] = preparedState(g);
        }
        EXPECT_TRUE(states[0] == states[1]);
    }
}

namespace {

// Prepares mesh step by step and by the shortcuts: the tables must come out
// the same. With indexedFrom given, the shortcuts' pass indexes the vertices
// of more corners than that, and the steps walk every fan.
void expectSameByShortcutsAsStepByStep(const TestMesh& mesh, std::uint32_t indexedFrom = 0) {
    std::vector<double> states[2];
    for (const bool direct : {false, true}) {
        Geometry g;
        if (indexedFrom != 0)
            g.fanIndexMinCorners = direct ? indexedFrom : kNoIndex;
        build(mesh, g);
        MeshPreparation(g, direct).run(false);
        ASSERT_EQ(checkTopology(g), "") << (direct ? "by the shortcuts" : "step by step");
        states[direct] = preparedState(g);
    }
    EXPECT_TRUE(states[0] == states[1]);
}

}  // namespace

// A damaged patch (faces repeated, turned over, welded onto other points)
// where a slit's far end x has two open fans, and the one listed first is
// not the one that the slit ends: the re-stitch closes the other fan, and
// the shortcut must not drop it from x's list.
TEST(Preparation, ASlitBesideAVertexWithTwoOpenFansClosesAsStepByStep) {
    TestMesh mesh;
    for (std::uint32_t v = 0; v < 17; ++v)
        mesh.positions.push_back({double(v % 5), double(v / 5), double(v % 3)});
    mesh.triangles = {0,  1,  2,  0,  2,  3,  4,  1,  0,  5,  6,  7,  5,  7,  8,  8,  7,  9,  9,  10, 11,
                      12, 13, 10, 12, 10, 6,  6,  10, 14, 6,  14, 7,  7,  14, 10, 7,  10, 9,  10, 0,  3,
                      10, 3,  11, 13, 15, 10, 10, 15, 4,  10, 4,  14, 14, 4,  0,  14, 0,  10, 7,  14, 16};
    expectSameByShortcutsAsStepByStep(mesh);
}

// A shuffled grid with holes whose vertices are welded in pairs onto one
// index now and then (and the same with some faces doubled, turned over):
// the welded vertices have two or more open fans, of one or more faces,
// whose neighbours have one fan or several, listed at their start or not.
// Moving each further fan to a copy at once, where its neighbours allow
// it, and closing the slits left, must leave the tables as detaching and
// stitching the faces one by one does.
TEST(Preparation, OpenFansMovedToCopiesComeOutTheSameByTheShortcutsAsStepByStep) {
    for (std::uint32_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        const TestMesh grid = makeGrid(12, 10);
        TestMesh mesh;
        mesh.positions = grid.positions;
        for (std::uint32_t f = 0; f < grid.faceCount(); ++f) {
            if (random() % 4 != 0)
                mesh.triangles.insert(mesh.triangles.end(), grid.triangles.begin() + 3 * f,
                                      grid.triangles.begin() + 3 * f + 3);
        }
        // Now and then a vertex's corners go to another vertex anywhere.
        std::vector<std::uint32_t> onto(mesh.vertexCount());
        for (std::uint32_t v = 0; v < onto.size(); ++v)
            onto[v] = random() % (3 + seed % 4) == 0 ? std::uint32_t(random() % onto.size()) : v;
        for (std::uint32_t& v : mesh.triangles)
            v = onto[onto[v]];
        mesh = shuffledFaces(mesh, seed);
        for (std::uint32_t f = 0; f < mesh.faceCount(); ++f)
            std::rotate(mesh.triangles.begin() + 3 * f, mesh.triangles.begin() + 3 * f + random() % 3,
                        mesh.triangles.begin() + 3 * f + 3);
        expectSameByShortcutsAsStepByStep(mesh);
        // The welded vertices indexed too.
        expectSameByShortcutsAsStepByStep(mesh, 3);
        // Now and then a face doubled, turned over: fans that come back to a
        // neighbour leave their copies with two sides of one triangle and a
        // slit between them.
        TestMesh doubled = mesh;
        for (std::uint32_t f = 0; f < mesh.faceCount(); ++f) {
            if (random() % 3 == 0)
                doubled.triangles.insert(doubled.triangles.end(), {mesh.triangles[3 * f + 1],
                                                                   mesh.triangles[3 * f],
                                                                   mesh.triangles[3 * f + 2]});
        }
        expectSameByShortcutsAsStepByStep(shuffledFaces(doubled, seed));
    }
}

TEST(Preparation, APolygonFannedOverThreePointsEndsAsSeparateFaces) {
    // "f 1 2 3 2 3 2 3 ..." as the OBJ reader triangulates it: every edge is
    // used by some 50,000 faces each way, so all edges are borders and each
    // point has a fan per face. Each face ends on copies of its own, all in
    // their point's ring, whether built and prepared by walking or indexed.
    // (Searched fan by fan, this takes minutes.)
    constexpr std::uint32_t kTriangles = 100001;
    std::vector<double> states[2];
    for (const bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "indexed" : "walked");
        Geometry g;
        if (!indexed)
            g.fanIndexMinCorners = kNoIndex;
        for (std::uint32_t v = 0; v < 3; ++v)
            g.positions[g.addVertex()] = {double(v == 1), double(v == 2), 0};
        FanIndexSession fanIndex;
        if (indexed)
            fanIndex.beginGrowing(g);
        for (std::uint32_t i = 0; i < kTriangles; ++i)
            ASSERT_NE(g.addFace(0, i % 2 ? 2 : 1, i % 2 ? 1 : 2), kNoIndex);
        fanIndex.end();
        ASSERT_EQ(listedCornerCount(g, 0), kTriangles);
        g.prepare(false);
        ASSERT_EQ(checkTopology(g), "");
        ASSERT_EQ(g.faceCount, kTriangles);
        ASSERT_EQ(g.vertexCount, 3 * kTriangles);
        for (std::uint32_t v = 0; v < g.vertexCount; ++v)
            ASSERT_EQ(listedCornerCount(g, v), 1u) << "vertex " << v;
        for (std::uint32_t v = 0; v < 3; ++v) {
            const std::vector<std::uint32_t> ring = ringOf(g, v);
            ASSERT_EQ(ring.size(), kTriangles);
            for (const std::uint32_t x : ring)
                ASSERT_TRUE(samePosition(g.positions[x], g.positions[v])) << "copy " << x << " of " << v;
        }
        states[indexed] = preparedState(g);
    }
    EXPECT_TRUE(states[0] == states[1]);
}

// The polygon above, indexed and prepared: three rings of n copies.
void prepareFannedPolygon(Geometry& g, std::uint32_t n) {
    for (std::uint32_t v = 0; v < 3; ++v)
        g.positions[g.addVertex()] = {double(v == 1), double(v == 2), 0};
    {
        FanIndexSession fanIndex(g, FanIndexSession::kGrowing);
        for (std::uint32_t i = 0; i < n; ++i)
            g.addFace(0, i % 2 ? 2 : 1, i % 2 ? 1 : 2);
    }
    g.prepare(false);
}

std::vector<std::uint8_t> featureBytes(const Geometry& g) {
    const std::uint8_t* b = g.vertexFeatures.as<std::uint8_t>();
    return b ? std::vector<std::uint8_t>(b, b + g.vertexCount) : std::vector<std::uint8_t>();
}

// Every corner's twin candidates from the sorted index and from ring ids
// alone, compared; the number offered. The index's entries must be sorted.
std::uint32_t compareIndexedCandidates(Geometry& g, TwinCandidateIndex& index, TwinCandidateIndex& ids) {
    using Entry = TwinCandidateIndex::Entry;
    EXPECT_TRUE(std::is_sorted(index.entries.begin(), index.entries.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.ring, a.target, a.position) < std::tie(b.ring, b.target, b.position);
    }));
    std::uint32_t offered = 0;
    for (std::uint32_t f = 0; f < g.faceSlotCount; ++f) {
        for (std::uint32_t k = 0; k < 3; ++k) {
            std::uint32_t walked[4], indexed[4];
            const std::uint32_t n = g.gatherTwinCandidates(4 * f + k, walked, RingWalk{&ids});
            const std::uint32_t m = g.gatherTwinCandidates(4 * f + k, indexed, RingWalk{&index});
            EXPECT_EQ(n, m) << "corner " << 4 * f + k;
            if (n != m || !std::equal(walked, walked + n, indexed)) {
                ADD_FAILURE() << "corner " << 4 * f + k;
                return offered;
            }
            offered += m;
        }
    }
    return offered;
}

TEST(Preparation, RingIdsAloneGiveTheIndexedTwinCandidates) {
    // The classification's fallback when the sorted index cannot be had:
    // ring ids make ring membership one look-up, the rings are walked in
    // order for candidates. Both ways every corner gets the same list: on
    // poles cut into a copy per corner (a ring that comes round in order of
    // its targets, or the reverse, but for the pole itself) and on the
    // rings of a polygon fanned over three points.
    for (const bool shuffled : {false, true}) {
        SCOPED_TRACE(shuffled ? "shuffled pole sphere" : "pole sphere");
        Geometry g;
        buildPoleSphere(g, 4, 300, shuffled);
        g.prepare(false);
        TwinCandidateIndex index, ids;
        ASSERT_TRUE(index.build(g));
        ASSERT_TRUE(ids.buildRingIds(g));
        EXPECT_GT(compareIndexedCandidates(g, index, ids), 2u * 300u);
    }
    Geometry g;
    prepareFannedPolygon(g, 100001);
    ASSERT_EQ(g.vertexCount, 300003u);
    TwinCandidateIndex index, ids;
    ASSERT_TRUE(index.build(g));
    ASSERT_TRUE(ids.buildRingIds(g));
    ASSERT_TRUE(ids.ringIdsOnly);
    const std::uint32_t offered = compareIndexedCandidates(g, index, ids);
    EXPECT_EQ(offered, 4u * 300003u);
    // A ring that is no clean cycle gives neither.
    std::int32_t* dup = g.duplicates.as<std::int32_t>();
    const std::int32_t kept = dup[5];
    dup[5] = dup[dup[5]];
    EXPECT_FALSE(index.build(g));
    EXPECT_FALSE(ids.buildRingIds(g));
    dup[5] = kept;
}

// The index built in steps as the topology pass spreads them over the cores
// (the rings numbered beside the members of the vertices in no ring, those
// written piece by piece; then the rings' entries task by task, the last
// task first, on several threads) comes out as the one-step build: on poles
// cut into a copy per corner, shuffled (rings that come round out of order),
// on three rings of thousands of copies, and on a grid with many small rings
// spread over all the tasks. A ring that is no clean cycle stops the numbering.
TEST(Preparation, SeamIndexBuiltInStepsMatchesTheOneStepBuild) {
    using Member = TwinCandidateIndex::Member;
    for (const std::uint32_t kind : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(kind);
        Geometry g;
        if (kind <= 1) {
            buildPoleSphere(g, 4, 300, kind == 1);
            g.prepare(false);
        } else if (kind == 2) {
            prepareFannedPolygon(g, 3001);
        } else {
            const TestMesh mesh = makeGrid(120, 80);
            build(mesh, g);
            std::mt19937 random(5);
            std::uint32_t values = mesh.vertexCount();
            ASSERT_TRUE(g.createRawUVTable(values + std::uint32_t(mesh.triangles.size())));
            for (std::uint32_t k = 0; k < mesh.triangles.size(); ++k)
                g.rawUVs->index.as<std::uint32_t>()[k] = random() % 6 == 0 ? values++ : mesh.triangles[k];
            for (std::uint32_t i = 0; i < values + mesh.triangles.size(); ++i)
                g.rawUVs->values.append(Vec2f{float(i % 13), float(i / 13)});
            g.prepare(false);
        }
        TwinCandidateIndex whole, steps;
        ASSERT_TRUE(whole.build(g));
        ASSERT_TRUE(steps.begin(g));
        constexpr std::uint32_t kPiece = 1000;
        const std::uint32_t pieces = (g.vertexCount + kPiece - 1) / kPiece;
        std::atomic<bool> numbered{false}, entered{true};
        setJobThreadCount(4);
        parallelFor(1 + pieces, 1, [&](std::uint32_t piece, std::uint32_t, std::uint32_t) {
            if (piece == 0)
                numbered = steps.numberRings(g);
            else
                steps.loneMembers(g, (piece - 1) * kPiece, piece * kPiece);
        });
        ASSERT_TRUE(numbered);
        parallelFor(TwinCandidateIndex::kEntryTasks, 1, [&](std::uint32_t task, std::uint32_t, std::uint32_t) {
            if (!steps.ringEntries(g, TwinCandidateIndex::kEntryTasks - 1 - task))
                entered = false;
        });
        setJobThreadCount(0);
        ASSERT_TRUE(entered);
        ASSERT_EQ(steps.members.count(), whole.members.count());
        for (std::uint32_t v = 0; v < g.vertexCount; ++v) {
            const Member a = whole.members[v], b = steps.members[v];
            ASSERT_TRUE(a.ring == b.ring && a.position == b.position && a.chosen == b.chosen) << "vertex " << v;
        }
        ASSERT_EQ(steps.entries.count(), whole.entries.count());
        EXPECT_GT(whole.entries.count(), 300u);
        for (std::uint32_t i = 0; i < whole.entries.count(); ++i) {
            const TwinCandidateIndex::Entry a = whole.entries[i], b = steps.entries[i];
            ASSERT_TRUE(a.ring == b.ring && a.target == b.target && a.position == b.position && a.corner == b.corner)
                << "entry " << i;
            const TwinCandidateIndex::Group x = whole.group(a.ring, a.target), y = steps.group(a.ring, a.target);
            ASSERT_TRUE(x.begin == y.begin && x.end == y.end && x.begin <= i && i < x.end) << "entry " << i;
        }
        if (kind == 2) {
            std::int32_t* dup = g.duplicates.as<std::int32_t>();
            const std::int32_t kept = dup[5];
            dup[5] = dup[dup[5]];
            TwinCandidateIndex broken;
            ASSERT_TRUE(broken.begin(g));
            EXPECT_FALSE(broken.numberRings(g));
            dup[5] = kept;
        }
    }
}

TEST(Preparation, SeamClassificationWithoutMemoryForRingIdsEnds) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer the runtime maps memory of its own on demand,
    // and 8 MB of headroom is sometimes too little for it.
    GTEST_SKIP() << "the sanitizer's shadow memory cannot live under an address-space limit";
#else
    // With no memory left even for ring ids the rings are walked, each walk
    // bounded: rings of 100,001 copies once kept this busy for minutes.
    Geometry g;
    prepareFannedPolygon(g, 100001);
    g.classifyAllVertexSeams(false);
    const std::vector<std::uint8_t> indexed = featureBytes(g);
    std::vector<Array<std::uint8_t>> large;
    large.reserve(1u << 12);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!decimora_test::limitAddressSpace(8u << 20))
            _exit(10);
        if (!decimora_test::takeBlocks(large, {1u << 20, 1u << 16, 1u << 12}))
            _exit(11);
        TwinCandidateIndex ids;
        if (ids.buildRingIds(g))
            _exit(12);
        std::fill(g.vertexFeatures.as<std::uint8_t>(), g.vertexFeatures.as<std::uint8_t>() + g.vertexCount, 0xff);
        g.classifyAllVertexSeams(false);
        // Compared in place: a copy would need memory that is not there
        // (or only as the C library's heap happens to hold it).
        const std::uint8_t* b = g.vertexFeatures.as<std::uint8_t>();
        _exit(b && indexed.size() == g.vertexCount && std::equal(indexed.begin(), indexed.end(), b) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

TEST(Preparation, SeamBitsComeOutTheSameOnOneCoreAsOnSeveral) {
    // More vertices than one piece of the classification holds, with texture
    // seams and slits all over: each vertex's bits are its own, whatever
    // core works out which.
    const TestMesh mesh = makeGrid(130, 90);
    std::mt19937 random(7);
    std::vector<std::uint32_t> index(mesh.triangles);
    std::uint32_t values = mesh.vertexCount();
    for (std::uint32_t& i : index) {
        if (random() % 5 == 0)
            i = values++;
    }
    std::vector<std::uint8_t> bits[2];
    for (const std::uint32_t threads : {1u, 4u}) {
        Geometry g;
        build(mesh, g);
        ASSERT_TRUE(g.createRawUVTable(values));
        for (std::uint32_t i = 0; i < values; ++i)
            g.rawUVs->values.append(Vec2f{float(i % 11), float(i / 11)});
        for (std::uint32_t k = 0; k < index.size(); ++k)
            g.rawUVs->index.as<std::uint32_t>()[k] = index[k];
        setJobThreadCount(threads);
        g.prepare(true);
        setJobThreadCount(0);
        ASSERT_GT(g.vertexCount, 2 * 8192u);
        bits[threads > 1] = featureBytes(g);
    }
    EXPECT_GT(std::count_if(bits[0].begin(), bits[0].end(), [](std::uint8_t b) { return b != 0; }), 1000);
    EXPECT_TRUE(bits[0] == bits[1]);
}

TEST(Preparation, SeamBitsOfAllVerticesAtOnceMatchOneVertexAtATime) {
    // The whole pass works out each open first corner's twin once and reads
    // a seam's other side from that; one vertex alone asks both questions
    // itself. Texture slits and seams all over a grid, poles cut into a copy
    // per corner, and a polygon fanned over three points (candidates by the
    // thousand) must come out the same both ways, with preventUVFoldovers on
    // and off.
    struct Case {
        const char* name;
        std::uint32_t kind;
    };
    const Case cases[] = {{"grid with slits", 0},
                          {"pole sphere", 1},
                          {"shuffled pole sphere", 2},
                          {"fanned polygon", 3},
                          {"book", 4}};
    for (const Case& c : cases) {
        for (const bool foldovers : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (foldovers ? ", foldovers prevented" : ""));
            Geometry g;
            if (c.kind == 0 || c.kind == 4) {
                const TestMesh mesh = c.kind == 0 ? makeGrid(40, 30) : makeNonManifoldFan();
                std::mt19937 random(11);
                build(mesh, g);
                std::uint32_t values = mesh.vertexCount();
                std::vector<std::uint32_t> index(mesh.triangles);
                for (std::uint32_t& i : index) {
                    if (c.kind == 0 && random() % 4 == 0)
                        i = values++;
                }
                ASSERT_TRUE(g.createRawUVTable(values));
                for (std::uint32_t i = 0; i < values; ++i)
                    g.rawUVs->values.append(Vec2f{float(i % 5), float(i % 3)});
                for (std::uint32_t k = 0; k < index.size(); ++k)
                    g.rawUVs->index.as<std::uint32_t>()[k] = index[k];
                g.prepare(foldovers);
            } else if (c.kind <= 2) {
                buildPoleSphere(g, 4, 300, c.kind == 2);
                g.prepare(foldovers);
            } else {
                prepareFannedPolygon(g, 3001);
            }
            ASSERT_EQ(checkTopology(g), "");
            std::uint8_t* features = g.vertexFeatures.as<std::uint8_t>();
            ASSERT_NE(features, nullptr);
            std::fill(features, features + g.vertexCount, std::uint8_t(0));
            g.classifyAllVertexSeams(foldovers);
            const std::vector<std::uint8_t> atOnce = featureBytes(g);
            std::fill(features, features + g.vertexCount, std::uint8_t(0));
            for (std::uint32_t v = 0; v < g.vertexCount; ++v)
                g.classifyVertexSeams(v, foldovers);
            // (The polygon's copies pair up across their borders without an attribute to tell.)
            if (c.kind == 4) {
                EXPECT_NE(std::count(atOnce.begin(), atOnce.end(), std::uint8_t(0x04)), 0) << "an unchosen page";
            }
            if (c.kind <= 2) {
                EXPECT_GT(std::count_if(atOnce.begin(), atOnce.end(), [](std::uint8_t b) { return b != 0; }), 100);
            }
            EXPECT_TRUE(atOnce == featureBytes(g));
        }
    }
}

TEST(RawConversion, SplitAllGivesEveryCornerItsOwnVertex) {
    Geometry g;
    build(makeGrid(1, 1), g);
    ASSERT_TRUE(g.faceChannels.createDefaulted<std::uint32_t>(g.smoothingGroups, kTagSmoothingGroups, 1));
    ASSERT_TRUE(g.createRawNormalTable(2));
    g.rawNormals->values.append(Vec3f{0, 0, 1});
    g.rawNormals->values.append(Vec3f{0, 1, 0});
    for (std::uint32_t k = 0; k < 3; ++k) {
        setIndex(g.rawNormals, 0, k, 0);
        setIndex(g.rawNormals, 1, k, 1);
    }
    g.convertToRawAtVertexAttributes(true);
    ASSERT_EQ(checkTopology(g), "");
    EXPECT_EQ(g.vertexCount, 6u);
    EXPECT_EQ(borderCornerCount(g), 6u);
    EXPECT_FALSE(g.isPrepared());
    EXPECT_EQ(g.rawNormals, nullptr);
    EXPECT_EQ(g.faceChannels.find(kTagSmoothingGroups), nullptr);
    std::set<std::uint32_t> vertices(g.cornerVertex.begin(), g.cornerVertex.end());
    EXPECT_EQ(vertices.size(), 6u);
    const Vec3f* n = g.normals.as<Vec3f>();
    for (std::uint32_t s = 0; s < 6; ++s)
        EXPECT_EQ(n[g.cornerVertex[s]].y, s < 3 ? 0.0f : 1.0f);
}

TEST(RawConversion, FaceSetsAloneStillExplodeAndAPlainMeshIsLeftAlone) {
    Geometry withSets;
    build(makeGrid(2, 2), withSets);
    ASSERT_TRUE(withSets.addFaceSets(1));
    withSets.convertToRawAtVertexAttributes(true);
    EXPECT_EQ(withSets.vertexCount, 24u);
    EXPECT_EQ(borderCornerCount(withSets), 24u);

    Geometry plain;
    build(makeGrid(2, 2), plain);
    plain.convertToRawAtVertexAttributes(true);
    EXPECT_EQ(plain.vertexCount, 9u);
    EXPECT_EQ(checkTopology(plain), "");
}

TEST(RawConversion, OnlyClassifiedEdgesAreCutWithoutSplitAll) {
    Geometry g;
    build(makeSphere(6, 8), g);
    ASSERT_TRUE(g.createRawUVTable(0));
    for (std::uint32_t s = 0; s < g.cornerVertex.count(); ++s) {
        g.rawUVs->values.append(Vec2f{float(s), 0});
        g.rawUVs->index.as<std::uint32_t>()[s] = s;
    }
    g.buildEdgeClasses(false);
    g.convertToRawAtVertexAttributes(false);
    ASSERT_EQ(checkTopology(g), "");
    EXPECT_EQ(g.vertexCount, g.faceCount * 3);
    const Vec2f* uv = g.uvs.as<Vec2f>();
    for (std::uint32_t s = 0; s < g.cornerVertex.count(); ++s)
        EXPECT_EQ(uv[g.cornerVertex[s]].x, float(s));
}

TEST(Preparation, PublishesItsStagesToTheProgressRecord) {
    ProgressRecord record;
    record.abortAllowed = 1;
    Geometry g;
    buildCubeWithSideNormals(g);
    g.progress = &record;
    g.prepare(false);
    EXPECT_EQ(record.stageCode, makeTag("MVC1"));
    EXPECT_STREQ(record.stepName, "Validating topology of vertices");
    EXPECT_STREQ(record.stepFormat, "%s: %u of %u done");
    EXPECT_EQ(record.total, 23u) << "the confirming pass runs over the split mesh";
    EXPECT_EQ(record.done, 0u);
    EXPECT_EQ(record.abortAllowed, 0);
    g.computeNormals(false);
    EXPECT_EQ(record.stageCode, makeTag("MVND"));
    EXPECT_STREQ(record.stepName, "Computing vertex normals");
    EXPECT_EQ(record.total, 24u);
    EXPECT_EQ(record.done, 1u);
}

TEST(Preparation, ChoosingAmongTwinCandidates) {
    // Three separate triangles (u, w, a), (w1, u1, b), (w2, u2, c) with w, w1,
    // w2 and u, u1, u2 in duplicate rings: corner 0 (edge u-w) has the two
    // candidates 4 (w1-u1) and 8 (w2-u2), gathered in ring order.
    struct Case {
        const char* name;
        int sets[3];  // -1: no face sets
        bool uvs;     // u2 shares u's texture coordinate, u1 does not
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"other face set first", {0, 1, 0}, false, 8},
        {"same face sets, nothing else", {0, 0, 0}, false, 4},
        {"no face sets, textures decide", {-1, 0, 0}, true, 8},
        {"face sets tie, textures decide", {1, 1, 1}, true, 8},
        {"face sets decide before textures", {0, 0, 1}, true, 4},
    };
    for (const Case& e : cases) {
        SCOPED_TRACE(e.name);
        Geometry g;
        TestMesh m;
        for (std::uint32_t i = 0; i < 9; ++i)
            m.positions.push_back({double(i), double(i % 3), 0});
        m.triangles = {0, 1, 2, 3, 4, 5, 6, 7, 8};
        build(m, g);
        ASSERT_TRUE(g.vertexChannels.create<std::int32_t>(g.duplicates, kTagDuplicates));
        std::int32_t* dup = g.duplicates.as<std::int32_t>();
        dup[1] = 3, dup[3] = 6, dup[6] = 1;
        dup[0] = 4, dup[4] = 7, dup[7] = 0;
        if (e.sets[0] >= 0) {
            ASSERT_TRUE(g.addFaceSets(2));
            for (std::uint32_t f = 0; f < 3; ++f)
                g.faceSets->faceSetIndex.as<std::uint32_t>()[f] = std::uint32_t(e.sets[f]);
        }
        if (e.uvs) {
            ASSERT_TRUE(g.vertexChannels.createDefaulted<Vec2f>(g.uvs, kTagUVs, Vec2f{0, 0}));
            g.uvs.as<Vec2f>()[0] = Vec2f{0.25f, 0.5f};
            g.uvs.as<Vec2f>()[4] = Vec2f{0.75f, 0.5f};
            g.uvs.as<Vec2f>()[7] = Vec2f{0.25f, 0.5f};
            g.uvs.as<Vec2f>()[1] = Vec2f{1, 1};
        }
        std::uint32_t n = 0;
        EXPECT_EQ(g.chooseTwinCorner(0, &n), e.expected);
        EXPECT_EQ(n, 2u);
    }
}

TEST(Preparation, RandomSoupsEndWithOneFanPerVertexAndSoundRings) {
    // Small soups with repeated, flipped, degenerate and non-manifold edges
    // and attribute indices that are missing, shared or out of range.
    for (std::uint32_t seed = 1; seed <= 100; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        TestMesh m;
        const std::uint32_t vertices = 6 + random() % 8;
        for (std::uint32_t v = 0; v < vertices; ++v)
            m.positions.push_back({double(random() % 5), double(random() % 5), double(random() % 3)});
        const std::uint32_t faces = 4 + random() % 30;
        for (std::uint32_t f = 0; f < 3 * faces; ++f)
            m.triangles.push_back(random() % vertices);
        for (const bool convert : {false, true}) {
            Geometry g;
            build(m, g);
            ASSERT_TRUE(g.createRawNormalTable(4));
            ASSERT_TRUE(g.createRawUVTable(4));
            for (std::uint32_t i = 0; i < 4; ++i) {
                g.rawNormals->values.append(Vec3f{float(i), 0, 1});
                g.rawUVs->values.append(Vec2f{float(random() % 3), float(random() % 3)});
            }
            for (std::uint32_t s = 0; s < 3 * faces; ++s) {
                const std::uint32_t pick = random() % 7;
                g.rawNormals->index.as<std::uint32_t>()[s] = pick < 4 ? pick : pick == 4 ? kNoIndex : 100;
                g.rawUVs->index.as<std::uint32_t>()[s] =
                    random() % 3 == 0 ? random() % 5 : g.cornerVertex[s] % 4;
            }
            if (seed % 2) {
                ASSERT_TRUE(
                    g.faceChannels.createDefaulted<std::uint32_t>(g.smoothingGroups, kTagSmoothingGroups, 0));
                for (std::uint32_t f = 0; f < faces; ++f)
                    g.smoothingGroups.as<std::uint32_t>()[f] = random() % 4;
            }
            if (seed % 3 == 0) {
                ASSERT_TRUE(g.addFaceSets(2));
                for (std::uint32_t f = 0; f < faces; ++f)
                    g.faceSets->faceSetIndex.as<std::uint32_t>()[f] = random() % 2;
            }
            if (convert) {
                g.convertToRawAtVertexAttributes(seed % 4 == 0);
                ASSERT_EQ(checkTopology(g), "");
                g.computeNormals(false);
                continue;
            }
            g.prepare(seed % 5 == 0);
            ASSERT_EQ(checkTopology(g), "");
            EXPECT_EQ(fanNodeCount(g), 0u);
            for (std::uint32_t v = 0; v < g.vertexCount; ++v) {
                const std::vector<std::uint32_t> ring = ringOf(g, v);
                ASSERT_LE(ring.size(), g.vertexCount);
                for (std::uint32_t x : ring)
                    EXPECT_TRUE(samePosition(g.positions[x], g.positions[v]));
                Array<std::uint32_t> seam;
                g.collectSeamRing(v, seam);
                for (std::uint32_t x : seam)
                    EXPECT_TRUE(samePosition(g.positions[x], g.positions[v]));
            }
            g.computeNormals(false);
            g.computeFaceNormals();
            g.computeNormals(true);
            if (g.faceSets)
                g.regroupFaces();
            ASSERT_EQ(checkTopology(g), "");
        }
    }
}
