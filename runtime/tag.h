// Four-character codes as 32-bit values, laid out as multi-character
// constants are: the last character in the low byte, each earlier one a byte
// higher, unused high bytes zero. They name node kinds, channels, records and
// progress stages.
#pragma once

#include <cstdint>

using Tag = std::uint32_t;

template <std::size_t N>
consteval Tag makeTag(const char (&text)[N]) {
    static_assert(N >= 2 && N <= 5, "a tag has one to four characters");
    Tag tag = 0;
    for (std::size_t i = 0; i + 1 < N; ++i) tag = (tag << 8) | static_cast<unsigned char>(text[i]);
    return tag;
}
