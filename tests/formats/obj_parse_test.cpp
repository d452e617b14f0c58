// The OBJ parse phase: statements of the dialect, objects, groups and face
// sets, numbered messages at their lines, and material libraries loaded
// through the registry.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "format_test_support.h"
#include "formats/obj_importer.h"
#include "formats/obj_reader.h"
#include "runtime/parallel_work.h"
#include "runtime/progress_record.h"
#include "runtime/tag.h"

namespace {

using Tri = std::array<std::int32_t, 3>;

template <class T>
std::vector<T> itemsOf(const ChunkList<T>& list) {
    std::vector<T> out;
    list.forEach([&](const T& item) { out.push_back(item); });
    return out;
}

// The smoothing group of every triangle of a face set; the list stays empty
// while all of them are 0.
std::vector<std::int32_t> smoothingOf(const ObjFaceSet* fs) {
    // With the flag off the list must be empty, and the zeros it stands for are filled in here.
    // With the flag on it must hold a value for each triangle, including those read before the
    // first "s" statement.
    if (!fs->hasSmoothingGroups) {
        EXPECT_TRUE(fs->smoothingGroups.isEmpty());
        return std::vector<std::int32_t>(fs->triangleCount, 0);
    }
    std::vector<std::int32_t> groups = itemsOf(fs->smoothingGroups);
    EXPECT_EQ(groups.size(), fs->triangleCount);
    return groups;
}

std::vector<Tri> triangles(const ChunkList<ObjIndexTriple>& list) {
    std::vector<Tri> out;
    list.forEach([&](const ObjIndexTriple& t) { out.push_back({t.v[0], t.v[1], t.v[2]}); });
    return out;
}

std::string str(const String& s) {
    return std::string(s.chars(), std::size_t(s.length()));
}

// Made at the first call and shared by the tests of the process. Texts parsed under the default
// name m.obj overwrite one another, which does no harm because each is parsed as soon as it is
// written.
const std::string& tempDir() {
    static const std::string dir = decimora_test::makeTempDir();
    return dir;
}

// Writes a text to a file, parses it and keeps the reader for inspection. Members are built in the
// order of their declaration: path, log, sink, reader. The sink points to the log and the reader
// to the sink, so moving the reader up would hand it a sink that isn't constructed yet.
template <class Real = float>
struct Parsed {
    explicit Parsed(const std::string& text, ObjImportOptions options = {0, 1},
                    const std::string& name = "m.obj")
        : path(widen(writeFile(tempDir(), name, text))), reader(options, &sink, nullptr) {
        ok = reader.parse(path.c_str());
    }
    std::vector<LoggedMessage> messages() const { return messagesOf(log); }
    ObjGroup* group(std::uint32_t object, std::uint32_t g) { return reader.objects[object]->groups[g]; }
    ObjFaceSet* faceSet(std::uint32_t object, std::uint32_t g, std::uint32_t f) {
        return group(object, g)->faceSets[f];
    }

