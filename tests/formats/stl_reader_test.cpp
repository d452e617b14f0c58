// STL reader: welding and naming, the ASCII statements and their messages,
// binary files and the choice between the encodings, and hostile input.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include "runtime/progress_record.h"
#include "runtime/system_calls.h"
#include "stl_test_support.h"
#include "support/mesh_fixtures.h"

using namespace stl_test;

namespace {

using Messages = std::vector<LoggedMessage>;

// Nine significant digits are enough to bring any float back unchanged from its decimal text, so
// the parsed corners can be compared exactly with the ones put in.
std::string number(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.9g", v);
    return buffer;
}

std::string asciiFacet(const Corners& c) {
    std::string out = "  facet normal 0 0 1\n    outer loop\n";
    for (int k = 0; k < 3; ++k)
        out += "      vertex " + number(c[3 * k]) + " " + number(c[3 * k + 1]) + " " + number(c[3 * k + 2]) + "\n";
    return out + "    endloop\n  endfacet\n";
}

// The two facets share the corners (1, 0, 0) and (0, 1, 0), so their six corners weld to four
// vertices.
const Corners kA{0, 0, 0, 1, 0, 0, 0, 1, 0};
const Corners kB{1, 0, 0, 1, 1, 0, 0, 1, 0};

TEST(StlReaderTest, AsciiCubeWeldsSharedCornersInFileOrder) {
    const decimora_test::TestMesh cube = decimora_test::makeCube();
    std::string text = "solid unit cube\n";
    for (std::uint32_t f = 0; f < cube.faceCount(); ++f) {
        Corners c{};
        for (int k = 0; k < 3; ++k) {
            const Vec3d& p = cube.positions[cube.triangles[3 * f + k]];
            c[3 * k] = float(p.x), c[3 * k + 1] = float(p.y), c[3 * k + 2] = float(p.z);
        }
        text += asciiFacet(c);
    }
    text += "endsolid unit cube\n";
    // The same text is read once into a single and once into a double precision mesh; names, order
    // and welding must not depend on the precision.
    for (std::uint8_t doubleFlag : {0, 1}) {
        StlRun run = readBytes(text, "cube.stl", doubleFlag);
        ASSERT_TRUE(run.loaded);
        EXPECT_TRUE(run.messages.empty());
        EXPECT_EQ(run.rootName, "cube.stl");
        EXPECT_EQ(run.meshName, "unit cube");
        EXPECT_EQ(run.meshKind, doubleFlag ? DoublePrecisionMesh : SinglePrecisionMesh);
        ASSERT_EQ(run.positions.size(), 8u);
        ASSERT_EQ(run.faces.size(), 12u);
        // Indices by first appearance from the last facet back.
        const Vec3d& first = cube.positions[cube.triangles[33]];
        // The last facet's first corner gets index 0: entry 33 of the triangle list is corner 0 of
        // facet 11.
        EXPECT_EQ(run.positions[0], (std::array<double, 3>{first.x, first.y, first.z}));
        for (std::uint32_t f = 0; f < 12; ++f) {
            for (int k = 0; k < 3; ++k) {
                const Vec3d& p = cube.positions[cube.triangles[3 * f + k]];
                // Faces keep the file's order and winding although the vertices are numbered from
                // the back. Welding renumbers the corners, so positions are compared, not indices.
                EXPECT_EQ(run.positions[run.faces[f][k]], (std::array<double, 3>{p.x, p.y, p.z}));
            }
        }
    }
}

TEST(StlReaderTest, AsciiStatementsAndTheirMessages) {
    const std::string a = asciiFacet(kA);
    // A row passes only if codes, line numbers and their order all match. Lines count from 1; a 0
    // stands with messages that have no line.
    struct Case {
        const char* what;
        std::string text;
        Messages messages;
        std::size_t faces;
    };
    const Case cases[] = {
        {"exactly solid", "solid", {{stl(2), 0}, {stl(1), 0}, {stl(16), 0}, {stl(2), 0}}, 0},
        {"clean", "solid s\n" + a + "endsolid s\n", {}, 1},
        {"second solid of another name", "solid a\n" + a + "solid b\n" + a + "solid a\n" + a + "endsolid a\n",
         {{stl(3), 9}}, 3},
        {"endsolid without a name", "solid a\n" + a + "endsolid\n", {}, 1},
        {"endsolid of another name", "solid a\n" + a + "endsolid b\n", {{stl(13), 9}}, 1},
        {"ignored and stray lines", "solid s\n\n    outer loop\n    endloop\n" + a, {{stl(4), 4}}, 1},
        {"bare facet and tabs",
         "solid s\nfacet\n\touter\t loop\nvertex\t0\t0\t0\n vertex 1 0 0\nvertex0 1 0\nendloop\nendfacet\n", {},
         1},
        {"not facet", "solid s\nfacing\n" + a, {{stl(5), 2}}, 1},
        {"invalid normal", "solid s\nfacet normal 0 0\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                           "endloop\nendfacet\n",
         {{stl(6), 2}}, 1},
        {"no outer loop", "solid s\nfacet normal 0 0 1\nouterloop\n" + a, {{stl(7), 3}}, 1},
        {"no vertex",
         "solid s\nfacet\nouter loop\nvertex 0 0 0\nvertx 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n" + a,
         {{stl(8), 5}, {stl(4), 7}, {stl(4), 8}}, 1},
        {"short vertex", "solid s\nfacet\nouter loop\nvertex 0 0 0\nvertex 1 0\nvertex 0 1 0\nendloop\n" + a,
         {{stl(9), 5}, {stl(4), 7}}, 1},
        {"vertex beyond single precision",
         "solid s\nfacet\nouter loop\nvertex 0 0 0\nvertex 1e39 0 0\nvertex 0 1 0\n" + a,
         {{stl(9), 5}}, 1},
        {"no endloop", "solid s\nfacet\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendfacet\n",
         {{stl(10), 7}}, 1},
        {"no endfacet", "solid s\nfacet\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendsolid s\n",
         {{stl(11), 8}}, 1},
        {"all corners equal", "solid s\n" + asciiFacet({2, 2, 2, 2, 2, 2, 2, 2, 2}) + a, {{stl(17), 0}}, 1},
    };
    for (const Case& c : cases) {
        StlRun run = readBytes(c.text);
        EXPECT_EQ(run.messages, c.messages) << c.what;
        EXPECT_EQ(run.faces.size(), c.faces) << c.what;
        // This link between faces and a loaded model holds for the rows above, but not in general;
        // the degenerate model below loads without faces and is therefore tested apart.
        EXPECT_EQ(run.loaded, c.faces > 0) << c.what;
    }
    // A model whose every facet is degenerate is a mesh with vertices and no faces.
    StlRun flat = readBytes("solid s\n" + asciiFacet({2, 2, 2, 2, 2, 2, 2, 2, 2}));
    EXPECT_TRUE(flat.loaded);
    // The three equal corners weld into one vertex, which stays although its face is dropped.
    EXPECT_EQ(flat.positions, (Positions{{2, 2, 2}}));
    EXPECT_TRUE(flat.faces.empty());
}

TEST(StlReaderTest, WeldIsExactEquality) {
    // The closest float above 1, to show that welding uses no tolerance at all.
    const float up = std::nextafter(1.0f, 2.0f);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The shared corner (0, 1, 0) differs in its last bit in the second facet.
    StlRun apart = readBytes(binaryFile("bits", {kA, {1, 0, 0, 1, 1, 0, 0, up, 0}}));
    // Only (1, 0, 0) is still shared, so six corners leave five vertices.
    EXPECT_EQ(apart.positions.size(), 5u);
    StlRun joined = readBytes(binaryFile("bits", {kA, kB}));
    EXPECT_EQ(joined.positions.size(), 4u);
    // -0 is +0.
    StlRun zeros = readBytes(binaryFile("zeros", {{-0.0f, 0, -0.0f, 1, 0, 0, 0, 1, 0}, kA}));
    // Both facets have the same three corners once the sign of zero is ignored. The repeated facet
    // itself causes no message.
    EXPECT_EQ(zeros.positions.size(), 3u);
    EXPECT_TRUE(zeros.messages.empty());
    // Infinities weld like any value; a NaN never matches, not even itself.
    StlRun odd = readBytes(binaryFile("odd", {{inf, 0, 0, nan, 0, 0, 0, 1, 0}, {inf, 0, 0, nan, 0, 0, 0, 2, 0}}));
    ASSERT_TRUE(odd.loaded);
    EXPECT_EQ(odd.positions.size(), 5u);
    // Numbering starts at the second facet: infinity 0, NaN 1, (0, 2, 0) 2. The first facet then
    // finds infinity again as 0, but its NaN matches nothing and becomes 3, and (0, 1, 0) becomes
    // 4.
    EXPECT_EQ(odd.faces, (Faces{{0, 3, 4}, {0, 1, 2}}));
}

TEST(StlReaderTest, BinaryFilesAndTheChoiceOfEncoding) {
    const std::vector<Corners> two{kA, kB};
    struct Case {
        const char* what;
        std::string bytes;
        Messages messages;
        // Each pair is the facet count stated in the header, then the number of facets found in
        // the file.
        std::vector<std::array<std::int64_t, 2>> values;
        std::size_t faces;
        const char* meshName;
    };
    // Two whole records and 30 bytes of a third. The rest is too short for the corners, so two
    // facets are found against a stated three.
    std::string cut = binaryFile("model", two, 3) + binaryRecord(kA).substr(0, 30);
    // The 49 extra bytes hold the normal and all corners (48 bytes) and lack just one attribute
    // byte, so this third facet still counts.
    std::string attributeCut = binaryFile("model", two, 2) + binaryRecord(kA).substr(0, 49);
    // A header that begins with "solid" is taken as binary at once only if the size fits the
    // count: 84 + 50 x 2 = 184 bytes. With a stated count of 5 it would have to be 334, so ASCII
    // is tried first, which leaves messages 1 and 16 ahead of the binary attempt's 18. The short
    // rows mark another border: 84 bytes give message 1, 83 bytes message 2.
    const Case cases[] = {
        {"plain", binaryFile("model", two), {}, {}, 2, ""},
        {"solid header of matching size", binaryFile("solid  part7", two), {}, {}, 2, "part7"},
        {"solid header, wrong count", binaryFile("solid part7", two, 5),
         {{stl(1), 0}, {stl(16), 0}, {stl(18), 0}}, {{5, 2}}, 2, "part7"},
        {"cut record", cut, {{stl(18), 0}}, {{3, 2}}, 2, ""},
        {"record cut in its attribute bytes", attributeCut, {{stl(18), 0}}, {{2, 3}}, 3, ""},
        // The count field is unsigned; counts of 2^31 and more are shown as
        // they stand and never size anything.
        {"no facets, huge count", binaryFile("x", {}, 0xFFFFFFFFu), {{stl(18), 0}, {stl(1), 0}},
         {{4294967295, 0}}, 0, ""},
        {"count 2^31", binaryFile("model", two, 0x80000000u), {{stl(18), 0}}, {{2147483648, 2}}, 2, ""},
        // 84 + 50 x count wraps in 32 bits onto the file's size: not taken
        // for a match, so the file is read as ASCII first.
        {"solid header, count that wraps onto the size", binaryFile("solid part7", two, 0x80000002u),
         {{stl(1), 0}, {stl(16), 0}, {stl(18), 0}}, {{2147483650, 2}}, 2, "part7"},
        {"header and count only", binaryFile("x", {}), {{stl(1), 0}}, {}, 0, ""},
        {"count cut short", binaryFile("x", {}).substr(0, 83), {{stl(2), 0}}, {}, 0, ""},
        {"header only", std::string(80, 'x'), {{stl(2), 0}}, {}, 0, ""},
        {"within the header", std::string(40, 'x'), {{stl(2), 0}}, {}, 0, ""},
        {"four bytes", "soli", {{stl(2), 0}}, {}, 0, ""},
    };
    MessageLog registry;
    registry.initForImport();  // names the handlers for the log pane's line
    // Checks the text as well as the payload: the count has to be printed unsigned, since as a
    // signed 32-bit number 4294967280 would show as -16.
    EXPECT_EQ(readBytes(binaryFile("x", {kA}, 0xFFFFFFF0u)).lines,
              (std::vector<std::string>{
                  "stl Importer error: facet count in the header (4294967280) differs from the facets in the file (1)"}));
    for (const Case& c : cases) {
        StlRun run = readBytes(c.bytes);
        EXPECT_EQ(run.messages, c.messages) << c.what;
        EXPECT_EQ(run.values, c.values) << c.what;
        EXPECT_EQ(run.faces.size(), c.faces) << c.what;
        if (c.faces > 0) {
            EXPECT_EQ(run.meshName, c.meshName) << c.what;
        }
    }
}

TEST(StlReaderTest, HostileInputEndsWithItsMessage) {
    const std::string dir = stlTempDir();
    struct Case {
        const char* what;
        std::string path;
    };
    ASSERT_EQ(::mkdir((dir + "/folder.stl").c_str(), 0700), 0);
    // A plain open of a FIFO for reading waits until a writer appears. None ever does here, so an
    // importer that opened it that way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((dir + "/pipe.stl").c_str(), 0600), 0);
    const Case unopenable[] = {
        {"empty", writeFile(dir, "empty.stl", "")},
        {"missing", dir + "/missing.stl"},
        {"directory", dir + "/folder.stl"},
        {"fifo", dir + "/pipe.stl"},
    };
    for (const Case& c : unopenable) {
        StlRun run = readPath(c.path);
        EXPECT_FALSE(run.loaded) << c.what;
        EXPECT_EQ(run.messages, (Messages{{stl(0), 0}})) << c.what;
    }

    // Kind and precision flags other than 1 and 3: nothing, without a message.
    MessageLog log;
    MessageSink sink(&log, kStlImportIndex);
    // The file itself is valid, so a null result below can only come from the flags.
    const std::u32string good = widen(writeFile(dir, "good.stl", binaryFile("x", {kA})));
    EXPECT_EQ(StlImporter::instance()->importFile(good.c_str(), 0, 0, &sink), nullptr);
    EXPECT_EQ(StlImporter::instance()->importFile(good.c_str(), 0, 1, &sink), nullptr);
    EXPECT_TRUE(log.isEmpty());

    // A million lone facet lines: each pair is one message 7, passed on ten times.
    std::string lone = "solid many\n";
    // Each second facet line stands where "outer loop" is expected, which makes 500000 errors of
    // the same kind and shows that the log does not grow with them.
    for (int i = 0; i < 1000000; ++i)
        lone += "facet\n";
    StlRun many = readBytes(lone, "lone.stl");
    std::size_t sevens = 0;
    for (const LoggedMessage& m : many.messages)
        sevens += m.code == stl(7);
    EXPECT_EQ(sevens, 10u);

    // The facet limit stops the reading at once, in either encoding.
    std::string ascii = "solid s\n";
    for (int i = 0; i < 5; ++i)
        ascii += asciiFacet(kA);
    for (const std::string& bytes : {ascii, binaryFile("x", {kA, kB, kA, kB, kA})}) {
        // Five facets meet a limit of 3. The single message 14 also shows that an ASCII file
        // stopped by the limit is not tried again as binary, which would add further messages.
        StlRun limited = readBytes(bytes, "limit.stl", 0, 3);
        EXPECT_FALSE(limited.loaded);
        EXPECT_EQ(limited.messages, (Messages{{stl(14), 0}}));
        EXPECT_EQ(limited.values, (std::vector<std::array<std::int64_t, 2>>{{2, 3}}));
    }
}

int readCalls = 0;
// Lets the first read through and fails each later one with EIO, so the error strikes in the
// middle of a file that opened normally.
ssize_t readFailingAfterOneBlock(int fd, void* data, size_t size) {
    if (++readCalls > 1) {
        errno = EIO;
        return -1;
    }
    return ::read(fd, data, size);
}

TEST(StlReaderTest, ReadErrorFailsTheImport) {
    // 60000 records make a file of 3000084 bytes, large enough that one read does not fetch it all
    // and the failing second call is reached.
    std::vector<Corners> facets(60000, kA);
    for (std::size_t i = 0; i < facets.size(); ++i)
        facets[i][0] = float(i);
    const std::string path = writeFile(stlTempDir(), "big.stl", binaryFile("x", facets));
    // The table of system calls is global to the process. It is saved here and put back right
    // after the read, otherwise later tests would inherit the failing function; the input file is
    // written before the swap.
    const SystemCalls saved = systemCalls;
    readCalls = 0;
    systemCalls.read = readFailingAfterOneBlock;
    testing::internal::CaptureStderr();
    StlRun run = readPath(path);
    testing::internal::GetCapturedStderr();
    systemCalls = saved;
    // The facets from the first block must not come back as a partial model; the outcome is the
    // same message 0 as for a file that cannot be opened.
    EXPECT_FALSE(run.loaded);
    EXPECT_EQ(run.messages, (Messages{{stl(0), 0}}));
}

TEST(StlReaderTest, ZeroBytesDoNotRepublishProgress) {
    std::string text = "solid zeros\n" + std::string(200000, '\0');
    // 5000 further lines carry the line count past 4096, so the regular progress step happens once
    // behind the zero bytes.
    for (int i = 0; i < 5000; ++i)
        text += "x\n";
    const std::string path = writeFile(stlTempDir(), "zeros.stl", text);
    ProgressRecord progress;
    int calls = 0;
    // The lambda captures nothing, so the counter reaches it through the context pointer.
    progress.observer = [](ProgressRecord&, void* context) { ++*static_cast<int*>(context); };
    progress.observerContext = &calls;
    MessageLog log;
    MessageSink sink(&log, kStlImportIndex);
    StlReadState state(&sink, &progress);
    // The returned model belongs to the caller and is not needed here; deleting a null result
    // would be harmless.
    delete StlImporter::readFile(state, widen(path).c_str(), false, SinglePrecisionMesh);
    // Stage starts of both attempts and one crossing of line 4096, not one per zero byte.
    EXPECT_LT(calls, 20);
}

}  // namespace
