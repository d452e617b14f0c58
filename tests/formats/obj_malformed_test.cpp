// Malformed OBJ input: every case ends with its messages or a failed import,
// never a crash, a hang or a read outside the line (the suite also runs under
// AddressSanitizer).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "format_test_support.h"
#include "formats/obj_reader.h"
#include "model/scene_node.h"

namespace {

// Codes carry 1 in the bits above the low 16 and the message number below, so obj(14) is (1 << 16)
// + 14; the last loop of the first test takes codes apart the same way.
constexpr MessageCode obj(std::uint16_t number) {
    return makeMessageCode(1, number);
}

struct Outcome {
    bool ok;
    std::vector<LoggedMessage> messages;
    std::uint32_t positions;
    std::uint64_t triangles;
};

// Runs the parse phase alone, in single precision and without split mode. Log and reader end with
// the call, so what a test looks at later has to be copied into the Outcome here.
Outcome parseFile(const std::string& path) {
    MessageLog log;
    MessageSink sink(&log, 1);
    ObjReader<float> reader({0, 1}, &sink, nullptr);
    Outcome out;
    out.ok = reader.parse(widen(path).c_str());
    out.messages = messagesOf(log);
    out.positions = reader.positionCount;
    out.triangles = 0;
    for (std::uint32_t o = 0; o < reader.objects.count(); ++o) {
        for (ObjGroup* g : reader.objects[o]->groups) {
            for (ObjFaceSet* fs : g->faceSets)
                out.triangles += fs->triangleCount;
        }
    }
    return out;
}

// Parse and build in one call. The node outlives the reader that made it and belongs to the
// caller; a failed import gives null.
template <class Real>
SceneNode* importFile(const std::string& path) {
    MessageLog log;
    MessageSink sink(&log, 1);
    ObjReader<Real> reader({0, 1}, &sink, nullptr);
    return reader.import(widen(path).c_str());
}

std::string garbage(std::size_t n) {
    std::string s(n, '\0');
    // The fixed start makes the bytes the same on each run. The unsigned product wraps at 32 bits
    // by definition, and bits 23 to 30 are taken because the low bits of such a generator repeat
    // after short periods.
    std::uint32_t x = 12345;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 23);
    }
    return s;
}

