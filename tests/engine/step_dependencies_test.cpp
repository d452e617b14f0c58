// Level-of-detail moves whose steps run side by side on several threads
// against the same moves one step after the other: built hierarchies of a
// scan-like open surface and of a sphere with a texture seam (whose steps
// take '#Dup' copies along), jumps to levels in both directions, targets
// inside the recorded steps and past them, round trips, and moves after an
// edit that puts the faces out of step order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/hierarchy_record.h"
#include "engine/mesh_engine.h"
#include "model/mesh_tags.h"
#include "runtime/parallel_work.h"
#include "support/mesh_fixtures.h"

using namespace decimora_test;

namespace {

struct MeshReleaser {
    void operator()(Mesh* m) const { m->release(); }
};
using MeshPtr = std::unique_ptr<Mesh, MeshReleaser>;
using EnginePtr = std::unique_ptr<MeshEngine>;

// A grid bent into hills and roughened, like a patch of a scan (open border).
TestMesh makeScanPatch(std::uint32_t n, std::uint32_t seed) {
    TestMesh mesh = makeGrid(n, n);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(-0.002, 0.002);
    for (Vec3d& p : mesh.positions)
        p.z = 0.05 * std::sin(7 * p.x) * std::cos(5 * p.y) + noise(rng);
    return mesh;
}

// Texture coordinates with a seam where the sphere's longitude wraps, so
// that preparation makes '#Dup' copies along one meridian.
void addSeamUVs(MeshGeometry<float>& g) {
    const double pi = 3.14159265358979323846;
    const std::uint32_t n = g.vertexCount;
    ASSERT_TRUE(g.createRawUVTable(2 * n));
    std::vector<double> lon(n);
    for (std::uint32_t v = 0; v < n; ++v) {
        const auto& p = g.positions[v];
        const bool pole = p.x == 0 && p.y == 0;
        double u = pole ? 0.5 : std::atan2(double(p.y), double(p.x)) / (2 * pi);
        if (u < 0)
            u += 1;
        lon[v] = pole ? -1.0 : u;
        const float lat = float(std::acos(std::clamp(double(p.z), -1.0, 1.0)) / pi);
        g.rawUVs->values.append(Vec2f{float(u), lat});
        g.rawUVs->values.append(Vec2f{float(u + 1), lat});
    }
    std::uint32_t* index = g.rawUVs->index.template as<std::uint32_t>();
    for (std::uint32_t f = 0; f < g.faceCount; ++f) {
        bool wraps = false;
        for (std::uint32_t k = 0; k < 3; ++k)
            wraps |= lon[g.cornerVertex[3 * f + k]] > 0.5;
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t v = g.cornerVertex[3 * f + k];
            index[3 * f + k] = 2 * v + (wraps && lon[v] == 0.0 ? 1 : 0);
        }
    }
}

// One model with its built hierarchy.
struct Model {
    MeshPtr mesh;
    EnginePtr engine;

    Model(const TestMesh& shape, bool seam) : mesh(Mesh::create(SinglePrecisionMesh)) {
        auto& g = static_cast<MeshOf<float>*>(mesh.get())->geometry;
        EXPECT_TRUE(buildGeometry(shape, g));
        if (seam)
            addSeamUVs(g);
        mesh->bounds.radius = 1.0f;
        engine.reset(createMeshEngine(1, 1, 0));
        EXPECT_TRUE(engine->addMesh(mesh.get()));
        engine->computeModelSize();
        engine->prepareMeshes();
        engine->buildHierarchy();
    }
    ~Model() {
        engine->simplificationHierarchy().clear();
        engine->removeAllMeshes();
    }

    SimplificationHierarchy& h() { return engine->simplificationHierarchy(); }
    MeshGeometryBase& g() { return mesh->baseGeometry(); }
    HierarchyRecord& record() { return *static_cast<HierarchyRecord*>(g().meshRecords.find(kTagHierarchy)); }

