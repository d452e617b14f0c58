// Hostile and truncated PLY files: each returns promptly with what the file
// really holds, and counts from the header never size memory (the suite also
// runs under AddressSanitizer). An alarm turns a hang into a failure.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ply_test_support.h"

using namespace ply_test;

namespace {

// Arms the process alarm for one scope. SIGALRM's default action ends the whole process, so a hang
// kills the test binary instead of blocking it. A process has a single pending alarm: a second
// Watchdog inside this scope would replace the first, and its destructor would cancel it.
class Watchdog {
public:
    explicit Watchdog(unsigned seconds) { alarm(seconds); }
    // alarm(0) cancels the pending alarm. It also runs when an ASSERT leaves the test early, so
    // the time left over cannot kill a later, unrelated test.
    ~Watchdog() { alarm(0); }
};

// Peak resident size of the process so far, which Linux gives in kilobytes. It is a high-water
// mark that does not fall when memory is freed, so the difference of two calls shows growth beyond
// the earlier peak, not current use.
long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Three floats make a binary vertex record of 12 bytes. The byte counts at which the cases below
// cut their files follow from that.
const char* const kVertexDecl = "property float x\nproperty float y\nproperty float z\n";

// Packs the values as raw little-endian floats, four bytes each, with no header or separator.
std::string floats(std::initializer_list<float> values) {
    std::string s;
    for (float v : values)
        put<float>(s, v);
    return s;
}

// Each file is read with float and with double coordinates and compared by counts and messages,
// not by values. That is why the big-endian cases can reuse the little-endian bytes of the
// triangle: the coordinates come out as other numbers, but the number of whole records stays the
// same.
TEST(PlyMalformedTest, HostileCountsAndTruncationsStayBounded) {
    const Watchdog watchdog(30);
    struct Case {
        const char* label;
        std::string file;
        // Vertices the data can fill, not the number the header declares. A text line with too few
        // numbers still yields a vertex: "0 0 0" and then "1 0" give 2.
        std::size_t vertices;
        std::size_t triangles;
        std::vector<LoggedMessage> messages;
    };
    // Nine floats, 36 bytes, three whole records. Its first 30 bytes hold two records and 6 bytes
    // of a third, so that case expects 2 vertices; its first 13 bytes hold one record and one byte
    // more, so that case expects 1.
    const std::string triangle = floats({0, 0, 0, 1, 0, 0, 0, 1, 0});
    const std::vector<Case> cases = {
        {"2*10^9 ASCII vertices over three lines",
         std::string("ply\nformat ascii 1.0\nelement vertex 2000000000\n") + kVertexDecl +
             "element face 2000000000\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 "
             "0\n",
         3,
         0,
         {{ply(12), 3}, {ply(12), 3}}},
        {"truncated ASCII vertex line",
         std::string("ply\nformat ascii 1.0\nelement vertex 3\n") + kVertexDecl +
             "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0",
         2,
         0,
         {{ply(12), 2}, {ply(12), 2}, {ply(12), 2}}},
        {"ASCII coordinates beyond single precision",
         std::string("ply\nformat ascii 1.0\nelement vertex 3\n") + kVertexDecl +
             "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1e39 0 0\n0 -1e400 "
             "0\n"
             "3 0 1 2\n",
         3,
         1,
         {{ply(12), 2}, {ply(12), 3}}},
        {"truncated ASCII face section",
         std::string("ply\nformat ascii 1.0\nelement vertex 3\n") + kVertexDecl +
             "element face 5\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 "
             "2\n",
         3,
         1,
         {{ply(12), 4}}},
        {"truncated ASCII skipped element",
         std::string("ply\nformat ascii 1.0\nelement junk 2000000000\nproperty float a\n") +
             "element vertex 1\n" + kVertexDecl + "end_header\n1\n2\n",
         0,
         0,
         {{ply(12), 2}}},
        // A binary file that ends before its declared data keeps what it
        // holds and is named an invalid file.
        {"2*10^9 binary vertices over three records",
         std::string("ply\nformat binary_little_endian 1.0\nelement vertex 2000000000\n") + kVertexDecl +
             "end_header\n" + triangle,
         3,
         0,
         {{ply(2), 0}}},
        {"4*10^9 binary vertices and faces (counts saturate)",
         std::string("ply\nformat binary_little_endian 1.0\nelement vertex 4000000000\n") + kVertexDecl +
             "element face 4000000000\nproperty list uchar int vertex_indices\nend_header\n" + triangle +
             floats({1, 1, 0}),
         4,
         0,
         {{ply(2), 0}}},
        {"truncated binary vertex record",
         std::string("ply\nformat binary_little_endian 1.0\nelement vertex 3\n") + kVertexDecl +
             "element face 1\nproperty list uchar int vertex_indices\nend_header\n" + triangle.substr(0, 30),
         2,
         0,
         {{ply(2), 0}}},
        {"big-endian file cut in its vertices",
         std::string("ply\nformat binary_big_endian 1.0\nelement vertex 3\n") + kVertexDecl +
             "element face 1\nproperty list uchar int vertex_indices\nend_header\n" + triangle.substr(0, 13),
         1,
         0,
         {{ply(2), 0}}},
        {"truncated binary face list",
         std::string("ply\nformat binary_big_endian 1.0\nelement vertex 3\n") + kVertexDecl +
             "element face 1\nproperty list uchar int vertex_indices\nend_header\n" + triangle + "\x03\x00",
         3,
         0,
         {{ply(2), 0}}},
        {"file cut after the first of five faces",
         std::string("ply\nformat binary_little_endian 1.0\nelement vertex 3\n") + kVertexDecl +
             "element face 5\nproperty list uchar int vertex_indices\nend_header\n" + triangle + "\x03" +
             std::string(4, '\0') + std::string("\x01\0\0\0\x02\0\0\0", 8) + "\x03\x00",
         3,
         1,
         {{ply(2), 0}}},
        {"file cut in a face's scalar",
         std::string("ply\nformat binary_little_endian 1.0\nelement vertex 3\n") + kVertexDecl +
             "element face 1\nproperty list uchar int vertex_indices\nproperty int flags\nend_header\n" +
             triangle + "\x03" + std::string(4, '\0') + std::string("\x01\0\0\0\x02\0\0\0", 8) + "\x07",
         3,
         1,
         {{ply(2), 0}}},
        {"file cut in a face's other list",
         std::string("ply\nformat binary_little_endian 1.0\nelement vertex 3\n") + kVertexDecl +
             "element face 1\nproperty list uchar int vertex_indices\nproperty list uchar float uv\n"
             "end_header\n" +
             triangle + "\x03" + std::string(4, '\0') + std::string("\x01\0\0\0\x02\0\0\0", 8) + "\x06\0\0",
         3,
         1,
         {{ply(2), 0}}},
        {"file cut in a skipped element's scalar",
         std::string("ply\nformat binary_little_endian 1.0\nelement junk 2\nproperty int a\nelement vertex 3\n") +
             kVertexDecl + "end_header\n" + std::string(6, '\0'),
         0,
         0,
         {{ply(2), 0}}},
        {"record size of 0",
         "ply\nformat binary_little_endian 1.0\nelement vertex 2000000000\nelement face 2000000000\n"
         "end_header\n" +
             triangle,
         0,
         0,
         {{ply(12), 0}}},
        {"x among the last four bytes",
         "ply\nformat binary_little_endian 1.0\nelement vertex 2000000000\nproperty float w\n"
         "property float x\nend_header\n" +
             triangle,
         0,
         0,
         {{ply(12), 0}}},
        {"empty records of a skipped element",
         "ply\nformat binary_little_endian 1.0\nelement junk 2000000000\nproperty quad a\n"
         "element vertex 3\n" +
             std::string(kVertexDecl) + "end_header\n" + triangle,
         3,
         0,
         {{ply(15), 0}}},
        {"empty face records",
         "ply\nformat binary_little_endian 1.0\nelement vertex 3\n" + std::string(kVertexDecl) +
             "element face 2000000000\nproperty quad q\nend_header\n" + triangle,
         3,
         0,
         {{ply(15), 0}}},
        {"list count 2^31 in a skipped element",
         "ply\nformat binary_little_endian 1.0\nelement junk 1\nproperty list uint int big\nelement vertex "
         "3\n" +
             std::string(kVertexDecl) + "end_header\n" + std::string("\x00\x00\x00\x80", 4) + triangle,
         3,
         0,
         {}},
        {"list count 2^31-1 in a skipped element",
         "ply\nformat binary_little_endian 1.0\nelement junk 1\nproperty list uint int big\nelement vertex "
         "3\n" +
             std::string(kVertexDecl) + "end_header\n" + std::string("\xff\xff\xff\x7f", 4) + triangle,
         0,
         0,
         {{ply(2), 0}}},
        {"list count 2^31 of face indices",
         "ply\nformat binary_little_endian 1.0\nelement vertex 3\n" + std::string(kVertexDecl) +
             "element face 1\nproperty list uint ushort vertex_indices\nend_header\n" + triangle +
             std::string("\x00\x00\x00\x80", 4),
         3,
         0,
         {{ply(11), 0}}},
        {"header that ends in the middle",
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x",
         0,
         0,
         {{ply(2), 0}}},
    };
    // Taken after the case table is built, so the strings of the files themselves are already part
    // of the baseline.
    const long before = peakKilobytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The second pass runs the reader with double coordinates. Both must give the same counts
        // and messages, since damage is judged by the file's layout and not by the coordinate type
        // of the result.
        for (bool twice : {false, true}) {
            PlyRun run = twice ? readBytes<double>(c.file) : readBytes<float>(c.file);
            EXPECT_EQ(run.vertices.size(), c.vertices);
            EXPECT_EQ(run.triangles.size(), c.triangles);
            EXPECT_EQ(run.messages, c.messages);
        }
    }
    // A header count that sized memory would take gigabytes.
    EXPECT_LT(peakKilobytes() - before, 256 * 1024);
}

