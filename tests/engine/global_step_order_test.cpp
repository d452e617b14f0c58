// The model-wide step order on recorded removal sequences: dense keys that
// follow each mesh's own order, the weighted merge between meshes, the
// meshes back at full resolution with their queues, and queues rebuilt from
// any level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/build/builder_state.h"
#include "engine/hierarchy_record.h"
#include "engine/simplification_hierarchy.h"
#include "model/mesh_marks.h"
#include "model/mesh_tags.h"
#include "runtime/progress_record.h"
#include "support/hierarchy_encoder.h"
#include "support/mesh_fixtures.h"

using namespace decimora_test;

namespace {

// Records up to maxSteps random exact collapses of single-fan vertices.
void recordSteps(HierarchyRecord& r, std::uint32_t seed, std::uint32_t maxSteps) {
    MeshGeometryBase& g = *r.geometry;
    std::mt19937 rng(seed);
    for (std::uint32_t attempt = 0; attempt < 50 * maxSteps && r.stepCount < maxSteps; ++attempt) {
        const std::uint32_t v = rng() % g.vertexCount;
        if (g.vertexCorner[v] == kNoIndex)
            continue;
        const std::vector<std::uint32_t> ring = fanNeighbours(g, v);
        const std::uint32_t t = ring[rng() % ring.size()];
        recordStep(r, v, &t, 0);
    }
}

// Meshes with recorded sequences whose steps carry the given priorities
// (cycled), listed in a hierarchy as the builder leaves it before ordering.
struct RecordedModel {
    static constexpr std::uint32_t kMeshes = 3;
    MeshGeometry<float> geometry[kMeshes];
    MeshRecordRef<HierarchyRecord> record[kMeshes];
    std::vector<std::uint32_t> original[kMeshes];
    SimplificationHierarchy hierarchy;

    RecordedModel(const std::vector<double>* priorities, const float* weights, std::uint32_t steps) {
        EXPECT_TRUE(buildGeometry(makeGrid(7, 7), geometry[0]));
        EXPECT_TRUE(buildGeometry(makeSphere(7, 9), geometry[1]));
        EXPECT_TRUE(buildGeometry(makeTorus(8, 6), geometry[2]));
        for (std::uint32_t m = 0; m < kMeshes; ++m) {
            MeshGeometry<float>& g = geometry[m];
            original[m] = faceTriples(g);
            if (weights[m] != 1.0f) {
                // Stored directly, so that a weight the settings refuse can be tried.
                EXPECT_TRUE(SimplifyAttributes(&g).setWeight(1.0f));
                static_cast<SimplifySettings*>(g.meshRecords.find(kTagSimplifySettings))->weight = weights[m];
            }
            EXPECT_TRUE(createHierarchyRecord(g.meshRecords, record[m], kTagHierarchy));
            HierarchyRecord& r = *record[m];
            EXPECT_TRUE(initHierarchyRecord(r, g));
            recordSteps(r, 3 + m, priorities[m].empty() ? 0 : steps);
            for (std::uint32_t k = 0; k < r.stepCount; ++k) {
                const std::uint32_t v = r.collapseOrder[r.fullVertexCount - 1 - k];
                r.removalError[v] = priorities[m][k % priorities[m].size()];
            }
            r.goToStep(0);
            EXPECT_TRUE(hierarchy.addMesh(&g, &r));
        }
        hierarchy.currentStep = 0;
        EXPECT_TRUE(hierarchy.simplifyQueue.reset(kMeshes));
        EXPECT_TRUE(hierarchy.refineQueue.reset(kMeshes));
    }

    // The global key of step k of mesh m.
    std::uint32_t key(std::uint32_t m, std::uint32_t k) const {
        const HierarchyRecord& r = *record[m];
        return r.stepKey[r.fullVertexCount - 1 - k];
    }
    double priority(std::uint32_t m, std::uint32_t k) const {
        const HierarchyRecord& r = *record[m];
        return r.removalError[r.collapseOrder[r.fullVertexCount - 1 - k]];
    }
};

}  // namespace

