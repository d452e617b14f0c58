// DECIMORA_ASSERT(condition): a check of a programming error (a heap position
// of an entry that is not in the heap, a corner out of range), never of bad
// input, which gets a message. With DECIMORA_ASSERTS (Debug and sanitizer
// builds) a false condition prints where and aborts; otherwise the condition
// is not evaluated at all.
#pragma once

#if DECIMORA_ASSERTS
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void decimoraAssertionFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, condition);
    std::abort();
}

#define DECIMORA_ASSERT(condition) \
    ((condition) ? static_cast<void>(0) : decimoraAssertionFailed(#condition, __FILE__, __LINE__))
#else
#define DECIMORA_ASSERT(condition) static_cast<void>(sizeof(static_cast<bool>(condition)))
#endif
