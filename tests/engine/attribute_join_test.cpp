// Joining raw normals and texture coordinates around the vertices of a fan:
// the engine's thresholds, grouping along the fan, the recycling of value
// slots, and values shared with other vertices.
#include "engine/attribute_join.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/mesh_engine.h"
#include "model/mesh_tags.h"
#include "support/mesh_fixtures.h"

namespace {

struct MeshReleaser {
    void operator()(Mesh* m) const { m->release(); }
};
using MeshPtr = std::unique_ptr<Mesh, MeshReleaser>;

// A fan of n faces (0, i, i + 1) around vertex 0 in the plane z = 0, closed
// by (0, n, 1) when closed is set. The corners at vertex 0 come in fan order.
struct Fan {
    MeshPtr mesh;
    MeshGeometry<float>* g;
    std::vector<std::uint32_t> centre;  // corner slots at vertex 0, in fan order
};

Fan makeFan(std::uint32_t n, bool closed) {
    Fan fan{MeshPtr(Mesh::create(SinglePrecisionMesh)), nullptr, {}};
    fan.g = &static_cast<MeshOf<float>*>(fan.mesh.get())->geometry;
    decimora_test::TestMesh shape;
    shape.positions.push_back({0, 0, 0});
    const std::uint32_t ring = closed ? n : n + 1;
    for (std::uint32_t i = 0; i < ring; ++i) {
        const double a = 2 * 3.14159265358979 * i / (closed ? n : n + 2);
        shape.positions.push_back({std::cos(a), std::sin(a), 0});
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t next = closed ? (i + 1) % n + 1 : i + 2;
        shape.triangles.insert(shape.triangles.end(), {0, i + 1, next});
    }
    EXPECT_TRUE(decimora_test::buildGeometry(shape, *fan.g));
    fan.g->walkForward(fan.g->vertexCorner[0], [&](std::uint32_t d) {
        fan.centre.push_back(cornerSlot(d));
        return false;
    });
    EXPECT_EQ(fan.centre.size(), n);
    // An open fan starts at its first face.
    if (!closed) {
        EXPECT_EQ(fan.centre[0], 0u);
    }
    return fan;
}

std::uint32_t* indices(const RawNormalTable& t) {
    return t.index.as<std::uint32_t>();
}
std::uint32_t* indices(const RawUVTable& t) {
    return t.index.as<std::uint32_t>();
}

// Gives the centre corners one value each, in fan order (every other corner
// keeps -1).
void setNormals(Fan& fan, const std::vector<Vec3f>& normals) {
    ASSERT_TRUE(fan.g->createRawNormalTable(0));
    for (std::uint32_t i = 0; i < normals.size(); ++i) {
        fan.g->rawNormals->values.append(normals[i]);
        indices(*fan.g->rawNormals)[fan.centre[i]] = i;
    }
}

void setUVs(Fan& fan, const std::vector<float>& u, bool second = false) {
    ASSERT_TRUE(second ? fan.g->createRawUV2Table(0) : fan.g->createRawUVTable(0));
    RawUVTable& t = second ? *fan.g->rawUV2s : *fan.g->rawUVs;
    for (std::uint32_t i = 0; i < u.size(); ++i) {
        t.values.append(Vec2f{u[i], 0.25f});
        indices(t)[fan.centre[i]] = i;
    }
}

// The centre corners' value indices, in fan order.
template <class Table>
std::vector<std::uint32_t> centreIndices(const Fan& fan, const Table& t) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t s : fan.centre)
        out.push_back(t.index.template as<std::uint32_t>()[s]);
    return out;
}

Vec3f around(float degrees) {
    const float a = degrees * 3.14159265f / 180.0f;
    return Vec3f{std::sin(a), 0, std::cos(a)};
}

using Indices = std::vector<std::uint32_t>;

}  // namespace

TEST(AttributeJoin, EngineClampsAnglesAndTolerances) {
    EXPECT_FLOAT_EQ(normalJoinThreshold(200.0f), normalJoinThreshold(180.0f));
    EXPECT_FLOAT_EQ(normalJoinThreshold(180.0f), -1.00001f);
    EXPECT_FLOAT_EQ(normalJoinThreshold(-5.0f), normalJoinThreshold(0.0f));
    EXPECT_FLOAT_EQ(normalJoinThreshold(0.0f), 0.99999f);
    EXPECT_FLOAT_EQ(normalJoinThreshold(std::nanf("")), 0.99999f);
    EXPECT_EQ(uvJoinTolerance(0.0f), 1e-8f);
    EXPECT_EQ(uvJoinTolerance(-3.0f), 1e-8f);
    EXPECT_EQ(uvJoinTolerance(std::nanf("")), 1e-8f);
    EXPECT_EQ(uvJoinTolerance(0.5f), 0.5f);
}

