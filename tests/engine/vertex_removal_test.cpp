// The reduction step: the candidate heap inside the record's arrays against a
// reference heap, the link condition and the cross-ring test on fixtures that
// must refuse, the fold-over tests, the face valences, rings of copies, split
// codes against explicit pairs, and whole reductions of generated meshes that
// split back to the original connectivity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "engine/builder_state.h"
#include "engine/corner_collapse.h"
#include "engine/hierarchy_record.h"
#include "model/mesh_tags.h"
#include "support/canonical_form.h"
#include "support/hierarchy_encoder.h"
#include "support/mesh_fixtures.h"
#include "support/reduction_setup.h"

using namespace decimora_test;

namespace {

// A mesh with its record bound to a builder, the heap still empty.
template <class Real = double>
struct Reduction {
    MeshGeometry<Real> geometry;
    MeshRecordRef<HierarchyRecord> record;
    HierarchyBuilder builder;

    explicit Reduction(const TestMesh& mesh) {
        EXPECT_TRUE(buildGeometry(mesh, geometry));
        EXPECT_EQ(checkTopology(geometry), "");
    }
    // Binds the record; call after the mesh has all its channels.
    HierarchyRecord& start() {
        builder.setScale(1.0);
        EXPECT_TRUE(prepareReduction(builder, geometry, record));
        return *record;
    }
    HierarchyRecord& r() { return *record; }
    // Puts v in the heap with its target preset, bypassing the priority.
    void offer(std::uint32_t v, std::uint32_t target, double priority = 1.0) {
        r().collapseTarget[v] = target;
        builder.heapPush(v, priority);
    }
};

}  // namespace

TEST(CandidateHeap, AgreesWithAReferenceHeapUnderRandomOperations) {
    constexpr std::uint32_t n = 300;
    MeshGeometry<float> g;
    for (std::uint32_t v = 0; v < n; ++v)
        g.addVertex();
    MeshRecordRef<HierarchyRecord> ref;
    ASSERT_TRUE(createHierarchyRecord(g.meshRecords, ref, kTagHierarchy));
    ASSERT_TRUE(initHierarchyRecord(*ref, g));
    HierarchyRecord& r = *ref;
    HierarchyBuilder b;
    b.useRecord(&r);
    EXPECT_EQ(b.valences, r.splitCode.data());
    EXPECT_EQ(b.collapseTargets, r.collapseTarget.data());

    std::mt19937 rng(11);
    // Few distinct keys give many ties; the rest are continuous.
    auto randomKey = [&]() {
        return rng() % 3 == 0 ? double(rng() % 5) : std::uniform_real_distribution<double>(-10, 10)(rng);
    };
    std::vector<double> reference(n, 0.0);
    std::vector<bool> inHeap(n, false);
    auto checkHeap = [&]() {
        const std::uint32_t size = r.heapSize;
        std::uint32_t members = 0;
        for (std::uint32_t v = 0; v < n; ++v) {
            if (!inHeap[v]) {
                ASSERT_EQ(r.stepKey[v], kNoIndex) << "vertex " << v;
                continue;
            }
            ++members;
            const std::uint32_t i = r.stepKey[v];
            ASSERT_LT(i, size);
            ASSERT_EQ(r.collapseOrder[i], v);
            ASSERT_EQ(r.removalError[v], reference[v]);
            if (i > 0) {
                ASSERT_GE(r.removalError[r.collapseOrder[(i - 1) / 2]], r.removalError[v]) << "at " << i;
            }
        }
        ASSERT_EQ(members, size);
    };
    for (std::uint32_t round = 0; round < 4000; ++round) {
        const std::uint32_t v = rng() % n;
        const std::uint32_t op = rng() % 4;
        if (op == 0 || (op == 1 && !inHeap[v])) {
            if (inHeap[v])
                continue;
            reference[v] = randomKey();
            inHeap[v] = true;
            b.heapPush(v, reference[v]);
        } else if (op == 1) {
            reference[v] = randomKey();
            b.heapUpdate(v, reference[v]);
        } else if (op == 2) {
            if (!inHeap[v])
                continue;
            inHeap[v] = false;
            b.heapRemove(v);
        } else {
            double best = -1e300;
            bool any = false;
            for (std::uint32_t w = 0; w < n; ++w) {
                if (inHeap[w] && (!any || reference[w] > best)) {
                    best = reference[w];
                    any = true;
                }
            }
            const std::uint32_t top = b.heapPop();
            if (!any) {
                ASSERT_EQ(top, kNoIndex);
                continue;
            }
            ASSERT_NE(top, kNoIndex);
            ASSERT_TRUE(inHeap[top]);
            ASSERT_EQ(reference[top], best) << "round " << round;
            inHeap[top] = false;
        }
        checkHeap();
        if (HasFatalFailure())
            return;
    }
    // Draining pops in non-increasing key order.
    double last = 1e300;
    for (std::uint32_t top = b.heapPop(); top != kNoIndex; top = b.heapPop()) {
        ASSERT_LE(reference[top], last);
        last = reference[top];
        inHeap[top] = false;
    }
    for (std::uint32_t v = 0; v < 50; ++v) {
        inHeap[v] = true;
        b.heapPush(v, reference[v] = randomKey());
    }
    b.heapClear();
    EXPECT_EQ(r.heapSize, 0u);
    std::fill(inHeap.begin(), inHeap.end(), false);
    checkHeap();

    b.useRecord(nullptr);
    EXPECT_EQ(b.hierarchyRecord, nullptr);
    EXPECT_EQ(b.valences, nullptr);
    EXPECT_EQ(b.collapseTargets, nullptr);
    b.useRecord(&r);
    b.reset();
    EXPECT_EQ(b.hierarchyRecord, nullptr);
    EXPECT_EQ(b.valences, nullptr);
    EXPECT_EQ(b.collapseTargets, nullptr);
}