    std::u32string path;
    MessageLog log;
    MessageSink sink{&log, 1};
    ObjReader<Real> reader;
    bool ok = false;
};

constexpr MessageCode obj(std::uint16_t number) {
    return makeMessageCode(1, number);
}

// The blank before "v" and the capital "V" make two lines unknown statements, passed over without
// a message like "vp" and "l", so three positions are left of the five lines that look like one.
TEST(ObjParseTest, StatementsOfTheDialect) {
    Parsed<> p(
        "# comment\n"
        "v 1 2 3\n"
        " v 9 9 9\n"    // leading blank: not a statement
        "V 9 9 9\n"     // keywords are lower case
        "v\t4 5 6 7\n"  // a fourth value is ignored
        "v -1.5e1 +.5 2.\n"
        "vn 0 0 1\n"
        "vt 0.25 0.5 9\n"
        "vt2 0.75 1\n"
        "vp 1 2\n"
        "l 1 2\n"
        "f 1 2 3 # trailing comment\n"
        "s 0x1F\n"
        "f -3 -2 -1\n");
    ASSERT_TRUE(p.ok);
    EXPECT_TRUE(p.messages().empty());
    EXPECT_EQ(p.reader.positionCount, 3u);
    EXPECT_EQ(p.reader.normalCount, 1u);
    EXPECT_EQ(p.reader.uvCount, 1u);
    EXPECT_EQ(p.reader.uv2Count, 1u);
    auto positions = itemsOf(p.reader.positions);
    ASSERT_EQ(positions.size(), 3u);
    EXPECT_EQ(positions[1].v[2], 6.0f);
    EXPECT_EQ(positions[2].v[0], -15.0f);
    EXPECT_EQ(positions[2].v[1], 0.5f);
    EXPECT_EQ(positions[2].v[2], 2.0f);
    EXPECT_EQ(itemsOf(p.reader.uvs)[0].v[1], 0.5f);
    EXPECT_EQ(itemsOf(p.reader.uvs2)[0].v[0], 0.75f);
    ObjFaceSet* fs = p.faceSet(0, 0, 0);
    // With three positions read, -3 -2 -1 count back from the newest: 3 - 3 + 1 = 1, then 2 and 3.
    // Both faces are thus the same triangle.
    EXPECT_EQ(triangles(fs->vertices), (std::vector<Tri>{{1, 2, 3}, {1, 2, 3}}));
    EXPECT_EQ(smoothingOf(fs), (std::vector<std::int32_t>{0, 31}));
    EXPECT_TRUE(fs->hasSmoothingGroups);
    EXPECT_FALSE(fs->hasNormals || fs->hasUVs || fs->hasUVs2);
}

TEST(ObjParseTest, IndexGroupForms) {
    const std::string coords =
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 2 2 2\nv 3 3 3\n"
        "vt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\nvt 2 2\n"
        "vn 0 0 1\nvn 0 1 0\nvn 1 0 0\nvn 1 1 1\nvn 2 2 2\n"
        "vt2 0 0\nvt2 1 1\nvt2 2 2\nvt2 3 3\nvt2 4 4\nvt2 5 5\n";
    // Five corners become a fan from the first one: 1 2 3, 1 3 4, 1 4 5. Negative indices count
    // back within their own list: of 5 texture coordinates, -1 is 5, -2 is 4 and -5 is 1.
    struct Case {
        const char* face;
        std::vector<Tri> vertices;
        std::vector<Tri> uvs, normals, uvs2;  // empty: the face set has none
    } cases[] = {
        {"f 1/1 2/2 3/3", {{1, 2, 3}}, {{1, 2, 3}}, {}, {}},
        {"f 1/1/1 2/2/2 3/3/3", {{1, 2, 3}}, {{1, 2, 3}}, {{1, 2, 3}}, {}},
        {"f 1//1 2//2 3//3", {{1, 2, 3}}, {}, {{1, 2, 3}}, {}},
        {"f 1/2/3/4 2/3/4/5 3/4/5/6", {{1, 2, 3}}, {{2, 3, 4}}, {{3, 4, 5}}, {{4, 5, 6}}},
        {"f 1//1/2 2//2/3 3//3/4", {{1, 2, 3}}, {}, {{1, 2, 3}}, {{2, 3, 4}}},
        {"f 4/ 5// 6/", {{4, 5, 6}}, {}, {}, {}},         // V/ and V// are vertex only
        {"f 1/1/1/1 2/2/2/2/9 3/3/3/3", {}, {}, {}, {}},  // a fifth field ends the list: 2 groups
        {"f 1/1/1//4 2/2/2 3/3/3", {}, {}, {}, {}},       // "//" after N ends the list
        {"f 1 2 3 4 5", {{1, 2, 3}, {1, 3, 4}, {1, 4, 5}}, {}, {}, {}},
        {"f 1/0 2/0 3/0", {{1, 2, 3}}, {{-1, -1, -1}}, {}, {}},  // index 0: no attribute
        {"f 1/-1 2/-2 3/-5", {{1, 2, 3}}, {{5, 4, 1}}, {}, {}},
        {"f 1/x 2 3", {}, {}, {}, {}},  // the list ends after V = 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face);
        Parsed<> p(coords + c.face + "\n");
        ASSERT_TRUE(p.ok);
        if (c.vertices.empty()) {
            // Fewer than three groups: message 5, and the clean-up leaves no group.
            EXPECT_EQ(p.messages(), (std::vector<LoggedMessage>{{obj(5), 23}}));
            EXPECT_EQ(p.reader.objects[0]->groups.count(), 0u);
            // No face set is left to look at, and the empty group list must not be indexed.
            continue;
        }
        ObjFaceSet* fs = p.faceSet(0, 0, 0);
        EXPECT_EQ(triangles(fs->vertices), c.vertices);
        // The flag tells that the form names the attribute, not that an index is valid: "f 1/0 2/0
        // 3/0" sets hasUVs with -1 at each corner.
        EXPECT_EQ(fs->hasUVs, !c.uvs.empty());
        EXPECT_EQ(fs->hasNormals, !c.normals.empty());
        EXPECT_EQ(fs->hasUVs2, !c.uvs2.empty());
        EXPECT_EQ(triangles(fs->uvs), c.uvs);
        EXPECT_EQ(triangles(fs->normals), c.normals);
        EXPECT_EQ(triangles(fs->uvs2), c.uvs2);
    }
}

TEST(ObjParseTest, SmoothingGroupArguments) {
    struct Case {
        const char* line;
        std::int32_t group;  // group of the face that follows; -99: message 18
    } cases[] = {
        {"s off", 0},  {"s 0", 0},      {"s 0x0", 0},  {"s\t12", 12}, {"s +7", 7},  {"s 0xfF", 255},
        {"s 3abc", 3}, {"s offset", 0}, {"s -1", -99}, {"s ", -99},   {"s x", -99}, {"s", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Parsed<> p(std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\ns 5\n") + c.line + "\nf 1 2 3\n");
        ASSERT_TRUE(p.ok);
        auto groups = smoothingOf(p.faceSet(0, 0, 0));
        ASSERT_EQ(groups.size(), 1u);
        if (c.group == -99) {
            EXPECT_EQ(p.messages(), (std::vector<LoggedMessage>{{obj(18), 5}}));
            EXPECT_EQ(groups[0], 5);  // unchanged
        } else {
            EXPECT_TRUE(p.messages().empty());
            EXPECT_EQ(groups[0], c.group);
        }
    }
}

TEST(ObjParseTest, MessagesAtTheirLines) {
    Parsed<> p(
        "v 0 0 0\n"                    // 1
        "v 1 0 0\n"                    // 2
        "v 0 1 0\n"                    // 3
        "v 1 2\n"                      // 4: 14, still counted as vertex 4
        "vt 1\n"                       // 5: 15
        "vt2 x\n"                      // 6: 15
        "vn 0 0\n"                     // 7: 16
        "g\n"                          // 8: 17
        "g\tname\n"                    // 9: 17
        "s -1\n"                       // 10: 18
        "f 1 2\n"                      // 11: 5
        "f 1 2 5\n"                    // 12: 6 (forward reference)
        "f 1 2 4 3\n"                  // 13: first face: no attributes
        "f 1/1 2/1 3\n"                // 14: 2, then 1
        "f 1//1 2//1 3//1\n"           // 15: 3
        "f 1//1 2 3//1\n"              // 16: 4
        "f 1/1/7 2/9/1 3/1/1\n"        // 17: 7 (normal 7), 8 (texture 9)
        "f 1/1/1/5 2/1/1/1 3/1/1/1\n"  // 18: 1 (second set appears), 8 (second-texture 5)
        "f 1 2 2 3\n"                  // 19: 9 for (1, 2, 2)
        "f 0 1 2\n"                    // 20: 6 (index 0)
        "o\n");                        // 21: 17
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.messages(), (std::vector<LoggedMessage>{
                                {obj(14), 4}, {obj(15), 5},  {obj(15), 6}, {obj(16), 7}, {obj(17), 8},
                                {obj(17), 9}, {obj(18), 10}, {obj(5), 11}, {obj(6), 12}, {obj(2), 14},
                                {obj(1), 14}, {obj(3), 15},  {obj(4), 16}, {obj(7), 17}, {obj(8), 17},
                                {obj(1), 18}, {obj(8), 18},  {obj(9), 19}, {obj(6), 20}, {obj(17), 21},
                            }));
    EXPECT_EQ(p.reader.positionCount, 4u);
    EXPECT_EQ(itemsOf(p.reader.positions)[3].v[2], 0.0f);
    ObjFaceSet* fs = p.faceSet(0, 0, 0);
    // The two triangles of line 13 came before the face set had attributes.
    EXPECT_EQ(triangles(fs->normals)[0], (Tri{-1, -1, -1}));
    EXPECT_EQ(triangles(fs->uvs)[0], (Tri{-1, -1, -1}));
    EXPECT_EQ(triangles(fs->uvs)[2], (Tri{1, 1, -1}));
    EXPECT_EQ(triangles(fs->normals)[5], (Tri{-1, 1, 1}));  // line 17: normal 7 is invalid
    EXPECT_EQ(triangles(fs->uvs)[5], (Tri{1, -1, 1}));      // and texture 9
    EXPECT_EQ(triangles(fs->uvs2)[6], (Tri{-1, 1, 1}));     // line 18: second-texture 5 is invalid
    EXPECT_EQ(triangles(fs->uvs2)[5], (Tri{-1, -1, -1}));   // before the second set appeared
    EXPECT_EQ(triangles(fs->vertices).back(), (Tri{1, 2, 3}));
}

TEST(ObjParseTest, EachMessageNumberReachesTheSinkTenTimesPerImport) {
    std::string text = "v 0 0 0\n";
    for (int i = 0; i < 25; ++i)
        text += "f 1 2 3\n";
    std::string path = writeFile(tempDir(), "limit.obj", text);
    FakeHandler mtl{"mtl"};
    ImporterList list{&RegistryEntry::importEntry, ObjImporter::instance(), &mtl};
    for (int run = 0; run < 2; ++run) {
        MessageLog log;
        log.initForImport();
        FormatRegistry::importFile(log, nullptr, widen(path).c_str(), 1, run);  // both precisions
        ASSERT_EQ(log.count(), 10u);
        int line = 2;
        for (const MessageRecord* r = log.first(); r; r = log.next(r)) {
            EXPECT_EQ(r->code, obj(6));
            EXPECT_EQ(r->line, line++);
        }
    }
}

TEST(ObjParseTest, GroupStatementsAndMaterials) {
    const std::string v = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    const std::string f = "f 1 2 3\n";
    {
        SCOPED_TRACE("group and material before the faces, in either order");
        // A "g" after "usemtl" keeps the material in use, so both orders end in one group with one
        // face set and no empty one left behind.
        for (const char* head : {"g body\nusemtl red\n", "usemtl red\ng body\n"}) {
            Parsed<> p(v + head + f);
            ASSERT_EQ(p.reader.objects[0]->groups.count(), 1u);
            EXPECT_EQ(str(p.group(0, 0)->name), "body");
            ASSERT_EQ(p.group(0, 0)->faceSets.count(), 1u);
            EXPECT_EQ(str(p.faceSet(0, 0, 0)->materialName), "red");
        }
    }
    {
        SCOPED_TRACE("a group left without faces keeps its place unless it is last");
        // b has no faces but lies between a and d, so it stays, without a face set. The second "g
        // a" finds the first group by its name and adds to its face set, hence 2 triangles there
        // and 3 groups, not 4.
        Parsed<> p(v + "g a\n" + f + "g b\ng a\n" + f + "g d\n" + f);
        ObjObject* o = p.reader.objects[0];
        ASSERT_EQ(o->groups.count(), 3u);
        EXPECT_EQ(str(o->groups[0]->name), "a");
        EXPECT_EQ(str(o->groups[1]->name), "b");
        EXPECT_EQ(o->groups[1]->faceSets.count(), 0u);
        EXPECT_EQ(str(o->groups[2]->name), "d");
        EXPECT_EQ(o->groups[0]->faceSets[0]->triangleCount, 2u);
        // Here b is empty and last, so it goes and a alone is left.
        Parsed<> q(v + "g a\n" + f + "g b\ng a\n" + f);
        ASSERT_EQ(q.reader.objects[0]->groups.count(), 1u);
    }
    {
        SCOPED_TRACE("sections of one material in a group share one face set");
        Parsed<> p(v + "g x\nusemtl red\n" + f + "usemtl blue\n" + f + "usemtl red\n" + f);
        ObjGroup* g = p.group(0, 0);
        ASSERT_EQ(g->faceSets.count(), 2u);
        EXPECT_EQ(str(g->faceSets[0]->materialName), "red");
        EXPECT_EQ(g->faceSets[0]->triangleCount, 2u);
        EXPECT_EQ(str(g->faceSets[1]->materialName), "blue");
    }
    {
        SCOPED_TRACE("names keep their blanks; usemtl without a name is ignored");
        // One blank after "g" separates and the rest is name, so two blanks leave " a ". After
        // "usemtl" the whole run of blanks and tabs is skipped; blanks at the end stay in both.
        Parsed<> p(v + "g  a \nusemtl\nusemtl   \nusemtl \tdark red \n" + f);
        EXPECT_EQ(str(p.group(0, 0)->name), " a ");
        EXPECT_EQ(str(p.faceSet(0, 0, 0)->materialName), "dark red ");
    }
    {
        SCOPED_TRACE("the last empty face set and then the last empty group are removed");
        // No face follows "usemtl m" or "g x", so neither leaves anything: the unnamed group with
        // the set of the first face is the whole result.
        Parsed<> p(v + f + "usemtl m\ng x\n");
        ASSERT_EQ(p.reader.objects[0]->groups.count(), 1u);
        EXPECT_EQ(p.group(0, 0)->faceSets.count(), 1u);
        EXPECT_EQ(str(p.group(0, 0)->name), "");
    }
}

TEST(ObjParseTest, SplitModeMakesObjects) {
    const std::string v = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    const std::string f = "f 1 2 3\n";
    // Split mode is on, so "g" and "o" name objects. The first face comes before either and goes
    // to an unnamed object; the last "g car wheel" returns to object 1 instead of making a fourth.
    Parsed<> p(v + f + "g car wheel\n" + f + "o body\nusemtl paint\n" + f + "g car wheel\n" + f, {1, 1});
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.reader.objects.count(), 3u);
    EXPECT_FALSE(p.reader.singleMesh);
    EXPECT_EQ(str(p.reader.objects[0]->name), "");  // faces before the first "g"
    EXPECT_EQ(str(p.reader.objects[1]->name), "car wheel");
    EXPECT_EQ(str(p.reader.objects[1]->fullName), "car wheel");
    EXPECT_EQ(str(p.reader.objects[2]->name), "body");
    for (std::uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(str(p.group(i, 0)->name), "");
    // Back in "car wheel" the material stays "paint": a second face set.
    ASSERT_EQ(p.group(1, 0)->faceSets.count(), 2u);
    EXPECT_EQ(str(p.faceSet(1, 0, 1)->materialName), "paint");

    // With a name given before the first face no unnamed object remains, and one object counts as
    // a single mesh even in split mode.
    Parsed<> one(v + "g a\n" + f, {1, 1});
    EXPECT_EQ(one.reader.objects.count(), 1u);
    EXPECT_TRUE(one.reader.singleMesh);
}

TEST(ObjParseTest, ManyGroupsAreFoundByName) {
    std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    const int groups = 20000;
    for (int i = 0; i < groups; ++i)
        text += "g n" + std::to_string(i) + "\nusemtl m" + std::to_string(i % 50) + "\nf 1 2 3\n";
    // Returns to every 997th name, from n0 to n19940, without a "usemtl", so the material of the
    // last group is still in use: 19999 % 50 = 49, m49.
    for (int i = 0; i < groups; i += 997)
        text += "g n" + std::to_string(i) + "\nf 1 2 3\n";
    for (ObjImportOptions options : {ObjImportOptions{0, 1}, ObjImportOptions{1, 1}}) {
        Parsed<> p(text, options);
        ASSERT_TRUE(p.ok);
        // The names are objects in split mode and groups of one object otherwise; the count shows
        // that the returns made no new ones.
        std::uint32_t count = options.split ? p.reader.objects.count() : p.reader.objects[0]->groups.count();
        ASSERT_EQ(count, std::uint32_t(groups));
        for (int i = 0; i < groups; ++i) {
            ObjGroup* g = options.split ? p.group(std::uint32_t(i), 0) : p.group(0, std::uint32_t(i));
            // A revisited group gets a second face set unless the material then
            // in use (m49) is its own.
            bool revisited = i % 997 == 0, sameMaterial = i % 50 == 49;
            // Of the 21 groups returned to, one has m49 as its own: 17 * 997 = 16949, and 16949 %
            // 50 = 49. It gets its second triangle in its first set, while the others, such as 997
            // with m47, get a second set.
            ASSERT_EQ(g->faceSets.count(), revisited && !sameMaterial ? 2u : 1u) << i;
            EXPECT_EQ(str(g->faceSets[0]->materialName), "m" + std::to_string(i % 50));
            EXPECT_EQ(g->faceSets[0]->triangleCount, revisited && sameMaterial ? 2u : 1u) << i;
        }
    }
}

TEST(ObjParseTest, DoublePassKeepsDoubles) {
    const std::string text = "v 0.1000000000001 2 3\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    Parsed<double> d(text);
    Parsed<float> f(text);
    double x = itemsOf(d.reader.positions)[0].v[0];
    // Doubles near 0.1 lie about 1.4e-17 apart, so the tolerance is a few units in the last place.
    // Floats lie about 7.5e-9 apart there and can't hold this value, so the next check fails if it
    // passed through single precision on its way.
    EXPECT_NEAR(x, 0.1000000000001, 1e-16);
    EXPECT_NE(x, double(float(x)));
    EXPECT_EQ(itemsOf(f.reader.positions)[0].v[0], 0.1f);
}

TEST(ObjParseTest, FilesThatGiveNoModel) {
    // In the last case the bare 1 is a code with an upper half of 0, not OBJ message 1. It stands
    // between the message of the face and the closing one, as "mtllib" comes after the face and
    // the lack of vertices is reported at the end.
    struct Case {
        const char* name;
        std::string text;
        std::vector<LoggedMessage> messages;
    } cases[] = {
        {"empty.obj", "", {{obj(0), 0}}},
        {"comments.obj", "# only\n# comments\n", {{obj(20), 0}}},
        {"novertex.obj", "f 1 2 3\nmtllib a.mtl\n", {{obj(6), 1}, {1, 0}, {obj(20), 0}}},
    };
    FakeHandler unused{"png"};
    ImporterList list{&RegistryEntry::importEntry, ObjImporter::instance(), &unused};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed<> p(c.text, {0, 1}, c.name);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.messages(), c.messages);
    }
    MessageLog log;
    MessageSink sink(&log, 1);
    ObjReader<float> missing({0, 1}, &sink, nullptr);
    EXPECT_FALSE(missing.parse(U"/nonexistent/x.obj"));
    ASSERT_EQ(log.count(), 1u);
    EXPECT_EQ(wideArgument(log.first()), std::u32string(U"/nonexistent/x.obj"));
}

