// The hierarchy builder's work state: tolerances from the scale, the scale
// taken from a mesh's bounding box, and the release of handles between meshes.
#include "engine/build/builder_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/mesh_tags.h"
#include "support/build_test_access.h"
#include "support/mesh_fixtures.h"

using decimora_test::buildGeometry;
using decimora_test::makeCube;

using BuilderAccess = HierarchyBuilderTestAccess;
using PriorityAccess = RemovalPriorityTestAccess;

TEST(BuilderState, TolerancesFollowTheScale) {
    struct Case {
        double s, area, volume, length, volumeScale;
    };
    // Both rows fit the same powers: area tolerance s² · 1e-12, volume tolerance s³ · 1e-21,
    // length tolerance s · 1e-21, volume scale 1000 / s³. For s = 10 that gives 1e-10, 1e-18,
    // 1e-20 and 1000 / 1000 = 1.
    const Case cases[] = {
        {1.0, 1e-12, 1e-21, 1e-21, 1000.0},
        {10.0, 1e-10, 1e-18, 1e-20, 1.0},
    };
    for (const Case& c : cases) {
        HierarchyBuilder b;
        BuilderAccess::priority(b).setScale(c.s);
        EXPECT_EQ(BuilderAccess::priority(b).scale(), c.s);
        EXPECT_NEAR(BuilderAccess::priority(b).areaTolerance(), c.area, c.area * 1e-12) << c.s;
        EXPECT_NEAR(PriorityAccess::volumeTolerance(BuilderAccess::priority(b)), c.volume, c.volume * 1e-12)
            << c.s;
        EXPECT_NEAR(PriorityAccess::lengthTolerance(BuilderAccess::priority(b)), c.length, c.length * 1e-12)
            << c.s;
        EXPECT_NEAR(PriorityAccess::volumeScale(BuilderAccess::priority(b)), c.volumeScale,
                    c.volumeScale * 1e-12)
            << c.s;
    }
    // An infinite or NaN model size (a double-precision model beyond the
    // single-precision bounds) is no scale either: the bounding box supplies it.
    for (double s :
         {0.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        HierarchyBuilder unset;
        BuilderAccess::priority(unset).setScale(s);
        EXPECT_EQ(BuilderAccess::priority(unset).scale(), 0.0) << s;
        // An unset scale gives 0 here, where dividing by the cube of zero would give infinity.
        EXPECT_EQ(PriorityAccess::volumeScale(BuilderAccess::priority(unset)), 0.0) << s;
        EXPECT_EQ(PriorityAccess::lengthTolerance(BuilderAccess::priority(unset)), 0.0) << s;
        EXPECT_EQ(BuilderAccess::priority(unset).areaTolerance(), 0.0) << s;
    }
}

TEST(BuilderState, EmptyGeometryKeepsTheBoundingBoxStartValues) {
    MeshGeometry<float> single;
    Vec3f lo, hi;
    // With no vertex to narrow it, the box stays inside out, its low corner above its high one. In
    // float the extent of -2e38 along an axis overflows when squared, hence the infinite diagonal
    // of an empty mesh.
    getBoundingBox(single, &lo, &hi);
    EXPECT_EQ(lo.x, 1e38f);
    EXPECT_EQ(lo.z, 1e38f);
    EXPECT_EQ(hi.y, -1e38f);
    MeshGeometry<double> twice;
    Vec3d dlo, dhi;
    getBoundingBox(twice, &dlo, &dhi);
    EXPECT_EQ(dlo.y, 1e308);
    EXPECT_EQ(dhi.x, -1e308);
}

TEST(BuilderState, ScaleComesFromTheFirstUsableBoundingBoxDiagonal) {
    // One builder takes these meshes in turn, so the cube's success further down also shows that
    // the three refusals leave nothing behind that blocks a later mesh.
    HierarchyBuilder b;
    // An empty mesh (infinite diagonal), a single point (zero) and a NaN
    // position leave the scale unset.
    MeshGeometry<float> empty;
    EXPECT_FALSE(BuilderAccess::priority(b).adoptBoundingBoxScale(empty));
    MeshGeometry<float> point;
    point.addVertex();
    point.positions[0] = {2, 2, 2};
    EXPECT_FALSE(BuilderAccess::priority(b).adoptBoundingBoxScale(point));
    MeshGeometry<double> broken;
    broken.addVertex();
    broken.addVertex();
    broken.positions[1] = {std::numeric_limits<double>::quiet_NaN(), 0, 0};
    EXPECT_FALSE(BuilderAccess::priority(b).adoptBoundingBoxScale(broken));
    EXPECT_EQ(BuilderAccess::priority(b).scale(), 0.0);

    MeshGeometry<float> cube;
    ASSERT_TRUE(buildGeometry(makeCube(), cube));
    ASSERT_TRUE(BuilderAccess::priority(b).adoptBoundingBoxScale(cube));
    // The cube's diagonal is √3, compared exactly with the root taken in float; the double root
    // has more digits and would differ. The area tolerance follows as 3 · 1e-12, and its margin of
    // 1e-18 covers the rounding of the float root.
    EXPECT_EQ(BuilderAccess::priority(b).scale(), static_cast<double>(std::sqrt(3.0f)));
    EXPECT_NEAR(BuilderAccess::priority(b).areaTolerance(), 3e-12, 1e-18);
    // Once set, the scale stays for the remaining meshes.
    MeshGeometry<double> larger;
    ASSERT_TRUE(buildGeometry(makeCube(), larger));
    // The moved corner makes the diagonal far longer, so an unchanged scale proves that this box
    // was not adopted. The call still returns true: the result tells that a scale is set, not that
    // this mesh supplied it.
    larger.positions[7] = {10, 10, 10};
    EXPECT_TRUE(BuilderAccess::priority(b).adoptBoundingBoxScale(larger));
    EXPECT_EQ(BuilderAccess::priority(b).scale(), static_cast<double>(std::sqrt(3.0f)));

    // A vertex at infinity takes no part in the box: the scale is the
    // diagonal of the other vertices.
    HierarchyBuilder far;
    MeshGeometry<double> spoilt;
    ASSERT_TRUE(buildGeometry(makeCube(), spoilt));
    // Each face of the cube keeps at least three of its four corners, so the remaining seven still
    // span the full box and the diagonal stays √3, this time in double.
    spoilt.positions[3] = {0, std::numeric_limits<double>::infinity(), 0};
    ASSERT_TRUE(BuilderAccess::priority(far).adoptBoundingBoxScale(spoilt));
    EXPECT_EQ(BuilderAccess::priority(far).scale(), std::sqrt(3.0));
}

TEST(BuilderState, ResetReleasesThePerMeshHandlesAndReleaseFreesTheArrays) {
    MeshGeometry<double> g;
    ASSERT_TRUE(buildGeometry(makeCube(), g));
    // These handles only receive what createDefaulted hands out; the builder's own are bound by
    // tag further down, once the channels exist.
    ChannelHandle flags, weights, errors;
    ASSERT_TRUE(g.vertexChannels.createDefaulted<std::uint8_t>(flags, kTagFixedVertices, 0));
    ASSERT_TRUE(g.vertexChannels.createDefaulted<float>(weights, kTagVertexWeights, 1.0f));
    ASSERT_TRUE(g.vertexChannels.createDefaulted<float>(errors, kTagBuilderErrors, 0.0f));

    HierarchyBuilder b;
    ASSERT_TRUE(BuilderAccess::reserveWorkArrays(b));
    EXPECT_GE(PriorityAccess::oneRing(BuilderAccess::priority(b)).capacity(), 16u);
    EXPECT_GE(LinkConditionTestAccess::neighbours(BuilderAccess::linkCondition(b)).capacity(), 16u);
    BuilderAccess::priority(b).setMesh(&g);
    ASSERT_TRUE(
        g.vertexChannels.bind(PriorityAccess::fixedFlags(BuilderAccess::priority(b)), kTagFixedVertices));
    ASSERT_TRUE(
        g.vertexChannels.bind(PriorityAccess::weights(BuilderAccess::priority(b)), kTagVertexWeights));
    ASSERT_TRUE(g.vertexChannels.bind(RemovalErrorMeterTestAccess::vertexErrors(BuilderAccess::errorMeter(b)),
                                      kTagBuilderErrors));
    // Set to nonzero first, so that the zeros after reset() are its doing.
    BuilderAccess::testUV(b) = BuilderAccess::testUV2(b) = 1;

    // Between meshes only part of the state goes: the fixed flags and weights are unbound and both
    // UV values cleared, while the error handle stays bound and the one-ring array keeps its
    // memory for reuse.
    b.reset();
    EXPECT_FALSE(PriorityAccess::fixedFlags(BuilderAccess::priority(b)).bound());
    EXPECT_FALSE(PriorityAccess::weights(BuilderAccess::priority(b)).bound());
    EXPECT_TRUE(RemovalErrorMeterTestAccess::vertexErrors(BuilderAccess::errorMeter(b)).bound());
    EXPECT_EQ(BuilderAccess::testUV(b), 0);
    EXPECT_EQ(BuilderAccess::testUV2(b), 0);
    EXPECT_GE(PriorityAccess::oneRing(BuilderAccess::priority(b)).capacity(), 16u);

    // The full release drops what reset() left: the error handle, the memory of both arrays and
    // the pointer to the mesh.
    b.releaseWorkRecord();
    EXPECT_FALSE(RemovalErrorMeterTestAccess::vertexErrors(BuilderAccess::errorMeter(b)).bound());
    EXPECT_EQ(PriorityAccess::oneRing(BuilderAccess::priority(b)).capacity(), 0u);
    EXPECT_EQ(LinkConditionTestAccess::neighbours(BuilderAccess::linkCondition(b)).capacity(), 0u);
    EXPECT_EQ(BuilderAccess::priority(b).mesh(), nullptr);
}
