// The reduction step: the candidate heap inside the record's arrays against a
// reference heap, the link condition and the cross-ring test on fixtures that
// must refuse, the fold-over tests, the face valences, rings of copies, split
// codes against explicit pairs, and whole reductions of generated meshes that
// split back to the original connectivity.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "engine/build/builder_state.h"
#include "engine/corner_collapse.h"
#include "engine/hierarchy_record.h"
#include "engine/indexed_heap.h"
#include "model/mesh_tags.h"
#include "support/build_test_access.h"
#include "support/canonical_form.h"
#include "support/hierarchy_encoder.h"
#include "support/memory_exhaustion.h"
#include "support/mesh_fixtures.h"
#include "support/reduction_setup.h"
#include "support/seam_uvs.h"

using namespace decimora_test;

using BuilderAccess = HierarchyBuilderTestAccess;
using PriorityAccess = RemovalPriorityTestAccess;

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
        BuilderAccess::priority(builder).setScale(1.0);
        EXPECT_TRUE(prepareReduction(builder, geometry, record));
        return *record;
    }
    HierarchyRecord& r() { return *record; }
    // Puts v in the heap with its target preset, bypassing the priority.
    void offer(std::uint32_t v, std::uint32_t target, double priority = 1.0) {
        BuilderAccess::priority(builder).collapseTargets()[v].target = target;
        BuilderAccess::heapPush(builder, v, priority);
    }
};