// Runs pseudo-random bytes through both lists of a face record, so counts and indices take
// arbitrary values. How many triangles come out is not fixed here; what must hold is that the
// vertices are complete and that stored triangles refer to them.
TEST(PlyMalformedTest, BinaryGarbageAfterTheHeader) {
    const Watchdog watchdog(30);
    std::string body(200000, '\0');
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same bytes on
    // every run, so a failure can be repeated.
    std::uint32_t x = 987654321u;
    for (char& c : body) {
        x = x * 1103515245u + 12345u;
        // Keeps bits 23 to 30 of the state. The low bits of such a generator repeat after short
        // periods and would make a far more regular body.
        c = char(x >> 23);
    }
    // A vertex record is 1 + 3 * 4 = 13 bytes, so 1000 of them use 13,000 of the 200,000 bytes
    // whatever their values are. The other 187,000 bytes go to the face stage, where the garbage
    // also decides how long each list claims to be.
    const std::string header =
        "ply\nformat binary_little_endian 1.0\nelement vertex 1000\nproperty uchar a\nproperty float x\n"
        "property float y\nproperty float z\nelement face 100000\nproperty list uchar int vertex_indices\n"
        "property list uint short other\nend_header\n";
    PlyRun run = readBytes<float>(header + body);
    EXPECT_EQ(run.vertices.size(), 1000u);
    // The reader's own count has to agree with what was stored.
    EXPECT_EQ(run.verticesRead, 1000u);
    // Any index that passes the reader must be below the 1000 stored vertices, or code that
    // follows a triangle to its corners would read outside the store. An empty triangle list
    // passes too.
    for (const auto& t : run.triangles) {
        for (std::uint32_t i : t)
            EXPECT_LT(i, 1000u);
    }
}

}  // namespace
