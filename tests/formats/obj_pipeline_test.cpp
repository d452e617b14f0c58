// The whole road of a model without a window: a sphere with a texture seam is
// loaded, prepared, given a hierarchy, brought to a tenth of its faces and
// saved as OBJ, and the saved file reads back as a sound, closed mesh of that
// many faces with the sphere's extent.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/mesh_engine.h"
#include "format_test_support.h"
#include "formats/format_registry.h"
#include "formats/message_log.h"
#include "model/mesh.h"
#include "model/scene.h"
#include "model/scene_node.h"
#include "support/mesh_fixtures.h"
#include "support/sphere_obj.h"

namespace {

struct Box {
    std::array<double, 3> min{1e300, 1e300, 1e300};
    std::array<double, 3> max{-1e300, -1e300, -1e300};
};

template <class Real>
void extend(Box& box, const MeshGeometry<Real>& g) {
    for (std::uint32_t v = 0; v < g.vertexCount; ++v) {
        if (g.vertexCorner[v] == kNoIndex)
            continue;
        const double p[3] = {double(g.positions[v].x), double(g.positions[v].y), double(g.positions[v].z)};
        for (int k = 0; k < 3; ++k) {
            box.min[k] = std::min(box.min[k], p[k]);
            box.max[k] = std::max(box.max[k], p[k]);
        }
    }
}

MeshOf<double>* onlyMesh(SceneNode* root) {
    for (SceneNode* n = root->firstChild(); n; n = n->nextSibling()) {
        if (n->tag == kTagMeshNode)
            return static_cast<MeshOf<double>*>(n->meshRef()->mesh);
    }
    return nullptr;
}

TEST(ObjPipeline, ASphereReducedToATenthReadsBackSoundAndOfTheSameSize) {
    const std::string dir = decimora_test::makeTempDir();
    const std::string input = dir + "/sphere.obj";
    const std::string output = dir + "/reduced.obj";
    {
        std::FILE* out = std::fopen(input.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_TRUE(decimora_test::writeSphereObj(out, 40, 80));
        ASSERT_EQ(std::fclose(out), 0);
    }
    const std::uint32_t fullFaces = std::uint32_t(decimora_test::sphereFaceCount(40, 80));

    // Load, as the load job does (double precision, the program's default).
    Scene scene;
    std::unique_ptr<MeshEngine> engine(createMeshEngine(1, 1, 1));
    {
        MessageLog log;
        log.initForImport();
        SceneNode* root = FormatRegistry::importFile(log, nullptr, widen(input).c_str(), 1, 1);
        ASSERT_NE(root, nullptr);
        EXPECT_TRUE(log.isEmpty());
        root->updateWorldMatrix();
        ASSERT_TRUE(scene.addModel(root));
        scene.models->updateBounds();
        scene.assignRandomColors();
        ASSERT_TRUE(engine->setMeshes(scene));
    }
    ASSERT_EQ(engine->meshCount(), 1u);
    ASSERT_EQ(engine->faceCount(), fullFaces);
    Box original;
    extend(original, static_cast<MeshOf<double>*>(engine->mesh(0))->geometry);

    // Build, then a tenth of the faces.
    engine->dropFaceNormals();
    engine->prepareMeshes();
    engine->buildHierarchy();
    SimplificationHierarchy& hierarchy = engine->simplificationHierarchy();
    ASSERT_GT(hierarchy.steps(), 0u);
    const std::uint32_t target = fullFaces / 10;
    hierarchy.goToFaceCount(target);
    const std::uint32_t kept = engine->faceCount();
    EXPECT_LE(kept, target);
    EXPECT_GE(kept + 4, target);

    {
        MessageLog log;
        log.initForExport();
        ASSERT_TRUE(FormatRegistry::exportFile(log, scene.models, nullptr, widen(output).c_str()));
        EXPECT_TRUE(log.isEmpty());
    }

    MessageLog log;
    log.initForImport();
    std::unique_ptr<SceneNode> reread(FormatRegistry::importFile(log, nullptr, widen(output).c_str(), 1, 1));
    ASSERT_NE(reread, nullptr);
    EXPECT_TRUE(log.isEmpty());
    MeshOf<double>* mesh = onlyMesh(reread.get());
    ASSERT_NE(mesh, nullptr);
    const MeshGeometry<double>& g = mesh->geometry;
    EXPECT_EQ(g.faceCount, kept);
    EXPECT_EQ(decimora_test::checkTopology(g), "");
    // The seam copies were written as one vertex: the surface is closed again,
    // and every face has three distinct corners.
    EXPECT_EQ(decimora_test::borderCornerCount(g), 0u);
    for (std::uint32_t f = 0; f < g.faceCount; ++f) {
        const std::uint32_t* v = &g.cornerVertex[3 * f];
        EXPECT_TRUE(v[0] != v[1] && v[1] != v[2] && v[0] != v[2]) << "face " << f;
    }
    // Texture coordinates and normals came along.
    ASSERT_NE(g.rawUVs, nullptr);
    ASSERT_NE(g.rawNormals, nullptr);
    Box reduced;
    extend(reduced, g);
    for (int k = 0; k < 3; ++k) {
        const double extent = original.max[k] - original.min[k];
        EXPECT_NEAR(reduced.min[k], original.min[k], 0.01 * extent) << "axis " << k;
        EXPECT_NEAR(reduced.max[k], original.max[k], 0.01 * extent) << "axis " << k;
    }

    // The model closes before the engine goes, as in the program.
    engine->removeAllMeshes();
    hierarchy.clear();
    scene.clear();
}

}  // namespace
