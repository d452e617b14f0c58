// The OBJ build phase: the model trees of grouped, split and hierarchical
// files, the meshes' vertex ranges, raw attribute tables, face sets and
// smoothing groups, materials and placeholders, both precisions, and the
// failures of a mesh that cannot be made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format_test_support.h"
#include "formats/obj_importer.h"
#include "formats/obj_reader.h"
#include "model/material.h"
#include "model/mesh.h"
#include "model/mesh_tags.h"
#include "model/scene_node.h"
#include "runtime/progress_record.h"
#include "runtime/tag.h"

namespace {

std::string str(const String& s) {
    return std::string(s.chars(), std::size_t(s.length()));
}

const std::string& tempDir() {
    // Shared by the tests of this file; each Imported writes its own m.obj over the previous one,
    // so the root is named "m.obj" in the expected trees.
    static const std::string dir = decimora_test::makeTempDir();
    return dir;
}

// One line per tree: "g:" group, "L:" materials node with its materials in
// brackets, "M:" mesh node, "G:" mesh group, "S:" face set; "@name" is the
// node's material; children follow in parentheses.
std::string dump(const SceneNode* node) {
    std::string out;
    switch (node->tag) {
        case kTagGroupNode:
            out = "g:";
            break;
        case kTagMaterialsNode:
            out = "L:";
            break;
        case kTagMeshNode:
            out = "M:";
            break;
        case kTagMeshGroupNode:
            out = "G:";
            break;
        case kTagFaceSetNode:
            out = "S:";
            break;
        default:
            // An unexpected node type shows up in the string and fails the comparison instead of
            // being left out.
            out = "?:";
    }
    out += str(node->name);
    if (node->tag == kTagMaterialsNode) {
        const auto* library = static_cast<const MaterialsNode*>(node);
        out += "[";
        for (std::uint32_t i = 0; i < library->materials.count(); ++i)
            out += (i ? "," : "") + str(library->materials[i]->name);
        out += "]";
    }
    // meshRef() can be null for nodes that refer to no mesh, and a reference may have no material;
    // neither adds an "@".
    if (const MeshReference* ref = node->meshRef(); ref && ref->material)
        out += "@" + str(ref->material->name);
    if (node->firstChild()) {
        out += "(";
        // Recursion writes each child in order with a space before all but the first.
        // "g:m.obj(M:(S:a S:b))" is thus a root with one unnamed mesh node that holds two face
        // sets.
        for (const SceneNode* child = node->firstChild(); child; child = child->nextSibling())
            out += (child == node->firstChild() ? "" : " ") + dump(child);
        out += ")";
    }
    return out;
}

template <class Real = float>
struct Imported {
    // The options are splitting into objects and building a hierarchy, in that order, so the
    // default {0, 1} makes one mesh. The reader is run directly, not through the registry,
    // although libraries named in the text are still looked up there.
    explicit Imported(const std::string& text, ObjImportOptions options = {0, 1},
                      std::uint32_t vertexLimit = 0xFFFFFFFFu)
        : reader(options, &sink, nullptr) {
        const std::u32string path = widen(writeFile(tempDir(), "m.obj", text));
        // The limit must be in place before import() runs, as the meshes are made inside that
        // call.
        reader.vertexLimit = vertexLimit;
        root = reader.import(path.c_str());
    }
    // Deletes the tree while the reader and the log still exist; the pointers returned by
    // meshNodes() and mesh() end with it.
    ~Imported() { delete root; }

    std::string tree() const { return root ? dump(root) : "<null>"; }
    std::vector<LoggedMessage> messages() const { return messagesOf(log); }

    // The mesh nodes in tree order.
    std::vector<MeshNode*> meshNodes() const {
        std::vector<MeshNode*> out;
        collect(root, out);
        return out;
    }
    MeshOf<Real>* mesh(std::size_t i) const {
        // The cast is valid because the reader above was made for the same Real. at() throws for a
        // missing mesh instead of reading past the end.
        return static_cast<MeshOf<Real>*>(meshNodes().at(i)->reference.mesh);
    }

