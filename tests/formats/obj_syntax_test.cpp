// The plain face corner read with its first eight digits together gives
// what the digit-by-digit read gives, on every length of index and on
// random corners.
#include "formats/obj_syntax.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace {

// The corner read both ways: with room for the eight-digit read (the line's
// stop far away) and without it (stop at the corner itself).
void expectSameCorner(const std::string& line, const char* what) {
    const std::string padded = line + std::string(16, '\n');
    const char* p = padded.data();
    std::int32_t together = -7, alone = -7;
    const char* a = obj_syntax::readPlainCorner(p, p + padded.size(), &together);
    const char* b = obj_syntax::readPlainCorner(p, p, &alone);
    ASSERT_EQ(a, b) << what << ": '" << line << "'";
    if (a) {
        EXPECT_EQ(together, alone) << what << ": '" << line << "'";
    }
}

}  // namespace

TEST(ObjSyntax, PlainCornerReadsItsDigitsTogetherAsOneByOne) {
    // Every count of digits up to past the nine the corner takes, with each
    // ending a plain corner may have, and with the ones that refuse it.
    const char* ends[] = {" ", "\t", "\n", "\r", "", "/", "x", ".5", "-"};
    for (int digits = 0; digits <= 12; ++digits) {
        for (const char* end : ends) {
            std::string number;
            for (int k = 0; k < digits; ++k)
                number += char('0' + (k * 7 + 3) % 10);
            expectSameCorner(number + end, "digits");
            expectSameCorner("  \t" + number + end, "after blanks");
            expectSameCorner("0" + number + end, "leading zero");
        }
    }
    std::int32_t v = 0;
    const std::string line = "12345678 9\n" + std::string(8, '\n');
    ASSERT_NE(obj_syntax::readPlainCorner(line.data(), line.data() + line.size(), &v), nullptr);
    EXPECT_EQ(v, 12345678);
}

TEST(ObjSyntax, RandomCornersReadTogetherAsOneByOne) {
    const char alphabet[] = {'0', '1', '5', '9', ' ', '\t', '\n', '/', ':', '/', '\x80', 'a'};
    std::mt19937 random(11);
    for (int round = 0; round < 20000; ++round) {
        std::string line(random() % 14, ' ');
        for (char& c : line)
            c = random() % 3 ? char('0' + random() % 10) : alphabet[random() % sizeof(alphabet)];
        expectSameCorner(line, "random");
    }
}
