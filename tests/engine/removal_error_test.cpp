// The removal error under an error limit: the measure on small fixtures, the
// build stopping where the error would pass each mesh's limit, the errors
// along a face set's removals, and builds of the same model at scales far
// from unit size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "engine/build/builder_state.h"
#include "engine/hierarchy_record.h"
#include "engine/simplification_hierarchy.h"
#include "model/mesh_marks.h"
#include "model/mesh_tags.h"
#include "support/build_test_access.h"
#include "support/mesh_fixtures.h"
#include "support/reduction_setup.h"

using namespace decimora_test;

using BuilderAccess = HierarchyBuilderTestAccess;
using PriorityAccess = RemovalPriorityTestAccess;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A regular hexagon of radius 1 in the plane z = 0 around a centre vertex 0
// at height `lift`.
TestMesh makeHexagonFan(double lift) {
    TestMesh mesh;
    mesh.positions.push_back({0, 0, lift});
    // The ring starts at angle 0 and runs counter-clockwise seen from +z, so every face (0, i,
    // next) faces upwards.
    for (int i = 0; i < 6; ++i)
        mesh.positions.push_back({std::cos(kPi / 3 * i), std::sin(kPi / 3 * i), 0});
    // The index i % 6 + 1 closes the ring: i = 1 gives 2, and i = 6 gives 1 again.
    for (std::uint32_t i = 1; i <= 6; ++i)
        mesh.triangles.insert(mesh.triangles.end(), {0, i, i % 6 + 1});
    return mesh;
}

// A flat ring around vertex 0 that vertex 0 sees whole but vertex 1 does not:
// collapsing 0 onto 1 turns the face (1, 4, 5) upside down.
TestMesh makeConcaveFan() {
    TestMesh mesh;
    // Vertex 5 at (0, -0.1) is the dent. Seen from vertex 0, the face (0, 4, 5) has a cross
    // product of 0.1; with 0 moved onto 1 at (1, 0) it becomes 0.2 - 1 = -0.8, and the change of
    // sign is the fold. Moving vertex 5 outwards could take the fold away and with it the purpose
    // of the tests that use this mesh.
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 1, 0}, {-1, -1, 0}, {0, -0.1, 0}, {1, -1, 0}};
    for (std::uint32_t i = 1; i <= 6; ++i)
        mesh.triangles.insert(mesh.triangles.end(), {0, i, i % 6 + 1});
    return mesh;
}

// A height field over an n x n grid: two smooth waves and a reproducible
// jitter, so that every removal moves the surface a little.
TestMesh makeBumpyGrid(std::uint32_t n, double amplitude, std::uint32_t seed) {
    TestMesh mesh = makeGrid(n, n);
    std::uint32_t state = seed;
    for (Vec3d& p : mesh.positions) {
        // A linear congruential step in unsigned 32-bit arithmetic, where wrap-around is well
        // defined, so the same seed gives the same surface on every platform.
        state = state * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^24 lie in [0, 1), so the jitter lies in [-0.5, 0.5). With
        // amplitude 0.4 it moves a vertex by at most 0.4 x 0.2 x 0.5 = 0.04.
        const double jitter = double(state >> 8) / double(1u << 24) - 0.5;
        p.z = amplitude * (std::sin(0.7 * p.x) * std::cos(0.5 * p.y) + 0.2 * jitter);
    }
    return mesh;
}

// Builds g from the mesh with each face in one of two face sets, split by the x of its first
// vertex. Returns false as soon as the sets or a face can't be added, leaving g partly filled.
template <class Real>
bool buildWithFaceSets(const TestMesh& mesh, MeshGeometry<Real>& g) {
    if (!g.addFaceSets(2))
        return false;
    // The faces below use the mesh's own indices, so g must start empty and addVertex must hand
    // out 0, 1, 2 and so on in order.
    for (const Vec3d& p : mesh.positions)
        g.positions[g.addVertex()] = {Real(p.x), Real(p.y), Real(p.z)};
    // The dividing line comes from the last vertex, so the mesh must have faces on both sides of
    // half its x, or one set stays empty.
    const double half = mesh.positions.back().x / 2;
    for (std::uint32_t f = 0; f < mesh.faceCount(); ++f) {
        const std::uint32_t* t = &mesh.triangles[3 * f];
        // Set before addFace, which has no parameter for the face set.
        g.faceSets->currentFaceSet = mesh.positions[t[0]].x < half ? 1 : 0;
        if (g.addFace(t[0], t[1], t[2]) == kNoIndex)
            return false;
    }
    g.regroupFaces();
    return true;
}