namespace {

struct StepLog {
    std::vector<Canon> before;  // the connectivity before step k
    std::uint32_t refused = 0;
};

// Reduces as far as the heap goes, checking the table and the face valences
// after every step, then leaves the record at its coarsest level. check(g)
// runs after every step as well.
template <class Real, class Check>
StepLog reduceAll(Reduction<Real>& s, Check&& check) {
    StepLog log;
    HierarchyBuilder& b = s.builder;
    HierarchyRecord& r = s.r();
    MeshGeometry<Real>& g = s.geometry;
    fillHeap(b);
    Canon current = canonical(g);
    while (r.heapSize > 0) {
        const std::uint32_t steps = r.stepCount;
        const std::uint32_t vertices = r.vertexCount;
        if (!b.collapseCheapest()) {
            ++log.refused;
            EXPECT_EQ(r.stepCount, steps);
            EXPECT_EQ(r.vertexCount, vertices);
            EXPECT_TRUE(canonical(g) == current) << "a refused removal changed the mesh";
            continue;
        }
        EXPECT_EQ(r.stepCount, steps + 1);
        EXPECT_EQ(r.stepsApplied, r.stepCount);
        EXPECT_EQ(r.vertexCount, vertices - b.removalRing.memberCount);
        log.before.push_back(current);
        const std::string problems = checkTopology(g);
        EXPECT_EQ(problems, "") << "after step " << steps;
        if (!problems.empty())
            break;
        std::uint32_t wrong = kNoIndex;
        for (std::uint32_t v = 0; v < g.vertexCount && wrong == kNoIndex; ++v) {
            if (g.vertexCorner[v] != kNoIndex && r.splitCode[v] != 255 &&
                r.splitCode[v] != faceValenceOf(g, v))
                wrong = v;
        }
        EXPECT_EQ(wrong, kNoIndex) << "a wrong face valence after step " << steps;
        if (wrong != kNoIndex)
            break;
        check(g);
        if (testing::Test::HasFatalFailure())
            break;
        current = canonical(g);
    }
    finishReduction(b);
    return log;
}

template <class Real>
StepLog reduceAll(Reduction<Real>& s) {
    return reduceAll(s, [](const MeshGeometry<Real>&) {});
}

// Splits every step back, comparing with the connectivity before each.
void splitEverythingBack(HierarchyRecord& r, const StepLog& log) {
    MeshGeometryBase& g = *r.geometry;
    ASSERT_EQ(log.before.size(), r.stepCount);
    for (std::uint32_t k = r.stepCount; k-- > 0;) {
        r.applySplit();
        ASSERT_EQ(checkTopology(g), "") << "after splitting step " << k;
        ASSERT_TRUE(canonical(g) == log.before[k]) << "the split of step " << k << " differs";
    }
    EXPECT_EQ(r.splitPairCursor, 0u);
    EXPECT_EQ(r.vertexCount, r.fullVertexCount);
}

// Texture coordinates for the sphere with a seam where the longitude wraps:
// the faces of the last column use u = 1 at the first column's vertices.
void addSeamUVs(MeshGeometry<double>& g) {
    const double pi = 3.14159265358979323846;
    const std::uint32_t n = g.vertexCount;
    ASSERT_TRUE(g.createRawUVTable(2 * n));
    std::vector<double> lon(n);
    for (std::uint32_t v = 0; v < n; ++v) {
        const auto& p = g.positions[v];
        const bool pole = p.x == 0 && p.y == 0;
        double u = pole ? 0.5 : std::atan2(p.y, p.x) / (2 * pi);
        if (u < 0)
            u += 1;
        lon[v] = pole ? -1.0 : u;
        const float lat = float(std::acos(std::clamp(p.z, -1.0, 1.0)) / pi);
        g.rawUVs->values.append(Vec2f{float(u), lat});
        g.rawUVs->values.append(Vec2f{float(u + 1), lat});
    }
    std::uint32_t* index = g.rawUVs->index.as<std::uint32_t>();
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

}  // namespace

TEST(VertexRemoval, ReducedMeshesSplitBackToTheOriginal) {
    struct Case {
        const char* name;
        TestMesh (*mesh)();
        bool seamUVs;
    };
    const Case cases[] = {
        {"grid", [] { return makeGrid(7, 6); }, false},
        {"grid with a hole", [] { return makeGridWithHole(); }, false},
        {"torus", [] { return makeTorus(12, 8); }, false},
        {"shuffled sphere", [] { return shuffledFaces(makeSphere(6, 9), 3); }, false},
        {"sphere with a texture seam", [] { return makeSphere(8, 12); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reduction<> s(c.mesh());
        if (c.seamUVs) {
            addSeamUVs(s.geometry);
            s.geometry.prepare(false);
            ASSERT_EQ(checkTopology(s.geometry), "");
            ASSERT_TRUE(s.geometry.isPrepared());
        }
        const Canon original = canonical(s.geometry);
        HierarchyRecord& r = s.start();
        s.builder.testUV = c.seamUVs;
        const StepLog log = reduceAll(s);
        if (HasFailure())
            return;
        const std::uint32_t used = s.geometry.vertexCount;
        EXPECT_GT(r.stepCount, used / 2) << "the reduction stopped early";
        EXPECT_EQ(r.heapSize, 0u);
        std::uint32_t present = 0;
        for (std::uint32_t v = 0; v < used; ++v)
            present += s.geometry.vertexCorner[v] != kNoIndex;
        EXPECT_EQ(r.vertexCount, present);
        if (c.seamUVs) {
            // Seam copies went together: more vertices than steps.
            EXPECT_LT(r.vertexCount, used - r.stepCount);
        }
        splitEverythingBack(r, log);
        EXPECT_TRUE(canonical(s.geometry) == original);
        // The replay runs the same sequence forward again.
        r.goToStep(r.stepCount);
        EXPECT_EQ(checkTopology(s.geometry), "");
        EXPECT_EQ(r.vertexCount, present);
        r.goToStep(0);
        EXPECT_TRUE(canonical(s.geometry) == original);
    }
}

namespace {

double signedArea(double ax, double ay, double bx, double by, double cx, double cy) {
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

// Smallest signed area over the live faces, in the texture plane (uv) or
// in the xy plane of the positions (uv null).
double smallestArea(const MeshGeometry<double>& g, const Vec2f* uv) {
    double smallest = 1e300;
    for (std::uint32_t f = 0; f < g.faceSlotCount; ++f) {
        if (g.isFreeFace(f))
            continue;
        double x[3], y[3];
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t v = g.cornerVertex[3 * f + k];
            x[k] = uv ? uv[v].x : g.positions[v].x;
            y[k] = uv ? uv[v].y : g.positions[v].y;
        }
        smallest = std::min(smallest, signedArea(x[0], y[0], x[1], y[1], x[2], y[2]));
    }
    return smallest;
}

}  // namespace

TEST(VertexRemoval, FoldoverTestsKeepEveryFaceOrientedInTheirPlane) {
    // A flat grid whose texture is a strong shear of the plane, and a height
    // field: reducing step by step never turns a face over in the texture
    // plane, nor (when asked) in xy, while the same reductions without the
    // tests do.
    struct Case {
        const char* name;
        bool uv;
        bool test;
    };
    const Case cases[] = {
        {"texture, tested", true, true},
        {"texture, untested", true, false},
        {"height field, tested", false, true},
        {"height field, untested", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestMesh mesh = makeGrid(9, 9);
        for (Vec3d& p : mesh.positions) {
            if (!c.uv)
                p.z = 2.0 * std::sin(1.7 * p.x) * std::cos(1.3 * p.y);
        }
        Reduction<> s(mesh);
        MeshGeometry<double>& g = s.geometry;
        const Vec2f* uv = nullptr;
        if (c.uv) {
            ASSERT_TRUE(g.vertexChannels.create<Vec2f>(g.uvs, kTagUVs));
            Vec2f* t = g.uvs.as<Vec2f>();
            for (std::uint32_t v = 0; v < g.vertexCount; ++v) {
                const auto& p = g.positions[v];
                t[v] = {float(0.1 * p.x), float(0.1 * (p.y + 1.5 * std::sin(1.5 * p.x)))};
            }
            uv = t;
        }
        ASSERT_GT(smallestArea(g, uv), 0.0);
        s.start();
        s.builder.testUV = c.uv && c.test;
        s.builder.preventXYFoldovers = !c.uv && c.test;
        double worst = 1e300;
        const StepLog log = reduceAll(s, [&](const MeshGeometry<double>& mesh) {
            const double a = smallestArea(mesh, uv);
            worst = std::min(worst, a);
            if (c.test) {
                ASSERT_GT(a, 0.0) << "a face turned over";
            }
        });
        EXPECT_GT(s.r().stepCount, 20u);
        if (c.test) {
            EXPECT_GT(log.refused, 0u);
        } else {
            EXPECT_LE(worst, 0.0) << "the fixture does not fold without the test";
        }
        splitEverythingBack(s.r(), log);
    }
}
