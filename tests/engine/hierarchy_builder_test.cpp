// Building the simplification hierarchy end to end through the engine:
// what a build leaves in the meshes and the hierarchy, locked and empty
// meshes, the progress stages with their abort permission, aborts, rebuilds
// from a level of detail, the weighted order between meshes and the
// agreement of moves from either side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "engine/builder_state.h"
#include "engine/hierarchy_record.h"
#include "engine/mesh_engine.h"
#include "model/mesh_marks.h"
#include "model/mesh_tags.h"
#include "runtime/progress_record.h"
#include "support/mesh_fixtures.h"

using namespace decimora_test;

TEST(HierarchyBuilder, FaceGroupLocksReachEveryCopyOfTheirVertices) {
    MeshGeometry<float> g;
    ASSERT_TRUE(buildGeometry(makeGrid(2, 1), g));
    FixedVertexSet fixed(&g);
    EXPECT_FALSE(HierarchyBuilder::propagateFaceGroupLocks(fixed)) << "no face sets";
    ASSERT_TRUE(g.addFaceSets(2));
    EXPECT_FALSE(HierarchyBuilder::propagateFaceGroupLocks(fixed)) << "no face-set locks";
    EXPECT_EQ(fixed.flags(), nullptr);

    // Faces 0 and 1 (the left quad, vertices 0 1 3 4) in set 1; vertex 5
    // (right edge) shares a '#Dup' ring with vertex 0.
    auto* setOf = g.faceSets->faceSetIndex.as<std::uint32_t>();
    setOf[0] = setOf[1] = 1;
    ASSERT_TRUE(g.vertexChannels.create<std::int32_t>(g.duplicates, kTagDuplicates));
    auto* dup = g.duplicates.as<std::int32_t>();
    dup[0] = 5;
    dup[5] = 0;
    ASSERT_TRUE(fixed.setFaceSetLocked(1, true));
    ASSERT_TRUE(HierarchyBuilder::propagateFaceGroupLocks(fixed));
    const std::uint8_t* flags = fixed.flags();
    ASSERT_NE(flags, nullptr);
    const std::uint8_t expected[] = {4, 4, 0, 4, 4, 4};
    for (std::uint32_t v = 0; v < 6; ++v)
        EXPECT_EQ(flags[v], expected[v]) << "vertex " << v;
    EXPECT_EQ(fixed.record->faceSetLocks.count(), 2u);
}