TEST(ObjMalformedTest, EachInputGivesItsMessagesOrFails) {
    const std::string dir = decimora_test::makeTempDir();
    std::string tenThousandInvalid = "v 0 0 0\n";
    std::string million;
    million.reserve(8 * 1000000 + 16);
    million += "v 0 0 0\n";
    for (int i = 0; i < 1000000; ++i)
        million += "f 1 2 9\n";
    std::vector<LoggedMessage> tenInvalid;
    for (int line = 2; line < 12; ++line)
        tenInvalid.push_back({obj(6), line});
    std::string bigPolygon = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3";
    // 3 + 2 * 100000 corners make a fan of 200003 - 2 = 200001 triangles. 2 and 3 alternate, so no
    // triangle names a position twice and message 9 stays away.
    for (int i = 0; i < 100000; ++i)
        bigPolygon += " 2 3";
    bigPolygon += "\n";

    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        std::vector<LoggedMessage> messages;  // checked unless the case says otherwise
        bool checkMessages = true;
        std::uint64_t triangles = 0;
    } cases[] = {
        {"truncated.obj",
         "v 1.\nv 2 3\nvt\nvn 1 \nf 1/\nf 1/2/\ng\ns\nusemtl\nmtllib\nf 1 1/1 2//\nv",
         true,
         {{obj(14), 1},
          {obj(14), 2},
          {obj(16), 4},
          {obj(5), 5},
          {obj(1), 6},
          {obj(5), 6},
          {obj(17), 7},
          {obj(2), 11},
          {obj(8), 11},
          {obj(9), 11}}},
        {"nul.obj",
         std::string("\0v 9 9 9\nv 0 0 0\nv 4 5\0 6\nv 7 8 9\nf 1 2 3\n", 42),
         true,
         {{obj(14), 3}},
         true,
         1},
        // A NUL byte right after a lone CR makes a read that takes nothing and
        // counts no line; the file is sound all the same.
        {"cr-nul.obj", std::string("v 0 0 0\r\0v 1 0 0\nv 0 1 0\nf 1 2 3\n", 33), true, {}, true, 1},
        {"crlf-mix.obj", "v 0 0 0\rv 1 0 0\r\nv 0 1 0\n\rf 1 2 3\r\rg\r", true, {{obj(17), 6}}, true, 1},
        {"huge-indices.obj",
         "v 0 0 0\nv 1 0 0\nv 0 1 0\n"
         "f 2147483647 -2147483648 99999999999999999999\n"
         "f 0x7fffffff 1 2\n"
         "f 1/2147483647/-2147483648 2/-2147483648 3/99999999999\n",
         true,
         {{obj(6), 4},
          {obj(6), 5},
          {obj(4), 6},
          {obj(3), 6},
          {obj(1), 6},
          {obj(7), 6},
          {obj(8), 6},
          {obj(8), 6},
          {obj(8), 6}},
         true,
         1},
        // Numbers beyond the range of the coordinates (here single precision)
        // are as unreadable as missing ones.
        {"out-of-range.obj",
         "v 1e400 0 0\nv 0 -1e39 0\nv 1 2 3e38\nvn 0 0 -1e300\nvt 1e50 0\nv 0 0 1\nf 1 3 4\n",
         true,
         {{obj(14), 1}, {obj(14), 2}, {obj(16), 4}, {obj(15), 5}},
         true,
         1},
        {"million-invalid.obj", million, true, tenInvalid},
        {"big-polygon.obj", bigPolygon, true, {}, true, 200001},
        {"long-line.obj",
         "v " + std::string(3 << 20, '7') + "\nv 1 1 1\nv 0 0 1\nf 1 2 3\n",
         true,
         {{obj(14), 1}},
         true,
         1},
        {"garbage.obj", garbage(300000), false, {}, false},
        {"only-comments.obj", "# a\n#\n\n   \n", false, {{obj(20), 0}}},
        {"empty.obj", "", false, {{obj(0), 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = writeFile(dir, c.name, c.bytes);
        Outcome out = parseFile(path);
        // The whole import, with the build, in both precisions; the largest
        // inputs stress the parse, which the import shares, so they are read once.
        const bool large = c.bytes.size() > (1u << 20);
        SceneNode* single = large ? nullptr : importFile<float>(path);
        SceneNode* twice = large ? nullptr : importFile<double>(path);
        // Garbage may parse or not; for it the test asks only that the run ends and that the
        // message codes checked below are in range.
        if (!large && std::string(c.name) != "garbage.obj") {
            EXPECT_EQ(single != nullptr, c.ok);
            EXPECT_EQ(twice != nullptr, c.ok);
        }
        delete single;
        delete twice;
        if (std::string(c.name) != "garbage.obj") {
            EXPECT_EQ(out.ok, c.ok);
        }
        if (c.checkMessages) {
            EXPECT_EQ(out.messages, c.messages);
        }
        if (c.ok) {
            EXPECT_EQ(out.triangles, c.triangles);
        }
        for (const LoggedMessage& m : out.messages) {
            EXPECT_EQ(m.code >> 16, 1u);
            EXPECT_LT(m.code & 0xFFFF, 21u);
        }
    }
}

TEST(ObjMalformedTest, ADirectoryIsAFileThatCannotBeRead) {
    const std::string dir = decimora_test::makeTempDir() + "/x.obj";
    // Without this stop a failed mkdir would leave a missing path, which can't be read either, and
    // the test could pass without having met a directory.
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    Outcome out = parseFile(dir);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.messages, (std::vector<LoggedMessage>{{obj(0), 0}}));
}

}  // namespace
