// Removal priority on hand-computed one-rings: flat interior vertices, straight
// and cornered borders, the valence cap, vertices that are never candidates,
// and a vertex split in two along a seam.
#include "engine/build/removal_priority.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/build/removal_priority_wide.h"
#include "model/corner_walks.h"
#include "model/mesh_tags.h"
#include "support/build_test_access.h"
#include "support/mesh_fixtures.h"

using decimora_test::buildGeometry;
using decimora_test::TestMesh;

using PriorityAccess = RemovalPriorityTestAccess;

namespace {

// With s = 1 a removal that sweeps no volume costs volume tolerance x volume
// scale x length tolerance x area ratio, and the normal agreement of a flat
// ring is cos^2 = 1, so G = (1 + 0.04)^2.
constexpr double kFlatCost = 1e-21 * 1000.0 * 1e-21;
constexpr double kFlatGain = 1.04 * 1.04;

struct Ring {
    MeshGeometry<double> geometry;
    RemovalPriority priority;
    std::vector<TargetAndPosition> targets;

    explicit Ring(const TestMesh& mesh) {
        EXPECT_TRUE(buildGeometry(mesh, geometry));
        targets.assign(geometry.vertexCount, TargetAndPosition{kNoIndex, kNoIndex});
        priority.setScale(1.0);
        priority.setMesh(&geometry);
        priority.useRecordArrays(nullptr, targets.data());
    }
};

// Four triangles around the origin, neighbours at unit distance on the axes.
TestMesh squareFan(double centreHeight = 0.0) {
    TestMesh m;
    m.positions = {{0, 0, centreHeight}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
    m.triangles = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1};
    return m;
}

// A border vertex at the origin with two faces: neighbours (1, 0), middle, (0, 1) or (-1, 0).
TestMesh borderFan(Vec3d middle, Vec3d last) {
    TestMesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, middle, last};
    m.triangles = {0, 1, 2, 0, 2, 3};
    return m;
}

void expectRelative(double actual, double expected) {
    EXPECT_NEAR(actual, expected, std::fabs(expected) * 1e-9);
}

}  // namespace

TEST(RemovalPriority, FlatInteriorVertexCostsOnlyTheTolerances) {
    Ring r(squareFan());
    double p = 0;
    ASSERT_TRUE(r.priority.analyzeOneRing(0, &p, nullptr));
    // Every target keeps the area (r = 1) and the shape quality (0.5 before and after).
    expectRelative(p, kFlatGain / kFlatCost);
    EXPECT_GE(r.targets[0].target, 1u);
    EXPECT_LE(r.targets[0].target, 4u);

    double q = 0;
    std::uint32_t representative = kNoIndex;
    ASSERT_TRUE(r.priority.evaluateCandidate(0, &q, &representative));
    EXPECT_EQ(q, p);
    EXPECT_EQ(representative, 0u);

    // Lifting the centre makes every removal sweep volume: far lower, still positive.
    Ring apex(squareFan(0.5));
    ASSERT_TRUE(apex.priority.analyzeOneRing(0, &q, nullptr));
    EXPECT_GT(q, 0.0);
    EXPECT_LT(q, p * 1e-30);
}

TEST(RemovalPriority, StraightBorderHasNoPenalty) {
    Ring r(borderFan({0, 1, 0}, {-1, 0, 0}));
    double p = 0;
    BorderTargets border;
    ASSERT_TRUE(r.priority.analyzeOneRing(0, &p, &border));
    expectRelative(p, kFlatGain / kFlatCost);
    EXPECT_EQ(r.targets[0].target, 1u);
    EXPECT_EQ(border.firstTarget, 1u);
    EXPECT_EQ(border.firstPriority, p);
    // The last border neighbour lies in a single face and is not tried.
    EXPECT_EQ(border.lastTarget, kNoIndex);
}