    // Visits a node before its children, so the index passed to mesh() follows the order of the
    // names in dump().
    static void collect(SceneNode* node, std::vector<MeshNode*>& out) {
        if (!node)
            return;
        if (node->tag == kTagMeshNode)
            out.push_back(static_cast<MeshNode*>(node));
        for (SceneNode* child = node->firstChild(); child; child = child->nextSibling())
            collect(child, out);
    }

    // The order of these members matters: the sink points to the log and the reader takes the
    // sink, so each must be built after the one it uses.
    MessageLog log;
    // The 1 is OBJ's place in the importer list, so the codes logged here equal obj(n) although
    // the registry did not start the import.
    MessageSink sink{&log, 1};
    ObjReader<Real> reader;
    SceneNode* root = nullptr;
};

using Face = std::vector<std::uint32_t>;

template <class Real>
std::vector<Face> facesOf(const MeshOf<Real>& mesh) {
    std::vector<Face> out;
    const MeshGeometry<Real>& g = mesh.geometry;
    // Three corners per face: face f uses entries 3f to 3f + 2. The numbers are zero-based and
    // count from the mesh's own first vertex, not the file's.
    for (std::uint32_t f = 0; f < g.faceCount; ++f)
        out.push_back({g.cornerVertex[3 * f], g.cornerVertex[3 * f + 1], g.cornerVertex[3 * f + 2]});
    return out;
}

// The three raw indices of every face from the corner channel.
std::vector<Face> indicesOf(const ChannelHandle& index, std::uint32_t faces) {
    std::vector<Face> out;
    // Same layout as the corner vertices, but the values point into the attribute's own table;
    // 0xFFFFFFFF marks a corner without a value.
    const std::uint32_t* data = index.as<std::uint32_t>();
    for (std::uint32_t f = 0; f < faces; ++f)
        out.push_back({data[3 * f], data[3 * f + 1], data[3 * f + 2]});
    return out;
}

constexpr MessageCode obj(std::uint16_t number) {
    return makeMessageCode(1, number);
}

// Three vertices and no face; tests append statements that use them by their one-based file
// numbers.
const char* const kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

TEST(ObjBuildTest, ModelTrees) {
    // A fourth vertex allows several different triangles, so that groups and materials can each
    // get faces of their own.
    const std::string cube = std::string(kTriangle) + "v 1 1 0\n";
    // Without splitting there is one mesh. A single group or material names the mesh node itself;
    // several become face sets below it, and a group with two materials becomes a mesh group with
    // a face set for each. Group b without faces still gets a "G:" node, and returning to group a
    // adds to its first set. As no library is given, the materials end up under "not found".
    struct Case {
        const char* name;
        std::string text;
        ObjImportOptions options;
        std::string tree;
    } cases[] = {
        {"no statements", cube + "f 1 2 3\nf 2 4 3\n", {0, 1}, "g:m.obj(M:)"},
        {"no face", cube, {0, 1}, "g:m.obj(M:)"},
        {"one group, one material",
         cube + "g body\nusemtl red\nf 1 2 3\n",
         {0, 1},
         "g:m.obj(g:Materials(L:not found[red]) M:body@red)"},
        {"material before group",
         cube + "usemtl red\ng body\nf 1 2 3\n",
         {0, 1},
         "g:m.obj(g:Materials(L:not found[red]) M:body@red)"},
        {"one group, two materials",
         cube + "g body\nusemtl red\nf 1 2 3\nusemtl blue\nf 2 4 3\n",
         {0, 1},
         "g:m.obj(g:Materials(L:not found[red,blue]) M:body(S:@red S:@blue))"},
        {"groups with a group left empty",
         cube + "g a\nf 1 2 3\ng b\ng a\nf 2 4 3\ng d\nf 1 2 4\n",
         {0, 1},
         "g:m.obj(M:(S:a G:b S:d))"},
        {"a group with two materials among others",
         cube + "g a\nf 1 2 3\ng b\nusemtl red\nf 2 4 3\nusemtl blue\nf 1 2 4\n",
         {0, 1},
         "g:m.obj(g:Materials(L:not found[red,blue]) M:(S:a G:b(S:@red S:@blue)))"},
        {"split, first words shared",
         cube + "o car wheel front\nf 1 2 3\no car wheel back\nf 2 4 3\n",
         {1, 1},
         "g:m.obj(g:car(g:wheel(M:front M:back)))"},
        {"split, three objects",
         cube + "o car wheel front\nf 1 2 3\no car wheel back\nf 2 4 3\no car body\nf 1 2 4\n",
         {1, 1},
         "g:m.obj(g:car(g:wheel(M:front M:back) M:body))"},
        {"split, hierarchy off",
         cube + "o car wheel front\nf 1 2 3\no car wheel back\nf 2 4 3\n",
         {1, 0},
         "g:m.obj(M:car wheel front M:car wheel back)"},
        {"split, last words shared",
         cube + "o front wheel\nf 1 2 3\no back  wheel\nf 2 4 3\n",
         {1, 1},
         "g:m.obj(g:wheel(M:front M:back))"},
        {"split, no word shared",
         cube + "o left door\nf 1 2 3\no right wing\nf 2 4 3\n",
         {1, 1},
         "g:m.obj(M:left door M:right wing)"},
        {"split, unnamed first object in a hierarchy",
         cube + "f 1 2 3\no a x\nf 2 4 3\no a y\nf 1 2 4\n",
         {1, 1},
         "g:m.obj(M:object g:a(M:x M:y))"},
        {"split, one object", cube + "o car wheel\nf 1 2 3\n", {1, 1}, "g:m.obj(M:car wheel)"},
        {"split, objects without triangles are passed over",
         cube + "o a\nf 1 2 3\no b\nf 1 1 2\no c\nf 2 4 3\n",
         {1, 1},
         "g:m.obj(M:a M:c)"},
    };
    // In the split cases, shared words become groups: "car wheel front" and "car wheel back" give
    // car, then wheel, then the meshes front and back. Shared last words work the same way, and a
    // double space separates words like a single one. With nothing shared, or only one object, the
    // full name stays. Object b of the last case has only "f 1 1 2", which gives no triangle, so
    // it gets no mesh.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Imported<> m(c.text, c.options);
        EXPECT_EQ(m.tree(), c.tree);
        for (MeshNode* node : m.meshNodes())
            EXPECT_TRUE(node->isEnabled());
    }
}