// The error of removing v onto target (kNoIndex: the target its priority
// chooses), measured before any other removal.
float measure(const TestMesh& mesh, std::uint32_t v, std::uint32_t target, float weight) {
    MeshGeometry<double> g;
    // The checks here are EXPECT rather than ASSERT because a fatal googletest assertion can't be
    // used in a function that returns a value.
    EXPECT_TRUE(buildGeometry(mesh, g));
    HierarchyBuilder b;
    MeshRecordRef<HierarchyRecord> record;
    EXPECT_TRUE(prepareReduction(b, g, record));
    EXPECT_TRUE(BuilderAccess::errorMeter(b).bindChannels(g));
    // The weight channel is made just for weights other than 1. It starts at 1 everywhere and v's
    // entry alone is overwritten, so the other vertices keep a neutral weight.
    if (weight != 1.0f) {
        EXPECT_TRUE(addErrorChannel(g.vertexChannels, PriorityAccess::weights(BuilderAccess::priority(b)),
                                    kTagVertexWeights, 1.0f));
        PriorityAccess::weights(BuilderAccess::priority(b)).as<float>()[v] = weight;
    }
    double priority = 0.0;
    // A given target is written straight into the array that evaluateCandidate would have filled.
    // This lets a test measure a collapse that the priority itself might not choose, such as a
    // fold.
    if (target == kNoIndex)
        EXPECT_TRUE(BuilderAccess::priority(b).evaluateCandidate(v, &priority, nullptr));
    else
        BuilderAccess::priority(b).collapseTargets()[v].target = target;
    // The target must be in place by now, and removalError takes no arguments: it works on the
    // ring this call leaves in the builder.
    EXPECT_TRUE(b.gatherRemovalRing(v));
    return b.removalError();
}

// What a test needs to know of a finished build, copied out so that it outlives the hierarchy. The
// errors stay empty when the build ran without a limit, and maxErrorAfterFirst stays 0 when
// nothing was removed.
struct Build {
    std::uint32_t steps = 0;
    float maxErrorAfterFirst = 0.0f;
    std::vector<float> errors;  // '#Err' of the removed vertex of each step
};

// Builds the hierarchy of one mesh with the given limit (<= 0: none).
template <class Real>
Build buildOne(MeshGeometry<Real>& g, float limit, bool fixBoundaries) {
    SimplificationHierarchy h;
    EXPECT_TRUE(h.addMesh(&g, nullptr));
    h.setErrorLimit(limit > 0.0f, limit);
    h.setFixBoundaries(fixBoundaries);
    HierarchyBuilder builder;
    EXPECT_TRUE(builder.simplifyMeshes<Real>(h));
    Build out;
    out.steps = h.steps();
    const HierarchyRecord* r = h.records[0];
    if (const ChannelRecord* err = g.vertexChannels.find(kTagRemovalErrors)) {
        // collapseOrder is filled from its end: step k sits at fullVertexCount - 1 - k. The
        // hexagon fan has 7 vertices, so its one removal is read from slot 6.
        for (std::uint32_t k = 0; k < r->stepCount; ++k)
            out.errors.push_back(
                static_cast<const float*>(err->data)[r->collapseOrder[r->fullVertexCount - 1 - k]]);
    }
    if (out.steps) {
        // One step is applied just to read the error of that level, then undone so that the mesh
        // is back at full resolution before the hierarchy is cleared.
        h.goToStep(1);
        out.maxErrorAfterFirst = h.maxError();
        h.goToStep(0);
    }
    h.clear();
    return out;
}

}  // namespace