TEST(RemovalPriority, RightAngleBorderCornerIsPenalisedAndTurnsNegativeWithTheAreaRatio) {
    // With the middle neighbour at (1, 1) the removal halves the area (r = 2):
    // 0.5 pi x r^2 > 0.85 pi discourages it, and the penalty multiplies it by
    // e = 1 + (27 / pi x pi / 2)^2 = 183.25.
    Ring r(borderFan({1, 1, 0}, {0, 1, 0}));
    double p = 0;
    ASSERT_TRUE(r.priority.analyzeOneRing(0, &p, nullptr));
    EXPECT_EQ(r.targets[0].target, 1u);
    expectRelative(p, -(kFlatCost * 2.0 / kFlatGain) * 183.25);

    // Middle neighbour (x, x): r = 1 + 1 / (2x - 1); the sign changes at r = 1.3038 (x = 2.1458).
    struct Case {
        double x;
        bool positive;
    };
    for (const Case c :
         {Case{1.5, false}, Case{2.0, false}, Case{2.1, false}, Case{2.2, true}, Case{3.0, true}}) {
        Ring corner(borderFan({c.x, c.x, 0}, {0, 1, 0}));
        ASSERT_TRUE(corner.priority.analyzeOneRing(0, &p, nullptr)) << c.x;
        EXPECT_EQ(p > 0.0, c.positive) << c.x;
        EXPECT_TRUE(std::isfinite(p)) << c.x;
    }
}

TEST(RemovalPriority, FaceCountPlusTargetValenceIsCappedAtTwelve) {
    struct Case {
        std::uint8_t valences[5];
        bool candidate;
        std::uint32_t target;
    };
    const Case cases[] = {
        {{4, 8, 8, 8, 8}, true, kNoIndex},  // 4 + 8 = 12: allowed
        {{4, 9, 9, 9, 9}, false, kNoIndex},
        {{4, 9, 9, 8, 9}, true, 3},
    };
    for (const Case& c : cases) {
        Ring r(squareFan());
        std::vector<std::uint8_t> valences(c.valences, c.valences + 5);
        r.priority.useRecordArrays(valences.data(), r.targets.data());
        double p = 0;
        EXPECT_EQ(r.priority.analyzeOneRing(0, &p, nullptr), c.candidate);
        if (c.target != kNoIndex) {
            EXPECT_EQ(r.targets[0].target, c.target);
        }
    }
}

TEST(RemovalPriority, FixedMultiFanLoneAndLockedBorderVerticesAreNeverCandidates) {
    double p = 0;
    for (std::uint8_t bit : {0x01, 0x02, 0x04}) {
        Ring r(squareFan());
        ChannelHandle flags;
        ASSERT_TRUE(r.geometry.vertexChannels.createDefaulted<std::uint8_t>(flags, kTagFixedVertices, 0));
        ASSERT_TRUE(
            r.geometry.vertexChannels.bind(PriorityAccess::fixedFlags(r.priority), kTagFixedVertices));
        EXPECT_TRUE(r.priority.evaluateCandidate(0, &p, nullptr));
        flags.as<std::uint8_t>()[0] = bit;
        EXPECT_FALSE(r.priority.evaluateCandidate(0, &p, nullptr)) << int(bit);
    }

    Ring bowTie(decimora_test::makeBowTie());
    ASSERT_NE(bowTie.geometry.vertexFans[0], nullptr);
    EXPECT_FALSE(bowTie.priority.evaluateCandidate(0, &p, nullptr));

    TestMesh lone;
    lone.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    lone.triangles = {0, 1, 2};
    Ring single(lone);
    EXPECT_FALSE(single.priority.evaluateCandidate(0, &p, nullptr));

    Ring border(borderFan({0, 1, 0}, {-1, 0, 0}));
    EXPECT_TRUE(border.priority.evaluateCandidate(0, &p, nullptr));
    border.priority.setFixBoundaries(1);
    EXPECT_FALSE(border.priority.evaluateCandidate(0, &p, nullptr));
}