// Links members into one '#Dup' ring (every other vertex keeps -1).
void addDuplicateRing(MeshGeometryBase& g, const std::vector<std::uint32_t>& members) {
    if (!g.duplicates.bound()) {
        ASSERT_TRUE(g.vertexChannels.create<std::int32_t>(g.duplicates, kTagDuplicates));
        std::int32_t* dup = g.duplicates.as<std::int32_t>();
        for (std::uint32_t v = 0; v < g.vertexCount; ++v)
            dup[v] = -1;
    }
    std::int32_t* dup = g.duplicates.as<std::int32_t>();
    for (std::size_t i = 0; i < members.size(); ++i)
        dup[members[i]] = static_cast<std::int32_t>(members[(i + 1) % members.size()]);
}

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
    BuilderAccess::useRecord(b, &r);
    EXPECT_EQ(BuilderAccess::priority(b).valences(), r.splitCode.data());
    EXPECT_EQ(BuilderAccess::priority(b).collapseTargets(), BuilderAccess::targetsAndPositions(b).data());

    std::mt19937 rng(11);
    // Few distinct keys give many ties; the rest are continuous.
    auto randomKey = [&]() {
        return rng() % 3 == 0 ? double(rng() % 5) : std::uniform_real_distribution<double>(-10, 10)(rng);
    };
    std::vector<double> reference(n, 0.0);
    std::vector<bool> inHeap(n, false);
    // The same operations on a heap that keeps its order in one array and
    // its keys per vertex: the slots must move exactly as its order does,
    // since the heap's ties decide the records.
    std::vector<std::uint32_t> oneOrder(n, 0), onePositions(n, kNoIndex);
    std::vector<double> oneKeys(n, 0.0);
    std::uint32_t oneSize = 0, mostHeld = 0;
    IndexedHeapView<double> one(oneOrder.data(), onePositions.data(), oneKeys.data(), &oneSize);
    auto checkHeap = [&]() {
        const std::uint32_t size = r.heapSize;
        ASSERT_EQ(size, oneSize);
        mostHeld = std::max(mostHeld, size);
        std::uint32_t members = 0;
        const CandidateHeap heap = BuilderAccess::candidateHeap(b);
        for (std::uint32_t v = 0; v < n; ++v) {
            if (!inHeap[v]) {
                ASSERT_EQ(BuilderAccess::priority(b).collapseTargets()[v].position, kNoIndex)
                    << "vertex " << v;
                ASSERT_EQ(onePositions[v], kNoIndex) << "vertex " << v;
                continue;
            }
            ++members;
            // A member's position names its slot or a slot below it.
            ASSERT_NE(BuilderAccess::priority(b).collapseTargets()[v].position, kNoIndex) << "vertex " << v;
            std::uint32_t below = BuilderAccess::priority(b).collapseTargets()[v].position;
            while (below > onePositions[v])
                below = (below - 1) / 2;
            ASSERT_EQ(below, onePositions[v])
                << "vertex " << v << " at " << BuilderAccess::priority(b).collapseTargets()[v].position;
            const std::uint32_t i = heap.slotOf(v);
            ASSERT_EQ(i, onePositions[v]) << "vertex " << v;
            ASSERT_LT(i, size);
            ASSERT_EQ(BuilderAccess::heapSlots(b)[i].vertex, v);
            ASSERT_EQ(BuilderAccess::heapSlots(b)[i].key, reference[v]);
            ASSERT_EQ(r.removalError[v], reference[v]);
            if (i > 0) {
                ASSERT_GE(BuilderAccess::heapSlots(b)[(i - 1) / 2].key, reference[v]) << "at " << i;
            }
        }
        for (std::uint32_t i = 0; i < mostHeld; ++i)
            ASSERT_EQ(BuilderAccess::heapSlots(b)[i].vertex, oneOrder[i]) << "slot " << i;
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
            BuilderAccess::heapPush(b, v, reference[v]);
            one.push(v, reference[v]);
        } else if (op == 1) {
            reference[v] = randomKey();
            BuilderAccess::heapUpdate(b, v, reference[v]);
            one.update(v, reference[v]);
        } else if (op == 2) {
            if (!inHeap[v])
                continue;
            inHeap[v] = false;
            BuilderAccess::heapRemove(b, v);
            one.remove(v);
        } else {
            double best = -1e300;
            bool any = false;
            for (std::uint32_t w = 0; w < n; ++w) {
                if (inHeap[w] && (!any || reference[w] > best)) {
                    best = reference[w];
                    any = true;
                }
            }
            const std::uint32_t top = BuilderAccess::heapPop(b);
            ASSERT_EQ(top, one.pop());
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
    for (std::uint32_t top = BuilderAccess::heapPop(b); top != kNoIndex; top = BuilderAccess::heapPop(b)) {
        ASSERT_EQ(top, one.pop());
        ASSERT_LE(reference[top], last);
        last = reference[top];
        inHeap[top] = false;
    }
    for (std::uint32_t v = 0; v < 50; ++v) {
        inHeap[v] = true;
        BuilderAccess::heapPush(b, v, reference[v] = randomKey());
        one.push(v, reference[v]);
    }
    // The targets written beside the positions reach the record when the
    // heap is cleared.
    for (std::uint32_t v = 0; v < n; ++v)
        BuilderAccess::priority(b).collapseTargets()[v].target = (v * 37u + 5u) % n;
    BuilderAccess::heapClear(b);
    one.clear();
    EXPECT_EQ(r.heapSize, 0u);
    for (std::uint32_t v = 0; v < n; ++v)
        ASSERT_EQ(r.collapseTarget[v], (v * 37u + 5u) % n) << "vertex " << v;
    std::fill(inHeap.begin(), inHeap.end(), false);
    checkHeap();
    // Emptied, the record's order array holds what the one-array heap left
    // in its order, up to the most it held, and nothing beyond.
    for (std::uint32_t i = 0; i < n; ++i)
        ASSERT_EQ(r.collapseOrder[i], i < mostHeld ? oneOrder[i] : 0u) << "slot " << i;

    BuilderAccess::useRecord(b, nullptr);
    EXPECT_EQ(BuilderAccess::hierarchyRecord(b), nullptr);
    EXPECT_EQ(BuilderAccess::priority(b).valences(), nullptr);
    EXPECT_EQ(BuilderAccess::priority(b).collapseTargets(), nullptr);
    BuilderAccess::useRecord(b, &r);
    b.reset();
    EXPECT_EQ(BuilderAccess::hierarchyRecord(b), nullptr);
    EXPECT_EQ(BuilderAccess::priority(b).valences(), nullptr);
    EXPECT_EQ(BuilderAccess::priority(b).collapseTargets(), nullptr);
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
        if (b.collapseCheapest() != RemovalResult::Removed) {
            ++log.refused;
            EXPECT_EQ(r.stepCount, steps);
            EXPECT_EQ(r.vertexCount, vertices);
            EXPECT_TRUE(canonical(g) == current) << "a refused removal changed the mesh";
            continue;
        }
        EXPECT_EQ(r.stepCount, steps + 1);
        EXPECT_EQ(r.stepsApplied, r.stepCount);
        EXPECT_EQ(r.vertexCount, vertices - BuilderAccess::removalRing(b).memberCount);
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
        BuilderAccess::testUV(s.builder) = c.seamUVs;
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
        BuilderAccess::testUV(s.builder) = c.uv && c.test;
        BuilderAccess::preventXYFoldovers(s.builder) = !c.uv && c.test;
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

namespace {

TestMesh makeTetrahedron() {
    TestMesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    m.triangles = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
    return m;
}

// Two faces on the same three vertices, back to back.
TestMesh makePillow() {
    TestMesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.triangles = {0, 1, 2, 1, 0, 2};
    return m;
}

// Vertex 0 with the ring 1, 2, 3, 4, and a face (1, 3, 2) that also joins 1
// to 3: collapsing 0 onto 1 would give 1 and 3 a second edge.
TestMesh makePocket() {
    TestMesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
    m.triangles = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1, 1, 3, 2};
    return m;
}

// t (vertex 0) at the centre of k rim vertices r0 .. r(k-1) (vertices 1 .. k);
// beyond r0 an outer fan o1 .. om (vertices k + 1 .. k + m) makes r0 interior.
// Logical numbers pass through rename.
TestMesh makeWheel(std::uint32_t k, std::uint32_t m, const std::vector<std::uint32_t>& rename = {}) {
    const double pi = 3.14159265358979323846;
    TestMesh w;
    w.positions.push_back({0, 0, 0});
    for (std::uint32_t i = 0; i < k; ++i)
        w.positions.push_back({std::cos(2 * pi * i / k), std::sin(2 * pi * i / k), 0});
    for (std::uint32_t j = 0; j < m; ++j) {
        const double a = 2 * pi / k * (1.0 - 2.0 * j / (m - 1));
        w.positions.push_back({2 * std::cos(a), 2 * std::sin(a), 0});
    }
    auto r = [&](std::uint32_t i) { return 1 + i % k; };
    auto o = [&](std::uint32_t j) { return k + j; };  // j = 1 .. m
    for (std::uint32_t i = 0; i < k; ++i)
        w.triangles.insert(w.triangles.end(), {0, r(i), r(i + 1)});
    if (m > 0) {
        w.triangles.insert(w.triangles.end(), {r(0), o(1), r(1)});
        for (std::uint32_t j = 1; j < m; ++j)
            w.triangles.insert(w.triangles.end(), {r(0), o(j + 1), o(j)});
        w.triangles.insert(w.triangles.end(), {r(0), r(k - 1), o(m)});
    }
    if (!rename.empty()) {
        std::vector<Vec3d> positions(w.positions.size());
        for (std::size_t v = 0; v < positions.size(); ++v)
            positions[rename[v]] = w.positions[v];
        w.positions = positions;
        for (std::uint32_t& v : w.triangles)
            v = rename[v];
    }
    return w;
}

}  // namespace