TEST(RemovalError, MeasureOnSmallFixtures) {
    struct Case {
        const char* name;
        TestMesh mesh;
        std::uint32_t vertex, target;
        float weight, expected, tolerance;
    };
    // For the hexagon fan the expected error follows from the geometry: whichever neighbour the
    // centre goes to, the remaining vertices all lie in z = 0, so the old centre ends up `lift`
    // away from the new surface. The refused case has tolerance 0 because it returns a fixed
    // marker value, not a measurement.
    const Case cases[] = {
        {"a flat interior vertex moves nothing", makeGrid(4, 4), 12, kNoIndex, 1.0f, 0.0f, 1e-9f},
        {"a centre lifted 1 above a flat ring moves the surface by 1", makeHexagonFan(1.0), 0, kNoIndex, 1.0f,
         1.0f, 1e-5f},
        {"a weight of 2 doubles it", makeHexagonFan(1.0), 0, kNoIndex, 2.0f, 2.0f, 2e-5f},
        {"a centre lifted 0.25 moves it by 0.25", makeHexagonFan(0.25), 0, kNoIndex, 1.0f, 0.25f, 1e-5f},
        {"a face turned against the average normal is refused", makeConcaveFan(), 0, 1, 1.0f,
         HierarchyBuilder::kRefusedError, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(measure(c.mesh, c.vertex, c.target, c.weight), c.expected, c.tolerance);
    }
    // Compared for equality, since doubling a binary floating-point number doesn't round.
    EXPECT_EQ(measure(makeHexagonFan(1.0), 0, kNoIndex, 2.0f),
              2.0f * measure(makeHexagonFan(1.0), 0, kNoIndex, 1.0f))
        << "the weight multiplies the error exactly";
}

TEST(RemovalError, LiftedCentreGoesOnlyUnderALimitAboveItsHeight) {
    struct Case {
        float limit;
        std::uint32_t steps;
    } cases[] = {{0.5f, 0}, {2.0f, 1}, {1e30f, 1}};
    // Fixed boundaries lock the six ring vertices, so the centre is the one possible removal and a
    // build has 0 or 1 steps. Its error is 1: above 0.5 it is refused, below 2 and 1e30 it goes
    // through.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        MeshGeometry<double> g;
        ASSERT_TRUE(buildGeometry(makeHexagonFan(1.0), g));
        const Build b = buildOne(g, c.limit, true);
        EXPECT_EQ(b.steps, c.steps);
        // Fatal, because errors[0] is read next.
        ASSERT_EQ(b.errors.size(), c.steps);
        if (c.steps) {
            EXPECT_NEAR(b.errors[0], 1.0f, 1e-5f);
            EXPECT_EQ(b.maxErrorAfterFirst, b.errors[0]) << "the error of the level reached";
        }
    }
    // The flat grid's interior vertices go under a limit far below any length of the grid.
    MeshGeometry<double> flat;
    ASSERT_TRUE(buildGeometry(makeGrid(4, 4), flat));
    EXPECT_GT(buildOne(flat, 1e-6f, true).steps, 0u);
}

