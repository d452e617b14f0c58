// Lines of a text held in memory, cut exactly as FileReader::readLine cuts
// them (LF, CR, CR LF and LF CR end one line each, CR CR ends two, a NUL byte
// ends a call without ending a line), so that a reader can parse a whole
// file, or pieces of it side by side, and still number its lines as the
// stream does.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

class TextLines {
public:
    TextLines(const char* begin, const char* end) : p_(begin), end_(end) {}

    // False once the text is used up. Otherwise the next line runs from
    // *begin to *stop (the terminator is not part of it) and lineCount()
    // has grown when a line end was met.
    bool next(const char** begin, const char** stop) {
        if (heldLf_) {
            // The second CR of CR CR: an empty line of its own, never paired.
            heldLf_ = false;
            ++lineCount_;
            // It stops at that CR (or LF), already read, never at the next line.
            *begin = *stop = p_ - 1;
            return true;
        }
        if (p_ >= end_)
            return false;
        const char* s = p_;
        const char* q = lineStop(s, end_);
        *begin = s;
        *stop = q;
        if (q == end_) {
            p_ = q;
            return true;
        }
        const char byte = *q++;
        if (byte == '\n') {
            ++lineCount_;
            if (q < end_ && *q == '\r') {
                ++q;
            } else if (q < end_ && *q == '\n') {
                // A LF read ahead after a lone LF ends an empty line unpaired.
                ++q;
                heldLf_ = true;
            }
        } else if (byte == '\r') {
            ++lineCount_;
            if (q < end_ && *q == '\n') {
                ++q;
            } else if (q < end_ && *q == '\r') {
                ++q;
                heldLf_ = true;
            }
        }
        p_ = q;
        return true;
    }

    // The first LF, CR or NUL in [q, end), or end: sixteen bytes to a
    // comparison where SSE2 has them, the few bytes left one by one.
    static const char* lineStop(const char* q, const char* end) {
#if defined(__SSE2__)
        const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), nul = _mm_setzero_si128();
        for (; end - q >= 16; q += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
            const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, lf), _mm_cmpeq_epi8(x, cr)),
                                               _mm_cmpeq_epi8(x, nul));
            if (const int mask = _mm_movemask_epi8(stops))
                return q + __builtin_ctz(unsigned(mask));
        }
#endif
        while (q < end && *q != '\n' && *q != '\r' && *q != 0)
            ++q;
        return q;
    }

    std::uint32_t lineCount() const {
        return lineCount_;
    }
    // No line is left: as FileReader::atEnd, false while an empty line of a
    // CR CR or LF LF pair is still to come.
    bool atEnd() const {
        return !heldLf_ && p_ >= end_;
    }
    const char* position() const {
        return p_;
    }

    // Where a text may be cut so that both parts read as they read joined:
    // right after a LF whose next byte ends no line (neither LF, CR nor NUL).
    // The first such place at or after from, or end when there is none.
    static const char* cleanCutAfter(const char* from, const char* begin, const char* end) {
        const char* q = from > begin ? from : begin + 1;
        for (; q < end; ++q) {
            if (q[-1] == '\n' && *q != '\n' && *q != '\r' && *q != 0)
                return q;
        }
        return end;
    }

    // The last such place before end, or begin when there is none.
    static const char* lastCleanCut(const char* begin, const char* end) {
        for (const char* q = end - 1; q > begin; --q) {
            if (q[-1] == '\n' && *q != '\n' && *q != '\r' && *q != 0)
                return q;
        }
        return begin;
    }

private:
    const char* p_;
    const char* end_;
    std::uint32_t lineCount_ = 0;
    bool heldLf_ = false;
};