namespace {

// The members of first .. last whose index has the parity of first.
std::vector<std::uint32_t> everyOther(std::vector<std::uint32_t> ring, std::uint32_t first,
                                      std::uint32_t last) {
    for (std::uint32_t v = first; v <= last; v += 2)
        ring.push_back(v);
    return ring;
}

std::vector<std::uint32_t> span(std::vector<std::uint32_t> ring, std::uint32_t first, std::uint32_t last) {
    for (std::uint32_t v = first; v <= last; ++v)
        ring.push_back(v);
    return ring;
}

// The rings linked and the record bound, the ring index built when indexed
// (else every question walks the rings).
void startWithRings(Reduction<>& s, const std::vector<std::vector<std::uint32_t>>& rings, bool indexed) {
    for (const std::vector<std::uint32_t>& ring : rings)
        addDuplicateRing(s.geometry, ring);
    BuilderAccess::tuning(s.builder).indexLongRings = indexed;
    s.start();
    if (indexed && !rings.empty()) {
        const std::int32_t* dup = s.geometry.duplicates.as<std::int32_t>();
        if (!BuilderAccess::priority(s.builder).ringIndex().covers(s.geometry, dup)) {
            ASSERT_TRUE(BuilderAccess::priority(s.builder).ringIndex().build(s.geometry, dup));
        }
    }
}

}  // namespace