TEST(ObjBuildTest, NamesOfMeshesAndTheirSecondNames) {
    Imported<> m(std::string(kTriangle) + "o car wheel front\nf 1 2 3\no car body\nf 1 2 3\n", {1, 1});
    ASSERT_EQ(m.meshNodes().size(), 2u);
    // The hierarchy shortens the name to what the groups above do not say, and the second name
    // keeps the object's full name from the file.
    EXPECT_EQ(str(m.mesh(0)->name), "front");
    EXPECT_EQ(str(m.mesh(0)->altName), "car wheel front");
    EXPECT_EQ(str(m.mesh(1)->altName), "car body");

    // Without splitting nothing is shortened, so both names are the group's.
    Imported<> grouped(std::string(kTriangle) + "g body\nf 1 2 3\n");
    EXPECT_EQ(str(grouped.mesh(0)->name), "body");
    EXPECT_EQ(str(grouped.mesh(0)->altName), "body");
}

TEST(ObjBuildTest, TheOnlyMeshTakesEveryPositionAndFaceSetsKeepTheirFaces) {
    Imported<> m(
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 5 5 5\n"
        "g a\nf 1 2 3\ng b\nusemtl red\nf 2 4 3\nusemtl blue\nf 1 2 4\nusemtl red\nf 4 3 1\n");
    ASSERT_EQ(m.meshNodes().size(), 1u);
    const MeshOf<float>& mesh = *m.mesh(0);
    // An unsplit mesh takes the file's whole vertex list, so its indices are the file numbers less
    // one.
    EXPECT_EQ(mesh.geometry.vertexCount, 5u);  // the unused vertex 5 too
    EXPECT_FLOAT_EQ(mesh.geometry.positions[4].y, 5.0f);
    // Faces are stored set by set, not in file order. The second red section, "f 4 3 1", is the
    // last face in the file but moves ahead of the blue face to join the first red one.
    EXPECT_EQ(facesOf(mesh), (std::vector<Face>{{0, 1, 2}, {1, 3, 2}, {3, 2, 0}, {0, 1, 3}}));
    ASSERT_EQ(mesh.faceSetCount(), 3u);
    EXPECT_TRUE(mesh.areFacesGrouped());
    EXPECT_EQ(mesh.faceSetFaceCount(0), 1u);
    EXPECT_EQ(mesh.faceSetFaceCount(1), 2u);  // both red sections
    // Set 0 has one face and set 1 two, so blue starts at face 3.
    EXPECT_EQ(mesh.faceSetFirstFace(2), 3u);
    // Starts at a value that is no valid set here, so a call that returned true without writing
    // its result would be noticed.
    std::uint32_t set = 9;
    ASSERT_TRUE(mesh.getFaceFaceSet(3, &set));
    EXPECT_EQ(set, 2u);
}