TEST(GlobalStepOrder, OneMeshKeepsItsOwnOrderWhateverItsPriorities) {
    // Priorities that rise and fall along the sequence: with one mesh the keys
    // follow the removal order all the same.
    const std::vector<double> priorities[3] = {{3.0, -1.0, 7.0, 0.5, 2.0}, {}, {}};
    const float weights[3] = {2.0f, 1.0f, 1.0f};
    RecordedModel model(priorities, weights, 30);
    const std::uint32_t steps = model.record[0]->stepCount;
    ASSERT_GT(steps, 20u);

    HierarchyBuilder builder;
    ASSERT_TRUE(builder.orderSteps(model.hierarchy));
    for (std::uint32_t k = 0; k < steps; ++k)
        EXPECT_EQ(model.key(0, k), k);
    EXPECT_EQ(model.record[1]->stepCount, 0u);
    for (std::uint32_t m = 0; m < RecordedModel::kMeshes; ++m) {
        EXPECT_EQ(model.record[m]->currentStep(), 0u);
        EXPECT_EQ(faceTriples(model.geometry[m]), model.original[m]) << "mesh " << m;
        EXPECT_EQ(checkTopology(model.geometry[m]), "");
    }

    HierarchyBuilder::initStepHeaps(model.hierarchy);
    EXPECT_TRUE(model.hierarchy.simplifyQueue.contains(0));
    EXPECT_FALSE(model.hierarchy.simplifyQueue.contains(1)) << "a mesh without steps is not queued";
    EXPECT_TRUE(model.hierarchy.refineQueue.isEmpty());
    model.hierarchy.goToStep(1);
    EXPECT_EQ(model.record[0]->currentStep(), 1u) << "step 1 applies the step with key 0";
}

