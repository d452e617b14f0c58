/*
 * Writes chosen bytes to a file in a temporary directory, opens a FileReader on it and compares
 * the lines, line count and bytes consumed with hand-written expectations. The fixture makes the
 * directory before a test and removes it afterwards; openOn fills the file, and allLines runs the
 * usual loop of readLine until atEnd. The last test has no hand-written answers: it cuts the same
 * bytes with TextLines in memory and requires the result the stream gives. Paths that are not
 * plain ASCII are covered for FileReader and FileWriter together.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/file_reader.h"
#include "runtime/file_writer.h"
#include "runtime/string.h"
#include "runtime/text_lines.h"
#include "support/support.h"

namespace {

constexpr size_t kMB = 0x100000;

class ReadLineTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = decimora_test::makeTempDir();
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir_ + "'";
        (void)std::system(command.c_str());
    }
    // Writes bytes to a fresh file and opens a reader on it.
    void openOn(FileReader& reader, const std::string& bytes) {
        // Cases of one test share this path; opening with "wb" empties the file first, so nothing
        // of an earlier case remains. The file is closed before the reader opens it, because stdio
        // may hold bytes back until then.
        const std::string path = dir_ + "/lines.txt";
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        std::fclose(file);
        ASSERT_TRUE(reader.openUtf8(path.c_str()));
    }
    // Every line until atEnd, as a reader's loop sees them.
    std::vector<std::string> allLines(FileReader& reader, FileReader::LineEnd mode = FileReader::AnyLineEnd) {
        std::vector<std::string> lines;
        // The line starts with text in it, so a readLine that appended instead of replacing, or
        // that left an empty line untouched, would show up in the first result.
        String line("stale text of an earlier line");
        // The bound ends the loop if atEnd never turns true. The largest input here has fewer than
        // 60000 lines, so it cuts off no valid result.
        while (!reader.atEnd() && lines.size() < 100000) {
            reader.readLine(line, mode);
            // A NUL inside the text or a missing terminator would make the two lengths differ.
            // This holds for input with NUL bytes too, since a NUL ends the line and is not stored
            // in it.
            EXPECT_EQ(std::strlen(line.chars()), static_cast<size_t>(line.length()));
            lines.emplace_back(line.chars(), static_cast<size_t>(line.length()));
        }
        return lines;
    }

    std::string dir_;
};

using Lines = std::vector<std::string>;

}  // namespace

TEST_F(ReadLineTest, AcceptsEveryLineEndConvention) {
    struct Case {
        std::string bytes;
        Lines lines;
        // Line ends met, not lines returned. A NUL or the end of the file finishes a line without
        // being counted: "x" gives one line and 0, and "ab\0cd\n" gives two lines and 1.
        uint32_t counted;
    };
    // CR LF and LF CR count as one end, two equal characters as two. A line end character that
    // directly follows a lone one stands alone as well: in "a\r\r\nb" the first CR ends "a", the
    // second CR ends an empty line and the LF ends another, which makes 3. The byte 0xff is text
    // and must not be taken for an end-of-file value.
    const Case cases[] = {
        {"a\r\nb\n", {"a", "b"}, 2},
        {"a\rb", {"a", "b"}, 1},
        {"a\n\rb", {"a", "b"}, 1},
        {"a\r\rb", {"a", "", "b"}, 2},
        {"a\nb", {"a", "b"}, 1},
        {"a\n\nb\n", {"a", "", "b"}, 3},
        {"a\r\n\r\nb", {"a", "", "b"}, 2},
        {"a\n\r\n", {"a", ""}, 2},
        {"a\r\r\nb", {"a", "", "", "b"}, 3},
        // A LF after a lone LF ends an empty line of its own: the CR after it is not its pair.
        {"a\n\n\rb", {"a", "", "", "b"}, 3},
        {"\n\n\r\n", {"", "", ""}, 3},
        {"abc\r", {"abc"}, 1},
        {"\n", {""}, 1},
        {"\r", {""}, 1},
        {"\n\n\n", {"", "", ""}, 3},
        {"x", {"x"}, 0},
        {"long line\nshort\n\nx\n", {"long line", "short", "", "x"}, 4},
        {std::string("ab\0cd\n", 6), {"ab", "cd"}, 1},
        {std::string("\0\n", 2), {"", ""}, 1},
        {"a\xff"
         "b\n\xff",
         {"a\xff"
          "b",
          "\xff"},
         1},
    };
    for (const Case& c : cases) {
        FileReader reader;
        openOn(reader, c.bytes);
        EXPECT_EQ(allLines(reader), c.lines) << testing::PrintToString(c.bytes);
        EXPECT_EQ(reader.lineCount(), c.counted) << testing::PrintToString(c.bytes);
        EXPECT_EQ(reader.bytesConsumed(), c.bytes.size());
    }
}

TEST_F(ReadLineTest, StrictLineEndLeavesTheDataAfterAHeaderUntouched) {
    struct Case {
        std::string bytes;
        // Strict mode takes LF, CR or CR LF as the line end, but not LF CR, because a CR after the
        // LF may already be the first byte of binary data.
        FileReader::LineEnd mode;
        std::string data;  // what a binary reader gets after the line
    };
    const Case cases[] = {
        {"end_header\n\r\x01", FileReader::StrictLineEnd, "\r\x01"},
        {"end_header\r\n\r\x01", FileReader::StrictLineEnd, "\r\x01"},
        {"end_header\r\r\x01", FileReader::StrictLineEnd, "\r\x01"},
        {"end_header\r\x05\x06", FileReader::StrictLineEnd, "\x05\x06"},
        {"end_header\n\n", FileReader::StrictLineEnd, "\n"},
        // The lenient line end pairs LF CR and so takes a data byte.
        {"end_header\n\r\x01", FileReader::AnyLineEnd, "\x01"},
    };
    for (const Case& c : cases) {
        FileReader reader;
        openOn(reader, c.bytes);
        String line;
        reader.readLine(line, c.mode);
        EXPECT_STREQ(line.chars(), "end_header");
        EXPECT_EQ(reader.lineCount(), 1u);
        std::string data;
        // After a lone CR the reader can know that no LF follows only by looking at the next byte.
        // That byte may wait as push-back and has to be taken before getByte, or the data would
        // lose its first byte.
        while (!reader.atEnd())
            data += reader.hasPushBack() ? reader.takePushBack() : reader.getByte();
        EXPECT_EQ(data, c.data) << testing::PrintToString(c.bytes);
    }
}

TEST_F(ReadLineTest, LinesAcrossBufferBoundariesComeOutWhole) {
    // A CR LF pair split by the buffer boundary, a line longer than a buffer,
    // and lines straddling the second boundary.
    std::string bytes(kMB - 1, 'a');
    // The 'a' run fills offsets 0 to kMB - 2, so the CR is the last byte of the first kMB and the
    // LF the first byte of the second.
    bytes += "\r\n";
    bytes += std::string(kMB + 10, 'b');
    bytes += '\n';
    Lines expected = {std::string(kMB - 1, 'a'), std::string(kMB + 10, 'b')};
    for (int i = 0; bytes.size() < 3 * kMB + 17; ++i) {
        // The number varies the line length, so line ends fall at changing offsets: i = 1 gives
        // 7919, and i = 13 gives 102947 % 100003 = 2944.
        std::string text = "v " + std::to_string(i * 7919 % 100003) + ".5 -1.25 3";
        bytes += text;
        bytes += (i % 3 == 0) ? "\r\n" : (i % 3 == 1) ? "\n" : "\n\r";
        expected.push_back(text);
    }
    // The final line has no line end, which is why lineCount is one less than the number of lines.
    bytes += "last";
    expected.push_back("last");
    FileReader reader;
    openOn(reader, bytes);
    const Lines lines = allLines(reader);
    ASSERT_EQ(lines.size(), expected.size());
    // Compared through a bool so that a failure does not print megabytes of text.
    EXPECT_TRUE(lines == expected);
    EXPECT_EQ(reader.lineCount(), expected.size() - 1);
    EXPECT_EQ(reader.bytesConsumed(), bytes.size());
    EXPECT_FALSE(reader.hasError());
}

TEST_F(ReadLineTest, SharedLineIsDetachedAndTheOtherOwnerKeepsItsText) {
    FileReader reader;
    openOn(reader, "first\nsecond\n");
    String line;
    reader.readLine(line);
    // Both strings hold "first" when the next readLine overwrites line; kept must not change with
    // it.
    const String kept = line;
    reader.readLine(line);
    EXPECT_STREQ(kept.chars(), "first");
    EXPECT_STREQ(line.chars(), "second");
}

TEST_F(ReadLineTest, OpensAWidePathWithNonAsciiCharacters) {
    // The name mixes a two-byte and a three-byte UTF-8 sequence. The output name below is split
    // after its escape because the 'c' of "crit" is a hex digit and would be read as part of it.
    const std::string utf8Name = dir_ + "/mod\xc3\xa8le \xe2\x82\xac.obj";
    FILE* file = std::fopen(utf8Name.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("v 1 2 3\n", file);
    std::fclose(file);
    WString path;
    ASSERT_TRUE(WString::fromUtf8(utf8Name.c_str(), -1, path));
    FileReader reader(path);
    EXPECT_EQ(allLines(reader), Lines{"v 1 2 3"});

    // The writer takes the same path form.
    const std::string outName = dir_ +
                                "/\xc3\xa9"
                                "crit.obj";
    WString outPath;
    ASSERT_TRUE(WString::fromUtf8(outName.c_str(), -1, outPath));
    FileWriter writer(outPath);
    ASSERT_FALSE(writer.isStopped());
    writer.put("f 1 2 3\n", 8);
    // The writer is closed before the file is read back, so that its buffered bytes have reached
    // the file.
    EXPECT_TRUE(writer.close());
    FileReader back(outPath);
    EXPECT_EQ(allLines(back), Lines{"f 1 2 3"});

    // A lone surrogate cannot be encoded: the opens fail cleanly.
    const uint32_t bad[] = {'/', 't', 'm', 'p', '/', 0xD800};
    FileReader refused(WString::fromCodes(bad, 6));
    EXPECT_TRUE(refused.atEnd());
    EXPECT_TRUE(refused.hasError());
    FileWriter notWritten(WString::fromCodes(bad, 6));
    EXPECT_TRUE(notWritten.isStopped());
    EXPECT_FALSE(notWritten.close());
}

// The in-memory cutter numbers and cuts lines exactly as the stream does, and
// a text cut at any clean place reads as it reads whole.
TEST_F(ReadLineTest, TextInMemoryIsCutAsTheStreamCutsIt) {
    struct Line {
        std::string text;
        uint32_t number;  // line ends met before it, plus one
        bool operator==(const Line& o) const { return text == o.text && number == o.number; }
    };
    // Cuts the bytes from from up to to. base is the number of line ends before from, so a later
    // piece of a text gets the numbers it has in the whole.
    auto cutInMemory = [](const std::string& bytes, size_t from, size_t to, uint32_t base) {
        std::vector<Line> lines;
        TextLines text(bytes.data() + from, bytes.data() + to);
        const char *b, *e;
        for (;;) {
            // Read before next, which counts the end of the line it returns.
            const uint32_t before = text.lineCount();
            if (!text.next(&b, &e))
                break;
            lines.push_back({std::string(b, e), base + before + 1});
        }
        return std::pair(lines, base + text.lineCount());
    };
    unsigned seed = 12345;
    auto rnd = [&seed] {
        // The seed is fixed, so every run tests the same inputs. Unsigned overflow wraps by
        // definition, and the upper bits are used because the low bits of such a generator repeat
        // quickly.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    const char alphabet[] = {'a', 'b', ' ', '\n', '\r', '\0', '\xff'};
    std::vector<std::string> inputs;
    for (int k = 0; k < 300; ++k) {
        // At least one byte, since a reader refuses to open an empty file and openOn would fail.
        std::string bytes(1 + rnd() % 40, 'a');
        for (char& c : bytes)
            c = alphabet[rnd() % sizeof alphabet];
        inputs.push_back(bytes);
    }
    // Longer lines, whose ends are searched sixteen bytes at a time.
    const char inLine[] = {'a', 'b', ' ', '\xff'};
    for (int k = 0; k < 100; ++k) {
        std::string bytes(1 + rnd() % 200, 'a');
        // About one byte in twelve comes from alphabet entries 3 to 5, which are LF, CR and NUL;
        // the order of that array matters here.
        for (char& c : bytes)
            c = rnd() % 12 == 0 ? alphabet[3 + rnd() % 3] : inLine[rnd() % sizeof inLine];
        inputs.push_back(bytes);
    }
    // Line ends on both sides of the stream's first block end.
    for (const char* tail : {"\n\n\rx", "\r\r\ny", "\n\rz", "\r\nw\n"}) {
        // With shift 0 the tail starts the second kMB, with 1 its first byte ends the first kMB,
        // and with 2 its first two bytes do.
        for (size_t shift = 0; shift < 3; ++shift)
            inputs.push_back(std::string(kMB - shift, 'q') + tail);
    }
    for (const std::string& bytes : inputs) {
        FileReader reader;
        openOn(reader, bytes);
        std::vector<Line> streamed;
        String line;
        while (!reader.atEnd()) {
            const uint32_t before = reader.lineCount();
            reader.readLine(line);
            streamed.push_back({std::string(line.chars(), line.length()), before + 1});
        }
        const auto [whole, count] = cutInMemory(bytes, 0, bytes.size(), 0);
        ASSERT_EQ(whole, streamed) << testing::PrintToString(bytes.size() < 100 ? bytes : std::string());
        EXPECT_EQ(count, reader.lineCount());
        // The step gives at most seven cuts per input, so the long ones stay affordable: 40 bytes
        // are tried at 0, 6, 12 and so on up to 36.
        for (size_t at = 0; at < bytes.size(); at += 1 + bytes.size() / 7) {
            const char* cut =
                TextLines::cleanCutAfter(bytes.data() + at, bytes.data(), bytes.data() + bytes.size());
            const size_t c = size_t(cut - bytes.data());
            auto [first, n] = cutInMemory(bytes, 0, c, 0);
            const auto [second, total] = cutInMemory(bytes, c, bytes.size(), n);
            first.insert(first.end(), second.begin(), second.end());
            EXPECT_EQ(first, streamed) << "cut at " << c;
            EXPECT_EQ(total, reader.lineCount());
        }
    }
}
