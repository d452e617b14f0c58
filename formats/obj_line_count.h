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
// The vector lanes the count in blocks runs in.
enum class ObjCountLanes : std::uint8_t { Sse2, Avx2 };
// The widest lanes this processor has for the count.
ObjCountLanes objCountLanesAvailable();
// The same counts as byte after byte, the kinds of 64 bytes at a time as bit
// masks (sixteen or thirty-two bytes to a comparison), and only line starts
// and face lines walked one by one; lanes the processor lacks run as SSE2.
ObjLineCounts countObjLinesIn(ObjCountLanes lanes, const char* begin, const char* end);
// countObjLinesIn the widest lanes available.
ObjLineCounts countObjLines(const char* begin, const char* end);