TEST(ObjBuildTest, SplitMeshesTakeTheRangesTheirTrianglesUse) {
    std::string text;
    // The x of each vertex is its file number, which makes it easy to see which file vertex a mesh
    // starts with.
    for (int i = 1; i <= 10; ++i)
        text += "v " + std::to_string(i) + " 0 0\n";
    text += "o a\nf 1 2 3\no b\nf 2 3 4\nf 2 4 5\no c\nf 1 2 10\n";
    Imported<> m(text, {1, 1});
    ASSERT_EQ(m.meshNodes().size(), 3u);
    EXPECT_EQ(m.mesh(0)->geometry.vertexCount, 3u);
    const MeshOf<float>& b = *m.mesh(1);
    // Object b uses file vertices 2 to 5, so it gets four positions and 2 is taken off each index:
    // "f 2 4 5" becomes 0, 2, 3.
    EXPECT_EQ(b.geometry.vertexCount, 4u);
    EXPECT_FLOAT_EQ(b.geometry.positions[0].x, 2.0f);  // file vertex 2 is the mesh's first
    EXPECT_EQ(facesOf(b), (std::vector<Face>{{0, 1, 2}, {0, 2, 3}}));
    // The range runs from the lowest to the highest vertex used, here 1 to 10, without closing
    // gaps.
    EXPECT_EQ(m.mesh(2)->geometry.vertexCount, 10u);  // seven of them unused
    EXPECT_EQ(facesOf(*m.mesh(2)), (std::vector<Face>{{0, 1, 9}}));
}

TEST(ObjBuildTest, RawAttributeTablesHoldTheValuesAndCornerIndices) {
    Imported<> m(
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
        "vn 0 0 1\nvn 0 1 0\n"
        "vt 0.5 0.25\nvt 1 1\nvt 0 1\n"
        "vt2 0.125 0.75\n"
        "f 1/1/1/1 2/2/2/1 3/3/1/1\n"
        "f 2/2/2 4/9/1 3/-1/-2\n");  // an invalid texture index, and indices counted back
    const MeshOf<float>& mesh = *m.mesh(0);
    const MeshGeometry<float>& g = mesh.geometry;
    // The tables exist only when faces use them, so this must hold before the lines below look
    // inside.
    ASSERT_TRUE(g.rawNormals && g.rawUVs && g.rawUV2s);
    EXPECT_EQ(g.rawNormals->values.count(), 2u);
    EXPECT_FLOAT_EQ(g.rawNormals->values[1].y, 1.0f);
    EXPECT_EQ(g.rawUVs->values.count(), 3u);
    EXPECT_FLOAT_EQ(g.rawUVs->values[0].y, 0.25f);
    EXPECT_FLOAT_EQ(g.rawUV2s->values[0].x, 0.125f);
    const std::uint32_t none = 0xFFFFFFFFu;
    // Corners are written position/vt/vn/vt2. In the second face the normal -2 counts back from
    // two normals to the first, index 0.
    EXPECT_EQ(indicesOf(g.rawNormals->index, 2), (std::vector<Face>{{0, 1, 0}, {1, 0, 0}}));
    // The 9 lies past the three texture coordinates and becomes none, while its corner and face
    // are kept. The -1 is the last coordinate, index 2.
    EXPECT_EQ(indicesOf(g.rawUVs->index, 2), (std::vector<Face>{{0, 1, 2}, {1, none, 2}}));
    // The second face gives no fourth index, so its corners hold none, though the mesh still has
    // the table.
    EXPECT_EQ(indicesOf(g.rawUV2s->index, 2), (std::vector<Face>{{0, 0, 0}, {none, none, none}}));
    EXPECT_EQ(mesh.inputAttributes & InputNormals, InputNormals);
    // Faces without groups or materials get no face set at all, rather than one that covers the
    // mesh.
    EXPECT_EQ(mesh.faceSetCount(), 0u);
}

