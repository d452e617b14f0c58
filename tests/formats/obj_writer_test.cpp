// OBJ writer: the exact text of small writes (raw and prepared meshes,
// several meshes, compaction, smoothing groups, the objects-to-save filter),
// the face order, failures, and write-then-read round trips through the OBJ
// reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/face_order.h"
#include "engine/mesh_engine.h"
#include "format_test_support.h"
#include "formats/obj_exporter.h"
#include "formats/obj_importer.h"
#include "formats/ply_exporter.h"
#include "model/material.h"
#include "model/mesh.h"
#include "model/mesh_tags.h"
#include "model/scene_node.h"
#include "runtime/progress_record.h"
#include "runtime/system_calls.h"
#include "support/mesh_fixtures.h"

namespace {

// The directory is made on the first call and then shared by the tests of this process, since a
// function-local static is initialised once. Files with equal names therefore replace one another,
// which is why exportTo removes the old file before it writes.
const std::string& tempDir() {
    static const std::string dir = decimora_test::makeTempDir();
    return dir;
}

// The length is passed on explicitly, so the copy does not depend on a terminating zero.
std::string str(const String& s) {
    return std::string(s.chars(), std::size_t(s.length()));
}

// setDefaults fills an object in place. Wrapping it in a function that returns a value lets
// ExportSetup use the exporter's own defaults as a member initialiser, and a test then changes
// just the option it is about.
ObjExportOptions defaults() {
    ObjExportOptions o;
    ObjExportOptions::setDefaults(o);
    return o;
}

// What one write left behind: the writer's return value, the file's bytes and the logged messages.
// All three are copies, so they stay valid after the log is gone and after the next export has
// replaced the file.
struct Export {
    bool ok;
    std::string bytes;
    std::vector<LoggedMessage> messages;
};

// The knobs of one export. In scope the first number restricts the write to visible nodes and the
// second to selected ones, so {0, 0} writes everything. walkStackLimit starts at the largest
// 32-bit value, in effect no limit; FailuresAreReported lowers it to 1 to cut the walk short.
// Without a progress record the writer gets a null pointer.
struct ExportSetup {
    ObjExportOptions options = defaults();
    SaveScope scope{0, 0};
    std::uint32_t walkStackLimit = 0xFFFFFFFFu;
    ProgressRecord* progress = nullptr;
};

// Runs the exporter directly, not through the registry, and gathers the outcome. The context
// borrows the options by pointer, which is sound for the default argument as well: that temporary
// lives until the call's full expression ends. The log is declared before the sink that points to
// it, so it is destroyed after it.
Export exportTo(SceneNode* root, const ExportSetup& setup = {}, const std::string& name = "out.obj") {
    const std::string path = tempDir() + "/" + name;
    // Without this, a write that fails before it creates its file would leave the bytes of an
    // earlier export to be read as its own. The result is ignored because on the first use of a
    // name there is nothing to remove.
    std::remove(path.c_str());
    MessageLog log;
    // The 1 comes back in the message codes: FailuresAreReported expects makeMessageCode(1, 0) and
    // makeMessageCode(1, 1). It is also the place of the OBJ exporter in the registry's list.
    MessageSink sink(&log, 1);
    ObjWriteContext context{&setup.options, setup.scope, &sink, setup.progress};
    context.walkStackLimit = setup.walkStackLimit;
    Export out;
    out.ok = ObjExporter::writeFile(context, root, widen(path).c_str());
    out.bytes = slurp(path);
    out.messages = messagesOf(log);
    return out;
}

// Raw attributes as a file gives them: values, and per face the value of
// each corner (kNone for none).
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
using Index3 = std::array<std::uint32_t, 3>;

// Indices are zero-based, unlike those in the OBJ text. An empty normals or uvs list means that
// the mesh gets no such attribute at all, while kNone in an index triple leaves out one corner.
// The defaults let a test stop its brace list after the last part it needs.
struct MeshData {
    std::vector<std::array<double, 3>> vertices = {};
    std::vector<Index3> faces = {};
    std::vector<std::array<float, 3>> normals = {};
    std::vector<Index3> normalIndices = {};
    std::vector<std::array<float, 2>> uvs = {};
    std::vector<Index3> uvIndices = {};
    // Per face, when the mesh has face sets.
    std::vector<std::uint32_t> faceSets = {};
    // Zero means a mesh without face sets, and faceSets is then not read. Otherwise faceSets needs
    // one entry for each face, each below this count.
    std::uint32_t faceSetCount = 0;
};

// Builds the mesh through its own calls, in the order they need: vertices, face sets, faces, then
// the attributes whose corner indices refer to those faces. The caller receives a reference it
// must give up; addMeshNode does that. A failed step is recorded with EXPECT and the building goes
// on.
Mesh* makeMesh(const MeshData& data, std::uint32_t kind = SinglePrecisionMesh) {
    Mesh* mesh = Mesh::create(kind);
    std::uint32_t index = 0;
    for (const auto& v : data.vertices) {
        EXPECT_TRUE(mesh->addVertex(0, 0, 0, &index));
        // The vertex is added at the origin and its position is then stored in the typed array, so
        // that a double precision mesh gets the test's doubles exactly. The kind decides which of
        // the two casts is valid.
        if (kind == SinglePrecisionMesh)
            static_cast<MeshOf<float>*>(mesh)->geometry.positions[index] = {float(v[0]), float(v[1]),
                                                                            float(v[2])};
        else
            static_cast<MeshOf<double>*>(mesh)->geometry.positions[index] = {v[0], v[1], v[2]};
    }
    // The sets must exist before the first face, because a face joins whichever set is current
    // when addFace is called. The loop below therefore selects the set ahead of each face.
    if (data.faceSetCount) {
        EXPECT_TRUE(mesh->addFaceSets(data.faceSetCount));
    }
    for (std::size_t f = 0; f < data.faces.size(); ++f) {
        if (data.faceSetCount)
            mesh->setCurrentFaceSet(data.faceSets[f]);
        EXPECT_TRUE(mesh->addFace(data.faces[f][0], data.faces[f][1], data.faces[f][2], &index));
    }
    if (!data.normals.empty()) {
        EXPECT_TRUE(mesh->createRawNormals(std::uint32_t(data.normals.size())));
        for (const auto& n : data.normals)
            mesh->addRawNormal(n[0], n[1], n[2], &index);
        // The corner indices are written straight into the index array, where corner k of face f
        // has entry 3 * f + k. For example, the last corner of face 1 is entry 5. This lets a test
        // give each corner its own value, or kNone.
        auto* entries = mesh->baseGeometry().rawNormals->index.as<std::uint32_t>();
        for (std::size_t f = 0; f < data.normalIndices.size(); ++f)
            for (std::size_t k = 0; k < 3; ++k)
                entries[3 * f + k] = data.normalIndices[f][k];
        // Having values is not enough for a face line to name them: the writer also looks at these
        // flags, as NormalsAreReferredToOnlyWhereTheFileHadThem shows. They are set for the whole
        // mesh and for each face set, so that a mesh built here behaves like one read from a file
        // with normals.
        mesh->inputAttributes |= InputNormals;
        for (std::uint32_t& flags : mesh->faceSetFlags)
            flags |= InputNormals;
    }
    if (!data.uvs.empty()) {
        EXPECT_TRUE(mesh->createRawUVs(std::uint32_t(data.uvs.size())));
        for (const auto& t : data.uvs)
            mesh->addRawUV(t[0], t[1], &index);
        auto* entries = mesh->baseGeometry().rawUVs->index.as<std::uint32_t>();
        for (std::size_t f = 0; f < data.uvIndices.size(); ++f)
            for (std::size_t k = 0; k < 3; ++k)
                entries[3 * f + k] = data.uvIndices[f][k];
        // The same marking for texture coordinates. Without it the mesh would hold values that
        // count as not coming from a file, and addFaces would clear them from the corners it
        // collects.
        mesh->inputAttributes |= InputUVs;
        for (std::uint32_t& flags : mesh->faceSetFlags)
            flags |= InputUVs;
    }
    return mesh;
}

// A mesh node under parent, Enabled, holding the mesh.
MeshNode* addMeshNode(SceneNode* parent, Mesh* mesh, Material* material = nullptr) {
    MeshNode* node = new MeshNode(mesh, material);
    // The node keeps its own reference, so this drops the one from makeMesh and the mesh then
    // lives with its node. Callers must not release the mesh again; they reach it later through
    // node->reference.mesh.
    mesh->release();
    SceneNode::addChild(parent, node);
    SceneNode::markEnabled(node);
    return node;
}

// The child refers to the same mesh as its parent node and picks its faces by the set's index. The
// caller's reference to the material is left alone here, so the caller releases it once the nodes
// that need it have been made.
FaceSetNode* addFaceSetNode(MeshNode* node, std::int32_t set, const char* name, Material* material) {
    FaceSetNode* child = new FaceSetNode(node->reference.mesh, material, set);
    child->name = String(name);
    SceneNode::addChild(node, child);
    SceneNode::markEnabled(child);
    return child;
}

// The material comes back with one reference that belongs to the caller, who releases it after
// handing it to a node or a library.
Material* makeMaterial(const char* name) {
    Material* material = new Material;
    material->name = String(name);
    return material;
}

// The "mtl" importer of these tests: a library named as the file, holding
// the materials "wood" and "steel".
class LibraryHandler : public FormatHandler {
public:
    const char* name() const override { return "mtl"; }
    std::uint16_t messageCount() const override { return 1; }
    const char* messageText(std::uint16_t) const override { return "x"; }
    // The path is not read, so a "mtllib lib.mtl" line resolves without any such file on disk. The
    // materials are fixed, which means that a "usemtl" with another name, like "missing" in
    // kRoundTripModel, finds nothing in this library.
    SceneNode* importFile(const char32_t*, std::uint8_t, std::uint8_t, MessageSink*) override {
        auto* library = new MaterialsNode;
        for (const char* name : {"wood", "steel"}) {
            Material* material = makeMaterial(name);
            library->addMaterial(material);
            // The library holds its own reference after addMaterial; the one from makeMaterial is
            // given back here so that the material does not outlive the library.
            material->release();
        }
        return library;
    }
};

// Model owns the root handed out by the importer, so the scene is deleted even when a test leaves
// early through an ASSERT.
struct NodeDeleter {
    void operator()(SceneNode* node) const { delete node; }
};
using Model = std::unique_ptr<SceneNode, NodeDeleter>;

// Writes the text to a file and reads it through the registry, with a list that holds the
// registry's own entry, the OBJ importer and the stub library. The handler is static, so it
// outlives each list that points to it. The result may be null, and callers check it before use. A
// doubleFlag of 1 asks for double precision meshes.
Model importText(const std::string& text, std::uint8_t doubleFlag = 0, const std::string& name = "in.obj") {
    static LibraryHandler libraries;
    ImporterList list{&RegistryEntry::importEntry, ObjImporter::instance(), &libraries};
    const std::string path = writeFile(tempDir(), name, text);
    MessageLog log;
    SceneNode* root = FormatRegistry::importFile(log, nullptr, widen(path).c_str(), 1, doubleFlag);
    // The texts in these tests are meant to import without a word, so each message becomes a test
    // failure. The low 16 bits of the code are the message's number within its handler.
    for (const MessageRecord* r = log.first(); r; r = log.next(r))
        ADD_FAILURE() << "import message " << (r->code & 0xFFFF) << " line " << r->line << ": "
                      << FormatRegistry::messageText(r->code);
    return Model(root);
}

// The bytes are passed through importText and a second file, so that a reread model gets the same
// stub library and the same check for messages as the first one. Otherwise a difference between
// the two could come from the way they were loaded.
Model importFile(const std::string& path, std::uint8_t doubleFlag = 0) {
    std::ifstream in(path);
    return importText(slurp(path), doubleFlag, "reread.obj");
}

// A depth-first walk with its own stack that lists the mesh nodes in scene order. The children are
// pushed in reverse because the last one pushed is popped first: for children A and B the stack
// receives B, then A, and A is visited first.
std::vector<MeshNode*> meshNodesOf(SceneNode* root) {
    std::vector<MeshNode*> out;
    std::vector<SceneNode*> stack{root};
    while (!stack.empty()) {
        SceneNode* n = stack.back();
        stack.pop_back();
        if (n->tag == kTagMeshNode)
            out.push_back(static_cast<MeshNode*>(n));
        std::vector<SceneNode*> children;
        for (SceneNode* c = n->firstChild(); c; c = c->nextSibling())
            children.push_back(c);
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return out;
}

TEST(ObjWriterTest, RawMeshWithALibraryIsWrittenExactly) {
    Model model = importText(
        "mtllib lib.mtl\n"
        "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0.1 1 0\nv 5 5 5\n"
        "vt 0 0\nvt 1 0\nvt 0.33333333 1\n"
        "vn 0 0 1\n"
        "g box\nusemtl wood\n"
        "f 1/1/1 2/2/1 3/3/1\nf 1//1 3//1 4//1\n");
    ASSERT_TRUE(model);
    Export e = exportTo(model.get());
    EXPECT_TRUE(e.ok);
    EXPECT_TRUE(e.messages.empty());
    EXPECT_EQ(e.bytes,
              "mtllib lib.mtl\n"
              "g box\nusemtl wood\n"
              "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0.1 1 0\n"
              "vn 0 0 1\n"
              "vt 0 0\nvt 1 0\nvt 0.3333333 1\n"
              "f 1/1/1 2/2/1 3/3/1\nf 1//1 3//1 4//1\n");
}

// OBJ numbers run through the whole file, so the second mesh starts after the 3 positions, 1
// normal and 1 texture coordinate of the first. Its first corner has vertex 0, uv 1 and normal 1,
// which gives 0+3+1, 1+1+1 and 1+1+1: 4/3/3. The meshes also differ in precision: 1.0 / 3 in the
// double one is written with fifteen digits.
TEST(ObjWriterTest, TwoMeshesContinueTheNumbering) {
    GroupNode root;
    addMeshNode(&root, makeMesh({{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                                 {{0, 1, 2}},
                                 {{0, 0, 1}},
                                 {{0, 0, 0}},
                                 {{0, 0}},
                                 {{0, 0, 0}}}));
    GroupNode* inner = new GroupNode;
    SceneNode::addChild(&root, inner);
    addMeshNode(inner, makeMesh({{{1.0 / 3, 0, 0}, {0.1, 0, 0}, {0, 1, 0}, {2, 2, 2}},
                                 {{0, 1, 2}, {1, 3, 2}},
                                 {{0, 0, -1}, {1, 0, 0}},
                                 {{1, 1, 1}, {0, 1, 1}},
                                 {{0.5f, 0.5f}, {0.25f, 1}},
                                 {{1, 1, 1}, {0, 0, 1}}},
                                DoublePrecisionMesh));
    ProgressRecord progress;
    ExportSetup setup;
    setup.progress = &progress;
    Export e = exportTo(&root, setup);
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.bytes,
              "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nvt 0 0\nf 1/1/1 2/1/1 3/1/1\n"
              "v 0.333333333333333 0 0\nv 0.1 0 0\nv 0 1 0\nv 2 2 2\n"
              "vn 0 0 -1\nvn 1 0 0\nvt 0.5 0.5\nvt 0.25 1\n"
              "f 4/3/3 5/3/3 6/3/3\nf 5/2/2 7/2/3 6/3/3\n");
    // The record is read after the export, so it shows the last state reached: mesh 2 of 2, in the
    // step that writes its faces. The title format with the two counts is kept beside the plain
    // title.
    EXPECT_STREQ(progress.title, "Writing OBJ file...");
    EXPECT_STREQ(progress.titleFormat, "Writing mesh %u of %u to OBJ file...");
    EXPECT_EQ(progress.meshCount, 2u);
    EXPECT_EQ(progress.meshIndex, 2u);
    EXPECT_EQ(progress.stageCode, makeTag("EOWF"));
    EXPECT_STREQ(progress.stepName, "Writing faces");
}

// Vertex 1 at 9 9 9 has no face. When it is dropped, the later vertices move up and corners 0, 2,
// 3 become 1 2 3; when it is kept they become 1 3 4. Nothing in the scene is hidden, so the
// visible-only scope must not change either result.
TEST(ObjWriterTest, VerticesWithoutFacesAreLeftOutUnlessAsked) {
    const MeshData mesh{{{0, 0, 0}, {9, 9, 9}, {1, 0, 0}, {0, 1, 0}}, {{0, 2, 3}}};
    struct Case {
        std::uint8_t saveNotConnected;
        SaveScope scope;
        const char* text;
    } cases[] = {
        {0, {0, 0}, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
        {0, {1, 0}, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
        {1, {0, 0}, "v 0 0 0\nv 9 9 9\nv 1 0 0\nv 0 1 0\nf 1 3 4\n"},
        {1, {1, 0}, "v 0 0 0\nv 9 9 9\nv 1 0 0\nv 0 1 0\nf 1 3 4\n"},
    };
    // One scene serves all four cases, so a write that altered the mesh would show up in a later
    // case.
    GroupNode root;
    addMeshNode(&root, makeMesh(mesh));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        ExportSetup setup;
        setup.options.saveNotConnectedVertices = c.saveNotConnected;
        setup.scope = c.scope;
        EXPECT_EQ(exportTo(&root, setup).bytes, c.text);
    }
}

TEST(ObjWriterTest, PreparedMeshJoinsTheCopiesOfAPositionAcrossASeam) {
    // Two faces folded along the edge 0-2. Preparation splits 0 and 2 into two
    // copies each (4 and 5 go with the second face); the copies give one "v"
    // line per position, and share their normal where no normal seam parts them.
    const std::vector<std::array<double, 3>> positions{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 1}};
    const std::vector<Index3> faces{{0, 1, 2}, {0, 2, 3}};
    struct Case {
        const char* name;
        MeshData mesh;
        std::string joined;
        std::string apart;
    } cases[] = {
        {"normal seam",
         {positions, faces, {{0, 0, 1}, {-0.5f, 0.5f, 0.5f}}, {{0, 0, 0}, {1, 1, 1}}},
         "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 1\n"
         "vn -0.5 0.5 0.5\nvn 0 0 1\nvn 0 0 1\nvn -0.5 0.5 0.5\nvn 0 0 1\nvn -0.5 0.5 0.5\n"
         "f 1//5 2//2 3//3\nf 1//1 3//6 4//4\n",
         "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 1\nv 0 0 0\nv 1 1 0\n"
         "vn -0.5 0.5 0.5\nvn 0 0 1\nvn 0 0 1\nvn -0.5 0.5 0.5\nvn 0 0 1\nvn -0.5 0.5 0.5\n"
         "f 5//5 2//2 3//3\nf 1//1 6//6 4//4\n"},
        {"texture seam, one normal",
         {positions,
          faces,
          {{0, 0, 1}},
          {{0, 0, 0}, {0, 0, 0}},
          {{0, 0}, {1, 0}, {1, 1}, {0.5f, 0}, {0.5f, 1}, {0, 1}},
          {{0, 1, 2}, {3, 4, 5}}},
         "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\n"
         "vt 0.5 0\nvt 1 0\nvt 1 1\nvt 0 1\nvt 0 0\nvt 0.5 1\nf 1/5/1 2/2/2 3/3/3\nf 1/1/1 3/6/3 4/4/4\n",
         "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 1\nv 0 0 0\nv 1 1 0\n"
         "vn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\n"
         "vt 0.5 0\nvt 1 0\nvt 1 1\nvt 0 1\nvt 0 0\nvt 0.5 1\nf 5/5/5 2/2/2 3/3/3\nf 1/1/1 6/6/6 4/4/4\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GroupNode root;
        MeshNode* node = addMeshNode(&root, makeMesh(c.mesh));
        auto& geometry = static_cast<MeshOf<float>*>(node->reference.mesh)->geometry;
        // Preparation moves the raw attributes to channels at the vertices, which is why
        // rawNormals must be null afterwards. The expected texts rest on exactly six vertices;
        // checking that here tells a change in the splitting from a change in the writer. The cast
        // is valid because makeMesh builds single precision by default.
        geometry.prepare(true);
        ASSERT_TRUE(geometry.isPrepared());
        ASSERT_EQ(geometry.vertexCount, 6u);
        ASSERT_EQ(geometry.rawNormals, nullptr);
        EXPECT_EQ(exportTo(&root).bytes, c.joined);
        ExportSetup apart;
        apart.options.duplicateVertexAttribs = 1;
        EXPECT_EQ(exportTo(&root, apart).bytes, c.apart);
    }
}

// A reader starts with group 0, so leading faces of group 0 need no line, and a line appears where
// a face's group differs from that of the face before it. Groups 0 0 3 3 0 thus give two faces, "s
// 3", two faces, "s 0" and one face. With the option off no line is written, whatever the groups
// are.
TEST(ObjWriterTest, SmoothingGroupLinesPrecedeTheFacesWhereTheGroupChanges) {
    const decimora_test::TestMesh strip = decimora_test::makeGrid(5, 1);
    struct Case {
        std::vector<std::uint32_t> groups;
        std::uint8_t write;
        const char* lines;  // f for a face, else the "s" line's number
    } cases[] = {
        {{0, 0, 3, 3, 0}, 1, "f f s3 f f s0 f"},
        {{5, 5, 0, 7, 7}, 1, "s5 f f s0 f s7 f f"},
        {{0, 0, 0, 0, 0}, 1, "f f f f f"},
        {{0, 0, 3, 3, 0}, 0, "f f f f f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        MeshData mesh;
        for (const Vec3d& p : strip.positions)
            mesh.vertices.push_back({p.x, p.y, p.z});
        for (std::uint32_t f = 0; f < 5; ++f)
            mesh.faces.push_back(
                {strip.triangles[3 * f], strip.triangles[3 * f + 1], strip.triangles[3 * f + 2]});
        GroupNode root;
        MeshNode* node = addMeshNode(&root, makeMesh(mesh));
        auto& geometry = static_cast<MeshOf<float>*>(node->reference.mesh)->geometry;
        // makeMesh creates no smoothing groups, so the channel is added here with 0 for each face
        // and then filled from the case.
        ASSERT_TRUE(geometry.faceChannels.createDefaulted<std::uint32_t>(geometry.smoothingGroups,
                                                                         kTagSmoothingGroups, 0));
        for (std::uint32_t f = 0; f < 5; ++f)
            geometry.smoothingGroups.as<std::uint32_t>()[f] = c.groups[f];
        ExportSetup setup;
        setup.options.writeSmoothingGroups = c.write;
        // Reduces the file to the sequence under test: vertex lines are skipped, a face becomes
        // "f", and any other line counts as an "s" line whose number follows the two characters "s
        // ". So "s 3" becomes "s3".
        std::istringstream lines(exportTo(&root, setup).bytes);
        std::string kinds;
        for (std::string line; std::getline(lines, line);) {
            if (line[0] == 'v')
                continue;
            kinds += kinds.empty() ? "" : " ";
            kinds += line[0] == 'f' ? std::string("f") : "s" + line.substr(2);
        }
        EXPECT_EQ(kinds, c.lines);
    }
}

// A mesh with the face sets a (wood) and b (steel), whose faces interleave,
// and a second mesh without face sets.
struct ScopeScene {
    // Faces 0 and 2 belong to b and face 1 to a, and each set uses one normal of its own: a the
    // first, b the second. Leaving out a set must therefore drop vertices and normals as well as
    // faces. The materials are released after their nodes have taken them.
    ScopeScene() {
        Material* wood = makeMaterial("wood");
        Material* steel = makeMaterial("steel");
        MeshData sets{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 0}},
                      {{1, 3, 2}, {0, 1, 2}, {3, 4, 2}},
                      {{0, 0, 1}, {0, 0, -1}},
                      {{1, 1, 1}, {0, 0, 0}, {1, 1, 1}}};
        sets.faceSets = {1, 0, 1};
        sets.faceSetCount = 2;
        part = addMeshNode(&root, makeMesh(sets));
        a = addFaceSetNode(part, 0, "a", wood);
        b = addFaceSetNode(part, 1, "b", steel);
        wood->release();
        steel->release();
        Mesh* mesh = makeMesh({{{5, 5, 5}, {6, 5, 5}, {5, 6, 5}}, {{0, 1, 2}}});
        mesh->altName = String("extra");
        extra = addMeshNode(&root, mesh);
    }

    // The nodes hang in this tree; the pointers below are borrowed from it so that a test can hide
    // or select single nodes.
    GroupNode root;
    MeshNode* part;
    FaceSetNode* a;
    FaceSetNode* b;
    MeshNode* extra;
};

// With b selected, its faces use vertices 1 to 4, which are renumbered from 1, so face 1, 3, 2 is
// written as 1 3 2, and its normal becomes number 1. When unconnected vertices are kept, all five
// positions and both normals stay, and the unselected second mesh still writes its name and
// vertices but no faces. Selecting the mesh node brings in both of its face sets.
TEST(ObjWriterTest, ScopeKeepsWhatIsVisibleOrSelected) {
    const std::string partVertices = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 2 2 0\n";
    const std::string extraMesh = "g extra\nv 5 5 5\nv 6 5 5\nv 5 6 5\n";
    struct Row {
        const char* name;
        SaveScope scope;
        std::uint8_t saveNotConnected;
        std::vector<int> hidden;    // 0 part, 1 a, 2 b, 3 extra
        std::vector<int> selected;  // likewise
        std::string text;
    } rows[] = {
        // Without the filter a hidden node is written.
        {"everything",
         {0, 0},
         0,
         {2},
         {},
         partVertices +
             "vn 0 0 1\nvn 0 0 -1\n"
             "g a\nusemtl wood\nf 1//1 2//1 3//1\n"
             "g b\nusemtl steel\nf 2//2 4//2 3//2\nf 4//2 5//2 3//2\n" +
             extraMesh + "f 6 7 8\n"},
        {"visible, b hidden",
         {1, 0},
         0,
         {2},
         {},
         "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\ng a\nusemtl wood\nf 1//1 2//1 3//1\n" + extraMesh +
             "f 4 5 6\n"},
        {"visible, both face sets hidden", {1, 0}, 0, {1, 2}, {}, extraMesh + "f 1 2 3\n"},
        {"visible, second mesh hidden",
         {1, 0},
         0,
         {3},
         {},
         partVertices + "vn 0 0 1\nvn 0 0 -1\n"
                        "g a\nusemtl wood\nf 1//1 2//1 3//1\n"
                        "g b\nusemtl steel\nf 2//2 4//2 3//2\nf 4//2 5//2 3//2\n"},
        {"selected b",
         {0, 1},
         0,
         {},
         {2},
         "v 1 0 0\nv 0 1 0\nv 1 1 0\nv 2 2 0\nvn 0 0 -1\n"
         "g b\nusemtl steel\nf 1//1 3//1 2//1\nf 3//1 4//1 2//1\n"},
        {"selected b, unconnected vertices kept",
         {0, 1},
         1,
         {},
         {2},
         partVertices +
             "vn 0 0 1\nvn 0 0 -1\n"
             "g b\nusemtl steel\nf 2//2 4//2 3//2\nf 4//2 5//2 3//2\n" +
             extraMesh},
        {"selected mesh node",
         {0, 1},
         0,
         {},
         {0},
         partVertices + "vn 0 0 1\nvn 0 0 -1\n"
                        "g a\nusemtl wood\nf 1//1 2//1 3//1\n"
                        "g b\nusemtl steel\nf 2//2 4//2 3//2\nf 4//2 5//2 3//2\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row builds a new scene, because the hidden and selected flags would otherwise carry
        // over to the next row.
        ScopeScene scene;
        // The order must match the numbers used in the hidden and selected lists of the rows.
        SceneNode* nodes[] = {scene.part, scene.a, scene.b, scene.extra};
        for (int i : r.hidden)
            nodes[i]->setFlag(SceneNode::Hidden, true);
        for (int i : r.selected)
            nodes[i]->setSelected(true);
        ExportSetup setup;
        setup.scope = r.scope;
        setup.options.saveNotConnectedVertices = r.saveNotConnected;
        Export e = exportTo(&scene.root, setup);
        EXPECT_TRUE(e.ok);
        EXPECT_EQ(e.bytes, r.text);
    }
}

// What a model holds, as a reader would see it: per mesh and face set the
// group and material names, and the faces with each corner's position,
// texture coordinate, normal and the face's smoothing group.
struct Corner {
    std::array<double, 3> position;
    // An empty list means that the corner has no texture coordinate, which differs from one at 0
    // 0. The normal below follows the same rule, and the comparison treats different lengths as a
    // mismatch.
    std::vector<float> uv;
    std::vector<float> normal;
};
struct FaceGroup {
    std::string group;
    std::string material;
    std::vector<std::array<Corner, 3>> faces = {};
    // Runs parallel to faces, one group number for each.
    std::vector<std::uint32_t> smoothing = {};
};
struct ModelContent {
    std::vector<std::string> libraries;
    std::vector<FaceGroup> groups;
};

// Reads a corner the same way from a raw or a prepared mesh, so that both can be compared. Raw
// values are found through the corner's slot, 3 * f + k, and may be missing there; the channels of
// a prepared mesh are found through the vertex. The channel is consulted just when the raw record
// is absent.
template <class Real>
Corner cornerOf(const MeshOf<Real>& mesh, std::uint32_t f, std::uint32_t k) {
    const MeshGeometry<Real>& g = mesh.geometry;
    const std::uint32_t slot = 3 * f + k;
    const std::uint32_t v = g.cornerVertex[slot];
    Corner c;
    c.position = {double(g.positions[v].x), double(g.positions[v].y), double(g.positions[v].z)};
    if (g.rawUVs) {
        const std::uint32_t i = g.rawUVs->valueIndex(slot);
        if (i != kNone)
            c.uv = {g.rawUVs->values[i].x, g.rawUVs->values[i].y};
    } else if (const Vec2f* uvs = g.uvs.template as<Vec2f>()) {
        c.uv = {uvs[v].x, uvs[v].y};
    }
    if (g.rawNormals) {
        const std::uint32_t i = g.rawNormals->valueIndex(slot);
        if (i != kNone)
            c.normal = {g.rawNormals->values[i].x, g.rawNormals->values[i].y, g.rawNormals->values[i].z};
    } else if (const Vec3f* normals = g.normals.template as<Vec3f>()) {
        c.normal = {normals[v].x, normals[v].y, normals[v].z};
    }
    return c;
}

// Appends the faces of one set, or of the whole mesh when set is negative. The choice also picks
// the flags: those of the mesh or those of the set. The handles are refreshed before any channel
// is read through them.
template <class Real>
void addFaces(FaceGroup& group, MeshOf<Real>& mesh, std::int32_t set) {
    MeshGeometry<Real>& g = mesh.geometry;
    g.refreshHandles();
    const std::uint32_t* sets = g.faceSets ? g.faceSets->faceSetIndex.template as<std::uint32_t>() : nullptr;
    const std::uint32_t* smoothing = g.smoothingGroups.template as<std::uint32_t>();
    // A face set read without texture coordinates or normals has none, whatever
    // the at-vertex channels of a prepared mesh hold for its vertices.
    const std::uint32_t flags = set < 0 ? mesh.inputAttributes : mesh.faceSetFlags[std::uint32_t(set)];
    for (std::uint32_t f = 0; f < g.faceCount; ++f) {
        // If a set is asked for and the mesh has no face set record, no face matches and the group
        // stays empty.
        if (set >= 0 && (!sets || sets[f] != std::uint32_t(set)))
            continue;
        std::array<Corner, 3> face{cornerOf(mesh, f, 0), cornerOf(mesh, f, 1), cornerOf(mesh, f, 2)};
        for (Corner& c : face) {
            if (!(flags & InputUVs))
                c.uv.clear();
            if (!(flags & InputNormals))
                c.normal.clear();
        }
        group.faces.push_back(face);
        // A mesh without a smoothing channel counts as group 0 throughout, so it compares equal to
        // one whose channel holds zeros.
        group.smoothing.push_back(smoothing ? smoothing[f] : 0);
    }
}

// The kind says which precision the mesh was created with, and so which cast is valid.
void addFacesOf(FaceGroup& group, Mesh* mesh, std::int32_t set) {
    if (mesh->kind == SinglePrecisionMesh)
        addFaces(group, *static_cast<MeshOf<float>*>(mesh), set);
    else
        addFaces(group, *static_cast<MeshOf<double>*>(mesh), set);
}

// Walks the tree parent first, children in order, so the groups come out in scene order and two
// models can be compared by position. Libraries marked as not found are left out.
void collectContent(SceneNode* node, ModelContent& content) {
    if (node->tag == kTagMaterialsNode && !static_cast<MaterialsNode*>(node)->notFound)
        content.libraries.push_back(str(node->name));
    // A mesh node with children is passed over because its face set nodes list the same faces;
    // taking both would count them twice.
    if (node->tag == kTagMeshNode && !node->hasChildren()) {
        const MeshReference* ref = node->meshRef();
        FaceGroup group{str(ref->mesh->altName), ref->material ? str(ref->material->name) : ""};
        addFacesOf(group, ref->mesh, -1);
        content.groups.push_back(group);
    }
    if (node->tag == kTagFaceSetNode) {
        const MeshReference* ref = node->meshRef();
        // A face set node without a name is known by the name of the node above it.
        FaceGroup group{str(node->name.isEmpty() ? node->parent->name : node->name),
                        ref->material ? str(ref->material->name) : ""};
        addFacesOf(group, ref->mesh, ref->faceSet);
        content.groups.push_back(group);
    }
    for (SceneNode* child = node->firstChild(); child; child = child->nextSibling())
        collectContent(child, content);
}

ModelContent contentOf(SceneNode* root) {
    ModelContent content;
    collectContent(root, content);
    return content;
}

// Positions agree to the digits written; attributes are single precision.
void expectSameContent(const ModelContent& read, const ModelContent& written, double positionTolerance) {
    EXPECT_EQ(read.libraries, written.libraries);
    ASSERT_EQ(read.groups.size(), written.groups.size());
    // The tolerance is relative for values above 1 and absolute below that. At 1e-6 the coordinate
    // 1234.5678 may differ by about 0.0012, while -3.5e-5 may differ by 1e-6. The written value
    // sets the scale. The lambda is generic because positions are arrays of double and attributes
    // are lists of float.
    auto near = [](const auto& a, const auto& b, double tolerance) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (std::fabs(double(a[i]) - double(b[i])) > tolerance * std::max(1.0, std::fabs(double(b[i]))))
                return false;
        }
        return true;
    };
    for (std::size_t g = 0; g < read.groups.size(); ++g) {
        const FaceGroup& r = read.groups[g];
        const FaceGroup& w = written.groups[g];
        SCOPED_TRACE(testing::Message() << "group " << w.group << " / " << w.material);
        EXPECT_EQ(r.group, w.group);
        EXPECT_EQ(r.material, w.material);
        EXPECT_EQ(r.smoothing, w.smoothing);
        ASSERT_EQ(r.faces.size(), w.faces.size());
        for (std::size_t f = 0; f < r.faces.size(); ++f) {
            for (std::size_t k = 0; k < 3; ++k) {
                const Corner& a = r.faces[f][k];
                const Corner& b = w.faces[f][k];
                EXPECT_TRUE(near(a.position, b.position, positionTolerance))
                    << "face " << f << " corner " << k;
                EXPECT_TRUE(near(a.uv, b.uv, 1e-6)) << "face " << f << " corner " << k;
                EXPECT_TRUE(near(a.normal, b.normal, 1e-6)) << "face " << f << " corner " << k;
            }
        }
    }
}

// Covers in one file what a round trip could lose: small, large and negative coordinates, a vertex
// without faces (7 7 7), two smoothing groups and their end, corners with and without texture
// coordinates, and a material the library lacks. The change to "missing" inside "bottom" starts a
// third group.
const char* const kRoundTripModel =
    "mtllib lib.mtl\n"
    "v 0.123456789 -3.5e-5 1234.5678\nv 1 0 0\nv 1 1 0.25\nv 0 1 0\nv -2 0.5 3\nv 7 7 7\nv 2 2 2\n"
    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0.2 0.8\n"
    "vn 0 0 1\nvn 0.6 0 0.8\nvn 0 -1 0\n"
    "g top\nusemtl wood\ns 1\n"
    "f 1/1/1 2/2/1 3/3/2\nf 1/1/1 3/3/2 4/4/1\n"
    "g bottom\nusemtl steel\ns 2\n"
    "f 2/2/3 5/4/3 3/1/3\ns off\n"
    "usemtl missing\nf 4//2 3//2 5//2\nf 4//2 5//2 7//3\n";

// The reread model is compared with the one in memory, not with the source text. The tolerances
// follow the digits written: seven digits are off by at most 5 parts in 10^7, fifteen by at most 5
// in 10^15, hence 1e-6 and 1e-14.
TEST(ObjWriterTest, WrittenFilesReadBackAsTheSameModel) {
    struct Case {
        const char* name;
        std::uint8_t doubleFlag;
        bool prepare;
        double tolerance;
    } cases[] = {
        {"single precision, as read", 0, false, 1e-6},
        {"double precision, as read", 1, false, 1e-14},
        {"single precision, prepared", 0, true, 1e-6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model model = importText(kRoundTripModel, c.doubleFlag);
        ASSERT_TRUE(model);
        if (c.prepare) {
            for (MeshNode* node : meshNodesOf(model.get())) {
                // The cast to float holds because the one case that prepares its meshes loads them
                // in single precision.
                static_cast<MeshOf<float>*>(node->reference.mesh)->geometry.prepare(true);
                ASSERT_TRUE(node->reference.mesh->isPrepared());
            }
        }
        Export e = exportTo(model.get(), {}, "trip.obj");
        ASSERT_TRUE(e.ok);
        Model reread = importFile(tempDir() + "/trip.obj", c.doubleFlag);
        ASSERT_TRUE(reread);
        const ModelContent written = contentOf(model.get());
        ASSERT_EQ(written.groups.size(), 3u);
        EXPECT_EQ(written.libraries, std::vector<std::string>{"lib.mtl"});
        expectSameContent(contentOf(reread.get()), written, c.tolerance);
    }
}

// Float normals at the vertices get "vn" lines in either case, but the face lines name them just
// when the input flag is set. Byte normals alone give no "vn" lines. Beside floats the bytes
// supply the values: 64 / 127 is 0.503937 and 127 / 127 is 1.
TEST(ObjWriterTest, NormalsAreReferredToOnlyWhereTheFileHadThem) {
    const MeshData triangle{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
    const std::string v = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    enum Normals { Computed, BytesOnly, BytesBesideFloats, Raw };
    struct Case {
        const char* name;
        Normals normals;
        bool fromFile;
        std::string text;
    } cases[] = {
        {"computed at the vertices", Computed, false, v + "vn 0 0 1\nvn 0 0 1\nvn 0 0 1\nf 1 2 3\n"},
        {"computed, the file had some", Computed, true,
         v + "vn 0 0 1\nvn 0 0 1\nvn 0 0 1\nf 1//1 2//2 3//3\n"},
        {"bytes only", BytesOnly, true, v + "f 1 2 3\n"},
        {"bytes beside floats", BytesBesideFloats, true,
         v + "vn 0 0.503937 1\nvn 0 0.503937 1\nvn 0 0.503937 1\nf 1//1 2//2 3//3\n"},
        {"raw, computed", Raw, false, v + "vn 0 0 1\nf 1 2 3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GroupNode root;
        Mesh* mesh = makeMesh(triangle);
        auto& geometry = static_cast<MeshOf<float>*>(mesh)->geometry;
        if (c.normals == Computed || c.normals == BytesBesideFloats)
            geometry.computeVertexNormals(false);
        if (c.normals == BytesOnly || c.normals == BytesBesideFloats) {
            // The bytes differ on purpose from the computed normal 0 0 1, so the text shows which
            // of the two channels was written.
            ASSERT_TRUE(geometry.vertexChannels.createDefaulted<Vec3b>(geometry.byteNormals, kTagByteNormals,
                                                                       Vec3b{0, 64, 127}));
        }
        if (c.normals == Raw) {
            mesh->createRawNormals(1);
            std::uint32_t index = 0;
            mesh->addRawNormal(0, 0, 1, &index);
            // Points the three corners of face 0 at the single normal. The input flag stays unset
            // in this case, so the value is written and the face line still reads 1 2 3.
            mesh->setFaceNormalIndices(0, 0, 0, 0);
        }
        if (c.fromFile)
            mesh->inputAttributes |= InputNormals;
        addMeshNode(&root, mesh);
        EXPECT_EQ(exportTo(&root).bytes, c.text);
    }
}

// Replaces the face order of a mesh. An existing record is bound and emptied, otherwise a new one
// is created, so the function can be called again on the same mesh. Callers hold the returned
// reference while they export.
MeshRecordRef<FaceOrder> giveOrder(Mesh* mesh, std::vector<std::uint32_t> entries) {
    MeshRecordRef<FaceOrder> order;
    MeshRecordRegistry& records = mesh->baseGeometry().meshRecords;
    if (!records.bind(order, kTagFaceOrder)) {
        EXPECT_TRUE(FaceOrder::create(records, order));
    }
    order->order.clear();
    for (std::uint32_t e : entries)
        order->order.append(e);
    return order;
}

// An order counts just when it names each face exactly once. {1, 1} has the right length but
// repeats a face, and {0, 7} names one the mesh does not have; in both cases the writer goes back
// to index order instead of losing a face. {1, 0} fits and puts the second face first.
TEST(ObjWriterTest, FaceOrderIsUsedOnlyWhileItFitsTheFaces) {
    const MeshData quad{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}};
    const std::string vertices = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
    const std::string inOrder = vertices + "f 1 2 3\nf 1 3 4\n";
    struct Case {
        const char* name;
        std::vector<std::uint32_t> order;
        std::string text;
    } cases[] = {
        {"fits", {1, 0}, vertices + "f 1 3 4\nf 1 2 3\n"},
        {"a face more than the mesh has", {1, 0, 2}, inOrder},
        {"a face less", {1}, inOrder},
        {"a face named twice", {1, 1}, inOrder},
        {"a face that is gone", {0, 7}, inOrder},
    };
    GroupNode root;
    MeshNode* node = addMeshNode(&root, makeMesh(quad));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshRecordRef<FaceOrder> order = giveOrder(node->reference.mesh, c.order);
        EXPECT_EQ(exportTo(&root).bytes, c.text);
    }

    // Faces of a raw mesh whose corners carry their own attribute indices go
    // in index order.
    GroupNode rawRoot;
    // The order {1, 0} would fit this mesh as well, yet the faces are expected in index order. The
    // raw normals are what sets it apart from the mesh above.
    MeshNode* raw =
        addMeshNode(&rawRoot, makeMesh({quad.vertices, quad.faces, {{0, 0, 1}}, {{0, 0, 0}, {0, 0, 0}}}));
    MeshRecordRef<FaceOrder> rawOrder = giveOrder(raw->reference.mesh, {1, 0});
    EXPECT_EQ(exportTo(&rawRoot).bytes, vertices + "vn 0 0 1\nf 1//1 2//1 3//1\nf 1//1 3//1 4//1\n");
}

TEST(ObjWriterTest, FaceOrderKeepsEachFaceWithItsFaceSet) {
    // The order runs across the face sets; each set's faces follow it and stay
    // under their own group and material.
    Material* wood = makeMaterial("wood");
    Material* steel = makeMaterial("steel");
    MeshData mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 0}}, {{1, 3, 2}, {0, 1, 2}, {3, 4, 2}}};
    mesh.faceSets = {1, 0, 1};
    mesh.faceSetCount = 2;
    GroupNode root;
    MeshNode* node = addMeshNode(&root, makeMesh(mesh));
    addFaceSetNode(node, 0, "a", wood);
    addFaceSetNode(node, 1, "b", steel);
    wood->release();
    steel->release();
    const std::string vertices = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 2 2 0\n";
    EXPECT_EQ(exportTo(&root).bytes,
              vertices + "g a\nusemtl wood\nf 1 2 3\ng b\nusemtl steel\nf 2 4 3\nf 4 5 3\n");
    // Set b holds faces 0 and 2, so under this order face 2 comes first and 4 5 3 is written
    // before 2 4 3. Set a still comes first in the file, although its face 1 lies between the two
    // in the order.
    MeshRecordRef<FaceOrder> order = giveOrder(node->reference.mesh, {2, 1, 0});
    EXPECT_EQ(exportTo(&root).bytes,
              vertices + "g a\nusemtl wood\nf 1 2 3\ng b\nusemtl steel\nf 4 5 3\nf 2 4 3\n");
}