TEST(RemovalPriority, SeamVertexWithTwoCopiesIsOneCandidateMovingAlongTheSeam) {
    // Two 1 x 2 strips side by side whose shared column x = 1 is split into
    // copies (1-6, 3-8, 5-10), as preparation does at an attribute seam.
    TestMesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 2, 0}, {1, 2, 0},
                   {1, 0, 0}, {2, 0, 0}, {1, 1, 0}, {2, 1, 0}, {1, 2, 0}, {2, 2, 0}};
    m.triangles = {0, 1, 2, 1, 3, 2, 2, 3, 5, 2, 5, 4, 6, 7, 9, 6, 9, 8, 8, 9, 10, 9, 11, 10};
    Ring r(m);
    ChannelHandle ring;
    ASSERT_TRUE(r.geometry.vertexChannels.create<std::int32_t>(ring, kTagDuplicates));
    std::int32_t* dup = ring.as<std::int32_t>();
    for (auto [a, b] : {std::pair{1, 6}, {3, 8}, {5, 10}}) {
        dup[a] = b;
        dup[b] = a;
    }

    double p = 0;
    std::uint32_t representative = kNoIndex;
    ASSERT_TRUE(r.priority.evaluateCandidate(8, &p, &representative));
    EXPECT_EQ(representative, 3u);
    // Each copy alone is a flat straight border vertex, so the pair costs the
    // reciprocal sum of two equal priorities. Both copies move the same way
    // along the seam: onto the copies of (1, 2) or onto those of (1, 0).
    expectRelative(p, 0.5 * kFlatGain / kFlatCost);
    const bool up = r.targets[3].target == 5u && r.targets[8].target == 10u;
    const bool down = r.targets[3].target == 1u && r.targets[8].target == 6u;
    EXPECT_TRUE(up || down) << r.targets[3].target << " " << r.targets[8].target;

    // A copy with no target one way forbids that way for the whole ring: the
    // valence cap takes one seam neighbour away from vertex 3, and both copies
    // then move the other way (vertex 8 runs against 3 along the seam).
    struct Case {
        std::uint32_t capped, target3, target8;
    };
    for (const Case c : {Case{5, 1, 6}, Case{1, 5, 10}}) {
        std::vector<std::uint8_t> valences(r.geometry.vertexCount, 2);
        valences[c.capped] = 11;
        r.priority.useRecordArrays(valences.data(), r.targets.data());
        ASSERT_TRUE(r.priority.evaluateCandidate(3, &p, &representative)) << c.capped;
        expectRelative(p, 0.5 * kFlatGain / kFlatCost);
        EXPECT_EQ(r.targets[3].target, c.target3) << c.capped;
        EXPECT_EQ(r.targets[8].target, c.target8) << c.capped;
    }
    r.priority.useRecordArrays(nullptr, r.targets.data());

    // Without a representative only the smallest copy answers.
    EXPECT_FALSE(r.priority.evaluateCandidate(8, &p, nullptr));
    EXPECT_TRUE(r.priority.evaluateCandidate(3, &p, nullptr));
}

TEST(RemovalPriority, TorusVerticesAllGetFinitePriorityAndANeighbourAsTarget) {
    Ring r(decimora_test::makeTorus(12, 8));
    for (std::uint32_t v = 0; v < r.geometry.vertexCount; ++v) {
        double p = 0;
        ASSERT_TRUE(r.priority.evaluateCandidate(v, &p, nullptr)) << v;
        EXPECT_TRUE(std::isfinite(p)) << v;
        const std::uint32_t t = r.targets[v].target;
        bool adjacent = false;
        for (std::uint32_t f = 0; f < r.geometry.faceCount; ++f) {
            bool hasV = false, hasT = false;
            for (std::uint32_t k = 0; k < 3; ++k) {
                hasV |= r.geometry.vertexOf(cornerOf(f, k)) == v;
                hasT |= r.geometry.vertexOf(cornerOf(f, k)) == t;
            }
            adjacent |= hasV && hasT;
        }
        EXPECT_TRUE(adjacent) << v;
    }
}