TEST(ObjParseTest, MaterialLibrariesLoadThroughTheRegistryIntoNestedLogs) {
    FakeHandler mtl{"mtl", 0};
    ImporterList list{&RegistryEntry::importEntry, ObjImporter::instance(), &mtl};
    const std::string dir = tempDir() + "/";
    Parsed<> p(
        "v 0 0 0\nv 1 0 0\nv 0 1 0\n"
        "vt 1\n"                              // 4: OBJ message before the libraries
        "mtllib my lib.mtl  \n"               // one file whose name holds a blank
        "mtllib a.mtl b.MTL c.txt lib.obj\n"  // two libraries; .txt and .obj name none
        "mtllib /abs/x.mtl\tnotes\n"          // absolute path; two words, the library first
        "mtllib a.mtl\n"                      // already read: not read again
        "mtllib readme.txt\n"
        "vn 0\n",  // 10: OBJ message after them
        {0, 1}, "lib.obj");
    ASSERT_TRUE(p.ok);
    // Four calls in file order. Relative names are joined to the folder of the OBJ file, the
    // absolute one is kept as it is, and the second mention of a.mtl gives no fifth call.
    std::vector<std::u32string> expected = {widen(dir + "my lib.mtl"), widen(dir + "a.mtl"),
                                            widen(dir + "b.MTL"), U"/abs/x.mtl"};
    EXPECT_EQ(str(p.reader.fileName), "lib.obj");
    EXPECT_EQ(mtl.calls, expected);
    EXPECT_EQ(mtl.lastKind, 1);
    EXPECT_EQ(mtl.lastDouble, 0);
    EXPECT_EQ(mtl.lastProgress, nullptr);
    std::vector<LoggedMessage> messages = {{obj(15), 4}};
    for (std::size_t i = 0; i < expected.size(); ++i)
        messages.push_back({makeMessageCode(2, 0), 0});
    messages.push_back({obj(16), 10});
    EXPECT_EQ(p.messages(), messages);
    const MessageRecord* second = p.log.next(p.log.first());
    EXPECT_EQ(wideArgument(second), widen(dir + "my lib.mtl"));
}

