// Text the writers put into their files: strings as they are and numbers
// without the locale ('.' as the decimal point whatever the environment).
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>

#include "runtime/file_writer.h"
#include "runtime/string.h"

inline void putText(FileWriter& file, const char* text) {
    file.put(text, std::strlen(text));
}

inline void putString(FileWriter& file, const String& text) {
    file.put(text.chars(), std::size_t(text.length()));
}

// An integer in decimal.
template <class T>
void putNumber(FileWriter& file, T value) {
    char buffer[24];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
    file.put(buffer, std::size_t(r.ptr - buffer));
}

// A real as "%.<digits>g" would print it.
template <class T>
void putReal(FileWriter& file, T value, int digits) {
    char buffer[40];
    const std::to_chars_result r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
    file.put(buffer, std::size_t(r.ptr - buffer));
}

// "%.7g" for single-precision values, "%.15g" for double-precision ones.
inline void putReal(FileWriter& file, float value) {
    putReal(file, value, 7);
}

inline void putReal(FileWriter& file, double value) {
    putReal(file, value, 15);
}
