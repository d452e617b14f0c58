// PLY writer: the exact header and body, index-type promotion, several meshes
// in one file, byte orders, the objects-to-save filter, the face order, write
// failures, and write-then-read round trips through the PLY reader.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/face_order.h"
#include "formats/ply_exporter.h"
#include "formats/ply_importer.h"
#include "model/mesh.h"
#include "model/mesh_tags.h"
#include "model/scene_node.h"
#include "ply_test_support.h"
#include "runtime/system_calls.h"

using namespace ply_test;

namespace {

// Faces refer to vertices by position in the list, so {0, 1, 2} joins the first three entries.
// Coordinates are floats even when the mesh built from them is double precision.
struct MeshSpec {
    std::vector<std::array<float, 3>> vertices;
    std::vector<std::array<std::uint32_t, 3>> faces;
};

// A mesh node under root, Enabled, holding a new mesh of the given kind.
MeshNode* addMesh(GroupNode* root, const MeshSpec& spec, std::uint32_t kind = SinglePrecisionMesh) {
    Mesh* mesh = Mesh::create(kind);
    for (const auto& v : spec.vertices) {
        std::uint32_t index = 0;
        // The returned index is ignored: the faces below rely on vertex i of the spec becoming
        // vertex i of the mesh, so vertices go in first and in list order.
        mesh->addVertex(v[0], v[1], v[2], &index);
    }
    for (const auto& f : spec.faces) {
        std::uint32_t face = 0;
        mesh->addFace(f[0], f[1], f[2], &face);
    }
    MeshNode* node = new MeshNode(mesh);
    // Dropped only once the node refers to the mesh; from here the node keeps it alive, which is
    // why tests can still reach it through node->reference.mesh.
    mesh->release();
    SceneNode::addChild(root, node);
    SceneNode::markEnabled(node);
    return node;
}

// The two quad faces share the diagonal 0-2. Vertex 1 belongs to the first face alone and vertex 3
// to the second alone, so exporting one face must drop a vertex.
const MeshSpec kTriangle{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
const MeshSpec kQuad{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}};

struct Export {
    bool ok;
    std::string bytes;
    std::vector<LoggedMessage> messages;
};

// Runs one export and returns its result, the file's bytes and the logged messages. The scope
// holds two switches: {1, 0} leaves out hidden nodes, {0, 1} keeps selected ones, and {0, 0}
// filters nothing. The default walk limit is the largest 32-bit value, so it doesn't restrict
// these small scenes.
Export exportTo(GroupNode* root, const PlyExportOptions& options, const std::string& name = "out.ply",
                SaveScope scope = {0, 0}, std::uint32_t walkStackLimit = 0xFFFFFFFFu) {
    // One directory serves all calls in the process, so a repeated name overwrites the earlier
    // file. Results stay valid because the bytes are copied into Export before returning.
    static const std::string dir = decimora_test::makeTempDir();
    const std::string path = dir + "/" + name;
    MessageLog log;
    // The 2 given here is the first part of the message codes that FailuresAreReported expects.
    MessageSink sink(&log, 2);
    PlyExportContext context{&options, scope, &sink, nullptr, 0};
    context.walkStackLimit = walkStackLimit;
    Export out;
    out.ok = PlyExporter::writeFile(context, root, widen(path).c_str());
    out.bytes = slurp(path);
    out.messages = messagesOf(log);
    return out;
}

// Defaults are set first so that the options not named here, such as duplicateVertexAttribs, have
// defined values. Index type 0 is expected as int32 in the header.
PlyExportOptions optionsWith(std::uint8_t binary, std::uint8_t bigEndian = 0, std::uint8_t indexType = 0) {
    PlyExportOptions o;
    PlyExportOptions::setDefaults(o);
    o.binary = binary;
    o.bigEndian = bigEndian;
    o.vertexIndexType = indexType;
    return o;
}

// Spelled out by hand rather than taken from the exporter, so a change in its header text fails
// the tests. Binary tests also use the length of this string to find where the body starts.
std::string header(std::uint32_t vertices, std::uint32_t faces, const char* format = "ascii",
                   const char* index = "int32") {
    return std::string("ply\nformat ") + format + " 1.0\nelement vertex " + std::to_string(vertices) +
           "\nproperty float32 x\nproperty float32 y\nproperty float32 z\nelement face " +
           std::to_string(faces) + "\nproperty list uchar " + index + " vertex_indices\nend_header\n";
}

TEST(PlyWriterTest, AsciiTriangleIsWrittenExactly) {
    GroupNode root;
    addMesh(&root, {{{0, 0, 0}, {1.5f, 0, 0}, {0, 0.1f, -2e-7f}}, {{0, 1, 2}}});
    Export e = exportTo(&root, optionsWith(0));
    EXPECT_TRUE(e.ok);
    // Numbers are expected in short form: 0.1f gives 0.1 without trailing float digits, and -2e-7f
    // gives a two-digit exponent.
    EXPECT_EQ(e.bytes, header(3, 1) + "0 0 0\n1.5 0 0\n0 0.1 -2e-07\n3 0 1 2\n");
    EXPECT_TRUE(e.messages.empty());
}

TEST(PlyWriterTest, TwoMeshesContinueTheIndices) {
    GroupNode root;
    addMesh(&root, kQuad);
    GroupNode* inner = new GroupNode;
    SceneNode::addChild(&root, inner);
    addMesh(inner, kTriangle, DoublePrecisionMesh);
    Export e = exportTo(&root, optionsWith(0));
    // All vertices precede all faces. The quad supplies vertices 0 to 3, so the triangle's 0 1 2
    // are shifted by four to 4 5 6.
    EXPECT_EQ(e.bytes,
              header(7, 3) + "0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n3 0 2 3\n3 4 5 6\n");
}

TEST(PlyWriterTest, IndexTypePromotion) {
    struct Case {
        std::uint8_t requested;
        std::uint32_t vertices;
        std::uint8_t used;
    };
    // The limit is compared with the vertex count, not the highest index: 32768 vertices end at
    // index 32767, which would fit int16, yet uint16 is expected. In the same way 65536 vertices
    // move on to int32.
    const Case cases[] = {
        {PlyIndexInt16, 32767, PlyIndexInt16},   {PlyIndexInt16, 32768, PlyIndexUInt16},
        {PlyIndexInt16, 40000, PlyIndexUInt16},  {PlyIndexInt16, 70000, PlyIndexInt32},
        {PlyIndexUInt16, 65535, PlyIndexUInt16}, {PlyIndexUInt16, 65536, PlyIndexInt32},
        {PlyIndexInt32, 3, PlyIndexInt32},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plyIndexTypeFor(c.requested, c.vertices), c.used) << c.vertices;

    // 40000 used vertices with int16 requested: the header names uint16 and each
    // index takes two bytes.
    MeshSpec strip;
    for (int i = 0; i < 40000; ++i)
        strip.vertices.push_back({float(i), float(i % 2), 0});
    // Face i uses vertices i to i + 2, giving 39998 faces that together use all 40000 vertices, so
    // none is left out of the counts.
    for (std::uint32_t i = 0; i + 2 < 40000; ++i)
        strip.faces.push_back({i, i + 1, i + 2});
    GroupNode root;
    addMesh(&root, strip);
    Export e = exportTo(&root, optionsWith(1, 0, PlyIndexInt16));
    const std::string h = header(40000, 39998, "binary_little_endian", "uint16");
    ASSERT_EQ(e.bytes.substr(0, h.size()), h);
    std::string face("\x03", 1);
    put<std::uint16_t>(face, 39997);
    put<std::uint16_t>(face, 39998);
    put<std::uint16_t>(face, 39999);
    // A vertex is three 4-byte floats, 12 bytes; a face is a count byte and three 2-byte indices,
    // 7 bytes. The body is 480000 + 279986 = 759986 bytes.
    EXPECT_EQ(e.bytes.size(), h.size() + 40000 * 12 + 39998 * 7);
    EXPECT_EQ(e.bytes.substr(e.bytes.size() - 7), face);
}

TEST(PlyWriterTest, BigEndianReversesEveryValue) {
    GroupNode root;
    addMesh(&root, kTriangle);
    Export little = exportTo(&root, optionsWith(1, 0), "le.ply");
    Export big = exportTo(&root, optionsWith(1, 1), "be.ply");
    const std::string hl = header(3, 1, "binary_little_endian");
    const std::string hb = header(3, 1, "binary_big_endian");
    ASSERT_EQ(little.bytes.substr(0, hl.size()), hl);
    ASSERT_EQ(big.bytes.substr(0, hb.size()), hb);
    const std::string l = little.bytes.substr(hl.size());
    const std::string b = big.bytes.substr(hb.size());
    // Three vertices of 12 bytes make 36; the single face is a count byte plus three 4-byte
    // indices, 13.
    ASSERT_EQ(l.size(), 36u + 13u);
    ASSERT_EQ(b.size(), l.size());
    // Each float is reversed within its own four bytes. The x of vertex 1 is value 3 at bytes 12
    // to 15: 1.0f is 00 00 80 3F in little-endian and 3F 80 00 00 in big-endian.
    for (std::size_t v = 0; v < 9; ++v) {
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_EQ(b[4 * v + k], l[4 * v + 3 - k]);
    }
    // The list count is one byte and has no byte order, so the indices start at the odd offset 37.
    EXPECT_EQ(b[36], 3);
    EXPECT_EQ(l[36], 3);
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_EQ(b[37 + 4 * i + k], l[37 + 4 * i + 3 - k]);
    }
}