// The normals of a closed fan of four faces, 10 degrees apart in a chain.
TEST(AttributeJoin, NormalAnglesThroughTheEngine) {
    struct Case {
        float angle;
        std::uint32_t affected;
        Indices expected;
    };
    const Case cases[] = {
        {200.0f, 1, {3, 3, 3, 3}},  // acts as 180: one group, slot 3 freed last is reused
        {180.0f, 1, {3, 3, 3, 3}},
        {15.0f, 1, {3, 3, 3, 3}},  // each neighbour within 15 degrees, the chain joins all
        {5.0f, 0, {0, 1, 2, 3}},
        {-5.0f, 0, {0, 1, 2, 3}},  // acts as 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        Fan fan = makeFan(4, true);
        setNormals(fan, {around(0), around(10), around(20), around(30)});
        std::unique_ptr<MeshEngine> engine(createMeshEngine(1, 1, 0));
        ASSERT_TRUE(engine->addMesh(fan.mesh.get()));
        EXPECT_EQ(engine->joinNormals(c.angle), c.affected);
        EXPECT_EQ(centreIndices(fan, *fan.g->rawNormals), c.expected);
        // Freed slots are reused: the list never grows here.
        EXPECT_EQ(fan.g->rawNormals->values.count(), 4u);
        if (c.affected) {
            const Vec3f n = fan.g->rawNormals->values[3];
            EXPECT_NEAR(n.x, std::sin(15 * 3.14159265 / 180), 1e-5);
            EXPECT_NEAR(n.z, std::cos(15 * 3.14159265 / 180), 1e-5);
        }
    }
}