TEST(ObjBuildTest, SplitMeshesTakeAttributeRangesAndEmptyRangesGiveNoTable) {
    Imported<> m(
        "v 0 0 0\nv 1 0 0\nv 0 1 0\n"
        "vn 1 0 0\nvn 0 1 0\nvn 0 0 1\n"
        "vt 0 0\nvt 1 1\n"
        "o a\nf 1//2 2//3 3//3\n"
        "o b\nf 1//9 2//9 3//0\n"         // every normal index invalid
        "o c\nf 1/2 2/2 3/2\nf 1 2 3\n",  // texture indices in the first face only
        {1, 1});
    ASSERT_EQ(m.meshNodes().size(), 3u);
    // Object a uses normals 2 and 3 of the file, so its table holds those two and its indices
    // start again at 0.
    const MeshGeometry<float>& a = m.mesh(0)->geometry;
    ASSERT_TRUE(a.rawNormals);
    ASSERT_EQ(a.rawNormals->values.count(), 2u);
    EXPECT_FLOAT_EQ(a.rawNormals->values[0].y, 1.0f);
    EXPECT_EQ(indicesOf(a.rawNormals->index, 1), (std::vector<Face>{{0, 1, 1}}));
    // The file has texture coordinates, but this object's faces refer to none, so the table is not
    // made.
    EXPECT_EQ(a.rawUVs, nullptr);
    EXPECT_EQ(m.mesh(0)->inputAttributes & InputNormals, InputNormals);

    // Without one usable normal index there is no table, and the input flag below is not set
    // either.
    EXPECT_EQ(m.mesh(1)->geometry.rawNormals, nullptr);
    EXPECT_EQ(m.mesh(1)->inputAttributes & InputNormals, 0u);

    const MeshGeometry<float>& c = m.mesh(2)->geometry;
    ASSERT_TRUE(c.rawUVs);
    // Only coordinate 2 is used, so the table has one value. The second face has no texture
    // indices and is filled with none.
    EXPECT_EQ(c.rawUVs->values.count(), 1u);
    EXPECT_EQ(indicesOf(c.rawUVs->index, 2),
              (std::vector<Face>{{0, 0, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}}));
    EXPECT_EQ(m.messages(), (std::vector<LoggedMessage>{{obj(7), 12}, {obj(7), 12}}));
}

TEST(ObjBuildTest, FaceSetFlagsAndSmoothingGroups) {
    Imported<> m(
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nvt 0 0\n"
        "usemtl a\nf 1//1 2//1 3//1\n"
        "usemtl b\ns 4\nf 1/1 2/1 3/1\ns off\nf 3/1 2/1 1/1\n");
    const MeshOf<float>& mesh = *m.mesh(0);
    ASSERT_EQ(mesh.faceSetFlags.count(), 2u);
    // Each face set records which attributes its own faces bring: normals only for a, texture
    // coordinates only for b.
    EXPECT_EQ(mesh.faceSetFlags[0], InputNormals);
    EXPECT_EQ(mesh.faceSetFlags[1], InputUVs);
    std::uint32_t group = 9;
    // Smoothing belongs to the face and not to the set: both faces of b share a set, yet "s 4"
    // gives one group 4 and "s off" gives the other 0.
    ASSERT_TRUE(mesh.getFaceSmoothingGroup(1, &group));
    EXPECT_EQ(group, 4u);
    ASSERT_TRUE(mesh.getFaceSmoothingGroup(2, &group));
    EXPECT_EQ(group, 0u);

    Imported<> flat(std::string(kTriangle) + "f 1 2 3\n");
    // A file without an s statement gets no smoothing channel, rather than one full of zeros.
    EXPECT_EQ(flat.mesh(0)->geometry.faceChannels.find(kTagSmoothingGroups), nullptr);
}