TEST(ObjParseTest, PublishesItsStageAndReadsTheSameWithoutASink) {
    std::string text = "mtllib none.mtl\n";
    // 5000 lines carry the parse past the point where progress is published, and still leave 9999
    // in the last face out of range, so one triangle of two is kept.
    for (int i = 0; i < 5000; ++i)
        text += "v 1 2 3\n";
    text += "f 1 2 3\nf 1 2 9999\n";
    std::string path = writeFile(tempDir(), "progress.obj", text);
    ProgressRecord progress;
    ObjReader<float> reader({0, 1}, nullptr, &progress);
    ASSERT_TRUE(reader.parse(widen(path).c_str()));
    EXPECT_STREQ(progress.title, "Importing input file...");
    EXPECT_EQ(progress.titleFormat, nullptr);
    EXPECT_STREQ(progress.stepName, "Reading input file");
    EXPECT_STREQ(progress.stepFormat, "%s: %u kB of %u kB done");
    EXPECT_EQ(progress.stageCode, makeTag("IOFR"));
    // Whole kilobytes, rounded down: 40035 bytes give 39.
    EXPECT_EQ(progress.total, std::uint32_t(text.size() / 1024));
    EXPECT_GT(progress.done, 0u);  // published before line 4097
    EXPECT_EQ(reader.positionCount, 5000u);
    EXPECT_EQ(reader.objects[0]->groups[0]->faceSets[0]->triangleCount, 1u);
    EXPECT_EQ(reader.messageCounters[6], 1);  // counted, though nobody hears it
}

