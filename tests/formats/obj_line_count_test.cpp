// The OBJ pieces' line count in blocks of 64 bytes, in SSE2 and in AVX2
// lanes, gives the counts of the count byte after byte, on lines that cross the blocks' edges and on text
// of random bytes of every kind.
#include "formats/obj_line_count.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace {

// Both widths of lanes (AVX2 runs as SSE2 where the processor lacks it).
void expectSameCounts(const std::string& text, const char* what) {
    const ObjLineCounts slow = countObjLinesByByte(text.data(), text.data() + text.size());
    for (const ObjCountLanes lanes : {ObjCountLanes::Sse2, ObjCountLanes::Avx2}) {
        const ObjLineCounts fast = countObjLinesIn(lanes, text.data(), text.data() + text.size());
        EXPECT_EQ(fast.positions, slow.positions) << what << ", lanes " << int(lanes);
        EXPECT_EQ(fast.triangles, slow.triangles) << what << ", lanes " << int(lanes);
    }
}

}  // namespace

TEST(ObjLineCount, CountsCoordinateLinesAndFaceTriangles) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view text;
        std::uint64_t positions;
        std::uint64_t triangles;
    };
    const Case cases[] = {
        {""sv, 0, 0},
        {"v 1 2 3\nv 4 5 6\nf 1 2 3\n"sv, 2, 1},
        {"f 1 2 3 4 5\r\nf 1/1 2/2 3/3 4/4"sv, 0, 5},    // a pentagon and a quad, no line end at the end
        {"f 1 2\nf\t1\t2\t3\nf  1   2  3  \n"sv, 0, 2},  // two words make nothing; runs of blanks
        {"vn 1 2 3\nvt 1 2\nfo 1 2 3\n v 1 2 3\n f 1 2 3\n"sv, 0, 0},  // other keywords, leading blanks
        {"v\x0b"
         "1\nv\x0c"
         "1\nv\n"sv,
         2, 0},                                   // VT and FF are blanks; "v" alone is no coordinate line
        {"f 1 2 3\0f 4 5 6\rv 1 1 1\0"sv, 1, 2},  // NUL and CR end lines
        {"v"sv, 0, 0},
        {"f "sv, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string text(c.text);
        const ObjLineCounts counts = countObjLines(text.data(), text.data() + text.size());
        EXPECT_EQ(counts.positions, c.positions) << text;
        EXPECT_EQ(counts.triangles, c.triangles) << text;
        expectSameCounts(text, "case");
    }
}

TEST(ObjLineCount, LinesAcrossBlockEdgesCountAsByteByByte) {
    // Every line kind shifted across the edges of the 64-byte blocks, and
    // face lines longer than a block and than two.
    const std::string lines[] = {"v 1 2 3\n", "f 1 2 3\n", "f 1 2 3 4 5 6 7\n",
                                 "vt 0 0\n",  "\n",        "f\t7 8 9\r\n"};
    std::string longFace = "f";
    for (int i = 0; i < 60; ++i)
        longFace += " " + std::to_string(i + 1);
    for (std::size_t shift = 0; shift < 130; ++shift) {
        std::string text(shift, 'x');
        text += '\n';
        for (const std::string& line : lines)
            text += line;
        text += longFace;
        text += '\n';
        for (const std::string& line : lines)
            text += line;
        text += longFace;  // ends the text inside a face line
        expectSameCounts(text, "shifted lines");
        for (std::size_t cut = text.size() - 70; cut < text.size(); ++cut)
            expectSameCounts(text.substr(0, cut), "cut short");
    }
}

TEST(ObjLineCount, RandomTextCountsAsByteByByte) {
    // Bytes drawn mostly from the ones the count tells apart.
    const char alphabet[] = {'v', 'f', ' ', '\t', '\n', '\r', '\0', '\x0b', '\x0c', '1', '/', 'x', '\xff'};
    std::mt19937 random(7);
    for (int round = 0; round < 400; ++round) {
        const std::size_t size = random() % 700;
        std::string text(size, ' ');
        for (char& c : text)
            c = alphabet[random() % sizeof(alphabet)];
        expectSameCounts(text, "random text");
    }
}
