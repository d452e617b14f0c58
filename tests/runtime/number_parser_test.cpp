/*
 * Runs parseReal and parseInteger over tables of texts and checks the value and how many
 * characters were consumed. The same tables run a second time under a locale with a decimal comma,
 * where the results must not change.
 */
#include "runtime/number_parser.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "support/comma_locale.h"

namespace {

struct RealCase {
    const char* text;
    double value;
    int consumed;
};

// consumed counts from the start of the text, leading blanks included: "  -12.5x" gives 2 + 5 = 7.
// Without a number it is 0, even after blanks, though a lone "." takes 1. An exponent without
// digits is left unread, so "1e" takes 1.
const RealCase kRealCases[] = {
    {"  -12.5x", -12.5, 7}, {"1.5e3", 1500.0, 5},
    {"1.5E-2 ", 0.015, 6},  {"-2.5e+1", -25.0, 7},
    {"abc", 0.0, 0},        {"-", 0.0, 0},
    {"  x", 0.0, 0},        {"12345678901234", 12345678901234.0, 14},
    {"0.1", 0.1, 3},        {"+.5", 0.5, 3},
    {".", 0.0, 1},          {"3.", 3.0, 2},
    {"\t7 8", 7.0, 2},      {"1,5", 1.0, 1},
    {"1e", 1.0, 1},         {"0.000001", 0.000001, 8},
    {"-0.5", -0.5, 4},      {"1e400", HUGE_VAL, 5},
};

void checkRealCases() {
    for (const RealCase& c : kRealCases) {
        const char* end = nullptr;
        const double value = parseReal(c.text, &end);
        EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        EXPECT_EQ(end - c.text, c.consumed) << c.text;
    }
}

struct IntegerCase {
    const char* text;
    int32_t value;
    int consumed;
};

// Only a lower-case "0x" starts a hexadecimal number; "0X1F" is 0 and stops at the X. Values out
// of range saturate, but their digits are still consumed.
const IntegerCase kIntegerCases[] = {
    {"0x1F", 31, 4},
    {"0X1F", 0, 1},
    {"0xff", 255, 4},
    {" -42,", -42, 4},
    {"+7", 7, 2},
    {"x", 0, 0},
    {" -", 0, 0},
    {"2147483647", INT32_MAX, 10},
    {"-2147483648", INT32_MIN, 11},
    {"2147483648", INT32_MAX, 10},
    {"-2147483649", INT32_MIN, 11},
    {"99999999999999999999 1", INT32_MAX, 20},
    {"0x7fffffff", INT32_MAX, 10},
    {"0xffffffff", INT32_MAX, 10},
    {"-0x80000000", INT32_MIN, 11},
    {"007", 7, 3},
    {"\t12.5", 12, 3},
};

void checkIntegerCases() {
    for (const IntegerCase& c : kIntegerCases) {
        const char* end = nullptr;
        EXPECT_EQ(parseInteger(c.text, &end), c.value) << c.text;
        EXPECT_EQ(end - c.text, c.consumed) << c.text;
    }
}

}  // namespace

TEST(NumberParser, ParsesReals) {
    checkRealCases();
}

TEST(NumberParser, ParsesIntegersAndSaturates) {
    checkIntegerCases();
}

TEST(NumberParser, EndPointerIsOptional) {
    EXPECT_DOUBLE_EQ(parseReal("2.25"), 2.25);
    EXPECT_EQ(parseInteger("-3"), -3);
}

TEST(NumberParser, IgnoresACommaDecimalLocale) {
    const decimora_test::CommaNumericLocale comma;
    if (!comma.active())
        GTEST_SKIP() << "no comma-decimal locale could be built";
    checkRealCases();
    checkIntegerCases();
}
