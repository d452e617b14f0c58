// The engine's joins: percent tolerances that follow the model size, the
// find that leaves its analysis, and the welds with their follow-ups on
// every mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "engine/mesh_engine.h"
#include "model/mesh_tags.h"
#include "runtime/progress_record.h"
#include "support/mesh_fixtures.h"

using decimora_test::TestMesh;

namespace {

// Gives a mesh back through release() rather than delete. In these tests the pointers are declared
// before the engines, so an engine is destroyed while its meshes still exist.
struct MeshReleaser {
    void operator()(Mesh* m) const { m->release(); }
};
using MeshPtr = std::unique_ptr<Mesh, MeshReleaser>;

template <class Real>
class MeshEngineJoinTest : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(MeshEngineJoinTest, Precisions);

// A unit sphere's faces on vertices of their own, each copy moved by up to
// offset on every axis.
TestMesh jitteredSoup(std::uint32_t seed, double offset) {
    // The tests call makeSphere(6, 10) again for the expected vertex count after a weld, so the
    // two arguments must change together everywhere.
    const TestMesh sphere = decimora_test::makeSphere(6, 10);
    std::mt19937 random(seed);
    // With an offset of 0 the copies of a vertex stay exact duplicates. Otherwise two copies can
    // lie up to twice the offset apart on each axis.
    std::uniform_real_distribution<double> jitter(-offset, offset);
    TestMesh soup;
    for (std::uint32_t v : sphere.triangles) {
        // The index is taken before the position is appended, so corner k refers to vertex k. The
        // other order would point every corner one vertex too far.
        soup.triangles.push_back(soup.vertexCount());
        const Vec3d& p = sphere.positions[v];
        // Braces evaluate their elements from left to right, so the draws for x, y and z come in a
        // fixed order and a seed repeats the same soup.
        soup.positions.push_back({p.x + jitter(random), p.y + jitter(random), p.z + jitter(random)});
    }
    return soup;
}

template <class Real>
MeshPtr meshOf(const TestMesh& shape, float radius) {
    // The kind must match Real, because the cast to MeshOf<Real> below is unchecked.
    Mesh* m = Mesh::create(sizeof(Real) == 4 ? SinglePrecisionMesh : DoublePrecisionMesh);
    EXPECT_TRUE(decimora_test::buildGeometry(shape, static_cast<MeshOf<Real>*>(m)->geometry));
    // The radius is set by hand because the engine takes its model size from it. A value of 1
    // makes a percent tolerance one hundredth of a unit.
    m->bounds.radius = radius;
    return MeshPtr(m);
}

template <class Real>
std::unique_ptr<MeshEngine> engineOf() {
    // With the first two arguments at 1, the third selects the precision, so the engine accepts
    // the meshes that meshOf builds for the same Real.
    return std::unique_ptr<MeshEngine>(createMeshEngine(1, 1, sizeof(Real) == 8));
}

// Copies the links out, so they outlive the record that a later join drops. A mesh with no record
// gives an empty list, so two such meshes compare equal; check the found count as well.
std::vector<std::uint32_t> linksOf(const Mesh& m) {
    const auto* record = static_cast<const JoinAnalysis*>(m.baseGeometry().meshRecords.find(kTagJoinData));
    std::vector<std::uint32_t> links;
    if (record)
        links.assign(record->links.begin(), record->links.end());
    return links;
}

}  // namespace