    // Everything a move leaves that a later move, an export or the window can see.
    std::vector<std::uint32_t> state() {
        const MeshGeometryBase& m = g();
        const HierarchyRecord& r = record();
        std::vector<std::uint32_t> all{m.faceCount,
                                       m.faceSlotCount,
                                       m.freeFace,
                                       m.cornerVertex.count(),
                                       m.faceChannels.elementCount,
                                       m.cornerChannels.elementCount};
        all.insert(all.end(), m.cornerVertex.data(), m.cornerVertex.data() + m.cornerVertex.count());
        all.insert(all.end(), m.cornerTwin.data(), m.cornerTwin.data() + m.cornerTwin.count());
        all.insert(all.end(), m.vertexCorner.data(), m.vertexCorner.data() + m.vertexCorner.count());
        if (m.faceSets) {
            if (m.faceSets->faceSetIndex.data) {
                const std::uint32_t* set = m.faceSets->faceSetIndex.as<std::uint32_t>();
                all.insert(all.end(), set, set + m.faceCount);
            }
            for (const FaceSetRecord& s : m.faceSets->records)
                all.push_back(s.faceCount);
            all.push_back(m.faceSets->grouped);
        }
        std::uint32_t bits;
        std::memcpy(&bits, &r.maxError, 4);
        all.insert(all.end(), {r.stepsApplied, r.vertexCount, r.splitPairCursor, bits});
        for (const float e : r.faceSetError) {
            std::memcpy(&bits, &e, 4);
            all.push_back(bits);
        }
        SimplificationHierarchy& s = h();
        all.insert(all.end(), {s.faceCount, s.vertexCount, s.currentStep, s.canSimplify(), s.canRefine()});
        return all;
    }
};

struct Move {
    bool byFaces;
    // A share of the full faces (byFaces) or of the steps.
    double share;
};

// Runs the moves on the model with threads threads and on the reference one
// step after the other, comparing after each.
void compareMoves(Model& byThreads, Model& single, std::uint32_t threads, const std::vector<Move>& moves,
                  const char* what) {
    for (const Move& move : moves) {
        SCOPED_TRACE(testing::Message() << what << ": " << (move.byFaces ? "faces " : "step ") << move.share);
        for (Model* m : {&byThreads, &single}) {
            setJobThreadCount(m == &byThreads ? threads : 1);
            SimplificationHierarchy& h = m->h();
            if (move.byFaces)
                h.goToFaceCount(std::uint32_t(std::lround(move.share * h.fullFaces())));
            else
                h.goToStep(std::uint32_t(std::lround(move.share * h.steps())));
        }
        setJobThreadCount(0);
        ASSERT_EQ(byThreads.state(), single.state());
        EXPECT_EQ(checkTopology(byThreads.g()), "");
    }
}

}  // namespace

TEST(StepDependencies, MovesSideBySideReachTheStatesOfSingleSteps) {
    const std::vector<Move> moves = {{true, 0.01}, {true, 1.0},   {true, 0.4},   {true, 0.7},  {true, 0.05},
                                     {false, 0.5}, {false, 0.2},  {true, 0.02},  {false, 1.0}, {true, 0.3},
                                     {false, 0.0}, {true, 0.013}, {true, 0.011}, {true, 0.9},  {false, 0.97},
                                     {true, 0.25}, {true, 1.0}};
    struct Shape {
        const char* name;
        TestMesh mesh;
        bool seam;
    };
    const Shape shapes[] = {{"scan patch", makeScanPatch(48, 3), false},
                            {"sphere with a seam", makeSphere(24, 40), true}};
    for (const Shape& shape : shapes) {
        for (std::uint32_t threads : {3u, 4u, 8u}) {
            SCOPED_TRACE(testing::Message() << shape.name << ", " << threads << " threads");
            Model byThreads(shape.mesh, shape.seam), single(shape.mesh, shape.seam);
            ASSERT_GT(byThreads.h().steps(), 500u);
            // Moves and records this small run one step after the other in
            // the program: here they run side by side.
            byThreads.record().sideBySideSteps = 1;
            byThreads.record().sideBySideWidth = 1;
            byThreads.record().pacesChoose = false;
            ASSERT_EQ(byThreads.state(), single.state());
            compareMoves(byThreads, single, threads, moves, "in step order");
            EXPECT_GT(byThreads.record().stepsSideBySide, 0u) << "some steps ran side by side";
            EXPECT_EQ(single.record().stepsSideBySide, 0u);

            // An edit that moves faces: the steps no longer remove the last
            // faces, so every move runs one step after the other, until a
            // move down to the coarsest level finds the faces in step order
            // again.
            for (Model* m : {&byThreads, &single}) {
                MeshGeometryBase& g = m->g();
                for (std::uint32_t f = 0; f + 1 < g.faceCount; f += 7)
                    g.swapFaces(f, g.faceCount - 1 - f / 7);
            }
            ASSERT_EQ(byThreads.state(), single.state());
            const std::uint64_t before = byThreads.record().stepsSideBySide;
            compareMoves(byThreads, single, threads, {{true, 0.3}, {true, 0.9}, {false, 0.6}},
                         "after an edit");
            EXPECT_EQ(byThreads.record().stepsSideBySide, before);
            compareMoves(byThreads, single, threads, {{false, 1.0}, {true, 0.5}, {true, 0.02}, {false, 0.1}},
                         "in step order again");
            EXPECT_GT(byThreads.record().stepsSideBySide, before);
        }
    }
}