TEST(PlyWriterTest, ScopeFiltersMeshesAndFaceSets) {
    GroupNode root;
    MeshNode* shown = addMesh(&root, kTriangle);
    MeshNode* hidden = addMesh(&root, kQuad);
    hidden->setFlag(SceneNode::Hidden, true);
    // With no filter the hidden quad is still written: 3 + 4 vertices and 1 + 2 faces.
    Export all = exportTo(&root, optionsWith(0));
    EXPECT_EQ(all.bytes.substr(0, header(7, 3).size()), header(7, 3));
    Export visible = exportTo(&root, optionsWith(0), "visible.ply", {1, 0});
    EXPECT_EQ(visible.bytes, header(3, 1) + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
    shown->setSelected(true);
    Export selected = exportTo(&root, optionsWith(0), "selected.ply", {0, 1});
    EXPECT_EQ(selected.bytes, header(3, 1) + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");

    // One face set of two selected: only its faces and the vertices they use.
    GroupNode model;
    Mesh* mesh = Mesh::create(SinglePrecisionMesh);
    std::uint32_t index = 0;
    for (const auto& v : kQuad.vertices)
        mesh->addVertex(v[0], v[1], v[2], &index);
    mesh->addFaceSets(2);
    // The current face set decides where the next addFace goes, so it is switched before each
    // face: face 0 lands in set 0, face 1 in set 1.
    mesh->setCurrentFaceSet(0);
    mesh->addFace(0, 1, 2, &index);
    mesh->setCurrentFaceSet(1);
    mesh->addFace(0, 2, 3, &index);
    MeshNode* node = new MeshNode(mesh);
    mesh->release();
    SceneNode::addChild(&model, node);
    FaceSetNode* first = new FaceSetNode(mesh, nullptr, 0);
    FaceSetNode* second = new FaceSetNode(mesh, nullptr, 1);
    SceneNode::addChild(node, first);
    SceneNode::addChild(node, second);
    SceneNode::markEnabled(first);
    SceneNode::markEnabled(second);
    second->setSelected(true);
    Export one = exportTo(&model, optionsWith(0), "faceset.ply", {0, 1});
    // Face 0 2 3 loses the unused vertex 1, and the remaining vertices are renumbered: 0 stays 0,
    // 2 becomes 1 and 3 becomes 2.
    EXPECT_EQ(one.bytes, header(3, 1) + "0 0 0\n1 1 0\n0 1 0\n3 0 1 2\n");
}

TEST(PlyWriterTest, FaceOrderIsUsedOnlyWhileItFits) {
    GroupNode root;
    MeshNode* node = addMesh(&root, kQuad);
    auto* mesh = static_cast<MeshOf<float>*>(node->reference.mesh);
    MeshRecordRef<FaceOrder> order;
    // The order is created in the mesh's own records, where the exporter picks it up; no option
    // refers to it.
    ASSERT_TRUE(FaceOrder::create(mesh->geometry.meshRecords, order));
    order->order.append(1u);
    order->order.append(0u);
    const std::string vertices = "0 0 0\n1 0 0\n1 1 0\n0 1 0\n";
    Export ordered = exportTo(&root, optionsWith(0), "ordered.ply");
    EXPECT_EQ(ordered.bytes, header(4, 2) + vertices + "3 0 2 3\n3 0 1 2\n");
    order->order.append(1u);  // three entries for two faces: stale
    Export stale = exportTo(&root, optionsWith(0), "stale.ply");
    EXPECT_EQ(stale.bytes, header(4, 2) + vertices + "3 0 1 2\n3 0 2 3\n");
    order->order.clear();
    order->order.append(1u);
    // The length matches the face count, but following {1, 1} would write face 1 twice and lose
    // face 0. The mesh's own order is expected instead, as in the stale case.
    order->order.append(1u);  // not a permutation
    Export repeated = exportTo(&root, optionsWith(0), "repeated.ply");
    EXPECT_EQ(repeated.bytes, stale.bytes);
}

TEST(PlyWriterTest, CoLocatedDuplicatesAreWrittenOnce) {
    // Vertex 4 is a copy of vertex 0 across a seam; both are used.
    GroupNode root;
    MeshNode* node =
        addMesh(&root, {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}}, {{0, 1, 2}, {4, 2, 3}}});
    auto& geometry = static_cast<MeshOf<float>*>(node->reference.mesh)->geometry;
    ASSERT_TRUE(geometry.vertexChannels.create<std::int32_t>(geometry.duplicates, kTagDuplicates));
    // Each entry names the next vertex at the same place, and -1 marks a vertex without copies.
    // Here 0 points to 4 and 4 back to 0, closing the ring.
    std::int32_t* ring = geometry.duplicates.as<std::int32_t>();
    for (std::int32_t i : {1, 2, 3})
        ring[i] = -1;
    ring[0] = 4;
    ring[4] = 0;
    Export merged = exportTo(&root, optionsWith(0), "merged.ply");
    // Vertex 4 is dropped and its use in the second face becomes vertex 0, so 4 2 3 is written as
    // 0 2 3.
    EXPECT_EQ(merged.bytes, header(4, 2) + "0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2\n3 0 2 3\n");
    PlyExportOptions keep = optionsWith(0);
    keep.duplicateVertexAttribs = 1;
    Export kept = exportTo(&root, keep, "kept.ply");
    EXPECT_EQ(kept.bytes, header(5, 2) + "0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 0 0\n3 0 1 2\n3 4 2 3\n");
}

