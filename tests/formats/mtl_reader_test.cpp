// The MTL reader: statements and their messages, material values in any
// locale, textures resolved against the library's folder and read by image
// readers only, each name once, and libraries loaded for an OBJ model.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "format_test_support.h"
#include "formats/mtl_importer.h"
#include "formats/obj_importer.h"
#include "model/material.h"
#include "model/scene_node.h"
#include "model/texture_image.h"
#include "support/comma_locale.h"

namespace {

std::string str(const String& s) {
    return std::string(s.chars(), std::size_t(s.length()));
}

std::string textOf(const MessageRecord* r) {
    if (!r || !r->payload || r->payload->kind() != 1)
        return "<none>";
    return str(static_cast<const StringPayload*>(r->payload)->text);
}

// The 2 is the MTL reader's position in the importer list: registry entry 0, OBJ 1, MTL 2, image
// reader 3. Each importer list used in these tests keeps MTL third, or the expected codes would no
// longer match.
constexpr MessageCode mtl(std::uint16_t number) {
    return makeMessageCode(2, number);
}

// An image reader that decodes nothing: a 1 x 1 picture for every path, an
// image without pixels and message 0 for a path holding "bad".
class FakeImageReader : public FormatHandler {
public:
    // This flag is what sets the reader apart from the plain FakeHandler registered for OBJ:
    // textures are to be opened by readers that decode images.
    FakeImageReader() { decodesImages = true; }
    const char* name() const override { return "png"; }
    std::uint16_t messageCount() const override { return 1; }
    const char* messageText(std::uint16_t) const override { return "cannot load image file: %1"; }
    SceneNode* importFile(const char32_t* path, std::uint8_t, std::uint8_t, MessageSink* sink) override {
        calls.push_back(path);
        auto* image = new TextureImage;
        // The whole path is searched, folder included. A match still returns a node, so the caller
        // gets an image with no pixels rather than null.
        if (calls.back().find(U"bad") != std::u32string::npos) {
            if (sink)
                sink->reportWString(0, 0, path, 0);
        } else {
            image->width = image->height = image->imageWidth = image->imageHeight = 1;
            // One pixel of four bytes, which is why the texture tests expect a pixel count of 4.
            for (std::uint8_t b : {10, 20, 30, 255})
                image->pixels.append(b);
        }
        auto* node = new ImageNode(image);
        // The node holds its own reference, so the creator's is given up here and the image then
        // lives as long as its holders.
        image->release();
        return node;
    }
    std::vector<std::u32string> calls;
};

// The program's order: the registry's entry, OBJ (a fake that records every
// read), MTL, then the image reader.
struct Registry {
    // The handlers are declared before the list, so they exist when it registers them and, as
    // members are destroyed in reverse order, are still there when it releases them.
    FakeHandler obj{"obj"};
    FakeImageReader png;
    ImporterList list{&RegistryEntry::importEntry, &obj, MtlImporter::instance(), &png};
};

const std::string& tempDir() {
    // Made once and shared by the tests of this file. A test that writes a name used before, such
    // as lib.mtl, replaces the earlier file.
    static const std::string dir = decimora_test::makeTempDir();
    return dir;
}

struct Library {
    // Writes the text and imports it at once, so a Registry must already be alive. If the import
    // gives null, library stays null; tests assert on it before they call material().
    explicit Library(const std::string& text, const std::string& name = "lib.mtl") {
        path = widen(writeFile(tempDir(), name, text));
        // The reader is picked by the name "mtl" here, while Model below passes null and leaves
        // the choice to the registry.
        node = FormatRegistry::importFile(log, "mtl", path.c_str(), 1, 0);
        if (node) {
            EXPECT_EQ(node->tag, kTagMaterialsNode);
            library = static_cast<MaterialsNode*>(node);
        }
    }
    // Frees the whole library, so Material pointers taken from it must not be used after this
    // object is gone.
    ~Library() { delete node; }
    Material* material(std::uint32_t i) const { return library->materials[i]; }

