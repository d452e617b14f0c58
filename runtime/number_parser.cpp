// Locale-free parsing of reals and integers.
#include "runtime/number_parser.h"

#include <locale.h>

#include <charconv>
#include <clocale>
#include <cstdlib>

namespace {

// Steps over leading blanks and one sign; returns whether the sign was '-'.
inline bool skipBlanksAndSign(const char*& p) {
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p == '+' || *p == '-')
        return *p++ == '-';
    return false;
}

constexpr uint32_t kPow10[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads up to nine digits exactly into an integer; returns how many.
inline int readDigitGroup(const char*& p, uint32_t& group) {
    int n = 0;
    group = 0;
    while (n < 9 && isDigit(*p)) {
        group = group * 10 + static_cast<uint32_t>(*p - '0');
        ++p;
        ++n;
    }
    return n;
}

// The "C" locale, made once; strtod_l with it never reads a comma as the
// decimal point, whatever LC_NUMERIC the process has.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

double convertWithExponent(const char* text, const char** end) {
    const locale_t locale = cLocale();
    if (locale != static_cast<locale_t>(0)) {
        char* stop = nullptr;
        const double value = strtod_l(text, &stop, locale);
        if (end != nullptr)
            *end = stop;
        return value;
    }
    // No locale object (out of memory): from_chars is locale-free too, but
    // takes neither blanks nor a '+'.
    const char* p = text;
    const bool negative = skipBlanksAndSign(p);
    const char* last = p;
    while (*last != 0)
        ++last;
    double value = 0.0;
    const std::from_chars_result result = std::from_chars(p, last, value);
    if (result.ec == std::errc::invalid_argument) {
        if (end != nullptr)
            *end = text;
        return 0.0;
    }
    if (end != nullptr)
        *end = result.ptr;
    return negative ? -value : value;
}

}  // namespace

double parseReal(const char* text, const char** end) {
    const char* p = text;
    const bool negative = skipBlanksAndSign(p);
    if (!isDigit(*p) && *p != '.') {
        if (end != nullptr)
            *end = text;
        return 0.0;
    }
    double value = 0.0;
    uint32_t group;
    while (int n = readDigitGroup(p, group))
        value = value * kPow10[n] + group;
    if (*p == '.') {
        ++p;
        double divisor = 1.0;
        while (int n = readDigitGroup(p, group)) {
            divisor *= kPow10[n];
            value += group / divisor;
        }
    }
    if (*p == 'e' || *p == 'E')
        return convertWithExponent(text, end);
    if (end != nullptr)
        *end = p;
    return negative ? -value : value;
}

int32_t parseInteger(const char* text, const char** end) {
    const char* p = text;
    const bool negative = skipBlanksAndSign(p);
    if (!isDigit(*p)) {
        if (end != nullptr)
            *end = text;
        return 0;
    }
    // Magnitudes beyond 2^31 are held at that bound, so the sum cannot wrap.
    constexpr uint64_t kLimit = uint64_t{1} << 31;
    uint64_t magnitude = 0;
    if (p[0] == '0' && p[1] == 'x') {
        p += 2;
        for (;; ++p) {
            uint32_t digit;
            if (isDigit(*p)) {
                digit = static_cast<uint32_t>(*p - '0');
            } else if (*p >= 'a' && *p <= 'f') {
                digit = static_cast<uint32_t>(*p - 'a' + 10);
            } else if (*p >= 'A' && *p <= 'F') {
                digit = static_cast<uint32_t>(*p - 'A' + 10);
            } else {
                break;
            }
            magnitude = magnitude * 16 + digit;
            if (magnitude > kLimit)
                magnitude = kLimit + 1;
        }
    } else {
        for (; isDigit(*p); ++p) {
            magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
            if (magnitude > kLimit)
                magnitude = kLimit + 1;
        }
    }
    if (end != nullptr)
        *end = p;
    if (negative)
        return magnitude >= kLimit ? INT32_MIN : -static_cast<int32_t>(magnitude);
    return magnitude >= kLimit ? INT32_MAX : static_cast<int32_t>(magnitude);
}