TEST(ObjParseTest, ImporterChoosesThePassByKind) {
    // A face without positions gives two messages when the file is read, 6 for its index and 20
    // for the lack of vertices, and no model. The number of messages thus tells a file that was
    // read from one that wasn't, though both return null.
    std::string path = writeFile(tempDir(), "kind.obj", "f 1 2 3\n");
    for (int kindFlag = 0; kindFlag < 3; ++kindFlag) {
        for (int doubleFlag = 0; doubleFlag < 2; ++doubleFlag) {
            MessageLog log;
            MessageSink sink(&log, 1);
            EXPECT_EQ(ObjImporter::instance()->importFile(widen(path).c_str(), std::uint8_t(kindFlag),
                                                          std::uint8_t(doubleFlag), &sink),
                      nullptr);
            // Kinds 5 and 7 read the file (and find no vertex); any other returns at once.
            bool reads = kindFlag == 1;
            EXPECT_EQ(log.count(), reads ? 2u : 0u) << kindFlag << doubleFlag;
        }
    }
}

TEST(ObjParseTest, SplitWordsAtBlanksOnly) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    } cases[] = {
        {"arm  leg hand ", {"arm", "leg", "hand"}},
        {"   ", {}},
        {"", {}},
        {"left\tarm leg", {"left\tarm", "leg"}},
    };
    GroupNameList list;
    for (const Case& c : cases) {
        // The list is used again for each case, so splitWords has to empty it first: the blank
        // text that follows the three words must leave none of them.
        ObjReader<float>::splitWords(c.text, c.text + std::strlen(c.text), list);
        std::vector<std::string> words;
        for (GroupNameList::Node* n = list.first(); n; n = list.next(n))
            words.push_back(str(n->name));
        EXPECT_EQ(words, c.words) << c.text;
    }
    ObjReader<float>::splitWords("a b c", nullptr, list);  // end before begin: nothing
    EXPECT_EQ(list.count(), 0u);
    ObjReader<float>::splitWords("a b c", "a b c" + 5, list);
    GroupNameList::Node* second = list.next(list.first());
    // erase returns the node after the removed one, so a loop can go on from it.
    EXPECT_EQ(str(list.erase(second)->name), "c");
    EXPECT_EQ(list.count(), 2u);
}

}  // namespace