// Drives a single collapse by hand instead of running a whole build, so that the folding target
// can be forced. The limit of 3e38 is close to the largest float, which shows that the refusal
// comes from the turned face and not from the size of the error.
TEST(RemovalError, AFoldIsRefusedUnderTheLargestLimit) {
    MeshGeometry<double> g;
    ASSERT_TRUE(buildGeometry(makeConcaveFan(), g));
    HierarchyBuilder b;
    MeshRecordRef<HierarchyRecord> record;
    ASSERT_TRUE(prepareReduction(b, g, record));
    ASSERT_TRUE(BuilderAccess::errorMeter(b).bindChannels(g));
    ASSERT_TRUE(addErrorChannel(g.vertexChannels, record->errorChannel, kTagRemovalErrors, 0.0f));
    BuilderAccess::errorLimitOn(b) = 1;
    BuilderAccess::errorLimit(b) = 3e38f;
    // Vertex 0 is the heap's sole entry and its target is written directly, so collapseCheapest
    // has to try exactly the collapse of 0 onto 1.
    BuilderAccess::priority(b).collapseTargets()[0].target = 1;
    BuilderAccess::heapPush(b, 0, 1.0);
    EXPECT_EQ(b.collapseCheapest(), RemovalResult::Refused);
    // A refused removal must leave no trace in the record or the mesh: no step is counted and all
    // six faces remain.
    EXPECT_EQ(record->stepCount, 0u);
    EXPECT_EQ(g.faceCount, 6u);
    EXPECT_EQ(record->heapSize, 0u) << "the vertex left the heap";
}

TEST(RemovalError, BuildStopsWhereTheErrorWouldPassEachMeshsLimit) {
    // Two meshes under one hierarchy limit: the first with two face sets and
    // weight 1, the second with weight 2 and so half the limit.
    const float limit = 0.05f;
    struct Result {
        std::uint32_t steps[2];
    };
    // Builds both meshes under one limit, checks the stored errors by replaying the steps, and
    // hands back the step counts. The lambda returns void so that ASSERT can be used; a failed one
    // leaves the counts at zero, which the comparison after the runs then reports as well.
    auto run = [&](float hierarchyLimit, Result* result) {
        MeshGeometry<double> sets, weighted;
        ASSERT_TRUE(buildWithFaceSets(makeBumpyGrid(16, 0.4, 7), sets));
        ASSERT_TRUE(buildGeometry(makeBumpyGrid(16, 0.4, 11), weighted));
        ASSERT_TRUE(SimplifyAttributes(&weighted).setWeight(2.0f));
        SimplificationHierarchy h;
        ASSERT_TRUE(h.addMesh(&sets, nullptr));
        ASSERT_TRUE(h.addMesh(&weighted, nullptr));
        h.setErrorLimit(hierarchyLimit > 0.0f, hierarchyLimit);
        HierarchyBuilder builder;
        ASSERT_TRUE(builder.simplifyMeshes<double>(h));
        MeshGeometry<double>* meshes[2] = {&sets, &weighted};
        for (int m = 0; m < 2; ++m) {
            SCOPED_TRACE(m);
            MeshGeometry<double>& g = *meshes[m];
            HierarchyRecord& r = *h.records[m];
            result->steps[m] = r.stepCount;
            // Face errors and builder errors are working data of the build and must be gone from
            // the mesh afterwards, with or without a limit.
            EXPECT_EQ(g.faceChannels.find(kTagFaceErrors), nullptr);
            EXPECT_EQ(g.vertexChannels.find(kTagBuilderErrors), nullptr);
            const ChannelRecord* err = g.vertexChannels.find(kTagRemovalErrors);
            if (hierarchyLimit <= 0.0f) {
                EXPECT_EQ(err, nullptr);
                // Without a limit nothing was measured, which -1 tells apart from a measured error
                // of 0.
                EXPECT_EQ(r.maxError, -1.0f);
                continue;
            }
            ASSERT_NE(err, nullptr);
            EXPECT_EQ(r.maxError, 0.0f) << "back at full resolution";
            // The mesh weight acts on the limit and not on the stored errors: with a limit of 0.05
            // the second mesh is held to 0.025, and e[v] is compared with that as it stands.
            const float own = hierarchyLimit / (m == 0 ? 1.0f : 2.0f);
            const float* e = static_cast<const float*>(err->data);
            // Without face sets the errors never fall along the removals;
            // with them, per face set (checked on its own below).
            const std::uint32_t n = r.fullVertexCount;
            float previous = 0.0f;
            for (std::uint32_t k = 0; k < r.stepCount; ++k) {
                const std::uint32_t v = r.collapseOrder[n - 1 - k];
                EXPECT_LE(e[v], own) << "step " << k;
                if (!g.faceSets) {
                    EXPECT_GE(e[v], previous) << "step " << k;
                }
                previous = e[v];
                // The replay goes forward one step at a time from full resolution, so maxError can
                // be compared with the vertex just removed. The mesh has to return to step 0
                // afterwards.
                r.applyCollapse();
                EXPECT_EQ(r.maxError, e[v]) << "the error of the level reached";
            }
            r.goToStep(0);
        }
        h.clear();
    };
    Result tight{}, loose{}, unlimited{};
    run(limit, &tight);
    run(4 * limit, &loose);
    run(0.0f, &unlimited);
    // The limits 0.05, 0.2 and none must give strictly more steps each time, which shows that the
    // limit is what ended the first two builds.
    for (int m = 0; m < 2; ++m) {
        SCOPED_TRACE(m);
        EXPECT_GT(tight.steps[m], 0u);
        EXPECT_LT(tight.steps[m], loose.steps[m]);
        EXPECT_LT(loose.steps[m], unlimited.steps[m]);
    }
}