TEST(RemovalPriority, TargetChecksReadingTheBuildersValencesAgreeWithCountingThem) {
    // During a build the face valences come from the record, and an interior
    // vertex checks its neighbours on a path of its own: it must try the same
    // targets as when the valences are counted from the mesh. A shaken
    // sphere (valence 4 at the poles' neighbours, 2 x segments at the poles)
    // and a hexagonal fan whose neighbour 3 has a second fan over the edge to
    // 4 (no target from 3 on may be tried) and neighbour 1 a second fan elsewhere.
    TestMesh sphere = decimora_test::makeSphere(7, 9);
    for (std::size_t v = 0; v < sphere.positions.size(); ++v)
        sphere.positions[v].z *= 1.0 + 0.05 * std::sin(3.1 * double(v));
    TestMesh fan;
    fan.positions = {{0, 0, 0.1}};
    for (int k = 0; k < 6; ++k)
        fan.positions.push_back({std::cos(k * 1.047), std::sin(k * 1.047), 0.02 * k});
    fan.positions.push_back({1.5, 1.2, 0.3});
    fan.positions.push_back({-1.2, -0.4, 0.5});
    fan.positions.push_back({-1.6, 0.2, 0.1});
    for (std::uint32_t k = 1; k <= 6; ++k)
        fan.triangles.insert(fan.triangles.end(), {0, k, k % 6 + 1});
    fan.triangles.insert(fan.triangles.end(), {3, 4, 7, 1, 8, 9});
    struct Case {
        const TestMesh* mesh;
        std::uint32_t candidates;  // at least
    };
    for (const Case c : {Case{&sphere, 40}, Case{&fan, 3}}) {
        Ring r(*c.mesh);
        std::vector<std::uint8_t> counted(r.geometry.vertexCount);
        for (std::uint32_t v = 0; v < r.geometry.vertexCount; ++v)
            counted[v] = static_cast<std::uint8_t>(faceValence(r.geometry, v));
        std::uint32_t candidates = 0;
        for (std::uint32_t v = 0; v < r.geometry.vertexCount; ++v) {
            SCOPED_TRACE(testing::Message() << "vertex " << v);
            r.priority.useRecordArrays(nullptr, r.targets.data());
            r.targets[v].target = kNoIndex;
            double a = 0.0;
            const bool byCount = r.priority.analyzeOneRing(v, &a, nullptr);
            const std::uint32_t target = r.targets[v].target;
            r.priority.useRecordArrays(counted.data(), r.targets.data());
            r.targets[v].target = kNoIndex;
            double b = 0.0;
            ASSERT_EQ(r.priority.analyzeOneRing(v, &b, nullptr), byCount);
            EXPECT_EQ(r.targets[v].target, target);
            if (byCount) {
                EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << a << " " << b;
                ++candidates;
            }
        }
        EXPECT_GE(candidates, c.candidates);
    }
    // The hexagon's centre may only go to the neighbours before 3 in its ring.
    Ring r(fan);
    double p = 0.0;
    ASSERT_TRUE(r.geometry.vertexFans[1] && r.geometry.vertexFans[3]);
    std::vector<std::uint8_t> counted(r.geometry.vertexCount, 3);
    r.priority.useRecordArrays(counted.data(), r.targets.data());
    const bool candidate = r.priority.analyzeOneRing(0, &p, nullptr);
    std::uint32_t before = 0;
    for (std::uint32_t d = r.geometry.vertexCorner[0]; r.geometry.vertexOf(nextCorner(d)) != 3;
         d = r.geometry.twinOf(prevCorner(d)))
        ++before;
    EXPECT_EQ(candidate, before > 0);
    if (candidate) {
        std::uint32_t d = r.geometry.vertexCorner[0];
        bool found = false;
        for (std::uint32_t k = 0; k < before; ++k, d = r.geometry.twinOf(prevCorner(d)))
            found |= r.geometry.vertexOf(nextCorner(d)) == r.targets[0].target;
        EXPECT_TRUE(found) << r.targets[0].target;
    }
}