TEST(PlyWriterTest, FailuresAreReported) {
    GroupNode root;
    addMesh(&root, kTriangle);
    Export missingDir = exportTo(&root, optionsWith(0), "no/such/dir.ply");
    EXPECT_FALSE(missingDir.ok);
    EXPECT_EQ(missingDir.messages, (std::vector<LoggedMessage>{{makeMessageCode(2, 0), 0}}));

    // systemCalls is shared by the whole process, so the table is restored right after the export,
    // before any check and before the later exports that need real writes.
    const SystemCalls saved = systemCalls;
    systemCalls.write = failingWrite;
    Export full = exportTo(&root, optionsWith(1), "full.ply");
    systemCalls = saved;
    EXPECT_FALSE(full.ok);
    EXPECT_EQ(full.messages, (std::vector<LoggedMessage>{{makeMessageCode(2, 1), 0}}));
    EXPECT_STREQ(PlyExporter::instance()->messageText(1), "cannot write output file: %1");

    // A walk that cannot reach a mesh one group down has not seen the whole
    // scene: the export fails instead of writing the file without it.
    GroupNode* inner = new GroupNode();
    SceneNode::addChild(&root, inner);
    SceneNode::markEnabled(inner);
    addMesh(inner, kQuad);
    // Succeeds without a limit, which pins the next failure on the walk limit of 1 rather than on
    // the scene.
    EXPECT_TRUE(exportTo(&root, optionsWith(0), "deep.ply").ok);
    Export partial = exportTo(&root, optionsWith(0), "partial.ply", {0, 0}, 1);
    EXPECT_FALSE(partial.ok);
    EXPECT_EQ(partial.messages, (std::vector<LoggedMessage>{{makeMessageCode(2, 1), 0}}));

    // A start node that is not a plain group writes nothing.
    MeshNode* mesh = static_cast<MeshNode*>(root.firstChild());
    Export notGroup = exportTo(mesh, optionsWith(0), "mesh.ply");
    EXPECT_FALSE(notGroup.ok);
    EXPECT_TRUE(notGroup.messages.empty());
}