    std::u32string path;
    MessageLog log;
    SceneNode* node = nullptr;
    MaterialsNode* library = nullptr;
};

TEST(MtlReaderTest, StatementsReportTheirMessagesAtTheirLines) {
    Registry r;
    Library lib(
        "Ka 1 0 0\n"              // 1
        "newmtl red\n"            // 2
        "Kd 0.5 0.5\n"            // 3
        "Kd spectral refl.rfl\n"  // 4
        "Kd xyz 1 1 1\n"          // 5
        "d 1.5\n"                 // 6
        "dissolve 0.5\n"          // 7: read as "d" with the value "issolve 0.5"
        "d -halo 0.5\n"           // 8
        "Ns 100001\n"             // 9
        "Ni 0.0005\n"             // 10
        "map_Kd\n"                // 11
        "map_Kd   \n"             // 12
        "map_Kd model.obj\n"      // 13
        "foo\n"                   // 14
        "Kd nan 0 0\n"            // 15
        "Ks 1 1e400 0\n"          // 16
        "Tf 1 0 1e39\n"           // 17: finite as a double, not as a float
        "Ns -1\n"                 // 18
        "Ni .\n"                  // 19
        "map_Ks lib.mtl\n");      // 20
    struct Expected {
        std::int32_t line;
        MessageCode code;
        const char* text;
    } expected[] = {
        {1, mtl(2), "no material is defined by newmtl"},
        {3, mtl(8), "rgb values are not valid"},
        {4, mtl(6), "spectral statement is not supported"},
        {5, mtl(5), "xyz statement is not supported"},
        {6, mtl(9), "opacity factor is not valid"},
        {7, mtl(9), "opacity factor is not valid"},
        {8, mtl(7), "halo statement is not supported"},
        {9, mtl(10), "specular exponent is not valid"},
        {10, mtl(11), "refraction factor is not valid"},
        {11, mtl(3), "no file name is specified"},
        {12, mtl(3), "no file name is specified"},
        {13, mtl(4), "invalid image file"},
        {14, mtl(1), "unknown statement"},
        {15, mtl(8), "rgb values are not valid"},
        {16, mtl(8), "rgb values are not valid"},
        {17, mtl(8), "rgb values are not valid"},
        {18, mtl(10), "specular exponent is not valid"},
        {19, mtl(11), "refraction factor is not valid"},
        {20, mtl(4), "invalid image file"},
    };
    ASSERT_NE(lib.library, nullptr);
    // The log is walked in step with the table. The assertion in the loop catches a log that is
    // too short, and the null check after it one that is too long.
    const MessageRecord* record = lib.log.first();
    for (const Expected& e : expected) {
        SCOPED_TRACE(testing::Message() << "line " << e.line);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->line, e.line);
        EXPECT_EQ(record->code, e.code);
        EXPECT_STREQ(FormatRegistry::messageText(record->code), e.text);
        // The code alone must lead back to both the text and the reader's name, since the record
        // stores no text of its own here.
        EXPECT_STREQ(FormatRegistry::importerName(record->code), "mtl");
        if (e.line == 13) {
            EXPECT_EQ(textOf(record), "model.obj");
        }
        record = lib.log.next(record);
    }
    EXPECT_EQ(record, nullptr);
    // A texture named like a model or a library is never opened as one.
    EXPECT_TRUE(r.obj.calls.empty());
    // No texture in this text ends in .png, so the image reader has nothing to open either.
    EXPECT_TRUE(r.png.calls.empty());

    // Every rejected value left the material as it was.
    Material* red = lib.material(0);
    EXPECT_EQ(lib.library->materials.count(), 1u);
    EXPECT_EQ(red->diffuse, nullptr);
    EXPECT_EQ(red->specular, nullptr);
    EXPECT_EQ(red->transmissionFilter, nullptr);
    // These are a new material's defaults: opacity 1, shininess 0, optical density 1. The refused
    // d, Ns and Ni lines must not have written their numbers before the range check.
    EXPECT_EQ(red->opacity, 1.0f);
    EXPECT_EQ(red->shininess, 0.0f);
    EXPECT_EQ(red->opticalDensity, 1.0f);
    // A refused texture still fills its slot with an image that carries the name, so the reference
    // in the file is not lost.
    ASSERT_NE(red->diffuseMap, nullptr);  // model.obj: an image without pixels
    EXPECT_EQ(str(red->diffuseMap->fileName), "model.obj");
    EXPECT_EQ(red->diffuseMap->pixels.count(), 0u);
    EXPECT_EQ(red->diffuseMap->width, 0);
}