// The face lines under each "usemtl", sorted.
std::map<std::string, std::vector<std::string>> facesByMaterial(const std::string& text) {
    // Sorting lets two exports be compared without regard to the order of faces within a material.
    // The lines are compared as text, so a renumbered vertex or a turned triangle would still
    // count as a difference. Faces ahead of the first "usemtl" would be filed under an empty name.
    std::map<std::string, std::vector<std::string>> out;
    std::istringstream in(text);
    std::string line, material;
    while (std::getline(in, line)) {
        if (line.rfind("usemtl ", 0) == 0)
            material = line.substr(7);
        else if (line.rfind("f ", 0) == 0)
            out[material].push_back(line);
    }
    for (auto& [name, faces] : out)
        std::sort(faces.begin(), faces.end());
    return out;
}

TEST(ObjWriterTest, TheEnginesFaceOrderKeepsEveryFaceUnderItsMaterial) {
    // Face sets alternate quad by quad, so that every chain of neighbours
    // runs across both.
    const decimora_test::TestMesh grid = decimora_test::makeGrid(4, 3);
    MeshData data;
    for (const Vec3d& p : grid.positions)
        data.vertices.push_back({p.x, p.y, p.z});
    for (std::uint32_t f = 0; f < grid.faceCount(); ++f) {
        data.faces.push_back({grid.triangles[3 * f], grid.triangles[3 * f + 1], grid.triangles[3 * f + 2]});
        // Two triangles make a quad, and the parity of the quad's column plus its row gives a
        // chequerboard. Face 10 is in quad 5, column 1 and row 1; the sum 2 is even, so it goes to
        // set 0.
        data.faceSets.push_back(((f / 2) % 4 + (f / 2) / 4) % 2);
    }
    data.faceSetCount = 2;
    Material* wood = makeMaterial("wood");
    Material* steel = makeMaterial("steel");
    GroupNode root;
    MeshNode* node = addMeshNode(&root, makeMesh(data));
    addFaceSetNode(node, 0, "a", wood);
    addFaceSetNode(node, 1, "b", steel);
    wood->release();
    steel->release();
    const std::string unordered = exportTo(&root).bytes;
    std::unique_ptr<MeshEngine> engine(createMeshEngine(1, 1, 0));
    // The engine works on the same mesh the scene node holds, so an order it leaves on the mesh
    // shows up in the next export of the scene.
    ASSERT_TRUE(engine->addMesh(node->reference.mesh));
    for (bool forStrips : {false, true}) {
        SCOPED_TRACE(forStrips ? "for strips" : "for the cache");
        EXPECT_TRUE(engine->orderFaces(forStrips));
        const std::string ordered = exportTo(&root).bytes;
        // Makes sure that the order took effect; if nothing had moved, the comparison below would
        // hold trivially.
        EXPECT_NE(ordered, unordered);
        EXPECT_EQ(facesByMaterial(ordered), facesByMaterial(unordered));
        EXPECT_EQ(facesByMaterial(ordered).size(), 2u);
    }
    // The mesh is shared with the scene, so the engine lets go of it before either of them is
    // destroyed.
    engine->removeAllMeshes();
}

