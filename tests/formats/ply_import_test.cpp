// PLY import through the registry: the model's root group named after the
// file, its one enabled mesh node, the mesh in either precision, and the
// progress stages of the mesh assembly.
#include <gtest/gtest.h>

#include <string>

#include "formats/obj_importer.h"
#include "formats/ply_importer.h"
#include "model/mesh.h"
#include "model/scene_node.h"
#include "ply_test_support.h"
#include "runtime/progress_record.h"

using namespace ply_test;

namespace {

// One quad whose last corner has z 0.1, a value binary floating point can't hold exactly. That
// makes the vertex check sensitive to the precision in which the text was read.
const std::string kQuadFile =
    "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
    "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n1 1 0\n0 1 0.1\n"
    "4 0 1 2 3\n";

// The program's order: the registry's entry, OBJ, MTL, then PLY at index 3.
struct ProgramImporters {
    FakeHandler mtl{"mtl"};
    // The list keeps the address of mtl, so mtl must stay declared above it: members are built in
    // declaration order and destroyed in reverse.
    ImporterList list{&RegistryEntry::importEntry, ObjImporter::instance(), &mtl, PlyImporter::instance()};
};

// Runs one import with a freshly initialised log, so a log reused across calls shows just the
// latest import's messages. The caller deletes the returned root; a failed import gives null.
SceneNode* importPath(const std::string& path, std::uint8_t doubleFlag, MessageLog& log) {
    log.initForImport();
    return FormatRegistry::importFile(log, nullptr, widen(path).c_str(), 1, doubleFlag);
}

TEST(PlyImportTest, ModelTreeAndMeshInBothPrecisions) {
    const std::string dir = decimora_test::makeTempDir();
    const std::string path = writeFile(dir, "Quad Model.PLY", kQuadFile);
    ProgramImporters importers;
    ASSERT_STREQ(FormatRegistry::importers[kPlyIndex]->name(), "ply");
    // 0 asks for a single precision mesh, 1 for a double precision one; everything else about the
    // model must match.
    for (std::uint8_t doubleFlag : {0, 1}) {
        SCOPED_TRACE(int(doubleFlag));
        MessageLog log;
        SceneNode* root = importPath(path, doubleFlag, log);
        ASSERT_NE(root, nullptr);
        EXPECT_TRUE(log.isEmpty());
        EXPECT_EQ(root->tag, kTagGroupNode);
        // The directory is dropped, while the space, the letter case and the extension are kept.
        EXPECT_STREQ(root->name.chars(), "Quad Model.PLY");
        EXPECT_TRUE(root->isEnabled());
        ASSERT_EQ(root->childCount(), 1u);
        SceneNode* node = root->firstChild();
        EXPECT_EQ(node->tag, kTagMeshNode);
        EXPECT_TRUE(node->isEnabled());
        EXPECT_TRUE(node->name.isEmpty());
        const MeshReference* ref = node->meshRef();
        ASSERT_NE(ref, nullptr);
        EXPECT_EQ(ref->faceSet, -1);
        EXPECT_EQ(ref->material, nullptr);
        Mesh* mesh = ref->mesh;
        EXPECT_EQ(mesh->kind, doubleFlag ? DoublePrecisionMesh : SinglePrecisionMesh);
        // The count starts at zero for a single holder, so it counts the holders beyond the first.
        EXPECT_EQ(mesh->refCount, 0u);  // the node is its only holder
        EXPECT_EQ(mesh->vertexCount(), 4u);
        EXPECT_EQ(mesh->faceCount(), 2u);
        std::uint32_t a, b, c;
        ASSERT_TRUE(mesh->getFaceVertices(1, &a, &b, &c));
        // The quad 0 1 2 3 is split as a fan from its first corner, so the second triangle is 0,
        // 2, 3.
        EXPECT_EQ((std::array<std::uint32_t, 3>{a, b, c}), (std::array<std::uint32_t, 3>{0, 2, 3}));
        double xyz[3];
        ASSERT_TRUE(mesh->getVertexDouble(3, xyz));
        // The property is declared float, so even the double mesh holds 0.1 rounded to float,
        // about 0.1000000015. Comparing with plain 0.1 would fail in both passes.
        EXPECT_EQ(xyz[2], double(0.1f));
        // The node, ref and mesh pointers above belong to this tree and must not be used after
        // this.
        delete root;
    }
}

TEST(PlyImportTest, FailedHeadersGiveNoModelAndEmptyDataAnEmptyMesh) {
    ProgramImporters importers;
    const std::string dir = decimora_test::makeTempDir();
    MessageLog log;
    EXPECT_EQ(importPath(writeFile(dir, "bad.ply", "ply\nformat words\nend_header\n"), 0, log), nullptr);
    EXPECT_EQ(importPath(dir + "/missing.ply", 0, log), nullptr);
    // The one message here comes from the missing file, as each import starts the log anew.
    ASSERT_EQ(log.count(), 1u);
    EXPECT_EQ(log.first()->code, ply(0));

    // The header promises 5 vertices but declares no properties and no data follows. The import
    // still yields a model, with one message and a mesh of zero vertices instead of 5.
    SceneNode* root = importPath(
        writeFile(dir, "empty.ply", "ply\nformat ascii 1.0\nelement vertex 5\nend_header\n"), 0, log);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(messagesOf(log), (std::vector<LoggedMessage>{{ply(2), 0}}));
    EXPECT_EQ(root->firstChild()->meshRef()->mesh->vertexCount(), 0u);
    delete root;

    // Kinds other than single and double precision are refused silently.
    EXPECT_EQ(PlyImporter::instance()->importFile(U"x.ply", 0, 0, nullptr), nullptr);
    EXPECT_EQ(PlyImporter::instance()->importFile(U"x.ply", 2, 1, nullptr), nullptr);
}

TEST(PlyImportTest, MeshStagesReportWhatTheFileHeld) {
    // 100000 binary vertices in a file declaring far more: the mesh reserves
    // and reports only what was read.
    std::string file =
        "ply\nformat binary_little_endian 1.0\nelement vertex 2000000000\nproperty float x\nproperty float "
        "y\n"
        "property float z\nend_header\n";
    // Each vertex takes 12 bytes, so the body is 1.2 million bytes where the header implies 24
    // billion. Sizing the mesh from the declared count would ask for far too much memory.
    for (int i = 0; i < 100000; ++i) {
        put<float>(file, float(i));
        put<float>(file, 0.f);
        put<float>(file, 1.f);
    }
    const std::string dir = decimora_test::makeTempDir();
    const std::string path = writeFile(dir, "many.ply", file);
    ProgramImporters importers;
    ProgressRecord progress;
    MessageLog log;
    log.initForImport();
    // The record is attached between initialising the log and importing, which importPath leaves
    // no room for as it does both in one call.
    log.progress = &progress;
    SceneNode* root = FormatRegistry::importFile(log, nullptr, widen(path).c_str(), 1, 0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->firstChild()->meshRef()->mesh->vertexCount(), 100000u);
    EXPECT_EQ(progress.stageCode, makeTag("IPMV"));
    EXPECT_EQ(progress.total, 100000u);
    // The next multiple of the stride, 131072, lies beyond the 100000 vertices, and no final
    // update raises done to the total.
    EXPECT_EQ(progress.done, 65536u);  // published once, at the stride
    EXPECT_STREQ(progress.title, "Importing input file...");
    delete root;
}

}  // namespace
