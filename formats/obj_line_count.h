// The counting pass of the OBJ reader's pieces: how many coordinate lines
// ("v" and a blank) and how many triangles of face lines ("f" and a blank,
// a triangle for each word past the second) a piece of text may hold, so
// that its lists are sized once before it is read. Lines stop at LF, CR or
// NUL, as TextLines cuts them; blanks are space, tab, VT and FF.
#pragma once

#include <cstdint>

struct ObjLineCounts {
    std::uint64_t positions = 0;
    std::uint64_t triangles = 0;
};

// Byte after byte: the reference that countObjLines is tested against.
ObjLineCounts countObjLinesByByte(const char* begin, const char* end);
// The same counts, sixteen bytes to a comparison: the kinds of 64 bytes at
// a time as bit masks, and only line starts and face lines walked one by one.
ObjLineCounts countObjLines(const char* begin, const char* end);