// Run by two tests, once in the default locale and once with a decimal comma. A parser bound to
// the locale would stop at the point in the second run and read 0.5 as 0.
void checkValues() {
    Registry r;
    // CR LF, CR and LF CR line ends; the last line has none.
    Library lib(
        "# materials\r\n"
        "\t \r\n"
        "newmtl red \r"
        "Ka 0.1 0.2 0.3\n\r"
        "Kd 1 0.5 0.25 trailing words\n"
        "Kd 0.5 0.5\n"  // keeps the colour before
        "Ks 1.5e-1 -2 3\n"
        "Tf 0.1 0.2 0.3\n"
        "d -0.25\n"
        "Ns 100000\n"
        "Ni 100\n"
        "Ke 1 1 1\nTr 0.5\nbump b.png\nillum 2\nmap_Ns n.png\nmap_bump b.png\nmap_d d.png\n"
        "newmtl\n"
        "Kafoo 1 2 3\n"  // an ambient colour whose value is "foo 1 2 3"
        "Ni 0.001\n"
        "newmtl red \n"
        "d 0");
    ASSERT_NE(lib.library, nullptr);
    EXPECT_EQ(messagesOf(lib.log), (std::vector<LoggedMessage>{{mtl(8), 6}, {mtl(8), 20}}));
    ASSERT_EQ(lib.library->materials.count(), 3u);

    Material* red = lib.material(0);
    // The name is the rest of the line up to the line end, so the space before the CR belongs to
    // it.
    EXPECT_EQ(str(red->name), "red ");
    // Alpha is 1 for the three colours but 0 for the transmission filter. The diffuse row comes
    // from the first Kd, whose words after the third number are ignored; the second Kd has two
    // numbers and changes nothing.
    struct Color {
        ColorRGBA* color;
        float r, g, b, a;
    } colors[] = {
        {red->ambient, 0.1f, 0.2f, 0.3f, 1},
        {red->diffuse, 1, 0.5f, 0.25f, 1},
        {red->specular, 0.15f, -2, 3, 1},  // no range check on components
        {red->transmissionFilter, 0.1f, 0.2f, 0.3f, 0},
    };
    for (const Color& c : colors) {
        // The pointer difference is the index of the failing row, from 0 for ambient to 3 for the
        // filter.
        SCOPED_TRACE(&c - colors);
        ASSERT_NE(c.color, nullptr);
        EXPECT_EQ(c.color->r, c.r);
        EXPECT_EQ(c.color->g, c.g);
        EXPECT_EQ(c.color->b, c.b);
        EXPECT_EQ(c.color->a, c.a);
    }
    // The sign of d is dropped: -0.25 is stored as 0.25 with no message.
    EXPECT_EQ(red->opacity, 0.25f);
    // The limits themselves are accepted: Ns 100000 here, while the test above has 100001 refused.
    // Ni likewise takes 100 and, in the next material, 0.001, but not 0.0005.
    EXPECT_EQ(red->shininess, 100000.0f);
    EXPECT_EQ(red->opticalDensity, 100.0f);
    EXPECT_EQ(red->diffuseMap, nullptr);
    EXPECT_TRUE(r.png.calls.empty());  // the ignored map statements read nothing

    Material* unnamed = lib.material(1);
    // A newmtl without a name still starts a material, so the statements after it go there and not
    // to the one before.
    EXPECT_EQ(str(unnamed->name), "");
    EXPECT_EQ(unnamed->ambient, nullptr);
    EXPECT_EQ(unnamed->opticalDensity, 0.001f);

    // Duplicate names are kept; the last line, without a line end, is read.
    EXPECT_EQ(str(lib.material(2)->name), "red ");
    EXPECT_EQ(lib.material(2)->opacity, 0.0f);
    // The count holds the references beyond the first, so 0 means exactly one owner.
    EXPECT_EQ(red->refCount, 0u);  // held by the library alone
}

TEST(MtlReaderTest, MaterialValuesAndLineEnds) {
    checkValues();
}