// Grouping rules on small fans, joined directly with a cosine threshold.
TEST(AttributeJoin, GroupsFollowTheFan) {
    const Vec3f x{1, 0, 0}, z{0, 0, 1};
    struct Case {
        const char* name;
        std::uint32_t faces;
        bool closed;
        std::vector<Vec3f> normals;
        float threshold;
        std::uint32_t affected;
        Indices expected;
    };
    const Case cases[] = {
        // Equal values at angle 0 (threshold 0.99999) join.
        {"equal values join at angle 0", 3, false, {z, z, x}, 0.99999f, 1, {1, 1, 2}},
        // In an open fan the ends are not neighbours; in a closed one they are.
        {"open fan ends apart", 3, false, {z, x, z}, 0.99999f, 0, {0, 1, 2}},
        {"closed fan ends meet", 3, true, {z, x, z}, 0.99999f, 1, {2, 1, 2}},
        // Opposite normals joined at 180 degrees sum to nothing: left alone.
        {"no common direction", 2, false, {z, Vec3f{0, 0, -1}}, -1.00001f, 0, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fan fan = makeFan(c.faces, c.closed);
        setNormals(fan, c.normals);
        EXPECT_EQ(joinVertexNormals(*fan.g, c.threshold), c.affected);
        EXPECT_EQ(centreIndices(fan, *fan.g->rawNormals), c.expected);
        for (const Vec3f& n : fan.g->rawNormals->values)
            EXPECT_FALSE(std::isnan(n.x) || std::isnan(n.y) || std::isnan(n.z));
    }
}

TEST(AttributeJoin, AFanOnOneValueIsNotCountedAndARerunAddsNothing) {
    Fan fan = makeFan(4, true);
    setNormals(fan, {around(0), around(0.5f), around(1), around(40)});
    indices(*fan.g->rawNormals)[fan.centre[1]] = 0;  // the second corner shares the first's value
    EXPECT_EQ(joinVertexNormals(*fan.g, normalJoinThreshold(2.0f)), 1u);
    const Indices once = centreIndices(fan, *fan.g->rawNormals);
    EXPECT_EQ(once[0], once[1]);
    EXPECT_EQ(once[0], once[2]);
    EXPECT_NE(once[0], once[3]);
    const std::uint32_t values = fan.g->rawNormals->values.count();
    EXPECT_EQ(joinVertexNormals(*fan.g, normalJoinThreshold(2.0f)), 0u);
    EXPECT_EQ(centreIndices(fan, *fan.g->rawNormals), once);
    EXPECT_EQ(fan.g->rawNormals->values.count(), values);

    // All corners already on one value: nothing to count.
    Fan same = makeFan(3, true);
    setNormals(same, {around(0), around(0), around(0)});
    for (std::uint32_t s : same.centre)
        indices(*same.g->rawNormals)[s] = 1;
    EXPECT_EQ(joinVertexNormals(*same.g, normalJoinThreshold(180.0f)), 0u);
    EXPECT_EQ(same.g->rawNormals->values.count(), 3u);
}

TEST(AttributeJoin, AValueSharedWithAnotherVertexSurvives) {
    Fan fan = makeFan(3, false);
    setNormals(fan, {around(0), around(3), around(60)});
    // Vertex 1's corner in the first face also uses value 0.
    indices(*fan.g->rawNormals)[1] = 0;
    EXPECT_EQ(joinVertexNormals(*fan.g, normalJoinThreshold(5.0f)), 1u);
    const Indices joined = centreIndices(fan, *fan.g->rawNormals);
    EXPECT_EQ(joined[0], joined[1]);
    EXPECT_NE(joined[0], 0u);
    EXPECT_EQ(indices(*fan.g->rawNormals)[1], 0u);
    const Vec3f kept = fan.g->rawNormals->values[0];
    EXPECT_EQ(kept.x, around(0).x);
    EXPECT_EQ(kept.z, around(0).z);
}

TEST(AttributeJoin, TextureCoordinateChains) {
    const float t = 0.01f;
    struct Case {
        const char* name;
        std::vector<float> u;
        float tolerance;
        Indices expected;
    };
    const Case cases[] = {
        // The outer two are 0.8 and 1.2 tolerances apart, and join through the middle one.
        {"0.4 steps", {0.5f, 0.5f + 0.4f * t, 0.5f + 0.8f * t}, t, {2, 2, 2}},
        {"0.6 steps", {0.5f, 0.5f + 0.6f * t, 0.5f + 1.2f * t}, t, {2, 2, 2}},
        {"1.2 steps", {0.5f, 0.5f + 1.2f * t, 0.5f + 2.4f * t}, t, {0, 1, 2}},
        // Tolerance 0 acts as 1e-8.
        {"tolerance 0, close", {0.0f, 5e-9f, 1.0f}, 0.0f, {1, 1, 2}},
        {"tolerance 0, apart", {0.0f, 2e-8f, 1.0f}, 0.0f, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fan fan = makeFan(3, false);
        setUVs(fan, c.u);
        std::unique_ptr<MeshEngine> engine(createMeshEngine(1, 1, 0));
        ASSERT_TRUE(engine->addMesh(fan.mesh.get()));
        engine->joinUVs(c.tolerance);
        EXPECT_EQ(centreIndices(fan, *fan.g->rawUVs), c.expected);
        if (c.expected[0] == c.expected[2]) {
            EXPECT_NEAR(fan.g->rawUVs->values[2].x, (c.u[0] + c.u[1] + c.u[2]) / 3, 1e-6);
        }
    }
}

TEST(AttributeJoin, BothTextureSetsAndTheJoinAnalysis) {
    Fan fan = makeFan(3, false);
    setUVs(fan, {0.1f, 0.1001f, 0.9f});
    setUVs(fan, {0.3f, 0.7f, 0.7001f}, true);
    // An out-of-range index is no value: never grouped, never rewritten.
    indices(*fan.g->rawUVs)[fan.centre[2]] = 77;
    std::unique_ptr<MeshEngine> engine(createMeshEngine(1, 1, 0));
    ASSERT_TRUE(engine->addMesh(fan.mesh.get()));
    engine->findVerticesToJoin(false, 0.01f, -1.0f);
    ASSERT_NE(fan.g->meshRecords.find(kTagJoinData), nullptr);
    EXPECT_EQ(engine->joinUVs(0.001f), 2u);
    EXPECT_EQ(centreIndices(fan, *fan.g->rawUVs), (Indices{1, 1, 77}));
    EXPECT_EQ(centreIndices(fan, *fan.g->rawUV2s), (Indices{0, 2, 2}));
    // The analysis describes the mesh before the change: gone.
    EXPECT_EQ(fan.g->meshRecords.find(kTagJoinData), nullptr);
}