TEST(ObjBuildTest, AnUndefinedMaterialGetsOnePlaceholderForAllItsFaceSets) {
    Imported<> m(std::string(kTriangle) + "g a\nusemtl ghost\nf 1 2 3\ng b\nusemtl ghost\nf 3 2 1\n");
    EXPECT_EQ(m.tree(), "g:m.obj(g:Materials(L:not found[ghost]) M:(S:a@ghost S:b@ghost))");
    // The root's first child is the "Materials" group, and with no library loaded the "not found"
    // node is its first child.
    const auto* notFound = static_cast<const MaterialsNode*>(m.root->firstChild()->firstChild());
    const Material* placeholder = notFound->materials[0];
    EXPECT_EQ(placeholder->placeholder, 1);
    EXPECT_EQ(notFound->notFound, 1);
    EXPECT_FLOAT_EQ(placeholder->opacity, 1.0f);
    // Three holders give a count of 2, since the first reference is not counted.
    EXPECT_EQ(placeholder->refCount, 2u);  // the library and the two face-set nodes
}

// A material library reader that returns a library of the materials named in
// the file, one per line; a file named other.mtl gives a node that is no
// library.
class LibraryHandler : public FormatHandler {
public:
    const char* name() const override { return "mtl"; }
    std::uint16_t messageCount() const override { return 1; }
    const char* messageText(std::uint16_t) const override { return "x"; }
    SceneNode* importFile(const char32_t* path, std::uint8_t, std::uint8_t, MessageSink*) override {
        std::u32string p(path);
        // The length is tested first because size() - 9 would wrap round for a shorter path. The
        // group node returned here must be dropped by the importer, as the tree expected below
        // shows no other.mtl.
        if (p.size() >= 9 && p.substr(p.size() - 9) == U"other.mtl")
            return new GroupNode;
        auto* library = new MaterialsNode;
        // The list is fixed and the file is not opened, so the tests need not write one. The
        // second "red" is there to show which of two equal names is chosen.
        for (const char* name : {"red", "green", "red"}) {
            auto* material = new Material;
            material->name = String(name);
            library->addMaterial(material);
            // The library keeps its own reference, so the creator's is given up.
            material->release();
        }
        return library;
    }
    bool exportScene(SceneNode*, const char32_t*, MessageSink*) override { return false; }
};

TEST(ObjBuildTest, MaterialsComeFromTheLibrariesInTheirOrder) {
    LibraryHandler libraries;
    // The handler stands where the MTL reader normally does. The list must be set before the
    // import below, which looks up its library reader in the registry.
    ImporterList list{&RegistryEntry::importEntry, ObjImporter::instance(), &libraries};
    Imported<> m(std::string(kTriangle) +
                 "mtllib one.mtl other.mtl\nmtllib two.mtl\n"
                 "g a\nusemtl red\nf 1 2 3\ng b\nusemtl blue\nf 3 2 1\ng c\nusemtl green\nf 1 3 2\n");
    EXPECT_EQ(m.tree(),
              "g:m.obj(g:Materials(L:one.mtl[red,green,red] L:two.mtl[red,green,red] L:not found[blue]) "
              "M:(S:a@red S:b@blue S:c@green))");
    const SceneNode* one = m.root->firstChild()->firstChild();
    const auto* faceSetA = static_cast<const FaceSetNode*>(m.meshNodes()[0]->firstChild());
    // Four materials are called red, two in each library. The face set gets the first one of the
    // first library; blue is in neither and becomes a placeholder.
    EXPECT_EQ(faceSetA->reference.material, static_cast<const MaterialsNode*>(one)->materials[0]);
}