TEST(PlyWriterTest, WrittenFilesReadBackAsTheSameMesh) {
    // Every vertex is used and no two coincide, so order and count survive the trip. 1e-3f has no
    // exact binary form, so the ASCII pass also checks that enough digits are written to recover
    // the same float.
    MeshSpec spec{{{0.25f, -1, 3}, {1, 0, 0}, {1, 1, 0.5f}, {0, 1, 0}, {-7.125f, 2, 1e-3f}},
                  {{0, 1, 2}, {0, 2, 3}, {3, 2, 4}}};
    GroupNode root;
    addMesh(&root, spec);
    // Covers ASCII, little-endian with the default index type, and big-endian with int16, which
    // five vertices leave unpromoted.
    for (const PlyExportOptions& options :
         {optionsWith(0), optionsWith(1), optionsWith(1, 1, PlyIndexInt16)}) {
        Export e = exportTo(&root, options, "trip.ply");
        PlyRun run = readBytes<float>(e.bytes);
        EXPECT_TRUE(run.messages.empty());
        Vertices vertices;
        for (const auto& v : spec.vertices)
            vertices.push_back({v[0], v[1], v[2]});
        // Exact comparison is valid because widening a float to double loses nothing on either
        // side.
        EXPECT_EQ(run.vertices, vertices);
        EXPECT_EQ(run.triangles, (Triangles{{0, 1, 2}, {0, 2, 3}, {3, 2, 4}}));
    }
}

}  // namespace