TEST(RemovalError, ErrorsNeverFallAlongTheRemovalsOfAFaceSet) {
    // Reduced step by step as the build does: each removal counts in the
    // face set of its target's first face right after the collapse.
    MeshGeometry<double> g;
    ASSERT_TRUE(buildWithFaceSets(makeBumpyGrid(16, 0.4, 7), g));
    HierarchyBuilder b;
    MeshRecordRef<HierarchyRecord> record;
    ASSERT_TRUE(prepareReduction(b, g, record));
    HierarchyRecord& r = *record;
    ASSERT_TRUE(BuilderAccess::errorMeter(b).bindChannels(g));
    ASSERT_TRUE(addErrorChannel(g.vertexChannels, r.errorChannel, kTagRemovalErrors, 0.0f));
    // One running error per face set, starting at 0. It is set up here, like the error channel and
    // the limit, because this test calls the reduction steps itself.
    ASSERT_TRUE(r.faceSetError.resize(2, 0.0f));
    BuilderAccess::errorLimitOn(b) = 1;
    BuilderAccess::errorLimit(b) = 0.2f;
    fillHeap(b);
    std::map<std::uint32_t, float> last;
    const std::uint32_t n = r.fullVertexCount;
    while (r.heapSize != 0) {
        // A vertex that was not removed has no step to check.
        if (b.collapseCheapest() != RemovalResult::Removed)
            continue;
        // stepsApplied already counts this collapse, so after the first removal the index is n -
        // 1, the same slot that a replay reads for step 0.
        const std::uint32_t v = r.collapseOrder[n - r.stepsApplied];
        // The target's face has to be looked up now, because a later collapse may change the faces
        // around it or remove the target itself.
        const std::uint32_t c = g.vertexCorner[BuilderAccess::priority(b).collapseTargets()[v].target];
        const std::uint32_t set = g.faceSets->faceSetIndex.as<std::uint32_t>()[faceOfCorner(c)];
        const float e = r.errorChannel.as<float>()[v];
        EXPECT_LE(e, BuilderAccess::errorLimit(b));
        EXPECT_EQ(e, r.faceSetError[set]);
        // The first removal in a set has nothing to be compared with.
        auto found = last.find(set);
        if (found != last.end()) {
            EXPECT_GE(e, found->second) << "step " << r.stepCount << ", face set " << set;
        }
        last[set] = e;
        EXPECT_EQ(r.maxError, std::max(r.faceSetError[0], r.faceSetError[1]));
    }
    EXPECT_EQ(last.size(), 2u) << "both face sets lose vertices";
    // Guards against passing with hardly any removals to compare.
    EXPECT_GT(r.stepCount, 20u);
    finishReduction(b);
}