TEST(VertexRemoval, LinkConditionRefusesCollapsesThatBreakTheSurface) {
    // In the 4 x 4 grid, 6 -> 7 has the apexes 12 and 1; 5, 11 and 0 are the
    // other neighbours of 6 and 13 a neighbour of 7.
    struct Case {
        const char* name;
        TestMesh mesh;
        std::vector<std::vector<std::uint32_t>> rings;
        std::uint32_t u, t;
        bool valid;
    };
    // In the 8 x 8 grid 10 -> 11 is the same edge, 9 a neighbour of 10 and 21
    // one of 11; rows 4 to 8 (vertices 36 to 80) lie away from both. A ring
    // of more than a few dozen members is looked up through marks.
    auto longRing = [](std::vector<std::uint32_t> ring) { return span(ring, 40, 79); };
    auto grid8 = [](const char* name, std::vector<std::vector<std::uint32_t>> rings, bool valid) {
        return Case{name, makeGrid(8, 8), rings, 10, 11, valid};
    };
    // In the 12 x 12 grid 14 -> 15 is the same edge again (apexes 28 and 1,
    // 13 and 0 other neighbours of 14); rows 4 to 12 are vertices 52 to 168,
    // so that the two parities of a row are neighbours. A long ring of the
    // target is answered from whichever side has fewer copies, or from what
    // its members reach once it is asked about twice.
    auto grid12 = [](const char* name, std::vector<std::vector<std::uint32_t>> rings, bool valid) {
        return Case{name, makeGrid(12, 12), rings, 14, 15, valid};
    };
    const Case cases[] = {
        {"interior grid edge", makeGrid(4, 4), {}, 6, 7, true},
        {"closed tetrahedron", makeTetrahedron(), {}, 0, 1, false},
        {"faces back to back", makePillow(), {}, 0, 1, false},
        {"a third shared neighbour", makePocket(), {}, 0, 1, false},
        {"a copy of the target next to a neighbour", makeGrid(4, 4), {{7, 10}}, 6, 7, false},
        {"a copy of a neighbour next to the target", makeGrid(4, 4), {{5, 13}}, 6, 7, false},
        {"copies elsewhere", makeGrid(4, 4), {{7, 24}}, 6, 7, true},
        grid8("a neighbour's long ring with a copy next to the target", {longRing({9, 21})}, false),
        grid8("a neighbour's long ring elsewhere", {longRing({9})}, true),
        grid12("the target's long ring elsewhere", {span({15}, 52, 110)}, true),
        grid12("the target's long ring next to a copy of a neighbour", {span({15}, 52, 110), {13, 111}},
               false),
        grid12("the target's long ring next to a neighbour's longer ring",
               {everyOther({15}, 52, 150), everyOther({13}, 53, 167)}, false),
        grid12("the target's long ring and a neighbour's longer ring apart",
               {span({15}, 52, 90), span({13}, 104, 168)}, true),
        grid12("the target's long ring reaching a long neighbour ring only at an apex",
               {span({15}, 52, 110), span({28, 0}, 130, 168)}, true),
        grid12("the target's long ring reaching a short neighbour ring only at an apex",
               {span({15}, 52, 110), {28, 0}}, true),
        // 9 reaches 8 only as the closing neighbour of its open fan.
        grid12("the target's long ring meeting a copy of a neighbour along the border",
               {span({15, 9}, 52, 110), {13, 8}}, false),
    };
    for (const Case& c : cases) {
        for (const bool indexed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (indexed ? ", rings indexed" : ", rings walked"));
            Reduction<> s(c.mesh);
            startWithRings(s, c.rings, indexed);
            BuilderAccess::priority(s.builder).collapseTargets()[c.u].target = c.t;
            ASSERT_TRUE(s.builder.gatherRemovalRing(c.u));
            // Asked again, a long ring's answer comes from what its
            // members' fans were counted to reach.
            for (int ask = 0; ask < 3; ++ask) {
                EXPECT_EQ(s.builder.validateCollapse(c.u, c.t,
                                                     BuilderAccess::removalRing(s.builder).collapseCorner[0]),
                          c.valid)
                    << "ask " << ask;
            }
        }
    }
}