namespace {

// Everything the parse leaves for the build, as text: the counts, every
// coordinate, and per object, group and face set its names, flags and lists.
template <class Real>
std::string parseState(const ObjReader<Real>& r) {
    // Two reads are compared as text, so a difference in a list, flag or count shows as a string
    // mismatch. std::to_string writes coordinates with six decimals, enough to tell the values of
    // these tests apart.
    std::string out = std::to_string(r.positionCount) + " " + std::to_string(r.normalCount) + " " +
                      std::to_string(r.uvCount) + " " + std::to_string(r.uv2Count) + "\n";
    auto add = [&](const auto& list) {
        list.forEach([&](const auto& item) {
            for (auto value : item.v)
                out += std::to_string(value) + " ";
        });
        out += "\n";
    };
    add(r.positions);
    add(r.normals);
    add(r.uvs);
    add(r.uvs2);
    for (const ObjObject* object : r.objects) {
        out += "object " + str(object->name) + "\n";
        for (const ObjGroup* group : object->groups) {
            out += " group " + str(group->name) + "\n";
            for (const ObjFaceSet* fs : group->faceSets) {
                out += "  set " + str(fs->materialName) + " " + std::to_string(fs->triangleCount) + " " +
                       std::to_string(fs->seenFace) + std::to_string(fs->hasNormals) +
                       std::to_string(fs->hasUVs) + std::to_string(fs->hasUVs2) +
                       std::to_string(fs->hasSmoothingGroups) + "\n";
                add(fs->vertices);
                add(fs->normals);
                add(fs->uvs);
                add(fs->uvs2);
                // Read through smoothingOf, so a set with an empty smoothing list prints zeros,
                // and the length of a filled one is checked on the way.
                for (std::int32_t g : smoothingOf(fs))
                    out += std::to_string(g) + " ";
                out += "\n";
            }
        }
    }
    return out;
}

struct PieceRead {
    std::string state;
    std::vector<LoggedMessage> messages;
};

// Parses one file with the given cutting and returns copies, as reader and log end with the call.
// Window and piece sizes must be set before the parse that uses them. The thread count is a
// setting outside the reader, so it is put back to 0 at the end and later tests don't run with the
// count of this one.
PieceRead readInPieces(const std::string& path, std::uint32_t threads, std::uint32_t window,
                       std::uint32_t piece) {
    setJobThreadCount(threads);
    MessageLog log;
    MessageSink sink(&log, 1);
    ObjReader<float> reader({0, 1}, &sink, nullptr);
    reader.parseWindowBytes = window;
    reader.pieceBytes = piece;
    PieceRead out;
    EXPECT_TRUE(reader.parse(widen(path).c_str()));
    out.state = parseState(reader);
    out.messages = messagesOf(log);
    setJobThreadCount(0);
    return out;
}

}  // namespace