TEST(RemovalError, ModelsFarFromUnitSizeBuildTheSameSteps) {
    // Without a model size each mesh takes its box diagonal as the scale; a
    // power of two times the sphere must give the same removals, with
    // priorities scaled by exactly that power (a positive one is a
    // reciprocal length, a negative one a length).
    struct Recorded {
        std::uint32_t steps = 0;
        std::vector<std::uint32_t> order, targets, keys;
        std::vector<std::uint8_t> codes;
        std::vector<double> priorities;
    };
    // Builds the sphere scaled by 2^exponent and records every step. Scaling with ldexp changes
    // just the exponent of each coordinate, so no rounding can excuse a difference between the
    // runs.
    auto build = [](int exponent) {
        MeshGeometry<double> g;
        TestMesh sphere = makeSphere(16, 32);
        for (Vec3d& p : sphere.positions)
            p = {std::ldexp(p.x, exponent), std::ldexp(p.y, exponent), std::ldexp(p.z, exponent)};
        EXPECT_TRUE(buildGeometry(sphere, g));
        SimplificationHierarchy h;
        EXPECT_TRUE(h.addMesh(&g, nullptr));
        HierarchyBuilder builder;
        EXPECT_TRUE(builder.simplifyMeshes<double>(h));
        Recorded out;
        const HierarchyRecord& r = *h.records[0];
        out.steps = r.stepCount;
        for (std::uint32_t k = 0; k < r.stepCount; ++k) {
            const std::uint32_t v = r.collapseOrder[r.fullVertexCount - 1 - k];
            out.order.push_back(v);
            out.targets.push_back(r.collapseTarget[v]);
            // stepKey is indexed by the step's slot, while collapseTarget, splitCode and
            // removalError are indexed by the vertex.
            out.keys.push_back(r.stepKey[r.fullVertexCount - 1 - k]);
            out.codes.push_back(r.splitCode[v]);
            const double p = r.removalError[v];
            // Brings the priority back to unit scale. At exponent 500 a positive one has shrunk by
            // 2^500 and is multiplied by it; a negative one has grown by 2^500 and is divided by
            // it.
            out.priorities.push_back(p > 0 ? std::ldexp(p, exponent) : std::ldexp(p, -exponent));
        }
        h.clear();
        return out;
    };
    const Recorded unit = build(0);
    ASSERT_GT(unit.steps, 100u);
    // At 2^500 a squared length still fits a double, but a volume near 2^1500 overflows, and at
    // 2^-500 it underflows to zero. Equal steps are therefore possible only if the builder works
    // relative to the mesh's size.
    for (int exponent : {500, -500}) {
        SCOPED_TRACE(exponent);
        const Recorded scaled = build(exponent);
        EXPECT_EQ(scaled.steps, unit.steps);
        EXPECT_EQ(scaled.order, unit.order);
        EXPECT_EQ(scaled.targets, unit.targets);
        EXPECT_EQ(scaled.keys, unit.keys);
        EXPECT_EQ(scaled.codes, unit.codes);
        EXPECT_EQ(scaled.priorities, unit.priorities);
    }
}

