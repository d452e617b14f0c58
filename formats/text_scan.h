// Scanning helpers of the text readers: blanks are spaces and tabs, and a
// keyword is taken when the text at the cursor begins with it.
#pragma once

#include <cstring>

inline bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

inline const char* skipBlanks(const char* c) {
    while (isBlank(*c))
        ++c;
    return c;
}

// Moves cursor past word when the text there begins with it.
inline bool takePrefix(const char*& cursor, const char* word) {
    const std::size_t n = std::strlen(word);
    if (std::strncmp(cursor, word, n) != 0)
        return false;
    cursor += n;
    return true;
}