namespace {

// A closed fan round a centre vertex (the first of its vertices) at height
// h over a ring of m neighbours, appended to mesh.
void appendFan(TestMesh& mesh, Vec3d centre, const std::vector<Vec3d>& ring) {
    const std::uint32_t base = mesh.vertexCount();
    mesh.positions.push_back(centre);
    mesh.positions.insert(mesh.positions.end(), ring.begin(), ring.end());
    const std::uint32_t m = static_cast<std::uint32_t>(ring.size());
    for (std::uint32_t k = 0; k < m; ++k)
        mesh.triangles.insert(mesh.triangles.end(), {base, base + 1 + k, base + 1 + (k + 1) % m});
}

std::vector<Vec3d> polygon(std::uint32_t m, double wobble) {
    std::vector<Vec3d> ring;
    for (std::uint32_t k = 0; k < m; ++k) {
        const double a = 6.283185307179586 * k / m + wobble * std::sin(1.7 * k + m);
        ring.push_back({std::cos(a) * (1.0 + wobble * std::cos(2.3 * k)), std::sin(a),
                        wobble * std::sin(3.1 * k + 0.4 * m)});
    }
    return ring;
}

// Fans of 3 to 9 neighbours, plain and with the cases the lanes must take
// as the face-by-face loop does: faces of no area (two neighbours at one
// place, or the centre on a neighbour), a neighbour folded over so that new
// faces point away, three neighbours in a line, a raised centre.
TestMesh laneFans() {
    TestMesh mesh;
    for (std::uint32_t m = 3; m <= 9; ++m) {
        appendFan(mesh, {0.02, -0.01, 0.0}, polygon(m, 0.0));
        appendFan(mesh, {0.1, 0.05, 0.3}, polygon(m, 0.15));
        std::vector<Vec3d> doubled = polygon(m, 0.1);
        doubled[1] = doubled[0];
        appendFan(mesh, {0.0, 0.0, 0.05}, doubled);
        appendFan(mesh, doubled[2], polygon(m, 0.1));
        std::vector<Vec3d> folded = polygon(m, 0.05);
        folded[m / 2] = {-0.3 * folded[m / 2].x, -0.3 * folded[m / 2].y, 0.8};
        appendFan(mesh, {0.0, 0.0, -0.1}, folded);
        if (m >= 4) {
            std::vector<Vec3d> line = polygon(m, 0.0);
            line[1] = {0.5 * (line[0].x + line[2].x), 0.5 * (line[0].y + line[2].y), 0.0};
            appendFan(mesh, {0.0, 0.0, 0.0}, line);
        }
    }
    return mesh;
}

template <class Real>
void expectLanesAsFaceByFace(const TestMesh& mesh, double scale, RingLanes lanes) {
    MeshGeometry<Real> g;
    ASSERT_TRUE(buildGeometry(mesh, g));
    std::vector<TargetAndPosition> targets(g.vertexCount, TargetAndPosition{kNoIndex, kNoIndex});
    // Valences that rule some neighbours out as targets and leave others in.
    std::vector<std::uint8_t> valences(g.vertexCount);
    for (std::uint32_t v = 0; v < g.vertexCount; ++v)
        valences[v] = static_cast<std::uint8_t>(v % 5 == 3 ? 9 : faceValence(g, v));
    RemovalPriority priority;
    priority.setScale(scale);
    priority.setMesh(&g);
    priority.useRecordArrays(valences.data(), targets.data());
    priority.tuning().lanes = lanes;
    std::uint32_t candidates = 0;
    for (std::uint32_t v = 0; v < g.vertexCount; ++v) {
        SCOPED_TRACE(testing::Message() << "vertex " << v);
        priority.tuning().wideRings = false;
        targets[v].target = kNoIndex;
        double a = 0.0;
        const bool faceByFace = priority.analyzeOneRing(v, &a, nullptr);
        const std::uint32_t target = targets[v].target;
        priority.tuning().wideRings = true;
        targets[v].target = kNoIndex;
        double b = 0.0;
        ASSERT_EQ(priority.analyzeOneRing(v, &b, nullptr), faceByFace);
        EXPECT_EQ(targets[v].target, target);
        if (faceByFace) {
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << a << " " << b;
            ++candidates;
        }
    }
    EXPECT_GT(candidates, 30u);
}

}  // namespace

TEST(RemovalPriority, VectorLanesGiveTheFaceByFacePriorityToTheBit) {
    // Where the processor has the lanes, an interior vertex of three to
    // eight neighbours is evaluated in them; elsewhere both runs take the
    // face-by-face loop. Each width of lanes a build may ask for (AVX2's
    // pair of registers also where AVX-512 is there, and AVX-512's where it
    // is not, which must run in the widest there is), single and double
    // precision, at unit scale and at a scale read through a power of two,
    // on the fans above and on a shaken torus and sphere (whose poles have
    // too many neighbours).
    TestMesh shaken = decimora_test::makeTorus(11, 7);
    TestMesh sphere = decimora_test::makeSphere(6, 7);
    for (TestMesh* m : {&shaken, &sphere}) {
        for (std::size_t v = 0; v < m->positions.size(); ++v)
            m->positions[v].z *= 1.0 + 0.2 * std::sin(2.9 * double(v));
    }
    const TestMesh fans = laneFans();
    // Lanes the processor lacks run as its widest.
    for (RingLanes lanes : {RingLanes::Avx2, RingLanes::Avx512}) {
        SCOPED_TRACE(testing::Message() << "lanes " << int(lanes));
        for (const TestMesh* mesh : {&shaken, &sphere}) {
            expectLanesAsFaceByFace<float>(*mesh, 1.0, lanes);
            expectLanesAsFaceByFace<double>(*mesh, 1.0, lanes);
        }
        for (double scale : {1.0, std::ldexp(1.0, 70)}) {
            SCOPED_TRACE(testing::Message() << "scale " << scale);
            expectLanesAsFaceByFace<float>(fans, scale, lanes);
            expectLanesAsFaceByFace<double>(fans, scale, lanes);
        }
    }
}