TEST(GlobalStepOrder, WeightsScalePrioritiesByTheirInverseSquare) {
    struct Case {
        const char* name;
        double priority;      // of every step of the first mesh
        double weighted;      // of every step of the second mesh
        float weight;         // of the second mesh
        std::uint32_t first;  // the mesh all of whose steps come first
    } cases[] = {
        {"positive priorities of the weighted mesh shrink and come later", 4.0, 4.0, 2.0f, 0},
        {"negative priorities of the weighted mesh move towards 0 and come earlier", -4.0, -4.0, 2.0f, 1},
        // A stored weight out of the range counts as its nearer end: 0 as
        // 0.01 (factor 1e4, not an infinite one), 1000 as 100 (factor 1e-4).
        {"a stored weight of 0 counts as 0.01", 5e4, 4.0, 0.0f, 0},
        {"a stored weight of 1000 counts as 100", 1e-5, 4.0, 1000.0f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> priorities[3] = {{c.priority}, {c.weighted}, {}};
        const float weights[3] = {1.0f, c.weight, 1.0f};
        RecordedModel model(priorities, weights, 25);
        HierarchyBuilder builder;
        ASSERT_TRUE(builder.orderSteps(model.hierarchy));
        const std::uint32_t a = c.first, b = 1 - c.first;
        const std::uint32_t na = model.record[a]->stepCount, nb = model.record[b]->stepCount;
        ASSERT_GT(na, 0u);
        ASSERT_GT(nb, 0u);
        for (std::uint32_t k = 0; k < na; ++k)
            EXPECT_EQ(model.key(a, k), k);
        for (std::uint32_t k = 0; k < nb; ++k)
            EXPECT_EQ(model.key(b, k), na + k);
    }
}

TEST(GlobalStepOrder, EveryKeyGoesToTheHighestWeightedNextPriority) {
    // Priorities that rise and fall along each sequence, with weights 1, 2
    // and 0.5: replaying the keys in order, the mesh that takes each key has
    // the highest weighted priority among the next steps of all meshes.
    const std::vector<double> priorities[3] = {
        {5.0, 1.0, 9.0, -2.0, 3.0, 0.25},
        {8.0, 12.0, -1.0, 2.0, 40.0},
        {1.0, -6.0, 0.75, 2.5},
    };
    const float weights[3] = {1.0f, 2.0f, 0.5f};
    RecordedModel model(priorities, weights, 20);
    ProgressRecord progress;
    model.hierarchy.progress = &progress;
    progress.title = "previous";
    progress.titleFormat = "Simplifying mesh %u of %u";
    progress.meshCount = 3;
    HierarchyBuilder builder;
    ASSERT_TRUE(builder.orderSteps(model.hierarchy));

    std::uint32_t total = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> byKey;  // key -> (mesh, own step)
    for (std::uint32_t m = 0; m < 3; ++m) {
        total += model.record[m]->stepCount;
        for (std::uint32_t k = 0; k < model.record[m]->stepCount; ++k)
            byKey.push_back({model.key(m, k), m * 1000 + k});
    }
    std::sort(byKey.begin(), byKey.end());
    ASSERT_EQ(byKey.size(), total);
    std::uint32_t next[3] = {0, 0, 0};
    auto weighted = [&](std::uint32_t m) {
        return model.priority(m, next[m]) / (double(weights[m]) * double(weights[m]));
    };
    for (std::uint32_t key = 0; key < total; ++key) {
        ASSERT_EQ(byKey[key].first, key) << "keys are dense";
        const std::uint32_t m = byKey[key].second / 1000;
        ASSERT_EQ(byKey[key].second % 1000, next[m]) << "each mesh keeps its own order";
        for (std::uint32_t o = 0; o < 3; ++o) {
            if (o != m && next[o] < model.record[o]->stepCount) {
                EXPECT_GE(weighted(m), weighted(o)) << "key " << key << ": mesh " << m << " over " << o;
            }
        }
        ++next[m];
    }

    EXPECT_STREQ(progress.title, "Building hierarchy...");
    EXPECT_EQ(progress.titleFormat, nullptr);
    EXPECT_EQ(progress.meshCount, 0u);
    EXPECT_STREQ(progress.stepName, "Ordering vertices");
    EXPECT_EQ(progress.stageCode, makeTag("SmHR"));
    EXPECT_STREQ(progress.stepFormat, "%s: %u of %u done");
    EXPECT_EQ(progress.total, total);
    EXPECT_EQ(progress.abortAllowed, 0);
}

TEST(GlobalStepOrder, QueuesRebuiltAtAnyLevelContinueTheMove) {
    const std::vector<double> priorities[3] = {{2.0, 1.0}, {3.0}, {1.5, -1.0}};
    const float weights[3] = {1.0f, 1.0f, 1.0f};
    RecordedModel model(priorities, weights, 15);
    HierarchyBuilder builder;
    ASSERT_TRUE(builder.orderSteps(model.hierarchy));
    HierarchyBuilder::initStepHeaps(model.hierarchy);
    SimplificationHierarchy& h = model.hierarchy;
    const std::uint32_t steps = h.stepCount;
    ASSERT_GT(steps, 30u);

    for (std::uint32_t target : {steps / 2, steps, 1u}) {
        SCOPED_TRACE(target);
        h.goToStep(target);
        HierarchyBuilder::initStepHeaps(h);
        EXPECT_EQ(h.canSimplify(), target < steps);
        EXPECT_TRUE(h.canRefine());
        if (target < steps) {
            EXPECT_EQ(h.simplifyQueue.topKey(), target) << "the next step is the one with key target";
        }
        EXPECT_EQ(h.refineQueue.topKey(), target - 1);
    }
    h.goToStep(0);
    for (std::uint32_t m = 0; m < RecordedModel::kMeshes; ++m)
        EXPECT_EQ(faceTriples(model.geometry[m]), model.original[m]) << "mesh " << m;
}
