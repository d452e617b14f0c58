// PLY reader: the header grammar, the ASCII and binary data passes, fan
// triangulation and the reader's numbered messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ply_test_support.h"
#include "runtime/parallel_work.h"
#include "runtime/progress_record.h"
#include "runtime/tag.h"

using namespace ply_test;

namespace {

// Data for three vertices and one face, in the order in which the headers here declare them. In
// the face line the leading 3 is the number of indices, not an index.
const std::string kTriangleBody = "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";

std::string asciiHeader(
    const std::string& vertexProps = "property float x\nproperty float y\nproperty float z\n",
    int vertices = 3, int faces = 1) {
    return "ply\nformat ascii 1.0\nelement vertex " + std::to_string(vertices) + "\n" + vertexProps +
           "element face " + std::to_string(faces) + "\nproperty list uchar int vertex_indices\nend_header\n";
}

// Varies the lines before the elements. The first line must be exactly "ply", without a trailing
// blank or capitals, while later keywords may be indented. A bad first line or a header without
// end_header gives message 2, an unknown or missing format word message 3, and an empty file
// message 0.
TEST(PlyHeaderTest, GrammarCases) {
    struct Case {
        const char* label;
        std::string file;
        // Tells whether the header was accepted, not whether the data were complete: with
        // end_header as the last line it is true, although message 2 reports that no data follow.
        bool ok;
        std::vector<LoggedMessage> messages;
        std::size_t triangles;
    };
    const std::string body = kTriangleBody;
    // The part shared by the cases that need complete elements, so a difference in outcome comes
    // from the lines put before it.
    const std::string rest =
        "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
        "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
    const std::vector<Case> cases = {
        {"plain", "ply\nformat ascii 1.0\n" + rest + body, true, {}, 1},
        {"first line with a blank", "ply \nformat ascii 1.0\n" + rest + body, false, {{ply(2), 0}}, 0},
        {"first line in capitals", "PLY\nformat ascii 1.0\n" + rest + body, false, {{ply(2), 0}}, 0},
        {"format without version", "ply\nformat ascii\n" + rest + body, true, {}, 1},
        {"indented keywords, blank and empty lines",
         "ply\n\n \t\n  format ascii 1.0\n\t" + rest + body,
         true,
         {},
         1},
        {"comments and unknown lines",
         "ply\ncomment x\nobj_info y\nformat ascii 1.0\n" + rest + body,
         true,
         {},
         1},
        {"unknown format word", "ply\nformat text 1.0\n" + rest + body, false, {{ply(3), 0}}, 0},
        {"format without word", "ply\nformat\n" + rest + body, false, {{ply(3), 0}}, 0},
        {"no end_header", "ply\nformat ascii 1.0\nelement vertex 3\n", false, {{ply(2), 0}}, 0},
        {"only ply", "ply", false, {{ply(2), 0}}, 0},
        {"end_header as last line", "ply\nformat ascii 1.0\n" + rest, true, {{ply(2), 0}}, 0},
        {"property before any element",
         "ply\nproperty float w\nformat ascii 1.0\n" + rest + body,
         true,
         {},
         1},
        {"empty file", "", false, {{ply(0), 0}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PlyRun run = readBytes<float>(c.file);
        EXPECT_EQ(run.ok, c.ok);
        EXPECT_EQ(run.messages, c.messages);
        EXPECT_EQ(run.triangles.size(), c.triangles);
    }
}

// The file name holds a blank, so the test also shows that the path is not cut there. It searches
// for the name inside the stored path, because a directory may stand in front of it.
TEST(PlyHeaderTest, PathMessagesCarryThePath) {
    PlyRun run = readBytes<float>("ply\nformat nonsense\n", "bad format.ply");
    // Has to stop the test on failure, since the next line indexes the first path.
    ASSERT_EQ(run.paths.size(), 1u);
    EXPECT_NE(run.paths[0].find(U"bad format.ply"), std::u32string::npos);
}

// These headers declare no elements, so the format word alone decides which pass is entered. Each
// run checks the field that belongs to its own format.
TEST(PlyHeaderTest, FormatWordsSelectThePass) {
    PlyRun a = readBytes<float>("ply\nformat ascii 1.0\nend_header\n");
    EXPECT_EQ(a.ascii, 1);
    PlyRun b = readBytes<float>("ply\nformat binary_big_endian 1.0\nend_header\n");
    EXPECT_EQ(b.big, 1);
    PlyRun l = readBytes<float>("ply\nformat binary_little_endian 1.0\nend_header\n");
    EXPECT_EQ(l.little, 1);
}

// The parser takes the longest type name that the text begins with and moves the cursor behind it.
// No word boundary is required: "int64 x" is read as int and leaves "64 x". "float64" must
// therefore be tried before "float", or it would become a 32-bit type with "64" left over. An
// unknown word leaves the cursor where it was.
TEST(PlyHeaderTest, PropertyTypesArePrefixMatched) {
    struct Case {
        const char* text;
        std::uint32_t type;
        // Text that must remain at the cursor after the call.
        const char* rest;
    };
    const Case cases[] = {
        {"char", PlyInt8, ""},
        {"int8", PlyInt8, ""},
        {"uchar", PlyUInt8, ""},
        {"uint8", PlyUInt8, ""},
        {"short", PlyInt16, ""},
        {"int16", PlyInt16, ""},
        {"ushort", PlyUInt16, ""},
        {"uint16", PlyUInt16, ""},
        {"int", PlyInt32, ""},
        {"int32", PlyInt32, ""},
        {"uint", PlyUInt32, ""},
        {"uint32", PlyUInt32, ""},
        {"float", PlyFloat32, ""},
        {"float32", PlyFloat32, ""},
        {"float64", PlyFloat64, ""},
        {"double", PlyFloat64, ""},
        {"int64 x", PlyInt32, "64 x"},
        {"floaty", PlyFloat32, "y"},
        {"long x", PlyUnknown, "long x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The parser moves this pointer, so it works on a copy and the case keeps its full text.
        const char* cursor = c.text;
        EXPECT_EQ(PlyReader<float>::parsePropertyType(cursor), c.type);
        // Compares characters. The cursor and the expected text lie in different strings, so their
        // addresses would differ even when the test should pass.
        EXPECT_STREQ(cursor, c.rest);
    }
    EXPECT_EQ(plyTypeSize(PlyFloat64), 8u);
    // A size of 0 makes a binary record of one unknown property empty. The reader then has to get
    // past such records without consuming any data.
    EXPECT_EQ(plyTypeSize(PlyUnknown), 0u);
}

// Calls the parser on the text behind the word "property", including the blank or tab that follows
// it. No file is opened, and neither a message sink nor a progress record is supplied.
TEST(PlyHeaderTest, PropertyDeclarations) {
    PlyReader<float> reader(nullptr, nullptr);
    struct Case {
        const char* text;
        // A count type of 0 marks a scalar property; list rows carry the type of their count here.
        std::uint32_t itemType, countType, nameClass;
        // The name is the whole rest of the line. With a trailing blank it is "x ", which no
        // longer counts as x, and after "int64 x" it is "64 x", because the type took just the
        // first three letters.
        const char* name;
        // Set for a vertex_indices list with an 8-bit count and 32-bit integer items, signed or
        // unsigned. A 16-bit count, 16-bit items or the name vertex_index leaves it 0.
        std::uint8_t fast;
    };
    const Case cases[] = {
        {" float x", PlyFloat32, 0, PlyNameX, "x", 0},
        {" float x ", PlyFloat32, 0, PlyNameOther, "x ", 0},
        {" int64 x", PlyInt32, 0, PlyNameOther, "64 x", 0},
        {" list uchar int vertex_indices", PlyInt32, PlyUInt8, PlyNameVertexIndices, "vertex_indices", 1},
        {"\tlist\tuint8\tuint32\tvertex_indices", PlyUInt32, PlyUInt8, PlyNameVertexIndices, "vertex_indices",
         1},
        {" list ushort int vertex_indices", PlyInt32, PlyUInt16, PlyNameVertexIndices, "vertex_indices", 0},
        {" list uchar int vertex_index", PlyInt32, PlyUInt8, PlyNameOther, "vertex_index", 0},
        {" list uchar short vertex_indices", PlyInt16, PlyUInt8, PlyNameVertexIndices, "vertex_indices", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh property for each row, so that a field the parser fails to set cannot pass with
        // the value of the row before.
        PlyProperty p;
        reader.parseProperty(c.text, p);
        EXPECT_EQ(p.itemType, c.itemType);
        EXPECT_EQ(p.countType, c.countType);
        EXPECT_EQ(p.nameClass, c.nameClass);
        EXPECT_EQ(std::string(p.name.chars()), c.name);
        EXPECT_EQ(p.fastIndexList, c.fast);
    }
}

// Both unknown types, the scalar's and the one of the list's count, are reported while the header
// is read, hence the line number 0, and neither rejects the file.
TEST(PlyHeaderTest, UnknownTypesReportMessage15AndGoOn) {
    const std::string file =
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty quad q\nproperty float x\nproperty float y\n"
        "property float z\nelement face 1\nproperty list blob int vertex_indices\nend_header\n"
        "9 0 0 0\n9 1 0 0\n9 0 1 0\n3 0 1 2\n";
    PlyRun run = readBytes<float>(file);
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.messages, (std::vector<LoggedMessage>{{ply(15), 0}, {ply(15), 0}}));
    // The unknown property still counts as the token before x.
    EXPECT_EQ(run.vertices, (Vertices{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    // In text the width of a type is not needed to find the next number, so "3 0 1 2" still gives
    // its triangle although the type of its count is unknown.
    EXPECT_EQ(run.triangles, (Triangles{{0, 1, 2}}));
}

TEST(PlyHeaderTest, ElementNamesAndCounts) {
    // "vertexes" is the vertex keyword followed by letters: count 0. Other
    // names are declared under their whole token; counts saturate instead of
    // overflowing.
    const std::string file =
        "ply\nformat ascii 1.0\nelement material 2\nproperty float a\nelement vertexes 5\n"
        "property float x\nelement vertex 99999999999999999999\nproperty float x\nproperty float y\n"
        "property float z\nend_header\nm1\n\nm2\n1 2 3\n4 5 6\n";
    // The count of twenty nines exceeds even 64 bits, yet the run must end where the lines do.
    PlyRun run = readBytes<float>(file);
    EXPECT_TRUE(run.ok);
    // Two material lines (the empty one is skipped). Both vertex entries
    // read the last declared vertex element: the first takes the two lines
    // and stops at the end of the file, the second finds no line at all.
    EXPECT_EQ(run.vertices, (Vertices{{1, 2, 3}, {4, 5, 6}}));
    EXPECT_EQ(run.messages, (std::vector<LoggedMessage>{{ply(12), 5}, {ply(12), 5}}));
}

// Puts numbered vertex lines before the given face lines. Vertex i is (i, 2i, 0.5), so index 3
// means "3 6 0.5". The face count is separate from the face text, so a test can leave the two in
// disagreement.
std::string asciiFile(const std::string& faces, int faceCount, int vertices = 4) {
    std::string body;
    for (int i = 0; i < vertices; ++i)
        body += std::to_string(i) + " " + std::to_string(i * 2) + " 0.5\n";
    return asciiHeader("property float x\nproperty float y\nproperty float z\n", vertices, faceCount) + body +
           faces;
}

// A polygon of n corners gives n - 2 triangles around its first corner: "4 0 1 2 3" becomes (0, 1,
// 2) and (0, 2, 3). Faults come in two kinds. A bad or repeated index drops what it touches with
// message 11 or 14, and reading goes on. A count below 3, too few indices or a line without a
// number gives message 13 or 12 and ends the face stage, so good lines after it are not read.
TEST(PlyAsciiTest, FanTriangulationAndFaceMessages) {
    struct Case {
        const char* label;
        std::string faces;
        int faceCount;
        // For the pentagon 0 1 2 3 3 the last fan triangle would be (0, 3, 3). It is dropped
        // alone: the first two triangles stay, and the next face is still read.
        Triangles triangles;
        // A line of blanks is reported like a line without a number, whereas an empty line is
        // passed over. When the file ends too early, the message names the last line that was
        // read.
        std::vector<LoggedMessage> messages;
    };
    // Face lines follow four vertex lines: the first face line is line 5.
    const std::vector<Case> cases = {
        {"quad", "4 0 1 2 3\n", 1, {{0, 1, 2}, {0, 2, 3}}, {}},
        {"repeated index", "3 0 0 1\n", 1, {}, {{ply(14), 5}}},
        {"pentagon with a repeat at the end",
         "5 0 1 2 3 3\n3 1 2 3\n",
         2,
         {{0, 1, 2}, {0, 2, 3}, {1, 2, 3}},
         {{ply(14), 5}}},
        {"count below 3 ends the stage", "2 0 1\n3 0 1 2\n", 2, {}, {{ply(13), 5}}},
        {"fewer indices than the count", "4 0 1 2\n3 0 1 2\n", 2, {}, {{ply(13), 5}}},
        {"index beyond the vertices is dropped", "3 0 1 4\n3 1 2 3\n", 2, {{1, 2, 3}}, {{ply(11), 5}}},
        {"negative index", "3 -1 1 2\n", 1, {}, {{ply(11), 5}}},
        {"line without a number", "3 0 1 2\nx 0 1 2\n3 0 1 2\n", 3, {{0, 1, 2}}, {{ply(12), 6}}},
        {"blank line is not skipped", "3 0 1 2\n  \n3 0 1 2\n", 3, {{0, 1, 2}}, {{ply(12), 6}}},
        {"empty lines are skipped", "\n\n3 0 1 2\n", 1, {{0, 1, 2}}, {}},
        {"values after the count are ignored", "3 0 1 2 9 9\n", 1, {{0, 1, 2}}, {}},
        {"missing face line at the end", "3 0 1 2\n", 2, {{0, 1, 2}}, {{ply(12), 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PlyRun run = readBytes<float>(asciiFile(c.faces, c.faceCount));
        // Damaged faces do not make the read fail; they show in the messages alone.
        EXPECT_TRUE(run.ok);
        EXPECT_EQ(run.triangles, c.triangles);
        EXPECT_EQ(run.messages, c.messages);
    }
}

// The reader finds where x stands among the declared properties and takes three numbers in a row
// from there. Leading blanks and tabs separate tokens, and the seventh number of the second line
// is ignored.
TEST(PlyAsciiTest, VertexLines) {
    // x after red, green, blue: the fourth to sixth numbers.
    PlyRun colours = readBytes<float>(
        asciiHeader("property uchar red\nproperty uchar green\nproperty uchar blue\nproperty float x\n"
                    "property float y\nproperty float z\n",
                    2, 0) +
        "255 0 0 1 2 3\n  0\t255 0 4 5 6 7\n");
    EXPECT_EQ(colours.vertices, (Vertices{{1, 2, 3}, {4, 5, 6}}));
    EXPECT_TRUE(colours.messages.empty());

    PlyRun shortLine =
        readBytes<float>(asciiHeader("property float x\nproperty float y\n", 2, 0) + "1 2\n\n 3 4 5\n");
    EXPECT_EQ(shortLine.vertices, (Vertices{{1, 2, 0}, {3, 4, 5}}));
    EXPECT_EQ(shortLine.messages, (std::vector<LoggedMessage>{{ply(12), 1}}));

    // Text coordinates keep single precision in both readers.
    PlyRun precise = readBytes<double>(asciiHeader("property double x\n", 1, 0) + "0.1 0.2 0.3\n");
    // The next line reads the first vertex, so an empty result must end the test here.
    ASSERT_EQ(precise.vertices.size(), 1u);
    // The text goes through a float first, so even the double reader holds about 0.1000000015.
    // Widening a float to double is exact, which allows an exact comparison.
    EXPECT_EQ(precise.vertices[0][0], double(0.1f));
}

// The two edge records are "0 1" and "1 2"; the empty line between them must not count as one. If
// it did, "1 2" would be taken for the face line and its count of 1 would end the stage without a
// triangle.
TEST(PlyAsciiTest, OtherElementsAreSkippedLineByLine) {
    const std::string file =
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
        "element edge 2\nproperty int vertex1\nproperty int vertex2\n"
        "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
        "0 0 0\n1 0 0\n0 1 0\n0 1\n\n1 2\n3 0 1 2\n";
    PlyRun run = readBytes<float>(file);
    EXPECT_EQ(run.triangles, (Triangles{{0, 1, 2}}));
    EXPECT_TRUE(run.messages.empty());
}

// Elements are read in the order of the header. When the face comes up no vertex has been stored,
// so its indices are out of range. The triangle is not kept for later, although the vertices that
// follow are read in full.
TEST(PlyAsciiTest, FacesBeforeVerticesAreAllRefused) {
    const std::string file =
        "ply\nformat ascii 1.0\nelement face 1\nproperty list uchar int vertex_indices\n"
        "element vertex 3\nproperty float x\nproperty float y\nproperty float z\nend_header\n"
        "3 0 1 2\n0 0 0\n1 0 0\n0 1 0\n";
    PlyRun run = readBytes<float>(file);
    EXPECT_TRUE(run.triangles.empty());
    EXPECT_EQ(run.vertices.size(), 3u);
    EXPECT_EQ(run.messages, (std::vector<LoggedMessage>{{ply(11), 1}}));
}

TEST(PlyAsciiTest, EachMessageNumberReachesTheLogTenTimes) {
    std::string faces;
    for (int i = 0; i < 25; ++i)
        faces += "3 0 1 9\n";
    PlyRun run = readBytes<float>(asciiFile(faces, 25));
    ASSERT_EQ(run.messages.size(), 10u);
    EXPECT_EQ(run.messages.back(), (LoggedMessage{ply(11), 14}));
}

// The same model as ASCII, binary little-endian and binary big-endian, with a
// property before x, a quad, and an edge element with a list between.
std::string binaryModel(bool big) {
    // A vertex record is 4 + 12 + 1 = 17 bytes, with x at offset 4. A reader that assumed a record
    // of three floats would go wrong within the first vertex.
    std::string f =
        std::string("ply\nformat ") + (big ? "binary_big_endian" : "binary_little_endian") +
        " 1.0\nelement vertex 4\nproperty int tag\nproperty float x\nproperty float y\n"
        "property float z\nproperty uchar alpha\nelement edge 1\nproperty list uchar int pair\n"
        "element face 2\nproperty uchar flags\nproperty list uchar int vertex_indices\nend_header\n";
    // These values are exact in binary, so the text and the two byte orders can be compared
    // without a tolerance.
    const float xyz[4][3] = {{0, 0, 0}, {1.5f, 0, 0}, {1.5f, 2, 0}, {0, 2, -3.25f}};
    for (int i = 0; i < 4; ++i) {
        put<std::int32_t>(f, 7, big);
        for (float v : xyz[i])
            put<float>(f, v, big);
        f.push_back(char(200));
    }
    // The edge record: one count byte and two indices, 9 bytes in all. It has to be skipped by its
    // own count, or the faces behind it would start at the wrong byte.
    f.push_back(2);
    put<std::int32_t>(f, 0, big);
    put<std::int32_t>(f, 1, big);
    // The flags byte of the first face, which stands before the count and must not be mistaken for
    // it. The second face below has one as well.
    f.push_back(0);
    f.push_back(4);
    for (std::int32_t i : {0, 1, 2, 3})
        put<std::int32_t>(f, i, big);
    f.push_back(0);
    f.push_back(3);
    for (std::int32_t i : {3, 2, 1})
        put<std::int32_t>(f, i, big);
    return f;
}

// All three files are held against the same written-out result rather than against each other, so
// an error common to all of them would still show.
TEST(PlyBinaryTest, AsciiLittleAndBigEndianGiveTheSameData) {
    const std::string asciiText =
        "ply\nformat ascii 1.0\nelement vertex 4\nproperty int tag\nproperty float x\nproperty float y\n"
        "property float z\nproperty uchar alpha\nelement edge 1\nproperty list uchar int pair\n"
        "element face 2\nproperty uchar flags\nproperty list uchar int vertex_indices\nend_header\n"
        "7 0 0 0 200\n7 1.5 0 0 200\n7 1.5 2 0 200\n7 0 2 -3.25 200\n2 0 1\n4 0 1 2 3\n3 3 2 1\n";
    const Vertices vertices{{0, 0, 0}, {1.5, 0, 0}, {1.5, 2, 0}, {0, 2, -3.25}};
    // The quad gives the first two triangles. The face 3 2 1 keeps its order of corners, since
    // reversing it would turn the face around.
    const Triangles triangles{{0, 1, 2}, {0, 2, 3}, {3, 2, 1}};
    for (const std::string& file : {asciiText, binaryModel(false), binaryModel(true)}) {
        PlyRun run = readBytes<float>(file);
        EXPECT_TRUE(run.ok);
        EXPECT_EQ(run.vertices, vertices);
        EXPECT_EQ(run.triangles, triangles);
        EXPECT_TRUE(run.messages.empty());
    }
}

// Appends the given face bytes to three vertices of 36 bytes in all. The declaration has to end
// with a line break, because end_header follows directly.
std::string binaryTriangle(const std::string& faceDecl, const std::string& faceBytes,
                           const std::string& format = "binary_little_endian") {
    std::string f = "ply\nformat " + format +
                    " 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                    "element face 1\n" +
                    faceDecl + "end_header\n";
    for (float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f})
        put<float>(f, v);
    return f + faceBytes;
}

// Shows which types of count and item yield triangles and how the others end. A list of two
// indices adds nothing and logs nothing, unlike a text face with that count, which gives message
// 13.
TEST(PlyBinaryTest, IndexListForms) {
    auto ints = [](std::initializer_list<std::int32_t> values) {
        std::string s;
        for (std::int32_t v : values)
            put<std::int32_t>(s, v);
        return s;
    };
    struct Case {
        const char* label;
        std::string decl;
        std::string bytes;
        Triangles triangles;
        // Binary data have no lines, so the second number is 0. The bytes 00 00 00 80 are a count
        // of 2^31, which is refused with message 11; ff ff ff 7f is 2^31 - 1, which is taken as a
        // count but runs past the end and gives message 2.
        std::vector<LoggedMessage> messages;
    };
    const std::vector<Case> cases = {
        {"uint8 count, int32 items",
         "property list uchar int vertex_indices\n",
         "\x03" + ints({0, 1, 2}),
         {{0, 1, 2}},
         {}},
        {"uint8 count, uint8 items",
         "property list uchar uchar vertex_indices\n",
         std::string("\x03\x00\x01\x02", 4),
         {{0, 1, 2}},
         {}},
        {"uint16 count, int16 items",
         "property list ushort short vertex_indices\n",
         std::string("\x03\x00\x00\x00\x01\x00\x02\x00", 8),
         {{0, 1, 2}},
         {}},
        {"int32 items with a uint16 count",
         "property list ushort int vertex_indices\n",
         std::string("\x03\x00", 2) + ints({0, 1, 2}),
         {},
         {{ply(11), 0}}},
        {"named vertex_index: skipped",
         "property list uchar int vertex_index\n",
         "\x03" + ints({0, 1, 2}),
         {},
         {}},
        {"two indices add nothing",
         "property list uchar int vertex_indices\n",
         "\x02" + ints({0, 1}),
         {},
         {}},
        // The file ends inside the list: a cut file.
        {"short list", "property list uchar int vertex_indices\n", "\x03" + ints({0, 1}), {}, {{ply(2), 0}}},
        {"count of 2^31",
         "property list uint uchar vertex_indices\n",
         std::string("\x00\x00\x00\x80\x00", 5),
         {},
         {{ply(11), 0}}},
        {"count beyond the file",
         "property list uint uchar vertex_indices\n",
         std::string("\xff\xff\xff\x7f\x00", 5),
         {},
         {{ply(2), 0}}},
        {"float count",
         "property list float uchar vertex_indices\n",
         ints({0}) + "\x00\x01\x02",
         {},
         {{ply(11), 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PlyRun run = readBytes<float>(binaryTriangle(c.decl, c.bytes));
        // The vertices come before the face, so no fault in the face may cost any of them.
        EXPECT_EQ(run.vertices.size(), 3u);
        EXPECT_EQ(run.triangles, c.triangles);
        EXPECT_EQ(run.messages, c.messages);
    }
}

// 1e10 + 0.5 tells the two readers apart. A double holds it exactly, but floats near 1e10 lie 1024
// apart, so the single-precision result is 1e10. The value 0.1 differs between the two types as
// well.
TEST(PlyBinaryTest, DoubleCoordinatesAreReadAsDoubles) {
    std::string f =
        "ply\nformat binary_big_endian 1.0\nelement vertex 1\nproperty double x\nproperty double y\n"
        "property double z\nend_header\n";
    for (double v : {0.1, -2.5, 1e10 + 0.5})
        put<double>(f, v, true);
    PlyRun single = readBytes<float>(f);
    EXPECT_EQ(single.vertices, (Vertices{{double(0.1f), -2.5, double(float(1e10 + 0.5))}}));
    PlyRun twice = readBytes<double>(f);
    EXPECT_EQ(twice.vertices, (Vertices{{0.1, -2.5, 1e10 + 0.5}}));

    // Narrow integer coordinates are read by their own type, inside the record.
    std::string narrow =
        "ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty short x\nproperty uchar y\n"
        "property char z\nend_header\n";
    // The record is 4 bytes long: x at 0, y at 2, z at 3. Fetching four bytes for y or z would
    // read behind the end of the file.
    put<std::int16_t>(narrow, -300);
    // C8 is 200 as an unsigned byte and FE is -2 as a signed one, so mixing up the signs of the
    // types gives wrong coordinates.
    narrow += "\xC8\xFE";
    PlyRun n = readBytes<float>(narrow);
    EXPECT_EQ(n.vertices, (Vertices{{-300, 200, -2}}));
}

TEST(PlyBinaryTest, FirstDataByteAfterTheHeaderKeepsItsValue) {
    // Floats whose first byte is CR (0x0D) or LF, after LF, CR LF and lone CR.
    float first;
    // As a little-endian float this is 0x3F800A0D, about 1.0003. Its first two bytes look like a
    // CR LF pair, so a reader that strips one line end too many loses part of the value and shifts
    // the floats behind it.
    const unsigned char bytes[4] = {0x0D, 0x0A, 0x80, 0x3F};
    // Copying the bytes keeps the exact bit pattern and avoids reading the array through a pointer
    // of another type.
    std::memcpy(&first, bytes, 4);
    for (const char* end : {"\n", "\r\n", "\r"}) {
        // For the strings of one character end[1] is the closing zero, so the first test picks out
        // CR LF.
        SCOPED_TRACE(end[1] ? "CR LF" : end[0] == '\r' ? "CR" : "LF");
        std::string f =
            std::string("ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float x\n") +
            "property float y\nproperty float z\nend_header" + end;
        f.append(reinterpret_cast<const char*>(bytes), 4);
        put<float>(f, 2.f);
        put<float>(f, 3.f);
        PlyRun run = readBytes<float>(f);
        EXPECT_EQ(run.vertices, (Vertices{{double(first), 2, 3}}));
        EXPECT_TRUE(run.messages.empty());
    }
}

}  // namespace

// The data after the header are read in windows: lines and records that
// straddle a window, line ends of every kind at a window's edge and files cut
// short anywhere give the same vertices, triangles and messages whatever the
// window's size.
TEST(PlyDataWindowTest, AnyWindowSizeReadsTheSameData) {
    // Besides the three usual line ends there are doubled and reversed ones, which leave an empty
    // line between two records. Taking them in turn puts each kind at many different offsets.
    const char* const ends[] = {"\n", "\r\n", "\r", "\n\r", "\n\n", "\r\r"};
    std::string ascii =
        "ply\nformat ascii 1.0\nelement vertex 40\nproperty float x\nproperty float y\n"
        "property float z\nelement note 2\nproperty uchar n\nelement face 30\n"
        "property list uchar int vertex_indices\nend_header\n";
    for (int i = 0; i < 40; ++i)
        ascii += std::to_string(i) + ".5 " + std::to_string(i % 3) + " -" + (i % 9 == 0 ? "x" : "2e-1") +
                 ends[i % 6];
    // The two records of the note element with an empty line between them, to be skipped before
    // the faces begin.
    ascii += "1\n\n2\n";
    // Every fifth face is a quad ending in 39, the last valid index. Every seventh repeats its
    // first index as its third, and face 20 carries an extra 99 behind its four indices, where it
    // must be ignored.
    for (int i = 0; i < 30; ++i) {
        ascii += (i % 5 == 0 ? "4 " : "3 ") + std::to_string(i) + " " + std::to_string(i + 1) + " " +
                 std::to_string(i % 7 == 0 ? i : i + 2) + (i % 5 == 0 ? " 39" : "") + (i == 20 ? " 99" : "") +
                 ends[i % 6];
    }
    std::string binary =
        "ply\nformat binary_little_endian 1.0\nelement vertex 40\nproperty float x\n"
        "property float y\nproperty float z\nelement edge 3\nproperty list uchar short pair\n"
        "element face 30\nproperty list uchar int vertex_indices\nend_header\n";
    for (int i = 0; i < 40; ++i) {
        for (float v : {float(i), float(i % 3), -0.25f})
            put<float>(binary, v);
    }
    // Lists of 0, 1 and 2 shorts take 1, 3 and 5 bytes. With these 9 bytes in between, the faces
    // start 489 bytes after the header.
    for (int e = 0; e < 3; ++e) {
        binary.push_back(char(e));
        for (int k = 0; k < e; ++k)
            put<std::int16_t>(binary, std::int16_t(k));
    }
    for (int i = 0; i < 30; ++i) {
        // Quads at multiples of 5 and empty lists at 11 and 22, so record lengths of 17, 1 and 13
        // bytes alternate and window edges fall at changing places.
        const int n = i % 5 == 0 ? 4 : i % 11 == 0 ? 0 : 3;
        binary.push_back(char(n));
        // Face 17 refers to vertex 40, one past the last. At multiples of 7 the third index equals
        // the first, which makes a degenerate triangle.
        for (int k = 0; k < n; ++k)
            put<std::int32_t>(binary, i == 17 && k == 1 ? 40 : i % 7 == 0 && k == 2 ? i : i + k);
    }
    std::vector<std::string> files = {ascii, binary};
    // Offset of the first data byte: the 11 characters are end_header and its line break.
    const std::size_t header = binary.find("end_header\n") + 11;
    // The cuts fall one byte into the first vertex, one byte into the second, right after the 40 *
    // 12 = 480 vertex bytes, inside the third edge list, which begins at 484, and inside the
    // second index of the last face.
    for (std::size_t cut : {header + 1, header + 13, header + 480, header + 486, binary.size() - 5})
        files.push_back(binary.substr(0, cut));
    // The last line is "3 29 30 31" and two CRs, 12 characters. Without the last nine it is "3 2",
    // a count with too few indices behind it.
    files.push_back(ascii.substr(0, ascii.size() - 9));
    for (const std::string& file : files) {
        // Read with the reader's own window size, as the reference for the small windows.
        const PlyRun whole = readBytes<float>(file);
        EXPECT_TRUE(whole.ok);
        // 1, 2 and 5 bytes are less than a 12-byte vertex record, so no such record fits into one
        // window. 13 bytes are exactly a triangle's record, and 64 hold several.
        for (std::uint32_t window : {1u, 2u, 5u, 13u, 64u}) {
            const PlyRun cut = readBytes<float>(file, "model.ply", window);
            EXPECT_EQ(cut.ok, whole.ok) << window;
            EXPECT_EQ(cut.vertices, whole.vertices) << window;
            EXPECT_EQ(cut.triangles, whole.triangles) << window;
            EXPECT_EQ(cut.messages, whole.messages) << window;
            EXPECT_EQ(cut.verticesRead, whole.verticesRead) << window;
        }
    }
    // The whole files read as their lines and records say.
    const PlyRun text = readBytes<float>(ascii);
    // Lines with a bad third number still count as vertices, so all 40 are there.
    EXPECT_EQ(text.vertices.size(), 40u);
    EXPECT_EQ(text.vertices[4], (std::array<double, 3>{4.5, 1, double(-0.2f)}));
    EXPECT_GT(text.messages.size(), 3u);
    const PlyRun records = readBytes<float>(binary);
    EXPECT_EQ(records.vertices.size(), 40u);
    // Face 0 has the indices 0 1 0 3. Its fan triangles (0, 1, 0) and (0, 0, 3) both repeat a
    // corner and are dropped, so the first stored triangle comes from face 1.
    EXPECT_EQ(records.triangles[0], (std::array<std::uint32_t, 3>{1, 2, 3}));
}

// Vertex and face records of the common layouts are taken in runs straight
// from the data window: NaN coordinates, polygons other than triangles, bad
// and repeated indices between plain records, records across window edges
// and both byte orders give the stores, messages and progress counts that
// reading record by record gives.
TEST(PlyBinaryTest, RunsOfPlainRecordsReadAsRecordByRecord) {
    // Both counts lie a little above 8192, so each stage passes the progress strides 4096 and 8192
    // and then has a remainder.
    constexpr int kVertices = 9000, kFaces = 8200;
    for (const bool big : {false, true}) {
        std::string file = std::string("ply\nformat ") + (big ? "binary_big_endian" : "binary_little_endian") +
                           " 1.0\nelement vertex " + std::to_string(kVertices) +
                           "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                           std::to_string(kFaces) + "\nproperty list uchar int vertex_indices\nend_header\n";
        // A signalling NaN, which the general way may quiet.
        const float nan = std::bit_cast<float>(std::uint32_t(0x7fa00000));
        // x is NaN at vertices 7, 4008 and 8009, and z at 4096, where a progress stride also
        // falls. Such a record breaks a run of plain ones, and the records on both sides of it
        // must stay intact.
        for (int i = 0; i < kVertices; ++i) {
            put<float>(file, i % 4001 == 7 ? nan : float(i), big);
            put<float>(file, float(i % 13), big);
            put<float>(file, i == 4096 ? nan : -0.5f, big);
        }
        for (int i = 0; i < kFaces; ++i) {
            // Quads at 5, 1002 and so on, lists of two at 3, 1502 and so on. Their other lengths
            // shift all later records, so a run that assumed 13 bytes throughout would read the
            // following faces wrongly.
            const int n = i % 997 == 5 ? 4 : i % 1499 == 3 ? 2 : 3;
            file.push_back(char(n));
            for (int k = 0; k < n; ++k) {
                int index = (i + k * 7) % kVertices;
                // Faces 11, 2014 and so on name vertex 9000, the first index that does not exist.
                if (i % 2003 == 11 && k == 1)
                    index = kVertices;  // invalid
                if (i % 1201 == 9 && k == 2)
                    index = i % kVertices;  // repeats the first
                // Here the second index repeats the first, while above it is the third, so both
                // pairs are tested.
                if (i % 1301 == 10 && k == 1)
                    index = i % kVertices;
                // A negative index in the record just before the first stride, to catch an error
                // that shows only where a run and a progress step meet.
                if (i == 4095 && k == 0)
                    index = -1;
                put<std::int32_t>(file, index, big);
            }
        }
        struct Seen {
            std::vector<std::pair<Tag, std::uint32_t>> published;
        };
        // Reads the file with the given window and returns the run and the bit patterns of the
        // coordinates; the progress steps go to seen. It drives the reader directly because it
        // needs the progress observer and the raw floats.
        auto read = [&](std::uint32_t window, Seen& seen) {
            // Static, so all calls share one directory, and each call writes its file there again.
            static const std::string dir = decimora_test::makeTempDir();
            const std::string path = writeFile(dir, "runs.ply", file);
            MessageLog log;
            MessageSink sink(&log, kPlyIndex);
            ProgressRecord progress;
            progress.observerContext = &seen;
            // The observer captures nothing and gets the list through its context pointer, so seen
            // has to outlive the read.
            progress.observer = [](ProgressRecord& record, void* context) {
                auto& list = static_cast<Seen*>(context)->published;
                // Leaves out the zero at the start of a stage and immediate repeats. What remains
                // depends on the values published, not on how often the observer was called with
                // them.
                if (record.done != 0 && (list.empty() || list.back() != std::make_pair(record.stageCode, record.done)))
                    list.emplace_back(record.stageCode, record.done);
            };
            PlyReader<float> reader(&sink, &progress);
            // 0 keeps the reader's own window. The size has to be set before reading begins.
            if (window > 0)
                reader.dataWindowBytes = window;
            PlyRun run;
            run.ok = reader.readHeaderAndData(widen(path).c_str());
            run.messages = messagesOf(log);
            // A NaN is unequal to itself, so the coordinates are compared as bits. This also
            // requires the same NaN pattern whichever way a record was read.
            std::vector<std::uint32_t> bits;
            reader.vertices.forEach([&](const Vec3f& p) {
                for (float v : {p.x, p.y, p.z}) {
                    std::uint32_t b;
                    std::memcpy(&b, &v, 4);
                    bits.push_back(b);
                }
            });
            reader.triangles.forEach([&](const PlyTriangle& t) { run.triangles.push_back({t.a, t.b, t.c}); });
            return std::make_pair(run, bits);
        };
        Seen wholeSeen;
        const auto [whole, wholeBits] = read(0, wholeSeen);
        ASSERT_TRUE(whole.ok);
        // Three entries per vertex. The fixed offsets below depend on this, so the test stops here
        // if it fails.
        ASSERT_EQ(wholeBits.size(), 3u * kVertices);
        // Entry 3 * i + k is coordinate k of vertex i. Here the x of vertex 7, a NaN, must not
        // have been carried over to vertex 8.
        EXPECT_NE(wholeBits[3 * 7], wholeBits[3 * 8]);
        EXPECT_TRUE(std::isnan(std::bit_cast<float>(wholeBits[3 * 4096 + 2])));
        // The vertex after the NaN at 4096 must be read from its own bytes.
        EXPECT_EQ(std::bit_cast<float>(wholeBits[3 * 4097]), 4097.f);
        // One message per kind of bad record, each at most ten times.
        EXPECT_FALSE(whole.messages.empty());
        // The strides passed in each stage. The totals 9000 and 8200 are not multiples of 4096 and
        // do not appear.
        const std::vector<std::pair<Tag, std::uint32_t>> strides = {
            {makeTag("IPBV"), 4096}, {makeTag("IPBV"), 8192}, {makeTag("IPBF"), 4096}, {makeTag("IPBF"), 8192}};
        EXPECT_EQ(wholeSeen.published, strides);
        // One byte at a time reads every record the general way.
        for (std::uint32_t window : {1u, 13u, 29u, 4096u}) {
            Seen seen;
            const auto [cut, bits] = read(window, seen);
            EXPECT_EQ(cut.ok, whole.ok) << window;
            EXPECT_EQ(bits, wholeBits) << window;
            EXPECT_EQ(cut.triangles, whole.triangles) << window;
            EXPECT_EQ(cut.messages, whole.messages) << window;
            // Small windows split the work into many short runs, yet progress must be published at
            // the same record numbers.
            EXPECT_EQ(seen.published, strides) << window;
        }
        // The plain triangles are the records as written.
        EXPECT_EQ(whole.triangles[0], (std::array<std::uint32_t, 3>{0, 7, 14}));
        EXPECT_EQ(whole.triangles.back(), (std::array<std::uint32_t, 3>{kFaces - 1, kFaces + 6, kFaces + 13}));
    }
}

// Runs of many records are converted in pieces side by side: a record that
// ends a run in a late piece (a NaN, a bad index, a quad), and long stretches
// of records that each end a run at once, leave the stores and messages that
// small runs give, and progress passes the same strides, in larger steps.
TEST(PlyBinaryTest, LongRunsTakenInPiecesReadAsShortRuns) {
    // About 2.4 MB of vertices and 1.95 MB of faces, enough for runs far longer than the 341
    // vertex records that fit into a window of 4096 bytes.
    constexpr int kVertices = 200000, kFaces = 150000;
    std::string file = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(kVertices) +
                       "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                       std::to_string(kFaces) + "\nproperty list uchar int vertex_indices\nend_header\n";
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int i = 0; i < kVertices; ++i) {
        // Ten thousand NaN vertices in a row, each of which ends a run at once, besides the single
        // ones at 70000 and 150001.
        const bool stretch = i >= 100000 && i < 110000;
        put<float>(file, stretch || i == 150001 || i == 70000 ? nan : float(i));
        put<float>(file, float(i % 17));
        put<float>(file, 0.25f);
    }
    for (int i = 0; i < kFaces; ++i) {
        // One quad in the whole file. It gives two triangles and moves the later records by 4
        // bytes.
        const int n = i == 90001 ? 4 : 3;
        file.push_back(char(n));
        for (int k = 0; k < n; ++k) {
            int index = (i + k * 11) % kVertices;
            // Faces 20000 to 89999 are refused, 70,000 in all. Face 65537 lies among them and has
            // a second bad index; face 140000 is one more, which makes 70,001. With the quad's
            // extra triangle, 150,000 - 70,001 + 1 = 80,000 are left.
            if ((i == 140000 && k == 2) || (i == 65537 && k == 0) || (i >= 20000 && i < 90000 && k == 1))
                index = kVertices + 3;
            put<std::int32_t>(file, index);
        }
    }
    // Strides are kept apart by stage, so the vertex list and the face list can each be compared
    // on their own.
    struct Read {
        PlyRun run;
        std::vector<std::uint32_t> vertexStrides, faceStrides;
    };
    auto read = [&](std::uint32_t window) {
        static const std::string dir = decimora_test::makeTempDir();
        const std::string path = writeFile(dir, "long-runs.ply", file);
        MessageLog log;
        MessageSink sink(&log, kPlyIndex);
        Read out;
        ProgressRecord progress;
        progress.observerContext = &out;
        progress.observer = [](ProgressRecord& record, void* context) {
            auto* o = static_cast<Read*>(context);
            // Any stage other than IPBV goes to the face list, which is enough here because the
            // file declares just vertices and faces.
            auto& list = record.stageCode == makeTag("IPBV") ? o->vertexStrides : o->faceStrides;
            if (record.done != 0 && (list.empty() || list.back() != record.done))
                list.push_back(record.done);
        };
        PlyReader<float> reader(&sink, &progress);
        if (window > 0)
            reader.dataWindowBytes = window;
        out.run.ok = reader.readHeaderAndData(widen(path).c_str());
        out.run.messages = messagesOf(log);
        // Coordinates are kept as doubles and not as bits, so the comparison further down has to
        // treat NaN separately.
        reader.vertices.forEach([&](const Vec3f& p) { out.run.vertices.push_back({p.x, p.y, p.z}); });
        reader.triangles.forEach([&](const PlyTriangle& t) { out.run.triangles.push_back({t.a, t.b, t.c}); });
        return out;
    };
    // Small windows hold short runs only, which go on one thread.
    const Read shortRuns = read(4096);
    ASSERT_TRUE(shortRuns.run.ok);
    ASSERT_EQ(shortRuns.run.vertices.size(), std::size_t(kVertices));
    // 70,001 faces refused, the quad in two triangles.
    ASSERT_EQ(shortRuns.run.triangles.size(), std::size_t(kFaces - 70000));
    EXPECT_FALSE(shortRuns.run.messages.empty());
    // One thread and eight must agree, so the result may not depend on how the pieces are shared
    // out or which of them finishes first.
    for (std::uint32_t threads : {1u, 8u}) {
        SCOPED_TRACE(threads);
        setJobThreadCount(threads);
        const Read longRuns = read(0);
        // The thread count is global. It is set back right after the read, before any ASSERT can
        // leave the test and pass the setting on to later tests.
        setJobThreadCount(0);
        EXPECT_EQ(longRuns.run.ok, shortRuns.run.ok);
        EXPECT_EQ(longRuns.run.messages, shortRuns.run.messages);
        EXPECT_EQ(longRuns.run.triangles, shortRuns.run.triangles);
        // The loop indexes both lists with the length of the first, so unequal sizes must stop the
        // test here.
        ASSERT_EQ(longRuns.run.vertices.size(), shortRuns.run.vertices.size());
        // Comparing the vectors as a whole would fail on the NaN vertices even where both reads
        // agree. The ASSERT inside also stops at the first difference instead of printing up to
        // 600,000 of them.
        for (std::size_t i = 0; i < longRuns.run.vertices.size(); ++i) {
            for (int k = 0; k < 3; ++k) {
                const double a = longRuns.run.vertices[i][k], b = shortRuns.run.vertices[i][k];
                ASSERT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << i;
            }
        }
        // Some of the strides the short runs pass, the last one among them.
        for (const auto& [longer, shorter] : {std::pair(&longRuns.vertexStrides, &shortRuns.vertexStrides),
                                              std::pair(&longRuns.faceStrides, &shortRuns.faceStrides)}) {
            // The next line calls back(), which needs at least one entry.
            ASSERT_FALSE(longer->empty());
            EXPECT_EQ(longer->back(), shorter->back());
            // Long runs may step over strides but may not add any: passing 4096 and 12288 is fine
            // if short runs passed both. std::includes needs sorted ranges, which holds as long as
            // progress rises within a stage.
            EXPECT_TRUE(std::includes(shorter->begin(), shorter->end(), longer->begin(), longer->end()));
        }
    }
}