namespace {

// Returns the squared distance, which spares a root per triangle. The vertex regions are tested
// first, then the edges, then the inside; each later test relies on the earlier ones having
// failed.
double pointTriangleDistance2(const Vec3d& p, const Vec3d& a, const Vec3d& b, const Vec3d& c) {
    // Closest point on the triangle by its Voronoi regions.
    auto sub = [](const Vec3d& u, const Vec3d& v) { return Vec3d{u.x - v.x, u.y - v.y, u.z - v.z}; };
    auto dot = [](const Vec3d& u, const Vec3d& v) { return u.x * v.x + u.y * v.y + u.z * v.z; };
    auto at = [](const Vec3d& o, const Vec3d& u, double s, const Vec3d& v, double t) {
        return Vec3d{o.x + s * u.x + t * v.x, o.y + s * u.y + t * v.y, o.z + s * u.z + t * v.z};
    };
    const Vec3d ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
    Vec3d q;
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    const Vec3d bp = sub(p, b);
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    const Vec3d cp = sub(p, c);
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    // Unnormalised barycentric weights of the projected point for c, b and a. A weight of zero or
    // less puts the projection on or beyond the edge opposite that vertex.
    const double vc = d1 * d4 - d3 * d2, vb = d5 * d2 - d1 * d6, va = d3 * d6 - d5 * d4;
    if (d1 <= 0 && d2 <= 0)
        q = a;
    else if (d3 >= 0 && d4 <= d3)
        q = b;
    else if (d6 >= 0 && d5 <= d6)
        q = c;
    else if (vc <= 0 && d1 >= 0 && d3 <= 0)
        q = at(a, ab, d1 / (d1 - d3), ac, 0);
    else if (vb <= 0 && d2 >= 0 && d6 <= 0)
        q = at(a, ab, 0, ac, d2 / (d2 - d6));
    else if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) {
        // The share of the way from b to c: d4 - d3 is the projection of bp on the edge, and the
        // two terms add up to its squared length.
        const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        q = at(b, sub(c, b), w, ac, 0);
    } else {
        // For a = (0, 0, 0), b = (1, 0, 0), c = (0, 1, 0) and p = (0.25, 0.25, 1), va is 0.5 and
        // vb and vc are 0.25. Their sum is 1, so q = (0.25, 0.25, 0) and the squared distance is
        // 1.
        const double den = 1.0 / (va + vb + vc);
        q = at(a, ab, vb * den, ac, vc * den);
    }
    const Vec3d e = sub(p, q);
    return dot(e, e);
}

}  // namespace

// Checks the limit against plain geometry instead of the builder's own measure: each vertex of the
// input must lie within the limit of some face of the coarsest level. The opposite direction, from
// the coarse surface to the input, is not measured.
TEST(RemovalError, CoarsestLevelUnderALimitStaysWithinItOfEveryOriginalVertex) {
    // A sphere of about 20000 faces with a radial jitter of 1 percent.
    TestMesh sphere = makeSphere(70, 144);
    std::uint32_t state = 3;
    for (Vec3d& p : sphere.positions) {
        state = state * 1664525u + 1013904223u;
        // The radius lies in [0.995, 1.005), so the jitter is well below the limit of 0.02.
        const double r = 1.0 + 0.01 * (double(state >> 8) / double(1u << 24) - 0.5);
        p = {p.x * r, p.y * r, p.z * r};
    }
    const double limit = 0.02;
    MeshGeometry<double> g;
    ASSERT_TRUE(buildGeometry(sphere, g));
    SimplificationHierarchy h;
    ASSERT_TRUE(h.addMesh(&g, nullptr));
    h.setErrorLimit(true, float(limit));
    HierarchyBuilder builder;
    ASSERT_TRUE(builder.simplifyMeshes<double>(h));
    h.goToStep(h.steps());
    // Without a real reduction the distances would be zero and the test would pass without showing
    // anything.
    ASSERT_LT(g.faceCount, sphere.faceCount() / 4) << "the limit allows a real reduction";
    double worst = 0.0;
    for (const Vec3d& p : sphere.positions) {
        double nearest = 1e300;
        // The scan ends at the first face within the limit, so for a vertex that passes, `nearest`
        // is just some distance small enough. A vertex that fails has been compared with every
        // face, so the reported worst value is then exact. Both sides are squared: 0.02 gives
        // 0.0004.
        for (std::uint32_t f = 0; f < g.faceSlotCount && nearest > limit * limit; ++f) {
            // Slots of removed faces stay in the array, so the loop runs over faceSlotCount and
            // skips the free ones; their corners must not count as surface.
            if (g.isFreeFace(f))
                continue;
            const std::uint32_t* v = &g.cornerVertex[3 * f];
            const double d2 =
                pointTriangleDistance2(p, g.positions[v[0]], g.positions[v[1]], g.positions[v[2]]);
            nearest = d2 < nearest ? d2 : nearest;
        }
        worst = std::max(worst, std::sqrt(nearest));
    }
    EXPECT_LE(worst, limit) << "worst distance / limit = " << worst / limit;
    EXPECT_LE(h.maxError(), float(limit));
    h.goToStep(0);
    h.clear();
}