TEST(VertexRemoval, LinkConditionSeesWhatACollapseBroughtNextToATargetsLongRing) {
    // 20 x 20 grid (rows of 21): 22 -> 23 has the apexes 44 and 1 and the
    // other neighbours 21, 0 and 43. 23's ring holds isolated vertices of the
    // even rows 8 to 18 (every fourth column), 21's one vertex of row 6 (134)
    // and some of row 20. Collapsing 155 (row 7) onto 176 (row 8, in 23's
    // ring) makes 176 a neighbour of 134: from then on 22 -> 23 would join
    // two vertices through a third, though nothing changed near 22.
    std::vector<std::uint32_t> target = {23};
    for (std::uint32_t r = 8; r <= 18; r += 2) {
        for (std::uint32_t c = 0; c <= 20; c += 4)
            target.push_back(21 * r + c);
    }
    const std::vector<std::uint32_t> neighbour = span({21, 134}, 420, 429);
    for (const bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "rings indexed" : "rings walked");
        Reduction<> s(makeGrid(20, 20));
        startWithRings(s, {target, neighbour}, indexed);
        auto valid = [&]() {
            BuilderAccess::priority(s.builder).collapseTargets()[22].target = 23;
            EXPECT_TRUE(s.builder.gatherRemovalRing(22));
            return s.builder.validateCollapse(22, 23,
                                              BuilderAccess::removalRing(s.builder).collapseCorner[0]);
        };
        for (int ask = 0; ask < 3; ++ask)
            EXPECT_TRUE(valid()) << "ask " << ask;
        s.offer(155, 176);
        ASSERT_EQ(s.builder.collapseCheapest(), RemovalResult::Removed);
        ASSERT_EQ(s.geometry.vertexCorner[155], kNoIndex);
        for (int ask = 0; ask < 3; ++ask)
            EXPECT_FALSE(valid()) << "ask " << ask;
    }
}