TEST(ObjBuildTest, BothPrecisions) {
    const std::string text = "v 0.1000000000001 2 3\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    Imported<float> single(text);
    ASSERT_EQ(single.meshNodes().size(), 1u);
    EXPECT_EQ(single.mesh(0)->kind, SinglePrecisionMesh);
    EXPECT_EQ(single.mesh(0)->positionType, Float32Data);
    // The extra 1e-13 is far below a float's resolution near 0.1, about 7e-9, so the value is
    // exactly 0.1f.
    EXPECT_EQ(single.mesh(0)->geometry.positions[0].x, 0.1f);

    Imported<double> twice(text);
    ASSERT_EQ(twice.meshNodes().size(), 1u);
    EXPECT_EQ(twice.mesh(0)->kind, DoublePrecisionMesh);
    EXPECT_EQ(twice.mesh(0)->positionType, Float64Data);
    // A double keeps the digits that the float lost; the tolerance of 1e-16 is much smaller than
    // the 1e-13 in question.
    EXPECT_NEAR(twice.mesh(0)->geometry.positions[0].x, 0.1000000000001, 1e-16);
    EXPECT_EQ(twice.tree(), single.tree());

    Imported<double> split(std::string(kTriangle) + "o a b\nf 1 2 3\no c b\nf 3 2 1\n", {1, 1});
    EXPECT_EQ(split.tree(), "g:m.obj(g:b(M:a M:c))");
}

TEST(ObjBuildTest, AMeshThatCannotTakeItsVerticesFailsTheImport) {
    // The limit of 2 is below the three vertices of the only mesh, so the import returns null with
    // one message. Its line is 0 because the failure comes from building, not from a statement.
    Imported<> tooMany(std::string(kTriangle) + "f 1 2 3\n", {0, 1}, 2);
    EXPECT_EQ(tooMany.root, nullptr);
    ASSERT_EQ(tooMany.messages(), (std::vector<LoggedMessage>{{obj(10), 0}}));
    // The cast relies on the assertion just above: message 10 carries a pair of numbers, first the
    // limit and then the vertices needed.
    const auto* values = static_cast<const IntPairPayload*>(tooMany.log.first()->payload);
    EXPECT_EQ(values->first, 2);
    EXPECT_EQ(values->second, 3);

    // The limit counts for each mesh and may be reached: both objects need exactly 3 vertices, and
    // their sum of 6 does not matter.
    Imported<> split(std::string(kTriangle) + "o a\nf 1 2 3\no b\nf 1 2 3\n", {1, 1}, 3);
    EXPECT_NE(split.root, nullptr);
}

TEST(ObjBuildTest, ImporterReturnsTheModelAndPublishesTheBuildStages) {
    const std::string path = writeFile(tempDir(), "stages.obj",
                                       std::string(kTriangle) +
                                           "vn 0 0 1\nvt 0 0\n"
                                           "o a\nf 1/1/1 2/1/1 3/1/1\no b\nf 1 2 3\n");
    // The options are shared by the whole program, so a copy is kept and put back straight after
    // the import, before the first assertion could leave the test early.
    ObjImportOptions saved = *ObjImporter::options();
    *ObjImporter::options() = ObjImportOptions{1, 1};
    // Must outlive the import, which writes to it through the log's pointer.
    ProgressRecord progress;
    MessageLog log;
    log.initForImport();
    log.progress = &progress;
    SceneNode* root = FormatRegistry::importFile(log, nullptr, widen(path).c_str(), 1, 0);
    *ObjImporter::options() = saved;
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(dump(root), "g:stages.obj(M:a M:b)");
    // The record keeps the last values written, so it shows the end of the build: mesh 2 of 2, at
    // the step that adds faces, with a total of 1 for the single triangle of b.
    EXPECT_STREQ(progress.title, "Initializing common mesh vertices...");
    EXPECT_STREQ(progress.titleFormat, "Constructing mesh %u of %u");
    EXPECT_EQ(progress.meshCount, 2u);
    EXPECT_EQ(progress.meshIndex, 2u);
    EXPECT_STREQ(progress.stepName, "Adding mesh faces");
    EXPECT_EQ(progress.stageCode, makeTag("IOMF"));
    EXPECT_EQ(progress.total, 1u);
    delete root;

    // The file is good and was just read; with 0 instead of 1 as the kind flag, the importer
    // returns null. The sink is null too, so the call must work without one.
    EXPECT_EQ(ObjImporter::instance()->importFile(widen(path).c_str(), 0, 0, nullptr), nullptr);
}

}  // namespace