TEST(MtlReaderTest, NumbersIgnoreACommaDecimalLocale) {
    decimora_test::CommaNumericLocale comma;
    // The machine may offer no such locale. Skipping then keeps the test from passing without
    // having tested anything.
    if (!comma.active())
        GTEST_SKIP() << "no comma-decimal locale could be made";
    checkValues();
}

TEST(MtlReaderTest, EachMessageReachesTheLogAtMostTenTimes) {
    Registry r;
    std::string text = "newmtl a\n";
    // Twelve rounds give 12 unknown statements and 12 short colours. The limit of ten applies to
    // each message by itself, so 10 + 10 = 20 records remain instead of ten in total.
    for (int i = 0; i < 12; ++i)
        text += "what\nKd 1\n";
    Library lib(text);
    std::uint32_t unknown = 0, colors = 0;
    for (const LoggedMessage& m : messagesOf(lib.log)) {
        // The comparison adds 1 for a match and 0 otherwise.
        unknown += m.code == mtl(1);
        colors += m.code == mtl(8);
    }
    EXPECT_EQ(unknown, 10u);
    EXPECT_EQ(colors, 10u);
    EXPECT_EQ(lib.log.count(), 20u);
}

TEST(MtlReaderTest, LibrariesThatGiveNoMaterials) {
    Registry r;
    const std::string missing = tempDir() + "/missing.mtl";
    struct Case {
        const char* name;
        const char* text;  // null: no file
        bool message;
    } cases[] = {
        {"missing.mtl", nullptr, true},
        {"empty.mtl", "", true},
        {"nomaterial.mtl", "# nothing\nfoo\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u32string path = widen(tempDir() + "/" + c.name);
        if (c.text)
            writeFile(tempDir(), c.name, c.text);
        MessageLog log;
        EXPECT_EQ(FormatRegistry::importFile(log, "mtl", path.c_str(), 1, 0), nullptr);
        if (c.message) {
            ASSERT_EQ(messagesOf(log), (std::vector<LoggedMessage>{{mtl(0), 0}}));
            EXPECT_EQ(wideArgument(log.first()), path);
        } else {
            EXPECT_EQ(messagesOf(log), (std::vector<LoggedMessage>{{mtl(1), 2}}));
        }
    }
    // Without a sink the reader reads the same and reports nothing.
    MtlReadState state;
    std::u32string path = widen(writeFile(tempDir(), "quiet.mtl", "foo\nnewmtl a\nKd 1\n"));
    // Called directly, without the registry, to look at the counters in the state afterwards.
    MaterialsNode* node = MtlImporter::parse(state, path.c_str());
    ASSERT_NE(node, nullptr);
    // Messages are counted even when there is no sink to send them to: "foo" raises counter 1 and
    // the short Kd counter 8.
    EXPECT_EQ(state.counters[1], 1);
    EXPECT_EQ(state.counters[8], 1);
    delete node;
}

TEST(MtlReaderTest, TexturesResolveAgainstTheLibraryFolderAndAreReadOncePerName) {
    Registry r;
    const std::string dir = tempDir() + "/textures";
    // writeFile makes no folders, so this one must exist first; -p also accepts it when it is
    // already there.
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    const std::string text =
        "newmtl wood\n"
        "map_Kd tex/wood.png\n"  // 2
        "map_Ka tex/wood.png\n"  // the same name: shared, read once
        "map_Ks /abs/shine.png\n"
        "newmtl other\n"
        "map_Kd C:wood.png\n"
        "map_Ka bad.png\n"  // 7: the reader's own message, then nothing more
        "map_Ks pic.gif\n"  // 8: no reader for the extension
        "map_Kd -s 2 2 tex/wood.png\n"
        "map_Kd tex/wood.png\n";  // 10: replaces the one before
    Library lib(text, "textures/lib.mtl");
    ASSERT_NE(lib.library, nullptr);
    const std::u32string d = widen(dir + "/");
    // Paths appear in the order of first use, each name once. Relative names get the library's
    // folder in front; a leading slash or a drive prefix keeps the name as it is. "-s 2 2
    // tex/wood.png" is taken whole as a file name, not as an option and a name. pic.gif is absent
    // because no reader takes it.
    EXPECT_EQ(r.png.calls, (std::vector<std::u32string>{d + U"tex/wood.png", U"/abs/shine.png", U"C:wood.png",
                                                        d + U"bad.png", d + U"-s 2 2 tex/wood.png"}));
    // The image reader's and the registry's records keep their own codes.
    EXPECT_EQ(messagesOf(lib.log), (std::vector<LoggedMessage>{{makeMessageCode(3, 0), 0}, {1, 0}}));
    EXPECT_EQ(wideArgument(lib.log.first()), d + U"bad.png");
    EXPECT_EQ(wideArgument(lib.log.next(lib.log.first())), d + U"pic.gif");

    Material* wood = lib.material(0);
    Material* other = lib.material(1);
    ASSERT_NE(wood->diffuseMap, nullptr);
    EXPECT_EQ(str(wood->diffuseMap->fileName), "tex/wood.png");
    EXPECT_EQ(wood->diffuseMap->pixels.count(), 4u);
    // Comparing pointers shows that the image is shared; an equal copy would fail.
    EXPECT_EQ(wood->ambientMap, wood->diffuseMap);
    EXPECT_EQ(other->diffuseMap, wood->diffuseMap);
    // The slots are wood's diffuse and ambient and other's final diffuse: three holders, so a
    // count of 2. The two textures that other's diffuse slot held before have been replaced.
    EXPECT_EQ(wood->diffuseMap->refCount, 2u);  // three slots
    EXPECT_EQ(str(wood->specularMap->fileName), "/abs/shine.png");
    EXPECT_EQ(str(other->ambientMap->fileName), "bad.png");
    // Whether the reader failed, as here, or none was found, as for pic.gif below, the slot keeps
    // a named image without pixels.
    EXPECT_EQ(other->ambientMap->pixels.count(), 0u);
    EXPECT_EQ(str(other->specularMap->fileName), "pic.gif");
    EXPECT_EQ(other->specularMap->pixels.count(), 0u);
    EXPECT_EQ(other->specularMap->textureName, -1);
}

TEST(MtlReaderTest, ManyStatementsNamingOneTextureReadItOnce) {
    Registry r;
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += "newmtl m" + std::to_string(i) + "\nmap_Kd wood.png\n";
    Library lib(text);
    ASSERT_NE(lib.library, nullptr);
    ASSERT_EQ(lib.library->materials.count(), 100000u);
    EXPECT_EQ(r.png.calls.size(), 1u);
    // One image fills 100000 slots, so the count beyond the first holder is 99999.
    TextureImage* image = lib.material(0)->diffuseMap;
    EXPECT_EQ(lib.material(99999)->diffuseMap, image);
    EXPECT_EQ(image->refCount, 99999u);
}

// The registry of the program itself, without images: OBJ, MTL, PLY.
struct ProgramImporters {
    // Registers afresh, so the test does not depend on which importers happened to be registered
    // before it.
    ProgramImporters() {
        FormatRegistry::releaseImporters();
        FormatRegistry::registerImporters();
    }
    ~ProgramImporters() {
        FormatRegistry::releaseImporters();
        FormatRegistry::registerImporters();
    }
};

struct Model {
    // The file must have been written already. The path is set in the initializer list because the
    // import in the body reads it.
    explicit Model(const std::string& name) : path(widen(tempDir() + "/" + name)) {
        root = FormatRegistry::importFile(log, nullptr, path.c_str(), 1, 0);
    }
    ~Model() { delete root; }
    std::vector<MaterialsNode*> libraries() const {
        std::vector<MaterialsNode*> out;
        // When the model has materials, their group is the root's first child. The name check
        // keeps a model whose first child is a mesh from having its children cast to
        // MaterialsNode.
        const SceneNode* materials = root ? root->firstChild() : nullptr;
        if (materials && str(materials->name) == "Materials") {
            for (SceneNode* c = materials->firstChild(); c; c = c->nextSibling())
                out.push_back(static_cast<MaterialsNode*>(c));
        }
        return out;
    }
    std::u32string path;
    MessageLog log;
    SceneNode* root = nullptr;
};

TEST(MtlReaderTest, AModelGetsItsMaterialsAndTheLibraryRecordsInOrder) {
    ProgramImporters program;
    writeFile(tempDir(), "red.mtl", "newmtl red\nKd 1 0 0\nKd 1\nmap_Kd red.jpg\n");
    writeFile(tempDir(), "box.obj",
              "v 0 0 0\nv 1 0 0\nv 0 1 0\n"
              "vt 1\n"  // 4
              "mtllib red.mtl\n"
              "mtllib gone.mtl\n"
              "usemtl red\nf 1 2 3\n"
              "vn 0\n");  // 9
    Model m("box.obj");
    ASSERT_NE(m.root, nullptr);
    EXPECT_EQ(messagesOf(m.log), (std::vector<LoggedMessage>{{makeMessageCode(1, 15), 4},
                                                             {mtl(8), 3},
                                                             {1, 0},  // no image reader in this registry
                                                             {mtl(0), 0},
                                                             {makeMessageCode(1, 16), 9}}));
    std::vector<MaterialsNode*> libraries = m.libraries();
    // The missing gone.mtl leaves no empty node behind.
    ASSERT_EQ(libraries.size(), 1u);
    EXPECT_EQ(str(libraries[0]->name), "red.mtl");
    // The library's parent is the "Materials" group, and the mesh node follows that group under
    // the root.
    const auto* mesh = static_cast<const MeshNode*>(libraries[0]->parent->nextSibling());
    ASSERT_EQ(mesh->tag, kTagMeshNode);
    // The mesh points at the library's own material rather than a copy.
    ASSERT_EQ(mesh->reference.material, libraries[0]->materials[0]);
    EXPECT_EQ(mesh->reference.material->diffuse->r, 1.0f);
    EXPECT_EQ(str(mesh->reference.material->diffuseMap->fileName), "red.jpg");
}

// Counts the reads of the real MTL reader.
class CountingLibraryReader : public FormatHandler {
public:
    // Name and messages are those of the real reader, so the counter can take its place third in
    // the list and the logged codes stay the same.
    const char* name() const override { return "mtl"; }
    std::uint16_t messageCount() const override { return MtlImporter::instance()->messageCount(); }
    const char* messageText(std::uint16_t n) const override {
        return MtlImporter::instance()->messageText(n);
    }
    SceneNode* importFile(const char32_t* path, std::uint8_t k, std::uint8_t d, MessageSink* sink) override {
        ++reads;
        return MtlImporter::instance()->importFile(path, k, d, sink);
    }
    int reads = 0;
};

TEST(MtlReaderTest, CyclesAndRepeatedLibrariesAreReadOnce) {
    CountingLibraryReader libraries;
    FakeImageReader png;
    ImporterList list{&RegistryEntry::importEntry, ObjImporter::instance(), &libraries, &png};
    // The library names its own model and itself as textures.
    writeFile(tempDir(), "cycle.mtl", "newmtl a\nmap_Kd cycle.obj\nmap_Ka cycle.mtl\nmap_Ks cycle.png\n");
    // Even rounds name two libraries and odd rounds one, which makes 150000 references to just two
    // spellings.
    std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl a\nf 1 2 3\n";
    for (int i = 0; i < 100000; ++i)
        text += i % 2 ? "mtllib cycle.mtl\n" : "mtllib ./cycle.mtl cycle.mtl\n";
    writeFile(tempDir(), "cycle.obj", text);
    Model m("cycle.obj");
    ASSERT_NE(m.root, nullptr);
    // Libraries are told apart by the path as written, not by the file it leads to, so the same
    // file is read once for each spelling.
    EXPECT_EQ(libraries.reads, 2);  // "./cycle.mtl" is a path of its own
    EXPECT_EQ(png.calls.size(), 2u);
    EXPECT_EQ(messagesOf(m.log),
              (std::vector<LoggedMessage>{{mtl(4), 2}, {mtl(4), 3}, {mtl(4), 2}, {mtl(4), 3}}));
    std::vector<MaterialsNode*> found = m.libraries();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(str(found[0]->name), "./cycle.mtl");
    EXPECT_EQ(str(found[1]->name), "cycle.mtl");
}

}  // namespace