TEST(ObjWriterTest, ACopyLeftWithoutFacesGivesNoNumberToItsRing) {
    // Vertices 0 and 4 share a position; 0 lost its faces (as a collapse leaves
    // it), so 4 is the copy that is written.
    GroupNode root;
    MeshNode* node = addMeshNode(
        &root, makeMesh({{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}}, {{4, 1, 2}, {4, 2, 3}}}));
    auto& geometry = static_cast<MeshOf<float>*>(node->reference.mesh)->geometry;
    // The channel is created without a default, so each of its five entries is set below. An entry
    // of -1 marks a vertex without copies; the others name the next copy, and 0 and 4 point at
    // each other to close the ring.
    ASSERT_TRUE(geometry.vertexChannels.create<std::int32_t>(geometry.duplicates, kTagDuplicates));
    std::int32_t* ring = geometry.duplicates.as<std::int32_t>();
    for (std::int32_t i : {1, 2, 3})
        ring[i] = -1;
    ring[0] = 4;
    ring[4] = 0;
    EXPECT_EQ(exportTo(&root).bytes, "v 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 0\nf 4 1 2\nf 4 2 3\n");
}

// The mesh sits two levels below the root so that a short walk can miss it. The scene is first
// exported with success, which ties each later failure to the one condition that was changed.
TEST(ObjWriterTest, FailuresAreReported) {
    GroupNode root;
    GroupNode* inner = new GroupNode;
    SceneNode::addChild(&root, inner);
    MeshNode* mesh = addMeshNode(inner, makeMesh({{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}}));
    EXPECT_TRUE(exportTo(&root).ok);

    Export missingDir = exportTo(&root, {}, "no/such/dir.obj");
    EXPECT_FALSE(missingDir.ok);
    EXPECT_EQ(missingDir.messages, (std::vector<LoggedMessage>{{makeMessageCode(1, 0), 0}}));

    // Bytes that do not reach the disk make the export fail.
    const SystemCalls saved = systemCalls;
    // The table of system calls is global, so it is restored right after the export and before the
    // checks; otherwise later writes in this process would fail too.
    systemCalls.write = failingWrite;
    Export full = exportTo(&root, {}, "full.obj");
    systemCalls = saved;
    EXPECT_FALSE(full.ok);
    EXPECT_EQ(full.messages, (std::vector<LoggedMessage>{{makeMessageCode(1, 1), 0}}));

    // A walk that cannot reach the mesh has not seen the whole scene.
    ExportSetup shallow;
    // One stack entry is too few to get down to the mesh. The result must be a failure with the
    // write message, not a short file reported as complete.
    shallow.walkStackLimit = 1;
    Export partial = exportTo(&root, shallow, "partial.obj");
    EXPECT_FALSE(partial.ok);
    EXPECT_EQ(partial.messages, (std::vector<LoggedMessage>{{makeMessageCode(1, 1), 0}}));

    // A start node that is not a plain group writes nothing.
    Export notGroup = exportTo(mesh, {}, "mesh.obj");
    EXPECT_FALSE(notGroup.ok);
    EXPECT_TRUE(notGroup.messages.empty());
    EXPECT_TRUE(notGroup.bytes.empty());

    EXPECT_STREQ(ObjExporter::instance()->messageText(0), "cannot create output file: %1");
    EXPECT_STREQ(ObjExporter::instance()->messageText(1), "cannot write output file: %1");
}