TEST(VertexRemoval, CoLocatedCopiesMustNotTouchEachOthersNeighbourhoods) {
    // Hand-made rings of two in the 4 x 4 grid; every member's collapse is
    // valid on its own.
    struct Case {
        const char* name;
        std::uint32_t first, firstTarget, second, secondTarget;
        bool removed;
    };
    const Case cases[] = {
        {"the second member is a neighbour of the first", 6, 7, 12, 13, false},
        {"the first target is a neighbour of the second", 6, 7, 8, 13, false},
        {"apart", 6, 7, 18, 17, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reduction<> s(makeGrid(4, 4));
        addDuplicateRing(s.geometry, {c.first, c.second});
        HierarchyRecord& r = s.start();
        BuilderAccess::priority(s.builder).collapseTargets()[c.second].target = c.secondTarget;
        s.offer(c.first, c.firstTarget);
        ASSERT_TRUE(s.builder.gatherRemovalRing(c.first));
        const RemovalRing& ring = BuilderAccess::removalRing(s.builder);
        ASSERT_EQ(ring.memberCount, 2u);
        for (std::uint32_t i = 0; i < 2; ++i)
            ASSERT_TRUE(s.builder.validateCollapse(ring.removed[i], ring.target[i], ring.collapseCorner[i]));
        const Canon before = canonical(s.geometry);
        EXPECT_EQ(s.builder.collapseCheapest() == RemovalResult::Removed, c.removed);
        if (!c.removed) {
            EXPECT_TRUE(canonical(s.geometry) == before);
            EXPECT_EQ(r.stepCount, 0u);
            EXPECT_EQ(r.heapSize, 0u) << "a refused vertex leaves the heap";
            EXPECT_FALSE(BuilderAccess::candidateHeap(s.builder).contains(c.first));
            continue;
        }
        EXPECT_EQ(r.stepCount, 1u);
        EXPECT_EQ(r.vertexCount, r.fullVertexCount - 2);
        EXPECT_EQ(r.collapseOrder[r.fullVertexCount - 1], c.first);
        EXPECT_EQ(s.geometry.vertexCorner[c.second], kNoIndex);
        EXPECT_EQ(r.removalError[c.second], r.removalError[c.first]);
        EXPECT_EQ(checkTopology(s.geometry), "");
        finishReduction(s.builder);
        r.applySplit();
        EXPECT_TRUE(canonical(s.geometry) == before);
    }
}

TEST(VertexRemoval, FaceValencesFollowEachCollapse) {
    // 4 x 4 grid: 6 and 7 are interior (6 faces each, apexes 12 and 1); 2
    // and 3 lie on the bottom border (3 faces each, apex 8); the border vertex
    // 1 reaches 0 only as the closing neighbour of its fan (apex 6).
    struct Case {
        const char* name;
        std::uint32_t u, t;
        std::uint32_t targetAfter;
        std::vector<std::uint32_t> apexes;
    };
    const Case cases[] = {
        {"interior onto interior", 6, 7, 8, {12, 1}},
        {"along the border", 2, 3, 4, {8}},
        {"onto the closing neighbour", 1, 0, 3, {6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reduction<> s(makeGrid(4, 4));
        HierarchyRecord& r = s.start();
        std::vector<std::uint8_t> before(r.splitCode.begin(), r.splitCode.end());
        s.offer(c.u, c.t);
        ASSERT_EQ(s.builder.collapseCheapest(), RemovalResult::Removed);
        EXPECT_EQ(r.splitCode[c.t], c.targetAfter);
        EXPECT_EQ(r.splitCode[c.t], faceValenceOf(s.geometry, c.t));
        for (std::uint32_t a : c.apexes) {
            EXPECT_EQ(r.splitCode[a], before[a] - 1) << "apex " << a;
            EXPECT_EQ(r.splitCode[a], faceValenceOf(s.geometry, a)) << "apex " << a;
        }
    }
}

TEST(VertexRemoval, OneStepRemovesAtMostEightCopiesEachWithASingleFanOntoANeighbour) {
    // The 4 x 4 grid (vertices 0 .. 24) and a bow tie beside it, whose
    // vertex 25 has two fans. Vertex 6 goes onto 7 unless the case says
    // otherwise; every other member onto its first neighbour.
    const std::vector<std::uint32_t> nine = {6, 0, 2, 4, 10, 14, 20, 22, 24};
    struct Case {
        const char* name;
        std::vector<std::uint32_t> ring;
        std::uint32_t target;
        bool gathered;
    };
    const Case cases[] = {
        {"eight copies", std::vector<std::uint32_t>(nine.begin(), nine.end() - 1), 7, true},
        {"nine copies", nine, 7, false},
        {"a target that is no neighbour", {}, 24, false},
        {"a copy with two fans", {6, 25}, 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestMesh mesh = makeGrid(4, 4);
        const TestMesh bow = makeBowTie();
        for (const Vec3d& p : bow.positions)
            mesh.positions.push_back({p.x + 10, p.y, p.z});
        for (std::uint32_t v : bow.triangles)
            mesh.triangles.push_back(v + 25);
        Reduction<> s(mesh);
        if (!c.ring.empty())
            addDuplicateRing(s.geometry, c.ring);
        HierarchyRecord& r = s.start();
        for (std::size_t m = 1; m < c.ring.size(); ++m)
            BuilderAccess::priority(s.builder).collapseTargets()[c.ring[m]].target =
                fanNeighbours(s.geometry, c.ring[m])[0];
        BuilderAccess::priority(s.builder).collapseTargets()[6].target = c.target;
        EXPECT_EQ(s.builder.gatherRemovalRing(6), c.gathered);
        if (c.gathered) {
            EXPECT_EQ(BuilderAccess::removalRing(s.builder).memberCount, c.ring.size());
            continue;
        }
        const Canon before = canonical(s.geometry);
        s.offer(6, c.target);
        EXPECT_EQ(s.builder.collapseCheapest(), RemovalResult::Refused);
        EXPECT_EQ(r.stepCount, 0u);
        EXPECT_EQ(r.heapSize, 0u);
        EXPECT_TRUE(canonical(s.geometry) == before);
    }
}

TEST(VertexRemoval, SplitCodesCountAlongTheTargetsRing) {
    // Around the hub of a wheel of 17 the ring starts at rim vertex 1, so rim
    // vertex p + 1 sits at position p. On the rim (a border) positions count
    // from the fan's border start instead: vertex 1 sees 2, 0, 17.
    MeshGeometry<double> g;
    ASSERT_TRUE(buildGeometry(makeWheel(17, 0), g));
    TestMesh bow = makeBowTie();
    const std::uint32_t bowBase = g.vertexCount;
    ASSERT_TRUE(buildGeometry(bow, g));
    MeshRecordRef<HierarchyRecord> ref;
    ASSERT_TRUE(createHierarchyRecord(g.meshRecords, ref, kTagHierarchy));
    ASSERT_TRUE(initHierarchyRecord(*ref, g));
    struct Case {
        std::uint32_t t, first, second;
        std::uint8_t code;
    };
    const Case cases[] = {
        {0, 4, 5, 0x43},        {0, 4, kNoIndex, 0xF3},
        {0, 4, 4, 0x33},        {0, 16, 15, 0xEF},
        {0, 17, 16, 0},     // first at position 16
        {0, 4, 16, 0},      // second at position 15
        {0, 0, 5, 0},       // not in the ring
        {1, 17, 17, 0x22},  // border: from the fan's start, not from the smallest
        {1, 0, kNoIndex, 0xF1}, {bowBase, bowBase + 1, kNoIndex, 0},  // two fans
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.t << ": " << c.first << ", " << int(c.second));
        EXPECT_EQ(HierarchyBuilder::ringPositionCode(*ref, c.t, c.first, c.second), c.code);
    }
}

TEST(VertexRemoval, ApexesBeyondPositionFifteenGoToTheExplicitPairs) {
    // Collapsing r0 onto the hub of a 15-wheel leaves the hub with 17
    // neighbours: r1 .. r14, then o3, o2, o1. The left apex is r14, the
    // right one r1. Numbered in order, r1 is the smallest and the code is
    // (0, 13); with o3 numbered smallest, r14 sits at position 16 and the
    // split takes an explicit pair.
    const std::uint32_t k = 15, m = 3;
    std::vector<std::uint32_t> inOrder(1 + k + m), o3First(1 + k + m);
    for (std::uint32_t v = 0; v < inOrder.size(); ++v)
        inOrder[v] = o3First[v] = v;
    std::swap(o3First[2], o3First[k + m]);
    struct Case {
        const char* name;
        std::vector<std::uint32_t> rename;
        std::uint8_t code;
    };
    const Case cases[] = {{"r1 smallest", inOrder, 0x0D}, {"o3 smallest", o3First, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reduction<> s(makeWheel(k, m, c.rename));
        const Canon original = canonical(s.geometry);
        HierarchyRecord& r = s.start();
        const std::uint32_t u = c.rename[1], hub = c.rename[0];
        EXPECT_EQ(r.splitCode[hub], k);
        s.offer(u, hub);
        ASSERT_EQ(s.builder.collapseCheapest(), RemovalResult::Removed);
        EXPECT_EQ(fanNeighbours(s.geometry, hub).size(), 17u);
        EXPECT_EQ(r.splitCode[hub], 17u);
        EXPECT_EQ(r.splitCode[u], c.code);
        ASSERT_EQ(r.splitPairs.count(), c.code == 0 ? 1u : 0u);
        if (c.code == 0) {
            EXPECT_EQ(r.splitPairs[0].first, c.rename[k]);   // r14
            EXPECT_EQ(r.splitPairs[0].second, c.rename[2]);  // r1
        }
        finishReduction(s.builder);
        r.applySplit();
        EXPECT_EQ(checkTopology(s.geometry), "");
        EXPECT_TRUE(canonical(s.geometry) == original);
    }
}

TEST(VertexRemoval, ABorderVertexOntoItsClosingNeighbourCodesOneFaceTwice) {
    // Border vertex 1 of the 3 x 3 grid reaches 0 only as the last neighbour
    // of its open fan: one face goes, and both nibbles name its apex.
    Reduction<> s(makeGrid(3, 3));
    const Canon original = canonical(s.geometry);
    HierarchyRecord& r = s.start();
    ASSERT_EQ(fanNeighbours(s.geometry, 1).back(), 0u);
    s.offer(1, 0);
    ASSERT_EQ(s.builder.collapseCheapest(), RemovalResult::Removed);
    EXPECT_EQ(BuilderAccess::removalRing(s.builder).reversed[0], 1);
    EXPECT_EQ(s.geometry.faceCount, 17u);
    const std::uint8_t code = r.splitCode[1];
    if (code != 0) {
        EXPECT_EQ(code >> 4, code & 15);
        EXPECT_EQ(r.splitPairs.count(), 0u);
    } else {
        ASSERT_EQ(r.splitPairs.count(), 1u);
        EXPECT_EQ(r.splitPairs[0].first, r.splitPairs[0].second);
    }
    finishReduction(s.builder);
    r.applySplit();
    EXPECT_TRUE(canonical(s.geometry) == original);
}

TEST(VertexRemoval, FoldoverTestJudgesTheRemovedVertexsFanInItsPlane) {
    // Vertex 0 at the origin with the ring T, A, B, C, D (vertices 1 .. 5).
    // A sits just above the x axis, so collapsing onto T = (3, 0) swings the
    // face (A, B) across its edge, while C = (-1, 0) sees every face.
    using Plane = std::vector<Vec2f>;
    const Plane dented = {{0, 0}, {3, 0}, {0.5f, 0.1f}, {0, 1}, {-1, 0}, {0, -1}};
    const Plane folded = {{0, 0}, {3, 0}, {0.5f, 0.1f}, {0, 1}, {-1, 0}, {-1, 0.5f}};
    const Plane square = {{0, 0}, {1, 0}, {0.7f, 0.7f}, {0, 1}, {-1, 0}, {0, -1}};
    struct Case {
        const char* name;
        Plane xy, uv, uv2;
        std::uint32_t target;
        FoldoverPlane plane;
        bool passes;
    };
    const Case cases[] = {
        {"xy, across an edge", dented, {}, {}, 1, FoldoverPlane::PositionXY, false},
        {"xy, onto a vertex that sees every face", dented, {}, {}, 4, FoldoverPlane::PositionXY, true},
        {"xy, already folded", folded, {}, {}, 1, FoldoverPlane::PositionXY, true},
        {"texture flips, shape does not", square, dented, {}, 1, FoldoverPlane::UV, false},
        {"second texture set", square, dented, square, 1, FoldoverPlane::UV2, true},
        {"second texture set flips", square, square, dented, 1, FoldoverPlane::UV2, false},
        {"no texture channel", square, {}, {}, 1, FoldoverPlane::UV, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestMesh fan;
        for (const Vec2f& p : c.xy)
            fan.positions.push_back({p.x, p.y, 0.3 * p.x * p.y});
        fan.triangles = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5, 0, 5, 1};
        Reduction<> s(fan);
        MeshGeometry<double>& g = s.geometry;
        for (auto [plane, handle, tag] :
             {std::tuple{&c.uv, &g.uvs, kTagUVs}, std::tuple{&c.uv2, &g.uv2s, kTagUV2s}}) {
            if (plane->empty())
                continue;
            ASSERT_TRUE(g.vertexChannels.create<Vec2f>(*handle, tag));
            std::copy(plane->begin(), plane->end(), handle->as<Vec2f>());
        }
        s.start();
        BuilderAccess::priority(s.builder).collapseTargets()[0].target = c.target;
        ASSERT_TRUE(s.builder.gatherRemovalRing(0));
        EXPECT_EQ(s.builder.testFoldover(c.plane), c.passes);
    }
}

TEST(VertexRemoval, ARemovalWhosePairCannotBeStoredRunsOutOfMemoryAndChangesNothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory cannot live under an address-space limit";
#else
    // The o3-first wheel: collapsing r0 onto the hub needs an explicit pair,
    // and nothing has been reserved for it. A child process runs the step
    // with the allocator exhausted, then again once memory is back.
    const std::uint32_t k = 15, m = 3;
    std::vector<std::uint32_t> rename(1 + k + m);
    for (std::uint32_t v = 0; v < rename.size(); ++v)
        rename[v] = v;
    std::swap(rename[2], rename[k + m]);
    Reduction<> s(makeWheel(k, m, rename));
    HierarchyRecord& r = s.start();
    ASSERT_EQ(r.splitPairs.capacity(), 0u);
    const std::uint32_t u = rename[1], hub = rename[0];
    std::vector<Array<IndexPair>> small;
    std::vector<Array<std::uint8_t>> large;
    small.reserve(1u << 20);
    large.reserve(1u << 12);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!decimora_test::limitAddressSpace(48u << 20))
            _exit(10);
        // Large blocks first, then the size of the pair list's first growth.
        decimora_test::takeBlocks(large, {1u << 20, 1u << 16, 1u << 12});
        bool exhausted = false;
        while (small.size() < small.capacity()) {
            Array<IndexPair> block;
            if (!block.reserve(16)) {
                exhausted = true;
                break;
            }
            small.push_back(std::move(block));
        }
        if (!exhausted)
            _exit(11);
        const std::uint32_t faces = s.geometry.faceCount;
        s.offer(u, hub);
        if (s.builder.collapseCheapest() != RemovalResult::OutOfMemory ||
            !BuilderAccess::priority(s.builder).memoryShort())
            _exit(1);
        if (r.stepCount != 0 || r.heapSize != 0 || r.splitPairs.count() != 0 ||
            BuilderAccess::candidateHeap(s.builder).contains(u) || s.geometry.faceCount != faces ||
            s.geometry.vertexCorner[u] == kNoIndex)
            _exit(2);
        for (Array<IndexPair>& block : small)
            block.release();
        for (Array<std::uint8_t>& block : large)
            block.release();
        PriorityAccess::memoryShort(BuilderAccess::priority(s.builder)) = false;
        s.offer(u, hub);
        if (s.builder.collapseCheapest() != RemovalResult::Removed)
            _exit(3);
        if (r.stepCount != 1 || r.splitCode[u] != 0 || r.splitPairs.count() != 1)
            _exit(4);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) >= 10)
        GTEST_SKIP() << "could not exhaust the allocator under an address-space limit";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: removed anyway or not told apart from a refusal; 2: the failed "
                                         "step changed something; 3, 4: no retry";
#endif
}