// Two engines get the same soup, and one is scaled by 1000. One percent is 0.01 units in the first
// and 10 in the second, so both must find the same vertices, form the same links and weld to the
// same faces.
TYPED_TEST(MeshEngineJoinTest, PercentJoinFollowsAUnitsChange) {
    using Real = TypeParam;
    const TestMesh soup = jitteredSoup(5, 0.004);
    MeshPtr plain = meshOf<Real>(soup, 1.0f), scaled = meshOf<Real>(soup, 1.0f);
    auto a = engineOf<Real>(), b = engineOf<Real>();
    ASSERT_TRUE(a->addMesh(plain.get()));
    ASSERT_TRUE(b->addMesh(scaled.get()));
    a->computeModelSize();
    b->computeModelSize();
    b->scaleMeshes(1000.0);
    EXPECT_EQ(b->modelSize, 1000.0f);

    const std::uint32_t found = a->findVerticesToJoin(true, 1.0f, -1.0f);
    // The find counts every vertex that has a partner within the tolerance, not the pairs or the
    // clusters. In a soup that is every vertex.
    EXPECT_EQ(found, soup.vertexCount());
    EXPECT_EQ(b->findVerticesToJoin(true, 1.0f, -1.0f), found);
    // The links have to be compared before the joins below, which remove the records.
    EXPECT_EQ(linksOf(*scaled), linksOf(*plain));
    const std::uint32_t merged = a->joinVertices(true, 1.0f, -1.0f);
    // The join returns the number of merged clusters, one for each vertex of the sphere, and not
    // the number of vertices that went away.
    EXPECT_EQ(merged, decimora_test::makeSphere(6, 10).vertexCount());
    EXPECT_EQ(b->joinVertices(true, 1.0f, -1.0f), merged);
    EXPECT_EQ(decimora_test::faceTriples(scaled->baseGeometry()),
              decimora_test::faceTriples(plain->baseGeometry()));
    EXPECT_EQ(decimora_test::checkTopology(scaled->baseGeometry()), "");
}

TYPED_TEST(MeshEngineJoinTest, JoinWeldsEveryMeshAndDropsTheAnalysis) {
    using Real = TypeParam;
    // Half a percent of size 1 is 0.005. The first soup has exact copies; in the second they are
    // at most 0.002 apart on each axis, about 0.0035 in all, so both weld completely.
    MeshPtr first = meshOf<Real>(jitteredSoup(1, 0.0), 1.0f),
            second = meshOf<Real>(jitteredSoup(2, 0.001), 1.0f);
    auto engine = engineOf<Real>();
    EXPECT_TRUE(engine->provides(MeshEngine::Operation::JoinVertices));
    ProgressRecord progress;
    engine->setProgressRecord(&progress);
    ASSERT_TRUE(engine->addMesh(first.get()));
    ASSERT_TRUE(engine->addMesh(second.get()));
    engine->computeModelSize();
    // After the join the flag of vertex 5 sits on its cluster's survivor.
    FixedVertexSet* fixed = engine->fixedVertices(1);
    ASSERT_TRUE(fixed->setFixed(5, false));

    // The find leaves a record in each mesh for the view.
    const std::uint32_t found = engine->findVerticesToJoin(true, 0.5f, -1.0f);
    EXPECT_EQ(found, first->baseGeometry().vertexCount + second->baseGeometry().vertexCount);
    EXPECT_NE(first->baseGeometry().meshRecords.find(kTagJoinData), nullptr);
    EXPECT_NE(second->baseGeometry().meshRecords.find(kTagJoinData), nullptr);

    const std::uint32_t vertices = decimora_test::makeSphere(6, 10).vertexCount();
    // The result is summed over the registered meshes, and each one welds back to the same sphere.
    EXPECT_EQ(engine->joinVertices(true, 0.5f, -1.0f), 2 * vertices);
    EXPECT_STREQ(progress.titleFormat, kJoinVerticesTitle);
    EXPECT_EQ(progress.meshCount, 2u);
    EXPECT_EQ(progress.meshIndex, 2u);
    for (const Mesh* m : {first.get(), second.get()}) {
        const MeshGeometryBase& g = m->baseGeometry();
        EXPECT_EQ(g.meshRecords.find(kTagJoinData), nullptr);
        EXPECT_EQ(decimora_test::checkTopology(g), "");
        // Each loose triangle starts with only border edges, so a count of zero shows that the
        // weld also reconnected the faces into a closed surface.
        EXPECT_EQ(decimora_test::borderCornerCount(g), 0u);
    }
    // The count stays at 1: the lock is neither lost with its vertex nor copied to others in the
    // cluster.
    EXPECT_EQ(engine->fixedVertexCount(), 1u);
    const std::uint8_t* flags = fixed->flags();
    for (std::uint32_t v = 0; v < second->baseGeometry().vertexCount; ++v) {
        if (flags[v]) {
            EXPECT_NE(second->baseGeometry().vertexCorner[v], kNoIndex) << v;
        }
    }
}

