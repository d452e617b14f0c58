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

TEST(BuilderState, TolerancesFollowTheScale) {
    struct Case {
        double s, area, volume, length, volumeScale;
    };
    const Case cases[] = {
        {1.0, 1e-12, 1e-21, 1e-21, 1000.0},
        {10.0, 1e-10, 1e-18, 1e-20, 1.0},
    };
    for (const Case& c : cases) {
        HierarchyBuilder b;
        b.removalPriority.setScale(c.s);
        EXPECT_EQ(b.removalPriority.scale(), c.s);
        EXPECT_NEAR(b.removalPriority.areaTolerance(), c.area, c.area * 1e-12) << c.s;
        EXPECT_NEAR(RemovalPriorityTestAccess::volumeTolerance(b.removalPriority), c.volume, c.volume * 1e-12)
            << c.s;
        EXPECT_NEAR(RemovalPriorityTestAccess::lengthTolerance(b.removalPriority), c.length, c.length * 1e-12)
            << c.s;
        EXPECT_NEAR(RemovalPriorityTestAccess::volumeScale(b.removalPriority), c.volumeScale,
                    c.volumeScale * 1e-12)
            << c.s;
    }
    // An infinite or NaN model size (a double-precision model beyond the
    // single-precision bounds) is no scale either: the bounding box supplies it.
    for (double s :
         {0.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        HierarchyBuilder unset;
        unset.removalPriority.setScale(s);
        EXPECT_EQ(unset.removalPriority.scale(), 0.0) << s;
        EXPECT_EQ(RemovalPriorityTestAccess::volumeScale(unset.removalPriority), 0.0) << s;
        EXPECT_EQ(RemovalPriorityTestAccess::lengthTolerance(unset.removalPriority), 0.0) << s;
        EXPECT_EQ(unset.removalPriority.areaTolerance(), 0.0) << s;
    }
}

TEST(BuilderState, EmptyGeometryKeepsTheBoundingBoxStartValues) {
    MeshGeometry<float> single;
    Vec3f lo, hi;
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
    HierarchyBuilder b;
    // An empty mesh (infinite diagonal), a single point (zero) and a NaN
    // position leave the scale unset.
    MeshGeometry<float> empty;
    EXPECT_FALSE(b.removalPriority.adoptBoundingBoxScale(empty));
    MeshGeometry<float> point;
    point.addVertex();
    point.positions[0] = {2, 2, 2};
    EXPECT_FALSE(b.removalPriority.adoptBoundingBoxScale(point));
    MeshGeometry<double> broken;
    broken.addVertex();
    broken.addVertex();
    broken.positions[1] = {std::numeric_limits<double>::quiet_NaN(), 0, 0};
    EXPECT_FALSE(b.removalPriority.adoptBoundingBoxScale(broken));
    EXPECT_EQ(b.removalPriority.scale(), 0.0);

    MeshGeometry<float> cube;
    ASSERT_TRUE(buildGeometry(makeCube(), cube));
    ASSERT_TRUE(b.removalPriority.adoptBoundingBoxScale(cube));
    EXPECT_EQ(b.removalPriority.scale(), static_cast<double>(std::sqrt(3.0f)));
    EXPECT_NEAR(b.removalPriority.areaTolerance(), 3e-12, 1e-18);
    // Once set, the scale stays for the remaining meshes.
    MeshGeometry<double> larger;
    ASSERT_TRUE(buildGeometry(makeCube(), larger));
    larger.positions[7] = {10, 10, 10};
    EXPECT_TRUE(b.removalPriority.adoptBoundingBoxScale(larger));
    EXPECT_EQ(b.removalPriority.scale(), static_cast<double>(std::sqrt(3.0f)));

    // A vertex at infinity takes no part in the box: the scale is the
    // diagonal of the other vertices.
    HierarchyBuilder far;
    MeshGeometry<double> spoilt;
    ASSERT_TRUE(buildGeometry(makeCube(), spoilt));
    spoilt.positions[3] = {0, std::numeric_limits<double>::infinity(), 0};
    ASSERT_TRUE(far.removalPriority.adoptBoundingBoxScale(spoilt));
    EXPECT_EQ(far.removalPriority.scale(), std::sqrt(3.0));
}

TEST(BuilderState, ResetReleasesThePerMeshHandlesAndReleaseFreesTheArrays) {
    MeshGeometry<double> g;
    ASSERT_TRUE(buildGeometry(makeCube(), g));
    ChannelHandle flags, weights, errors;
    ASSERT_TRUE(g.vertexChannels.createDefaulted<std::uint8_t>(flags, kTagFixedVertices, 0));
    ASSERT_TRUE(g.vertexChannels.createDefaulted<float>(weights, kTagVertexWeights, 1.0f));
    ASSERT_TRUE(g.vertexChannels.createDefaulted<float>(errors, kTagBuilderErrors, 0.0f));

    HierarchyBuilder b;
    ASSERT_TRUE(b.reserveWorkArrays());
    EXPECT_GE(RemovalPriorityTestAccess::oneRing(b.removalPriority).capacity(), 16u);
    EXPECT_GE(LinkConditionTestAccess::neighbours(b.linkCondition).capacity(), 16u);
    b.removalPriority.setMesh(&g);
    ASSERT_TRUE(
        g.vertexChannels.bind(RemovalPriorityTestAccess::fixedFlags(b.removalPriority), kTagFixedVertices));
    ASSERT_TRUE(
        g.vertexChannels.bind(RemovalPriorityTestAccess::weights(b.removalPriority), kTagVertexWeights));
    ASSERT_TRUE(
        g.vertexChannels.bind(RemovalErrorMeterTestAccess::vertexErrors(b.errorMeter), kTagBuilderErrors));
    b.testUV = b.testUV2 = 1;

    b.reset();
    EXPECT_FALSE(RemovalPriorityTestAccess::fixedFlags(b.removalPriority).bound());
    EXPECT_FALSE(RemovalPriorityTestAccess::weights(b.removalPriority).bound());
    EXPECT_TRUE(RemovalErrorMeterTestAccess::vertexErrors(b.errorMeter).bound());
    EXPECT_EQ(b.testUV, 0);
    EXPECT_EQ(b.testUV2, 0);
    EXPECT_GE(RemovalPriorityTestAccess::oneRing(b.removalPriority).capacity(), 16u);

    b.releaseWorkRecord();
    EXPECT_FALSE(RemovalErrorMeterTestAccess::vertexErrors(b.errorMeter).bound());
    EXPECT_EQ(RemovalPriorityTestAccess::oneRing(b.removalPriority).capacity(), 0u);
    EXPECT_EQ(LinkConditionTestAccess::neighbours(b.linkCondition).capacity(), 0u);
    EXPECT_EQ(b.removalPriority.mesh(), nullptr);
}