// The text is parsed in pieces side by side and merged in file order. Cut
// anywhere (tiny windows and pieces, lines longer than a window, every line
// end convention), on any number of threads, it gives the same lists and the
// same messages at the same lines as one piece read on one thread: pieces of
// plain faces and coordinates are taken over whole, the others read again in
// order, and both must agree with the line-by-line reading.
TEST(ObjParseTest, PiecesOnAnyNumberOfThreadsReadAsOneText) {
    std::string text = "mtllib none.mtl\n";
    // "\r\n" and "\n\r" end one line with two bytes, while "\r\r" and "\n\n" leave an empty line
    // behind, so a cut between the two bytes must not change the line numbers of later messages.
    const char* const ends[] = {"\n", "\r\n", "\r", "\n\r", "\r\r", "\n\n"};
    for (int i = 0; i < 400; ++i) {
        const char* e = ends[i % 6];
        text += "v " + std::to_string(i) + " " + std::to_string(i % 7) + ".25 -1e-2" + e;
        if (i % 3 == 0)
            text += std::string("vt 0.5 ") + std::to_string(i) + e + "vn 0 0 1" + e;
        if (i % 17 == 0)
            text += std::string("v 1 2") + e + "vt2 x" + e;  // messages 14 and 15
        if (i % 29 == 0)
            text +=
                std::string("g part") + std::to_string(i % 3) + e + "usemtl m" + std::to_string(i % 2) + e;
        if (i % 31 == 0)
            text += std::string(i % 2 ? "s off" : "s -1") + e + "g" + e;  // message 18 or 17
        if (i % 37 == 0)
            text += std::string("s ") + std::to_string(i % 4) + e;
        // At least i + 1 positions stand above, so from i = 3 on the indices i - 1, i and i + 1
        // exist. For i = 6 the face is 6 5 7; for i = 5 it is 5 4 5, which repeats an index.
        if (i >= 3) {
            text += "f " + std::to_string(i) + " " + std::to_string(i - 1) + " " +
                    std::to_string(i + 1 - (i % 5 == 0)) + (i % 4 == 0 ? " 3" : "") + e;
            if (i % 7 == 0)
                text += std::string("f 1 2 3 3") + e + "f 1 2" + e + "v" + e + "vn" + e;  // messages 9 and 5
            if (i % 3 == 0)
                text += "g uv" + std::string(e) + "f -1/-1/-1 -2/-2/-1 -3/1/-1" + e + "g plain" + e;
            // i + 50 is out of range each time: there are i + 1 good positions above and one bad
            // one for every 17 steps, 24 at most, and a bare "v" adds none.
            if (i % 11 == 0)
                text += "f 1 2 " + std::to_string(i + 50) + e + "f 1 1 2" + e + "f -1 -2 -3" + e;  // 6 and 9
            if (i % 19 == 0 && i >= 12) {  // long faces, one past the positions and with a repeat
                std::string f = "f";
                for (int k = 0; k < 11; ++k)
                    f += " " + std::to_string(i - k);
                text += f + e + f + " " + std::to_string(i + 60) + " " + std::to_string(i) + e;
            }
            if (i % 13 == 0)  // more corners than words, and more words than corners
                text += "f " + std::to_string(i) + "+" + std::to_string(i - 1) + " " + std::to_string(i - 2) + e +
                        "f 1 2 3 # three words more" + e;
        }
        if (i % 50 == 0)
            text += "# " + std::string(300, 'x') + e;  // longer than the smallest windows
    }
    text += std::string("s 3\0f 1 2 3\n", 13) + "f 3 2 1";  // a NUL, and no final line end
    const std::string path = writeFile(tempDir(), "pieces.obj", text);
    const PieceRead whole = readInPieces(path, 1, 1 << 24, 1 << 24);
    // Two empty message lists would agree as well, so the text has to give some. With ten messages
    // per number at most, more than 20 need at least three different codes.
    ASSERT_GT(whole.messages.size(), 20u);
    for (std::uint32_t threads : {1u, 2u, 8u}) {
        // A window of 64 bytes is shorter than the 302-byte comment lines, while the large one
        // holds the whole text, so cuts by window and cuts by piece size are also tried apart.
        for (std::uint32_t window : {64u, 1u << 24}) {
            for (std::uint32_t piece : {1u, 97u}) {
                const PieceRead cut = readInPieces(path, threads, window, piece);
                EXPECT_EQ(cut.state, whole.state)
                    << threads << " threads, window " << window << ", piece " << piece;
                EXPECT_EQ(cut.messages, whole.messages)
                    << threads << " threads, window " << window << ", piece " << piece;
            }
        }
    }
}