TYPED_TEST(MeshEngineJoinTest, ModelSizeThatIsNoNumberJoinsNothingInPercent) {
    using Real = TypeParam;
    MeshPtr m = meshOf<Real>(jitteredSoup(3, 0.0), 1.0f);
    auto engine = engineOf<Real>();
    ASSERT_TRUE(engine->addMesh(m.get()));
    for (const float size :
         {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        // The size is written directly, since computing it from the bounds would give an ordinary
        // number.
        engine->modelSize = size;
        // One percent of infinity would reach every vertex, and comparisons with a NaN are false.
        // Both sizes must end in no match rather than in a collapsed mesh.
        EXPECT_EQ(engine->findVerticesToJoin(true, 1.0f, -1.0f), 0u) << size;
        EXPECT_EQ(engine->joinVertices(true, 1.0f, -1.0f), 0u) << size;
        EXPECT_EQ(m->baseGeometry().faceCount, decimora_test::makeSphere(6, 10).faceCount());
    }
    // Absolute tolerances do not use the model size.
    EXPECT_GT(engine->joinVertices(false, 1e-4f, -1.0f), 0u);
}

TYPED_TEST(MeshEngineJoinTest, JoinWithAttributeLimitsSplitsByStoredNormals) {
    using Real = TypeParam;
    // Two triangles meeting at the origin, their stored normals 8 degrees apart.
    TestMesh m;
    // Vertices 0 and 3 share the origin, while all other pairs are at least 1 apart. With a
    // tolerance of 1e-3 there is only one possible merge.
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {-1, 0, 0}, {0, -1, 0}};
    m.triangles = {0, 1, 2, 3, 4, 5};
    // Without limits the differing normals keep the pair apart. A limit of 10 degrees admits the 8
    // between them and merges one cluster; a limit of 6 does not.
    const struct {
        bool limits;
        float angle;
        std::uint32_t merged;
    } rows[] = {{false, 0, 0}, {true, 10.0f, 1}, {true, 6.0f, 0}};
    for (const auto& row : rows) {
        // Each row needs a fresh mesh, because a successful join changes it.
        MeshPtr mesh = meshOf<Real>(m, 1.0f);
        ChannelHandle normals;
        ASSERT_TRUE(mesh->baseGeometry().vertexChannels.template createDefaulted<Vec3f>(normals, kTagNormals,
                                                                                        Vec3f{0, 0, 1}));
        const float a = 8.0f * 0.017453292f;
        // Vertex 3 is tilted by 8 degrees in the xz plane, to about (0.139, 0, 0.990), while the
        // others keep the default normal along z.
        normals.as<Vec3f>()[3] = {std::sin(a), 0, std::cos(a)};
        auto engine = engineOf<Real>();
        ASSERT_TRUE(engine->addMesh(mesh.get()));
        engine->computeModelSize();
        const JoinAttributeLimits limits{row.angle, 1e-4f};
        EXPECT_EQ(engine->joinVerticesNormalsAndUVs(false, row.limits ? &limits : nullptr, 1e-3f), row.merged)
            << row.limits << " " << row.angle;
        // The analysis must be gone in every row, including those that merge nothing.
        EXPECT_EQ(mesh->baseGeometry().meshRecords.find(kTagJoinData), nullptr);
    }
}
