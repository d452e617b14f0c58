// Number parsing for model files: '.' is the decimal point whatever the
// process locale, and plain decimals are read without the C library.
#pragma once

#include <cstdint>

// Skips blanks and tabs, an optional sign, then digits with an optional
// fraction after '.'; a number followed by 'e' or 'E' is converted as a whole
// by the C library in the "C" locale. *end (when given) is set after the
// number, or to text when neither a digit nor '.' follows the sign.
double parseReal(const char* text, const char** end = nullptr);

// Skips blanks and tabs, an optional sign, then hexadecimal digits after
// "0x" or decimal digits. Values beyond the 32-bit range saturate to
// INT32_MAX or INT32_MIN (all digits are still consumed). *end (when given)
// is set after the digits, or to text when no digit follows.
int32_t parseInteger(const char* text, const char** end = nullptr);

inline double parseReal(char* text, char** end) {
    return parseReal(text, const_cast<const char**>(end));
}
inline int32_t parseInteger(char* text, char** end) {
    return parseInteger(text, const_cast<const char**>(end));
}