// A file of many pieces with a bad line in the middle: the same mesh lists
// and the same messages at the same lines on one thread and on eight, and
// the lines after the bad one keep their numbers.
TEST(ObjParseTest, ABadLineInTheMiddleOfManyPiecesReportsTheSameOnAnyThreadCount) {
    std::string text;
    for (int i = 1; i <= 3000; ++i)
        text += "v " + std::to_string(i) + " 0.5 1.5\n";
    for (int i = 1; i + 2 <= 3000; ++i) {
        if (i == 1500)
            text += "v 1 x 2\nf 1 2 99999\nf 7 7 8\n";  // messages 14, 6 and 9 mid-file
        text += "f " + std::to_string(i) + " " + std::to_string(i + 1) + " " + std::to_string(i + 2) + "\n";
    }
    const std::string path = writeFile(tempDir(), "middle.obj", text);
    const PieceRead one = readInPieces(path, 1, 1 << 24, 1 << 24);
    const std::vector<LoggedMessage> expected = {
        {obj(ObjInvalidVertexCoordinates), 4500},
        {obj(ObjInvalidVertexIndex), 4501},
        {obj(ObjIdenticalIndices), 4502},
    };
    EXPECT_EQ(one.messages, expected);
    // The coordinates alone fill more than ten windows of 4096 bytes, so the bad lines lie far
    // from the first piece, and their numbers are right only if the lines of the pieces before
    // them are counted in.
    for (std::uint32_t threads : {1u, 8u}) {
        const PieceRead many = readInPieces(path, threads, 4096, 512);
        EXPECT_EQ(many.state, one.state) << threads << " threads";
        EXPECT_EQ(many.messages, expected) << threads << " threads";
    }
}