// The directory does not exist, so each export fails and its message tells which exporter was
// chosen. With a null format name the path's extension decides.
TEST(ObjWriterTest, TheRegistryListsObjBeforePly) {
    MessageLog log;
    log.initForExport();
    ASSERT_GE(FormatRegistry::exporters.count(), 3u);
    EXPECT_EQ(FormatRegistry::exporters[1], ObjExporter::instance());
    EXPECT_EQ(FormatRegistry::exporters[2], PlyExporter::instance());
    GroupNode root;
    for (const char32_t* path : {U"/no/such/dir/model.obj", U"/no/such/dir/model.ply"}) {
        EXPECT_FALSE(FormatRegistry::exportFile(log, &root, nullptr, path));
        // The count is 1 in the second round too, so the messages of one export do not pile up on
        // those of the one before.
        ASSERT_EQ(log.count(), 1u);
        EXPECT_STREQ(FormatRegistry::exporterMessageText(log.first()->code), "cannot create output file: %1");
        EXPECT_EQ(wideArgument(log.first()), std::u32string(path));
    }
    // The log still holds the message of the loop's last path, which ended in ".ply".
    EXPECT_STREQ(FormatRegistry::exporterName(log.first()->code), "ply");
    // A format name given outright wins over the extension: the path ends in ".ply", but the
    // message comes from the OBJ exporter. Its code carries 1, the place of that exporter in the
    // list checked above.
    FormatRegistry::exportFile(log, &root, "obj", U"/no/such/dir/model.ply");
    EXPECT_EQ(log.first()->code, makeMessageCode(1, 0));
    EXPECT_STREQ(FormatRegistry::exporterName(log.first()->code), "obj");
}

}  // namespace
